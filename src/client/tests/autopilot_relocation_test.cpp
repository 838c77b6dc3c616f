// Where the world profile's build, demolish, flood and sea slots start: the tree-site test on a
// hand-set patch, the shore search on flat-coast (land of 64 east of x = 0, dry ground of 52
// west of it) and flat-river (the same coast, with 9-wide river strips of 59 round z = 0 that
// are neither site nor shore), the relocation itself, and terrain-v5 seed 42's starts frozen.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <vector>

#include "client/autopilot/moves.hpp"
#include "client/autopilot/relocation.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "client/tests/column_xz_print.hpp"
#include "engine/tasks.hpp"
#include "voxel_core/worldgen/spawn.hpp"

namespace client_autopilot_relocation_test {

namespace {

namespace ap = client::autopilot;
namespace wg = voxel_core::worldgen;
using K = ap::ScriptKind;
using wg::WorldgenKind;

wg::ColumnSample dry(std::int32_t h) { return {0, 0, h, 0, 0}; }
wg::ColumnSample flooded(std::int32_t h) { return {1, h + 3, h, 0, 0}; }

TEST(AutopilotRelocation, TreeSitesNeedDryFlatGroundOfSixtyTwoWithNoFeatureInTheirNineColumns) {
    struct Case {
        const char* what;
        wg::ColumnSample centre;
        wg::ColumnSample east;  // column (11, 10); every other neighbour stays at the centre's height
        bool feature_north;     // a plan position in column (10, 9)
        bool ok;
    };
    const Case cases[] = {
        {"62 on dry ground with flat neighbours", dry(62), dry(62), false, true},
        {"61 is never a site", dry(61), dry(61), false, false},
        {"water over the centre", flooded(70), dry(70), false, false},
        {"a neighbour one higher", dry(70), dry(71), false, true},
        {"one lower", dry(70), dry(69), false, true},
        {"two higher blocks", dry(70), dry(72), false, false},
        {"two lower blocks", dry(70), dry(68), false, false},
        {"a low neighbour never blocks", dry(70), dry(40), false, true},
        {"nor a flooded one however high", dry(70), flooded(90), false, true},
        {"a generated feature in a neighbour", dry(70), dry(70), true, false},
    };
    for (const Case& c : cases) {
        ap::ColumnProbeCache cache(0, WorldgenKind::Flat);
        for (std::int32_t dz = -1; dz <= 1; ++dz) {
            for (std::int32_t dx = -1; dx <= 1; ++dx) cache.put_sample(10 + dx, 10 + dz, c.centre);
        }
        cache.put_sample(11, 10, c.east);
        if (c.feature_north) cache.put_features(0, 0, {ap::column_key_of(10, 9)});
        EXPECT_EQ(ap::tree_site_ok(cache, 10, 10), c.ok) << c.what;
    }
}

TEST(AutopilotRelocation, TheShoreSiteIsTheNearestLandColumnBesideTheFirstLowRingPoint) {
    struct Case {
        const char* what;
        WorldgenKind kind;
        ap::ColumnXz spawn;
        std::vector<ap::ColumnXz> islets;  // single columns of 64 set into the block
        std::optional<ap::ColumnXz> site;
    };
    const Case cases[] = {
        // Ring 1 first meets low ground at (-11, 16); its block reaches z = 0, where the coast
        // column (0, 0) is nearest.
        {"a hit", WorldgenKind::FlatCoast, {5, 0}, {}, ap::ColumnXz{0, 0}},
        // From (-8, 0), (0, 5) and (0, -5) are equally near (the strip between is 59): the
        // earlier row wins.
        {"a tie goes to the lower z", WorldgenKind::FlatRiver, {-8, 0}, {}, ap::ColumnXz{0, -5}},
        // Islets 5 blocks off the spawn at (-3, 0) and (-5, 4): rows come before columns.
        {"a tie goes to the earlier row, not the lower x", WorldgenKind::FlatCoast, {-8, 0}, {{-5, 4}, {-3, 0}},
         ap::ColumnXz{-3, 0}},
        {"no low ground within 4000 blocks", WorldgenKind::Flat, {0, 0}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        ap::ColumnProbeCache cache(0, c.kind);
        for (const ap::ColumnXz& q : c.islets) cache.put_sample(q.x, q.z, dry(64));
        EXPECT_EQ(ap::find_shore_site(cache, c.spawn), c.site) << c.what;
    }
}

TEST(AutopilotRelocation, CandidatesRunRoundTheShoreSiteAndTheSkipCountPassesOverSites) {
    EXPECT_EQ(ap::tree_site_offset(0), (ap::ColumnXz{16, 0}));
    EXPECT_EQ(ap::tree_site_offset(1), (ap::ColumnXz{11, 11}));
    EXPECT_EQ(ap::tree_site_offset(6), (ap::ColumnXz{0, -16}));
    EXPECT_EQ(ap::tree_site_offset(11), (ap::ColumnXz{-23, 23}));
    EXPECT_EQ(ap::tree_site_offset(511), (ap::ColumnXz{724, -724}));
    // The flat-river shore site (0, -5) comes first, then its offsets: skip 1 takes offset 0,
    // (16, -5); offsets 3 to 5 point west onto low ground, so skip 4 takes offset 6, (0, -21).
    struct Case {
        std::uint32_t skip;
        ap::Xz target;
    };
    const Case cases[] = {{0, {0.5f, -4.5f}}, {1, {16.5f, -4.5f}}, {2, {11.5f, 6.5f}}, {4, {0.5f, -20.5f}}};
    for (const Case& c : cases) {
        const auto r = ap::find_relocation({0, WorldgenKind::FlatRiver, {-7.5f, 0.25f}, false, c.skip});
        ASSERT_TRUE(r) << c.skip;
        EXPECT_EQ(r->travel_target, c.target) << c.skip;
        ASSERT_TRUE(r->spawn_offset);
        EXPECT_EQ(*r->spawn_offset, (ap::Xz{c.target.x + 7.5f, c.target.z - 0.25f})) << c.skip;
    }
    // The sea flies to the shore site and keeps its spawn offset, whatever its skip count.
    const auto sea = ap::find_relocation({0, WorldgenKind::FlatRiver, {-7.5f, 0.25f}, true, 3});
    ASSERT_TRUE(sea);
    EXPECT_EQ(*sea, (ap::Relocation{{0.5f, -4.5f}, std::nullopt}));
    // No shore, no relocation.
    EXPECT_FALSE(ap::find_relocation({0, WorldgenKind::Flat, {0.5f, 0.5f}, false, 0}));
}

TEST(AutopilotRelocation, OnlyTerrainV5WorldsMoveTheStartAndOnlyOnce) {
    const auto spawn = wg::find_spawn_point(42, WorldgenKind::TerrainV5);
    const ap::Vec3 at{spawn.x, 70.0f, spawn.z};
    for (const char* name : {"terrain-v3", "flat", "no-such-generator"}) {
        ap::ScriptState s = ap::ScriptState::make(K::World, 42, 2);
        const ap::Xz offset = s.spawn_offset;
        EXPECT_TRUE(ap::relocate_script_start(s, name, at));
        EXPECT_FALSE(s.relocate_pending) << name;
        EXPECT_FALSE(s.travel_pending) << name;
        EXPECT_EQ(s.spawn_offset, offset) << name;
    }
    // Slot 3 runs demolish with skip 1; slot 6 the sea.
    ap::ScriptState s = ap::ScriptState::make(K::World, 42, 3);
    ASSERT_EQ(s.instance, 1u);
    EXPECT_TRUE(ap::relocate_script_start(s, "terrain-v5", at));
    EXPECT_TRUE(s.travel_pending);
    EXPECT_EQ(s.travel_target, (ap::Xz{-159.5f, -113.5f}));
    EXPECT_EQ(s.spawn_offset, (ap::Xz{256.0f, 286.0f}));
    // A second call finds nothing pending and changes nothing.
    s.travel_pending = false;
    EXPECT_TRUE(ap::relocate_script_start(s, "terrain-v5", {0.0f, 70.0f, 0.0f}));
    EXPECT_FALSE(s.travel_pending);
    EXPECT_EQ(s.spawn_offset, (ap::Xz{256.0f, 286.0f}));

    ap::ScriptState sea = ap::ScriptState::make(K::World, 42, 6);
    ASSERT_EQ(sea.kind, K::Sea);
    const ap::Xz sea_offset = sea.spawn_offset;
    EXPECT_TRUE(ap::relocate_script_start(sea, "terrain-v5", at));
    EXPECT_EQ(sea.travel_target, (ap::Xz{-143.5f, -113.5f}));
    EXPECT_EQ(sea.spawn_offset, sea_offset);
}

TEST(AutopilotRelocation, OnAPoolTheScriptWaitsUntilTheSameAnswerComes) {
    const auto spawn = wg::find_spawn_point(42, WorldgenKind::TerrainV5);
    const ap::Vec3 at{spawn.x, 70.0f, spawn.z};
    ap::ScriptState inline_state = ap::ScriptState::make(K::World, 42, 2);
    ASSERT_TRUE(ap::relocate_script_start(inline_state, "terrain-v5", at));
    engine::TaskPool pool("relocation", 1);
    ap::ScriptState s = ap::ScriptState::make(K::World, 42, 2);
    bool settled = ap::relocate_script_start(s, "terrain-v5", at, &pool);
    EXPECT_FALSE(s.relocate_pending);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled && std::chrono::steady_clock::now() < deadline) {
        EXPECT_TRUE(s.relocation);
        EXPECT_FALSE(s.travel_pending);
        settled = ap::relocate_script_start(s, "terrain-v5", at, &pool);
    }
    ASSERT_TRUE(settled);
    EXPECT_FALSE(s.relocation);
    EXPECT_TRUE(s.travel_pending);
    EXPECT_EQ(s.travel_target, inline_state.travel_target);
    EXPECT_EQ(s.travel_target, (ap::Xz{-143.5f, -113.5f}));
    EXPECT_EQ(s.spawn_offset, inline_state.spawn_offset);
}

// The world profile's demolish slot relocated round the terrain-v5 spawn, run on a puppet whose
// flat world reaches from that spawn to the site: it flies there first, editing nothing, and then
// builds and breaks its pillar at the new site.
TEST(AutopilotRelocation, ARelocatedSlotFliesToItsSiteAndThenRunsThere) {
    const auto v5_spawn = wg::find_spawn_point(42, WorldgenKind::TerrainV5);
    const ap::Vec3 spawn{v5_spawn.x, 32.0f, v5_spawn.z};
    ap::ScriptState s = ap::ScriptState::make(K::World, 42, 3);
    ASSERT_EQ(s.kind, K::Demolish);
    ASSERT_TRUE(ap::relocate_script_start(s, "terrain-v5", spawn));
    ASSERT_TRUE(s.travel_pending);
    const ap::Xz target = s.travel_target;

    autopilot_test::Puppet p(std::move(s), 14);
    p.ctx.spawn = spawn;
    p.ctx.pos = spawn;
    p.player.pos = {spawn.x, spawn.y, spawn.z};
    bool arrived = false;
    for (std::uint32_t i = 0; i < 64 * 120 && !arrived; ++i) {
        p.tick();
        arrived = !p.state.travel_pending;
        if (!arrived) {
            EXPECT_FALSE(p.last.edit) << "no edit on the way, tick " << p.state.tick;
        }
    }
    ASSERT_TRUE(arrived) << "awaited the arrival";
    EXPECT_LT(ap::horizontal_distance(p.ctx.pos, target.x, target.z), 1.5f);
    // The script started in the arrival's tick: its first stage change comes no earlier.
    const std::uint32_t arrival = p.state.tick;
    ASSERT_GE(p.stages.size(), 2u);
    EXPECT_EQ(p.stages[1].tick, arrival);
    ASSERT_TRUE(p.run_until(ap::ScriptStage::Break, 64 * 120)) << "awaited the pillar's break";
    EXPECT_FALSE(p.edits.empty());
    // The pillar stands at the relocated site, not round the spawn 400 m away.
    EXPECT_LT(std::hypot(static_cast<float>(p.state.site.x) - target.x, static_cast<float>(p.state.site.z) - target.z),
              16.0f);
}

}  // namespace

}  // namespace client_autopilot_relocation_test
