/*
 * Checks box_overlaps_object against a small world of two crates, a table and an open door. The
 * chunk box passed in picks which listed objects are looked at, and the float box then decides the
 * overlap.
 */
#include <gtest/gtest.h>

#include "game/objects/object_box_query.hpp"

namespace game::objects::cells_objects_test {
namespace {

using voxel_core::world::chunk_box_of;
using voxel_core::world::FloatBox;

TEST(CellsBoxOverlapsObject, ListedUnderTheBoxChunksAndStrict) {
    WorldObjects w;
    ASSERT_TRUE(place_object_checked(w, {1, 0, {31, 64, 0}, 0, 0}));   // crate in chunk x 0
    // Chunks are 32 cells wide: x 31 is the last cell of chunk 0 and x 32 the first of chunk 1, so
    // boxes near x 32 must find crates listed under different chunks.
    ASSERT_TRUE(place_object_checked(w, {2, 0, {32, 64, 5}, 0, 0}));   // crate in chunk x 1
    ASSERT_TRUE(place_object_checked(w, {3, 1, {10, 64, 10}, 0, 0}));  // table
    ASSERT_TRUE(place_object_checked(w, {4, 3, {20, 64, 20}, 0, 1}));  // open door
    struct Case {
        const char* name;
        FloatBox box;
        bool overlaps;
    };
    // Sharing a face is no overlap: a box ending at x 32 misses crate 2, one ending at 32.01
    // enters it.
    const Case cases[] = {
        {"inside the crate", {31.2f, 64.2f, 0.2f, 31.8f, 64.8f, 0.8f}, true},
        {"across the chunk border into the crate", {30.5f, 64.f, 0.f, 32.5f, 65.f, 1.f}, true},
        {"touching the crate's face", {32.f, 64.f, 0.f, 33.f, 65.f, 1.f}, false},
        {"ends on the chunk border, touching crate 2", {31.f, 64.f, 5.f, 32.f, 65.f, 6.f}, false},
        {"ends just past the chunk border", {31.f, 64.f, 5.f, 32.01f, 65.f, 6.f}, true},
        {"between the table legs", {11.f, 64.f, 10.f, 12.f, 65.f, 11.f}, false},
        {"a table leg", {12.f, 65.f, 11.f, 13.f, 66.f, 12.f}, true},
        {"an open door claims its cell", {20.5f, 64.5f, 20.5f, 20.6f, 64.6f, 20.6f}, true},
        {"empty air", {0.f, 80.f, 0.f, 40.f, 90.f, 40.f}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(box_overlaps_object(chunk_box_of(c.box), w, c.box), c.overlaps) << c.name;
    }
    // Only the objects listed under the enumerated chunks are tested.
    const FloatBox crate{31.2f, 64.2f, 0.2f, 31.8f, 64.8f, 0.8f};
    // The float box does overlap crate 1, but x 100 to 101 enumerates chunk 3 and the crate is
    // listed under chunk 0.
    EXPECT_FALSE(box_overlaps_object(chunk_box_of({100.f, 64.f, 0.f, 101.f, 65.f, 1.f}), w, crate));
    // A listed id without a record is passed over.
    w.by_chunk[voxel_core::ChunkPos{3, 2, 0}].insert(99);
    // Cell 100, 64, 0 lies in chunk 3, 2, 0 (100 / 32 = 3, 64 / 32 = 2), so the lookup really
    // meets id 99.
    EXPECT_FALSE(box_overlaps_object(chunk_box_of({100.f, 64.f, 0.f, 101.f, 65.f, 1.f}), w,
                                     FloatBox{100.f, 64.f, 0.f, 101.f, 65.f, 1.f}));
    EXPECT_FALSE(box_overlaps_object(chunk_box_of(crate), WorldObjects{}, crate));
}

}  // namespace
}  // namespace game::objects::cells_objects_test
