// The debris drawing on llvmpipe: a tilted planks body, a cannon ball and a
// wrecking ball on its rope over a grass field, written to a PNG and read back.
#include <gtest/gtest.h>

#include <numbers>

#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/debris/plugin.hpp"
#include "client/debris/pose.hpp"
#include "client/debris/rope.hpp"
#include "client/debris/shapes.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "engine/stages.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::debris {
namespace {

namespace pd = game::protocol::debris;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

// Gives the debris systems what they read from a replicated body: a shape and a pose history, here
// with one pose at tick 1. The quaternion is passed component by component because pd::Quat is
// filled x, y, z, w while glm's constructor takes w first.
engine::Entity spawn_body(engine::World& world, DebrisShape shape, glm::vec3 at, glm::quat rot) {
    DebrisPoseHistory track;
    track.record(1, pd::pack_debris_pose({at.x, at.y, at.z}, pd::Quat{rot.x, rot.y, rot.z, rot.w}));
    return world.spawn(std::move(shape), track);
}

// Shows that things are drawn by difference, not by fixed colours: the scene is captured with the
// bodies, they are despawned, it is captured again, and the same pixels must differ.
TEST(DebrisGpu, BodiesBallsAndARopeAreDrawnWhereTheirPosesPutThem) {
    const auto dir = render::testing::scratch_dir();
    auto app = capture::offscreen_app_base(0);
    render::testing::use_source_shaders(*app);
    app->insert_resource(ClientWorld{});
    app->add_plugin(render::SceneDrawPlugin{});
    app->add_plugin(render::ChunkMaterialPlugin{});
    app->add_plugin(render::ChunkRenderPlugin{});
    app->add_plugin(DebrisPlugin{});
    capture::add_capture_target(*app, 960, 540);
    // The wrecking ball's x and z are the middle of the anchor block at (16, 15, 20), so its rope
    // hangs straight down.
    const glm::vec3 planks_at(10.0f, 11.0f, 12.0f), cannon_at(20.0f, 10.5f, 14.0f), wreck_at(16.5f, 11.0f, 20.5f);
    const glm::vec3 eye(16.0f, 16.0f, 2.0f), centre(16.0f, 11.0f, 16.0f);
    const renderer::CameraPose pose = renderer::look_at(eye, centre, {0.0f, 1.0f, 0.0f});
    // The lambda holds references to the positions and camera pose above, which must still exist
    // when startup runs.
    app->add_systems(engine::Startup, engine::system("test::scene", [&](engine::World& world) {
        ClientWorld& mirror = world.resource_mut<ClientWorld>();
        // Ground at y = 8 under every chunk the mesher needs, and open air above; a stone anchor at y = 15.
        for (int x = -1; x <= 1; ++x)
            for (int z = -1; z <= 1; ++z)
                for (int y = -1; y <= 1; ++y) {
                    const voxel_core::ChunkPos p{x, y, z};
                    mirror.insert_chunk(p, y == 0 ? std::make_shared<const voxel_core::Chunk>(
                                                        render::testing::grass_ground_chunk(voxel_core::blocks::DIRT))
                                                  : std::make_shared<const voxel_core::Chunk>(
                                                        y < 0 ? voxel_core::blocks::STONE : voxel_core::blocks::AIR));
                    // insert_chunk is not given the world, so the load event is sent by hand for
                    // each chunk; set_block below receives the world itself.
                    world.send(ChunkEvent{ChunkEventKind::Loaded, 0, p, 0});
                }
        EXPECT_TRUE(mirror.set_block({16, 15, 20}, voxel_core::blocks::STONE, world));

        DebrisShape planks;
        planks.id = 1;
        planks.sx = 3;
        planks.sy = 2;
        planks.sz = 2;
        planks.palette = {voxel_core::blocks::PLANKS, voxel_core::blocks::BRICKS};
        // Twelve cells, x fastest: planks in the lower layer, bricks in the upper one. The 0 at
        // index 10 = 1 + 3 * (1 + 2 * 1) leaves cell (1, 1, 1) empty.
        planks.cells = {1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 0, 2};
        spawn_body(world, planks, planks_at, glm::angleAxis(0.5f, glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f))));
        DebrisShape cannon{2, 1, 1, 1, 1, {voxel_core::blocks::DEEPSLATE}, {1}, std::nullopt};
        spawn_body(world, cannon, cannon_at, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        // Unlike the cannon ball, this shape has kind 2 and names the stone block set above as its
        // anchor.
        DebrisShape wreck{3, 2, 1, 1, 1, {voxel_core::blocks::DEEPSLATE}, {1}, game::protocol::BlockPos{16, 15, 20}};
        spawn_body(world, wreck, wreck_at, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));

        render::SceneCamera camera;
        // The camera renders into the capture target's image, the one that the captures below
        // write out.
        camera.image = world.resource<client::app::CaptureTarget>().image;
        world.spawn(camera, render::Transform{pose.position, pose.rotation}, render::ChunkViewer{});
        world.insert_resource(render::Sun{glm::normalize(glm::vec3(-0.4f, 1.0f, -0.5f)), glm::vec3(1.0f), glm::vec3(0.35f)});
    }));
    ASSERT_TRUE(app->prepare());
    const auto drawn = [&] {
        std::size_t n = 0;
        app->world().each<const DebrisVisual>([&](engine::Entity, const DebrisVisual&) { ++n; });
        return n;
    };
    const auto& meshing = app->world().resource<render::ChunkMeshing>();
    // Meshing runs in tasks, so the number of frames it takes is not fixed. The loop waits for
    // three visuals and for idle chunk meshing; the cap of 600 updates turns a body that never
    // appears into a failed assertion instead of a hang.
    for (int i = 0; i < 600 && (drawn() < 3 || meshing.pending_chunk_meshes() != 0 || !meshing.jobs.empty()); ++i)
        app->update();
    ASSERT_EQ(drawn(), 3u);
    EXPECT_EQ(app->world().resource<DebrisRender>().rejected, 0u);

    // The three bodies, the rope and an empty patch of grass, as the photo shows them.
    const auto before = dir / "background.png";
    // Each call needs a path that does not exist yet, because the file's appearance is what ends
    // the wait. Existence shows only that the file was created, so five more updates run before it
    // is read.
    const auto capture = [&](const std::filesystem::path& path) {
        client::app::capture_request_target(app->world(), app->world().resource<client::app::CaptureTarget>(), path);
        for (int i = 0; i < 60 && !std::filesystem::exists(path); ++i) app->update();
        for (int i = 0; i < 5; ++i) app->update();
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        return render::testing::read_png(path);
    };
    const auto path = dir / "debris.png";
    const auto image = capture(path);
    ASSERT_EQ(image.width, 960u);
    // Keeps the picture under a fixed name outside this test's own directory. Without
    // overwrite_existing, copy_file would throw once an earlier run had left one there.
    std::filesystem::copy_file(path, std::filesystem::path(TZN_TEST_SCRATCH) / "debris_latest.png",
                               std::filesystem::copy_options::overwrite_existing);

    // Every body gone: the same spots show the grass and the sky behind them.
    std::vector<engine::Entity> bodies;
    // The entities are collected first so that the world is not changed while it is being
    // iterated.
    app->world().each<const DebrisShape>([&](engine::Entity e, const DebrisShape&) { bodies.push_back(e); });
    for (const engine::Entity e : bodies) app->world().despawn(e);
    // A visual outlives its body until the retirement step lets it go, so the count needs some
    // updates to reach 0.
    for (int i = 0; i < 60 && drawn() != 0; ++i) app->update();
    EXPECT_EQ(drawn(), 0u);
    const auto empty = capture(before);

    const float aspect = 960.0f / 540.0f;
    struct Spot {
        const char* name;
        glm::vec3 at;
    };
    // The rope's point lies between the ball's position at y = 11 and the anchor block's underside
    // at y = 15.
    const Spot spots[] = {{"planks body", planks_at + glm::vec3(1.2f, 1.0f, 0.2f)},
                          {"cannon ball", cannon_at},
                          {"wrecking ball", wreck_at},
                          {"rope", glm::vec3(16.5f, 13.6f, 20.5f)}};
    for (const Spot& s : spots) {
        // The projection must use the camera's own pose and the target's 960 by 540 size, or the
        // pixels compared would not be the ones these points fall on.
        const glm::ivec2 px = render::testing::pixel_of(pose, aspect, s.at, 960, 540);
        EXPECT_GT(render::testing::colour_distance(render::testing::rgb_at(image, px),
                                                   render::testing::rgb_at(empty, px)),
                  60)
            << s.name << " at " << px.x << "," << px.y;
    }
}

}  // namespace
}  // namespace client::debris
