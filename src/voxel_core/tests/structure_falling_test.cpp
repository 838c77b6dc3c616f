// Loose blocks on their fall curve and falling groups: when they move, wait, merge, land and
// dissolve, and what the tick's edit budget lets through.
#include <gtest/gtest.h>

#include "voxel_core/structure/falling.hpp"
#include "voxel_core/tests/structure_world.hpp"

namespace voxel_core_structure_falling_test {

namespace {

namespace blocks = voxel_core::blocks;
using namespace voxel_core::structure;
using structure_test::CellWorld;
using voxel_core::BlockPos;

struct Sim {
    CellWorld w;
    StructureState state;
    CollapseBudget budget;

    // The break drain runs before the collapse work in a tick.
    LooseStepReport tick() {
        collapse_budget_tick(budget);
        return loose_step(state, budget, w);
    }
    // The tick (1-based) of the first write, or 0 when nothing was written within `limit` ticks.
    int first_move(int limit) {
        const std::size_t before = w.writes.size();
        for (int t = 1; t <= limit; ++t) {
            tick();
            if (w.writes.size() > before) return t;
        }
        return 0;
    }
};

TEST(StructureFalling, TheFallCurve) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> due{{28, 0}, {29, 1}, {40, 1}, {41, 2},
                                                                   {51, 3}, {92, 10}};
    for (const auto& [ticks, cells] : due) EXPECT_EQ(cells_due(ticks), cells) << ticks;
    EXPECT_DOUBLE_EQ(fall_distance(4.077471967380224), 81.54943934760448);
    EXPECT_DOUBLE_EQ(fall_distance(5.077471967380224), 121.54943934760448) << "40 m/s beyond";
}

TEST(StructureFalling, ALooseBlockOverOneCellMovesOnTheTwentyNinthTickAndLandsOnce) {
    Sim r;
    r.w.blocks[{0, 2, 0}] = blocks::SAND;
    r.state.loose_candidates.push_back({0, 2, 0});
    EXPECT_EQ(r.first_move(40), 29);
    EXPECT_EQ(r.w.at({0, 1, 0}), blocks::SAND);
    EXPECT_EQ(r.w.at({0, 2, 0}), blocks::AIR);
    r.tick();
    EXPECT_EQ(r.state.loose_landed, 1u);
    EXPECT_EQ(r.state.loose_moved, 1u);
    EXPECT_TRUE(r.state.loose.empty());

    // On solid ground at once: finished without a landing.
    Sim ground;
    ground.w.blocks[{0, 1, 0}] = blocks::SAND;
    ground.state.loose_candidates.push_back({0, 1, 0});
    ground.tick();
    EXPECT_TRUE(ground.state.loose.empty());
    EXPECT_EQ(ground.state.loose_landed, 0u);
}

TEST(StructureFalling, AColumnOfFiveComesDownTogetherFromOneCandidate) {
    Sim r;
    r.w.fill({0, 4, 0}, {0, 8, 0}, blocks::SAND);  // three cells of air below
    r.state.loose_candidates.push_back({0, 4, 0});
    r.tick();
    ASSERT_EQ(r.state.loose.size(), 5u);
    for (int t = 0; t < 200 && !r.state.loose.empty(); ++t) r.tick();
    for (std::int32_t y = 1; y <= 5; ++y) EXPECT_EQ(r.w.at({0, y, 0}), blocks::SAND) << y;
    for (std::int32_t y = 6; y <= 8; ++y) EXPECT_EQ(r.w.at({0, y, 0}), blocks::AIR) << y;
    EXPECT_EQ(r.state.loose_moved, 15u);
    EXPECT_EQ(r.state.loose_landed, 5u);
}

TEST(StructureFalling, ABlockedCellHoldsTheBlockAndItsFallStartsAgainFromRest) {
    Sim r;
    r.w.blocks[{0, 2, 0}] = blocks::GRAVEL;
    r.w.blocked.insert({0, 1, 0});
    r.state.loose_candidates.push_back({0, 2, 0});
    for (int t = 0; t < 100; ++t) r.tick();
    EXPECT_EQ(r.w.at({0, 2, 0}), blocks::GRAVEL);
    r.w.blocked.clear();
    EXPECT_EQ(r.first_move(40), 29);
}

TEST(StructureFalling, SuccessiveTicksExamineSuccessiveWindows) {
    Sim r;
    // 1100 blocks on the ground: each is examined (and finished) once its window comes.
    for (std::int32_t i = 0; i < 1100; ++i) {
        r.w.blocks[{i, 1, 0}] = blocks::SAND;
        r.state.loose_candidates.push_back({i, 1, 0});
    }
    r.tick();
    EXPECT_EQ(r.state.loose.size(), 76u);
    EXPECT_EQ(r.state.loose_cursor, 1024u);
    r.tick();
    EXPECT_TRUE(r.state.loose.empty());
}

TEST(StructureFalling, AReplacedBlockLeavesTheQueueWithoutAMove) {
    Sim r;
    r.w.blocks[{0, 3, 0}] = blocks::SAND;
    r.state.loose_candidates.push_back({0, 3, 0});
    r.tick();
    r.w.blocks[{0, 3, 0}] = blocks::STONE;
    r.tick();
    EXPECT_TRUE(r.state.loose.empty());
    EXPECT_TRUE(r.w.writes.empty());
}

TEST(StructureFalling, AGroupFallsToTheGroundAndLandsWhole) {
    Sim r;
    r.w.fill({0, 3, 0}, {0, 8, 0}, blocks::STONE);  // two free cells below
    push_group(r.state.landing, build_group({{0, 3, 0}, {0, 4, 0}, {0, 5, 0}, {0, 6, 0}, {0, 7, 0}, {0, 8, 0}}));
    EXPECT_EQ(r.first_move(40), 29);
    EXPECT_EQ(r.w.writes.size(), 2u) << "a uniform column costs its bottom and its top";
    std::uint64_t landed = 0;
    for (int t = 0; t < 100 && !r.state.landing.groups.empty(); ++t) landed += r.tick().landed_group_cells;
    EXPECT_EQ(landed, 6u);
    for (std::int32_t y = 1; y <= 6; ++y) EXPECT_EQ(r.w.at({0, y, 0}), blocks::STONE) << y;
    EXPECT_EQ(r.w.at({0, 7, 0}), blocks::AIR);
    EXPECT_TRUE(r.state.landing.occupied.empty());
}

TEST(StructureFalling, AnLShapedGroupLandsOnItsFootAndItsLooseArmFallsOn) {
    Sim r;
    // Foot at x = 0 one cell above ground, arm out to x = 2 over a deeper hole.
    r.w.blocks[{0, 2, 0}] = blocks::STONE;
    r.w.blocks[{1, 2, 0}] = blocks::STONE;
    r.w.blocks[{2, 2, 0}] = blocks::SAND;
    r.w.blocks[{2, 3, 0}] = blocks::SAND;
    for (std::int32_t y = -2; y <= 1; ++y) r.w.blocks[{2, y, 0}] = blocks::AIR;
    push_group(r.state.landing, build_group({{0, 2, 0}, {1, 2, 0}, {2, 2, 0}, {2, 3, 0}}));
    for (int t = 0; t < 300; ++t) r.tick();
    EXPECT_TRUE(r.state.landing.groups.empty());
    EXPECT_EQ(r.w.at({0, 1, 0}), blocks::STONE);
    EXPECT_EQ(r.w.at({1, 1, 0}), blocks::STONE);
    EXPECT_EQ(r.w.at({2, -2, 0}), blocks::SAND);
    EXPECT_EQ(r.w.at({2, -1, 0}), blocks::SAND);
    EXPECT_EQ(r.w.at({2, 2, 0}), blocks::AIR);
}

TEST(StructureFalling, GroupsMergeWaitAndDissolve) {
    // A group coming down on another falling group moves with it from then on.
    Sim m;
    m.w.blocks[{0, 6, 0}] = blocks::STONE;
    m.w.blocks[{0, 7, 0}] = blocks::BRICKS;
    push_group(m.state.landing, build_group({{0, 6, 0}}));
    push_group(m.state.landing, build_group({{0, 7, 0}}));
    m.tick();
    ASSERT_EQ(m.state.landing.groups.size(), 1u);
    EXPECT_EQ(m.state.landing.groups[0].cells.size(), 2u);

    // A player under one column: the group waits and starts again from rest.
    Sim w;
    w.w.fill({0, 3, 0}, {1, 3, 0}, blocks::STONE);
    w.w.blocked.insert({1, 2, 0});
    push_group(w.state.landing, build_group({{0, 3, 0}, {1, 3, 0}}));
    for (int t = 0; t < 60; ++t) w.tick();
    EXPECT_EQ(w.state.landing.groups[0].ticks, 0u);
    EXPECT_TRUE(w.w.writes.empty());
    w.w.blocked.clear();
    EXPECT_EQ(w.first_move(40), 29);

    // A group resting on a queued loose block waits for it.
    Sim l;
    l.w.blocks[{0, 3, 0}] = blocks::SAND;
    l.w.blocks[{0, 4, 0}] = blocks::STONE;
    l.state.loose_candidates.push_back({0, 3, 0});
    push_group(l.state.landing, build_group({{0, 4, 0}}));
    l.tick();
    EXPECT_EQ(l.state.landing.groups.size(), 1u);
    EXPECT_EQ(l.state.landing.groups[0].ticks, 0u);

    // Breaking one block dissolves the group with no write, and hands its cells back.
    Sim d;
    d.w.fill({0, 5, 0}, {0, 6, 0}, blocks::STONE);
    push_group(d.state.landing, build_group({{0, 5, 0}, {0, 6, 0}}));
    d.tick();
    d.w.blocks[{0, 6, 0}] = blocks::AIR;
    const LooseStepReport rep = d.tick();
    EXPECT_TRUE(d.state.landing.groups.empty());
    EXPECT_EQ(rep.dissolved.size(), 2u);
    EXPECT_TRUE(d.w.writes.empty());
}

TEST(StructureFalling, TheFirstGroupOfATickAlwaysMovesAndTheBudgetHoldsTheRest) {
    Sim r;
    // A slab whose one move costs more than the tick's bytes, and a single block after it.
    std::vector<BlockPos> slab;
    for (std::int32_t x = 0; x < 30; ++x)
        for (std::int32_t z = 0; z < 20; ++z) slab.push_back({x, 3, z});
    for (const BlockPos& p : slab) r.w.blocks[p] = blocks::STONE;
    r.w.blocks[{100, 3, 0}] = blocks::STONE;
    push_group(r.state.landing, build_group(slab));
    push_group(r.state.landing, build_group({{100, 3, 0}}));
    for (FallingGroup& g : r.state.landing.groups) g.ticks = 28;
    r.tick();
    EXPECT_EQ(r.w.at({0, 2, 0}), blocks::STONE) << "the first group went through";
    EXPECT_GT(r.w.bytes, LOOSE_EDIT_BYTES);
    ASSERT_EQ(r.state.landing.groups.size(), 2u);
    EXPECT_EQ(r.state.landing.groups[1].ticks, 28u) << "the second waited without aging";
    EXPECT_EQ(r.w.at({100, 3, 0}), blocks::STONE);
}

TEST(StructureFalling, TheGateHoldsCollapseWorkWhileInDebt) {
    Sim r;
    r.w.blocks[{0, 3, 0}] = blocks::SAND;
    r.state.loose_candidates.push_back({0, 3, 0});
    r.budget.debt = -300;
    r.tick();
    r.tick();
    EXPECT_EQ(r.budget.waits, 2u);
    EXPECT_EQ(r.budget.debt, -44);
    EXPECT_EQ(r.budget.waiting_since, 1u) << "the tick count when work was first refused";
    EXPECT_EQ(r.state.loose_candidates.size(), 1u) << "candidates wait";
    r.tick();
    EXPECT_FALSE(r.budget.waiting_since.has_value());
    EXPECT_EQ(r.state.loose.size(), 1u);
}

}  // namespace

}  // namespace voxel_core_structure_falling_test
