// The cloud cover's sources, the map task and the weather texture, in a headless app.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "base/tests/waits.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/weather/textures.hpp"
#include "client/weather/weather.hpp"
#include "client/wind/wind.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/mirror/weather_view.hpp"

namespace client::clouds::clouds_cover_test {
namespace {

// `assets` is declared before `app`, so it is destroyed after it: the app's `MeshAssets` resource
// holds a raw pointer to it for the app's whole life.
struct CloudsApp {
    renderer::RenderAssets assets;
    engine::App app;
    engine::Entity camera;

    // `before` runs ahead of `CloudsPlugin`, so switches, a style or a fixed cover it inserts are
    // already there when the plugin is added. Passing `nullopt` for `values` leaves the tier to be
    // taken from the live graphics. The wind seed is pinned to 5, which is why the tests compare
    // with `base_cover_byte(5)`.
    explicit CloudsApp(std::function<void(engine::App&)> before = {}, std::optional<CloudValues> values = CloudValues{2, 3, 0}) {
        app.add_plugin(engine::MinimalPlugins{});
        app.insert_resource(render::MeshAssets{&assets});
        wind::Wind wind;
        wind.seed = 5;
        wind.held = true;
        app.insert_resource(wind);
        app.insert_resource(visuals::SunAngles{});
        if (before) before(app);
        app.add_plugin(CloudsPlugin{values});
        camera = app.world().spawn(visuals::ChunkViewer{}, visuals::Transform{{100.0f, 80.0f, 100.0f}});
    }
    engine::World& w() { return app.world(); }

    // Frames until the condition holds; false after the shared deadline.
    bool update_until(const std::function<bool()>& done) {
        // The condition is tested after each update, so one that needs a single frame returns
        // without sleeping. The 2 ms pause gives the background tasks time to finish between
        // frames.
        const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < until) {
            app.update();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Reads the first byte of the current cover image's first upload. It also gives 0 when the
    // texture or its upload is absent, so a non-zero expectation proves that an image is there,
    // while a zero one does not.
    std::uint8_t cover_image_byte() {
        const auto* t = assets.texture(w().resource<CloudCover>().image);
        return t && !t->value.uploads.empty() && !t->value.uploads[0].bytes.empty() ? t->value.uploads[0].bytes[0] : 0;
    }
};

TEST(CloudCoverApp, TheSeedsCoverFollowsTheStartCoverAndItsMapsArrive) {
    CloudsApp a;
    a.app.update();
    EXPECT_EQ(a.w().resource<CloudImages>().values, (CloudValues{2, 3, 0}));
    EXPECT_FALSE(a.w().resource<CloudImages>().seed) << "placeholders until the maps arrive";
    // The expected cover is built from the byte in the same way as the app's, byte / 255 in float,
    // so the exact comparison below can hold.
    const float seed_cover = static_cast<float>(base_cover_byte(5)) / 255.0f;
    ASSERT_TRUE(a.update_until([&] { return a.w().resource<CloudCover>().cover == seed_cover; })) << "awaited the seed's cover";
    EXPECT_EQ(a.cover_image_byte(), base_cover_byte(5));
    // With no weather in this app the optical depth stays at the seed cover's 27; the weather test
    // below sees it replaced and then restored.
    EXPECT_EQ(a.w().resource<CloudTau>().value, 27.0f);
    ASSERT_TRUE(a.update_until([&] { return a.w().resource<CloudImages>().seed == 5u; })) << "awaited the seed's maps";
    // Taken as a copy, since the resource is rewritten when the next seed's maps land and the old
    // ids are needed then to show that their textures are gone.
    const CloudImages first = a.w().resource<CloudImages>();
    const auto* large = a.assets.texture(first.large);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->value.desc.mip_levels, 9u);
    EXPECT_EQ(large->value.desc.format, renderer::PixelFormat::R8);
    a.app.update();
    EXPECT_FALSE(a.w().resource<CloudMapTask>().task.valid()) << "the same seed starts no new task";
    EXPECT_NE(a.w().resource<CloudParams>(), CloudParams{}) << "the parameters follow once the maps are ready";

    // A new seed: one task; the old images stay until its maps land, then all seven go.
    a.w().resource_mut<wind::Wind>().seed = 6;
    a.app.update();
    EXPECT_TRUE(a.w().resource<CloudMapTask>().task.valid());
    ASSERT_TRUE(a.update_until([&] { return a.w().resource<CloudImages>().seed == 6u; })) << "awaited the new seed's maps";
    EXPECT_EQ(a.assets.texture(first.large), nullptr);
    EXPECT_EQ(a.assets.texture(first.fine), nullptr);
    EXPECT_EQ(a.w().resource<CloudImages>().shadow, first.shadow) << "the shadow image is not a map";
}

TEST(CloudCoverApp, TheTierComesFromTheLiveGraphicsAtStartUp) {
    struct Case {
        visuals::FixedPreset preset;
        CloudValues want;
    };
    for (const Case& c : {Case{visuals::FixedPreset::Low, {2, 3, 0}}, Case{visuals::FixedPreset::High, {1, 6, 1024}}}) {
        // `nullopt` must be passed explicitly, as leaving the argument out would give the fixed
        // values {2, 3, 0} and the preset would never be consulted.
        CloudsApp a([](engine::App&) {}, std::nullopt);
        // The visuals come after the world's render plugins.
        const visuals::GraphicsSettings g = visuals::preset_record(c.preset);
        // Inserted after the plugin but before the first update, so this passes only if the tier
        // is read when the first frame runs and not while the plugin is being added.
        a.w().insert_resource(visuals::LiveVisuals{g, g});
        a.app.update();
        EXPECT_EQ(a.w().resource<CloudImages>().values, c.want);
        EXPECT_EQ(a.w().resource<CloudMapTask>().values, c.want);
    }
}

TEST(CloudCoverApp, TheStyleGivenAtStartUpStays) {
    // No frame is run here: the smooth default must exist as soon as the plugin has been added.
    CloudsApp smooth;
    EXPECT_EQ(smooth.w().resource<CloudStyle>(), CloudStyle::Smooth);
    CloudsApp blocky([](engine::App& app) { app.insert_resource(CloudStyle::Blocky); });
    // The parameters keep their defaults until the maps are ready, so the style number can be
    // checked only after this wait.
    ASSERT_TRUE(blocky.update_until([&] { return blocky.w().resource<CloudMapTask>().ready != 0; })) << "awaited the maps";
    EXPECT_EQ(blocky.w().resource<CloudStyle>(), CloudStyle::Blocky);
    EXPECT_EQ(blocky.w().resource<CloudParams>().style, 1u);
}

TEST(CloudCoverApp, AFixedCoverBeatsEverything) {
    CloudsApp a([](engine::App& app) { app.insert_resource(FixedCloudCover{0.3f}); });
    // Several frames are run so that a seed task, or a cover derived from the seed, would have had
    // the chance to replace the fixed value.
    for (int i = 0; i < 5; ++i) a.app.update();
    // The resource keeps the exact 0.3, while the image holds the rounded byte; 77 / 255 would be
    // about 0.302.
    EXPECT_EQ(a.w().resource<CloudCover>().cover, 0.3f);
    EXPECT_EQ(a.cover_image_byte(), 77) << "round(76.5)";
    EXPECT_FALSE(a.w().resource<CoverField>().task.valid()) << "no seed task under a fixed cover";
}

TEST(CloudCoverApp, CloudsOffHoldZeroAndMakeNoImages) {
    CloudsApp a([](engine::App& app) {
        visuals::FeatureSwitches s;
        s.set(visuals::Feature::Clouds, false);
        app.insert_resource(s);
    });
    // The cover is checked in each frame and not just at the end, so a seed cover that showed for
    // one frame and was then cleared would fail too.
    for (int i = 0; i < 10; ++i) {
        a.app.update();
        ASSERT_EQ(a.w().resource<CloudCover>().cover, 0.0f);
    }
    EXPECT_EQ(a.cover_image_byte(), 0);
    EXPECT_FALSE(a.w().has_resource<CloudImages>());
    EXPECT_FALSE(a.w().has_resource<CloudMapTask>());
    EXPECT_FALSE(a.w().resource<CoverField>().task.valid());
    EXPECT_FALSE(a.w().resource<CoverField>().result);
    EXPECT_EQ(a.w().resource<CloudParams>(), CloudParams{});
}

TEST(CloudCoverApp, TheWeatherTakesTheCoverWhileItsRegionHasArrived) {
    CloudsApp a;
    // The seed's cover has to land first, because its image is what the clouds must fall back to
    // once the camera leaves the weather's region.
    ASSERT_TRUE(a.update_until([&] { return a.w().resource<CoverField>().result.has_value(); })) << "awaited the seed cover";
    const renderer::TextureId seed_image = a.w().resource<CloudCover>().image;

    // The weather around the camera: its region held, a texture of cover bytes, the sampled weather.
    game::mirror::WeatherView view;
    // One tile at region (0, 0) with a single step: enough for the region around the camera at
    // (100, 100) to count as arrived.
    view.tiles.push_back({0, 0, {game::mirror::WeatherStep{}}});
    a.w().insert_resource(view);
    weather::Weather weather;
    weather.at_camera.cover = 0.9f;
    weather.tau_smoothed = 40.0f;
    a.w().insert_resource(weather);
    renderer::TextureData data = weather::textures::weather_texture_data();
    const glm::vec2 origin = weather::textures::texture_origin(100.0f, 100.0f);
    // Texels are four bytes with the cover first, indexed as 4 * (row * 64 + column), with z as
    // the row and x as the column. The origin lies 32 cells of 500 m below the camera's cell, so
    // (32, 32) is the cell under the camera and row 36 is 4 * 500 = 2000 m further along z.
    data.uploads[0].bytes[4 * (32 * 64 + 32)] = 128;
    data.uploads[0].bytes[4 * (36 * 64 + 32)] = 255;  // 2000 m away: inside the window
    data.uploads[0].bytes[4 * (32 * 64 + 40)] = 254;  // 4000 m away: outside
    weather::textures::WeatherTextures tex;
    tex.image = a.assets.add_texture(std::move(data));
    tex.origin = origin;
    a.w().insert_resource(tex);
    a.app.update();
    EXPECT_EQ(a.w().resource<CloudCover>().cover, 0.9f);
    EXPECT_EQ(a.w().resource<CloudCover>().image, tex.image);
    // The seed's image is set aside in `pending` rather than dropped while the weather's image is
    // in use, so it can come back without a new task.
    EXPECT_EQ(a.w().resource<CoverField>().pending, seed_image);
    EXPECT_EQ(a.w().resource<CloudTau>().value, 40.0f);
    EXPECT_TRUE(a.w().resource<CoverFrame>().valid);
    // The largest byte of the window, 255 / 255 = 1, and not the 128 / 255 = 0.50 of the camera's
    // own cell. It is separate from `CloudCover::cover`, which is the weather sampled at the
    // camera, 0.9.
    EXPECT_EQ(a.w().resource<CoverFrame>().cover, 1.0f);
    EXPECT_EQ(a.w().resource<CoverFrame>().origin, origin);

    // Into a region that has not arrived: the seed's image, cover and depth in the same frame.
    a.w().get_mut<visuals::Transform>(a.camera)->translation.x = 40000.0f;
    a.app.update();
    EXPECT_EQ(a.w().resource<CloudCover>().image, seed_image);
    EXPECT_EQ(a.w().resource<CloudCover>().cover, static_cast<float>(base_cover_byte(5)) / 255.0f);
    EXPECT_EQ(a.w().resource<CloudTau>().value, 27.0f);
    EXPECT_FALSE(a.w().resource<CoverFrame>().valid);
}

TEST(CloudCoverApp, TheRainStreakAtTheCameraRidesInTheFineWind) {
    CloudsApp a;
    ASSERT_TRUE(a.update_until([&] { return a.w().resource<CloudMapTask>().ready != 0; })) << "awaited the maps";
    a.app.update();
    // The baseline for the cases below: rain may change z alone, so x, y and w must match these
    // values exactly in each case.
    const glm::vec4 calm = a.w().resource<CloudParams>().fine_wind;
    EXPECT_EQ(calm.z, 0.0f) << "no weather, no streak";
    ASSERT_NE(glm::vec2(calm.x, calm.y), glm::vec2(0.0f)) << "the fine drift is there to be kept";

    // The wet surfaces' streak: rain quantised to 1/8, over 8, capped, halved.
    struct Case {
        float rain, streak;
    };
    // For 3.3: 3.3 * 8 = 26.4 rounds to 26, so the rain is 3.25; 3.25 / 8 = 0.40625, halved is
    // 0.203125. 3.31 gives 26.48 and falls on the same step. From 8 upwards the ratio is capped at
    // 1, hence 0.5. Negative and NaN rain must both give 0, so that no NaN gets into the
    // parameters.
    const Case cases[] = {{0.0f, 0.0f},  {3.3f, 0.203125f}, {3.31f, 0.203125f}, {8.0f, 0.5f},
                          {40.0f, 0.5f}, {-2.0f, 0.0f},     {std::nanf(""), 0.0f}};
    a.w().insert_resource(weather::Weather{});
    for (const Case& c : cases) {
        // `WeatherPlugin` is not added in this test, so the rain is written by hand and the cloud
        // systems see exactly the case's value.
        a.w().resource_mut<weather::Weather>().at_camera.rain = c.rain;
        a.app.update();
        const glm::vec4 f = a.w().resource<CloudParams>().fine_wind;
        EXPECT_EQ(f.z, c.streak) << c.rain;
        EXPECT_EQ(f.z, weather::wetness_vector(0.0f, c.rain).z) << "the chunk material's streak, " << c.rain;
        EXPECT_EQ(glm::vec3(f.x, f.y, f.w), glm::vec3(calm.x, calm.y, calm.w)) << c.rain;
    }
    // The weather switched off: the clouds read none of it.
    visuals::FeatureSwitches off;
    off.set(visuals::Feature::Weather, false);
    a.w().insert_resource(off);
    a.app.update();
    EXPECT_EQ(a.w().resource<CloudParams>().fine_wind.z, 0.0f);
}

TEST(CloudCoverApp, TheSampledStormsStreakReachesTheCloudsInItsFrame) {
    // Unlike the test above, the real weather plugin does the sampling here, so this also checks
    // order: the sample must be taken before the cloud parameters are built, or the streak would
    // lag by one frame.
    CloudsApp a([](engine::App& app) { app.add_plugin(weather::WeatherPlugin{}); });
    ASSERT_TRUE(a.update_until([&] { return a.w().resource<CloudMapTask>().ready != 0; })) << "awaited the maps";
    a.app.update();
    EXPECT_EQ(a.w().resource<CloudParams>().fine_wind.z, 0.0f);
    // A mature storm over the camera: its rain sampled and in the parameters the same frame.
    ::weather::PackedStorm storm;
    // Centred on the camera's x and z of 100, so the camera stands in the middle of the storm.
    storm.x = 100;
    storm.z = 100;
    storm.radius = 50;
    storm.strength = 255;
    storm.phase = 1;
    a.w().resource_mut<game::mirror::WeatherView>().storms.push_back({0, {storm}, 0, 0});
    a.app.update();
    // 8 is where the streak reaches its cap, so any rain from there up gives exactly 0.5 and the
    // next check does not depend on the storm's precise rain.
    ASSERT_GE(a.w().resource<weather::Weather>().at_camera.rain, 8.0f);
    EXPECT_EQ(a.w().resource<CloudParams>().fine_wind.z, 0.5f);
    // Out of its rain: the streak goes in the frame the sample does.
    a.w().get_mut<visuals::Transform>(a.camera)->translation.x = 1200.0f;
    a.app.update();
    ASSERT_EQ(a.w().resource<weather::Weather>().at_camera.rain, 0.0f);
    EXPECT_EQ(a.w().resource<CloudParams>().fine_wind.z, 0.0f);
}

TEST(CloudCoverApp, OnlyTheCloudSystemsCountInTheCloudSpan) {
    CloudsApp a([](engine::App& app) {
        // Spins for 300 ms inside `Update`, so a span that measured the whole schedule instead of
        // the cloud systems alone could not stay below the 300 ms limit checked below.
        app.add_systems(engine::Update, engine::system("test::slow", [](engine::World&) {
                            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                            while (std::chrono::steady_clock::now() < until) {
                            }
                        }));
    });
    a.app.update();
    a.app.update();
    const auto span = a.w().resource<spans::FrameSpans>().spans[spans::SPAN_CLOUDS];
    EXPECT_GT(span.count(), 0);
    EXPECT_LT(span, std::chrono::milliseconds(300));
    // The cloud systems add their time to this shared counter, and it is emptied into `FrameSpans`
    // each frame; anything left over would be counted again in the next one.
    EXPECT_EQ(a.w().resource<CloudSpanTotal>().cell->load(), 0u) << "swapped out each frame";
}

TEST(CloudCoverWindow, LargestByteNearTheCamera) {
    std::vector<std::uint8_t> tex(64 * 64 * 4, 0);
    // With 500 m cells from this origin the camera is in column 32 (x 1000 to 1500) and row 32 (z
    // -1000 to -500). Column 37 is thus five cells east, and column 38 one more.
    const glm::vec2 origin{-15000.0f, -17000.0f};
    const glm::vec2 cam{1234.0f, -750.0f};
    EXPECT_EQ(weather_cover_near(tex, origin, cam), 0);
    tex[4 * (32 * 64 + 37)] = 200;  // 2500 m east: inside
    EXPECT_EQ(weather_cover_near(tex, origin, cam), 200);
    tex[4 * (32 * 64 + 38)] = 250;  // past 2548 m
    EXPECT_EQ(weather_cover_near(tex, origin, cam), 200);
    // 100 bytes hold just 25 texels, so the window around row 32 lies beyond the end. Such cells
    // count as full cover, 255, not as clear sky, and are not read.
    EXPECT_EQ(weather_cover_near(std::vector<std::uint8_t>(100, 0), origin, cam), 255) << "cells past the data";
}

// ---- the weather texture

TEST(WeatherTexture, OriginAndBytes) {
    // The camera's position is rounded down, not towards zero: 1234 goes to 1000 and -750 to
    // -1000. Taking off 32 * 500 = 16000 then gives (-15000, -17000).
    EXPECT_EQ(weather::textures::texture_origin(1234.0f, -750.0f), glm::vec2(-15000.0f, -17000.0f));
    struct Case {
        float cover, tau, rain, anvil;
        std::array<std::uint8_t, 4> want;
    };
    // The bytes are cover, tau, rain and anvil. Tau fits 255 * log2(1 + tau) / 12: 15 gives 4 / 12
    // of 255 = 85, and 4095 gives 12 / 12. Rain is scaled by 8, so 4 gives 32 and 300 is clamped
    // to 255. Values below zero give 0.
    for (const Case& c : {Case{0.0f, 15.0f, 4.0f, 0.0f, {0, 85, 32, 0}}, Case{1.0f, 4095.0f, 300.0f, 2.0f, {255, 255, 255, 255}},
                          Case{0.3f, -1.0f, -2.0f, -0.5f, {77, 0, 0, 0}}})
        EXPECT_EQ(weather::textures::texel_bytes(c.cover, c.tau, c.rain, c.anvil), c.want) << c.tau;
    const auto built = weather::textures::build_weather_texture({1, 2, 3}, game::mirror::WeatherView{}, 0, {-15000.0f, -17000.0f});
    EXPECT_EQ(built.bytes, std::vector<std::uint8_t>(weather::textures::BYTES, 0)) << "no weather data: all zero";
}

// The weather textures and one viewer, with the rebuild's task pool.
struct TextureWorld {
    renderer::RenderAssets assets;
    engine::App app;
    engine::Entity cam;
    // Must stay below `app`: members are initialised in the order they are declared, and this
    // reference is bound to that app's world.
    engine::World& w = app.world();

    // The app is never updated in these tests. They call `rebuild_weather_textures` themselves and
    // move the clock with `advance`, so distance and elapsed time are exact.
    explicit TextureWorld(glm::vec3 at) {
        app.add_plugin(engine::TaskPoolsPlugin{});
        app.insert_resource(render::MeshAssets{&assets});
        app.insert_resource(engine::Time{});
        app.insert_resource(game::mirror::WeatherView{});
        cam = w.spawn(visuals::ChunkViewer{}, visuals::Transform{at});
        weather::textures::create_weather_textures(w);
    }
    // True from the start of a rebuild until its result has been collected, so a task that has
    // finished but was not yet picked up still counts.
    bool started() const { return w.resource<weather::textures::Rebuild>().task.valid(); }
    // Lets the rebuild under way land; false when it did not within the wait.
    bool land() {
        const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (started() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The same function starts a rebuild and collects a finished one. It is called here
            // once the task is done, so this call collects the result and clears the task, which
            // ends the loop.
            if (w.resource<weather::textures::Rebuild>().task.is_finished()) weather::textures::rebuild_weather_textures(w);
        }
        return !started();
    }
};

TEST(WeatherTexture, RebuildsOnDistanceStepOrTime) {
    TextureWorld t({1234.0f, 70.0f, -750.0f});
    auto& w = t.w;
    const engine::Entity cam = t.cam;
    const auto run_landed = [&] {
        weather::textures::rebuild_weather_textures(w);
        EXPECT_TRUE(t.land()) << "the rebuild lands";
    };
    run_landed();
    EXPECT_EQ(w.resource<weather::textures::WeatherTextures>().origin, glm::vec2(-15000.0f, -17000.0f));
    const auto started = [&] { return t.started(); };
    // Distance is measured from where the camera stood at the last rebuild, not per call: 1999 m
    // is just short of the 2000 m limit, and the 2 m added later make 2001. Only 500 ms pass
    // meanwhile, so the time rule cannot be the trigger.
    w.get_mut<visuals::Transform>(cam)->translation.x += 1999.0f;
    w.resource_mut<engine::Time>().advance(std::chrono::milliseconds(500));
    weather::textures::rebuild_weather_textures(w);
    EXPECT_FALSE(started()) << "1999 m within 2 s: no rebuild";
    w.get_mut<visuals::Transform>(cam)->translation.x += 2.0f;
    weather::textures::rebuild_weather_textures(w);
    EXPECT_TRUE(started()) << "2001 m: at once";
    // A rebuild is already under way here; it has to land before the time rule is tried, or
    // `started` would still report the one caused by distance.
    run_landed();
    w.resource_mut<engine::Time>().advance(std::chrono::milliseconds(2100));
    weather::textures::rebuild_weather_textures(w);
    EXPECT_TRUE(started()) << "2 s passed";
    run_landed();
}

// The 2 s cadence holds after 100 days of uptime, where a float of the clock steps in whole
// seconds and 1.7 s could read as 2.
TEST(WeatherTexture, TheTwoSecondCadenceHoldsAfterLongUptimes) {
    TextureWorld t({0.0f, 70.0f, 0.0f});
    auto& w = t.w;
    // A failed `ASSERT_TRUE` in a lambda returns from the lambda only: the failure is recorded,
    // but the test goes on with the next line.
    const auto settle = [&] { ASSERT_TRUE(t.land()); };
    const auto started = [&] { return t.started(); };
    // 100 days are 8640000 s, above 2^23, where neighbouring floats are 1 s apart. Start and check
    // fall at 8640000.4 and 8640002.1; as floats they would be 8640000 and 8640002, a difference
    // of 2 although 1.7 s passed. The 400 ms offset is what brings this rounding about.
    w.resource_mut<engine::Time>().advance(std::chrono::hours(24 * 100) + std::chrono::milliseconds(400));
    weather::textures::rebuild_weather_textures(w);
    ASSERT_TRUE(started());
    settle();
    w.resource_mut<engine::Time>().advance(std::chrono::milliseconds(1700));
    weather::textures::rebuild_weather_textures(w);
    EXPECT_FALSE(started()) << "1.7 s: not yet";
    w.resource_mut<engine::Time>().advance(std::chrono::milliseconds(400));
    weather::textures::rebuild_weather_textures(w);
    EXPECT_TRUE(started()) << "2.1 s";
    settle();
}

}  // namespace
}  // namespace client::clouds::clouds_cover_test
