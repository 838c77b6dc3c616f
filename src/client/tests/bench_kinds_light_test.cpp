#include <gtest/gtest.h>

#include <cstdlib>

#include "client/bench_kinds/light.hpp"
#include "client/bench_kinds/paths.hpp"

namespace client_bench_kinds_light_test {

namespace {

using namespace client::bench_kinds;

ColumnTop flat(std::int32_t h) {
    return [h](std::int32_t, std::int32_t) { return h; };
}

TEST(BenchLight, SitesAreTheNearestLandByRingsThenRows) {
    EXPECT_EQ(light_site_search({5, 40, 7}, flat(62)).pos, (BlockPos{5, 63, 7}));  // on land: its own site
    EXPECT_TRUE(light_site_search({5, 40, 7}, flat(62)).land);
    // Two land columns on ring 2: the row of lower z comes first.
    const ColumnTop two = [](std::int32_t x, std::int32_t z) { return (x == 2 && z == 1) || (x == -1 && z == -2) ? 70 : 50; };
    const LightSite s = light_site_search({0, 51, 0}, two);
    EXPECT_TRUE(s.land);
    EXPECT_EQ(s.pos, (BlockPos{-1, 71, -2}));
    // Land only 33 away, or none at all: the point stays, without land.
    const ColumnTop far = [](std::int32_t x, std::int32_t) { return x == 33 ? 70 : 50; };
    const LightSite none = light_site_search({0, 51, 0}, far);
    EXPECT_FALSE(none.land);
    EXPECT_EQ(none.pos, (BlockPos{0, 51, 0}));
}

TEST(BenchLight, EmittersStandOnDryGroundAwayFromEverySite) {
    std::size_t skipped = 9;
    const auto one = light_emitters({{0, 65, 0}}, flat(64), skipped);
    EXPECT_EQ(skipped, 0u);
    const std::vector<BlockWrite> want = {
        {{6, 65, 0}, 27}, {{-6, 65, 0}, 28}, {{0, 65, 6}, 29}, {{0, 65, -6}, BLOCK_PLANKS}, {{0, 66, -6}, BLOCK_FIRE}};
    EXPECT_EQ(one, want);
    // The second site's blocks turn by three in the table.
    const auto two = light_emitters({{0, 65, 0}, {100, 65, 0}}, flat(64), skipped);
    ASSERT_EQ(two.size(), 10u);
    EXPECT_EQ(two[5], (BlockWrite{{106, 65, 0}, 30}));
    EXPECT_EQ(two[6], (BlockWrite{{94, 65, 0}, 27}));

    // Another site exactly 3 away on both axes refuses a candidate; 4 on either axis allows it.
    const auto refused = light_emitters({{0, 65, 0}, {9, 65, 3}}, flat(64), skipped);
    EXPECT_EQ(refused[0].pos, (BlockPos{13, 65, 0}));
    const auto allowed = light_emitters({{0, 65, 0}, {10, 65, 3}}, flat(64), skipped);
    EXPECT_EQ(allowed[0].pos, (BlockPos{6, 65, 0}));

    // Ground below 62 is wet: every emitter is skipped.
    EXPECT_TRUE(light_emitters({{0, 65, 0}, {50, 65, 0}}, flat(61), skipped).empty());
    EXPECT_EQ(skipped, 8u);
    // A cell already placed takes its column: the next direction is tried.
    const ColumnTop one_column = [](std::int32_t x, std::int32_t z) { return x == 6 && z == 0 ? 64 : 40; };
    const auto shared = light_emitters({{0, 65, 0}}, one_column, skipped);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].pos, (BlockPos{6, 65, 0}));
    EXPECT_EQ(skipped, 3u);
}

TEST(BenchLight, StageDigsSixteenSitesEveryTwoSeconds) {
    const LightStage s = light_bench_stage(42);
    EXPECT_EQ(s.fixture.sites.size(), 16u);
    EXPECT_EQ(s.fixture.interval, 2.0f);
    EXPECT_TRUE(s.fixture.digging);
    std::size_t emitters = 0;
    for (const auto& [pos, cells] : s.fixture.cells)
        for (const BlockWrite& c : cells) {
            if (c.block == BLOCK_FIRE) continue;  // above its plank
            ++emitters;
            EXPECT_EQ(c.pos.y, fixture_column_top(FIXTURE_TERRAIN_V3, 42, c.pos.x, c.pos.z) + 1);
            EXPECT_GE(c.pos.y, 63);
        }
    EXPECT_LE(emitters, 64u);
    EXPECT_GT(emitters, 0u);
    for (const std::string& line : s.lines) EXPECT_EQ(line.rfind("benchmark light: seed 42: ", 0), 0u) << line;
    const auto path = world_path(42, voxel_core::worldgen::WorldgenKind::TerrainV3);
    EXPECT_EQ(path.points.front(), path.points.back());
    float length = 0.0f;
    for (std::size_t i = 0; i + 1 < path.points.size(); ++i) length += glm::length(path.points[i + 1] - path.points[i]);
    EXPECT_NEAR(path.speed * 60.0f, length, length * 1e-5f);
}

}  // namespace

}  // namespace client_bench_kinds_light_test
