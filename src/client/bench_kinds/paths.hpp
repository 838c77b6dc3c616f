#pragma once
// Where the benchmarks fly and what they stand on the ground: the flythrough circle round the
// spawn, the orbit over the lake fixture, the points under a path where the camera passes
// between 5 s and 75 s, and the destruction kind's blast sites, burning cells and debris
// pieces on them. Pure functions of the seed and the fixture.
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "client/bench_kinds/destruction.hpp"
#include "client/shell/fly_path.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace client::bench_kinds {

inline constexpr float FLY_CIRCLE_RADIUS = 300.0f;
inline constexpr float FLY_CIRCLE_SPEED = 20.0f;
inline constexpr std::uint8_t FIXTURE_TERRAIN_V2 = 0;
inline constexpr glm::vec3 LAKE_CENTRE{16.0f, 65.0f, 16.0f};

// The terrain fixture (kinds 0 to 8) whose world a generator kind makes.
std::uint8_t terrain_fixture_kind(voxel_core::worldgen::WorldgenKind kind);
// 96 points 300 blocks round the generator's spawn, 40 above the ground of their legs, closed;
// flown at 20 blocks a second.
shell::FlyPath fixture_spawn(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind);
// 96 points 40 blocks round the centre and 12 above it, closed; one lap a minute.
shell::FlyPath lake_orbit_path(glm::vec3 centre);
// The top of a terrain fixture's column (kinds 0 to 8; a fatal error for the hand-built ones).
std::int32_t fixture_column_top(std::uint8_t fixture_kind, std::uint64_t seed, std::int32_t x, std::int32_t z);
// `count` points one above the ground under the path at 70 / count * (i + 0.5) + 5 seconds.
std::vector<BlockPos> path_ground_points(std::uint8_t fixture_kind, std::uint64_t seed, const shell::FlyPath& path,
                                         std::uint32_t count);

struct DestructionStage {
    BenchFixture fixture;
    std::vector<BlockPos> pieces;
};
// The destruction kind on terrain-v2: 20 sites along the circle, 64 fire cells beside them,
// 8 debris pieces; a blast each 0.5 s, nothing dug.
DestructionStage destruction_bench_stage(std::uint64_t seed, const shell::FlyPath& path);

}  // namespace client::bench_kinds
