/*
 * Compares, in a capture, the brightness of the sunlit ground just past a step's west edge with
 * that of the step's own rim. The edge's two end points are projected into the image to bound a
 * search window. Within it, each column is scanned downwards for the first row where rays show rim
 * below and ground above, both reached by the sun. The pixels are read only at rows settled by
 * those rays, so the image has no say in where it is sampled. The check tests the number of
 * columns before the ratio.
 */
#include "client/scene_harness/steps_edge.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "engine/log.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::steps_edge";
constexpr std::uint8_t STEPS_KIND = 9;
constexpr float CAMERA_REACH = 400.0f, SUN_REACH = 64.0f, SUN_LIFT = 0.01f;
// The top west edge of the lowest step (x -7..0, z -4..1, its top cells at y 65).
constexpr glm::vec3 EDGE_A{-7.0f, 66.0f, -4.0f}, EDGE_B{-7.0f, 66.0f, 2.0f};

// StepTop is the top of the cells at y 65, x -7 to 0; Beyond is the top of the cells at y 64 from
// x -8 westwards, over the same z range of -4 to 1.
enum class Face : std::uint8_t { StepTop, Beyond };

// Whether the ray through row y (which may lie just above the image) of column x comes down onto
// the face and the sun reaches the point it meets.
bool sees_sunlit(Face face, const CaptureCamera& camera, std::uint32_t x, std::int32_t y, std::uint32_t width,
                 std::uint32_t height, glm::vec3 sun) {
    const glm::vec3 d = glm::normalize(scenes::kit::camera_ray(camera.rotation, static_cast<float>(x) + 0.5f,
                                                               static_cast<float>(y) + 0.5f, width, height));
    const RayHit hit = steps_fixture_raycast(camera.translation, d, CAMERA_REACH);
    // Only a hit on an upward face counts, so a ray that meets the side of a step, or nothing
    // within reach, is rejected.
    if (!hit.hit || hit.normal != glm::ivec3(0, 1, 0)) return false;
    const glm::ivec3 c = hit.cell;
    const bool on_face = face == Face::StepTop ? c.y == 65 && c.x >= -7 && c.x <= 0 && c.z >= -4 && c.z <= 1
                                               : c.y == 64 && c.x <= -8 && c.z >= -4 && c.z <= 1;
    if (!on_face) return false;
    // The direction has unit length, so the hit distance gives the point directly. The lift keeps
    // rounding from starting the sun ray inside the solid cell below the face, which would read as
    // shade.
    glm::vec3 at = camera.translation + d * hit.distance;
    at.y += SUN_LIFT;
    return !steps_fixture_raycast(at, sun, SUN_REACH).hit;
}

// The projection of a world point into image coordinates, as the camera's rays run backwards.
glm::vec2 project(const CaptureCamera& camera, glm::vec3 world, std::uint32_t width, std::uint32_t height) {
    // The camera looks along -z, so -p.z is the depth. A point on the view axis lands at (width /
    // 2, height / 2), and y grows downwards.
    const glm::vec3 p = glm::inverse(camera.rotation) * (world - camera.translation);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float x = (p.x / (-p.z * scenes::kit::TAN_30 * w / h) + 1.0f) * w / 2.0f;
    const float y = (1.0f - p.y / (-p.z * scenes::kit::TAN_30)) * h / 2.0f;
    return {x, y};
}

// A NaN (0 / 0 in the projection) becomes row 0 and huge values saturate, so the window arithmetic
// below stays defined.
std::int32_t row_of(float y) { return std::isnan(y) ? 0 : base::saturating_cast<std::int32_t>(std::trunc(y)); }

}  // namespace

RayHit steps_fixture_raycast(glm::vec3 origin, glm::vec3 direction, float max_distance) {
    return scenes::kit::walk_cells(origin, direction, max_distance,
                                   [](glm::ivec3 c) { return c.y <= fixture_column_top(STEPS_KIND, 0, c.x, c.z); });
}

StepEdge measure_step_edge(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                           const CaptureCamera& camera, glm::vec3 sun) {
    const glm::vec2 a = project(camera, EDGE_A, width, height), b = project(camera, EDGE_B, width, height);
    const auto column = [&](float x) {
        return static_cast<std::uint32_t>(std::clamp(x, 0.0f, static_cast<float>(width)));
    };
    const std::uint32_t x_lo = column(std::min(a.x, b.x)), x_hi = column(std::max(a.x, b.x));
    // Eight rows of slack on each side of the projected edge. The start is at least 2 because row
    // r - 2 is read; at a height of 100 the last r is 97.
    const std::int64_t y_start = std::max<std::int64_t>(std::int64_t{row_of(std::min(a.y, b.y))} - 8, 2);
    const std::int64_t y_end =
        std::min<std::int64_t>(std::int64_t{row_of(std::max(a.y, b.y))} + 8, std::int64_t{height} - 2);
    double rim_sum = 0.0, beyond_sum = 0.0;
    StepEdge e;
    for (std::uint32_t x = x_lo; x < x_hi && y_end > y_start; ++x) {
        for (std::int64_t r = y_start; r < y_end; ++r) {
            const auto row = static_cast<std::int32_t>(r);
            const auto sees = [&](Face f, std::int32_t y) { return sees_sunlit(f, camera, x, y, width, height, sun); };
            // The edge must fall between r - 1 and r, with two rows of rim and three of ground. At
            // r = 2 the topmost ray belongs to row -1, which is cast but not read.
            if (!sees(Face::StepTop, row) || !sees(Face::StepTop, row + 1) || !sees(Face::Beyond, row - 1) ||
                !sees(Face::Beyond, row - 2) || !sees(Face::Beyond, row - 3))
                continue;
            const auto px = [&](std::int64_t y) {
                return image.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            };
            const std::uint8_t* rim = px(r);
            // Row r - 1 touches the edge and is passed over, so a pixel blended across the edge is
            // not taken for ground.
            const std::uint8_t* beyond = px(r - 2);
            rim_sum += luma(rim[0], rim[1], rim[2]);
            beyond_sum += luma(beyond[0], beyond[1], beyond[2]);
            ++e.columns;
            break;
        }
    }
    // With no column counted the divisor is 1, so the means and the ratio come out as 0 rather
    // than NaN.
    const double n = static_cast<double>(std::max<std::uint32_t>(e.columns, 1));
    e.rim = rim_sum / n;
    e.beyond = beyond_sum / n;
    e.ratio = e.beyond / std::max(e.rim, 1e-9);
    return e;
}

std::optional<std::string> steps_edge_check(std::string_view scene, std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                            glm::vec3 sun) {
    if (scene != "steps-32" && scene != "steps-96") return std::nullopt;
    const StepEdge e = measure_step_edge(image, width, height, camera, sun);
    engine::log::info(LOG,
                      "scene {}: step edge: beyond {:.1f}/255 / rim {:.1f}/255 = "
                      "{:.3f} (min {}) over {} columns (min {})",
                      scene, e.beyond * 255.0, e.rim * 255.0, e.ratio, STEP_EDGE_RATIO_MIN, e.columns,
                      STEP_EDGE_COLUMNS_MIN);
    // Tested first, since with no columns the ratio is 0 and would wrongly blame the brightness. A
    // value equal to either minimum passes.
    if (e.columns < STEP_EDGE_COLUMNS_MIN)
        return fmt::format("step edge: {} columns < {}", e.columns, STEP_EDGE_COLUMNS_MIN);
    if (e.ratio < STEP_EDGE_RATIO_MIN) return fmt::format("step edge: ratio {:.3f} < {}", e.ratio, STEP_EDGE_RATIO_MIN);
    return std::nullopt;
}

}  // namespace client::scene_harness
