// Detached groups: confirmation against the world as it is now, face-connected parts, the cut
// into debris pieces, and what a group becomes.
#include <gtest/gtest.h>

#include "voxel_core/structure/fates.hpp"
#include "voxel_core/structure/groups.hpp"
#include "voxel_core/tests/structure_world.hpp"

namespace voxel_core_structure_groups_test {

namespace {

namespace blocks = voxel_core::blocks;
using namespace voxel_core::structure;
using structure_test::CellWorld;
using voxel_core::BlockPos;

// Runs search and confirmation in turn until they agree. When confirm_detached_sets returns true
// the grid has changed and must be probed again. When it returns false the detached sets stand and
// can be collected.
std::vector<Group> detached(SupportGrid& g, const CellWorld& w, std::vector<BlockPos> seeds) {
    reset(g, std::move(seeds));
    // A budget of 1u << 20, about a million, lets these small structures be decided in a single
    // call.
    SupportVerdict v = support_probe(g, w, 1u << 20);
    while (v == SupportVerdict::Detached && confirm_detached_sets(g, w)) v = support_probe(g, w, 1u << 20);
    // Both Supported and Undecided end in an empty list, so a caller that expects groups has to
    // check the size before indexing.
    return v == SupportVerdict::Detached ? collect_unsupported_groups(g) : std::vector<Group>{};
}

TEST(StructureGroups, ConfirmationSeesWhatChangedSinceTheSearch) {
    CellWorld w;
    // The bar hangs at y = 5 over terrain at 0, with four cells of air below it.
    w.fill({0, 5, 0}, {3, 5, 0}, blocks::STONE);
    SupportGrid g;
    reset(g, {{0, 5, 0}});
    ASSERT_EQ(support_probe(g, w, 1000), SupportVerdict::Detached);
    // Nothing changed: confirmed as it is.
    EXPECT_FALSE(confirm_detached_sets(g, w));
    // A pillar built meanwhile under a new block beside the bar: new seeds, then supported.
    w.fill({4, 1, 0}, {4, 5, 0}, blocks::STONE);
    // The pillar's top at (4, 5, 0) shares a face with the bar's end at (3, 5, 0), and its foot at
    // y = 1 stands on the terrain. True means the old verdict no longer holds, so the probe has to
    // run again before anything is collected.
    EXPECT_TRUE(confirm_detached_sets(g, w));
    EXPECT_EQ(support_probe(g, w, 1000), SupportVerdict::Supported);
    EXPECT_TRUE(collect_unsupported_groups(g).empty());

    // A block mined out of the middle meanwhile: two parts.
    CellWorld bar;
    bar.fill({0, 5, 0}, {4, 5, 0}, blocks::STONE);
    SupportGrid h;
    reset(h, {{0, 5, 0}});
    ASSERT_EQ(support_probe(h, bar, 1000), SupportVerdict::Detached);
    bar.blocks[{2, 5, 0}] = blocks::AIR;
    // Losing a block cannot add support, so no new search is asked for. The collection below gets
    // the grid and not the world, so this call is also what makes the mined cell known to it.
    EXPECT_FALSE(confirm_detached_sets(h, bar));
    const std::vector<Group> parts = collect_unsupported_groups(h);
    ASSERT_EQ(parts.size(), 2u);
    // With x = 2 gone, the remaining cells no longer share a face across the gap, so the one set
    // yields two groups.
    EXPECT_EQ(parts[0], (Group{{0, 5, 0}, {1, 5, 0}}));
    EXPECT_EQ(parts[1], (Group{{3, 5, 0}, {4, 5, 0}}));

    // A chunk unloaded meanwhile grounds the set.
    CellWorld far;
    far.fill({30, 5, 0}, {33, 5, 0}, blocks::STONE);
    SupportGrid u;
    reset(u, {{30, 5, 0}});
    ASSERT_EQ(support_probe(u, far, 1000), SupportVerdict::Detached);
    // Chunk 1 starts at x = 32, so the bar's cells at 32 and 33 are now unknown while 30 and 31
    // can still be read. Support there cannot be ruled out.
    far.unloaded.insert({1, 0, 0});
    EXPECT_TRUE(confirm_detached_sets(u, far));
    // No probe runs in between: the confirmation alone has to mark the set as grounded for the
    // list to be empty.
    EXPECT_TRUE(collect_unsupported_groups(u).empty());
}

TEST(StructureGroups, GroupsAreSortedAndTheSameForTheSameStructure) {
    CellWorld w;
    w.fill({5, 5, 5}, {6, 5, 5}, blocks::STONE);
    w.fill({-3, 8, 0}, {-3, 9, 0}, blocks::BRICKS);
    SupportGrid g;
    const auto groups = detached(g, w, {{6, 5, 5}, {-3, 9, 0}});
    ASSERT_EQ(groups.size(), 2u);
    // Groups are ordered by their cells and not by their seeds. The group at x = -3 comes first
    // although its seed was given second.
    EXPECT_EQ(groups[0], (Group{{-3, 8, 0}, {-3, 9, 0}}));
    EXPECT_EQ(groups[1], (Group{{5, 5, 5}, {6, 5, 5}}));
    SupportGrid again;
    // The seed for the second bar is also its other end, (5, 5, 5) instead of (6, 5, 5), so
    // neither the order nor the choice of seed may show in the result.
    EXPECT_EQ(detached(again, w, {{-3, 9, 0}, {5, 5, 5}}), groups) << "seed order does not matter";
}

TEST(StructureGroups, PartsAndPieces) {
    // The cell (0, 0, 0) is given twice and must not form a part of its own. The three distinct
    // cells join through (1, 0, 0).
    EXPECT_EQ(split_connected({{1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}}).size(), 1u);
    EXPECT_EQ(split_connected({{1, 1, 0}, {0, 0, 0}}).size(), 2u) << "an edge is no face";

    // Cuts with tiles 16 cells wide. pieces_apart hands its result back through the list passed
    // in, so each call starts with a fresh one.
    const auto cut = [](std::vector<PieceCell> cells) {
        std::vector<std::vector<PieceCell>> out;
        pieces_apart(std::move(cells), 16, out);
        return out;
    };
    std::vector<PieceCell> line;
    for (std::int32_t x = 0; x < 40; ++x) line.push_back({{x, 0, 0}, blocks::STONE});
    const auto pieces = cut(line);
    ASSERT_EQ(pieces.size(), 3u);
    // Tiles cover x 0 to 15, 16 to 31 and 32 to 47, so the 40 cells split into 16, 16 and 8.
    EXPECT_EQ(pieces[0].size(), 16u);
    EXPECT_EQ(pieces[2].size(), 8u);
    EXPECT_EQ(pieces[2].front().pos.x, 32);
    // Tile borders follow floor division. Division rounding towards zero would put -1 and 0 in the
    // same tile and return one piece.
    EXPECT_EQ(cut({{{-1, 0, 0}, blocks::STONE}, {{0, 0, 0}, blocks::STONE}}).size(), 2u) << "tiles below zero";

    // Seventeen kinds in a 4-cube: eight 2-cubes.
    std::vector<PieceCell> varied;
    // Counts through the cube with x fastest, then y, then z, while the ids cycle through 1 to 17.
    // For example, i = 63 is cell (3, 3, 3) with id 1 + 63 % 17 = 13.
    for (std::int32_t i = 0; i < 64; ++i)
        varied.push_back({{i % 4, (i / 4) % 4, i / 16}, static_cast<voxel_core::BlockId>(1 + i % 17)});
    EXPECT_FALSE(fits_debris_shape(varied));
    const auto eight = cut(varied);
    // Tiles of 16, 8 or 4 would each keep this cube whole. Tiles of 2 are the first that divide
    // it, and a piece of 8 cells can hold at most 8 kinds.
    ASSERT_EQ(eight.size(), 8u);
    for (const auto& p : eight) EXPECT_EQ(p.size(), 8u);

    // Keys and reference cells depend on the cells alone.
    const std::vector<PieceCell> a{{{2, 3, 4}, blocks::STONE}, {{2, 2, 4}, blocks::STONE}};
    EXPECT_EQ(debris_piece_key(a), debris_piece_key(a));
    EXPECT_NE(debris_piece_key(a), debris_piece_key({{{2, 3, 4}, blocks::STONE}, {{2, 2, 4}, blocks::BRICKS}}));
    // The lower cell is chosen although it is listed second, so the order of the list does not
    // decide the reference cell.
    EXPECT_EQ(piece_ref_cell(a), (BlockPos{2, 2, 4}));
}

TEST(StructureGroups, WhatAGroupBecomes) {
    struct Case {
        const char* name;
        voxel_core::BlockId block;
        std::int32_t height;  // of the platform's lowest layer above the terrain at 0
        bool water;           // the cell under the platform holds water
        // The three counts are the sizes of the three lists a group can end up in. Each row
        // expects one of them to be filled and the other two empty.
        std::size_t falling;
        std::size_t debris;
        std::size_t loose;
    };
    const std::vector<Case> cases{
        {"stone one above ground falls as a group", blocks::STONE, 2, false, 1, 0, 0},
        {"stone over a deep pit becomes a piece", blocks::STONE, 7, false, 0, 1, 0},
        {"light planks over water float as a piece", blocks::PLANKS, 2, true, 0, 1, 0},
        {"light planks over dry ground fall as a group", blocks::PLANKS, 2, false, 1, 0, 0},
        {"stone over water still falls", blocks::STONE, 2, true, 1, 0, 0},
        {"sand comes down as loose blocks", blocks::SAND, 2, false, 0, 0, 9},
    };
    for (const Case& c : cases) {
        CellWorld w;
        w.fill({0, c.height, 0}, {2, c.height, 2}, c.block);
        // Water under the middle cell alone is enough to turn the planks from a falling group into
        // a piece.
        if (c.water) w.fluid[{1, c.height - 1, 1}] = 8;
        SupportGrid g;
        const auto groups = detached(g, w, {{1, c.height, 1}});
        ASSERT_EQ(groups.size(), 1u) << c.name;
        StructureState state;
        // The 7 is the tick that comes back as cut_tick below. The 0 leaves no credit for
        // reserving pieces.
        SplitContext ctx{w, state, 7, 0};
        // With true, a piece whose key is already pending is skipped, which is why the second call
        // below adds nothing. With false it is queued again, and the list grows to 2.
        split_group_into_pieces(ctx, groups[0], true);
        EXPECT_EQ(state.landing.groups.size(), c.falling) << c.name;
        EXPECT_EQ(state.debris_groups.size(), c.debris) << c.name;
        EXPECT_EQ(state.loose_candidates.size(), c.loose) << c.name;
        if (c.debris == 1) {
            const DebrisGroup& d = state.debris_groups[0];
            EXPECT_EQ(d.cut_tick, 7u);
            ASSERT_EQ(d.pieces.size(), 1u);
            EXPECT_EQ(d.pieces[0].ref_cell, (BlockPos{0, c.height, 0}));
            EXPECT_TRUE(state.pending_piece_keys.contains(d.pieces[0].key));
            // The same cut again is waiting already.
            split_group_into_pieces(ctx, groups[0], true);
            EXPECT_EQ(state.debris_groups.size(), 1u) << c.name;
            split_group_into_pieces(ctx, groups[0], false);
            EXPECT_EQ(state.debris_groups.size(), 2u) << c.name;
        }
    }
}

TEST(StructureGroups, CellsOfFallingGroupsAreLeftOutAndAMixedGroupSplits) {
    CellWorld w;
    // Stone over a deep pit with a sand block on top and one cell held by a falling group.
    w.fill({0, 9, 0}, {3, 9, 0}, blocks::STONE);
    w.blocks[{1, 10, 0}] = blocks::SAND;
    SupportGrid g;
    // The search reads blocks and knows nothing of falling groups, so this one group still
    // contains the cell at x = 2 that is claimed below.
    const auto groups = detached(g, w, {{0, 9, 0}});
    ASSERT_EQ(groups.size(), 1u);
    StructureState state;
    // Has to happen before the split, which leaves out cells that a falling group already holds.
    // Of the four stones, x = 0 and 1 stay together and x = 3 is left alone.
    push_group(state.landing, build_group({{2, 9, 0}}));
    SplitContext ctx{w, state, 1, 1};
    split_group_into_pieces(ctx, groups[0], true);
    // The sand leaves the group as a loose block, so it appears in neither of the two stone
    // pieces.
    EXPECT_EQ(state.loose_candidates, (std::vector<BlockPos>{{1, 10, 0}}));
    ASSERT_EQ(state.debris_groups.size(), 2u) << "the stone left of the held cell, and right of it";
    // The context carries one credit. The first piece uses it up, and the second is still queued
    // but without a reservation.
    EXPECT_TRUE(state.debris_groups[0].pieces[0].reserved) << "the one credit";
    EXPECT_FALSE(state.debris_groups[1].pieces[0].reserved);
    EXPECT_EQ(state.debris_groups[1].pieces[0].cells.size(), 1u);
}

}  // namespace

}  // namespace voxel_core_structure_groups_test
