#pragma once
// The steps scenes' edge check: where the sunlit top of the lowest step ends at its west edge, the
// sunlit ground just beyond must read at least 1.08 times as bright as the step's rim. The rows
// that show the rim and the ground beyond are found by rays against the steps fixture's own boxes,
// not by looking at the pixels.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "client/scene_harness/image_metrics.hpp"

namespace client::scene_harness {

inline constexpr double STEP_EDGE_RATIO_MIN = 1.08;
inline constexpr std::uint32_t STEP_EDGE_COLUMNS_MIN = 24;

// The cell walk against the steps fixture: a cell is solid up to its column's top.
RayHit steps_fixture_raycast(glm::vec3 origin, glm::vec3 direction, float max_distance);

struct StepEdge {
    double beyond = 0.0, rim = 0.0;  // mean lumas over the counted columns
    double ratio = 0.0;
    std::uint32_t columns = 0;
};
StepEdge measure_step_edge(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                           const CaptureCamera& camera, glm::vec3 sun);
// Only "steps-32" and "steps-96".
std::optional<std::string> steps_edge_check(std::string_view scene, std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                            glm::vec3 sun);

}  // namespace client::scene_harness
