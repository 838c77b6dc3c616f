// The fixture worlds and the watch and script cell helpers: what stands where, that chunks meet
// seamlessly and come out the same every time.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/fixtures.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_worldgen_fixtures_test {

namespace {

namespace b = voxel_core::blocks;
namespace wg = voxel_core::worldgen;
using voxel_core::BlockPos;
using voxel_core::Chunk;
using voxel_core::ChunkPos;

using ChunkFn = Chunk (*)(std::uint64_t, ChunkPos);

// Generates the whole chunk that holds p just to read one cell, so each call is independent of the
// ones before it. For example (0, 64, 0) lies in chunk (0, 2, 0) at local y 0, while (0, 63, 0) is
// the top cell of chunk (0, 1, 0).
voxel_core::BlockId at(ChunkFn make, BlockPos p, std::uint64_t seed = 42) {
    return make(seed, voxel_core::chunk_pos_of(p)).block_at(voxel_core::local_pos_of(p));
}

// An unknown kind yields no chunk. EXPECT_TRUE records that failure but does not stop the test, so
// the result is checked again before it is dereferenced, and AIR stands in for the missing block.
voxel_core::BlockId fixture_at(std::uint8_t kind, BlockPos p) {
    const auto chunk = wg::hand_built_fixture_chunk(kind, 42, voxel_core::chunk_pos_of(p));
    EXPECT_TRUE(chunk.has_value());
    return chunk ? chunk->block_at(voxel_core::local_pos_of(p)) : b::AIR;
}

// The top solid block of a column of a fixture, from layer 5 down.
std::int32_t top_of(std::uint8_t kind, std::int32_t x, std::int32_t z) {
    // Chunks are 32 blocks high, so 191 is the top cell of layer 5 (5 * 32 + 31) and -64 the
    // bottom cell of layer -2. Every step generates a chunk again, which makes this suitable for a
    // handful of columns only.
    for (std::int32_t y = 191; y >= -64; --y) {
        if (voxel_core::block_is_solid(fixture_at(kind, {x, y, z}))) return y;
    }
    // One below the lowest cell scanned, so a column with nothing solid cannot be mistaken for a
    // real height.
    return -65;
}

TEST(WorldgenFixtures, TheSlabHasItsHolesOnTheTopLayer) {
    struct Case {
        BlockPos p;
        voxel_core::BlockId block;
    };
    // The cases pair each hole with its solid neighbour at x + 1, and pin two opposite corners,
    // -24 and 23. Heights 63 and 64 fall in different chunk layers, so both halves of the slab are
    // covered.
    const Case cases[] = {
        {{0, 63, 0}, b::STONE},  {{0, 64, 0}, b::AIR},    {{1, 64, 0}, b::STONE},  {{-4, 64, -8}, b::AIR},
        {{-3, 64, -8}, b::STONE}, {{-24, 63, -24}, b::STONE}, {{23, 64, 23}, b::STONE}, {{0, 65, 0}, b::AIR},
    };
    for (const Case& c : cases) EXPECT_EQ(at(wg::fixture_slab_chunk, c.p), c.block) << c.p.x << " " << c.p.y << " " << c.p.z;
    // Just outside the slab the flat world's ground stays.
    const auto flat = [](BlockPos p) {
        return wg::generate_chunk(42, wg::WorldgenKind::Flat, voxel_core::chunk_pos_of(p)).block_at(voxel_core::local_pos_of(p));
    };
    // 24 and -25 are the first columns past the corners checked above, which catches a slab that
    // is one block too wide on either side. The expected block is taken from the flat generator
    // instead of being written out here.
    EXPECT_EQ(at(wg::fixture_slab_chunk, {24, 63, 0}), flat({24, 63, 0}));
    EXPECT_EQ(at(wg::fixture_slab_chunk, {-25, 64, 0}), flat({-25, 64, 0}));
    // Away from the slab the chunks are the flat generator's.
    EXPECT_EQ(wg::fixture_slab_chunk(42, {3, 1, 3}), wg::generate_chunk(42, wg::WorldgenKind::Flat, {3, 1, 3}));
}

TEST(WorldgenFixtures, TheTreeRingStandsOnItsCircleFromTheF32Angle) {
    // Tree 0 at (112, 0); tree 20 at (-112, -1), the sine of the f32 pi lying just below 0.
    EXPECT_EQ(at(wg::fixture_tree_ring_chunk, {112, 65, 0}), b::LOG);
    // The trunk's last log is at 69 with a leaf directly on top. The next checks show the crown
    // narrowing: two blocks out on both axes there are leaves at 68 but air at 71, where leaves
    // remain only one block out.
    EXPECT_EQ(at(wg::fixture_tree_ring_chunk, {112, 69, 0}), b::LOG);
    EXPECT_EQ(at(wg::fixture_tree_ring_chunk, {112, 70, 0}), b::LEAVES);
    EXPECT_EQ(at(wg::fixture_tree_ring_chunk, {114, 68, 2}), b::LEAVES);
    EXPECT_EQ(at(wg::fixture_tree_ring_chunk, {114, 71, 2}), b::AIR);
    EXPECT_EQ(at(wg::fixture_tree_ring_chunk, {113, 71, 1}), b::LEAVES);
    // The f32 pi is slightly larger than the real one, so its sine is about -0.00000009. Times the
    // radius of 112 that is about -0.00001, which rounds down to z = -1 and not to 0. A more exact
    // pi or rounding to nearest could move this tree.
    EXPECT_EQ(at(wg::fixture_tree_ring_chunk, {-112, 66, -1}), b::LOG);
    EXPECT_EQ(at(wg::fixture_tree_ring_chunk, {-112, 66, 0}), b::AIR);
    EXPECT_EQ(at(wg::fixture_tree_ring_chunk, {0, 66, 0}), b::AIR);
    // A chunk that no tree reaches must equal the flat generator's chunk as a whole, not just in
    // sampled cells.
    EXPECT_EQ(wg::fixture_tree_ring_chunk(42, {0, 2, 0}), wg::generate_chunk(42, wg::WorldgenKind::Flat, {0, 2, 0}));
}

TEST(WorldgenFixtures, StepsRiseFromTheirRectangles) {
    EXPECT_EQ(top_of(wg::FIXTURE_STEPS, 12, -5), 70);
    EXPECT_EQ(top_of(wg::FIXTURE_STEPS, 0, 0), 65);
    EXPECT_EQ(top_of(wg::FIXTURE_STEPS, 0, -5), 67);
    EXPECT_EQ(top_of(wg::FIXTURE_STEPS, 2, 0), 64);
    EXPECT_EQ(fixture_at(wg::FIXTURE_STEPS, {12, 70, -5}), b::GRASS);
    EXPECT_EQ(fixture_at(wg::FIXTURE_STEPS, {12, 65, -5}), b::DIRT);
    // Layer -1 is all stone; layer 1 has dirt at 61 to 63 in every column.
    EXPECT_EQ(*wg::hand_built_fixture_chunk(wg::FIXTURE_STEPS, 42, {5, -1, 5}), Chunk(b::STONE));
    // This chunk spans x 0 to 31 and z -32 to -1, so it includes the raised column (12, -5) tested
    // above. The ground under a step must be layered like the ground beside it.
    const Chunk layer1 = *wg::hand_built_fixture_chunk(wg::FIXTURE_STEPS, 42, {0, 1, -1});
    for (std::uint8_t x = 0; x < 32; ++x) {
        for (std::uint8_t z = 0; z < 32; ++z) {
            // Local y 28 in layer 1 is world height 32 + 28 = 60, the last stone below the dirt.
            // ASSERT ends the test at the first wrong cell, where EXPECT could report thousands.
            ASSERT_EQ(layer1.block_at(voxel_core::LocalPos{x, 28, z}), b::STONE);
            for (std::uint8_t y = 29; y <= 31; ++y) ASSERT_EQ(layer1.block_at(voxel_core::LocalPos{x, y, z}), b::DIRT);
        }
    }
}

TEST(WorldgenFixtures, BlastMarksShaftsAndHybridObjects) {
    EXPECT_EQ(fixture_at(wg::FIXTURE_BLAST, {2, 64, -8}), b::AIR);
    EXPECT_TRUE(voxel_core::block_is_solid(fixture_at(wg::FIXTURE_BLAST, {2, 60, -8})));
    EXPECT_EQ(fixture_at(wg::FIXTURE_BLAST, {2, 65, -8}), b::AIR);
    // The sand and snow cells are neighbours on either side of x = 0, which is also a chunk
    // border, so a mark shifted by one through wrong rounding of negative coordinates shows up
    // here.
    EXPECT_EQ(fixture_at(wg::FIXTURE_MARKS, {-1, 64, 3}), b::SAND);
    EXPECT_EQ(fixture_at(wg::FIXTURE_MARKS, {0, 64, 3}), b::SNOW);
    EXPECT_EQ(*wg::hand_built_fixture_chunk(wg::FIXTURE_MARKS, 42, {0, 1, 0}),
              wg::generate_chunk(42, wg::WorldgenKind::Flat, {0, 1, 0}));
    struct Case {
        BlockPos p;
        voxel_core::BlockId block;
    };
    const Case shafts[] = {
        {{13, 73, 5}, b::AIR}, {{15, 73, 5}, b::STONE},  {{-1, 70, 5}, b::STONE},
        {{56, 71, -8}, b::LOG}, {{57, 71, -8}, b::LEAVES}, {{57, 69, -8}, b::AIR},
    };
    for (const Case& c : shafts) EXPECT_EQ(fixture_at(wg::FIXTURE_SHAFTS, c.p), c.block) << c.p.x << " " << c.p.y << " " << c.p.z;
    // The three positions read below are world positions that all lie in chunk (0, 2, 0), which
    // covers x and z 0 to 31 and y 64 to 95. One generated chunk therefore serves them all.
    const auto hybrid = wg::hybrid_objects_chunk(42, {0, 2, 0});
    EXPECT_EQ(hybrid.chunk.block_at(voxel_core::local_pos_of({7, 65, 13})), b::BRICKS);
    EXPECT_EQ(hybrid.chunk.block_at(voxel_core::local_pos_of({8, 65, 13})), b::POLISHED_STONE);
    EXPECT_EQ(hybrid.chunk.block_at(voxel_core::local_pos_of({24, 65, 13})), b::AIR);
    // Fixture 7 replaces the caller's seed 99 with 0, while fixture 4 passes it through. A number
    // without a terrain, such as 9, gives no value.
    EXPECT_EQ(wg::terrain_fixture(7, 99), (std::pair{wg::WorldgenKind::FlatCoast, std::uint64_t{0}}));
    EXPECT_EQ(wg::terrain_fixture(4, 99), (std::pair{wg::WorldgenKind::TerrainV5, std::uint64_t{99}}));
    EXPECT_EQ(wg::terrain_fixture(9, 99), std::nullopt);
    EXPECT_EQ(wg::hand_built_fixture_chunk(wg::FIXTURE_LIGHT_WORLDS, 42, {0, 2, 0}), std::nullopt) << "one world a variant";
    EXPECT_EQ(wg::hand_built_fixture_chunk(wg::FIXTURE_FIRE_WORLDS, 42, {0, 2, 0}), std::nullopt) << "one world a variant";
}

// The block and fluid level of a cell of the lake world, read from the chunk that holds it.
std::pair<voxel_core::BlockId, std::uint8_t> lake_cell(BlockPos p) {
    // A chunk without water carries no level array at all, so a missing array is read as level 0.
    // Block and level must come from the same local cell of the same chunk.
    const wg::FixtureChunk made = wg::lake_fixture_chunk(42, voxel_core::chunk_pos_of(p));
    const voxel_core::LocalPos local = voxel_core::local_pos_of(p);
    return {made.chunk.block_at(local), made.levels ? (*made.levels)[voxel_core::cell_index(local)] : std::uint8_t{0}};
}

// The basin is a square from -8 to 39 on both axes. Its centre, 10 to 21, has its floor at 60, and
// three rings, each 6 columns wide, raise it to 61, 62 and 63. Water fills every column up to 64,
// so it is 4 cells deep in the centre and 1 at the edge: x = 34 is in the outer ring, with floor
// 63 and water only at 64.
TEST(WorldgenFixtures, TheLakeBasinStepsDownUnderStillWater) {
    const auto flat = [](BlockPos p) {
        return wg::generate_chunk(42, wg::WorldgenKind::Flat, voxel_core::chunk_pos_of(p)).block_at(voxel_core::local_pos_of(p));
    };
    struct Case {
        BlockPos p;
        std::optional<voxel_core::BlockId> block;  // none: the flat world's
        std::uint8_t level;
    };
    const Case cases[] = {
        // The centre floor at 60 with water over it up to 64, the top cell in the layer above.
        {{10, 60, 10}, b::STONE, 0}, {{21, 61, 21}, b::AIR, 15}, {{16, 63, 16}, b::AIR, 15}, {{16, 64, 16}, b::AIR, 15},
        {{16, 65, 16}, b::AIR, 0},
        // Each ring one higher, the cell under a floor the flat ground's.
        {{22, 61, 16}, b::STONE, 0}, {{22, 60, 16}, std::nullopt, 0}, {{4, 61, 27}, b::STONE, 0},
        {{3, 62, 16}, b::STONE, 0}, {{-2, 62, 33}, b::STONE, 0}, {{-3, 63, 16}, b::STONE, 0},
        {{-8, 63, -8}, b::STONE, 0}, {{-8, 64, -8}, b::AIR, 15}, {{39, 64, 39}, b::AIR, 15},
        // Outside the square the flat ground is left as it is.
        {{-9, 64, 0}, std::nullopt, 0}, {{40, 63, 16}, std::nullopt, 0}, {{16, 64, -9}, std::nullopt, 0},
        // Across the seams of chunk columns -1 | 0 and 0 | 1 the steps carry on.
        {{-1, 62, 16}, b::STONE, 0}, {{0, 62, 16}, b::STONE, 0}, {{31, 63, 16}, b::AIR, 15}, {{32, 62, 16}, b::STONE, 0},
        {{33, 64, 5}, b::AIR, 15}, {{34, 63, 5}, b::STONE, 0}, {{34, 62, 5}, std::nullopt, 0},
    };
    // Column 40 is the first one outside the square. This makes sure that the flat world's block
    // expected there is real ground holding the water in, and not air matching air.
    ASSERT_TRUE(voxel_core::block_is_solid(flat({40, 63, 16})));
    for (const Case& c : cases) {
        const auto [block, level] = lake_cell(c.p);
        EXPECT_EQ(block, c.block.value_or(flat(c.p))) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_EQ(level, c.level) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
    // The top layer of water is the bottom of layer 2 only.
    const wg::FixtureChunk layer2 = wg::lake_fixture_chunk(42, {0, 2, 0});
    // The loop dereferences the levels, so a missing array has to end the test here.
    ASSERT_TRUE(layer2.levels);
    std::size_t wet = 0;
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
        if ((*layer2.levels)[i] == 0) continue;
        ++wet;
        EXPECT_EQ(voxel_core::local_pos_of_cell(i).y, 0u);
    }
    // Chunk column (0, 0) lies wholly inside the basin's square. With every wet cell at local y 0,
    // a count of 1024 means that each column has exactly one, so the surface has no gaps.
    EXPECT_EQ(wet, 32u * 32u);
    // Below the basin and above its water the chunks are the flat world's, with no water.
    for (const ChunkPos c : {ChunkPos{0, 0, 0}, ChunkPos{0, 3, 0}, ChunkPos{-1, -1, 1}, ChunkPos{2, 1, 0}}) {
        const wg::FixtureChunk made = wg::lake_fixture_chunk(42, c);
        EXPECT_EQ(made.chunk, wg::generate_chunk(42, wg::WorldgenKind::Flat, c)) << c.x << " " << c.y << " " << c.z;
        // Dry chunks must leave the array out, not fill it with zeros.
        EXPECT_FALSE(made.levels) << c.x << " " << c.y << " " << c.z;
    }
}

TEST(WorldgenFixtures, TheSameKeyGivesTheSameChunk) {
    for (const ChunkPos c : {ChunkPos{0, 2, 0}, ChunkPos{-1, 2, -1}, ChunkPos{3, 2, -1}, ChunkPos{1, 1, 0}}) {
        EXPECT_EQ(wg::chunk_digest(wg::fixture_tree_ring_chunk(42, c)), wg::chunk_digest(wg::fixture_tree_ring_chunk(42, c)));
        for (std::uint8_t k : {wg::FIXTURE_STEPS, wg::FIXTURE_BLAST, wg::FIXTURE_MARKS, wg::FIXTURE_SHAFTS}) {
            EXPECT_EQ(wg::hand_built_fixture_chunk(k, 42, c), wg::hand_built_fixture_chunk(k, 42, c));
        }
    }
    // Guards the digest comparisons above: a digest that ignored its chunk would pass them all,
    // but would fail here.
    EXPECT_NE(wg::chunk_digest(wg::fixture_slab_chunk(42, {0, 2, 0})), wg::chunk_digest(Chunk()));
}

TEST(WorldgenFixtures, ChunkDigestsAreFrozen) {
    // Byte-identical on every machine: a change here changes what every scene and benchmark sees.
    struct Case {
        const char* what;
        Chunk chunk;
        std::uint64_t digest;
    };
    // Each value belongs to its seed, fixture and chunk position together, so changing any of
    // these needs a new digest. For the hybrid objects only the chunk itself is hashed, not the
    // rest of the returned value.
    const Case cases[] = {
        {"slab (0, 2, 0)", wg::fixture_slab_chunk(42, {0, 2, 0}), 16157662100763599397ULL},
        {"slab (-1, 1, -1)", wg::fixture_slab_chunk(42, {-1, 1, -1}), 10310431146985180197ULL},
        {"tree ring (3, 2, 0)", wg::fixture_tree_ring_chunk(42, {3, 2, 0}), 10286506773007975519ULL},
        {"tree ring (-4, 2, -1)", wg::fixture_tree_ring_chunk(42, {-4, 2, -1}), 7196946788298599431ULL},
        {"steps (0, 2, -1)", *wg::hand_built_fixture_chunk(wg::FIXTURE_STEPS, 42, {0, 2, -1}), 2418231695167759237ULL},
        {"blast (0, 1, -1)", *wg::hand_built_fixture_chunk(wg::FIXTURE_BLAST, 42, {0, 1, -1}), 4358301110933792117ULL},
        {"marks (-1, 2, 0)", *wg::hand_built_fixture_chunk(wg::FIXTURE_MARKS, 42, {-1, 2, 0}), 9855155605278614309ULL},
        {"shafts (1, 2, 0)", *wg::hand_built_fixture_chunk(wg::FIXTURE_SHAFTS, 42, {1, 2, 0}), 9343542428435782733ULL},
        {"hybrid objects (0, 2, 0)", wg::hybrid_objects_chunk(42, {0, 2, 0}).chunk, 13357739287752169253ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(wg::chunk_digest(c.chunk), c.digest) << c.what;
}

TEST(WatchCells, CellsSortByReachThenHeightThenXAndZ) {
    std::vector<BlockPos> cells{{3, 70, 0}, {3, 70, -1}, {0, 80, 0}, {0, 70, 0}, {-1, 70, 0}, {10, 60, 10}};
    // Reach is the horizontal distance to the centre of the cell's column. Height does not add to
    // it, which is why (0, 80, 0) sorts before (-1, 70, 0).
    wg::sort_cells_by_reach(cells, 0.5f, 0.5f);
    // (0, *, 0) is nearest, lower first; (-1, 70, 0) is 1 m off, (3, 70, 0) 3 m and (3, 70, -1)
    // 3.16 m; the far cell last whatever its height.
    const std::vector<BlockPos> want{{0, 70, 0}, {0, 80, 0}, {-1, 70, 0}, {3, 70, 0}, {3, 70, -1}, {10, 60, 10}};
    EXPECT_EQ(cells, want);
    // At equal distance and height, x then z decide: (3, 70, -1) and (3, 70, 0) from (3.5, 0).
    std::vector<BlockPos> tie{{3, 70, 0}, {3, 70, -1}, {2, 70, 0}};
    // The centres of the two cells at x = 3 are at z -0.5 and 0.5, both 0.5 m from z = 0. They
    // share x as well, so z alone settles their order.
    wg::sort_cells_by_reach(tie, 3.5f, 0.0f);
    EXPECT_EQ(tie, (std::vector<BlockPos>{{3, 70, -1}, {3, 70, 0}, {2, 70, 0}}));
}

TEST(WatchCells, TheCrossSectionWalksFromTheGeneratedGround) {
    // The flat world's ground is 64 everywhere.
    const auto all = [](wg::CrossSectionCells walk) {
        // The walk is taken by value because next() advances it; an empty result marks its end.
        std::vector<BlockPos> out;
        while (const auto c = walk.next()) out.push_back(*c);
        return out;
    };
    // The walk starts one above the ground, at 65, and a last argument of 66 takes it up to 67.
    // With 64 in the next case only 65 is left, in the columns from one before to one after z = 7.
    // With 63 the top would be 64, the ground itself, so nothing comes out.
    EXPECT_EQ(all(wg::CrossSectionCells(1, wg::WorldgenKind::Flat, 5, 7, 1, 0, 0, 0, 66)),
              (std::vector<BlockPos>{{5, 65, 7}, {5, 66, 7}, {5, 67, 7}}));
    EXPECT_EQ(all(wg::CrossSectionCells(1, wg::WorldgenKind::Flat, 5, 7, 0, 1, 1, 1, 64)),
              (std::vector<BlockPos>{{5, 65, 6}, {5, 65, 7}, {5, 65, 8}}));
    EXPECT_TRUE(all(wg::CrossSectionCells(1, wg::WorldgenKind::Flat, 5, 7, 1, 0, 2, 2, 63)).empty());
}

// Both ranges include their ends. The failing values are within a few f32 steps of the limits yet
// still round to different floats, so a limit that is slightly off or a strict comparison is
// caught.
TEST(WatchCells, CoverPreconditionsHoldAtTheirEnds) {
    EXPECT_TRUE(wg::cover_is_low(0.45f));
    EXPECT_FALSE(wg::cover_is_low(0.4500001f));
    EXPECT_TRUE(wg::cover_is_mid(0.2f));
    EXPECT_TRUE(wg::cover_is_mid(0.7f));
    EXPECT_FALSE(wg::cover_is_mid(0.19999999f));
    EXPECT_FALSE(wg::cover_is_mid(0.70000005f));
}

}  // namespace

}  // namespace voxel_core_worldgen_fixtures_test
