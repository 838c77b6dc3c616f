/*
 * Works out flight paths from a seed or a centre, and the ground positions beneath them. A path is
 * a list of points with a speed; sampling it at set times and reading the terrain height below
 * gives the cells where blasts, fires and debris are placed. The heights come from the terrain
 * fixture, so the fixture number and seed must match the world that is drawn.
 */
#include "client/bench_kinds/paths.hpp"

#include <cmath>
#include <numbers>

#include "base/numeric.hpp"
#include "engine/fatal.hpp"
#include "voxel_core/worldgen/fixtures.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::bench_kinds {

// The results stay within 0 to 8, so they can serve as a terrain fixture number and as an index
// into a table of nine. The last return covers a value outside the enumeration.
std::uint8_t terrain_fixture_kind(voxel_core::worldgen::WorldgenKind kind) {
    using voxel_core::worldgen::WorldgenKind;
    switch (kind) {
        case WorldgenKind::TerrainV1: return 1;
        case WorldgenKind::TerrainV2: return 0;
        case WorldgenKind::Flat: return 6;
        case WorldgenKind::TerrainV3: return 2;
        case WorldgenKind::FlatCoast: return 7;
        case WorldgenKind::FlatRiver: return 8;
        case WorldgenKind::TerrainV4: return 3;
        case WorldgenKind::TerrainV5: return 4;
    }
    return 2;
}

shell::FlyPath fixture_spawn(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind) {
    const auto spawn = voxel_core::worldgen::find_spawn_point(seed, kind);
    std::vector<glm::vec2> ring;
    ring.reserve(96);
    // Steps of 3.75 degrees, about 20 blocks at radius 300; the ring does not repeat its first
    // point here.
    for (int k = 0; k < 96; ++k) {
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / 96.0f;
        ring.emplace_back(spawn.x + FLY_CIRCLE_RADIUS * std::cos(a), spawn.z + FLY_CIRCLE_RADIUS * std::sin(a));
    }
    return {shell::fly_path_points(seed, kind, ring), FLY_CIRCLE_SPEED};
}

shell::FlyPath lake_orbit_path(glm::vec3 c) {
    shell::FlyPath path;
    path.points.reserve(97);
    for (int k = 0; k < 96; ++k) {
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / 96.0f;
        path.points.emplace_back(c.x + 40.0f * std::cos(a), c.y + 12.0f, c.z + 40.0f * std::sin(a));
    }
    // The first point again, written without the angle, so that rounding at a full turn cannot
    // leave a gap in the lap.
    path.points.emplace_back(c.x + 40.0f, c.y + 12.0f, c.z);
    float length = 0.0f;
    for (std::size_t i = 0; i + 1 < path.points.size(); ++i) length += glm::length(path.points[i + 1] - path.points[i]);
    path.speed = length / 60.0f;
    return path;
}

std::int32_t fixture_column_top(std::uint8_t fixture_kind, std::uint64_t seed, std::int32_t x, std::int32_t z) {
    const auto terrain = voxel_core::worldgen::terrain_fixture(fixture_kind, seed);
    if (!terrain) engine::fatal("the benchmark's ground points stand on a terrain fixture");
    return voxel_core::worldgen::column_height(terrain->second, terrain->first, x, z);
}

std::vector<BlockPos> path_ground_points(std::uint8_t fixture_kind, std::uint64_t seed, const shell::FlyPath& path,
                                         std::uint32_t count) {
    std::vector<BlockPos> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The middle of each of `count` equal slices of 70 s, after the first 5 s: for 20 points a
        // slice is 3.5 s, the first time 6.75 s and the last 73.25 s.
        const float t = 70.0f / static_cast<float>(count) * (static_cast<float>(i) + 0.5f) + 5.0f;
        const glm::vec3 p = shell::path_point_at(path, t).position;
        // Floor, not truncation, so that x = -0.5 falls in block -1 and not in block 0.
        const auto x = base::saturating_cast<std::int32_t>(std::floor(p.x));
        const auto z = base::saturating_cast<std::int32_t>(std::floor(p.z));
        out.push_back({x, fixture_column_top(fixture_kind, seed, x, z) + 1, z});
    }
    return out;
}

DestructionStage destruction_bench_stage(std::uint64_t seed, const shell::FlyPath& path) {
    std::vector<BlockPos> points = path_ground_points(FIXTURE_TERRAIN_V2, seed, path, 20);
    constexpr std::int32_t SHIFTS[4][2] = {{5, 0}, {-5, 0}, {0, 5}, {0, -5}};
    std::vector<BlockWrite> cells;
    cells.reserve(64);
    // Three shifts at all 20 points make 60 cells, and the fourth shift at points 0 to 3 makes the
    // last four. For j = 45 it is point 5 moved by (0, 5). The height is read again there, as the
    // ground may differ from the point's own.
    for (std::size_t j = 0; j < 64; ++j) {
        const BlockPos p = points[j % 20];
        const std::int32_t x = p.x + SHIFTS[j / 20][0];
        const std::int32_t z = p.z + SHIFTS[j / 20][1];
        cells.push_back({{x, fixture_column_top(FIXTURE_TERRAIN_V2, seed, x, z) + 1, z}, BLOCK_FIRE});
    }
    DestructionStage stage;
    // Copied out before `points` is moved into the fixture.
    for (const std::size_t i : {0u, 2u, 5u, 7u, 10u, 12u, 15u, 17u}) stage.pieces.push_back(points[i]);
    stage.fixture = make_bench_fixture(std::move(points), cells, 0.5f, false);
    return stage;
}

}  // namespace client::bench_kinds
