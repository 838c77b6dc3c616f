/*
 * Turns a ring of ground waypoints into a closed path above the terrain and finds the pose at a
 * given time along it. fly_path_points has leg_ground_max sample the ground under each leg, gives
 * each waypoint a height and repeats the first point at the end. path_point_at then walks the
 * segments by distance. No state is kept between calls, so the path length is measured anew for
 * each pose.
 */
#include "client/shell/fly_path.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "engine/fatal.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::shell {

PathPose path_point_at(const FlyPath& path, float t) {
    const auto& p = path.points;
    float total = 0.0f;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) total += glm::length(p[i + 1] - p[i]);
    if (p.size() < 2 || !(total > 0.0f)) engine::fatal("a path needs two distinct points");
    // fmod keeps the sign of its first argument, so a negative remainder is moved up by one
    // length: on a path of 10 units, -3 becomes 7.
    float d = std::fmod(t * path.speed, total);
    if (d < 0.0f) d += total;
    PathPose pose{p[0], glm::vec3(1.0f, 0.0f, 0.0f)};
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        const glm::vec3 e = p[i + 1] - p[i];
        // A repeated point has no direction; dividing by its zero length would give NaN.
        if (glm::dot(e, e) == 0.0f) continue;
        const float len = glm::length(e);
        const glm::vec3 u = e / len;
        if (len >= d) return PathPose{p[i] + u * d, u};
        d -= len;
        pose = PathPose{p[i + 1], u};
    }
    return pose;  // only reached through rounding
}

std::int32_t leg_ground_max(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, glm::vec2 a, glm::vec2 b) {
    const float length = glm::length(a - b);
    const std::uint32_t m = std::max(base::saturating_cast<std::uint32_t>(std::ceil(length)), std::uint32_t{1});
    std::int32_t high = INT32_MIN;
    for (std::uint32_t k = 0; k <= m; ++k) {
        const float f = static_cast<float>(k) / static_cast<float>(m);
        const glm::vec2 s = a * (1.0f - f) + b * f;
        const auto x = base::saturating_cast<std::int32_t>(std::floor(s.x));
        const auto z = base::saturating_cast<std::int32_t>(std::floor(s.y));
        high = std::max(high, voxel_core::worldgen::column_height(seed, kind, x, z));
        // With m saturated at UINT32_MAX, ++k would wrap to 0 and the loop would not end.
        if (k == UINT32_MAX) break;
    }
    return high;
}

std::vector<glm::vec3> fly_path_points(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::span<const glm::vec2> w) {
    if (w.empty()) engine::fatal("a fly path needs a waypoint");
    const std::size_t n = w.size();
    std::vector<std::int32_t> legs(n);
    for (std::size_t i = 0; i < n; ++i) legs[i] = leg_ground_max(seed, kind, w[i], w[(i + 1) % n]);
    std::vector<glm::vec3> out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        // Leg i leaves waypoint i and leg i - 1 arrives there; adding n first keeps the index
        // valid for i = 0.
        const std::int32_t ground = std::max(legs[i], legs[(i + n - 1) % n]);
        out.emplace_back(w[i].x, static_cast<float>(ground) + 40.0f, w[i].y);
    }
    out.push_back(out.front());
    return out;
}

}  // namespace client::shell
