// The support search: its edge table, the joining of fronts, and that a search cut into many
// small calls ends where one long call ends.
#include <gtest/gtest.h>

#include "voxel_core/structure/groups.hpp"
#include "voxel_core/structure/support.hpp"
#include "voxel_core/tests/structure_world.hpp"

namespace voxel_core_structure_support_test {

namespace {

namespace blocks = voxel_core::blocks;
using namespace voxel_core::structure;
using structure_test::CellWorld;
using voxel_core::BlockId;
using voxel_core::BlockPos;

// Starts the grid afresh and searches with a budget large enough to finish in one call. The reset
// drops earlier results, so the same grid can be passed in again.
SupportVerdict probe_all(SupportGrid& g, const CellWorld& w, std::vector<BlockPos> seeds) {
    reset(g, std::move(seeds));
    return support_probe(g, w, 1u << 20);
}

TEST(StructureSupport, EdgeTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<BlockPos, BlockId>> blocks;
        std::vector<BlockPos> seeds;
        bool unload_far;  // the chunk at x 32..63 is not loaded
        SupportVerdict verdict;
        // The number of sets the search started. Sets that join later keep their entry in parent,
        // so this can exceed the number of separate structures.
        std::size_t sets;
        // The number of blocks the search marked. Terrain is not among them: the column on terrain
        // counts 3, its own blocks.
        std::size_t marked;
    };
    const std::vector<Case> cases{
        {"no seeds", {}, {}, false, SupportVerdict::Supported, 0, 0},
        {"air, unloaded, deep and terrain seeds",
         {},
         {{0, 5, 0}, {40, 5, 0}, {0, -70, 0}, {0, 0, 0}, {0, -3, 0}},
         true,
         SupportVerdict::Supported,
         0,
         0},
        {"one block in the air", {{{0, 5, 0}, blocks::STONE}}, {{0, 5, 0}}, false, SupportVerdict::Detached, 1, 1},
        {"column on terrain",
         {{{0, 1, 0}, blocks::STONE}, {{0, 2, 0}, blocks::STONE}, {{0, 3, 0}, blocks::STONE}},
         {{0, 3, 0}},
         false,
         SupportVerdict::Supported,
         1,
         3},
        {"leaning on a chunk not loaded",
         {{{31, 5, 0}, blocks::STONE}},
         {{31, 5, 0}},
         true,
         SupportVerdict::Supported,
         1,
         1},
        {"top of the world", {{{0, 191, 0}, blocks::STONE}}, {{0, 191, 0}}, false, SupportVerdict::Detached, 1, 1},
        {"ids past the table are solid",
         {{{0, 9, 0}, 200}, {{0, 10, 0}, blocks::STONE}},
         {{0, 10, 0}},
         false,
         SupportVerdict::Detached,
         1,
         2},
        {"fire is not solid",
         {{{0, 9, 0}, blocks::FIRE}, {{0, 10, 0}, blocks::STONE}, {{0, 1, 0}, blocks::STONE}},
         {{0, 10, 0}},
         false,
         SupportVerdict::Detached,
         1,
         1},
    };
    for (const Case& c : cases) {
        CellWorld w;
        for (const auto& [p, b] : c.blocks) w.blocks[p] = b;
        // This chunk holds the seed at x = 40, which starts no set, and borders the block at x =
        // 31, which counts as supported by it.
        if (c.unload_far) w.unloaded.insert({1, 0, 0});
        SupportGrid g;
        EXPECT_EQ(probe_all(g, w, c.seeds), c.verdict) << c.name;
        // The row with the five unusable seeds expects 0 here: air, unloaded, deep and terrain
        // positions are dropped before a set is made.
        EXPECT_EQ(g.parent.size(), c.sets) << c.name;
        EXPECT_EQ(g.visited(), c.marked) << c.name;
    }
}

TEST(StructureSupport, TwoFrontsInOneStructureJoinAndStopTogether) {
    CellWorld w;
    // A bridge from (0,5,0) to (6,5,0) with one foot at x = 6.
    w.fill({0, 5, 0}, {6, 5, 0}, blocks::STONE);
    // The foot fills y 1 to 4 under the far end, so the bridge has a single way down to the
    // terrain.
    w.fill({6, 1, 0}, {6, 4, 0}, blocks::STONE);
    SupportGrid g;
    // One front starts at the free end and one in the middle. They must meet for the first to
    // learn of the foot that lies beyond the second.
    reset(g, {{0, 5, 0}, {3, 5, 0}});
    EXPECT_EQ(support_probe(g, w, 1000), SupportVerdict::Supported);
    ASSERT_EQ(g.parent.size(), 2u);
    // Joining links set 1 under set 0 and leaves both entries in place, so set numbers have to go
    // through find_support_root before they are compared.
    EXPECT_EQ(find_support_root(g, 1), 0u);
    // The grounded flag is read at the root, which speaks for both joined sets.
    EXPECT_EQ(g.grounded[0], 1);
    // Once the joined set is grounded no front has work left, including one that never touched the
    // terrain itself.
    for (const SearchFront& f : g.fronts) EXPECT_EQ(f.active, 0u);
}

TEST(StructureSupport, ASeedMarkedBeforeItsTurnStartsNoSet) {
    CellWorld w;
    w.fill({0, 5, 0}, {7, 5, 0}, blocks::STONE);  // floating bar
    SupportGrid g;
    std::vector<BlockPos> seeds;
    // The whole bar is seeded, one seed per block, so there are more seeds than fronts that can
    // start together.
    for (std::int32_t x = 0; x < 8; ++x) seeds.push_back({x, 5, 0});
    EXPECT_EQ(probe_all(g, w, seeds), SupportVerdict::Detached);
    // Six fronts start at once; the two last seeds are marked by then.
    EXPECT_EQ(g.parent.size(), 6u);
    // Each of the 8 blocks is counted once, however many fronts or seeds came upon it.
    EXPECT_EQ(g.visited(), 8u);
    const std::vector<Group> groups = collect_unsupported_groups(g);
    // The six sets have joined into one structure, so the collection gives one group and not six.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 8u);
}

// A structure of several parts: a supported tower with an arm, a floating platform, a second
// floating block touching the platform only at an edge.
CellWorld mixed_world() {
    CellWorld w;
    w.fill({0, 1, 0}, {0, 12, 0}, blocks::STONE);
    w.fill({1, 12, 0}, {6, 12, 0}, blocks::PLANKS);
    w.fill({10, 6, 10}, {14, 6, 14}, blocks::STONE);
    // One step from the platform's corner (14, 6, 14) on all three axes, so the two share no face
    // and must come out as separate groups.
    w.blocks[{15, 7, 15}] = blocks::BRICKS;
    w.fill({30, 3, 0}, {34, 3, 2}, blocks::STONE);  // across a chunk border
    return w;
}

TEST(StructureSupport, BudgetZeroThenResumeGivesTheVerdictOfOneCall) {
    // Constant and shared by all runs below, so any difference between them can come only from how
    // the search was cut up.
    const CellWorld w = mixed_world();
    // The lists cover a supported arm, two floating structures, a mix of both, and two seeds
    // inside the slab that crosses the chunk border at x = 32.
    const std::vector<std::vector<BlockPos>> seed_lists{
        {{6, 12, 0}},
        {{12, 6, 12}, {15, 7, 15}},
        {{0, 6, 0}, {14, 6, 10}, {15, 7, 15}, {32, 3, 1}},
        {{30, 3, 0}, {34, 3, 2}},
    };
    for (const auto& seeds : seed_lists) {
        SupportGrid once;
        const SupportVerdict expected = probe_all(once, w, seeds);
        for (const std::uint32_t step : {0u, 1u, 3u}) {
            SupportGrid g;
            reset(g, seeds);
            // A call without budget must leave the grid ready to go on, since the same grid is
            // resumed below.
            SupportVerdict v = support_probe(g, w, 0);
            EXPECT_EQ(v, SupportVerdict::Undecided) << "budget 0 marks nothing";
            EXPECT_EQ(g.visited(), 0u);
            // Step 0 makes no progress, so the limit of 10000 calls is what ends its loop. Steps 1
            // and 3 leave it as soon as there is a verdict.
            for (int calls = 0; v == SupportVerdict::Undecided && calls < 10000; ++calls) v = support_probe(g, w, step);
            // After all the empty calls, one large call finishes the search and must still match
            // the uncut run.
            if (step == 0) v = support_probe(g, w, 1u << 20);
            EXPECT_EQ(v, expected) << "step " << step;
            ASSERT_EQ(g.marked.size(), once.marked.size()) << "step " << step;
            for (std::size_t i = 0; i < g.marked.size(); ++i) {
                // Compares position by position, so the blocks must be marked in the same order
                // and not merely be the same blocks.
                EXPECT_EQ(g.marked[i].pos, once.marked[i].pos) << i;
                // Roots are compared instead of raw set numbers, because a joined set is known by
                // its root.
                EXPECT_EQ(find_support_root(g, g.marked[i].set), find_support_root(once, once.marked[i].set)) << i;
            }
            EXPECT_EQ(collect_unsupported_groups(g), collect_unsupported_groups(once)) << "step " << step;
        }
    }
}

TEST(StructureSupport, ASavedStepReexaminesTheNeighbourItStoppedAt) {
    CellWorld w;
    w.blocks[{0, 5, 0}] = blocks::STONE;
    w.blocks[{0, 4, 0}] = blocks::STONE;
    SupportGrid g;
    reset(g, {{0, 5, 0}});
    // The budget of 1 is spent on marking the seed, so the search stops when it comes to the block
    // below.
    EXPECT_EQ(support_probe(g, w, 1), SupportVerdict::Undecided);
    ASSERT_TRUE(g.saved.present);
    EXPECT_EQ(g.saved.neighbour, 0) << "down is the first neighbour";
    EXPECT_EQ(g.saved.block, (BlockPos{0, 5, 0}));
    // Meanwhile the block below gains a foot on the terrain.
    w.blocks[{0, 3, 0}] = blocks::STONE;
    w.blocks[{0, 2, 0}] = blocks::STONE;
    w.blocks[{0, 1, 0}] = blocks::STONE;
    // The search resumes at the block below, reads the world as it is now and follows the new foot
    // from y = 3 down to y = 1, which stands on the terrain. That is 5 blocks in all, well within
    // the budget of 100.
    EXPECT_EQ(support_probe(g, w, 100), SupportVerdict::Supported);
}

TEST(StructureSupport, MixedChunkLabelsKeepEachBlocksSet) {
    CellWorld w;
    w.blocks[{0, 5, 0}] = blocks::STONE;
    w.blocks[{4, 5, 0}] = blocks::STONE;
    w.fill({8, 1, 0}, {8, 5, 0}, blocks::STONE);
    SupportGrid g;
    // One floating set is enough for Detached, even though the tower at x = 8 reaches the terrain.
    EXPECT_EQ(probe_all(g, w, {{0, 5, 0}, {4, 5, 0}, {8, 5, 0}}), SupportVerdict::Detached);
    // All three structures lie in chunk 0, so their labels share one page and must be kept apart
    // block by block.
    EXPECT_EQ(g.page_count, 1u);
    EXPECT_EQ(support_label_at(g, {0, 5, 0}).set, 0u);
    EXPECT_EQ(support_label_at(g, {4, 5, 0}).set, 1u);
    // This block was never a seed. It carries the number of the set that reached it from the
    // tower's top, the third seed.
    EXPECT_EQ(support_label_at(g, {8, 3, 0}).set, 2u);
    EXPECT_FALSE(support_label_at(g, {2, 5, 0}).marked);
    // Two groups of one block each; the grounded tower is none.
    const std::vector<Group> groups = collect_unsupported_groups(g);
    // A Detached verdict does not mean that all sets fall, so the collection has to leave the
    // grounded one out.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (Group{{0, 5, 0}}));
    EXPECT_EQ(groups[1], (Group{{4, 5, 0}}));
    // A reused grid forgets everything.
    EXPECT_EQ(probe_all(g, w, {{8, 5, 0}}), SupportVerdict::Supported);
    // The stone is still there in the world, but this search began at the tower and never reached
    // it. A mark here would be left over from the earlier run.
    EXPECT_FALSE(support_label_at(g, {0, 5, 0}).marked);
}

}  // namespace

}  // namespace voxel_core_structure_support_test
