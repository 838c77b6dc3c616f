// The camera's exposure from the eye's light: the block light at the eye metered in the lux the
// chunk shader lights faces with, so a torch-lit room at night keeps its grey below white; the
// same view giving the same exposure whatever the eye saw before; a sealed dark room staying dark.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "client/light/light_pages.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/sky.hpp"
#include "client/render/chunk_material.hpp"
#include "client/visuals/eye_light.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::visuals {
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

    explicit Eye(const EyeLight& eye) {
        w.insert_resource(engine::Time{});
        w.insert_resource(SunAngles{150.0f, NIGHT});
        w.insert_resource(eye);
        camera = w.spawn(CameraVisuals{});
        exposure = w.register_system("exposure", UpdateCameraExposure{});
    }
    float run(const EyeLight& eye, engine::Duration dt, int frames) {
        w.resource_mut<EyeLight>() = eye;
        for (int i = 0; i < frames; ++i) {
            w.resource_mut<engine::Time>().advance(dt);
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

}  // namespace
}  // namespace client::visuals
