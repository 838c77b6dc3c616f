// The water-site searches: lake trenches and river cross-sections on the flat-river world, whose
// one lake (centre (128, 64), radius 24, level 71) and straight river strips (9 columns across,
// bed 59, level 62 near the sea, flowing to -x) make every answer checkable by hand; and the
// terrain-v5 seed 42 sites the water scripts start from, frozen.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <vector>

#include "client/autopilot/script_state.hpp"
#include "client/autopilot/water_sites.hpp"
#include "client/tests/column_xz_print.hpp"
#include "engine/tasks.hpp"
#include "voxel_core/worldgen/spawn.hpp"

namespace client_autopilot_water_sites_test {

namespace {

namespace ap = client::autopilot;
namespace wg = voxel_core::worldgen;
using voxel_core::BlockPos;
using wg::WorldgenKind;

constexpr auto FLAT_RIVER = WorldgenKind::FlatRiver;

TEST(AutopilotWaterSites, WaterEntriesReadTheGeneratedTables) {
    struct Case {
        const char* what;
        WorldgenKind kind;
        std::int32_t x, z;
        ap::WaterEntry entry;
    };
    const Case cases[] = {
        {"flat world: no table", WorldgenKind::Flat, 5, 5, {0, 0, ap::NO_WATER_TABLE, 0, 0}},
        {"the lake carries its key", FLAT_RIVER, 128, 64, {3, 0, ap::LAKE_KEY_PRESENT, 0, 0}},
        {"a river strip with its current", FLAT_RIVER, 40, -4, {2, 0x84, ap::LAKE_KEY_NONE, 0, 0}},
        {"dry ground in a chunk with water", FLAT_RIVER, 40, 5, {0, 0, ap::LAKE_KEY_NONE, 0, 0}},
        {"negative coordinates shift, not divide: the sea", FLAT_RIVER, -1, -1, {1, 0, ap::LAKE_KEY_NONE, 0, 0}},
    };
    for (const auto& c : cases) {
        ap::WaterTableCache cache(0, c.kind);
        EXPECT_EQ(ap::water_site_at(cache, c.x, c.z), c.entry) << c.what;
    }
}

TEST(AutopilotWaterSites, TheLakeTrenchRunsFromTheFirstLowestShoreColumnTopLayerFirst) {
    const auto site = ap::find_lake_site(0, FLAT_RIVER, 128, 64, 0);
    ASSERT_TRUE(site);
    EXPECT_EQ(site->pond, (ap::PondSummary{0, 0, 128, 64, 24, 71, 5}));
    // The annulus stands at 72 all round: the first column met (rows of z outer) is the shore,
    // so the trench heads for -z with its pair column on +x.
    EXPECT_EQ(site->shore_x, 128);
    EXPECT_EQ(site->shore_z, 29);
    // 11 steps out (k = 25 .. 35), two columns each, 72 high: y 70 to 72, 66 cells.
    ASSERT_EQ(site->dig_cells.size(), 66u);
    EXPECT_EQ(site->dig_cells[0], (BlockPos{128, 72, 39}));
    EXPECT_EQ(site->dig_cells[1], (BlockPos{129, 72, 39}));
    EXPECT_EQ(site->dig_cells[2], (BlockPos{128, 72, 38}));
    EXPECT_EQ(site->dig_cells[22], (BlockPos{128, 71, 39}));
    EXPECT_EQ(site->dig_cells.back(), (BlockPos{129, 70, 29}));
    // The lake is met again on later ring points but counts once: there is no second lake.
    EXPECT_EQ(ap::find_lake_site(0, FLAT_RIVER, 128, 64, 1), std::nullopt);
    EXPECT_EQ(ap::find_lake_site(0, WorldgenKind::Flat, 128, 64, 0), std::nullopt);
}

// A lake is skipped when its trench would dig more than 160 cells: 20 columns standing 6 above
// the water dig 8 cells each, exactly 160; one more cell anywhere and there is no trench.
TEST(AutopilotWaterSites, ATrenchOfMoreThanOneHundredSixtyCellsIsNone) {
    constexpr std::int32_t LEVEL = 64;
    std::vector<ap::StripColumn> strip;
    for (std::int32_t k = 0; k < 10; ++k) {
        strip.push_back({k, 0, LEVEL + 6});
        strip.push_back({k, 1, LEVEL + 6});
    }
    const auto full = ap::trench_dig_cells(strip, LEVEL);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), ap::LAKE_TRENCH_MAX_CELLS);
    EXPECT_EQ(full->front(), (BlockPos{0, LEVEL + 6, 0}));
    EXPECT_EQ(full->back(), (BlockPos{9, LEVEL - 1, 1}));

    auto taller = strip;
    taller.back().height += 1;
    EXPECT_FALSE(ap::trench_dig_cells(taller, LEVEL)) << "161 cells, the last column one taller";
    auto longer = strip;
    longer.push_back({10, 0, LEVEL - 1});
    EXPECT_FALSE(ap::trench_dig_cells(longer, LEVEL)) << "161 cells, a column of one more";
    // A column at or under the water's foot digs nothing and keeps the count.
    auto low = strip;
    low.push_back({10, 0, LEVEL - 2});
    ASSERT_TRUE(ap::trench_dig_cells(low, LEVEL));
    EXPECT_EQ(ap::trench_dig_cells(low, LEVEL)->size(), ap::LAKE_TRENCH_MAX_CELLS);
}

TEST(AutopilotWaterSites, RiverSitesTakeTheNearestCrossSectionInTheirWidth) {
    // From (100, 12) the first ring point in the river is (84, -4); the column of its block
    // nearest the centre is the strip's edge (100, 4), reaching 8 columns to -z.
    const auto site = ap::find_river_site(0, FLAT_RIVER, 100, 12, 12, {});
    ASSERT_TRUE(site);
    EXPECT_EQ(site->x, 100);
    EXPECT_EQ(site->z, 4);
    EXPECT_EQ(site->flow_x, -1.0f);
    EXPECT_EQ(site->flow_z, 0.0f);
    EXPECT_EQ(site->axis_x, 0);  // flow along x: the cross axis is z
    EXPECT_EQ(site->axis_z, 1);
    EXPECT_EQ(site->level, 62);
    EXPECT_EQ(site->minus_d, -8);
    EXPECT_EQ(site->c, 0);
    // Bed 59 to one above the water, 60 .. 63, the columns from -z up.
    ASSERT_EQ(site->cells.size(), 36u);
    EXPECT_EQ(site->cells.front(), (BlockPos{100, 60, -4}));
    EXPECT_EQ(site->cells[4], (BlockPos{100, 60, -3}));
    EXPECT_EQ(site->cells.back(), (BlockPos{100, 63, 4}));

    struct Case {
        const char* what;
        WorldgenKind kind;
        std::int32_t widest;
        bool found;
    };
    const Case widths[] = {
        {"exactly as wide as the river", FLAT_RIVER, 9, true},
        {"one narrower than the river", FLAT_RIVER, 8, false},
        {"a world without water", WorldgenKind::Flat, 48, false},
    };
    for (const auto& c : widths) {
        EXPECT_EQ(ap::find_river_site(0, c.kind, 100, 12, c.widest, {}).has_value(), c.found) << c.what;
    }
}

TEST(AutopilotWaterSites, LaterRiverSitesKeepSixtyFourBlocksFromTheEarlierOnes) {
    std::vector<ap::ColumnXz> sites;
    for (std::uint32_t n = 0; n < 4; ++n) {
        const auto site = ap::find_nth_river_site(0, FLAT_RIVER, 100, 12, 12, n);
        ASSERT_TRUE(site) << n;
        for (const auto& q : sites) {
            const std::int64_t dx = site->x - q.x, dz = site->z - q.z;
            EXPECT_GE(dx * dx + dz * dz, ap::RIVER_SITE_APART_SQ) << n;
        }
        sites.push_back({site->x, site->z});
    }
    EXPECT_EQ(sites[0], (ap::ColumnXz{100, 4}));
    // From (200, -20) with (197, -65) kept off, (217, -4) and (216, -3) lie equally near (545):
    // the block's rows of z decide, the lower row first.
    const ap::ColumnXz kept_off[] = {{197, -65}};
    const auto tie = ap::find_river_site(0, FLAT_RIVER, 200, -20, 12, kept_off);
    ASSERT_TRUE(tie);
    EXPECT_EQ((ap::ColumnXz{tie->x, tie->z}), (ap::ColumnXz{217, -4}));
    // Exactly 64 blocks off an earlier centre is far enough: the centre column itself is taken.
    const ap::ColumnXz earlier[] = {{100, -60}};
    const auto at_limit = ap::find_river_site(0, FLAT_RIVER, 100, 4, 12, earlier);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->x, 100);
    EXPECT_EQ(at_limit->z, 4);
}

TEST(AutopilotWaterSites, ThePickSearchesOnceAndBudgetsTheTravel) {
    ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Dam, 0, 0);
    // Without the server's generator there is nothing to search.
    EXPECT_EQ(ap::pick_water_site(s, {100.7f, 12.2f}, {100.5f, 4.5f}, 12, false), false);
    s = ap::ScriptState::make(ap::ScriptKind::Dam, 0, 0);
    s.water.world_kind = FLAT_RIVER;
    ASSERT_EQ(ap::pick_water_site(s, {100.7f, 12.2f}, {100.5f, 4.5f}, 12, false), true);
    EXPECT_EQ(s.travel_budget, 5760u);
    ASSERT_TRUE(s.water.river);
    // Later calls keep the record and recompute the budget: 109 m is 640 ticks more.
    s.water.world_kind = WorldgenKind::Flat;
    ASSERT_EQ(ap::pick_water_site(s, {0.0f, 0.0f}, {100.5f, 113.5f}, 12, false), true);
    EXPECT_EQ(s.water.river->x, 100);
    EXPECT_EQ(s.travel_budget, 6400u);
    // The lake search replaces only the lake record, and the river stays the target.
    s.water.picked = false;
    s.water.world_kind = FLAT_RIVER;
    s.water_site_slot = 0;
    ASSERT_EQ(ap::pick_water_site(s, {128.0f, 64.0f}, {100.5f, 4.5f}, 0, true), true);
    EXPECT_TRUE(s.water.lake);
    EXPECT_EQ(ap::water_site_target(s.water), (ap::ColumnXz{100, 4}));
    s.water.river.reset();
    EXPECT_EQ(ap::water_site_target(s.water), (ap::ColumnXz{128, 39}));
    s.water.lake->dig_cells.clear();
    EXPECT_EQ(ap::water_site_target(s.water), (ap::ColumnXz{128, 64}));
}

TEST(AutopilotWaterSites, ThePickOnAPoolAnswersNoneUntilTheSearchEndsThenTheSameSite) {
    engine::TaskPool pool("water-search", 1);
    ap::ScriptState inline_state = ap::ScriptState::make(ap::ScriptKind::Drain, 0, 0);
    inline_state.water.world_kind = FLAT_RIVER;
    ASSERT_EQ(ap::pick_water_site(inline_state, {128.0f, 64.0f}, {0.5f, 0.5f}, 0, true), true);
    ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Drain, 0, 0);
    s.water.world_kind = FLAT_RIVER;
    std::optional<bool> answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        answer = ap::pick_water_site(s, {128.0f, 64.0f}, {0.5f, 0.5f}, 0, true, &pool);
        if (!answer) {
            EXPECT_TRUE(s.water.running);
        }
    }
    EXPECT_EQ(answer, true);
    EXPECT_FALSE(s.water.running);
    EXPECT_EQ(s.water.lake, inline_state.water.lake);
    EXPECT_EQ(s.travel_budget, inline_state.travel_budget);
}

TEST(AutopilotWaterSites, TerrainV5SeedFortyTwoSitesRoundTheSpawn) {
    const auto spawn = wg::find_spawn_point(42, WorldgenKind::TerrainV5);
    const auto x = static_cast<std::int32_t>(std::floor(spawn.x)), z = static_cast<std::int32_t>(std::floor(spawn.z));
    const auto river = ap::find_nth_river_site(42, WorldgenKind::TerrainV5, x, z, 48, 0);
    ASSERT_TRUE(river);
    EXPECT_EQ((ap::ColumnXz{river->x, river->z}), (ap::ColumnXz{-431, -224}));
    EXPECT_EQ(river->flow_x, 1.0f);
    EXPECT_EQ(river->flow_z, 0.0f);
    EXPECT_EQ(river->level, 64);
    EXPECT_EQ(river->minus_d, 0);
    EXPECT_EQ(river->c, 7);
    ASSERT_EQ(river->cells.size(), 32u);
    EXPECT_EQ(river->cells.front(), (BlockPos{-431, 62, -224}));

    const auto lake = ap::find_lake_site(42, WorldgenKind::TerrainV5, x, z, 1);
    ASSERT_TRUE(lake);
    EXPECT_EQ(lake->pond, (ap::PondSummary{-1, -3, -172, -996, 16, 75, 6}));
    EXPECT_EQ((ap::ColumnXz{lake->shore_x, lake->shore_z}), (ap::ColumnXz{-172, -1023}));
    ASSERT_EQ(lake->dig_cells.size(), 88u);
    EXPECT_EQ(lake->dig_cells.front(), (BlockPos{-172, 77, -1013}));
    EXPECT_EQ(lake->dig_cells.back(), (BlockPos{-171, 74, -1023}));
}

}  // namespace

}  // namespace client_autopilot_water_sites_test
