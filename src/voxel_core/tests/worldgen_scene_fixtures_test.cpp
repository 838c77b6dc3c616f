// The fire, cave and light worlds of the scene runs: the blocks at the cells
// their scenes look at, read each from the chunk that holds it so that rules
// crossing a chunk edge are checked on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"
#include "voxel_core/worldgen/fixtures.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace voxel_core_worldgen_scene_fixtures_test {

namespace {

namespace b = voxel_core::blocks;
namespace wg = voxel_core::worldgen;
using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::Chunk;
using voxel_core::ChunkPos;

// The frozen digests at the end of the file were taken with this seed, and each generator call
// below passes it, so a test that needs another seed should bring its own constant.
constexpr std::uint64_t SEED = 42;

// Builds a whole chunk to read one cell. The position is split into the chunk that holds it and
// the place inside: with edges of 32 cells, {0, 64, -8} is read from chunk {0, 2, -1}. Negative
// coordinates need a split that rounds down, or x -1 would land in column 0.
BlockId flat_at(BlockPos p) {
    return wg::generate_chunk(SEED, wg::WorldgenKind::Flat, voxel_core::chunk_pos_of(p))
        .block_at(voxel_core::local_pos_of(p));
}

struct Cell {
    BlockPos p;
    std::optional<BlockId> block;  // none: the flat world's
};

// Takes any callable from a position to a block, so the same cell lists work for fire, light and
// hand-built worlds. A cell without a block must equal the untouched flat world there, which lets
// a list say "nothing was built or carved here" without naming the ground's block.
template <typename At>
void expect_cells(At&& at, std::initializer_list<Cell> cells, const char* what) {
    // The checks are EXPECTs, so a wrong cell is reported with its position and the rest of the
    // list still runs. The argument of value_or is evaluated even when a block is given, so each
    // cell costs a flat chunk as well as the chunk under test.
    for (const Cell& c : cells) {
        EXPECT_EQ(at(c.p), c.block.value_or(flat_at(c.p))) << what << " at " << c.p.x << " " << c.p.y << " " << c.p.z;
    }
}

// The variant is captured by value, so the returned reader stays valid after this call ends. It
// keeps no chunk between reads: each one picks the chunk from the position, which is how a single
// list can cover both sides of a chunk edge.
auto fire_world(std::uint8_t variant) {
    return [variant](BlockPos p) {
        return wg::fire_world_chunk(variant, SEED, voxel_core::chunk_pos_of(p)).block_at(voxel_core::local_pos_of(p));
    };
}

// A kind that yields no chunk is recorded as a failure and then read as air, so the empty optional
// is never dereferenced. Cells that expect air would match that fallback, but the test still fails
// through the EXPECT.
BlockId hand_built_at(std::uint8_t kind, BlockPos p) {
    const auto chunk = wg::hand_built_fixture_chunk(kind, SEED, voxel_core::chunk_pos_of(p));
    EXPECT_TRUE(chunk.has_value()) << int(kind);
    return chunk ? chunk->block_at(voxel_core::local_pos_of(p)) : b::AIR;
}

// Returns the block and the level stored for the same cell. A chunk without levels reads as 0, so
// a 0 from here does not tell an absent array from a zero entry; tests that care compare levels
// with nullopt themselves.
std::pair<BlockId, std::uint8_t> light_cell(std::uint8_t variant, BlockPos p) {
    const wg::FixtureChunk made = wg::light_world_chunk(variant, SEED, voxel_core::chunk_pos_of(p));
    const voxel_core::LocalPos local = voxel_core::local_pos_of(p);
    return {made.chunk.block_at(local), made.levels ? (*made.levels)[voxel_core::cell_index(local)] : std::uint8_t{0}};
}

auto light_world(std::uint8_t variant) {
    return [variant](BlockPos p) { return light_cell(variant, p).first; };
}

TEST(FireHutWorld, TheHutStandsOnTheFlatGroundAcrossTheChunkEdge) {
    const auto at = [](BlockPos p) { return hand_built_at(wg::FIXTURE_FIRE_HUT, p); };
    // x -1 lies in the chunk column west of the rest of the hut.
    expect_cells(at,
                 {{{2, 65, -4}, b::FIRE},
                  {{2, 66, -4}, b::AIR},
                  {{0, 69, -8}, b::PLANKS},
                  {{2, 67, -6}, b::AIR},
                  {{0, 70, -8}, b::FIRE},
                  {{1, 70, -8}, b::AIR},
                  {{-1, 65, -5}, b::FIRE},
                  {{-1, 65, -6}, b::AIR},
                  {{5, 65, -6}, b::FIRE},
                  {{0, 64, -8}, std::nullopt},
                  {{-2, 65, -5}, std::nullopt}},
                 "fire hut");
    // The column tops the scene camera reads are the world's own.
    for (std::int32_t z = -10; z <= -2; ++z) {
        // The 81 columns take in the ground fires at x -1 and 5 and one more column on either
        // side, so bare ground is compared as well as the roof.
        for (std::int32_t x = -2; x <= 6; ++x) {
            // Scans down from y 95, the top of chunk layer 2, through layer 1 to y 32. Blocks that
            // are not solid are passed over. The loop stops at 32 without testing that cell, so a
            // column with nothing solid would give 32.
            std::int32_t top = 95;
            while (top > 32 && !voxel_core::block_is_solid(at({x, top, z}))) --top;
            // fire_hut_column_top has to agree with the blocks themselves; moving the hut in one
            // place and not in the other fails here.
            EXPECT_EQ(top, wg::fire_hut_column_top(x, z)) << x << ", " << z;
        }
    }
    // Chunk layer 1 ends at y 63, below the hut and its ground fires, so the whole chunk must
    // equal the flat one, not just sampled cells.
    EXPECT_EQ(*wg::hand_built_fixture_chunk(wg::FIXTURE_FIRE_HUT, SEED, {0, 1, -1}),
              wg::generate_chunk(SEED, wg::WorldgenKind::Flat, {0, 1, -1}));
}

TEST(FireHutWorld, ItsFireCellsComeLayerByLayerThenRowByRow) {
    // The size is asserted first because the fixed indices below need the entries to exist. Of the
    // 19 cells, indices 0 to 2 are at y 65, 3 to 5 end the part below the roof, and 6 to 18 are
    // the 13 roof fires at y 70.
    const std::vector<BlockPos> all = wg::fixture_fire_cells({-3, 65, -10}, {10, 71, 0});
    ASSERT_EQ(all.size(), 19u);
    // y = 65 holds the two ground fires beside the hut and the one in its doorway: z -6 before
    // z -5 before z -4, whatever their x.
    EXPECT_EQ(all[0], (BlockPos{5, 65, -6}));
    EXPECT_EQ(all[1], (BlockPos{-1, 65, -5}));
    EXPECT_EQ(all[2], (BlockPos{2, 65, -4}));
    EXPECT_EQ(all[5], (BlockPos{1, 68, -4}));
    EXPECT_EQ(all[6], (BlockPos{0, 70, -8})) << "the roof after the walls, west first";
    EXPECT_EQ(all.back(), (BlockPos{4, 70, -4}));
    // The list and the block rule are two ways to ask for the same fires, so each listed cell is
    // looked up again through fire_fixture_block.
    for (const BlockPos& p : all) EXPECT_EQ(wg::fire_fixture_block(p.x, p.y, p.z), b::FIRE) << p.x << " " << p.y << " " << p.z;
    // A box that leaves out the roof and the ground fire west of the hut.
    EXPECT_EQ(wg::fixture_fire_cells({0, 65, -10}, {10, 69, 0}).size(), 5u);
}

TEST(FireWorlds, EachVariantPlacesItsBox) {
    // The air entries mark where each piece ends. The west wall at x -3 is stone at y 65 and 68
    // and air at 69; its ends at z -10 and z 0 lie in different chunk rows, so both chunks must
    // build their share of it.
    expect_cells(fire_world(0),
                 {// The hut with its fires, the wall west of it, the post and the
                  // planks east.
                  {{2, 65, -4}, b::FIRE},
                  {{4, 69, -4}, b::PLANKS},
                  {{-1, 65, -5}, b::FIRE},
                  {{-3, 65, -10}, b::STONE},
                  {{-3, 68, 0}, b::STONE},
                  {{-3, 69, -5}, b::AIR},
                  {{-3, 64, -5}, std::nullopt},
                  {{2, 65, -1}, b::LOG},
                  {{2, 67, -1}, b::LOG},
                  {{2, 68, -1}, b::AIR},
                  {{8, 65, -4}, b::PLANKS},
                  {{10, 67, -4}, b::PLANKS},
                  {{11, 66, -4}, b::AIR},
                  {{9, 66, -5}, b::AIR}},
                 "hut");
    // front() needs a non-empty list; the forest fire test below holds the list to 300 cells. The
    // first entry is in the fire row nearest the front.
    const BlockPos first_fire = wg::forest_fire_cells().front();
    // A trunk runs from y 65 to 69 with leaves above it at 70, and the leaves reach two cells out:
    // the trunk at x -9, z -6 has leaves at x -11, z -8. The gap at z -9 is three cells away and
    // must stay air.
    expect_cells(fire_world(1),
                 {{first_fire, b::FIRE},
                  {{-9, 65, -6}, b::LOG},
                  {{-9, 69, -6}, b::LOG},
                  {{-9, 70, -6}, b::LEAVES},
                  {{-11, 68, -8}, b::LEAVES},
                  {{3, 65, -12}, b::LOG},
                  {{9, 67, -18}, b::LOG},
                  {{11, 70, -20}, b::LEAVES},
                  // The gaps between trees hold no leaves.
                  {{-6, 69, -12}, b::AIR},
                  {{0, 69, -12}, b::AIR},
                  {{-9, 69, -9}, b::AIR},
                  {{-12, 69, -15}, b::AIR},
                  // The back wall over the whole width and height of the box.
                  {{-24, 65, -26}, b::STONE},
                  {{24, 84, -26}, b::STONE},
                  {{0, 85, -26}, b::AIR},
                  {{25, 70, -26}, b::AIR},
                  {{0, 70, -25}, b::AIR}},
                 "forest");
    // The ledge is one block high, so the lights stand at y 66. It lies in chunk row 0 while the
    // wall at z -1 lies in row -1, so a chunk that built only what starts inside it would lose one
    // of the two.
    expect_cells(fire_world(2),
                 {// The torch and lantern on their ledge at z 0, the wall behind
                  // in the chunk row north.
                  {{0, 66, 0}, b::TORCH},
                  {{2, 66, 0}, b::LANTERN},
                  {{1, 66, 0}, b::AIR},
                  {{-3, 65, 0}, b::STONE},
                  {{5, 65, 0}, b::STONE},
                  {{6, 65, 0}, b::AIR},
                  {{-3, 65, -1}, b::STONE},
                  {{5, 68, -1}, b::STONE},
                  {{0, 69, -1}, b::AIR},
                  {{0, 65, 1}, b::AIR}},
                 "torch");
    // The magma fills x 0 to 3 and z -5 to -1 in layer y 64, with a stone rim one cell wider on
    // each side. The rim's south edge at z 0 is in the next chunk row; one cell past the rim the
    // ground is the flat world's again.
    expect_cells(fire_world(3),
                 {{{0, 64, -5}, b::MAGMA},
                  {{3, 64, -1}, b::MAGMA},
                  {{-1, 64, 0}, b::STONE},
                  {{4, 64, -6}, b::STONE},
                  {{0, 64, 0}, b::STONE},
                  {{5, 64, 0}, std::nullopt},
                  {{0, 64, 1}, std::nullopt},
                  {{-4, 65, -4}, b::LOG},
                  {{-4, 69, -4}, b::LOG},
                  {{-4, 70, -4}, b::LEAVES},
                  {{-6, 68, -6}, b::LEAVES},
                  {{-2, 70, -2}, b::LEAVES},
                  {{7, 68, -2}, b::LOG},
                  {{9, 70, 0}, b::LEAVES},
                  {{5, 68, -4}, b::LEAVES},
                  {{-7, 68, -4}, b::AIR},
                  {{0, 68, -3}, b::AIR}},
                 "magma");
    // The same kind of rimmed patch: magma from x -2 to 1 and z 16 to 20, stone from x -3 to 2 and
    // z 15 to 21. It crosses the chunk edge between x -1 and 0, and the layer above it stays air.
    expect_cells(fire_world(5),
                 {{{-2, 64, 16}, b::MAGMA},
                  {{1, 64, 20}, b::MAGMA},
                  {{-3, 64, 15}, b::STONE},
                  {{2, 64, 21}, b::STONE},
                  {{-3, 64, 18}, b::STONE},
                  {{2, 64, 22}, std::nullopt},
                  {{0, 65, 18}, b::AIR}},
                 "bench");
    // The field world, and any variant past the last, is the flat world.
    for (const ChunkPos c : {ChunkPos{0, 2, 0}, ChunkPos{-1, 2, -1}, ChunkPos{0, 1, 0}}) {
        EXPECT_EQ(wg::fire_world_chunk(4, SEED, c), wg::generate_chunk(SEED, wg::WorldgenKind::Flat, c));
        EXPECT_EQ(wg::fire_world_chunk(6, SEED, c), wg::generate_chunk(SEED, wg::WorldgenKind::Flat, c));
    }
}

TEST(FireWorlds, TheForestFireFieldIsItsThreeHundredFrontCells) {
    const auto cells = wg::forest_fire_cells();
    ASSERT_EQ(cells.size(), 300u);
    // Two calls must hand out the same storage, so a caller can hold on to the cells and repeated
    // lookups do not build the list again.
    EXPECT_EQ(wg::forest_fire_cells().data(), cells.data()) << "built once";
    // A set drops duplicates, so an unchanged size of 300 proves that no cell is listed twice.
    std::set<BlockPos> unique(cells.begin(), cells.end());
    EXPECT_EQ(unique.size(), 300u);
    const auto at_z = [&](std::int32_t z) {
        return std::count_if(cells.begin(), cells.end(), [z](BlockPos p) { return p.z == z; });
    };
    // Rows z -6 to -3 hold 245 cells and row -7 holds 55. That adds up to 300, so no fire lies in
    // any other row.
    std::size_t front = 0;
    for (std::int32_t z = -6; z <= -3; ++z) front += static_cast<std::size_t>(at_z(z));
    EXPECT_EQ(front, 245u);
    EXPECT_EQ(at_z(-7), 55);
    EXPECT_EQ(at_z(-8) + at_z(-9) + at_z(-10), 0);
    // Rows come with falling z, and inside a row the hash must rise strictly, which leaves no ties
    // and so fixes a single order. With the counts above, the 55 cells of row -7 are indices 245
    // to 299, and a cut-off prefix of the list loses the rear fires first.
    for (std::size_t i = 1; i < cells.size(); ++i) {
        ASSERT_GE(cells[i - 1].z, cells[i].z) << "nearest the front first";
        if (cells[i - 1].z == cells[i].z) {
            ASSERT_LT(wg::fire_cell_hash(cells[i - 1].x, cells[i - 1].y, cells[i - 1].z),
                      wg::fire_cell_hash(cells[i].x, cells[i].y, cells[i].z));
        }
    }
    // No fire on a tree block; every fire cell touches one; the membership test
    // agrees.
    const auto forest = fire_world(1);
    for (const BlockPos p : cells) {
        EXPECT_TRUE(wg::is_forest_fire_cell(p));
        // The six face neighbours are read through the world reader and not from one chunk,
        // because a fire at a chunk edge may touch a tree block in the next chunk.
        const BlockId n[] = {forest({p.x - 1, p.y, p.z}), forest({p.x + 1, p.y, p.z}), forest({p.x, p.y - 1, p.z}),
                             forest({p.x, p.y + 1, p.z}), forest({p.x, p.y, p.z - 1}), forest({p.x, p.y, p.z + 1})};
        EXPECT_TRUE(std::any_of(std::begin(n), std::end(n), [](BlockId id) { return id == b::LOG || id == b::LEAVES; }))
            << p.x << " " << p.y << " " << p.z;
        // Each cell builds several chunks, so the loop ends at the first failure. HasFailure
        // covers the whole test: an earlier failed EXPECT also ends this loop after its first
        // cell.
        if (HasFailure()) break;
    }
    EXPECT_FALSE(wg::is_forest_fire_cell({-9, 66, -6})) << "a trunk";
    EXPECT_FALSE(wg::is_forest_fire_cell({0, 66, -8}));
    EXPECT_FALSE(wg::is_forest_fire_cell({0, 66, 40}));
}

TEST(LightWorlds, TheCaveIsCarvedUnderTheFlatGround) {
    const auto cave = [](BlockPos p) {
        return wg::light_cave_chunk(SEED, voxel_core::chunk_pos_of(p)).block_at(voxel_core::local_pos_of(p));
    };
    // The shaft floor rises one block for each step east from y 42 at x 12. At x 20 it is 42 + 8 =
    // 50, so y 50 to 52 are open and 53 is ground. At x 31 the open cells end at y 63, at x 32
    // they reach 64, so the shaft passes through the corner between chunks.
    expect_cells(cave,
                 {// The room, its floor and walls.
                  {{0, 39, -6}, b::AIR},
                  {{11, 44, 5}, b::AIR},
                  {{5, 38, 0}, std::nullopt},
                  {{5, 45, 0}, std::nullopt},
                  {{-1, 40, 0}, std::nullopt},
                  {{5, 40, -7}, std::nullopt},
                  // The alcove off its south side.
                  {{2, 42, 10}, b::AIR},
                  {{7, 39, 7}, b::AIR},
                  {{2, 43, 10}, std::nullopt},
                  {{8, 40, 8}, std::nullopt},
                  // The shaft: three high, one up a block east, out at the ground
                  // by x 32..34.
                  {{12, 42, 0}, b::AIR},
                  {{12, 44, -1}, b::AIR},
                  {{12, 41, 0}, std::nullopt},
                  {{12, 45, 0}, std::nullopt},
                  {{20, 50, 1}, b::AIR},
                  {{20, 53, 1}, std::nullopt},
                  {{20, 50, 2}, std::nullopt},
                  {{33, 63, 0}, b::AIR},
                  {{34, 64, 0}, b::AIR},
                  {{34, 63, 0}, std::nullopt},
                  {{35, 64, 0}, std::nullopt},
                  // The chunk edge at y 63 | 64 and x 31 | 32 along the shaft.
                  {{31, 63, 0}, b::AIR},
                  {{32, 64, 0}, b::AIR},
                  {{31, 64, 0}, std::nullopt}},
                 "cave");
    // The deep cave is that cave with nothing lit in it.
    for (const ChunkPos c : {ChunkPos{0, 1, 0}, ChunkPos{0, 1, -1}, ChunkPos{1, 1, 0}, ChunkPos{1, 2, -1}}) {
        EXPECT_EQ(*wg::hand_built_fixture_chunk(wg::FIXTURE_CAVE_DEEP, SEED, c), wg::light_cave_chunk(SEED, c));
    }
    // The cave light variants put a torch in this cell, so air here shows that the deep cave
    // leaves the lights out.
    EXPECT_EQ(hand_built_at(wg::FIXTURE_CAVE_DEEP, {4, 39, 4}), b::AIR);
    // These neighbours are untouched: chunk column 2 starts at x 64, far past the shaft's end, and
    // in column 0 the shaft gets no higher than y 63, one below chunk layer 2.
    EXPECT_EQ(wg::light_cave_chunk(SEED, {2, 1, 0}), wg::generate_chunk(SEED, wg::WorldgenKind::Flat, {2, 1, 0}));
    EXPECT_EQ(wg::light_cave_chunk(SEED, {0, 2, 0}), wg::generate_chunk(SEED, wg::WorldgenKind::Flat, {0, 2, 0}));
}

TEST(LightWorlds, TheCaveRoomHoldsItsLightsAndChambers) {
    for (const std::uint8_t v : {wg::LIGHT_CAVE, wg::LIGHT_CAVE_LEAK}) {
        // Both variants must pass the same list, so it leaves out the cells where they differ. The
        // side chambers end at x 31 and the wall and pocket start at x 32, which puts them in
        // different chunks.
        expect_cells(light_world(v),
                     {{{4, 39, 4}, b::TORCH},
                      {{10, 39, -3}, b::LANTERN},
                      {{9, 39, 1}, b::GLOW_CRYSTAL},
                      {{9, 38, -1}, b::MAGMA},
                      {{6, 40, 1}, b::FIRE},
                      {{6, 39, 1}, b::PLANKS},
                      {{34, 39, 6}, b::TORCH},
                      // The corridor east of the room, its chambers and the pocket.
                      {{12, 39, 2}, b::AIR},
                      {{27, 41, 6}, b::AIR},
                      {{27, 42, 6}, std::nullopt},
                      {{28, 39, 5}, b::AIR},
                      {{31, 42, 8}, b::AIR},
                      {{28, 39, 0}, b::AIR},
                      {{31, 42, 3}, b::AIR},
                      {{30, 40, 4}, std::nullopt},
                      {{33, 39, 5}, b::AIR},
                      {{36, 41, 7}, b::AIR},
                      {{37, 40, 6}, std::nullopt},
                      {{32, 42, 6}, std::nullopt},
                      {{32, 40, 4}, std::nullopt}},
                     "cave lights");
    }
    // Only the leak opens the wall between the side room and the pocket.
    for (const BlockPos p : {BlockPos{32, 39, 5}, BlockPos{32, 41, 7}}) {
        // The two cells are opposite corners of the opening, y 39 to 41 and z 5 to 7. The shared
        // list above checks {32, 42, 6} and {32, 40, 4} just outside it, which stay closed in both
        // variants.
        EXPECT_TRUE(voxel_core::block_is_solid(light_world(wg::LIGHT_CAVE)(p)));
        EXPECT_EQ(light_world(wg::LIGHT_CAVE_LEAK)(p), b::AIR);
    }
    // The 0 comes from the fallback in light_cell, as this chunk has no levels at all; the nullopt
    // check below tells that apart from an array of zeros.
    const auto [block, level] = light_cell(wg::LIGHT_CAVE, {5, 40, 0});
    EXPECT_EQ(block, b::AIR);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(wg::light_world_chunk(wg::LIGHT_CAVE, SEED, {0, 1, 0}).levels, std::nullopt);
    // Out of the box the cave variants are the carved cave.
    EXPECT_EQ(wg::light_world_chunk(wg::LIGHT_CAVE, SEED, {1, 1, -1}).chunk, wg::light_cave_chunk(SEED, {1, 1, -1}));
}

TEST(LightWorlds, TheNightFieldHoldsItsLightsWallHutAndPool) {
    for (const std::uint8_t v : {wg::LIGHT_NIGHT, wg::LIGHT_NIGHT_NO_POOL_LANTERN}) {
        // Applying the offset to cells of the hut test gives these: the doorway fire {2, 65, -4}
        // becomes {9, 65, -9}, and the ground fires {-1, 65, -5} and {5, 65, -6} become {6, 65,
        // -10} and {12, 65, -11}.
        expect_cells(light_world(v),
                     {{{-4, 66, -3}, b::LANTERN},
                      {{-4, 65, -3}, b::PLANKS},
                      {{-8, 65, -3}, b::GLOW_CRYSTAL},
                      {{-12, 65, -3}, b::TORCH},
                      {{-1, 65, 3}, b::TORCH},
                      {{4, 65, 1}, b::TORCH},
                      {{2, 64, 4}, b::MAGMA},
                      // The hut of the fire worlds moved by (+7, 0, -5), its fire the "fire"
                      // light.
                      {{9, 65, -9}, b::FIRE},
                      {{7, 69, -13}, b::PLANKS},
                      {{6, 65, -10}, b::FIRE},
                      {{12, 65, -11}, b::FIRE},
                      {{9, 67, -11}, b::AIR},
                      // The wall behind the lights; the pool floor under a layer of air.
                      {{-14, 65, -5}, b::STONE},
                      {{-2, 67, -5}, b::STONE},
                      {{-1, 65, -5}, b::AIR},
                      {{-8, 68, -5}, b::AIR},
                      {{1, 63, -8}, b::STONE},
                      {{7, 63, -4}, b::STONE},
                      {{1, 64, -8}, b::AIR},
                      {{7, 64, -4}, b::AIR},
                      {{8, 64, -4}, std::nullopt},
                      {{1, 64, -3}, std::nullopt}},
                     "night field");
        // The pool is full in both; its water is in layer 2, its floor in layer 1
        // below.
        for (const BlockPos p : {BlockPos{1, 64, -8}, BlockPos{7, 64, -4}, BlockPos{4, 64, -6}})
            EXPECT_EQ(light_cell(v, p).second, 15) << int(v);
        // Both cells share chunk {0, 2, -1} with the pool, so their 0 is read from a real level
        // array: one is a step east of the water, the other a step above it. Water lives in the
        // levels alone; the pool's blocks are air.
        EXPECT_EQ(light_cell(v, {8, 64, -6}).second, 0);
        EXPECT_EQ(light_cell(v, {4, 65, -6}).second, 0);
        // The chunk with the pool floor and the one west of the pool carry no levels, so code that
        // uses a fixture chunk must handle the empty optional.
        EXPECT_EQ(wg::light_world_chunk(v, SEED, {0, 1, -1}).levels, std::nullopt);
        EXPECT_EQ(wg::light_world_chunk(v, SEED, {-1, 2, -1}).levels, std::nullopt);
    }
    EXPECT_EQ(light_world(wg::LIGHT_NIGHT)({0, 65, -5}), b::LANTERN);
    EXPECT_EQ(light_world(wg::LIGHT_NIGHT_NO_POOL_LANTERN)({0, 65, -5}), b::AIR);
}

TEST(LightWorlds, TheDebrisFieldHasOneTorchAndTheTablesTheirRows) {
    expect_cells(light_world(wg::LIGHT_DEBRIS),
                 {{{0, 65, 0}, b::TORCH}, {{1, 65, 0}, b::AIR}, {{0, 64, 0}, std::nullopt}}, "debris");
    // The torch at z 0 belongs to chunk row 0, so the chunk just north of it must stay plain flat
    // ground.
    EXPECT_EQ(wg::light_world_chunk(wg::LIGHT_DEBRIS, SEED, {0, 2, -1}).chunk,
              wg::generate_chunk(SEED, wg::WorldgenKind::Flat, {0, 2, -1}));
    // Night variants out of their box, and a variant past the last, are the flat
    // world.
    EXPECT_EQ(wg::light_world_chunk(wg::LIGHT_NIGHT, SEED, {2, 2, 2}).chunk,
              wg::generate_chunk(SEED, wg::WorldgenKind::Flat, {2, 2, 2}));
    EXPECT_EQ(wg::light_world_chunk(wg::LIGHT_VARIANTS, SEED, {0, 1, 0}).chunk,
              wg::generate_chunk(SEED, wg::WorldgenKind::Flat, {0, 1, 0}));
    // Indexed by variant. The loop runs up to and including LIGHT_VARIANTS, whose row is the
    // closing 0, so a new variant needs its own entry here or the index runs past the array.
    const std::size_t sizes[] = {6, 6, 8, 7, 1, 0};
    for (std::uint8_t v = 0; v <= wg::LIGHT_VARIANTS; ++v) EXPECT_EQ(wg::light_emitters(v).size(), sizes[v]) << int(v);
    // The pool lantern has to stay the last emitter of the night table: the variant without it
    // then ends with the fire.
    EXPECT_EQ(wg::light_emitters(wg::LIGHT_NIGHT).back().name, "pool-lantern");
    EXPECT_EQ(wg::light_emitters(wg::LIGHT_NIGHT_NO_POOL_LANTERN).back().name, "fire");
}

TEST(SceneFixtureWorlds, TheSameKeyGivesTheSameChunk) {
    for (const ChunkPos c : {ChunkPos{0, 2, -1}, ChunkPos{-1, 2, -1}, ChunkPos{0, 1, 0}, ChunkPos{1, 1, 0}}) {
        for (std::uint8_t v = 0; v < 6; ++v)
            EXPECT_EQ(wg::fire_world_chunk(v, SEED, c), wg::fire_world_chunk(v, SEED, c));
        for (std::uint8_t v = 0; v < wg::LIGHT_VARIANTS; ++v) {
            // Comparing the optionals covers both cases: two empty ones are equal, and two filled
            // ones are equal when their levels are.
            const wg::FixtureChunk one = wg::light_world_chunk(v, SEED, c), two = wg::light_world_chunk(v, SEED, c);
            EXPECT_EQ(one.chunk, two.chunk);
            EXPECT_EQ(one.levels, two.levels);
        }
    }
}

TEST(SceneFixtureWorlds, ChunkDigestsAreFrozen) {
    // Byte-identical on every machine: a change here changes what the fire and light scenes see.
    struct Case {
        const char* what;
        // Held by value, so all the chunks are built before the first digest is compared.
        Chunk chunk;
        std::uint64_t digest;
    };
    // The digests also catch changes in cells that the lists above do not sample. The fire hut and
    // the hut world differ for the same chunk because variant 0 adds the post and the planks. An
    // intended change to a fixture needs its new digest entered here.
    const Case cases[] = {
        {"fire hut (0, 2, -1)", *wg::hand_built_fixture_chunk(wg::FIXTURE_FIRE_HUT, SEED, {0, 2, -1}),
         10622837545666918549ULL},
        {"fire hut (-1, 2, -1)", *wg::hand_built_fixture_chunk(wg::FIXTURE_FIRE_HUT, SEED, {-1, 2, -1}),
         4928083112797951391ULL},
        {"deep cave (0, 1, -1)", *wg::hand_built_fixture_chunk(wg::FIXTURE_CAVE_DEEP, SEED, {0, 1, -1}),
         11497983373505729333ULL},
        {"deep cave (1, 1, 0)", *wg::hand_built_fixture_chunk(wg::FIXTURE_CAVE_DEEP, SEED, {1, 1, 0}),
         6716316492478275461ULL},
        {"hut world (0, 2, -1)", wg::fire_world_chunk(0, SEED, {0, 2, -1}), 16262559875922688138ULL},
        {"forest (-1, 2, -1)", wg::fire_world_chunk(1, SEED, {-1, 2, -1}), 6428966356768597423ULL},
        {"torch (0, 2, 0)", wg::fire_world_chunk(2, SEED, {0, 2, 0}), 2303784746777604920ULL},
        {"magma (0, 2, -1)", wg::fire_world_chunk(3, SEED, {0, 2, -1}), 4417745282582752372ULL},
        {"bench (-1, 2, 0)", wg::fire_world_chunk(5, SEED, {-1, 2, 0}), 10506322067160561063ULL},
        {"light cave (0, 1, 0)", wg::light_world_chunk(wg::LIGHT_CAVE, SEED, {0, 1, 0}).chunk, 9636342711817628315ULL},
        {"light cave leak (1, 1, 0)", wg::light_world_chunk(wg::LIGHT_CAVE_LEAK, SEED, {1, 1, 0}).chunk,
         262103677875745066ULL},
        {"night field (0, 2, -1)", wg::light_world_chunk(wg::LIGHT_NIGHT, SEED, {0, 2, -1}).chunk,
         12231762113813418023ULL},
        {"night field (-1, 2, -1)", wg::light_world_chunk(wg::LIGHT_NIGHT_NO_POOL_LANTERN, SEED, {-1, 2, -1}).chunk,
         2884979374319741531ULL},
        {"debris (0, 2, 0)", wg::light_world_chunk(wg::LIGHT_DEBRIS, SEED, {0, 2, 0}).chunk, 126813480586294075ULL},
    };
    // Only the blocks go into this check; the levels of a light chunk are not part of it, so a
    // changed water level has to be caught by the night field test.
    for (const Case& c : cases) EXPECT_EQ(wg::chunk_digest(c.chunk), c.digest) << c.what;
}

}  // namespace

}  // namespace voxel_core_worldgen_scene_fixtures_test
