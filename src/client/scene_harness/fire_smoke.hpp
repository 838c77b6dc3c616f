#pragma once
// The smoke family: over the burning hut at night smoke covers the band just above the flames,
// drifts downwind, is lit warm near the fire and not past 12 m; over the forest by day it stays
// grey and rises. Each measure compares the capture with the same view drawn under --disable
// firefx (the flames) and --disable smoke (the smoke). The view plane and the flame tops are
// shared with the families that judge far fires.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

// The vertical plane through `centre` facing the camera: `right` runs to the right of the image,
// `forward` away from the camera, both horizontal and unit.
struct ViewPlane {
    glm::vec3 centre{0.0f};
    glm::vec3 right{1.0f, 0.0f, 0.0f};
    glm::vec3 forward{0.0f, 0.0f, -1.0f};
};
// A camera looking straight up or down takes world +x as right.
ViewPlane view_plane(const FireCheckContext& ctx, glm::vec3 centre);

struct FireFootprint {
    glm::vec3 centroid{0.0f};  // the mean of the cells' centres; the origin for none
    glm::vec3 min{0.0f}, max{0.0f};
};
FireFootprint fire_footprint(std::span<const glm::ivec3> cells);
// [least, greatest] offset along the plane's right axis of the footprint's four horizontal
// corners from its centroid.
glm::vec2 footprint_span(const FireFootprint& footprint, const ViewPlane& plane);

// The median, over 0.5 m columns of [lo, hi) on the plane, of each column's highest flame pixel;
// none when no flame pixel meets the plane within the span.
std::optional<double> locate_flame_tops(const FireCheckContext& ctx, const ViewPlane& plane,
                                        std::span<const std::uint8_t> flames, float lo, float hi);

// Where a smoke column stands: the view plane's centre and the height its rise is measured from.
struct ColumnSite {
    glm::vec3 centre{0.0f};
    float base = 0.0f;
};
// One line under `label`: how far the top of the smoke within 40 m of the site on the view plane
// (the 99.5th percentile of its heights) rises over the base, at least `min_rise`, then that the
// column stays grey. Loads the scene's --disable firefx and --disable smoke arms itself.
void smoke_column_check(const FireCheckContext& ctx, std::string_view label, ColumnSite site, double min_rise, CheckSink& sink);

bool owns_smoke_scene(std::string_view scene);
void smoke_checks(const FireCheckContext& ctx, CheckSink& sink);
// The family's measures once both arms are loaded (each of the context's size).
void smoke_measures(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::uint8_t> firefx,
                    std::span<const std::uint8_t> off);

}  // namespace client::scene_harness
