#pragma once
// The marks scene's footprints: the fixed list of marks the scene presses into its sand and snow,
// and the check that each footprint reads darker than the ground beside it (the median drop per
// surface), read on 5 x 5 pixel patches about the projected points.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/image_metrics.hpp"

namespace client::scene_harness {

inline constexpr double FOOTPRINT_MIN_DROP = 0.1;

struct MarkSpot {
    float x = 0.0f, z = 0.0f;
    glm::ivec3 cell{0};
    float yaw = 0.0f;
    std::uint16_t block = 0;  // the surface block under it
    std::uint8_t kind = 0;    // 0 a footprint, 1 round, 2 splat
    std::uint8_t surface = 0;  // 0 sand, 1 snow
};

// Seven footprints, a round mark and a splat on the sand (-x), then the same on the snow (+x).
std::vector<MarkSpot> marks_fixture();

// The mean luma of the 5 x 5 pixels about the projection of `p`; a point behind the camera or
// within two pixels of the border is "out of the frame".
std::expected<double, std::string> projected_patch_luma(std::span<const std::uint8_t> image, std::uint32_t width,
                                                        std::uint32_t height, const CaptureCamera& camera, glm::vec3 p);

// "marks"; none for any other scene and on a pass (whose line goes to `info`).
std::optional<std::string> marks_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                       std::uint32_t height, const CaptureCamera& camera, std::vector<std::string>& info);

}  // namespace client::scene_harness
