#pragma once
// Closed flight paths over generated terrain, and the pose along one at a
// time. The automated flythrough, the benchmarks and the debris bench share
// them; equal inputs give equal paths on every run.
#include <cstdint>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "voxel_core/worldgen/kind.hpp"

namespace client::shell {

struct FlyPath {
    std::vector<glm::vec3> points;  // walked first to last; closed paths repeat the first point
    float speed = 0.0f;             // units per second
};

struct PathPose {
    glm::vec3 position{0.0f};
    glm::vec3 direction{1.0f, 0.0f, 0.0f};
    friend bool operator==(const PathPose&, const PathPose&) = default;
};

// The pose t seconds along the path, wrapping at its length. A path needs two
// distinct points (a fatal error otherwise).
PathPose path_point_at(const FlyPath& path, float t);

// The highest surface along the straight leg from a to b (ground x, z).
std::int32_t leg_ground_max(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, glm::vec2 a, glm::vec2 b);
// A closed path 40 units above the higher of the two legs that meet at each
// waypoint; n waypoints give n + 1 points. Needs at least one waypoint.
std::vector<glm::vec3> fly_path_points(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                       std::span<const glm::vec2> waypoints);

}  // namespace client::shell
