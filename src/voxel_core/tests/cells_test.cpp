/*
 * Covers the cell helpers of the world and the rule that picks a simulation level from the
 * distance to the nearest anchor. The fixture supplies two loaded chunks, so queries can be aimed
 * at stone, an air pocket, sand, air and unloaded space; the other tests need no chunk map.
 * Cursors for boxes and discs are stepped by hand to fix their order and their end. Many cases sit
 * on a boundary, since helpers differ in how they treat exact bounds and unloaded chunks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "voxel_core/world/cells.hpp"
#include "voxel_core/world/sim_level.hpp"

namespace voxel_core::world::cells_test {
namespace {

// An empty distance means no limit: the level stays active even with no anchor.
struct LevelCase {
    std::optional<std::uint8_t> distance;
    std::uint32_t d;
    SimLevel level;
};

TEST(CellsSimLevelTest, LevelRule) {
    // The last two columns within the distance are slow and nearer ones active: for 8, 0 to 6 are
    // active, 7 and 8 slow, 9 paused. NO_ANCHOR - 1 checks that a huge distance pauses as well.
    const LevelCase cases[] = {
        {8, 0, SimLevel::Active},        {8, 6, SimLevel::Active},          {8, 7, SimLevel::Slow},
        {8, 8, SimLevel::Slow},          {8, 9, SimLevel::Paused},          {2, 0, SimLevel::Active},
        {2, 1, SimLevel::Slow},          {2, 2, SimLevel::Slow},            {2, 3, SimLevel::Paused},
        {32, NO_ANCHOR, SimLevel::Paused}, {32, NO_ANCHOR - 1, SimLevel::Paused}, {std::nullopt, NO_ANCHOR, SimLevel::Active},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim_level_of(c.distance, c.d), c.level) << int(c.distance.value_or(0)) << " d=" << c.d;
    }
    EXPECT_EQ(sim_level_name(SimLevel::Slow), "slow");
}

TEST(CellsSimLevelTest, NearestAnchor) {
    // Kept in ascending (x, z) order, so the lowest index among equals is also the smallest
    // position.
    const std::vector<ColumnPos> anchors{{-5, 3}, {0, -4}, {0, 4}, {2, 0}, {40, 40}};
    struct Case {
        ColumnPos column;
        NearestAnchor expect;
    };
    // Distance is the larger of the two axis gaps, and the expected pair is distance, then index:
    // from (0, 8), anchor (0, 4) is at 4 and (-5, 3) at 5, so index 2 wins.
    const Case cases[] = {
        {{0, 0}, {2, 3}},     // (2, 0) at 2 beats (0, +-4) at 4
        {{0, 8}, {4, 2}},     // (0, 4)
        {{-1, 0}, {3, 3}},    // (2, 0) at 3; (0, -4) and (0, 4) at 4
        {{1, 0}, {1, 3}},
        {{0, 10}, {6, 2}},
        {{-3, 0}, {3, 0}},    // tie (-5, 3) at 3 and ... lowest index wins
        {{30, 30}, {10, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearest_anchor(anchors, c.column), c.expect) << c.column.x << "," << c.column.z;
    }
    const std::vector<ColumnPos> tie{{-2, 0}, {2, 0}};
    EXPECT_EQ(nearest_anchor(tie, {0, 0}), (NearestAnchor{2, 0})) << "ties go to the smaller (cx, cz)";
    EXPECT_EQ(nearest_anchor({}, {0, 0}), (NearestAnchor{NO_ANCHOR, NO_ANCHOR}));
    const std::vector<ColumnPos> far{{INT32_MIN, INT32_MIN}};
    // The gap across the whole 32-bit range is 2^32 - 1, which signed subtraction would overflow.
    EXPECT_EQ(nearest_anchor(far, {INT32_MAX, 0}).distance, 0xffffffffu);

    // Brute force over a grid agrees, including the tie rule.
    for (std::int32_t x = -8; x <= 45; x += 1) {
        for (std::int32_t z = -8; z <= 45; z += 3) {
            NearestAnchor best{NO_ANCHOR, NO_ANCHOR};
            for (std::uint32_t i = 0; i < anchors.size(); ++i) {
                const auto d = column_distance(anchors[i], {x, z});
                if (d < best.distance) {
                    best = {d, i};
                }
            }
            EXPECT_EQ(nearest_anchor(anchors, {x, z}), best) << x << "," << z;
        }
    }
}

TEST(CellsSimLevelTest, ColumnOfPositionFloorsAndSaturates) {
    EXPECT_EQ(column_of_position(-0.5f, 31.9f), (ColumnPos{-1, 0}));
    EXPECT_EQ(column_of_position(32.0f, -32.0f), (ColumnPos{1, -1}));
    EXPECT_EQ(column_of_position(std::nanf(""), -33.0f), (ColumnPos{0, -2}));
    // Huge positions clamp to the 32-bit block range before the split into columns: 2147483647 /
    // 32 rounds down to 67108863.
    EXPECT_EQ(column_of_position(1e30f, -1e30f), (ColumnPos{67108863, -67108864}));
    EXPECT_EQ(sim_order_key(3), 48u);
    EXPECT_EQ(sim_order_key(NO_ANCHOR), 16777216u);
}

// A small world: one stone chunk at (0, 0, 0) with an air pocket, one air chunk above it.
class CellsTest : public ::testing::Test {
protected:
    // The pocket at (5, 30..31, 5) opens into the air chunk above it, and its stone floor is at y
    // 29. Everything outside these two chunks is unloaded.
    void SetUp() override {
        auto stone = std::make_shared<Chunk>(blocks::STONE);
        chunk_set_block(*stone, LocalPos{5, 31, 5}, blocks::AIR);
        chunk_set_block(*stone, LocalPos{5, 30, 5}, blocks::AIR);
        chunk_set_block(*stone, LocalPos{3, 10, 0}, blocks::SAND);
        chunks[ChunkPos{0, 0, 0}] = ChunkEntry{stone};
        chunks[ChunkPos{0, 1, 0}] = ChunkEntry{std::make_shared<Chunk>()};
    }
    ChunkMap chunks;
};

TEST_F(CellsTest, FreeDepthBelow) {
    const FallingGroup none{IntBox{{1, 1, 1}, {0, 0, 0}}, {}};
    EXPECT_EQ(free_depth_below(chunks, 1, BlockPos{0, 32, 0}, none), 0) << "stone right below";
    // The second argument caps the search, so the longer drop from y 40 still reports 1.
    EXPECT_EQ(free_depth_below(chunks, 1, BlockPos{0, 40, 0}, none), 1);
    EXPECT_EQ(free_depth_below(chunks, 0, BlockPos{0, 40, 0}, none), 0);
    EXPECT_EQ(free_depth_below(chunks, 5, BlockPos{5, 33, 5}, none), 3) << "air at 32, 31, 30; stone at 29";
    EXPECT_EQ(free_depth_below(chunks, 4, BlockPos{5, 33, 5}, none), 3);
    EXPECT_EQ(free_depth_below(chunks, 3, BlockPos{5, 33, 5}, none), 3);
    // Above the world there is air without chunk lookups; chunk (0, 6, 0) does not exist.
    EXPECT_EQ(free_depth_below(chunks, 8, BlockPos{0, 200, 0}, none), 8);
    // Cells 199 to 192 make eight free ones, and the unloaded chunk below them blocks like stone.
    EXPECT_EQ(free_depth_below(chunks, 9, BlockPos{0, 200, 0}, none), 8) << "191 is in an unloaded chunk";
    // The group's own cell does not block it.
    const std::vector<BlockPos> cells{{0, 31, 0}};
    const FallingGroup self{IntBox{{0, 31, 0}, {0, 31, 0}}, cells};
    EXPECT_EQ(free_depth_below(chunks, 3, BlockPos{0, 33, 0}, self), 3);
}

TEST_F(CellsTest, RectRowAndCursor) {
    EXPECT_FALSE(rect_has_solid(chunks, 40, 0.5f, 3.0f, 0.0f, 1.0f));
    EXPECT_TRUE(rect_has_solid(chunks, 31, 4.2f, 5.0f, 4.9f, 5.0f)) << "x 4..5, z 4..5: (4, 31, 4) is stone";
    EXPECT_FALSE(rect_has_solid(chunks, 200, -100.f, 100.f, -100.f, 100.f)) << "unloaded cells do not count";
    // Ceil of an exact bound is included: x = 32 is in an unloaded chunk, x = 31 is stone.
    EXPECT_TRUE(rect_has_solid(chunks, 0, 30.5f, 31.0f, 0.f, 0.f));

    EXPECT_FALSE(row_touches_solid(chunks, 0, 3, 33, 0, Vec3f{1.0f, 33.0f, 0.0f}, 0.0f)) << "strict test";
    // The blocks of row y 31 end at y 32, which is 0.5 below the centre at 32.5: a radius of 0.6
    // reaches them, while 0.5 only meets the face and does not count.
    EXPECT_TRUE(row_touches_solid(chunks, 0, 3, 31, 0, Vec3f{1.0f, 32.5f, 0.5f}, 0.6f));
    EXPECT_FALSE(row_touches_solid(chunks, 0, 3, 31, 0, Vec3f{1.0f, 32.5f, 0.5f}, 0.5f));

    ChunkCursor cursor(chunks);
    // The two lookups differ on unloaded chunks: the cursor calls them open, the world test solid.
    EXPECT_FALSE(cursor_solid_at(cursor, BlockPos{100, 0, 0}));
    EXPECT_TRUE(world_solid_at(chunks, BlockPos{100, 0, 0}));
    EXPECT_TRUE(cursor_solid_at(cursor, BlockPos{1, 1, 1}));
}

TEST_F(CellsTest, LooseKnownAndDebrisKinds) {
    EXPECT_TRUE(block_is_loose_at(chunks, BlockPos{3, 10, 0})) << "sand is solid and loose";
    EXPECT_FALSE(block_is_loose_at(chunks, BlockPos{0, 0, 0}));
    EXPECT_FALSE(block_is_loose_at(chunks, BlockPos{0, 500, 0}));
    ChunkSet known{ChunkPos{0, 0, 0}};
    EXPECT_EQ(block_at_if_chunk_known(chunks, known, BlockPos{3, 10, 0}), blocks::SAND);
    // y 40 lies in a loaded chunk that is not in the known set, and that alone withholds the
    // answer.
    EXPECT_EQ(block_at_if_chunk_known(chunks, known, BlockPos{3, 40, 0}), std::nullopt);
    EXPECT_TRUE(box_chunks_missing(chunk_box_of(FloatBox{0, 0, 0, 1, 1, 1}), {}, chunks));
    EXPECT_FALSE(box_chunks_missing(chunk_box_of(FloatBox{0, 0, 0, 1, 1, 1}), known, chunks));
    EXPECT_TRUE(box_chunks_missing(chunk_box_of(FloatBox{0, 0, 0, 1, 40, 1}), known, chunks));

    BoxCursor box(IntBox{{2, 10, 0}, {3, 10, 0}});
    EXPECT_EQ(next_box_cell_kind(box, chunks), (std::pair{BlockPos{2, 10, 0}, blocks::STONE}));
    EXPECT_EQ(next_box_cell_kind(box, chunks), (std::pair{BlockPos{3, 10, 0}, BlockId{1}})) << "loose gives 1";
    EXPECT_EQ(next_box_cell_kind(box, chunks), std::nullopt);
}

TEST(CellsBoxTest, BoxesAndEnumerationOrder) {
    const FloatBox unit{0.f, 0.f, 0.f, 32.f, 32.f, 32.f};
    const IntBox cells = cell_box_of(unit);
    EXPECT_EQ(cells.min, (BlockPos{0, 0, 0}));
    EXPECT_EQ(cells.max, (BlockPos{31, 31, 31}));
    // For cells the upper bound 32 is exclusive and ends at 31, but the chunk box takes in the
    // chunk that starts at 32: two per axis, eight in all.
    BoxCursor chunks = chunk_box_of(unit);
    std::vector<BlockPos> seen;
    while (auto p = chunks.next()) {
        seen.push_back(*p);
    }
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], (BlockPos{0, 0, 0}));
    EXPECT_EQ(seen[1], (BlockPos{1, 0, 0})) << "x is the inner loop";
    EXPECT_EQ(seen[2], (BlockPos{0, 0, 1}));
    EXPECT_EQ(seen[4], (BlockPos{0, 1, 0})) << "y is the outer loop";

    BoxCursor empty(IntBox{{0, 0, 0}, {-1, 5, 5}});
    EXPECT_EQ(empty.next(), std::nullopt);
    // x already sits at the largest value, so the cursor must test for the end before stepping;
    // stepping first would overflow.
    BoxCursor edge(IntBox{{INT32_MAX, 0, 0}, {INT32_MAX, 1, 0}});
    EXPECT_TRUE(edge.next());
    EXPECT_TRUE(edge.next());
    EXPECT_FALSE(edge.next());

    const FloatBox nan_box{std::nanf(""), 0.f, 0.f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(cell_box_of(nan_box).min.x, 0);

    const std::vector<IntBox> boxes{IntBox{{0, 0, 0}, {1, 1, 1}}, IntBox{{5, 5, 5}, {5, 5, 5}}};
    int calls = 0;
    EXPECT_TRUE(any_cell_in_box(boxes, [&](BlockPos p) {
        ++calls;
        return p.x == 5;
    }));
    // The eight cells of the first box miss, then the single cell of the second hits and ends the
    // search.
    EXPECT_EQ(calls, 9);
}

TEST(CellsBoxTest, MaskExposure) {
    Chunk solid(blocks::STONE);
    Chunk empty;
    EXPECT_FALSE(column_mask_exposed(solid, LocalPos{0, 0, 0}));
    EXPECT_TRUE(column_mask_exposed(empty, LocalPos{31, 31, 31}));
    Chunk c(blocks::STONE);
    // The hole is at x 0, the far end from x 31, so only a wrap round the edge could make the two
    // look like neighbours.
    chunk_set_block(c, LocalPos{0, 5, 5}, blocks::AIR);
    EXPECT_FALSE(column_mask_exposed(c, LocalPos{31, 5, 5})) << "x = 31 never looks across the border";
    EXPECT_TRUE(column_mask_exposed(c, LocalPos{1, 5, 5}));
}

TEST(CellsBoxTest, GeometryAndLists) {
    const FloatBox b{0.f, 0.f, 0.f, 1.f, 1.f, 1.f};
    EXPECT_FLOAT_EQ(distance_to_box(Vec3f{0.5f, 0.5f, 0.5f}, b), 0.0f);
    EXPECT_FLOAT_EQ(distance_to_box(Vec3f{4.f, 5.f, 0.5f}, b), 5.0f);

    std::vector<BlockPos> owner{{1, 0, 0}, {0, 5, 5}, {1, 0, 0}};
    std::vector<BlockPos> spare{{9, 9, 9}};
    // Reserving before the pointer is taken keeps the buffer from moving, so the pointer can prove
    // that owner ends up with spare's storage, emptied of its old cell.
    spare.reserve(64);
    const auto* spare_storage = spare.data();
    const auto sorted = sort_dedup_cells(owner, spare);
    EXPECT_EQ(sorted, (std::vector<BlockPos>{{0, 5, 5}, {1, 0, 0}}));
    EXPECT_TRUE(owner.empty());
    EXPECT_EQ(owner.data(), spare_storage);
    std::vector<BlockPos> many;
    for (int i = 30; i > 0; --i) {
        many.push_back({i % 7, 0, 0});
    }
    std::vector<BlockPos> none;
    EXPECT_EQ(sort_dedup_cells(many, none).size(), 7u);

    std::int32_t radius = 1;
    DiscCursor disc(radius, -1, 1);
    std::vector<DiscOffset> got;
    while (auto o = disc.next()) {
        got.push_back(*o);
    }
    // Offsets run by x, then z; corners such as (1, 1) are out because 1 + 1 exceeds the squared
    // radius 1.
    EXPECT_EQ(got, (std::vector<DiscOffset>{{-1, 0, 1}, {0, -1, 1}, {0, 0, 0}, {0, 1, 1}, {1, 0, 1}}));
    radius = 2;
    // The cursor reads the caller's variable as it goes, so radius has to outlive it. After the
    // first offset, radius 0 leaves just the centre, and the walk ends there though x could run to
    // 2.
    DiscCursor shrinking(radius, -2, 2);
    ASSERT_TRUE(shrinking.next());
    radius = 0;
    auto o = shrinking.next();
    ASSERT_TRUE(o);
    EXPECT_EQ(*o, (DiscOffset{0, 0, 0})) << "a lowered radius takes effect at once";
    EXPECT_FALSE(shrinking.next());

    Vec3f v{1.f, 2.f, 3.f};
    // The low four bits are the strength and the high four the direction; strength 0 adds nothing.
    // 0x41 is strength 1 along z: 1 * 0.25 * 0.5 = 0.125.
    EXPECT_FALSE(add_current_push(v, 0xF0, 0.5f));
    EXPECT_TRUE(add_current_push(v, 0x41, 0.5f));
    EXPECT_FLOAT_EQ(v.x, 1.0f);
    EXPECT_FLOAT_EQ(v.y, 2.0f);
    EXPECT_FLOAT_EQ(v.z, 3.125f);
    Vec3f w{};
    // Strength 15 gives 15 * 0.25 = 3.75, split evenly over x and z for the diagonal direction 2.
    EXPECT_TRUE(add_current_push(w, 0x2F, 1.0f));
    EXPECT_FLOAT_EQ(w.x, 0.70710677f * 3.75f);
    EXPECT_FLOAT_EQ(w.z, 0.70710677f * 3.75f);
}

TEST(CellsBoxTest, ColumnHasFluidSkipsExcluded) {
    CellSet excluded{BlockPos{0, 8, 0}};
    // Fluid sits at y 8 and y 5. The two numbers passed below are depths under the start, both
    // included: 1 to 4 from y 10 covers 9 to 6 and meets just the excluded cell, while 1 to 5 also
    // reaches y 5.
    auto level = [](BlockPos p) { return p.y == 8 || p.y == 5 ? 3 : 0; };
    EXPECT_FALSE(column_has_fluid(BlockPos{0, 10, 0}, 1, 4, &excluded, level));
    EXPECT_TRUE(column_has_fluid(BlockPos{0, 10, 0}, 1, 5, &excluded, level));
    EXPECT_TRUE(column_has_fluid(BlockPos{0, 10, 0}, 2, 2, nullptr, level));
    EXPECT_FALSE(column_has_fluid(BlockPos{0, 10, 0}, 3, 2, nullptr, level)) << "empty range";
}

}  // namespace
}  // namespace voxel_core::world::cells_test
