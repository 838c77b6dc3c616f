/*
 * Measures the sky light in the camera's view. Each update walks some rays of the fan through the
 * block grid, reads the sky level at each ray's end cell and stores it in that ray's slot of
 * ViewSky. The cursor carries the position in the fan between frames, so slots not yet refreshed
 * keep levels from earlier views. view_look then reduces all the slots to one value.
 */
#include "client/visuals/sky_view.hpp"

#include <cmath>
#include <limits>

#include <algorithm>

#include "base/numeric.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "game/mirror/client_world.hpp"

namespace client::visuals {
namespace {

// Floors before casting because a cast rounds toward zero and would put -0.5 in cell 0 instead of
// -1.
glm::ivec3 floor_cell(const glm::vec3& p) {
    return {base::saturating_cast<std::int32_t>(std::floor(p.x)), base::saturating_cast<std::int32_t>(std::floor(p.y)),
            base::saturating_cast<std::int32_t>(std::floor(p.z))};
}

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// i must be below 25: the remainder picks the azimuth and the quotient the elevation, so ray 7 is
// at 0 and -12 degrees and ray 12 looks straight ahead.
glm::vec3 view_ray_direction(const glm::quat& camera, std::size_t i) {
    const float az = VIEW_RAY_AZIMUTHS[i % 5] * DEG;
    const float el = VIEW_RAY_ELEVATIONS[i / 5] * DEG;
    const glm::quat offset = glm::angleAxis(az, glm::vec3(0.0f, 1.0f, 0.0f)) * glm::angleAxis(el, glm::vec3(1.0f, 0.0f, 0.0f));
    const glm::vec3 d = camera * offset * glm::vec3(0.0f, 0.0f, -1.0f);
    const float len = glm::length(d);
    return len > 0.0f ? d / len : d;
}

// Steps from cell to cell across the nearest boundary, so no cell along the ray is skipped as
// fixed-length sampling could do. Distances are in lengths of dir, which must be a unit vector for
// the reach to mean blocks.
glm::ivec3 view_ray_end(const glm::vec3& from, const glm::vec3& dir, const SolidFn& solid) {
    const float len = glm::length(dir);
    // The negated comparison also catches a NaN length.
    if (!(len > 0.0f) || !std::isfinite(len) || !finite(from)) return floor_cell(from + VIEW_RAY_REACH * dir);
    glm::ivec3 cell = floor_cell(from);
    if (solid(cell)) return cell;
    glm::ivec3 step{0};
    glm::vec3 next{std::numeric_limits<float>::infinity()};
    glm::vec3 delta{std::numeric_limits<float>::infinity()};
    for (int a = 0; a < 3; ++a) {
        if (dir[a] > 0.0f) {
            step[a] = 1;
            delta[a] = 1.0f / dir[a];
            // Distance to the first boundary on this axis: from 0.25 with dir 0.5, delta is 2 and
            // next is 0.75 * 2 = 1.5. An axis with no movement keeps infinity and is not chosen.
            next[a] = (static_cast<float>(cell[a]) + 1.0f - from[a]) * delta[a];
        } else if (dir[a] < 0.0f) {
            step[a] = -1;
            delta[a] = -1.0f / dir[a];
            next[a] = (from[a] - static_cast<float>(cell[a])) * delta[a];
        }
    }
    // At most 3 crossings per block of reach.
    for (int n = 0; n < 3 * static_cast<int>(VIEW_RAY_REACH) + 3; ++n) {
        // On a tie the lower axis goes first, so a ray through an edge enters a side cell and can
        // be stopped there.
        int a = 0;
        if (next[1] < next[a]) a = 1;
        if (next[2] < next[a]) a = 2;
        if (next[a] > VIEW_RAY_REACH) break;
        glm::ivec3 entered = cell;
        entered[a] += step[a];
        if (solid(entered)) return cell;
        cell = entered;
        next[a] += delta[a];
    }
    return floor_cell(from + VIEW_RAY_REACH * dir);
}

void cast_view_rays(ViewSky& sky, const glm::vec3& position, const glm::quat& rotation, std::size_t rays,
                    const SolidFn& solid, const LevelFn& level) {
    for (std::size_t n = 0; n < rays; ++n) {
        const std::size_t i = static_cast<std::size_t>(sky.cursor % VIEW_RAYS);
        const glm::ivec3 end = view_ray_end(position, view_ray_direction(rotation, i), solid);
        const std::uint8_t l = level(end);
        if (sky.levels[i] != l) sky.levels[i] = l;
        // Wraps around the fan: five rays from cursor 23 refresh 23, 24, 0, 1 and 2, leaving it at
        // 3.
        sky.cursor = (i + 1) % VIEW_RAYS;
    }
}

bool view_rays_cast(engine::World& w) {
    const auto* probe = w.get_resource<SkyLevelAt>();
    // An empty std::function throws when called, so the probe must also hold a target.
    if (!w.has_resource<game::mirror::ClientWorld>() || probe == nullptr || !probe->level) return false;
    const auto cam = game_camera(w);
    return cam && w.get<Transform>(*cam) != nullptr;
}

void update_view_sky(engine::World& w) {
    ViewSky& sky = w.resource_mut<ViewSky>();
    if (!view_rays_cast(w)) return;
    const auto& mirror = w.resource<game::mirror::ClientWorld>();
    const auto* probe = w.get_resource<SkyLevelAt>();
    // Dereferences the camera and later its transform unchecked, relying on view_rays_cast having
    // just found both.
    const Transform* t = w.get<Transform>(*game_camera(w));
    const auto at = probe->level;  // the call may touch the world's resources
    const auto solid = [&](const glm::ivec3& c) { return game::mirror::world_solid_at(mirror, {c.x, c.y, c.z}); };
    const auto level = [&](const glm::ivec3& c) { return at(w, {c.x, c.y, c.z}); };
    cast_view_rays(sky, t->translation, t->rotation, w.has_resource<InstantSky>() ? VIEW_RAYS : 5, solid, level);
}

// Takes the maximum, so a single ray reaching bright sky sets the result however dark the others
// are.
float view_look(const ViewSky& sky) { return look_stops(*std::max_element(sky.levels.begin(), sky.levels.end())); }

}  // namespace client::visuals
