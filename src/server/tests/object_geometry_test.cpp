/*
 * Checks the pure geometry of objects: how a quarter turn maps cells, points and boxes from an
 * object's own space into the world, which chunks its cells touch, and which instances count as
 * valid. The functions take only their arguments and share no state, so each check stands alone
 * and compares with numbers worked out by hand.
 */
#include <gtest/gtest.h>

#include "game/objects/object_geometry.hpp"

namespace game::objects::object_geometry_test {
namespace {

using voxel_core::ChunkPos;

ObjectInstance at(std::uint16_t kind, Cell anchor, std::uint8_t rotation = 0) { return {1, kind, anchor, rotation, 0}; }

void expect_box(const ObjectBox& b, Vec3 min, Vec3 max, const char* what) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(b.min[i], min[i]) << what << " min " << i;
        EXPECT_FLOAT_EQ(b.max[i], max[i]) << what << " max " << i;
    }
}

TEST(ObjectGeometry, QuarterTurnsOfTheTable) {
    const Cell support{2, -1, 0};
    // The table is 3 x 2 cells. One turn takes the cell (x, z) to (2 - 1 - z, x), so (2, 0)
    // becomes (1, 2); two turns give (3 - 1 - 2, 2 - 1 - 0) = (0, 1).
    const Cell want[4] = {{2, 63, 0}, {1, 63, 2}, {0, 63, 1}, {0, 63, 0}};
    for (std::uint8_t r = 0; r < 4; ++r) {
        EXPECT_EQ(object_support_cell(at(1, {0, 64, 0}, r), support), want[r]) << "rotation " << int(r);
    }
    const ObjectBox top{{0.0f, 2.2f, 0.0f}, {3.0f, 2.4f, 2.0f}};
    // Odd turns swap the 3 x 2 footprint to 2 x 3. Turning also swaps which corner is the smaller,
    // so min and max must be sorted again afterwards.
    expect_box(object_rotate_box(at(1, {0, 0, 0}, 1), top), {0, 2.2f, 0}, {2, 2.4f, 3}, "rotation 1");
    expect_box(object_rotate_box(at(1, {0, 0, 0}, 2), top), {0, 2.2f, 0}, {3, 2.4f, 2}, "rotation 2");
    expect_box(object_rotate_box(at(1, {0, 0, 0}, 3), top), {0, 2.2f, 0}, {2, 2.4f, 3}, "rotation 3");
    // A point on the local x axis goes round the footprint.
    const Vec3 p{1.0f, 0.0f, 0.0f};
    // Points turn without the - 1 used for cells, as they lie on edges and not in cells: one turn
    // takes (1, 0) to (2 - 0, 1) = (2, 1).
    const Vec3 turned[4] = {{1, 0, 0}, {2, 0, 1}, {2, 0, 2}, {0, 0, 2}};
    for (std::uint8_t r = 0; r < 4; ++r) {
        const auto w = object_local_to_world(at(1, {0, 0, 0}, r), p);
        EXPECT_EQ(w, turned[r]) << "rotation " << int(r);
    }
}

TEST(ObjectGeometry, WorldBoxesAndChunkSpans) {
    const auto crate = at(0, {-1, 10, -33});
    expect_box(object_world_box(crate), {-1, 10, -33}, {0, 11, -32}, "crate");
    // Chunks round down: z -33 lies in chunk -2, since chunk -1 ends at -32.
    EXPECT_EQ(object_cell_span(crate).min, (ChunkPos{-1, 0, -2}));
    EXPECT_EQ(object_cell_span(crate).max, (ChunkPos{-1, 0, -2}));

    expect_box(object_world_box(at(1, {30, 0, 0}, 0)), {30, 0, 0}, {33, 3, 2}, "table r0");
    // Unturned, the table covers x 30 to 32 and reaches chunk 1; turned once it covers 30 and 31
    // and stays in chunk 0.
    EXPECT_EQ(object_cell_span(at(1, {30, 0, 0}, 0)).max, (ChunkPos{1, 0, 0}));
    expect_box(object_world_box(at(1, {30, 0, 0}, 1)), {30, 0, 0}, {32, 3, 3}, "table r1");
    EXPECT_EQ(object_cell_span(at(1, {30, 0, 0}, 1)).max, (ChunkPos{0, 0, 0}));

    // A box that ends exactly at 32 does not touch the next chunk, as its upper faces are
    // exclusive.
    const auto edge = box_chunk_span(ObjectBox{{0, 0, 0}, {32, 32, 32}});
    EXPECT_EQ(edge.min, (ChunkPos{0, 0, 0}));
    EXPECT_EQ(edge.max, (ChunkPos{0, 0, 0}));
    // NaN has no chunk, but the span must still come out as a single one so that walking it ends.
    const auto nan = box_chunk_span(ObjectBox{{NAN, 0, 0}, {NAN, 1, 1}});
    EXPECT_EQ(nan.min, nan.max);

    // An unknown kind has an empty box at its anchor and nothing solid, yet still spans one chunk.
    const auto unknown = at(7, {5, 6, 7});
    expect_box(object_world_box(unknown), {5, 6, 7}, {5, 6, 7}, "kind 7");
    EXPECT_EQ(object_cell_span(unknown).count(), 1u);
    EXPECT_TRUE(object_solid_boxes(unknown).empty());
}

TEST(ObjectGeometry, ValidityRule) {
    struct Case {
        ObjectInstance o;
        bool valid;
    };
    // The footprint has to end by 15000 after turning: a table at x 14998 ends at 15001 unturned
    // but at 15000 when turned. Height works alike: 188 + 4 = 192 fits and 189 + 4 does not.
    // INT32_MAX plus an extent would overflow 32 bits and must still be refused.
    const Case cases[] = {
        {{0, 0, {0, 0, 0}, 0, 0}, false},            // id 0
        {{1, 4, {0, 0, 0}, 0, 0}, false},            // kind 4
        {{1, 0, {0, 0, 0}, 4, 0}, false},            // rotation 4
        {{1, 0, {0, 0, 0}, 0, 2}, false},            // state 2
        {{1, 0, {14999, 0, 0}, 0, 0}, true},
        {{1, 0, {15000, 0, 0}, 0, 0}, false},
        {{1, 1, {14998, 0, 0}, 0, 0}, false},        // extent 3
        {{1, 1, {14998, 0, 0}, 1, 0}, true},         // extent 2
        {{1, 1, {0, 0, 14997}, 1, 0}, true},         // ez 3
        {{1, 1, {0, 0, 14998}, 1, 0}, false},
        {{1, 2, {0, 188, 0}, 0, 0}, true},           // height 4
        {{1, 2, {0, 189, 0}, 0, 0}, false},
        {{1, 3, {0, -64, 0}, 0, 1}, true},
        {{1, 3, {0, -65, 0}, 0, 0}, false},
        {{1, 0, {-15000, 0, -15000}, 0, 0}, true},
        {{1, 0, {-15001, 0, 0}, 0, 0}, false},
        {{1, 0, {0, 0, INT32_MAX}, 0, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(object_is_valid(c.o), c.valid)
            << "kind " << c.o.kind << " at " << c.o.anchor[0] << "," << c.o.anchor[1] << "," << c.o.anchor[2]
            << " r" << int(c.o.rotation);
    }
}

}  // namespace
}  // namespace game::objects::object_geometry_test
