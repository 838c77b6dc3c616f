/*
 * Checks WorldObjects, which keeps each object by id and lists its id under every chunk its cells
 * touch, and the two questions asked of it: whether a box overlaps an object, and which object a
 * ray meets first. The overlap test goes by claimed space and the ray by solid boxes, so the two
 * can differ within one cell. Placing and removing have to change both maps together, as a stale
 * chunk entry would point to an object that is gone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/objects/world_objects.hpp"

namespace game::objects::object_index_test {
namespace {

using voxel_core::ChunkPos;

ObjectInstance obj(std::uint64_t id, std::uint16_t kind, Cell anchor, std::uint8_t rotation = 0, std::uint8_t state = 0) {
    return {id, kind, anchor, rotation, state};
}

TEST(ObjectIndex, PlaceReplaceAndRemoveKeepBothMapsInStep) {
    WorldObjects w;
    // Id 0 and an unknown kind are refused before either map is touched.
    EXPECT_FALSE(place_object_checked(w, obj(0, 0, {0, 64, 0})));
    EXPECT_FALSE(place_object_checked(w, obj(1, 4, {0, 64, 0})));
    EXPECT_TRUE(w.by_id.empty() && w.by_chunk.empty());

    ASSERT_TRUE(place_object_checked(w, obj(1, 0, {5, 70, 5})));
    // Placing the same id again replaces the entry, so neither map grows.
    ASSERT_TRUE(place_object_checked(w, obj(1, 0, {5, 70, 5})));
    EXPECT_EQ(w.by_id.size(), 1u);
    EXPECT_EQ(w.by_chunk.size(), 1u);
    EXPECT_EQ(w.by_chunk.at(ChunkPos{0, 2, 0}), (std::set<std::uint64_t>{1}));

    // Moving an object takes it off its old chunk.
    ASSERT_TRUE(place_object_checked(w, obj(1, 0, {40, 70, 5})));
    EXPECT_FALSE(w.by_chunk.contains(ChunkPos{0, 2, 0}));
    EXPECT_EQ(w.by_chunk.at(ChunkPos{1, 2, 0}), (std::set<std::uint64_t>{1}));

    // The table covers x 30 to 32 and so is listed under two chunks; the removal must clear both
    // and drop the emptied sets.
    ASSERT_TRUE(place_object_checked(w, obj(2, 1, {30, 0, 0})));
    EXPECT_EQ(w.by_chunk.at(ChunkPos{0, 0, 0}), (std::set<std::uint64_t>{2}));
    EXPECT_EQ(w.by_chunk.at(ChunkPos{1, 0, 0}), (std::set<std::uint64_t>{2}));
    EXPECT_EQ(remove_object_entry(w, 2), obj(2, 1, {30, 0, 0}));
    EXPECT_FALSE(w.by_chunk.contains(ChunkPos{0, 0, 0}));
    EXPECT_FALSE(w.by_chunk.contains(ChunkPos{1, 0, 0}));
    // Removing an id that is not there changes nothing and returns no object.
    EXPECT_EQ(remove_object_entry(w, 2), std::nullopt);
    EXPECT_EQ(remove_object_entry(w, 1)->id, 1u);
    EXPECT_TRUE(w.by_id.empty() && w.by_chunk.empty());
}

TEST(ObjectIndex, OverlapIsStrictAndUsesTheClaimedCells) {
    WorldObjects w;
    ASSERT_TRUE(place_object_checked(w, obj(1, 0, {0, 64, 0})));
    ASSERT_TRUE(place_object_checked(w, obj(2, 1, {10, 64, 10})));
    ASSERT_TRUE(place_object_checked(w, obj(3, 2, {20, 64, 20})));
    ASSERT_TRUE(place_object_checked(w, obj(4, 3, {30, 64, 30}, 0, 1)));
    const auto cell = [](float x, float y, float z) { return ObjectBox{{x, y, z}, {x + 1, y + 1, z + 1}}; };
    struct Case {
        const char* name;
        ObjectBox box;
        bool overlaps;
    };
    // Boxes that only share a face do not overlap, as at x 1 beside the crate. The table leaves
    // the cell between its legs free, while the open door takes its whole cell though its leaf is
    // only 0.18 thick. The last box spans over 60 million chunks along each axis, so stepping
    // through them one by one would not end in useful time.
    const Case cases[] = {
        {"same cell as the crate", cell(0, 64, 0), true},
        {"touching the crate", cell(1, 64, 0), false},
        {"under the table between the legs", cell(11, 64, 10), false},
        {"a table leg", cell(12, 65, 11), true},
        {"the table top", cell(11, 66, 10), true},
        {"doorway opening", cell(21, 64, 20), false},
        {"doorway post", cell(23, 66, 20), true},
        {"open door claims its whole cell", cell(30, 65, 30), true},
        {"nowhere", cell(-50, 64, -50), false},
        {"a box wider than the index", ObjectBox{{-1e9f, -1e9f, -1e9f}, {1e9f, 1e9f, 1e9f}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(object_overlapping_box(w, c.box), c.overlaps) << c.name;
    EXPECT_FALSE(object_overlapping_box(WorldObjects{}, cell(0, 64, 0)));
}

TEST(ObjectIndex, RayHitsTheNearestSolidBox) {
    WorldObjects w;
    ASSERT_TRUE(place_object_checked(w, obj(5, 3, {0, 1, 0})));  // closed door, leaf at z 0..0.18
    const Vec3 from{0.5f, 1.5f, -3.0f};
    const Vec3 along_z{0, 0, 1};
    auto hit = object_ray_hit(w, from, along_z, 5);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->id, 5u);
    // From z -3 to the leaf's near face at z 0.
    EXPECT_FLOAT_EQ(hit->distance, 3.0f);
    EXPECT_EQ(hit->normal, (Cell{0, 0, -1}));
    // Beside the leaf inside the claimed cell: missed.
    EXPECT_FALSE(object_ray_hit(w, Vec3{0.5f, 1.5f, 0.5f}, Vec3{1, 0, 0}, 5));

    // The same id replaces the closed door. The ray runs at x 0.5, outside the turned leaf, and
    // now passes through the doorway.
    ASSERT_TRUE(place_object_checked(w, obj(5, 3, {0, 1, 0}, 0, 1)));  // opened: leaf along x 0..0.18
    EXPECT_FALSE(object_ray_hit(w, from, along_z, 5));

    WorldObjects crates;
    ASSERT_TRUE(place_object_checked(crates, obj(9, 0, {0, 0, 0})));
    ASSERT_TRUE(place_object_checked(crates, obj(4, 0, {2, 0, 0})));
    // A length of 0 is allowed and still finds the crate around the origin, at distance 0 and with
    // no face crossed.
    auto inside = object_ray_hit(crates, Vec3{0.5f, 0.5f, 0.5f}, Vec3{0, 1, 0}, 0);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->id, 9u);
    EXPECT_EQ(inside->distance, 0.0f);
    EXPECT_EQ(inside->normal, (Cell{0, 0, 0}));
    WorldObjects pair;
    ASSERT_TRUE(place_object_checked(pair, obj(9, 0, {0, 0, 0})));
    // Id 4 is smaller than 7 but lies farther along the ray, so it must lose: distance decides
    // first, and the id only breaks ties.
    ASSERT_TRUE(place_object_checked(pair, obj(4, 0, {0, 0, 5})));
    ASSERT_TRUE(place_object_checked(pair, obj(3, 1, {-3, 10, -3})));
    ASSERT_TRUE(place_object_checked(pair, obj(7, 0, {0, 1, 0})));
    // On the seam of crates 9 and 7, whose faces lie at the same distance: the smaller id wins.
    auto tied = object_ray_hit(pair, Vec3{0.5f, 1.0f, -2.0f}, Vec3{0, 0, 1}, 10);
    ASSERT_TRUE(tied);
    EXPECT_EQ(tied->id, 7u);
    // From z -2 the crate is met at z 0.05, as its solid box is set in by 0.05 from the cell it
    // claims.
    EXPECT_FLOAT_EQ(tied->distance, 2.05f);

    // The ray that is too long would meet crate 9 on its way, so no hit there shows that the
    // arguments are turned down and not that the ray missed.
    const struct {
        const char* name;
        Vec3 origin;
        Vec3 dir;
        float length;
    } refused[] = {
        {"too long", {0.5f, 0.5f, -2}, {0, 0, 1}, 64.5f},
        {"NaN origin", {NAN, 0.5f, -2}, {0, 0, 1}, 5},
        {"origin past the world", {15065, 0.5f, -2}, {0, 0, 1}, 5},
        {"no direction", {0.5f, 0.5f, -2}, {0, 0, 0}, 5},
        {"negative length", {0.5f, 0.5f, -2}, {0, 0, 1}, -1},
    };
    for (const auto& r : refused) EXPECT_FALSE(object_ray_hit(crates, r.origin, r.dir, r.length)) << r.name;
}

}  // namespace
}  // namespace game::objects::object_index_test
