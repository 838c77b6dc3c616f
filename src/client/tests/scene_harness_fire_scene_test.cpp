#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "client/scene_harness/fire_char_look.hpp"
#include "client/scene_harness/fire_scene.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scene_harness/setups.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/messages.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"

namespace client::scene_harness::scene_harness_fire_scene_test {
namespace {

namespace blocks = voxel_core::blocks;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

// The hut's two chunk columns of the fire world: x -1 lies west of the chunk edge.
constexpr voxel_core::ChunkPos HUT_EAST{0, 2, -1}, HUT_WEST{-1, 2, -1};

void mirror_fire_world(ClientWorld& world, std::initializer_list<voxel_core::ChunkPos> chunks) {
    for (const voxel_core::ChunkPos c : chunks)
        world.insert_chunk(c, std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::fire_world_chunk(0, 42, c)));
}

struct HutCount {
    int planks = 0, fires = 0;
};

HutCount count_hut(const ClientWorld& world) {
    HutCount n;
    for (std::int32_t y = 64; y <= 71; ++y)
        for (std::int32_t z = -9; z <= -3; ++z)
            for (std::int32_t x = -2; x <= 6; ++x) {
                const auto b = world.block_at({x, y, z});
                n.planks += b == blocks::PLANKS;
                n.fires += b == blocks::FIRE;
            }
    return n;
}

TEST(FireSceneBurnOut, TheHutLosesItsFiresAndSixFrontPlanksOnceOnReachingPhaseOne) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{{1, 1, 1}});
    app.insert_resource(ClientWorld{});
    app.insert_resource(engine::Messages<ChunkEvent>{});
    app.insert_resource(FireClockSteps{fire_scene_for("fire-char"), 0, 0});
    add_fixture_clearing(app);
    app.finish();
    app.cleanup();
    engine::World& w = app.world();
    mirror_fire_world(w.resource_mut<ClientWorld>(), {HUT_EAST, HUT_WEST});
    ASSERT_EQ(count_hut(w.resource<ClientWorld>()).planks, 84);
    engine::MessageReader<ChunkEvent> events;
    const auto sent = [&] {
        const auto got = events.read(w.resource<engine::Messages<ChunkEvent>>());
        return std::vector<ChunkEvent>(got.begin(), got.end());
    };

    app.update();
    EXPECT_TRUE(sent().empty()) << "phase 0 leaves the hut burning";
    EXPECT_EQ(count_hut(w.resource<ClientWorld>()).fires, 19);

    w.resource_mut<FireClockSteps>().phase = 1;
    app.update();
    const HutCount left = count_hut(w.resource<ClientWorld>());
    EXPECT_EQ(left.fires, 0);
    EXPECT_EQ(left.planks, 78);
    for (const voxel_core::BlockPos p : {voxel_core::BlockPos{0, 66, -4}, {3, 66, -4}, {4, 65, -4}})
        EXPECT_EQ(w.resource<ClientWorld>().block_at(p), blocks::AIR) << p.x << " " << p.y << " " << p.z;
    EXPECT_EQ(w.resource<ClientWorld>().block_at({2, 65, -4}), blocks::AIR);
    EXPECT_EQ(w.resource<ClientWorld>().block_at({1, 65, -4}), blocks::PLANKS) << "the rest of the front stands";
    // One event a chunk in the order first touched (the walk meets x 5 before x -1), faces OR-ed:
    // the east chunk's cells at local x 0, the west chunk's one at local x 31.
    const std::vector<ChunkEvent> want{{ChunkEventKind::Changed, game::mirror::FACE_X_MIN, HUT_EAST, 0},
                                       {ChunkEventKind::Changed, game::mirror::FACE_X_MAX, HUT_WEST, 0}};
    EXPECT_EQ(sent(), want);

    // Once only: the same phase again, or the later ones, leave a rebuilt hut alone.
    mirror_fire_world(w.resource_mut<ClientWorld>(), {HUT_EAST, HUT_WEST});
    for (const std::uint8_t phase : {1, 2, 3}) {
        w.resource_mut<FireClockSteps>().phase = phase;
        app.update();
        EXPECT_TRUE(sent().empty()) << int(phase);
    }
    EXPECT_EQ(count_hut(w.resource<ClientWorld>()).fires, 19);
}

TEST(FireSceneBurnOut, ChunksNotMirroredOrAlreadyClearAreLeftOut) {
    ClientWorld world;
    mirror_fire_world(world, {HUT_EAST});
    const std::vector<ChunkEvent> first = clear_fixture_fires(world);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].pos, HUT_EAST);
    EXPECT_FALSE(first[0].cell) << "many cells changed: no single cell to follow";
    EXPECT_EQ(count_hut(world).fires, 0);
    EXPECT_TRUE(clear_fixture_fires(world).empty()) << "nothing left to clear";
}

// The hut's heating marks are stamped with the clock the scene holds while its world loads and
// settles; char grows 255/8 levels a second of heating, so the fuel beside the fire is fully
// charred in the capture only when the clock has moved 8 s on by then. A clock that stepped a
// sixtieth of a second a settled frame left it at an eighth of its char.
TEST(FireSceneClock, TheHutSceneBurnsLongEnoughToCharItsFuelBeforeTheCapture) {
    const FireSceneRecord* record = fire_scene_for("fire");
    ASSERT_NE(record, nullptr) << "the hut scene's clock would only follow its settle count";
    FireClockSteps steps{record, 0, 0};
    float stamped = 0.0f;
    for (int frame = 0; frame < 20; ++frame) stamped = fire_clock_advance(steps, false);
    const std::uint32_t settle = scene_settle_frames("fire", false);
    float captured = stamped;
    for (std::uint32_t frame = 0; frame < settle; ++frame) captured = fire_clock_advance(steps, true);
    EXPECT_EQ(steps.counter, settle);
    EXPECT_GE(captured - stamped, 8.0f) << "heated from " << stamped << " s to " << captured << " s";
}

// The scene camera draws only near a shot: the warm shot at settled count 59 of phase 2 needs
// the lead frames before it drawn as well, and nothing after it.
TEST(WarmShot, IsDrawnOverItsLeadOnly) {
    struct Case {
        std::uint8_t phase;
        std::uint32_t counter, lead;
        bool draws;
    };
    const Case cases[] = {
        {2, 54, 4, false}, {2, 55, 4, true}, {2, 59, 4, true},  {1, 59, 4, false}, {3, 59, 4, false},
        {2, 60, 4, false}, {2, 21, 37, false}, {2, 22, 37, true}, {2, 0, 100, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(warm_shot_draws(c.phase, c.counter, c.lead), c.draws) << int(c.phase) << " " << c.counter << " " << c.lead;
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fire_scene_test

namespace client::scene_harness::scene_harness_fire_scene_test {
namespace {

TEST(FireSceneFarFire, OnlyTheBeyondScenesListTheirOneFarFireWhichNeverGoesStale) {
    for (const std::string_view scene : {"fire-beyond", "fire-beyond-day", "fire-far", "fire-far-day", "fire-forest", "fire-char"})
        EXPECT_EQ(fire_scene_for(scene)->far_fire, scene.starts_with("fire-beyond") ? 1 : 0) << scene;
    game::mirror::FarFireList list = scene_far_fires();
    ASSERT_EQ(list.fires.size(), 1u);
    const game::mirror::FarFireEntry& e = list.fires[0];
    EXPECT_EQ(e.fire, (game::protocol::far_fires::FarFire{1, {0, 68, -600}, 12, 4, 4, 300}));
    EXPECT_TRUE(std::isinf(e.seen) && e.seen < 0.0);
    EXPECT_TRUE(std::isinf(e.gone) && e.gone > 0.0);
    EXPECT_FALSE(list.expire(1.0e9));
    EXPECT_EQ(list.fires.size(), 1u);
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fire_scene_test
