#pragma once
// The one entry of the outdoor, stone, steps and exposure scenes' pixel checks. Its families run
// in a fixed order and the first failure ends the call: the horizon measures and the horizon
// and band checks for every view, the washed-out and near-contrast checks of "ground-level" and
// the fog gradient of "horizon", the scene's own exposure check, the stone crops, the material
// look checks, the relief shot, the fire look families, and the pinholes of "seams" and
// "overview". The material looks, the flame exposure and the fire families need what only the
// harness's run holds, so the caller hands them in; each adds its own lines and judges.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/scene_harness/look_checks.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

using HandOver = std::function<std::optional<std::string>()>;

struct StoneExposureHandOvers {
    HandOver flame_exposure;  // "fire"'s scene check
    HandOver material_looks;  // every scene
    HandOver fire_looks;      // every scene: the fire look families
};

// Pixels, away from the border, whose luma tops the largest of their eight neighbours' by more than 40/255.
std::uint64_t pinhole_count(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height);

// "seams" and "overview": at most 5 pinholes.
std::optional<std::string> pinhole_check(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                         std::vector<std::string>& info);

// `variant_bits`: the run's switches, byte 0 first; bit 0 is read by the sunlit and steps checks.
// Each check that judges names itself in `judged_by`; measurement lines go to `info`.
std::optional<std::string> stone_and_exposure_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                                                     const game::mirror::ClientWorld& world, std::uint32_t variant_bits,
                                                     const StoneExposureHandOvers& hand_overs,
                                                     std::vector<std::string>& judged_by, std::vector<std::string>& info);

}  // namespace client::scene_harness
