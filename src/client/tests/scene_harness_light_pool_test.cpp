// The pool series' frame schedule (every shot's own frame drawn, the last one too, by the count
// the shots are taken by) and the debris scene's body: its placement, its spawn at start-up for that scene alone, and the checks' rays
// meeting it, so the side ratio of the pool probe is measured.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/debris/plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/scene_harness/light_checks.hpp"
#include "client/scene_harness/light_debris.hpp"
#include "client/scene_harness/light_pool.hpp"
#include "client/scene_harness/light_steps.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client_scene_harness_light_pool_test {

namespace {

namespace wg = voxel_core::worldgen;
using namespace client::scene_harness;
using game::mirror::ClientWorld;

// Each settled frame as the scene app runs it: the series' step first, then the draw decision.
// Returns the shots taken on a frame that nothing drew.
std::vector<std::uint32_t> undrawn_shots(PoolShots shots, const std::vector<bool>& settled) {
    std::vector<std::uint32_t> out;
    std::uint32_t c = 0;
    for (const bool s : settled) {
        c = s ? c + 1 : 0;
        shots.counter = c;
        const auto shot = pool_shot_due(shots, c);
        if (shot && !pool_series_draws(shots)) out.push_back(*shot);
    }
    return out;
}

TEST(LightSteps, EveryPoolShotIsTakenOnAFrameThatIsDrawn) {
    const std::vector<bool> steady(60, true);
    std::vector<bool> broken(60, true);
    broken[20] = false;  // a settle loss after shot 11 (settled frame 19)
    struct Case {
        const char* what;
        std::uint32_t last;
        std::vector<bool> settled;
    } cases[] = {
        {"the cave's 32 shots", 31, steady},
        {"the debris scene's one shot", 0, steady},
        {"32 shots across a settle loss", 31, broken},
    };
    for (const Case& c : cases) EXPECT_EQ(undrawn_shots(PoolShots{0, 0, c.last, {}}, c.settled), std::vector<std::uint32_t>{}) << c.what;

    struct Frame {
        std::uint32_t next, last, c;
        bool drawn;
    } frames[] = {
        {0, 31, 3, false}, {0, 31, 4, true},    // four frames led in before shot 0 at 8
        {32, 31, 39, true}, {32, 31, 40, false},  // the last shot's own frame, then nothing
        {1, 0, 8, true},   {1, 0, 9, false},
        {12, 31, 5, false}, {12, 31, 16, true},   // after a settle loss: led in again to shot 12 at 20
    };
    for (const Frame& f : frames)
        EXPECT_EQ(pool_series_draws(PoolShots{f.c, f.next, f.last, {}}), f.drawn) << f.next << " " << f.last << " " << f.c;

    // The run's own settle count may lag the series' by a frame or more: the shot's frame is drawn all the same.
    engine::World w;
    w.insert_resource(PoolShots{8, 1, 0, {}});
    EXPECT_TRUE(light_steps_draw(w, 3, 36)) << "shot 0 taken at the series' count 8";
    w.resource_mut<PoolShots>().counter = 9;
    EXPECT_FALSE(light_steps_draw(w, 8, 36)) << "nothing left to draw at the run's count 8";
}

TEST(LightDebris, TheBodyStandsBesideTheTorchTurnedToIt) {
    const LightDebrisBody body = light_debris_body();
    EXPECT_EQ(body.shape.sx * body.shape.sy * body.shape.sz, 8);
    EXPECT_TRUE(std::all_of(body.shape.cells.begin(), body.shape.cells.end(), [](std::uint8_t c) { return c == 1; }));
    EXPECT_EQ(body.shape.palette, std::vector<std::uint16_t>{voxel_core::blocks::STONE});
    float lowest = 1e9f;
    for (int i = 0; i < 8; ++i)
        lowest = std::min(lowest, (body.transform.rotation * glm::vec3(2 * (i & 1), 2 * ((i >> 1) & 1), 2 * (i >> 2)) +
                                   body.transform.translation).y);
    EXPECT_NEAR(lowest, 65.0f, 1e-5f) << "resting on the field";
    const glm::vec3 centre = body.transform.rotation * glm::vec3(1.0f) + body.transform.translation;
    EXPECT_NEAR(centre.x, 3.414f, 1e-5f);
    EXPECT_NEAR(centre.z, 0.5f, 1e-5f);
    EXPECT_NEAR(glm::degrees(glm::angle(body.transform.rotation)), 45.0f, 1e-3f);

    const DebrisBox box = light_debris_box();
    EXPECT_EQ(box.rotation, body.transform.rotation);
    EXPECT_EQ(box.translation, body.transform.translation);
    EXPECT_EQ(box.size, glm::vec3(2.0f));
    EXPECT_EQ(box.facing_point, glm::vec3(0.5f, 65.5f, 0.5f)) << "the torch cell's centre";
}

TEST(LightDebris, OnlyTheDebrisSceneSpawnsItsBodyAtStartUp) {
    for (const char* scene : {"light-debris", "light-cave", "light-night"}) {
        engine::App app;
        renderer::RenderAssets assets;
        app.insert_resource(client::render::MeshAssets{&assets});
        app.insert_resource(client::render::ChunkMaterial{assets.add_material({})});
        add_light_debris(app, *scene_row_by_name(scene)->row);
        app.update();
        app.update();
        std::vector<client::render::Transform> bodies;
        app.world().query<const client::debris::DebrisVisual, const client::render::Transform>().each(
            [&](const client::debris::DebrisVisual&, const client::render::Transform& t) { bodies.push_back(t); });
        if (std::string(scene) != "light-debris") {
            EXPECT_TRUE(bodies.empty()) << scene;
            continue;
        }
        ASSERT_EQ(bodies.size(), 1u) << "spawned once";
        EXPECT_EQ(bodies[0], light_debris_body().transform);
    }
}

// The debris field around its torch, as the scene world holds it.
ClientWorld debris_field() {
    ClientWorld world;
    for (std::int32_t cx = -2; cx <= 1; ++cx)
        for (std::int32_t cy = 1; cy <= 2; ++cy)
            for (std::int32_t cz = -2; cz <= 1; ++cz) {
                wg::FixtureChunk made = wg::light_world_chunk(wg::LIGHT_DEBRIS, 1, {cx, cy, cz});
                world.insert_chunk({cx, cy, cz}, std::make_shared<voxel_core::Chunk>(std::move(made.chunk)));
            }
    return world;
}

bool logged(const LightCheckResult& r, const std::string& part) {
    return std::any_of(r.info.begin(), r.info.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The capture and the pool-off frame alike: both sides of the body measured, neither brighter.
TEST(LightDebris, TheChecksRaysMeetTheBodySoTheSideRatioIsMeasured) {
    constexpr std::uint32_t W = 320, H = 180;
    const SceneRow& row = *scene_row_by_name("light-debris")->row;
    const ClientWorld world = debris_field();
    const std::vector<std::uint8_t> grey(W * H * 4, 100);
    {
        PoolProbeStore& store = pool_probe_store();
        const std::lock_guard hold(store.lock);
        store.active = true;
        store.pool_off = std::make_shared<const std::vector<std::uint8_t>>(grey);
        store.records.assign(1, PoolRecord{});
    }
    LightRunInputs run;
    run.scene = "light-debris";
    run.image = grey;
    run.width = W;
    run.height = H;
    run.camera = scene_camera(row, 1);
    const LightCheckResult r = light_scene_checks(run, world, BloomViews{});
    EXPECT_FALSE(logged(r, "crop debris-lit luma n/a")) << "the lit sides are seen";
    EXPECT_FALSE(logged(r, "crop debris-far luma n/a")) << "the far sides are seen";
    EXPECT_TRUE(logged(r, "crop debris-lit luma 100.0 rgb 100.0 100.0 100.0 samples "));
    EXPECT_TRUE(logged(r, "side: Some((1.0, 1.0))")) << "measured on both frames";
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(*r.failure, "scene light-debris: E97 debris side ratio 1.000 under 1.3 or not above pool off 1.000");
    {
        PoolProbeStore& store = pool_probe_store();
        const std::lock_guard hold(store.lock);
        store.active = false;
        store.pool_off.reset();
        store.records.clear();
    }
}

}  // namespace

}  // namespace client_scene_harness_light_pool_test
