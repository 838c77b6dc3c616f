// Light in physical units: the daylight figures, the exposure curve and meter, the sun's
// angles from the day clock, the two lights' placement, the light balance, the camera's
// settings, its far clip and the view rays.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "client/play/play_layer.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/visuals/sky_view.hpp"
#include "client/visuals/sun.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/stages.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"

namespace client::visuals::visuals_light_test {
namespace {

// Pins the light model's figures by calling its functions directly, then checks that an engine app
// carries the same figures into its lights, camera and resources. The early tests need no world:
// they go from daylight lux through the meter and exposure curve to the sun's path, the light
// balance, the far clip and the view rays. The later ones change a resource or component, run an
// update and read the world back, often taking the expected value from a function tested earlier.
// An update must therefore stand between each change and its check.
TEST(Daylight, ClearAndCloudedFigures) {
    struct Case {
        float h, cover, tau, lux, tolerance;
    };
    // The first seven rows walk a clear sky from the zenith to the nadir, and deep night at -90 is
    // slightly brighter than -18. The last three hold the sun at 45 degrees and raise the cover:
    // 0.5 costs about 2 percent of the light, 0.8 about 40, and full cover leaves about a quarter.
    const Case cases[] = {
        {90, 0, 27, 121600, 100}, {45, 0, 27, 83760, 60},   {10, 0, 27, 16430, 15},  {-6, 0, 27, 15.0f, 0.06f},
        {-12, 0, 27, 0.57f, 0.005f}, {-18, 0, 27, 0.034f, 0.0006f}, {-90, 0, 27, 0.047f, 0.0006f},
        {45, 0.5f, 27, 81780, 60}, {45, 0.8f, 27, 50670, 60}, {45, 1, 27, 20740, 30},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(sun_sky_illuminance(c.h, c.cover, c.tau), c.lux, c.tolerance) << c.h << " " << c.cover;
    }
    EXPECT_EQ(sun_sky_illuminance(0, 0, 27), 400.0f);
    // Full cover with no optical depth dims nothing, and a negative tau counts as zero.
    EXPECT_EQ(sun_sky_illuminance(45, 1, 0), sun_sky_illuminance(45, 0, 0));
    EXPECT_EQ(sun_sky_illuminance(45, 1, -5), sun_sky_illuminance(45, 1, 0));

    // Without cover the drop is exactly zero, however large tau is.
    EXPECT_EQ(overcast_stops(45, 0, 27), 0.0f);
    EXPECT_EQ(overcast_stops(30, 0, 80), 0.0f);
    // The exposure falls by half as many stops as the light does. From 83760 to 20740 lux is 2.01
    // stops less light, and the expected drop is 1.007.
    EXPECT_NEAR(overcast_stops(45, 1, 27), 1.007f, 0.01f);
    EXPECT_NEAR(overcast_stops(45, 1, 54), 1.711f, 0.01f);
    EXPECT_NEAR(meter_reading(100.0f), 4.122f, 0.001f);
}

TEST(Exposure, TheTwelvePointCurveAndTheOpenEye) {
    // Each pair is a meter reading and the exposure it maps to. Both columns rise, so a brighter
    // reading never gives a lower exposure at these points.
    const float points[12][2] = {{-11.5f, -6}, {-8.5f, -2.495f}, {-7.49f, -1.99f}, {-3.334f, 3},  {-0.194f, 6},  {3.753f, 9.1f},
                                 {5.332f, 9.55f}, {6.122f, 10},  {9.393f, 12},     {11.801f, 12.2f}, {13.28f, 13.28f}, {20, 20}};
    for (const auto& p : points) EXPECT_FLOAT_EQ(exposure_curve(p[0]), p[1]) << p[0];
    // Readings beyond either end take the end point's exposure; the curve is not extended.
    EXPECT_EQ(exposure_curve(-50), -6.0f);
    EXPECT_EQ(exposure_curve(50), 20.0f);
    // Between two points the curve is a straight line. Here 8.0 lies 1.878 into a span of 3.271
    // that climbs 2 stops, which gives about 11.148.
    EXPECT_FLOAT_EQ(exposure_curve(8.0f), 10.0f + 2.0f * (8.0f - 6.122f) / (9.393f - 6.122f));

    const CameraMeter open;
    const float expected[][2] = {{60, 14.15f}, {0, 10.0f}, {-12, 3.0f}, {-30, -2.26f}};
    for (const auto& e : expected) EXPECT_NEAR(sky_meter(e[0], open), e[1], 0.03f) << e[0];
    CameraMeter clouded = open;
    clouded.cover = 1.0f;
    // The meter passes the overcast drop on almost unchanged: overcast_stops gives 1.007 for this
    // sky.
    EXPECT_NEAR(sky_meter(45, open) - sky_meter(45, clouded), 1.0f, 0.05f);

    CameraMeter sealed = open;
    sealed.sealed = 1.0f;
    // Fully sealed, the sun's height no longer counts, so day and night give the same floor. Block
    // light still lifts the exposure above it, as the check with 500 lux shows.
    EXPECT_NEAR(sky_meter(45, sealed), -2.737f, 1e-4f);
    EXPECT_NEAR(sky_meter(-40, sealed), -2.737f, 1e-4f);
    sealed.block_lux = 500.0f;
    sealed.lit = 1.0f;
    EXPECT_GT(sky_meter(45, sealed), -2.737f);

    CameraMeter looking = open;
    // A look of 0 leaves the exposure alone, and a negative one lowers it.
    looking.look = 0.0f;
    EXPECT_EQ(sky_meter(45, looking), sky_meter(45, open));
    looking.look = -40.0f;
    EXPECT_LT(sky_meter(45, looking), sky_meter(45, open));
    // Light level 0 would send the logarithm to minus infinity, so it gives -40 stops instead.
    // Level 15 is the neutral end, and level 3 gives 2 * log2(0.2), about -4.64.
    EXPECT_EQ(look_stops(0), -40.0f);
    EXPECT_EQ(look_stops(15), 0.0f);
    EXPECT_FLOAT_EQ(look_stops(3), 2.0f * std::log2(3.0f / 15.0f));
}

TEST(Exposure, EasingSaturationAtmosphereAndTheLogLine) {
    CameraMeter from;
    from.v = 0.0f;
    from.cover = 0.0f;
    CameraMeter to;
    to.v = 1.0f;
    to.cover = 1.0f;
    // Each field eases at its own rate. After 1.5 s, v has covered about 63 percent of the way on
    // a 1.5 s time constant, while cover, on 3.338 s, has covered about 36 percent.
    const CameraMeter eased = ease_meter(from, to, 1.5f);
    EXPECT_NEAR(eased.v, 1.0f - std::exp(-1.0f), 1e-6f);
    EXPECT_NEAR(eased.cover, 1.0f - std::exp(-1.5f / 3.338f), 1e-6f);

    EXPECT_EQ(night_saturation(6.0f, 0.0f), 1.0f);
    // Colour is halved at the dark exposure, and a second argument of 1 brings it back in full.
    EXPECT_EQ(night_saturation(-5.0f, 0.0f), 0.5f);
    EXPECT_EQ(night_saturation(-5.0f, 1.0f), 1.0f);
    EXPECT_EQ(atmosphere_scale(1.0f), 1.0f);
    // The scale is a reciprocal, 0.5 giving 2, held at a million for zero. NaN ends at that same
    // limit and so does not spread into later sums.
    EXPECT_EQ(atmosphere_scale(0.0f), 1000000.0f);
    EXPECT_EQ(atmosphere_scale(0.5f), 2.0f);
    EXPECT_EQ(atmosphere_scale(std::nanf("")), 1000000.0f);

    CameraMeter m;
    m.v = 1.0f;
    // The text is compared exactly: whole numbers keep one decimal, and 0.25 keeps both of its
    // digits.
    EXPECT_EQ(describe(m),
              "CameraMeter { v: 1.0, block_lux: 0.0, lit: 0.0, colour: 0.0, cover: 0.0, tau: 27.0, sealed: 0.0, look: 0.0 }");
    m.look = -40.0f;
    m.v = 0.25f;
    EXPECT_EQ(describe(m),
              "CameraMeter { v: 0.25, block_lux: 0.0, lit: 0.0, colour: 0.0, cover: 0.0, tau: 27.0, sealed: 0.0, look: -40.0 }");
}

TEST(SunAngles, FromThePhaseAndTheDayClock) {
    const auto at = [](float phase) { return sun_position(phase); };
    // Phase 0.25 is sunrise due east, 0.5 the highest point at 45 degrees due south, 0.75 sunset
    // due west, and 0 the lowest point at -45.
    EXPECT_NEAR(at(0.5f).elevation_deg, 45.0f, 1e-4f);
    EXPECT_NEAR(at(0.5f).azimuth_deg, 180.0f, 1e-4f);
    EXPECT_NEAR(at(0.25f).elevation_deg, 0.0f, 1e-4f);
    EXPECT_NEAR(at(0.25f).azimuth_deg, 90.0f, 1e-3f);
    EXPECT_NEAR(at(0.75f).azimuth_deg, 270.0f, 1e-3f);
    EXPECT_NEAR(at(0.0f).elevation_deg, -45.0f, 1e-4f);
    const float midnight = at(0.0f).azimuth_deg;
    // North is both 0 and 360 degrees, and rounding may land on either side of the wrap, so both
    // ends are accepted.
    EXPECT_TRUE(midnight < 1e-3f || midnight > 360.0f - 1e-3f) << midnight;

    // Short days keep the fraction; long days keep a 720 s night with a short dawn.
    EXPECT_EQ(daylight_at(0.3f, 1200.0f), 0.3f);
    // At 1440 s the 720 s night is exactly half the day, so this is the longest day that still
    // keeps its fraction.
    EXPECT_EQ(daylight_at(0.3f, 1440.0f), 0.3f);
    // In a 7200 s day the night takes a tenth, half of it before sunrise. Sunrise therefore falls
    // at 0.05 and maps to phase 0.25.
    EXPECT_NEAR(daylight_at(0.05f, 7200.0f), 0.25f, 1e-6f);
    EXPECT_NEAR(daylight_at(0.5f, 7200.0f), 0.5f, 1e-6f);
    // The afternoon mirrors the morning. 0.75 mirrors 0.25, which is 0.2 into the 0.45 between
    // sunrise and noon, so phase 0.361, and the mirror of that is 0.639.
    EXPECT_NEAR(daylight_at(0.75f, 7200.0f), 1.0f - (0.25f + 0.2f / 0.45f * 0.25f), 1e-5f);
    // A fraction past 1 wraps, so 1.05 reads as 0.05.
    EXPECT_NEAR(daylight_at(1.05f, 7200.0f), 0.25f, 1e-5f);

    game::mirror::DayClock clock{0, 1000, 0.25f, 1200.0f, false};
    // The clock holds fraction 0.25 at tick 1000 and runs at 32 ticks a second. A quarter of a
    // 1200 s day is 9600 ticks, giving 0.5; a whole day, 38400 ticks, wraps back to 0.25.
    EXPECT_NEAR(day_fraction_now(clock, 1000.0 + 1200.0 * 32.0 / 4.0), 0.5f, 1e-6f);
    EXPECT_NEAR(day_fraction_now(clock, 1000.0 + 1200.0 * 32.0), 0.25f, 1e-6f);
    clock.paused = true;
    // A paused clock ignores the tick, however far it has moved on.
    EXPECT_EQ(day_fraction_now(clock, 1e9), 0.25f);
}

TEST(SunAndMoon, ShadowsDisksAndTheMoonOpposite) {
    struct Case {
        float e;
        bool sun_shadows, moon_visible;
        float moon_disk;
    };
    // Just below the horizon the moon takes over the shadows while its disk is still dark. The
    // disk is half bright at -3.5, midway between -1 and -6, and full at -6.
    const Case cases[] = {{30, true, false, 0.0f}, {-1, false, true, 0.0f}, {-3.5f, false, true, 0.5f}, {-6, false, true, 1.0f}};
    for (const Case& c : cases) {
        const SunMoonPlacement p = place_sun_and_moon(150.0f, c.e);
        EXPECT_EQ(p.sun.shadows, c.sun_shadows) << c.e;
        // Exactly one of the two lights casts shadows at each of these heights.
        EXPECT_EQ(p.moon.shadows, !c.sun_shadows) << c.e;
        EXPECT_EQ(p.moon_visible, c.moon_visible) << c.e;
        EXPECT_NEAR(p.moon.disk_intensity, c.moon_disk, 1e-6f) << c.e;
    }
    // The moon stands 180 degrees from the sun, wrapped into one turn: 200 + 180 = 380 becomes 20.
    EXPECT_EQ(place_sun_and_moon(270.0f, 10).moon_azimuth_deg, 90.0f);
    EXPECT_EQ(place_sun_and_moon(0.0f, 10).moon_azimuth_deg, 180.0f);
    EXPECT_EQ(place_sun_and_moon(200.0f, 10).moon_azimuth_deg, 20.0f);

    const SunMoonPlacement noon = place_sun_and_moon(180.0f, 45.0f);
    // Directions point the way the light travels, so a sun overhead has a negative y, and the
    // moon, then below the horizon, a positive one.
    EXPECT_NEAR(noon.sun.direction.y, -std::sin(45.0f * DEG), 1e-6f);
    EXPECT_NEAR(noon.moon.direction.y, std::sin(45.0f * DEG), 1e-6f);
    // The light's forward axis points the way it travels; it sits a million metres along it.
    const glm::vec3 forward = noon.sun.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    EXPECT_NEAR(glm::length(forward - noon.sun.direction), 0.0f, 1e-5f);
    // The slack is a metre because floats of this size are themselves a sixteenth of a metre
    // apart.
    EXPECT_NEAR(glm::length(noon.sun.translation - 1000000.0f * noon.sun.direction), 0.0f, 1.0f);
    EXPECT_LE(noon.sun.disk_intensity, 1.0f);
    EXPECT_GT(noon.sun.disk_intensity, 0.1f);
}

TEST(SkyLights, BalanceUnderClearAndOvercastSkies) {
    SkyLightInput clear;
    clear.elevation_deg = 30.0f;
    const SkyLightBalance c = balance_sky_lights(clear);
    EXPECT_EQ(c.sun_lux, 130000.0f);
    EXPECT_NEAR(c.moon_lux, 0.05f, 1e-9f);
    EXPECT_EQ(c.sun_sky_share, 1.0f);
    EXPECT_EQ(c.sun_land_share, 1.0f);
    EXPECT_EQ(c.moon_land_share, 1.0f);
    EXPECT_EQ(c.ambient, 0.0f);
    EXPECT_FLOAT_EQ(c.environment, 1.0f);

    SkyLightInput overcast = clear;
    overcast.cover = 1.0f;
    overcast.sun_textured = true;
    const SkyLightBalance o = balance_sky_lights(overcast);
    // A textured sun keeps its full lux under overcast. The direct light is taken off the land
    // through the land share instead.
    EXPECT_EQ(o.sun_lux, 130000.0f);
    EXPECT_EQ(o.sun_sky_share, 1.0f);
    EXPECT_EQ(o.sun_land_share, 0.0f);
    const DaylightTerms t = daylight_terms(30.0f);
    // All three daylight terms, dimmed by the cloud, become the ambient light. Dividing by pi
    // turns the illuminance into the brightness of an evenly lit sky.
    EXPECT_FLOAT_EQ(o.ambient, (t.direct + t.glow + t.diffuse) * cloud_terms(1.0f, 27.0f).through / std::numbers::pi_v<float>);

    SkyLightInput deep = overcast;
    deep.tau = 54.0f;
    const float q = balance_sky_lights(deep).sun_sky_share;
    const float sixteenths = 16.0f * std::log2(q);
    // The share moves in steps of a sixteenth of a stop, so sixteen times its log2 must be a whole
    // number.
    EXPECT_NEAR(sixteenths, std::round(sixteenths), 1e-4f);
    EXPECT_LT(q, 1.0f);
    deep.camera_y = 300.0f;
    // With the camera at 300 the same deep cloud no longer dims the sun's share of the sky.
    EXPECT_EQ(balance_sky_lights(deep).sun_sky_share, 1.0f);
}

TEST(CameraSettings, FarPlaneBloomAntiAliasingAndTheFarClip) {
    GraphicsSettings p;
    EXPECT_EQ(visuals_settings_from(p).visuals.projection.far, 5120.0f);
    p.horizon_m = 0;
    p.bloom = false;
    p.taa = true;
    const CameraSettings s = visuals_settings_from(p);
    // With no horizon the far plane is 1024; the default settings reach 4096 further.
    EXPECT_EQ(s.visuals.projection.far, 1024.0f);
    EXPECT_EQ(s.visuals.bloom_intensity, 0.0f);
    // Debanding and temporal anti-aliasing exclude each other here: turning taa off again brings
    // deband back.
    EXPECT_FALSE(s.visuals.deband);
    EXPECT_TRUE(s.visuals.taa);
    EXPECT_EQ(s.visuals.ev100, 13.2803f);
    EXPECT_EQ(s.visuals.grading.midtones_gamma, 0.71428573f);
    EXPECT_EQ(s.range, (CameraRange{12, 0}));
    p.taa = false;
    EXPECT_TRUE(visuals_settings_from(p).visuals.deband);

    // The clip is the diagonal of a horizontal reach and a vertical one. The vertical legs below
    // fit the larger of y + 64 and 192 - y: 128 at height 64, 464 at 400, and 292 at -100.
    EXPECT_NEAR(far_clip(12, 0, 64.0f), 1342.1f, 0.05f);
    EXPECT_FLOAT_EQ(far_clip(2, 512, 64.0f), std::hypot(1536.0f, 128.0f));
    EXPECT_FLOAT_EQ(far_clip(12, 0, 400.0f), std::hypot(1336.0f, 464.0f));
    EXPECT_FLOAT_EQ(far_clip(12, 0, -100.0f), std::hypot(1336.0f, 292.0f));
}

TEST(SkyView, RaysEndAtTheLastOpenCellOrThirtyTwoBlocksOut) {
    const glm::quat level{1.0f, 0.0f, 0.0f, 0.0f};
    const glm::vec3 eye{0.5f, 10.5f, 0.5f};
    const auto nothing = [](const glm::ivec3&) { return false; };
    EXPECT_EQ(view_ray_end(eye, {0, 0, -1}, nothing), glm::ivec3(0, 10, -32));
    // A wall two blocks ahead: the cell in front of it.
    const auto wall = [](const glm::ivec3& c) { return c.z <= -2; };
    EXPECT_EQ(view_ray_end(eye, {0, 0, -1}, wall), glm::ivec3(0, 10, -1));
    // Inside a solid block every ray ends in its own cell.
    const auto all = [](const glm::ivec3&) { return true; };
    EXPECT_EQ(view_ray_end(eye, {0.3f, 0.2f, -1}, all), glm::ivec3(0, 10, 0));
    // A zero direction leads nowhere, so the ray ends in the cell it starts from.
    EXPECT_EQ(view_ray_end({0.5f, 0.5f, 0.5f}, {0, 0, 0}, nothing), glm::ivec3(0, 0, 0));

    ViewSky sky;
    int casts = 0;
    const auto open = [&](const glm::ivec3&) -> std::uint8_t {
        ++casts;
        return 15;
    };
    cast_view_rays(sky, eye, level, 5, nothing, open);
    EXPECT_EQ(sky.cursor, 5u);
    EXPECT_EQ(casts, 5);
    // Five rays a call over five calls make 25, one full fan, so the cursor returns to 0 and every
    // level has been written.
    for (int frame = 0; frame < 4; ++frame) cast_view_rays(sky, eye, level, 5, nothing, open);
    EXPECT_EQ(sky.cursor, 0u);
    for (std::uint8_t l : sky.levels) EXPECT_EQ(l, 15);
    // Ray 12 is the centre of the fan; ray 0 is turned -40 degrees about the up axis and 24 down.
    EXPECT_NEAR(glm::length(view_ray_direction(level, 12) - glm::vec3(0, 0, -1)), 0.0f, 1e-6f);
    const glm::vec3 corner = view_ray_direction(level, 0);
    EXPECT_NEAR(corner.y, std::sin(-24.0f * DEG), 1e-5f);
    EXPECT_NEAR(corner.x, std::sin(40.0f * DEG) * std::cos(24.0f * DEG), 1e-5f);
}

// The assembled visuals in an app: the start values, the lights placed and balanced each
// frame, the exposure written to the camera, and the switches that take shadows away.
struct VisualsApp {
    engine::App app;
    explicit VisualsApp(FeatureSwitches switches = {}) {
        app.add_plugin(engine::MinimalPlugins{});
        // The switches go in before VisualsPlugin, so they are already in the world while the
        // plugin is being added.
        app.insert_resource(switches);
        app.add_plugin(VisualsPlugin{preset_record(FixedPreset::Medium)});
        const CameraSettings s = visuals_settings_from(preset_record(FixedPreset::Medium));
        Transform at;
        at.translation = {0.0f, 64.0f, 0.0f};
        camera = app.world().spawn(ChunkViewer{}, s.visuals, s.range, at);
    }
    // Returns null when no light carries the marker. The pointer leads into the world's own
    // storage, so look the light up again after an update instead of keeping it.
    template <typename Marker>
    const DirectionalLightC* light() {
        const DirectionalLightC* found = nullptr;
        app.world().query<const DirectionalLightC>().with<Marker>().each([&](const DirectionalLightC& l) { found = &l; });
        return found;
    }
    engine::Entity camera;
};

TEST(VisualsPlugin, StartValuesLightsExposureAndFarClip) {
    VisualsApp v;
    engine::World& w = v.app.world();
    // These are read before the first update, so they must come from adding the plugin and not
    // from a system.
    EXPECT_EQ(w.resource<SunAngles>().azimuth_deg, 150.0f);
    EXPECT_EQ(w.resource<SunAngles>().elevation_deg, 30.0f);
    EXPECT_EQ(w.resource<SunSkyShare>().value, 1.0f);
    EXPECT_EQ(w.resource<AmbientLight>().brightness, 0.0f);
    v.app.update();
    ASSERT_TRUE(v.light<Sun>());
    ASSERT_TRUE(v.light<Moon>());
    EXPECT_TRUE(v.light<Sun>()->shadows);
    EXPECT_FALSE(v.light<Moon>()->shadows);
    EXPECT_EQ(v.light<Sun>()->light.illuminance, 130000.0f);
    EXPECT_TRUE(v.light<Sun>()->light.contact_shadows);
    EXPECT_NEAR(glm::length(v.light<Sun>()->light.direction - light_direction(150.0f, 30.0f)), 0.0f, 1e-6f);
    // The eye eases from the start record toward the open sky's exposure.
    const float ev = w.get<CameraVisuals>(v.camera)->ev100;
    EXPECT_NEAR(ev, sky_meter(30.0f, CameraMeter{}), 1e-4f);
    EXPECT_NEAR(w.get<CameraVisuals>(v.camera)->projection.far, far_clip(12, 4096, 64.0f), 1e-3f);
    // A granted radius of 4 replaces the camera's own 12 in the far clip, while the 4096 horizon
    // stays.
    w.insert_resource(game::mirror::GrantedRadius{4});
    v.app.update();
    EXPECT_NEAR(w.get<CameraVisuals>(v.camera)->projection.far, far_clip(4, 4096, 64.0f), 1e-3f);

    // Night: the moon takes the shadows, the sun's are off, the moon shows.
    w.resource_mut<SunAngles>() = SunAngles{150.0f, -20.0f};
    v.app.update();
    EXPECT_FALSE(v.light<Sun>()->shadows);
    EXPECT_TRUE(v.light<Moon>()->shadows);
    renderer::RenderWorld rw;
    renderer::lit::LitWorld lit;
    ASSERT_TRUE(extract_visuals(w, rw, lit, 640, 360));
    // The sun is extracted first and the moon second; the shadow checks below rely on that order.
    ASSERT_EQ(lit.directional.size(), 2u);
    EXPECT_FALSE(lit.directional[0].shadows);
    EXPECT_TRUE(lit.directional[1].shadows);
    ASSERT_TRUE(lit.cameras[0].atmosphere);
    EXPECT_EQ(rw.cameras[0].width, 640u);
}

// The game's lights and exposure under the cover the clouds publish, at the start sun (30
// degrees up) with the sun carrying the cloud shadow map; without the resource, a clear sky.
TEST(VisualsPlugin, LightsAndExposureTakeTheCloudsCover) {
    const DaylightTerms t = daylight_terms(30.0f);
    // Written out here so that the expected values do not come from the code under test. It gives
    // about 0.248 for tau 27 and 0.141 for tau 54.
    const auto through = [](float tau) { return 1.0f / (1.0f + 0.1125f * tau); };
    const float pi = std::numbers::pi_v<float>;
    const float r54 = through(54.0f) / through(27.0f);
    // The ratio r54 is about 0.571 and its square is -1.619 stops. In sixteenths that is -25.9,
    // rounded to -26, so q54 is 2^-1.625, about 0.324, and the sun drops to roughly 42100 lux.
    const float q54 = std::exp2(std::round(16.0f * std::log2(r54 * r54)) / 16.0f);
    struct Case {
        const char* what;
        std::optional<SkyCover> sky;
        float camera_y;
        bool textured;
        float sun_lux, sky_share, land_share, ambient, environment, moon_lux, meter_cover;
    };
    const float overcast_ambient = (t.direct + t.glow + t.diffuse) / pi;
    // Broken cover scales the environment and the moon by 1 - 0.6 * cover, so 0.5 gives 0.7. Under
    // overcast, a textured sun loses its land share and an untextured one its lux, so no direct
    // sun reaches the land either way. Rising through the fade clears the meter's cover and the
    // sun's sky share, but the land below stays overcast.
    const Case cases[] = {
        {"no cover resource", std::nullopt, 64.0f, true, 130000.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.05f, 0.0f},
        {"broken cover", SkyCover{0.5f, 27.0f}, 64.0f, true, 130000.0f, 1.0f, 1.0f, 0.0f, 0.7f, 0.05f * 0.7f, 0.5f},
        {"cover 0.65", SkyCover{0.65f, 27.0f}, 64.0f, true, 130000.0f, 1.0f, 1.0f, 0.0f, 0.61f, 0.05f * 0.61f, 0.65f},
        {"overcast, tau 27", SkyCover{1.0f, 27.0f}, 64.0f, true, 130000.0f, 1.0f, 0.0f, overcast_ambient * through(27.0f),
         0.0f, 0.05f * 0.16f * through(27.0f), 1.0f},
        {"overcast, untextured sun", SkyCover{1.0f, 27.0f}, 64.0f, false, 0.0f, 1.0f, 1.0f,
         overcast_ambient * through(27.0f), 1.0f, 0.05f * 0.16f * through(27.0f), 1.0f},
        {"overcast, tau 54", SkyCover{1.0f, 54.0f}, 64.0f, true, 130000.0f * q54, q54, 0.0f, overcast_ambient * through(54.0f),
         0.0f, 0.05f * 0.16f * through(54.0f), 1.0f},
        {"halfway up the fade", SkyCover{1.0f, 27.0f}, 212.5f, true, 130000.0f, 1.0f, 0.0f, overcast_ambient * through(27.0f),
         0.0f, 0.05f * 0.16f * through(27.0f), 0.5f},
        {"above the clouds, tau 54", SkyCover{1.0f, 54.0f}, 300.0f, true, 130000.0f, 1.0f, 0.0f,
         overcast_ambient * through(54.0f), 0.0f, 0.05f * 0.16f * through(54.0f), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new app, so no cover, texture or eased exposure carries over from the
        // row before.
        VisualsApp v;
        engine::World& w = v.app.world();
        // With this resource present, the second update is expected to land on the final exposure,
        // not partway along the easing.
        w.insert_resource(InstantSky{});
        v.app.update();
        if (c.sky) w.insert_resource(*c.sky);
        std::optional<engine::Entity> sun;
        // The query only notes the entity; the texture is inserted after the loop, so components
        // are not added while the query is walking them.
        w.query<const DirectionalLightC>().with<Sun>().each([&](engine::Entity e, const DirectionalLightC&) { sun = e; });
        ASSERT_TRUE(sun);
        // The two full-cover rows with tau 27 at height 64 differ only in this component, which
        // decides how the direct sun is removed.
        if (c.textured) w.insert(*sun, DirectionalLightTexture{renderer::TextureId{7, 1}});
        w.get_mut<Transform>(v.camera)->translation.y = c.camera_y;
        v.app.update();
        EXPECT_NEAR(v.light<Sun>()->light.illuminance, c.sun_lux, 0.02f);
        EXPECT_FLOAT_EQ(w.resource<SunSkyShare>().value, c.sky_share);
        EXPECT_FLOAT_EQ(w.resource<SunLandShare>().value, c.land_share);
        EXPECT_EQ(w.resource<MoonLandShare>().value, 1.0f);
        // The tolerance grows with the expected value, and the small constant keeps it above zero
        // for the rows whose ambient is 0.
        EXPECT_NEAR(w.resource<AmbientLight>().brightness, c.ambient, 1e-5f * c.ambient + 1e-6f);
        EXPECT_NEAR(w.resource<EnvironmentScale>().value, c.environment, 1e-6f);
        EXPECT_NEAR(v.light<Moon>()->light.illuminance, c.moon_lux, 1e-8f);
        CameraMeter meter;
        meter.cover = c.meter_cover;
        meter.tau = c.sky ? c.sky->tau : 27.0f;
        EXPECT_NEAR(w.get<CameraVisuals>(v.camera)->ev100, sky_meter(30.0f, meter), 1e-5f);
    }
    // The sixteenth-stop step of the deeper clouds, and the exposure a stop under the clear one.
    EXPECT_LT(q54, 1.0f);
    CameraMeter overcast;
    overcast.cover = 1.0f;
    EXPECT_NEAR(sky_meter(30.0f, CameraMeter{}) - sky_meter(30.0f, overcast), overcast_stops(30.0f, 1.0f, 27.0f), 1e-5f);
}

TEST(VisualsPlugin, SwitchesTakeShadowsAndContactShadowsAway) {
    FeatureSwitches off;
    off.set(Feature::Shadows, false);
    off.set(Feature::Contact, false);
    VisualsApp v(off);
    v.app.update();
    v.app.update();
    EXPECT_FALSE(v.light<Sun>()->shadows);
    EXPECT_FALSE(v.light<Sun>()->light.contact_shadows);
    EXPECT_EQ(v.app.world().get<CameraVisuals>(v.camera)->contact_steps, 0u);
    // The renderer is given no shadows, also on the frame the sun sets and the lights are
    // placed again, the moon (which casts them at night) with them.
    v.app.world().resource_mut<SunAngles>().elevation_deg = -20.0f;
    v.app.update();
    renderer::RenderWorld rw;
    renderer::lit::LitWorld lit;
    ASSERT_TRUE(extract_visuals(v.app.world(), rw, lit, 640, 360));
    ASSERT_EQ(lit.directional.size(), 2u);
    // Both lights are checked, since at -20 degrees it is the moon that would otherwise cast the
    // shadows.
    for (const auto& d : lit.directional) EXPECT_FALSE(d.shadows.has_value());
}

// The game's frame after a clock message that moves the sun from midnight to noon: every reader
// of the sun in that frame sees the noon sun, so the lights and the exposure agree. A frame whose
// exposure is still the night's while the light is the day's draws the screen white.
TEST(VisualsPlugin, TheFrameAClockJumpArrivesInLightsAndExposesWithTheNewSun) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    ASSERT_TRUE(play::build_play_layer(app, play::PlayOptions{}));
    ASSERT_TRUE(app.prepare());
    engine::World& w = app.world();
    w.resource_mut<game::mirror::ServerClock>().observe(1000, 0.0);
    // Paused, so the sun stands where the clock says whatever the frames' real time.
    w.insert_resource(game::mirror::DayClock{0, 1000, 0.0f, 1200.0f, true});
    // Fraction 0 puts the sun at its lowest, -45 degrees. These frames let the night's exposure
    // take hold before it is recorded.
    for (int i = 0; i < 3; ++i) app.update();
    ASSERT_NEAR(w.resource<SunAngles>().elevation_deg, -45.0f, 1e-3f);
    std::optional<engine::Entity> camera;
    w.query<const CameraVisuals>().with<ChunkViewer>().each([&](engine::Entity e, const CameraVisuals&) { camera = e; });
    ASSERT_TRUE(camera);
    const float night_ev = w.get<CameraVisuals>(*camera)->ev100;

    // Only the fraction changes and the clock stays paused, so exactly one frame separates the
    // midnight sun from the noon one.
    w.resource_mut<game::mirror::DayClock>().day_fraction = 0.5f;
    app.update();
    const SunAngles sun = w.resource<SunAngles>();
    EXPECT_NEAR(sun.elevation_deg, 45.0f, 1e-3f);
    const DirectionalLightC* light = nullptr;
    w.query<const DirectionalLightC>().with<Sun>().each([&](const DirectionalLightC& l) { light = &l; });
    ASSERT_TRUE(light);
    EXPECT_NEAR(glm::length(light->light.direction - light_direction(sun.azimuth_deg, sun.elevation_deg)), 0.0f, 1e-5f);
    EXPECT_TRUE(light->shadows);
    const float jump_ev = w.get<CameraVisuals>(*camera)->ev100;
    // A second frame under the same sun gives the reference for the frame of the jump.
    app.update();
    const float settled_ev = w.get<CameraVisuals>(*camera)->ev100;
    // Without this check an exposure stuck at its night value would pass, because the jump and
    // settled frames would still agree.
    EXPECT_GT(settled_ev, night_ev + 10.0f);
    EXPECT_NEAR(jump_ev, settled_ev, 0.1f) << "night " << night_ev;
}

}  // namespace
}  // namespace client::visuals::visuals_light_test
