// The scripts' searches of the loaded world: trees to fell and their stands, the log to break
// next, fires to douse; and the lumber script's cycle on the puppet.
#include <gtest/gtest.h>

#include "client/autopilot/searches.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "voxel_core/blocks.hpp"

namespace client_autopilot_searches_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace ap = client::autopilot;
using autopilot_test::flat_world;
using autopilot_test::set;
using voxel_core::BlockPos;
using St = ap::ScriptStage;

// A trunk of five logs from y 32 on the ground at (x, z) with a 5 x 5 crown of leaves at 35 to
// 37 and a single leaf on top.
void tree(game::mirror::ClientWorld& w, std::int32_t x, std::int32_t z, std::uint16_t log = blocks::LOG) {
    for (std::int32_t y = 35; y <= 37; ++y) {
        for (std::int32_t dx = -2; dx <= 2; ++dx) {
            for (std::int32_t dz = -2; dz <= 2; ++dz) set(w, {x + dx, y, z + dz}, blocks::LEAVES);
        }
    }
    for (std::int32_t y = 32; y <= 36; ++y) set(w, {x, y, z}, log);
    set(w, {x, 38, z}, blocks::LEAVES);
}

ap::ScriptContext context_on(const game::mirror::ClientWorld& w, ap::Vec3 pos) {
    ap::ScriptContext ctx;
    ctx.world = &w;
    ctx.spawn = {0.5f, 32.0f, 0.5f};
    ctx.pos = pos;
    ctx.grounded = true;
    return ctx;
}

TEST(AutopilotSearches, TreesNeedALeafyTopASolidFootAndAStandBelowTheBase) {
    auto w = flat_world(1);
    tree(w, 10, 10);
    ap::ScriptState s;
    ap::find_tree_near(s, w, 10.5f, 10.5f);
    EXPECT_EQ(s.stage, St::Approach);
    EXPECT_EQ(s.site, (BlockPos{10, 32, 10}));
    ASSERT_TRUE(s.tree_stand);
    EXPECT_FLOAT_EQ(s.tree_stand->x, 14.5f);
    EXPECT_FLOAT_EQ(s.tree_stand->y, 32.0f);

    // A stand column level with the base is refused, one exactly 4 below it is taken: raise
    // the +x stand's top to 32 and dig the -x stand's down to 28.
    set(w, {14, 32, 10}, blocks::STONE);
    for (std::int32_t y = 29; y <= 31; ++y) set(w, {6, y, 10}, blocks::AIR);
    s = {};
    ap::find_tree_near(s, w, 10.5f, 10.5f);
    ASSERT_TRUE(s.tree_stand);
    EXPECT_FLOAT_EQ(s.tree_stand->x, 6.5f);
    EXPECT_FLOAT_EQ(s.tree_stand->y, 29.0f);

    // Handled lately: skipped, and from Pick the search turns to Seek.
    s = {};
    ap::push_tree(s, {10, 32, 10});
    ap::find_tree_near(s, w, 10.5f, 10.5f);
    EXPECT_EQ(s.stage, St::Seek);

    // A birch trunk is not a tree to fell.
    auto birch = flat_world(1);
    tree(birch, 10, 10, blocks::BIRCH_LOG);
    s = {};
    ap::find_tree_near(s, birch, 10.5f, 10.5f);
    EXPECT_EQ(s.stage, St::Seek);
}

TEST(AutopilotSearches, TheNinthTreePushesTheFirstOut) {
    ap::ScriptState s;
    for (std::int32_t i = 0; i < 9; ++i) ap::push_tree(s, {i, 0, 0});
    EXPECT_FALSE(ap::recent_tree(s, {0, 0, 0}));
    EXPECT_TRUE(ap::recent_tree(s, {1, 0, 0}));
    EXPECT_TRUE(ap::recent_tree(s, {8, 0, 0}));
    EXPECT_EQ(s.recent_trees.front(), (BlockPos{1, 0, 0}));
}

TEST(AutopilotSearches, LogsAtEqualDistanceBreakTheFirstMet) {
    auto w = flat_world(0);
    set(w, {8, 33, 10}, blocks::LOG);
    set(w, {12, 33, 10}, blocks::LOG);
    set(w, {10, 33, 14}, blocks::LOG);
    const auto ctx = context_on(w, {10.5f, 32.0f, 10.5f});
    const ap::Vec3 eye{10.5f, 33.62f, 10.5f};
    const auto first = ap::first_log_break(ctx, {10, 32, 10}, 1, {-5, 5}, {-5, 5});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->cell, (BlockPos{8, 33, 10}));
    const auto nearest = ap::nearest_log_break(ctx, {10, 32, 10}, {-2, 29}, {-5, 5}, {-5, 5}, eye);
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->cell, (BlockPos{8, 33, 10})) << "lower x wins the tie";
    ap::LogCount c;
    for (std::int32_t dy = -2; dy <= 29; ++dy) ap::count_logs(w, {10, 32, 10}, dy, {-5, 5}, {-5, 5}, c);
    EXPECT_EQ(c.count, 3u);
    EXPECT_EQ(c.height_sum, 99);
}

TEST(AutopilotSearches, OnlyFiresWithoutWaterAreDoused) {
    auto w = flat_world(0);
    set(w, {11, 32, 10}, blocks::FIRE);
    set(w, {12, 32, 10}, blocks::FIRE);
    game::mirror::LevelArray l{};
    l[voxel_core::cell_index(voxel_core::local_pos_of({11, 32, 10}))] = 1;
    w.levels[{0, 1, 0}] = std::make_shared<const game::mirror::LevelArray>(l);
    const auto ctx = context_on(w, {8.5f, 32.0f, 10.5f});
    const auto e = ap::douse_in_layer(ctx, {10, 31, 10}, 1, {0, 4}, {-1, 1});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->cell, (BlockPos{12, 32, 10}));
    EXPECT_EQ(e->op, ap::OP_POUR);
}

TEST(AutopilotSearches, LumberChopsAStandingTreeAndGivesItUpAfterWatching) {
    autopilot_test::Puppet p(ap::ScriptState::make(ap::ScriptKind::Lumber, 42, 0), 2);
    tree(p.world, 24, 0);  // 24 m ahead along heading 0 (+x)
    ASSERT_TRUE(p.run_until(St::Break, 64 * 60)) << ap::stage_name(p.state.stage);
    ASSERT_TRUE(p.run_until(St::Watch, 320)) << ap::stage_name(p.state.stage);
    EXPECT_EQ(p.edits.back().cell, (BlockPos{24, 32, 0}));
    EXPECT_EQ(p.state.done_count, 1u);
    EXPECT_EQ(p.state.chop_logs, 4u);
    // Nothing falls in the puppet's world: the tree stands, and after 320 ticks it is pushed.
    ASSERT_TRUE(p.run_until(St::Pick, 400));
    EXPECT_EQ(p.state.fallen_count, 0u);
    EXPECT_TRUE(ap::recent_tree(p.state, {24, 32, 0}));
    // The tree's bottom log is gone (the puppet wrote the break): the next search passes it over.
    p.tick();
    EXPECT_NE(p.state.stage, St::Approach);
}

}  // namespace

}  // namespace client_autopilot_searches_test
