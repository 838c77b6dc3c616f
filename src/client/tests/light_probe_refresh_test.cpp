// The light probe's hold: remade in the frame of a change and the next, held from the third;
// the thresholds of camera, sun and light strength; more than four lights and a hold that is
// not allowed; the camera lifted onto the ground sphere. And the eye's light in the exposure.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/light/probe_refresh.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/scene.hpp"
#include "engine/world.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/plugin.hpp"

namespace client::light::light_probe_refresh_test {
namespace {

constexpr float R = 6360000.0f;

ProbeSignature sky(glm::vec3 sun, float lux = 100000.0f, glm::vec3 camera = {0.0f, R + 100.0f, 0.0f}) {
    ProbeSignature s;
    s.camera = camera;
    s.lights[0] = {sun, glm::vec3(lux)};
    s.light_count = 1;
    return s;
}

glm::vec3 turned_by(float deg) {
    const float r = deg * 0.017453292f;
    return {std::sin(r), -std::cos(r), 0.0f};
}

// Holds over the frames, one signature a frame.
std::vector<bool> run(ProbeRefresh& p, const std::vector<ProbeSignature>& frames, bool allowed = true) {
    std::vector<bool> held;
    for (const ProbeSignature& s : frames) held.push_back(p.step(s, false, allowed));
    return held;
}

TEST(LightProbeRefresh, RemadeTwiceAfterAChangeThenHeld) {
    ProbeRefresh p;
    const ProbeSignature a = sky(turned_by(10.0f));
    EXPECT_EQ(run(p, {a, a, a, a}), (std::vector<bool>{false, false, true, true}));
    // The sun turns by 0.03 degrees: remade in that frame and the next.
    const ProbeSignature b = sky(turned_by(10.03f));
    EXPECT_EQ(run(p, {b, b, b}), (std::vector<bool>{false, false, true}));
    // 0.01 degrees a frame is seen once it adds up past 0.02 against the stored signature.
    EXPECT_EQ(run(p, {sky(turned_by(10.04f)), sky(turned_by(10.05f))}), (std::vector<bool>{true, false}));
    // The atmosphere's own change.
    const ProbeSignature c = sky(turned_by(10.05f));
    EXPECT_FALSE(p.step(c, true, true));
    EXPECT_EQ(p.stable_frames(), 1);
}

TEST(LightProbeRefresh, CameraAndLightStrengthThresholds) {
    ProbeRefresh p;
    const glm::vec3 sun = turned_by(30.0f);
    run(p, {sky(sun), sky(sun), sky(sun)});
    // Rising by 8 units is the same sky; by 9 it is not.
    EXPECT_TRUE(p.step(sky(sun, 100000.0f, {0.0f, R + 108.0f, 0.0f}), false, true));
    EXPECT_FALSE(p.step(sky(sun, 100000.0f, {0.0f, R + 109.5f, 0.0f}), false, true));
    ProbeRefresh q;
    run(q, {sky(sun), sky(sun), sky(sun)});
    // 0.4 % a frame: held while the stored value stays within 0.5 %.
    EXPECT_TRUE(q.step(sky(sun, 100400.0f), false, true));
    EXPECT_FALSE(q.step(sky(sun, 100803.0f), false, true));
    // NaN is always a change.
    EXPECT_FALSE(q.step(sky(sun, std::nanf("")), false, true));
}

TEST(LightProbeRefresh, FiveLightsNoSkyOrNoHoldRemakeEveryFrame) {
    ProbeRefresh p;
    ProbeSignature five = sky(turned_by(20.0f));
    five.too_many_lights = true;
    EXPECT_EQ(run(p, {five, five, five, five}), (std::vector<bool>(4, false)));
    EXPECT_FALSE(p.step(std::nullopt, false, true));
    const ProbeSignature a = sky(turned_by(20.0f));
    EXPECT_EQ(run(p, {a, a, a, a}, false), (std::vector<bool>(4, false)));
    EXPECT_EQ(run(p, {a, a, a}), (std::vector<bool>{false, false, true}));
}

TEST(LightProbeRefresh, CameraInAtmosphereSpace) {
    const glm::vec3 centre(0.0f, -R, 0.0f);
    // Inside the ground sphere and on it, above the same point: the same position.
    const glm::vec3 below = camera_in_atmosphere({10.0f, -50.0f, 20.0f}, centre, glm::vec3(1.0f), R);
    const glm::vec3 up = glm::normalize(glm::vec3(10.0f, R - 50.0f, 20.0f));
    const glm::vec3 on = camera_in_atmosphere(centre + up * R, centre, glm::vec3(1.0f), R);
    EXPECT_NEAR(glm::length(below), R, 1.0f);
    EXPECT_LT(glm::length(glm::normalize(below) - glm::normalize(on)), 1e-6f);
    EXPECT_EQ(camera_in_atmosphere(centre, centre, glm::vec3(1.0f), R), glm::vec3(0.0f, R, 0.0f));
    // The atmosphere's scale divides.
    EXPECT_NEAR(camera_in_atmosphere({0.0f, 2.0f * R, 0.0f}, {0.0f, 0.0f, 0.0f}, glm::vec3(2.0f), R).y, R, 1.0f);
}

// An offscreen lit scene has no sky entities: its probe follows the scene's sun and its one lit
// view, so a still scene's probe is held instead of remade every frame.
TEST(LightProbeRefresh, ALitSceneIsSeenThroughItsSunAndItsOneView) {
    struct Case {
        const char* name;
        bool sun;
        bool sky_entities;  // the game's atmosphere and sun entities, which come first
        int lit_views;
        bool signed_view;
    };
    for (const Case& c : {Case{"sun and one lit view", true, false, 1, true}, Case{"no sun", false, false, 1, false},
                          Case{"two lit views", true, false, 2, false}, Case{"sky entities", false, true, 0, true}}) {
        SCOPED_TRACE(c.name);
        engine::World w;
        render::Sun sun;
        sun.towards = glm::normalize(glm::vec3(0.3f, 0.8f, 0.2f));
        if (c.sun) w.insert_resource(sun);
        if (c.sky_entities) {
            visuals::Transform planet;
            planet.translation = {0.0f, -R, 0.0f};
            w.spawn(visuals::AtmosphereC{renderer::lit::Atmosphere::earth()}, planet);
            visuals::DirectionalLightC light;
            light.light.direction = -sun.towards;
            light.light.illuminance = 100000.0f;
            w.spawn(light);
        }
        const engine::Entity eye = w.spawn(visuals::ChunkViewer{}, visuals::Transform{glm::vec3(5.0f, 70.0f, -3.0f)});
        if (c.lit_views > 0) w.insert(eye, render::LitView{});
        for (int i = 1; i < c.lit_views; ++i) w.spawn(visuals::Transform{glm::vec3(0.0f)}, render::LitView{});
        const ProbeView view = probe_view(w);
        ASSERT_EQ(view.signature.has_value(), c.signed_view);
        if (!c.signed_view) continue;
        const ProbeSignature& s = *view.signature;
        ASSERT_EQ(s.light_count, 1u);
        EXPECT_LT(glm::length(s.lights[0].direction + sun.towards), 1e-5f) << "the light shines away from the sun";
        EXPECT_GT(s.lights[0].radiance.g, 0.0f);
        EXPECT_NEAR(s.camera.y, R + 70.0f, 1.0f);
        EXPECT_NEAR(s.camera.x, 5.0f, 1e-3f);
        // The same scene a frame later is the same probe, so it is held from the third frame.
        ProbeRefresh p;
        EXPECT_EQ(run(p, {s, *probe_view(w).signature, *probe_view(w).signature}), (std::vector<bool>{false, false, true}));
    }
}

TEST(LightEyeExposure, SkyShareBlockLightAndEnclosureLowerOrFloorTheExposure) {
    visuals::CameraMeter open;
    visuals::EyeLight cave;
    cave.sky_share = 0.0f;
    cave.sealed = true;
    visuals::CameraMeter dark = open;
    visuals::apply_eye_light(dark, cave);
    EXPECT_EQ(dark.v, 0.0f);
    EXPECT_EQ(dark.sealed, 1.0f);
    EXPECT_EQ(dark.lit, 0.0f);
    cave.levels = {14, 9, 3};
    cave.block_lux = 5.0f;
    cave.colour = true;
    visuals::CameraMeter torch = open;
    visuals::apply_eye_light(torch, cave);
    EXPECT_EQ(torch.lit, 1.0f);
    EXPECT_EQ(torch.colour, 1.0f);
    EXPECT_EQ(torch.block_lux, 5.0f);
    const float noon = visuals::sky_meter(60.0f, open);
    const float sealed = visuals::sky_meter(60.0f, dark);
    const float lit_cave = visuals::sky_meter(60.0f, torch);
    EXPECT_LT(sealed, noon - 4.0f);
    EXPECT_GE(lit_cave, sealed);
}

}  // namespace
}  // namespace client::light::light_probe_refresh_test
