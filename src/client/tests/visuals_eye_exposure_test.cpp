// The camera's exposure from the eye's light: the block light at the eye metered in the lux the
// chunk shader lights faces with, so a torch-lit room at night keeps its grey below white; the
// same view giving the same exposure whatever the eye saw before; a sealed dark room staying dark;
// a lit scene's view exposed by day for the daylight that reaches its eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "client/spans/frame_spans.hpp"
#include "client/light/light_pages.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/sky.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/render/chunk_material.hpp"
#include "client/visuals/eye_light.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_view.hpp"
#include "client/visuals/sun.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "voxel_core/blocks.hpp"

namespace client::visuals::visuals_eye_exposure_test {
namespace {

constexpr float NIGHT = -30.0f;

std::uint32_t probe_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16);
}

// The eye light the light state gives for a camera sample and a sky level at the eye.
EyeLight eye_of(std::uint32_t probe, std::uint8_t sky_level, bool sealed) {
    engine::World w;
    light::BlockLight block;
    block.probe_light = probe;
    block.near_lit = probe != 0;
    w.insert_resource(std::move(block));
    light::SkyLight sky;
    sky.viewer_level = sky_level;
    sky.viewer_sky = light::sky_factor(sky_level);
    sky.viewer_buried = sealed;
    w.insert_resource(std::move(sky));
    w.insert_resource(EyeLight{});
    light::update_eye_light(w);
    return w.resource<EyeLight>();
}

float ev_of(const EyeLight& eye, float elevation) {
    CameraMeter m;
    apply_eye_light(m, eye);
    return sky_meter(elevation, m);
}

TEST(EyeExposure, TorchLightAtNightIsMeteredInTheLuxItLightsWith) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 3> levels;
        std::uint8_t sky;
    };
    const Case cases[] = {
        {"beside a torch under a roof", {14, 10, 4}, 10},
        {"a few blocks from a torch, sealed in", {9, 6, 2}, 0},
        {"a lamp across an open courtyard", {11, 11, 11}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [r, g, b] = c.levels;
        const EyeLight eye = eye_of(probe_of(r, g, b), c.sky, c.sky == 0);
        const auto rgb = light::block_light_color(r, g, b, render::light_law_on());
        const float lux = (0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]) * render::BLOCK_LIGHT_UNIT_LUX;
        EXPECT_FLOAT_EQ(eye.block_lux, lux);
        // A mid-grey wall lit as the eye is, exposed at the metered EV: grey, not white.
        const float grey = 0.18f / 3.14159265f * lux * renderer::lit::exposure_of(ev_of(eye, NIGHT));
        EXPECT_GT(grey, 0.1f);
        EXPECT_LT(grey, 1.0f);
    }
}

struct Eye {
    engine::World w;
    engine::SystemId exposure;
    engine::Entity camera;

    explicit Eye(const EyeLight& eye, float elevation = NIGHT) {
        w.insert_resource(engine::Time{});
        w.insert_resource(engine::RealTime{std::chrono::steady_clock::now()});
        w.insert_resource(SunAngles{150.0f, elevation});
        w.insert_resource(eye);
        camera = w.spawn(CameraVisuals{});
        exposure = w.register_system("exposure", UpdateCameraExposure{});
    }
    // Frames `dt` apart on the wall clock; the game clock steps at most 125 ms a frame, as the
    // joined client's does.
    float run(const EyeLight& eye, engine::Duration dt, int frames) {
        w.resource_mut<EyeLight>() = eye;
        for (int i = 0; i < frames; ++i) {
            w.resource_mut<engine::RealTime>().advance(dt);
            w.resource_mut<engine::Time>().advance(std::min<engine::Duration>(dt, std::chrono::milliseconds(125)));
            EXPECT_TRUE(w.run_system(exposure));
        }
        return w.get<CameraVisuals>(camera)->ev100;
    }
};

TEST(EyeExposure, TheSameViewGivesTheSameExposureAndADarkRoomStaysDark) {
    using namespace std::chrono_literals;
    const EyeLight room = eye_of(0, 0, true);
    const EyeLight street = eye_of(probe_of(13, 13, 13), 15, false);
    // The first frame already holds the view's exposure: no start of its own.
    Eye fresh(room);
    const float first = fresh.run(room, 16ms, 1);
    EXPECT_FLOAT_EQ(first, ev_of(room, NIGHT));
    // An eye that came in from a lit street ends where the one that started inside is.
    Eye walked(street);
    walked.run(street, 16ms, 200);
    const float settled = walked.run(room, 33ms, 600);
    EXPECT_NEAR(settled, fresh.run(room, 16ms, 600), 1e-3f);
    // A sealed room without light keeps the sealed eye's floor, never adapting brighter.
    EXPECT_NEAR(settled, -2.737f, 1e-3f);
}

// A client that joins can see the eye sealed for a moment while the chunks around it stream in,
// then open sky: a client drawing a frame a second settles back in the same wall-clock seconds as one
// drawing sixty, so two windows at one spot agree a few seconds on.
TEST(EyeExposure, ASlowClientSettlesInTheSameSecondsAsAFastOne) {
    using namespace std::chrono_literals;
    constexpr float NOON = 45.0f;
    const EyeLight open = eye_of(0, 15, false), buried = eye_of(0, 0, true);
    const float settled = ev_of(open, NOON);
    struct Case {
        const char* name;
        engine::Duration frame;
    };
    for (const Case& c : {Case{"a frame a second", 1000ms}, Case{"sixty frames a second", 16667us}}) {
        SCOPED_TRACE(c.name);
        Eye eye(open, NOON);
        eye.run(open, c.frame, 1);
        const float dipped = eye.run(buried, c.frame, int(1s / c.frame));
        EXPECT_LT(dipped, settled - 0.5f) << "a second sealed is felt";
        EXPECT_NEAR(eye.run(open, c.frame, int(10s / c.frame)), settled, 0.05f) << "10 s after";
    }
}

// The light state, the eye and the exposure of the game in one app over a mirrored world, for
// the order in which its chunks arrive.
struct Client {
    engine::App app;
    std::optional<engine::Entity> camera;
    glm::vec3 eye;

    // `more` adds the systems of the game around these before the app is prepared.
    explicit Client(glm::vec3 at, const std::function<void(engine::App&)>& more = {}) : eye(at) {
        app.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{2, 2, 1}});
        app.insert_resource(game::mirror::ClientWorld{});
        app.add_message<game::mirror::ChunkEvent>();
        app.insert_resource(InstantSky{});
        app.add_plugin(light::LightPlugin{});
        app.add_plugin(light::SkyPlugin{});
        app.add_plugin(VisualsPlugin{preset_record(FixedPreset::Low)});
        if (more) more(app);
        EXPECT_TRUE(app.prepare().has_value());
        app.world().resource_mut<SunAngles>() = SunAngles{270.0f, NIGHT};
    }
    void spawn_camera() {
        const CameraSettings s = visuals_settings_from(preset_record(FixedPreset::Low));
        Transform t;
        t.translation = eye;
        camera = app.world().spawn(ChunkViewer{}, s.visuals, s.range, t);
    }
    void deliver(voxel_core::ChunkPos p, const voxel_core::Chunk& c) {
        app.world().resource_mut<game::mirror::ClientWorld>().insert_chunk(p, std::make_shared<const voxel_core::Chunk>(c));
        app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, p, 0});
    }
    float ev() { return app.world().get<CameraVisuals>(*camera)->ev100; }
    const EyeLight& eye_light() { return app.world().resource<EyeLight>(); }
    // Frames until the block-light and sky-light jobs have been idle for ten frames (a minute at most).
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int idle = 0; idle < 10 && std::chrono::steady_clock::now() < deadline;) {
            app.update();
            const auto& block = app.world().resource<light::BlockLight>();
            const auto& sky = app.world().resource<light::SkyLight>();
            const bool quiet = block.jobs.queued().empty() && block.jobs.in_flight().empty() && block.dirty.empty() &&
                               sky.jobs.queued().empty() && sky.jobs.in_flight().empty() && sky.pending.empty();
            idle = quiet ? idle + 1 : 0;
        }
    }
};

void put(voxel_core::Chunk& c, int x, int y, int z, voxel_core::BlockId id) {
    voxel_core::chunk_set_block(c, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(z)}, id);
}

// Grass at y = 8; a planked porch roof at y = 15 over x 6..19, z 6..25, with a torch in one
// corner; the chunks of 5 x 5 columns, layers -2..5.
std::vector<std::pair<voxel_core::ChunkPos, voxel_core::Chunk>> porch_world() {
    namespace blocks = voxel_core::blocks;
    voxel_core::Chunk ground;
    for (int y = 0; y <= 8; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) put(ground, x, y, z, y == 8 ? blocks::GRASS : blocks::STONE);
    voxel_core::Chunk porch = ground;
    for (int z = 6; z <= 25; ++z)
        for (int x = 6; x <= 19; ++x) put(porch, x, 15, z, blocks::PLANKS);
    put(porch, 7, 9, 24, blocks::TORCH);
    std::vector<std::pair<voxel_core::ChunkPos, voxel_core::Chunk>> out;
    for (int x = -2; x <= 2; ++x)
        for (int z = -2; z <= 2; ++z)
            for (int y = -2; y <= 5; ++y)
                out.emplace_back(voxel_core::ChunkPos{x, y, z}, y < 0 ? voxel_core::Chunk(blocks::STONE)
                                                                 : y > 0 ? voxel_core::Chunk()
                                                                         : (x == 0 && z == 0 ? porch : ground));
    return out;
}

// A lit scene's view reads the eye's sky share: an eye the sky's light does not reach at all is
// exposed by day and at twilight as the night opposite (at least a full night) and sees no air, so a torch-lit
// cave looks the same at noon as at midnight; an eye some sky light reaches (a hall the sun shines
// into), an open eye, or one before the light state exists keeps the open sky's exposure and air.
TEST(EyeExposure, ALitViewByDayIsExposedAsAtNightOnlyWhereNoSkyLightReachesItsEye) {
    const auto light_of = [](float elevation, std::optional<EyeLight> eye) {
        const float e = glm::radians(elevation);
        render::SceneSky sky;
        sky.eye = eye;
        return render::lit_scene_light(render::Sun{{0.0f, std::sin(e), -std::cos(e)}}, render::LitView{}, 40.0f, sky);
    };
    const float noon = light_of(45.0f, std::nullopt).camera.ev100, midnight = light_of(-45.0f, std::nullopt).camera.ev100;
    ASSERT_GT(noon, midnight + 10.0f);
    const EyeLight cave = eye_of(probe_of(13, 11, 8), 0, false);
    const float none = atmosphere_scale(0.0f);
    struct Case {
        const char* name;
        float elevation;
        std::optional<EyeLight> eye;
        float ev, air;
    };
    const Case cases[] = {
        {"a torch-lit cave at noon", 45.0f, cave, midnight, none},
        {"the same cave at midnight", -45.0f, cave, midnight, none},
        {"the same cave at dawn, as in full night", 2.0f, cave, light_of(-18.0f, std::nullopt).camera.ev100, none},
        {"the same cave at sunset, the sun just under", -0.5f, cave, light_of(-18.0f, std::nullopt).camera.ev100, none},
        {"a hall some sky light reaches", 45.0f, eye_of(0, 8, false), noon, 1.0f},
        {"open sky at noon", 45.0f, eye_of(0, 15, false), noon, 1.0f},
        {"no light state yet", 45.0f, std::nullopt, noon, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const render::LitSceneLight light = light_of(c.elevation, c.eye);
        EXPECT_FLOAT_EQ(light.camera.ev100, c.ev);
        ASSERT_TRUE(light.camera.atmosphere);
        EXPECT_FLOAT_EQ(light.camera.atmosphere->transform[0][0], c.air);
        EXPECT_FLOAT_EQ(light.camera.atmosphere->transform[1][1], c.air);
    }
}

TEST(EyeExposure, TheSameSpotGivesTheSameEyeAndExposureWhateverOrderTheChunksCameIn) {
    const auto world = porch_world();
    const auto near_first = [](glm::vec3 eye) {
        auto w = porch_world();
        const glm::vec3 c = glm::floor(eye / 32.0f);
        std::stable_sort(w.begin(), w.end(), [&](const auto& a, const auto& b) {
            const auto d = [&](voxel_core::ChunkPos p) { return glm::length(glm::vec3(p.x, p.y, p.z) - c); };
            return d(a.first) < d(b.first);
        });
        return w;
    };
    struct Spot {
        const char* name;
        glm::vec3 eye;
    };
    const Spot spots[] = {
        {"under the porch near its edge", {18.5f, 10.6f, 16.5f}},
        {"deep under the porch", {12.5f, 10.6f, 16.5f}},
        {"beside the torch under the porch", {8.5f, 10.6f, 23.5f}},
        {"in the open", {40.5f, 10.6f, 16.5f}},
    };
    for (const Spot& spot : spots) {
        SCOPED_TRACE(spot.name);
        // Joined before the world: the camera first, the chunks one a frame, nearest first.
        Client streamed(spot.eye);
        streamed.spawn_camera();
        for (const auto& [p, c] : near_first(spot.eye)) {
            streamed.deliver(p, c);
            streamed.app.update();
        }
        streamed.settle();
        // The farthest first.
        Client reversed(spot.eye);
        reversed.spawn_camera();
        auto far_first = near_first(spot.eye);
        std::reverse(far_first.begin(), far_first.end());
        for (const auto& [p, c] : far_first) {
            reversed.deliver(p, c);
            reversed.app.update();
        }
        reversed.settle();
        // The whole world at once, the camera a few frames later.
        Client joined(spot.eye);
        for (const auto& [p, c] : world) joined.deliver(p, c);
        for (int i = 0; i < 3; ++i) joined.app.update();
        joined.spawn_camera();
        joined.settle();

        // Joined in the open and walked to the spot once the world was in.
        Client walked(glm::vec3(40.5f, 10.6f, 16.5f));
        for (const auto& [p, c] : world) walked.deliver(p, c);
        walked.spawn_camera();
        walked.settle();
        walked.app.world().get_mut<Transform>(*walked.camera)->translation = spot.eye;
        walked.settle();

        for (Client* other : {&reversed, &joined, &walked}) {
            EXPECT_EQ(other->eye_light().sky_share, streamed.eye_light().sky_share);
            EXPECT_EQ(other->eye_light().levels, streamed.eye_light().levels);
            EXPECT_EQ(other->eye_light().sealed, streamed.eye_light().sealed);
            EXPECT_EQ(other->eye_light().colour, streamed.eye_light().colour);
            EXPECT_NEAR(other->ev(), streamed.ev(), 1e-4f);
        }
        std::cout << spot.name << ": sky share " << streamed.eye_light().sky_share << ", EV100 " << streamed.ev() << " / "
                  << reversed.ev() << " / " << joined.ev() << " / " << walked.ev() << "\n";
    }
}

// The play camera waits at its placeholder, in a flat world deep inside the ground, until it
// follows the player; the frame it first moves to the player, the eye is read where it now
// stands, not in the ground it left.
struct Follow {
    std::optional<glm::vec3> player;
};

TEST(EyeExposure, TheEyeIsReadWhereTheCameraStandsInTheFrameItFollowsThePlayer) {
    Client c(glm::vec3(0.5f, -20.0f, 0.5f), [](engine::App& app) {
        app.insert_resource(Follow{});
        app.add_systems(engine::PostUpdate, engine::system(std::string(frame_order::FOLLOW_CAMERA), [](engine::World& w) {
            const auto& follow = w.resource<Follow>();
            if (!follow.player) return;
            w.query<Transform>().with<ChunkViewer>().each([&](Transform& t) { t.translation = *follow.player; });
        }));
    });
    for (const auto& [p, chunk] : porch_world()) c.deliver(p, chunk);
    c.spawn_camera();
    c.settle();
    ASSERT_TRUE(c.eye_light().sealed) << "the placeholder's eye inside the ground";
    c.app.world().resource_mut<Follow>().player = glm::vec3(40.5f, 10.6f, 16.5f);
    c.app.update();
    EXPECT_EQ(c.eye_light().sky_share, 1.0f);
    EXPECT_FALSE(c.eye_light().sealed);
    // The next frame's exposure is the open eye's.
    c.app.update();
    EXPECT_FLOAT_EQ(c.ev(), ev_of(c.eye_light(), NIGHT));
}

// The frame-time report's light row reads the frame trace's light span: the page build writes
// its own time there every frame it runs, so an unmeasured span never passes for a free one.
TEST(EyeExposure, ThePageBuildWritesItsTimeIntoTheLightSpanOfEachFrame) {
    constexpr std::chrono::nanoseconds UNWRITTEN = std::chrono::hours(1);
    Client c(glm::vec3(40.5f, 10.6f, 16.5f), [&](engine::App& app) {
        spans::FrameSpans spans;
        spans.spans.fill(UNWRITTEN);
        app.insert_resource(spans);
    });
    for (const auto& [p, chunk] : porch_world()) c.deliver(p, chunk);
    c.spawn_camera();
    for (int frame = 0; frame < 3; ++frame) {
        c.app.world().resource_mut<spans::FrameSpans>().spans[spans::SPAN_LIGHT] = UNWRITTEN;
        c.app.update();
        const auto& spans = c.app.world().resource<spans::FrameSpans>().spans;
        EXPECT_LT(spans[spans::SPAN_LIGHT], UNWRITTEN) << "frame " << frame;
        EXPECT_GT(spans[spans::SPAN_LIGHT], std::chrono::nanoseconds{0}) << "frame " << frame;
    }
}

// A stone hall over the middle chunk, x 4..27, y 9..20, z 4..27, open only through a doorway at
// z = 4 (x 15..17, y 9..11); the rest as in the porch world.
std::vector<std::pair<voxel_core::ChunkPos, voxel_core::Chunk>> hall_world() {
    namespace blocks = voxel_core::blocks;
    auto world = porch_world();
    voxel_core::Chunk hall;
    for (auto& [p, c] : world)
        if (p.x == 1 && p.y == 0 && p.z == 1) hall = c;  // the plain ground
    for (int y = 9; y <= 20; ++y)
        for (int z = 4; z <= 27; ++z)
            for (int x = 4; x <= 27; ++x) {
                const bool shell = x == 4 || x == 27 || y == 20 || z == 4 || z == 27;
                const bool door = z == 4 && x >= 15 && x <= 17 && y <= 11;
                if (shell && !door) put(hall, x, y, z, blocks::STONE);
            }
    for (auto& [p, c] : world)
        if (p.x == 0 && p.y == 0 && p.z == 0) c = hall;
    return world;
}

// By day, an eye deep in a hall that sees only its dark walls adapts toward the dark; turned to
// the doorway, whose daylight its view rays reach, it keeps the exposure of the light at the eye.
TEST(EyeExposure, ByDayAnEyeLookingIntoTheDarkAdaptsToItAndOneLookingOutOfTheDoorwayDoesNot) {
    constexpr float DAY = 45.0f;
    Client c(glm::vec3(16.5f, 10.6f, 20.5f));
    for (const auto& [p, chunk] : hall_world()) c.deliver(p, chunk);
    c.spawn_camera();
    c.app.world().resource_mut<SunAngles>() = SunAngles{180.0f, DAY};
    c.settle();
    ASSERT_FALSE(c.eye_light().sealed) << "the doorway's light reaches the sub-blocks around the eye";
    const auto& view = c.app.world().resource<ViewSky>();
    // Facing the doorway (the camera looks along -z): the middle ray leaves the hall.
    EXPECT_EQ(*std::max_element(view.levels.begin(), view.levels.end()), 15);
    const float out = c.ev();
    EXPECT_FLOAT_EQ(out, ev_of(c.eye_light(), DAY));
    // Turned to the back wall: every ray ends in the hall's dark.
    c.app.world().get_mut<Transform>(*c.camera)->rotation = glm::angleAxis(glm::radians(180.0f), glm::vec3(0, 1, 0));
    c.app.update();
    for (std::uint8_t level : view.levels) EXPECT_EQ(level, 0);
    CameraMeter dark;
    apply_eye_light(dark, c.eye_light());
    dark.look = -40.0f;
    EXPECT_FLOAT_EQ(c.ev(), sky_meter(DAY, dark));
    EXPECT_LT(c.ev(), out - 2.0f);
}

}  // namespace
}  // namespace client::visuals::visuals_eye_exposure_test
