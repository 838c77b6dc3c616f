#pragma once
// The chain of checks every world scene's capture goes through, each acting only on the scenes it
// serves: the underwater colour, the water scenes' bottom-edge seam, the lake's water line,
// still-lake foam, the Snell window, the pan comparison and the steps edge. Each check that acts is
// named in `judged_by`; the first failure text ends the chain.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/image_metrics.hpp"

namespace client::scene_harness {

struct OutdoorInputs {
    std::filesystem::path capture_path;
    CaptureCamera camera;
    glm::vec3 sun{0.0f, 1.0f, 0.0f};  // unit, toward the sun
};

std::optional<std::string> run_outdoor_checks(std::string_view scene, std::span<const std::uint8_t> image,
                                              std::uint32_t width, std::uint32_t height, const OutdoorInputs& in,
                                              std::vector<std::string>& judged_by);

}  // namespace client::scene_harness
