/*
 * Checks two queries on generated terrain: whether a world cell holds generated water, and where
 * the trees of a chunk stand. The water test builds one record by hand and serves it to several
 * chunks, so that column range, lake level, solid mask and loaded state can be told apart. The
 * tree tests take the placer as the reference: its stamps are reduced to trunk bottoms, and
 * tree_sites must give the same positions in the same order for the same inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/world/generated_cells.hpp"

namespace voxel_core::world::cells_generated_test {
namespace {

namespace vw = worldgen;

// Column (2, 3) holds water from local y 4 to 9; column (3, 3) is a lake whose level, 38,
// lies at local y 6 of layer 1; every other column is dry.
vw::GeneratedWater layer_one_water() {
    vw::GeneratedWater w;
    // Layer 1 spans world y 32 to 63, so a local y gains 32 in the cases of the test.
    w.cy = 1;
    w.bottom.fill(vw::NO_WATER_BOTTOM);
    w.top.emplace();
    w.top->fill(0);
    // Columns are stored at x + 32 * z: (2, 3) is 98 and (3, 3) is 99.
    w.bottom[98] = 4;
    (*w.top)[98] = 9;
    w.bottom[99] = 0;
    (*w.top)[99] = 31;
    // Slots count from 1, with 0 for no lake, so slot 1 picks the first list entry. Column 99 is
    // filled from 0 to 31, which leaves the lake level alone to cut it off at y 38.
    w.lakes = {{{1, 2}, 38}};
    w.lake_slot.emplace();
    w.lake_slot->fill(0);
    (*w.lake_slot)[99] = 1;
    return w;
}

TEST(CellsGeneratedWater, FloorLevelMaskAndLoadedChunk) {
    const vw::GeneratedWater water = layer_one_water();
    auto mixed = std::make_shared<Chunk>();
    // Local y 5 is world y 37, inside the water range, so this cell must read dry while those
    // above and below it stay wet.
    chunk_set_block(*mixed, LocalPos{2, 5, 3}, blocks::STONE);
    ChunkMap chunks;
    chunks[ChunkPos{0, 1, 0}] = ChunkEntry{mixed};
    // x -30 and z -29 fall in chunk -1 at local 2 and 3, so the lookup must round down to reach
    // the wet column 98.
    chunks[ChunkPos{-1, 1, -1}] = ChunkEntry{std::make_shared<Chunk>()};
    chunks[ChunkPos{1, 1, 0}] = ChunkEntry{std::make_shared<Chunk>(blocks::STONE)};
    chunks[ChunkPos{2, 1, 0}] = ChunkEntry{std::make_shared<Chunk>()};  // no record
    auto water_of = [&](ChunkPos p) { return p == ChunkPos{2, 1, 0} ? nullptr : &water; };

    struct Case {
        const char* name;
        BlockPos p;
        bool water;
    };
    const Case cases[] = {
        {"below the floor", {2, 35, 3}, false},
        {"the floor", {2, 36, 3}, true},
        {"solid in a mixed mask", {2, 37, 3}, false},
        {"open in a mixed mask", {2, 38, 3}, true},
        {"the top", {2, 41, 3}, true},
        {"above the top", {2, 42, 3}, false},
        {"a dry column", {4, 36, 3}, false},
        {"lake level at this layer", {3, 38, 3}, true},
        {"above the lake level", {3, 39, 3}, false},
        {"negative coordinates, empty mask", {-30, 36, -29}, true},
        {"all solid mask", {34, 36, 3}, false},
        {"no generated water", {66, 36, 3}, false},
        {"chunk not loaded", {2, 4, 3}, false},
    };
    for (const auto& c : cases) {
        const auto* got = generated_water_cell_at(chunks, water_of, c.p);
        EXPECT_EQ(got != nullptr, c.water) << c.name;
        if (got != nullptr) {
            EXPECT_EQ(got, &water) << c.name;
        }
    }
    // A slot naming a lake or piece the record lacks answers dry instead of reading past its lists.
    for (const bool lake : {true, false}) {
        vw::GeneratedWater damaged = water;
        auto& slot = lake ? damaged.lake_slot : damaged.piece_slot;
        slot.emplace();
        slot->fill(0);
        (*slot)[98] = 2;
        auto damaged_of = [&](ChunkPos) { return &damaged; };
        EXPECT_EQ(generated_water_cell_at(chunks, damaged_of, BlockPos{2, 36, 3}), nullptr) << lake;
        // In the lake pass the refilled slots also drop column 99's lake, and its 0 to 31 range
        // still covers y 38; in the piece pass the lake remains and y 38 is exactly its level.
        EXPECT_EQ(generated_water_cell_at(chunks, damaged_of, BlockPos{3, 38, 3}), &damaged)
            << "other columns unaffected";
    }
}

// A grid of forest kind 0 on level ground, as the tree placer tests build it.
vw::TreeClimateGrid level_forest(std::int32_t cx, std::int32_t cz, std::int32_t height) {
    vw::TreeClimateGrid g;
    g.x0 = 32 * cx;
    g.z0 = 32 * cz;
    g.entries.assign(44 * 44, vw::TreeClimate{height, blocks::LEAVES, 2, 0, 1, 4});
    g.kinds = 1;
    return g;
}

// The lowest trunk cell of every tree, in the order the placer stamped them.
std::vector<BlockPos> trunk_bottoms(const std::vector<vw::BlockStamp>& stamps) {
    // Logs are gathered first because the stamp for the cell below may come later in the list than
    // the one above it.
    std::set<BlockPos> logs;
    for (const auto& s : stamps) {
        if (s.block == blocks::LOG) logs.insert({s.x, s.y, s.z});
    }
    std::vector<BlockPos> out;
    for (const auto& s : stamps) {
        if (s.block == blocks::LOG && !logs.contains({s.x, s.y - 1, s.z})) out.push_back({s.x, s.y, s.z});
    }
    return out;
}

TEST(CellsTreeSites, TheTreesThePlacerSetsInItsOrder) {
    struct Case {
        std::int32_t cx, cz, height;
    };
    for (const Case c : {Case{0, 0, 70}, Case{-3, 2, 64}, Case{1, -1, 190}}) {
        const vw::TreeClimateGrid g = level_forest(c.cx, c.cz, c.height);
        const auto sites = tree_sites(7, g, c.cx, c.cz, {});
        ASSERT_FALSE(sites.empty()) << c.cx;
        EXPECT_EQ(sites, trunk_bottoms(vw::build_tree_stamps(7, g, c.cx, c.cz, {}))) << c.cx;
        for (const auto& p : sites) {
            // Floor division matters for chunk -3, which covers x -96 to -65: plain division would
            // turn -65 into -2.
            EXPECT_EQ(base::floor_div(p.x, 32), c.cx);
            EXPECT_EQ(base::floor_div(p.z, 32), c.cz);
            EXPECT_EQ(p.y, c.height + 1);
        }
    }
    // Ground at the world top: the placer sets nothing, so nothing is listed.
    const vw::TreeClimateGrid top = level_forest(0, 0, 191);
    EXPECT_TRUE(vw::build_tree_stamps(7, top, 0, 0, {}).empty());
    EXPECT_TRUE(tree_sites(7, top, 0, 0, {}).empty());
}

TEST(CellsTreeSites, SkippedTrunksAndFootprints) {
    const vw::TreeClimateGrid g = level_forest(0, 0, 70);
    const auto all = tree_sites(5, g, 0, 0, {});
    ASSERT_GE(all.size(), 2u);
    const BlockPos first = all.front();
    const vw::TreeSkipFn skip = [&](std::int32_t x, std::int32_t z) { return x == first.x && z == first.z; };
    const auto skipped = tree_sites(5, g, 0, 0, {}, skip);
    // Dropping one trunk must leave the rest in place and in order, so a skip may not disturb how
    // later trees are chosen.
    EXPECT_EQ(skipped, std::vector<BlockPos>(all.begin() + 1, all.end()));
    EXPECT_EQ(skipped, trunk_bottoms(vw::build_tree_stamps(5, g, 0, 0, {}, skip)));

    const std::vector<vw::StructureSite> fp{{first.x, first.z, 1, 1, 0, 0, 0}};
    const auto with_fp = tree_sites(5, g, 0, 0, fp);
    // The footprint may clear more than this one tree, so only its absence is checked here and the
    // rest is left to the placer comparison.
    EXPECT_EQ(std::count(with_fp.begin(), with_fp.end(), first), 0);
    EXPECT_EQ(with_fp, trunk_bottoms(vw::build_tree_stamps(5, g, 0, 0, fp)));
}

}  // namespace
}  // namespace voxel_core::world::cells_generated_test
