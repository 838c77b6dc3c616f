/*
 * Runs a world through a whole server life: open_or_create_world makes it, the object, clock and
 * level writers save into the same folder, and a second open has to give everything back. The
 * second test checks that a bad objects.json stops the start.
 */
#include <gtest/gtest.h>

#include "server/persistence/world_start.hpp"
#include "server/tests/persistence_test_support.hpp"

namespace server::persistence::persistence_world_start_test {
namespace {

using testing::TempFolder;
using testing::write_text;

TEST(WorldStart, CreateSaveAndReopen) {
    TempFolder dir;
    WorldOptions opts;
    opts.seed = 1234;
    opts.worldgen = WorldgenKind::Flat;
    opts.fire_spread = false;
    auto first = open_or_create_world(dir.path(), opts);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->world.created);
    EXPECT_TRUE(first->objects.by_id.empty());
    EXPECT_EQ(first->object_persistence.path, dir / "objects.json");

    // What a running server saves: one crate, the clock, a changed level.
    const ObjectInstance crate{1, 0, {3, 64, -3}, 2, 0};
    // Places the crate in memory only; write_objects puts it on disk, with 2 as the next free id
    // because the crate has id 1.
    ASSERT_TRUE(game::objects::place_object_checked(first->objects, crate));
    ASSERT_TRUE(write_objects(collect_object_records(first->objects, 2), dir / "objects.json"));
    const StoredClock clock{0.625, 3600.0f, true, 99.5};
    write_clock_json(first->level, clock);
    LevelValues values = first->world.water;
    // Differs from the value the world was opened with, so save_level_json writes without being
    // forced.
    values.sea_base = 12;
    ASSERT_TRUE(save_level_json(first->level, WorldHeader{1234, WorldgenKind::Flat, false, false}, values, clock,
                                std::nullopt));

    // Default options, so the values checked below have to come from the saved files.
    auto again = open_or_create_world(dir.path(), WorldOptions{});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->world.created);
    EXPECT_EQ(again->world.seed, 1234u);
    EXPECT_EQ(again->world.worldgen, WorldgenKind::Flat);
    EXPECT_FALSE(again->world.fire_spread);
    EXPECT_EQ(again->world.clock, clock);
    EXPECT_EQ(again->world.water.sea_base, 12u);
    EXPECT_EQ(again->world.cloud_seed, first->world.cloud_seed);
    EXPECT_EQ(again->objects.by_id.at(1), crate);
    EXPECT_EQ(again->object_state.next_id, 2u);
    // The comparison base for later saves is filled from the file, not from defaults.
    EXPECT_EQ(again->level.last_values.sea_base, 12u);
}

TEST(WorldStart, AnInvalidObjectsFileStopsStartUp) {
    TempFolder dir;
    // Makes a complete world first, so that objects.json is the only thing that can stop the
    // second open.
    ASSERT_TRUE(open_or_create_world(dir.path(), WorldOptions{}));
    const std::string text = R"({"format":1,"next_id":0,"records":[]})";
    write_text(dir / "objects.json", text);
    auto again = open_or_create_world(dir.path(), WorldOptions{});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, (dir / "objects.json").string() + ": invalid object save version or allocator");
    EXPECT_EQ(testing::read_text(dir / "objects.json"), text);  // kept for the player to repair
}

}  // namespace
}  // namespace server::persistence::persistence_world_start_test
