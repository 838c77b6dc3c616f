/*
 * Checks the benchmark camera routes and what is staged along them: a closed orbit over the lake,
 * a ring round the spawn point, ground points taken from a route by flight time, and the
 * destruction stage built from such points. Ground heights are asked of the world generator with
 * the same seed, 42, so they follow the terrain when it changes, while route figures are worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/bench_kinds/paths.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client_bench_kinds_paths_test {

namespace {

using namespace client::bench_kinds;
using voxel_core::worldgen::WorldgenKind;

TEST(BenchPaths, LakeOrbitLapsOnceAMinute) {
    const auto path = lake_orbit_path(LAKE_CENTRE);
    ASSERT_EQ(path.points.size(), 97u);
    EXPECT_EQ(path.points.front(), glm::vec3(56.0f, 77.0f, 16.0f));
    EXPECT_EQ(path.points.back(), glm::vec3(56.0f, 77.0f, 16.0f));
    // The orbit is a 96-sided polygon, not a true circle: a side is 2 * 40 * sin(pi / 96), about
    // 2.618, so the lap is about 251.3 blocks, or 4.188 a second.
    const float perimeter = 96.0f * 2.0f * 40.0f * std::sin(3.14159265f / 96.0f);
    EXPECT_NEAR(path.speed, perimeter / 60.0f, 1e-3f);
    EXPECT_NEAR(path.speed, 4.19f, 0.01f);
    for (const glm::vec3& p : path.points) EXPECT_NEAR(std::hypot(p.x - 16.0f, p.z - 16.0f), 40.0f, 1e-3f);
}

TEST(BenchPaths, FlythroughCircleRingsTheSpawnAtTwentyBlocksASecond) {
    const auto path = fixture_spawn(42, WorldgenKind::TerrainV2);
    const auto spawn = voxel_core::worldgen::find_spawn_point(42, WorldgenKind::TerrainV2);
    ASSERT_EQ(path.points.size(), 97u);
    EXPECT_EQ(path.speed, 20.0f);
    EXPECT_EQ(path.points.front(), path.points.back());
    for (std::size_t k = 0; k < 96; ++k) {
        // The column is found with floor because a cast truncates towards zero: x = -0.5 lies in
        // column -1, not 0.
        const glm::vec3 p = path.points[k];
        ASSERT_NEAR(std::hypot(p.x - spawn.x, p.z - spawn.z), 300.0f, 1e-2f) << k;
        // 40 above the ground under both legs that meet here, so never below that ground.
        const auto ground = voxel_core::worldgen::column_height(42, WorldgenKind::TerrainV2,
                                                                static_cast<std::int32_t>(std::floor(p.x)),
                                                                static_cast<std::int32_t>(std::floor(p.z)));
        ASSERT_GE(p.y, static_cast<float>(ground) + 40.0f) << k;
    }
}

TEST(BenchPaths, GroundPointsFollowTheCameraFromFiveToSeventyFiveSeconds) {
    // A straight out-and-back leg flown at 1 block a second: the point at time t lies at x = t.
    client::shell::FlyPath path{{{0.0f, 100.0f, 0.5f}, {1000.0f, 100.0f, 0.5f}, {0.0f, 100.0f, 0.5f}}, 1.0f};
    const std::uint8_t FLAT = 6;
    const auto points = path_ground_points(FLAT, 42, path, 20);
    ASSERT_EQ(points.size(), 20u);
    // The 70 seconds from 5 to 75 split into 20 slots of 3.5 s, each sampled at its middle: 5 +
    // 1.75 = 6.75, then 10.25 and so on.
    const float want_x[] = {6.75f, 10.25f, 13.75f};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(points[i].x, static_cast<std::int32_t>(std::floor(want_x[i]))) << i;
    EXPECT_EQ(points.back().x, 73);  // 73.25 s
    const std::int32_t top = voxel_core::worldgen::column_height(42, WorldgenKind::Flat, 6, 0);
    for (const BlockPos& p : points) {
        EXPECT_EQ(p.z, 0);
        EXPECT_EQ(p.y, top + 1);
    }
}

TEST(BenchPaths, DestructionStagesItsSitesCellsAndPieces) {
    const auto path = fixture_spawn(42, WorldgenKind::TerrainV2);
    const DestructionStage s = destruction_bench_stage(42, path);
    const auto sites = path_ground_points(FIXTURE_TERRAIN_V2, 42, path, 20);
    EXPECT_EQ(s.fixture.sites, sites);
    EXPECT_EQ(s.fixture.site_counters, std::vector<std::uint32_t>(20, 0));
    EXPECT_EQ(s.fixture.interval, 0.5f);
    EXPECT_FALSE(s.fixture.digging);
    std::size_t cells = 0;
    for (const auto& [pos, list] : s.fixture.cells)
        for (const BlockWrite& c : list) {
            ++cells;
            EXPECT_EQ(c.block, BLOCK_FIRE);
            EXPECT_EQ(c.pos.y, fixture_column_top(0, 42, c.pos.x, c.pos.z) + 1);
            // Shifting by 5 divides by 32 and rounds down, so x = -1 falls in chunk -1, where -1 /
            // 32 would give 0.
            EXPECT_EQ(pos, (voxel_core::ChunkPos{c.pos.x >> 5, c.pos.y >> 5, c.pos.z >> 5}));
        }
    EXPECT_EQ(cells, 64u);
    ASSERT_EQ(s.pieces.size(), 8u);
    // Eight pieces spread over 20 sites: piece i takes site i * 20 / 8 rounded down, so i = 3
    // gives 7.
    const std::size_t picks[] = {0, 2, 5, 7, 10, 12, 15, 17};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(s.pieces[i], sites[picks[i]]) << i;
    // The cell beside site 3, shifted -5 in x (the second round of 20 cells).
    bool found = false;
    // Height is left out of the match, as it depends on the ground of the shifted column.
    for (const auto& [pos, list] : s.fixture.cells)
        for (const BlockWrite& c : list) found |= c.pos.x == sites[3].x - 5 && c.pos.z == sites[3].z;
    EXPECT_TRUE(found);
}

}  // namespace

}  // namespace client_bench_kinds_paths_test
