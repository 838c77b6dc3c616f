// The world-wide wind and the weather at the camera, and what they write into the chunk
// material: the wetness vector of both instances and the water's wind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/render/chunk_material.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/weather.hpp"
#include "client/wind/wind.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/weather_view.hpp"

namespace client::wind_weather_test {
namespace {

TEST(Wind, TheSeedFixesTheWindAndItSwingsSmoothly) {
    const std::uint32_t seeds[] = {0u, 1u, 0xDEADBEEFu, 77u};
    for (const std::uint32_t seed : seeds) {
        const glm::vec2 b = wind::base_wind(seed);
        const float base = std::sqrt(b.x * b.x + b.y * b.y);
        EXPECT_GE(base, 4.0f);
        EXPECT_LT(base, 7.0f);
        for (const double t : {0.0, 250.0, 1199.9, 1e6}) {
            const glm::vec3 v = wind::wind_at(seed, t);
            EXPECT_EQ(v, wind::wind_at(seed, t)) << "the same seed and clock, the same wind";
            EXPECT_EQ(v.y, 0.0f);
            EXPECT_NEAR(std::sqrt(v.x * v.x + v.z * v.z), base, 1.0001f);
            // Within 15 degrees of the base direction.
            EXPECT_GT((v.x * b.x + v.z * b.y) / (std::sqrt(v.x * v.x + v.z * v.z) * base), 0.9659f);
        }
        for (const double k : {1.0, 2.0, 7.0}) {
            const glm::vec3 before = wind::wind_at(seed, 600.0 * k - 1e-6), after = wind::wind_at(seed, 600.0 * k);
            EXPECT_NEAR(before.x, after.x, 1e-4f) << "continuous at the bucket edge " << k;
            EXPECT_NEAR(before.z, after.z, 1e-4f);
        }
    }
    EXPECT_EQ(wind::wind_step(0), 0xE220A8397B1DCDAFull) << "SplitMix64's first output";
    EXPECT_EQ(wind::wind_at(5, std::nan("")), wind::wind_at(5, 0.0)) << "a clock that is no number counts as 0";
}

struct MaterialWorld {
    engine::App app;
    engine::World& w = app.world();
    renderer::RenderAssets assets;
    renderer::MaterialId block, water;
    MaterialWorld() {
        app.add_plugin(engine::TimePlugin{});
        renderer::Material m;
        m.uniforms = render::encode_chunk_uniforms(render::ChunkExt{}, render::block_base());
        block = assets.add_material(m);
        water = assets.add_material(m);
        w.insert_resource(render::MeshAssets{&assets});
        w.insert_resource(render::ChunkMaterial{block});
        w.insert_resource(render::WaterMaterial{water});
    }
    glm::vec4 at(renderer::MaterialId id, std::size_t offset) const {
        glm::vec4 v;
        std::memcpy(&v[0], assets.material(id)->uniforms.data() + offset, 16);
        return v;
    }
    std::uint64_t version(renderer::MaterialId id) const { return assets.material_entry(id)->version; }
};

TEST(Wind, TheWaterTakesTheBaseWindOnlyWhenItChanges) {
    MaterialWorld m;
    wind::Wind held{42.5, 9u, {}, true};
    m.w.insert_resource(held);
    wind::push_water_wind(m.w);
    const glm::vec2 b = wind::base_wind(9u);
    EXPECT_EQ(m.at(m.water, render::chunk_block::WIND), glm::vec4(b.x, b.y, 1.0f, 42.5f)) << "a held wind's clock";
    EXPECT_EQ(m.at(m.block, render::chunk_block::WIND), glm::vec4(0.0f, 0.0f, 0.0f, -1.0f)) << "the blocks keep theirs";
    const std::uint64_t v = m.version(m.water);
    wind::push_water_wind(m.w);
    EXPECT_EQ(m.version(m.water), v) << "the same value raises no change";
    visuals::FeatureSwitches off;
    off.set(visuals::Feature::Waves, false);
    m.w.insert_resource(off);
    m.w.resource_mut<wind::Wind>().held = false;
    wind::push_water_wind(m.w);
    EXPECT_EQ(m.at(m.water, render::chunk_block::WIND), glm::vec4(b.x, b.y, 0.0f, -1.0f));

    // The weather's wind replaces the generated one, unless the weather is switched off.
    m.w.insert_resource(weather::Weather{glm::vec3(2.0f, 0.0f, -3.0f)});
    wind::update_wind(m.w);
    EXPECT_EQ(m.w.resource<wind::Wind>().velocity, glm::vec3(2.0f, 0.0f, -3.0f));
    m.w.resource_mut<visuals::FeatureSwitches>().set(visuals::Feature::Weather, false);
    wind::update_wind(m.w);
    EXPECT_EQ(m.w.resource<wind::Wind>().velocity, wind::wind_at(9u, m.w.resource<wind::Wind>().time));

    // The world's seed from the Welcome replaces the start-up seed.
    m.w.insert_resource(game::mirror::WorldInfo{77u});
    wind::update_wind(m.w);
    EXPECT_EQ(m.w.resource<wind::Wind>().seed, 77u);
    EXPECT_EQ(m.w.resource<wind::Wind>().velocity, wind::wind_at(77u, m.w.resource<wind::Wind>().time));
}

TEST(WetSurfaces, TheWetnessVector) {
    struct Case {
        float wet, rain;
        glm::vec4 want;
    };
    const float p08 = 0.5625f * 0.5625f * (3.0f - 2.0f * 0.5625f);
    const Case cases[] = {
        {0.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
        {0.8f, 0.0f, {0.796875f, 0.0f, 0.0f, p08}},
        {0.95f, 0.0f, {0.953125f, 0.0f, 0.0f, 1.0f}},
        {1.7f, 0.0f, {1.0f, 0.0f, 0.0f, 1.0f}},
        {0.0f, 3.3f, {0.0f, 3.25f, 0.203125f, 0.0f}},
        {0.0f, 3.31f, {0.0f, 3.25f, 0.203125f, 0.0f}},
        {0.0f, 9.0f, {0.0f, 9.0f, 0.5f, 0.0f}},
        {0.0f, -2.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
        {0.0f, std::nanf(""), {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        const glm::vec4 v = weather::wetness_vector(c.wet, c.rain);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(v[i], c.want[i]) << c.wet << " " << c.rain << " lane " << i;
    }
    EXPECT_NEAR(p08, 0.5933f, 1e-4f);
    // tau jumping from 0 to 30 reaches about 30 (1 - 1/e) after 20 s, whatever the frame rate.
    for (const float dt : {1.0f / 30.0f, 1.0f / 144.0f}) {
        float s = 0.0f;
        for (int i = 0; i < static_cast<int>(std::lround(20.0f / dt)); ++i) s = weather::smooth_tau(s, 30.0f, dt);
        EXPECT_NEAR(s, 30.0f * (1.0f - std::exp(-1.0f)), 0.05f) << dt;
    }
}

TEST(WetSurfaces, TheCamerasWeatherReachesBothInstancesOnce) {
    MaterialWorld m;
    m.app.add_plugin(weather::WeatherPlugin{});
    const engine::Entity cam = m.w.spawn();
    m.w.insert(cam, visuals::ChunkViewer{});
    m.w.insert(cam, visuals::Transform{});
    m.app.update();
    // No weather anywhere: the defaults, no wind, and the dry vector written once.
    const auto& dry = m.w.resource<weather::Weather>();
    EXPECT_EQ(dry.at_camera.cover, 0.0f);
    EXPECT_EQ(dry.at_camera.rain, 0.0f);
    EXPECT_EQ(dry.at_camera.temp, 12.0f);
    EXPECT_FALSE(dry.wind.has_value());
    EXPECT_EQ(m.at(m.block, render::chunk_block::WEATHER), glm::vec4(0.0f));

    // A mature storm over the camera: its rain, its cover and its depth.
    auto& view = m.w.resource_mut<game::mirror::WeatherView>();
    ::weather::PackedStorm storm;
    storm.radius = 50;  // 800 m
    storm.strength = 255;
    storm.phase = 1;
    view.storms.push_back({0, {storm}, 0, 0});
    const std::uint64_t before = m.version(m.water);
    m.app.update();
    const auto& wet = m.w.resource<weather::Weather>();
    EXPECT_FLOAT_EQ(wet.at_camera.rain, 40.0f);
    EXPECT_FLOAT_EQ(wet.at_camera.cover, 1.0f);
    EXPECT_FLOAT_EQ(m.at(m.water, render::chunk_block::WEATHER).y, 40.0f);
    EXPECT_FLOAT_EQ(m.at(m.block, render::chunk_block::WEATHER).z, 0.5f);
    m.app.update();
    EXPECT_EQ(m.version(m.water), before + 1) << "unchanged weather writes nothing";
    // The storm 1 km away: no rain, the anvil's cover.
    m.w.get_mut<visuals::Transform>(cam)->translation = {1000.0f, 60.0f, 0.0f};
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().at_camera.rain, 0.0f);
    EXPECT_NEAR(m.w.resource<weather::Weather>().at_camera.cover, 0.291f, 1e-3f);
}

// The camera at the centre of a storm that rains 40 mm/h there, as its weather clock moves.
struct RainingCamera : ::testing::Test {
    MaterialWorld m;
    ::weather::PackedStorm storm;

    RainingCamera() {
        m.app.add_plugin(weather::WeatherPlugin{});
        const engine::Entity cam = m.w.spawn();
        m.w.insert(cam, visuals::ChunkViewer{});
        m.w.insert(cam, visuals::Transform{});
        storm.radius = 50;
        storm.strength = 255;
        storm.phase = 1;
    }
};

TEST_F(RainingCamera, TheWeatherClockRunsOnWhileTheListsLackAnAnchor) {
    constexpr std::uint64_t ANCHOR = 5 * 1920 + 10;
    m.w.resource_mut<game::mirror::WeatherView>().storms.push_back({5, {storm}, 100, ANCHOR});
    m.w.insert_resource(game::client_net::PredictedPlayer{120, {}, {}});
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().tick, ANCHOR + 20);
    EXPECT_FLOAT_EQ(m.w.resource<weather::Weather>().at_camera.rain, 40.0f);

    // The list of the same step resent without an anchor (a ring change before the new centre
    // tile is complete): the clock carries on from the last anchor and the storm still rains.
    m.w.resource_mut<game::mirror::WeatherView>().storms.back() = {5, {storm}, ::weather::NO_ANCHOR, 0};
    m.w.resource_mut<game::client_net::PredictedPlayer>().seq = 130;
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().tick, ANCHOR + 30);
    EXPECT_FLOAT_EQ(m.w.resource<weather::Weather>().at_camera.rain, 40.0f);

    // A view emptied by the end of the connection forgets the anchor.
    m.w.resource_mut<game::mirror::WeatherView>().storms.clear();
    m.app.update();
    m.w.resource_mut<game::mirror::WeatherView>().storms.push_back({5, {storm}, ::weather::NO_ANCHOR, 0});
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().tick, 0u);
}

TEST_F(RainingCamera, ThePausedClockHoldsTheWeatherUntilAFreshAnchor) {
    constexpr std::uint64_t ANCHOR = 5 * 1920 + 10;
    auto& view = m.w.resource_mut<game::mirror::WeatherView>();
    view.storms.push_back({5, {storm}, 100, ANCHOR});
    view.storms.push_back({6, {storm}, 100, ANCHOR});
    m.w.insert_resource(game::client_net::PredictedPlayer{120, {}, {}});
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().tick, ANCHOR + 20);

    // Inputs go on for two minutes while the server's clock stands: the weather stands with it
    // (read by the inputs, the anchor would be three steps on, past every list and tile held).
    m.w.insert_resource(game::mirror::DayClock{ANCHOR + 15, 1000, 0.5f, 1200.0f, true});
    m.w.resource_mut<game::client_net::PredictedPlayer>().seq = 120 + 7680;
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().tick, ANCHOR + 15);
    EXPECT_FLOAT_EQ(m.w.resource<weather::Weather>().at_camera.rain, 40.0f);

    // Running again, the old anchor is as far off: the server's clock estimate carries on.
    m.w.insert_resource(game::mirror::DayClock{ANCHOR + 15, 1000, 0.5f, 1200.0f, false});
    m.w.insert_resource(game::mirror::ServerClock{true, 0.0, 1010.0});
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().tick, ANCHOR + 35);
    EXPECT_FLOAT_EQ(m.w.resource<weather::Weather>().at_camera.rain, 40.0f);

    // A list anchored after the pause takes over once the inputs reach it.
    m.w.resource_mut<game::mirror::WeatherView>().storms.back() = {6, {storm}, 120 + 7700, ANCHOR + 100};
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().tick, ANCHOR + 35) << "not reached by the inputs yet";
    m.w.resource_mut<game::client_net::PredictedPlayer>().seq = 120 + 7710;
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().tick, ANCHOR + 110);
}

TEST_F(RainingCamera, NeverAnchoredTheWeatherFollowsTheServersClock) {
    // A spectator sends no inputs: its lists' anchors (its last input + 64) are never reached.
    m.w.resource_mut<game::mirror::WeatherView>().storms.push_back({5, {storm}, 64, 5 * 1920 + 64});
    m.w.insert_resource(game::client_net::PredictedPlayer{0, {}, {}});
    m.w.insert_resource(game::mirror::DayClock{5 * 1920 + 15, 1000, 0.5f, 1200.0f, false});
    m.w.insert_resource(game::mirror::ServerClock{true, 0.0, 1010.0});
    m.app.update();
    EXPECT_EQ(m.w.resource<weather::Weather>().tick, 5 * 1920 + 35);
    EXPECT_FLOAT_EQ(m.w.resource<weather::Weather>().at_camera.rain, 40.0f);
}

}  // namespace
}  // namespace client::wind_weather_test
