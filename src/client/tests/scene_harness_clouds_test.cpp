/*
 * Checks the cloud scenes of the harness on the CPU: where the camera goes, which settings a scene
 * pins, how the recorded sequences advance, and what the image measures and their verdicts say. A
 * density field gives a core with a clear exit, that anchor gives the flight path, and the path
 * gives the poses of the view scenes and the flight. The two sequence tests keep their state in a
 * world's resources and call the step function once per frame, raising the frame count after each
 * call as a running app would. The measuring tests feed small made-up images and tile grids to a
 * measure and hand its result to a verdict, whose text is compared word for word. Expected poses
 * and numbers are worked out by hand or by a slower second implementation, so a changed constant
 * in the harness shows up here.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/app/capture_target.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/maps.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/sampling.hpp"
#include "client/scene_harness/cloud_checks.hpp"
#include "client/scene_harness/cloud_flight.hpp"
#include "client/scene_harness/cloud_motion.hpp"
#include "client/scene_harness/cloud_pipeline_trace.hpp"
#include "client/scene_harness/cloud_scenes.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/tests/rgba_pixels.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/schedule.hpp"
#include "renderer/assets.hpp"
#include "renderer/pipeline_listing.hpp"
#include "client/sky/moon_off.hpp"
#include "client/wind/wind.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_clouds_test {
namespace {

namespace fs = std::filesystem;

// Half widths of the square search areas, tried from small to large. A wider one is used just when
// the narrower ones hold no core with a clear exit.
constexpr float RADII[] = {48.0f, 96.0f, 144.0f};
// World heights of the sample layers; they do not depend on the search centre, which is given as x
// and z.
constexpr float HEIGHTS[] = {206.0f, 210.0f, 214.0f, 218.0f, 222.0f};

// The CPU clouds at a pinned cover, as a scene with cloud settings pins it.
NightCloudInputs at_cover(float cover) {
    // The other inputs keep their defaults, so cases built this way differ in cover alone.
    NightCloudInputs in;
    in.cover_override = cover;
    return in;
}

// The camera looks down its local -z axis, so an identity rotation faces -z in the world.
glm::vec3 forward_of(glm::quat q) { return q * glm::vec3(0.0f, 0.0f, -1.0f); }

void expect_near(glm::vec3 got, glm::vec3 want, float tol, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// The search done the slow way: every sample of a radius, densest first (ties in scan order),
// the first with a clear exit found by trying every distance and direction.
std::optional<CloudPeak> brute_force_peak(const CloudDensity& density, glm::vec2 centre) {
    // 1 / sqrt(2), which gives the diagonals unit length so that a step means the same distance in
    // all eight directions. The straight directions are listed before the diagonals, and that
    // order settles which of two equally near exits wins.
    const float h = 0.70710678f;
    const glm::vec2 dirs[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {h, h}, {-h, h}, {-h, -h}, {h, -h}};
    for (const float r : RADII) {
        struct Sample {
            glm::vec3 p;
            float d;
            std::size_t order;
        };
        std::vector<Sample> samples;
        // A 4 m lattice scanned by z, then x, then height. At a radius of 48 that makes 25 * 25 *
        // 5 = 3125 points. The nesting of the loops is the scan order that breaks ties, so
        // swapping them would change the expected core.
        for (float dz = -r; dz <= r; dz += 4.0f)
            for (float dx = -r; dx <= r; dx += 4.0f)
                for (const float y : HEIGHTS) {
                    const glm::vec3 p(centre.x + dx, y, centre.y + dz);
                    const float d = density(glm::dvec3(p));
                    // The bound is inclusive: a density of exactly 0.25 counts as a core.
                    if (d >= 0.25f) samples.push_back({p, d, samples.size()});
                }
        // The sort must be stable: equal densities then stay in scan order and the first one
        // scanned is tried first.
        std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.d > b.d; });
        for (const Sample& s : samples) {
            // Distance is the outer loop, so an exit at 8 m in the last direction beats one at 10
            // m in the first.
            for (int step = 8; step <= 40; step += 2) {
                for (const glm::vec2 d : dirs) {
                    bool clear = true;
                    // An exit needs three clear points in a row, not one: for a step of 8 the
                    // points at 8, 10 and 12 m must each be at most 0.03. A thin gap between two
                    // clouds is refused this way.
                    for (int k = 0; k <= 4; k += 2) {
                        const float t = static_cast<float>(step + k);
                        clear = clear && density(glm::dvec3(s.p.x + d.x * t, s.p.y, s.p.z + d.y * t)) <= 0.03f;
                    }
                    if (!clear) continue;
                    const glm::vec3 exit(s.p.x + d.x * step, s.p.y, s.p.z + d.y * step);
                    // The exit is the first of the three clear points, at the core's own height.
                    // The radius returned is that of the search area, not the distance to the
                    // core.
                    return CloudPeak{{s.p, exit}, s.d, density(glm::dvec3(exit)), static_cast<std::uint32_t>(r)};
                }
            }
        }
    }
    return std::nullopt;
}

// Runs the fast search and the slow one over the real cover maps at 1000 s for two seeds. The
// comparison takes in the whole result, densities and radius included, so a search that finds an
// equally good but different core fails too.
TEST(CloudPeakSearch, FindsTheBruteForceCoreOnTheFlightSeeds) {
    const glm::vec2 centre(64.5f, -543.5f);  // the flight rows' eye
    for (const std::uint32_t seed : {0x5EEDC10Du, 0x5EEDC007u}) {
        const clouds::CloudMaps maps = clouds::build_cloud_maps(seed);
        const CloudDensity density = [&](glm::dvec3 p) { return clouds::cover_at(maps, 1000.0, p, clouds::CoverSampling{}); };
        const auto found = find_cloud_peak(density, centre);
        // Stops the test here on an empty result, since the lines below read through it.
        ASSERT_TRUE(found.has_value()) << std::hex << seed << ": the flight scenes rely on a core";
        EXPECT_EQ(found, brute_force_peak(density, centre)) << std::hex << seed;
        EXPECT_GE(found->core_density, 0.25f);
        EXPECT_LE(found->exit_density, 0.03f);
        EXPECT_EQ(found->anchor.core.y, found->anchor.exit.y) << "the exit lies at the core's height";
    }
}

// Boxes of density in a clear sky: each (centre, half size, density); the densest box holding the
// point wins.
struct Box {
    // The box reaches half on each side of the centre along all three axes, faces included. With a
    // half size of 1 on the 4 m lattice, a box centred on a sample point holds that one sample.
    glm::vec3 centre;
    float half;
    float density;
};

// The list is moved into the returned function, which therefore owns its boxes and can outlive the
// argument. Taking the maximum makes the order of the boxes irrelevant, and a point outside them
// has density 0.
CloudDensity boxes(std::vector<Box> list) {
    return [list = std::move(list)](glm::dvec3 p) {
        float d = 0.0f;
        for (const Box& b : list)
            if (std::abs(p.x - b.centre.x) <= b.half && std::abs(p.y - b.centre.y) <= b.half && std::abs(p.z - b.centre.z) <= b.half)
                d = std::max(d, b.density);
        return d;
    };
}

// Each sky isolates one rule of the search. The wide haze of half size 250 shows why none is
// found: the farthest point tested lies 144 + 44 = 188 m out along an axis, still inside it. The
// haze of half size 50 shuts in its core likewise, as the last point tested is 44 m away.
TEST(CloudPeakSearch, KeepsTheFirstDensestCoreWithAClearExit) {
    struct Case {
        // Printed when a case fails. An empty core means that nothing may be found, and exit and
        // radius are then not looked at.
        const char* what;
        std::vector<Box> sky;
        std::optional<glm::vec3> core;
        glm::vec3 exit{0.0f};
        std::uint32_t radius = 0;
    };
    // In the case with the small box at x = 20, the core at x = 8 tries +x first: the points at 16
    // and 18 are clear, but 20 lies in the box with 0.04. The next direction, +z, is clear at the
    // same 8 m and so wins over a longer way along +x.
    const Case cases[] = {
        {"a lone core leaves along +x at 8 m", {{{8, 210, 0}, 1, 0.5f}}, glm::vec3(8, 210, 0), {16, 210, 0}, 48},
        {"0.25 is dense enough", {{{8, 210, 0}, 1, 0.25f}}, glm::vec3(8, 210, 0), {16, 210, 0}, 48},
        {"0.2499 is not", {{{8, 210, 0}, 1, 0.2499f}}, std::nullopt},
        {"equal densities: the first in scan order stays",
         {{{20, 214, 20}, 1, 0.5f}, {{-20, 214, -20}, 1, 0.5f}}, glm::vec3(-20, 214, -20), {-12, 214, -20}, 48},
        {"clear at 8 and 10 but not 12 along +x: +z at 8 is the exit",
         {{{8, 210, 0}, 1, 0.5f}, {{20, 210, 0}, 0.5f, 0.04f}},
         glm::vec3(8, 210, 0), {8, 210, 8}, 48},
        {"a haze of 0.03 around the core is clear", {{{0, 210, 0}, 60, 0.03f}, {{8, 210, 0}, 1, 0.5f}}, glm::vec3(8, 210, 0),
         {16, 210, 0}, 48},
        {"a haze of 0.0301 is not, anywhere", {{{0, 210, 0}, 250, 0.0301f}, {{8, 210, 0}, 1, 0.5f}}, std::nullopt},
        {"a denser core shut in by haze loses to a thinner one in the open",
         {{{-40, 214, 0}, 50, 0.05f}, {{-40, 214, 0}, 1, 0.9f}, {{40, 214, 0}, 1, 0.4f}}, glm::vec3(40, 214, 0),
         {48, 214, 0}, 48},
        {"a core within 48 m ends the search before a denser one at 80 m",
         {{{40, 210, 0}, 1, 0.3f}, {{80, 210, 0}, 1, 0.9f}}, glm::vec3(40, 210, 0), {48, 210, 0}, 48},
        {"nothing within 48 m: found at 96", {{{80, 210, 0}, 1, 0.9f}}, glm::vec3(80, 210, 0), {88, 210, 0}, 96},
        {"nothing within 144 m", {{{200, 210, 0}, 1, 0.9f}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const CloudDensity density = boxes(c.sky);
        const auto found = find_cloud_peak(density, {0.0f, 0.0f});
        ASSERT_EQ(found.has_value(), c.core.has_value()) << c.what;
        // Checked for the skies without a core too, so the slow search must agree on finding
        // nothing.
        EXPECT_EQ(found, brute_force_peak(density, {0.0f, 0.0f})) << c.what;
        if (!found) continue;
        EXPECT_EQ(found->anchor.core, *c.core) << c.what;
        EXPECT_EQ(found->anchor.exit, c.exit) << c.what;
        EXPECT_EQ(found->radius, c.radius) << c.what;
    }
    // The seed is written in lower-case hex, and the time of 1000.0 without decimals.
    EXPECT_EQ(no_cloud_core_text(0x5EEDC10Du, 1000.0),
              "cloud flight: no dense core and clear side exit near peak for seed 0x5eedc10d at 1000s");
}

// Keyframes lie 60 frames apart from 0 to 480, and the eye moves in a straight line at even speed
// between them. The test takes some keyframes exactly, one frame just after a keyframe, and frames
// at and past the end.
TEST(CloudFlightPath, BlendsNineKeyframesThroughTheCore) {
    const CloudFlightAnchor a{{10.0f, 220.0f, 30.0f}, {13.0f, 224.0f, 42.0f}};
    // Exit minus core is (3, 4, 12), whose length is exactly 13, so the unit direction is known
    // without a square root.
    const glm::vec3 d = glm::vec3(3.0f, 4.0f, 12.0f) / 13.0f;
    const CameraTransform k0 = cloud_flight_path(a, 0);
    // For this anchor the eye equals the core less 12 m along d, then 22 m lower: 10 - 36/13 =
    // 7.231, 220 - 48/13 - 22 = 194.308 and 30 - 144/13 = 18.923.
    expect_near(k0.translation, {7.231f, 194.308f, 18.923f}, 1e-3f, "frame 0 below the core");
    expect_near(forward_of(k0.rotation), glm::normalize(a.core - k0.translation), 1e-5f, "frame 0 looks at the core");
    EXPECT_EQ(cloud_flight_path(a, 60).translation, glm::vec3(10.0f, 201.0f, 30.0f)) << "frame 60 exactly";
    const glm::vec3 k1(10.0f, 201.0f, 30.0f);
    // One sixtieth of the 19 m climb: y goes from 201 to about 201.317. A blend that eased in at a
    // keyframe would have moved less.
    expect_near(cloud_flight_path(a, 61).translation, k1 + (a.core - k1) / 60.0f, 1e-4f, "frame 61 a 60th on");
    expect_near(cloud_flight_path(a, 120).translation, a.core, 1e-5f, "frame 120 in the core");
    expect_near(forward_of(cloud_flight_path(a, 120).rotation), d, 1e-5f, "inside, looking along the exit");
    expect_near(cloud_flight_path(a, 300).translation, {13.0f, 232.0f, 42.0f}, 1e-5f, "frame 300 climbing over the exit");
    const CameraTransform k6 = cloud_flight_path(a, 360);
    expect_near(k6.translation, {10.0f, 235.0f, 30.0f}, 1e-5f, "frame 360 above");
    // Frames 481 and 600 lie past the last keyframe and must hold it, neither running on along the
    // last leg nor reading past the keyframes.
    for (const std::uint32_t f : {480u, 481u, 600u}) {
        const CameraTransform t = cloud_flight_path(a, f);
        expect_near(t.translation, k6.translation, 1e-5f, "the last keyframe repeats 360");
        expect_near(forward_of(t.rotation), forward_of(k6.rotation), 1e-5f, "and its look");
        EXPECT_EQ(t.scale, glm::vec3(1.0f));
    }
    // Between keyframes the turn stays on the short arc: the look never swings past either end.
    const glm::vec3 from = forward_of(cloud_flight_path(a, 240).rotation), to = forward_of(cloud_flight_path(a, 300).rotation);
    // The clamp keeps rounding from pushing the dot product past 1, where acos would give NaN.
    const float span = std::acos(std::clamp(glm::dot(from, to), -1.0f, 1.0f));
    // A wide turn is needed for the loop below to mean something: with nearly equal ends, a blend
    // the long way round would be the only thing it could notice.
    ASSERT_GT(span, 1.0f) << "out beside the cloud, then turned back down on the core";
    for (std::uint32_t f = 241; f < 300; ++f) {
        const glm::vec3 mid = forward_of(cloud_flight_path(a, f).rotation);
        EXPECT_LE(std::acos(std::clamp(glm::dot(from, mid), -1.0f, 1.0f)), span + 1e-4f) << f;
    }
}

// Azimuth 0 faces -z and 90 faces +x, so it grows clockwise seen from above; positive elevation
// looks up. For example along(90, 0) is (1, 0, 0). The factor turns degrees into radians.
glm::vec3 along(float azimuth_deg, float elevation_deg) {
    const float a = azimuth_deg * 0.017453292f, e = elevation_deg * 0.017453292f;
    return {std::sin(a) * std::cos(e), std::sin(e), -std::cos(a) * std::cos(e)};
}

// A cloud scene's camera comes from one of three sources: a frame of the flight through the seed's
// core, the first pose of a motion sequence, or the row's own eye. The results come back as value
// or error, so each is asserted before it is read.
TEST(CloudSceneCamera, PlacesTheFlightViewsAndTheMotionStarts) {
    // Both helpers dereference without a check, so a name missing from the table breaks the test
    // here; the return types make copies, not references into the table.
    const auto row = [](std::string_view name) { return *scene_row_by_name(name)->row; };
    const auto setup = [](std::string_view name) { return *cloud_setup_for(name); };
    // The view scenes stand at their frame of the one flight their seed's core gives.
    std::optional<CloudPeak> peak;
    // The last argument takes out the core that was found. The later view scenes are compared with
    // that same core, which shows that they stand on one flight and not on a search of their own.
    const auto below = cloud_scene_camera(row("cloud-world-below"), 42, setup("cloud-world-below"), &peak);
    ASSERT_TRUE(below.has_value()) << below.error();
    ASSERT_TRUE(peak.has_value());
    EXPECT_EQ(below->translation, cloud_flight_path(peak->anchor, 0).translation);
    const auto inside = cloud_scene_camera(row("cloud-world-inside"), 42, setup("cloud-world-inside"));
    ASSERT_TRUE(inside.has_value());
    expect_near(inside->translation, peak->anchor.core, 1e-4f, "inside: the core");
    const auto above = cloud_scene_camera(row("cloud-world-above"), 42, setup("cloud-world-above"));
    ASSERT_TRUE(above.has_value());
    // The height is 235 whatever the core's own height is; just x and z follow the core.
    expect_near(above->translation, {peak->anchor.core.x, 235.0f, peak->anchor.core.z}, 1e-4f, "above: 235 m over the core");

    const auto wisps = cloud_scene_camera(row("cloud-world-wisps"), 42, setup("cloud-world-wisps"));
    ASSERT_TRUE(wisps.has_value());
    EXPECT_EQ(wisps->translation, glm::vec3(64.5f, 230.0f, -543.5f)) << "no flight: the row's own eye";

    const auto style = cloud_scene_camera(row("cloud-world-style-flight"), 42, setup("cloud-world-style-flight"));
    ASSERT_TRUE(style.has_value());
    EXPECT_EQ(style->translation, glm::vec3(20.5f, 198.0f, -583.5f));
    const glm::quat q = style->rotation;
    // A yaw of 90 degrees followed by a pitch of 60: x = cos 45 * sin 30 = 0.3536, y = w = sin 45
    // * cos 30 = 0.6124 and z = -0.3536. The comparison is exact, so even a differently rounded
    // way to the same turn fails.
    EXPECT_EQ(glm::vec4(q.x, q.y, q.z, q.w), glm::vec4(0.35355338f, 0.6123724f, -0.35355338f, 0.6123724f));
    expect_near(forward_of(q), forward_of(cloud_motion_pose(row("cloud-world-style-flight"), 0, {}).camera.rotation), 1e-6f,
                "the fixed camera is the flight's first frame");

    const SceneRow overhead = row("cloud-world-overhead-motion");
    const auto o = cloud_scene_camera(overhead, 42, setup("cloud-world-overhead-motion"));
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->translation, overhead.eye);
    expect_near(forward_of(o->rotation), along(84.0f, 72.0f), 1e-5f, "overhead: 84 degrees round, 72 up");
    const SceneRow sun = row("cloud-world-sun-motion");
    const auto s = cloud_scene_camera(sun, 42, setup("cloud-world-sun-motion"));
    ASSERT_TRUE(s.has_value());
    expect_near(forward_of(s->rotation), along(sun.sun_azimuth_deg - 6.0f, sun.sun_elevation_deg), 1e-5f,
                "sun: 6 degrees left of the sun");
    // The still camera and frame 0 of the sequence have to agree, or the picture would jump when
    // recording begins.
    expect_near(forward_of(o->rotation), forward_of(cloud_motion_pose(overhead, 0, o->translation).camera.rotation), 1e-5f,
                "the sequence's first turn is the start");
}

// Covers the lookups that go by scene name. The dither switch takes the exact text "1", so "true",
// "1 " and an empty value leave dithering on. The trace takes whatever value is set, an empty one
// included, as a path, and of the scenes tried here just the style flight has one.
TEST(CloudSceneSettings, PinTheCoverAndReadTheSwitchesExactly) {
    EXPECT_TRUE(cloud_scene_pins_cover("overcast-day"));
    EXPECT_TRUE(cloud_scene_pins_cover("cloud-world-overcast"));
    EXPECT_FALSE(cloud_scene_pins_cover("cloud-world-flight")) << "the flight keeps the live cover maps";
    EXPECT_FALSE(cloud_scene_pins_cover("cloud-world-above-seed2"));

    struct Case {
        std::string_view scene;
        std::optional<std::string> value;
        bool no_dither;
        bool trace;
    };
    const Case cases[] = {
        {"cloud-world-style-flight", "1", true, true},
        {"cloud-world-overhead-motion", "1", true, false},
        {"cloud-world-sun-motion", "1", true, false},
        {"cloud-world-style-flight", "true", false, true},
        {"cloud-world-style-flight", "1 ", false, true},
        {"cloud-world-style-flight", "", false, true},
        {"cloud-world-style-flight", std::nullopt, false, false},
        {"cloud-world-below", "1", false, false},
        {"clouds-kinds", "1", false, false},
    };
    // The same value goes to both readers, so one row shows how each of them treats it.
    for (const Case& c : cases) {
        const std::string what = std::string(c.scene) + " with " + c.value.value_or("nothing");
        EXPECT_EQ(cloud_no_dither(c.scene, c.value), c.no_dither) << what;
        const auto trace = cloud_frame_trace_path(c.scene, c.value);
        EXPECT_EQ(trace.has_value(), c.trace) << what;
        if (trace) {
            EXPECT_EQ(*trace, fs::path(*c.value)) << what;
        }
    }
    EXPECT_EQ(cloud_view_of("cloud-world-inside")->frame, 120u);
    EXPECT_EQ(cloud_view_of("cloud-world-flight-seed2")->kind, CloudViewKind::Flight);
    EXPECT_FALSE(cloud_view_of("cloud-world-wisps"));
}

// Builds a small app per scene and reads back the resources that the setup inserted. The wind must
// be held at the setting's seed and time, since an advancing wind would move the clouds between
// two runs of a scene.
TEST(CloudSceneApp, HoldsTheSeedsWindAndPinsTheCoverWhereTheSettingSays) {
    struct Case {
        std::string_view scene;
        std::optional<float> cover;  // pinned
        bool peak;
        bool moon_off = false;
    };
    const Case cases[] = {
        {"overcast-day", 1.0f, false},        {"clouds-timelapse-1", 0.5f, false}, {"clouds-kinds", 0.5f, false},
        {"cloud-world-overcast", 1.0f, false}, {"cloud-world-flight", std::nullopt, true},
        {"cloud-world-below", std::nullopt, false}, {"night-starlit", 0.5f, false, true},
        {"overcast-night", 1.0f, false},
    };
    // A made-up core. It is passed for every scene, but just the flight scene may keep it as a
    // resource.
    const CloudPeak peak{{{1.0f, 210.0f, 2.0f}, {9.0f, 210.0f, 2.0f}}, 0.5f, 0.0f, 48};
    for (const Case& c : cases) {
        // Declared before the app because the app stores a pointer to it: locals are destroyed in
        // reverse order, so the assets outlive the app.
        renderer::RenderAssets assets;
        engine::App app;
        app.add_plugin(engine::MinimalPlugins{});
        app.insert_resource(render::MeshAssets{&assets});
        app.insert_resource(visuals::SunAngles{});
        const CloudSetup setup = *cloud_setup_for(c.scene);
        add_cloud_scene(app, *scene_row_by_name(c.scene)->row, setup, peak);
        const engine::World& w = app.world();
        const std::string what(c.scene);
        ASSERT_TRUE(w.has_resource<wind::Wind>()) << what;
        const wind::Wind& wind = w.resource<wind::Wind>();
        EXPECT_EQ(wind.time, setup.time_s) << what;
        EXPECT_EQ(wind.seed, setup.seed) << what;
        EXPECT_EQ(wind.velocity, wind::wind_at(setup.seed, setup.time_s)) << what;
        EXPECT_TRUE(wind.held) << what;
        const auto* cover = w.get_resource<clouds::FixedCloudCover>();
        // The presence test is fatal on a mismatch, so the expected value is read just when there
        // is one.
        ASSERT_EQ(cover != nullptr, c.cover.has_value()) << what;
        if (cover) {
            EXPECT_EQ(cover->value, *c.cover) << what;
        }
        ASSERT_EQ(w.has_resource<CloudFlightPeak>(), c.peak) << what;
        if (c.peak) {
            EXPECT_EQ(w.resource<CloudFlightPeak>().tag, 0u);
            EXPECT_EQ(w.resource<CloudFlightPeak>().peak, peak);
        }
        EXPECT_TRUE(w.has_resource<clouds::ShadowPassProgress>()) << what << ": the clouds are drawn";
        EXPECT_EQ(w.has_resource<sky::MoonOff>(), c.moon_off) << what << ": only a setting without the moon removes it";
    }
    // The harness's default wind is this one.
    expect_near(wind::wind_at(0x5EEDC10Du, 1000.0), {-5.0891013f, 0.0f, 3.8881826f}, 1e-5f, "seed 0x5eedc10d at 1000 s");
}

TEST(CloudMotionPose, FliesTheStyleLegsAndTurnsTheYawScenes) {
    const SceneRow style = *scene_row_by_name("cloud-world-style-flight")->row;
    struct Case {
        std::uint32_t u;
        glm::vec3 eye;
        std::string_view checkpoint;
    };
    const Case cases[] = {{0, {20.5f, 198.0f, -583.5f}, "below"},   {18, {20.5f, 204.0f, -583.5f}, "entering"},
                          {36, {20.5f, 210.0f, -583.5f}, "inside"}, {48, {16.5f, 210.0f, -583.5f}, "inside-side"},
                          {60, {12.5f, 210.0f, -583.5f}, "outside-side"}, {61, {12.5f, 210.0f + 20.0f / 59.0f, -583.5f}, ""},
                          {119, {12.5f, 230.0f, -583.5f}, "above"}};
    for (const Case& c : cases) {
        const MotionPose p = cloud_motion_pose(style, c.u, {});
        expect_near(p.camera.translation, c.eye, 1e-4f, "style frame " + std::to_string(c.u));
        EXPECT_EQ(p.checkpoint, c.checkpoint) << c.u;
        EXPECT_FALSE(p.yaw_deg) << c.u;
    }
    // Yaw +90 looks towards -x: up at the core from beside it first, down on it from over the side exit last.
    expect_near(forward_of(cloud_motion_pose(style, 0, {}).camera.rotation), along(-90.0f, 60.0f), 1e-5f, "frame 0");
    expect_near(forward_of(cloud_motion_pose(style, 119, {}).camera.rotation), along(90.0f, -65.0f), 1e-5f, "frame 119");

    SceneRow sun = *scene_row_by_name("cloud-world-sun-motion")->row;
    // Changes a copy of the row. A round azimuth makes the expected yaws easy to check and shows
    // that they follow the row's sun.
    sun.sun_azimuth_deg = 200.0f;
    const glm::vec3 at(1.0f, 2.0f, 3.0f);
    const MotionPose first = cloud_motion_pose(sun, 0, at), last = cloud_motion_pose(sun, 119, at);
    EXPECT_FLOAT_EQ(*first.yaw_deg, 194.0f);
    // The yaw grows by 0.1 degree a frame from 6 degrees left of the sun: 194 + 119 * 0.1 = 205.9.
    // The pitch stays at the sun's elevation and the eye does not move.
    EXPECT_NEAR(*last.yaw_deg, 205.9f, 1e-4f);
    EXPECT_EQ(*last.pitch_deg, sun.sun_elevation_deg);
    EXPECT_EQ(last.camera.translation, at);
    expect_near(forward_of(last.camera.rotation), along(*last.yaw_deg, sun.sun_elevation_deg), 1e-5f, "sun frame 119");
    EXPECT_EQ(*cloud_motion_pose(*scene_row_by_name("cloud-world-overhead-motion")->row, 10, at).pitch_deg, 72.0f);
}

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
};

// Walks the recording through its states: still settling, waiting for the frame phase, 120
// recorded frames, then handing the scene back. The requests and the JSON files are checked
// afterwards.
TEST(CloudMotionStep, RecordsOneHundredTwentyFramesFromPhaseZeroThenSettlesAgain) {
    ScratchDir dir;
    engine::World w;
    const SceneRow& row = *scene_row_by_name("cloud-world-style-flight")->row;
    SceneRun run;
    run.row = &row;
    run.capture_path = dir.path / "cloud-world-style-flight.png";
    run.width = 320;
    run.height = 180;
    run.settle_frames = 60;
    // One short of starting: this frame brings the count to 59, and the recording wants 60.
    run.counter = 58;
    w.insert_resource(std::move(run));
    w.insert_resource(Motion{});
    w.insert_resource(engine::FrameCount{101});
    w.insert_resource(app::CaptureTarget{});
    w.insert_resource(wind::Wind{1000.0, 0x5EEDC10Du, wind::wind_at(0x5EEDC10Du, 1000.0), true});
    const engine::Entity camera = w.spawn(visuals::Transform{});
    // Steps first and counts afterwards, so the step sees the number of the frame it belongs to.
    const auto frame = [&] {
        cloud_motion_step(w, camera);
        ++w.resource_mut<engine::FrameCount>().value;
    };

    frame();
    EXPECT_FALSE(w.resource<Motion>().started) << "58 + 1 settled frames of 60";
    w.resource_mut<SceneRun>().counter = 59;
    // The count is 102 here, so two frames wait, 102 and 103, and recording starts on 104, a
    // multiple of 8. Starting on a fixed phase gives a given motion frame the same phase in each
    // run.
    while (w.resource<engine::FrameCount>().value % 8 != 0) {
        frame();
        EXPECT_TRUE(cloud_motion_running(w));
        EXPECT_EQ(w.resource<Motion>().frame, 0u) << "waits for phase 0";
    }
    for (std::uint32_t u = 0; u < MOTION_FRAMES; ++u) frame();
    EXPECT_TRUE(cloud_motion_running(w));
    const auto& requests = w.resource<app::ScreenshotRequests>().pending;
    // Fatal on a mismatch, because the next line indexes the list.
    ASSERT_EQ(requests.size(), MOTION_FRAMES);
    EXPECT_EQ(requests[7].path, dir.path / "cloud-world-style-flight-007.png");
    // The camera entity and the run's stored camera must both hold the last pose, so that whatever
    // reads either one sees the same view.
    EXPECT_EQ(w.get<visuals::Transform>(camera)->translation, glm::vec3(12.5f, 230.0f, -583.5f)) << "posed at frame 119";
    EXPECT_EQ(w.resource<SceneRun>().camera.translation, glm::vec3(12.5f, 230.0f, -583.5f));

    // The frame after the last recorded one ends the motion. It puts the run back to settling with
    // a zero counter and a shorter wait, 32 in place of 60.
    frame();
    EXPECT_FALSE(cloud_motion_running(w));
    EXPECT_EQ(w.resource<SceneRun>().phase, ScenePhase::Settling);
    EXPECT_EQ(w.resource<SceneRun>().counter, 0u);
    EXPECT_EQ(w.resource<SceneRun>().settle_frames, 32u) << "32 settled frames again before the capture";
    // One more frame after the end must not start a second recording or ask for another picture.
    frame();
    EXPECT_EQ(w.resource<app::ScreenshotRequests>().pending.size(), MOTION_FRAMES) << "nothing after the hand-back";

    std::uint32_t first_app_frame = 0;
    // The first frame, one at a checkpoint and the last. The app's frame number is tested relative
    // to the first file, which proves that no app frame was skipped between motion frames.
    for (const std::uint32_t u : {0u, 36u, 119u}) {
        const auto doc = base::json::read_json_file(dir.path / fmt::format("cloud-world-style-flight-{:03}.json", u));
        ASSERT_TRUE(doc) << u;
        const auto* obj = doc->as_object();
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->size(), 22u);
        // Keys come sorted, so two files can be compared as plain text.
        EXPECT_TRUE(std::is_sorted(obj->begin(), obj->end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
        const std::uint64_t app_frame = *doc->find("app_frame")->as_u64();
        if (u == 0) {
            first_app_frame = static_cast<std::uint32_t>(app_frame);
            EXPECT_EQ(*doc->find("taa_phase")->as_u64(), 0u);
            EXPECT_EQ(*doc->find("checkpoint")->as_string(), "below");
        }
        EXPECT_EQ(app_frame, first_app_frame + u) << "consecutive app frames";
        EXPECT_EQ(*doc->find("motion_frame")->as_u64(), u);
        EXPECT_EQ(*doc->find("motion_kind")->as_string(), "translation");
        EXPECT_TRUE(doc->find("yaw_deg")->is_null());
        EXPECT_EQ(*doc->find("cloud_seed")->as_u64(), 0x5EEDC10Du);
        EXPECT_EQ(*doc->find("cloud_time_fixed")->as_bool(), true);
        EXPECT_EQ(doc->find("image_size")->as_array()->size(), 2u);
    }
    // The number goes in before the extension with three digits. A path that ends in a slash has
    // no file name to build on and gets a default one.
    EXPECT_EQ(fs::path(motion_frame_path("out/x.png", 7)), fs::path("out/x-007.png"));
    EXPECT_EQ(fs::path(motion_frame_path("out/", 12)), fs::path("out/cloud-motion-012.png"));
}

// Runs the flight on a really built scene app, but calls its two steps by hand in place of running
// the schedule. The flight must hold back the scene's checks until frame 480, then give the scene
// back as it was.
TEST(CloudFlightStep, CapturesTheEightLabelsThenFinishesAtFrame480WhileTheChecksWait) {
    ScratchDir dir;
    const visuals::GraphicsSettings g = visuals::preset_record(visuals::FixedPreset::RasterHigh);
    // A failed build is reported here and returned as null; the callers assert on the pointer
    // before they use it.
    const auto build = [&](std::string_view name) {
        auto built = build_scene_app(*scene_row_by_name(name)->row, 42, g, {64, 36, dir.path / (std::string(name) + ".png")});
        EXPECT_TRUE(built.has_value()) << name << ": " << (built ? "" : built.error());
        return built ? std::move(*built) : nullptr;
    };
    // Only the two flight scenes fly; a view scene of the same flight stands still.
    for (const auto& [name, flies] : {std::pair{"cloud-world-flight-seed2", true}, std::pair{"cloud-world-below", false}}) {
        const auto app = build(name);
        ASSERT_NE(app, nullptr);
        // The flight is driven by a system in PreUpdate, so its presence there is what separates a
        // flying scene from a still one.
        EXPECT_EQ(app->schedule(engine::PreUpdate).contains("client::scenes::app::world_clouds_check"), flies) << name;
    }
    const auto app = build("cloud-world-flight");
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->schedule(engine::PreUpdate).contains("client::scenes::app::world_clouds_check"));
    engine::World& w = app->world();
    const CloudFlightAnchor anchor = w.resource<CloudFlightPeak>().peak.anchor;
    // Kept from before the flight, so that the return to this camera can be checked at the end.
    const CameraTransform still = w.resource<SceneRun>().camera;
    const std::uint32_t settle = w.resource<SceneRun>().settle_frames;
    w.insert_resource(engine::FrameCount{500});
    const engine::Entity camera = w.spawn(visuals::Transform{still.translation, still.rotation, still.scale});
    const auto requests = [&] { return w.resource<app::ScreenshotRequests>().pending.size(); };
    std::vector<std::pair<fs::path, glm::vec3>> shots;  // each request with the eye it was asked at
    // One app frame: the flight's step poses the camera and may ask for a picture, then the
    // scene's checks run while it is in flight. The checks must change neither phase nor counter
    // during that time, or the scene would take its own capture from the middle of the flight.
    const auto frame = [&] {
        // The request list may not exist before the first picture is asked for, so a missing one
        // counts as empty.
        const std::size_t before = w.has_resource<app::ScreenshotRequests>() ? requests() : 0;
        world_clouds_check(w, camera);
        if (cloud_flight_running(w)) {
            run_scene_checks(w);
            EXPECT_EQ(w.resource<SceneRun>().phase, ScenePhase::Settling) << "the checks wait for the flight";
            EXPECT_EQ(w.resource<SceneRun>().counter, settle - 1);
        }
        // A longer list means that this frame asked for a picture; its path is stored with the eye
        // at that moment, which shows whether the pose was set before the request.
        if (w.has_resource<app::ScreenshotRequests>() && requests() > before)
            shots.emplace_back(w.resource<app::ScreenshotRequests>().pending.back().path, w.get<visuals::Transform>(camera)->translation);
        ++w.resource_mut<engine::FrameCount>().value;
    };

    // Two short of the settle count, one short of what starts the flight.
    w.resource_mut<SceneRun>().counter = settle - 2;
    frame();
    EXPECT_EQ(w.resource<CloudFlight>().started, 0u) << "not settled yet";
    w.resource_mut<SceneRun>().counter = settle - 1;
    // The calls pose flight frames 0 to 479. The call after the loop is frame 480, which finishes.
    for (std::uint32_t u = 0; u < FLIGHT_LAST_FRAME; ++u) {
        frame();
        ASSERT_TRUE(cloud_flight_running(w)) << u;
        EXPECT_EQ(w.get<visuals::Transform>(camera)->translation, cloud_flight_path(anchor, u).translation) << "frame " << u;
    }
    frame();
    EXPECT_TRUE(w.resource<CloudFlight>().finished) << "at frame 480";
    EXPECT_FALSE(cloud_flight_running(w));
    EXPECT_EQ(w.resource<SceneRun>().phase, ScenePhase::Settling);
    EXPECT_EQ(w.resource<SceneRun>().counter, 0u) << "the scene settles again for its own capture";
    EXPECT_EQ(w.get<visuals::Transform>(camera)->translation, still.translation) << "back at the still camera";
    // A further call once finished must add no request and must not begin the flight again; the
    // count of pictures below would show it.
    frame();

    ASSERT_EQ(shots.size(), std::size(FLIGHT_LABELS)) << "the labelled frames alone, and not the scene's own capture yet";
    const auto doc = base::json::read_json_file(dir.path / "cloud-world-flight-flight.json");
    ASSERT_TRUE(doc);
    const auto* listed = doc->find("frames")->as_array();
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->size(), shots.size());
    // The requests, the listing in the JSON file and the label table have to agree entry by entry
    // and in the same order.
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const FlightLabel& l = FLIGHT_LABELS[i];
        const std::string file = fmt::format("cloud-world-flight-{}.png", l.label);
        EXPECT_EQ(shots[i].first, dir.path / file);
        EXPECT_EQ(shots[i].second, cloud_flight_path(anchor, l.frame).translation) << l.label;
        const base::json::Value& entry = (*listed)[i];
        EXPECT_EQ(*entry.find("frame")->as_u64(), l.frame);
        EXPECT_EQ(*entry.find("label")->as_string(), l.label);
        EXPECT_EQ(*entry.find("file")->as_string(), file);
    }
    EXPECT_EQ(FLIGHT_LABELS[2].label, "120-inside");
    EXPECT_EQ(*doc->find("cloud_seed")->as_u64(), 0x5EEDC10Du);
    EXPECT_EQ(doc->find("core")->as_array()->size(), 3u);

    // Each labelled frame is drawn with the lead before it that the still capture has.
    const struct {
        // lead is the number of frames drawn up to and including a labelled one; drawn is the
        // total over the flight. The first label has no frames before it and gets 1, the seven
        // others get up to 60 each. A lead of 8 gives 1 + 7 * 8 = 57. From 60 on the stretches
        // meet, so 100 draws no more than 60: 421.
        std::uint32_t lead, drawn;
    } leads[] = {{1, 8}, {8, 1 + 7 * 8}, {60, 1 + 7 * 60}, {100, 1 + 7 * 60}};
    for (const auto& c : leads) {
        std::uint32_t drawn = 0;
        for (std::uint32_t next = 1; next <= FLIGHT_LAST_FRAME; ++next)
            if (cloud_flight_draws({1, next, false, {}}, c.lead)) ++drawn;
        EXPECT_EQ(drawn, c.drawn) << "lead " << c.lead;
    }
}

// JSON has no NaN or infinity, so they are written as null, and a value that does not apply is
// null as well. The NaN azimuth spreads to the yaw, which is worked out from it, while the pitch
// comes from the elevation and stays a number. A scene that just turns has no checkpoint, core or
// side exit.
TEST(CloudMotionMetadata, WritesNullForWhatIsNotANumber) {
    SceneRow row = *scene_row_by_name("cloud-world-sun-motion")->row;
    row.sun_azimuth_deg = std::nanf("");
    MotionFrameRecord r{&row, 3, cloud_motion_pose(row, 3, {}), 8, 7, false, std::numeric_limits<double>::infinity(), 4, 2};
    const auto doc = base::json::parse(motion_metadata_json(r));
    ASSERT_TRUE(doc);
    for (const char* key : {"sun_azimuth_deg", "cloud_time_s", "yaw_deg", "checkpoint", "core_world", "side_exit_world"})
        EXPECT_TRUE(doc->find(key)->is_null()) << key;
    EXPECT_FALSE(doc->find("pitch_deg")->is_null());
    EXPECT_EQ(*doc->find("taa_phase")->as_u64(), 0u);
    EXPECT_EQ(motion_metadata_json(r).find('\n'), std::string::npos) << "compact";
}

// Straight up and straight down: every pixel of a small picture far above 3 degrees, or below.
const glm::quat LOOK_UP = glm::angleAxis(1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));
const glm::quat LOOK_DOWN = glm::angleAxis(-1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));

// The profile judges a pixel by how far it stands above the floor of its own band of sky, so a
// bright but even sky counts as having no cloud. Pixels under 3 degrees of elevation are left out.
TEST(CloudSkyProfile, MeasuresEachPixelOverItsBandFloor) {
    const std::uint32_t w = 96, h = 54;
    {
        // Level view: the horizon crosses the picture, so part of it is sky and part is not.
        const auto flat = client_test::filled(w, h, 250, 250, 250);
        const CloudProfile p = clouds_check_profile(flat, w, h, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        EXPECT_GT(p.sky_pixels, 0u);
        EXPECT_LT(p.sky_pixels, std::uint64_t{w} * h) << "the lower rows lie under 3 degrees";
        EXPECT_EQ(p.sky_std_dev, 0.0) << "however bright, a flat sky is its own floor";
        EXPECT_EQ(p.covered_fraction, 0.0);
    }
    {
        // Every tenth column 20/255 over the rest: a tenth of each band is cloud.
        auto sky = client_test::filled(w, h, 100, 100, 100);
        // Columns 0, 10 and so on to 90 are 10 of 96, about 0.104, within the tolerance around
        // 0.1. The deviation of a two-valued picture with a tenth raised by 20 is sqrt(0.1 * 0.9)
        // * 20 = 0.3 * 20 steps.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; x += 10) client_test::set_pixel(sky, w, x, y, 120, 120, 120);
        const CloudProfile p = clouds_check_profile(sky, w, h, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        EXPECT_NEAR(p.covered_fraction, 0.1, 0.01);
        EXPECT_NEAR(p.sky_std_dev, 0.3 * 20.0 / 255.0, 0.003);
        EXPECT_EQ(p.black_pixels, 0u);
    }
    const auto black = client_test::filled(w, h, 0, 0, 0);
    const CloudProfile up = clouds_check_profile(black, w, h, LOOK_UP);
    EXPECT_EQ(up.sky_pixels, std::uint64_t{w} * h);
    EXPECT_EQ(up.black_pixels, up.sky_pixels);
    // Without any sky pixel the sums are over nothing; the deviation must come out as 0, not NaN.
    const CloudProfile down = clouds_check_profile(black, w, h, LOOK_DOWN);
    EXPECT_EQ(down.sky_pixels, 0u) << "black ground below the horizon is not sky";
    EXPECT_EQ(down.black_pixels, 0u);
    EXPECT_EQ(down.sky_std_dev, 0.0);
    EXPECT_EQ(cloud_sky_debug({10, 0.5, 0.0, 0}), "CloudSky { pixels: 10, std_dev: 0.5, covered: 0.0, black: 0 }");
}

// A missing sky region is tested first, then black pixels. After that a scene that expects clouds
// needs a deviation of at least 6/255 and a covered fraction from 0.05 to 0.6, both ends included.
// A scene without clouds needs the reverse, a deviation under 6/255, so the same value passes one
// way and fails the other.
TEST(CloudSkyVerdict, HoldsTheSixStepAndTheCoveredRange) {
    // 6/255 written out, the exact value at the bound. The failing 0.02 is 5.10 steps.
    const double six = 0.023529411764705882;
    struct Case {
        CloudProfile profile;
        bool expected;
        const char* failure;  // null: pass
    };
    const Case cases[] = {
        {{0, 0.0, 0.0, 0}, true, "clouds: no sky region"},
        {{100, 0.1, 0.2, 3}, true, "clouds: 3 black sky pixels"},
        {{100, six, 0.2, 0}, true, nullptr},
        {{100, six, 0.05, 0}, true, nullptr},
        {{100, six, 0.6, 0}, true, nullptr},
        {{100, six, 0.61, 0}, true, "clouds: covered fraction 0.610 outside 0.05..=0.6"},
        {{100, six, 0.049, 0}, true, "clouds: covered fraction 0.049 outside 0.05..=0.6"},
        {{100, 0.02, 0.2, 0}, true, "clouds: sky std dev 5.10/255 < 6/255"},
        {{100, 0.02, 0.0, 0}, false, nullptr},
        {{100, six, 0.0, 0}, false, "clouds off: sky std dev 6.00/255 \u2265 6/255"},
    };
    for (const Case& c : cases) {
        const auto v = clouds_sky_verdict(c.profile, c.expected);
        if (c.failure) {
            ASSERT_FALSE(v.has_value()) << c.failure;
            EXPECT_EQ(v.error(), c.failure);
        } else {
            EXPECT_TRUE(v.has_value()) << (v ? "" : v.error());
        }
    }
}

// A tile holds one amount for each of sheet, cumulus and wisp. It counts when it is present and
// thick enough, and it goes wholly to its strongest kind.
TEST(CloudKinds, CountTheVisibleCloudByKindAndRefuseAnUndrawnSky) {
    CloudTileGrid grid;
    grid.width = 4;
    grid.height = 1;
    grid.tile = 1;
    // The first tile counts as cumulus. The second is just too thin, the third is absent however
    // large its amount, and the fourth ties between sheet and wisp and goes to wisp. Two count, so
    // each of their kinds has a share of 0.5.
    grid.tiles = {{true, {0.0, 0.2, 0.0}}, {true, {0.0, 0.124, 0.0}}, {false, {0.0, 9.0, 0.0}}, {true, {0.3, 0.0, 0.3}}};
    const CloudKindShares k = cloud_kind_shares(grid);
    EXPECT_EQ(k.total, 2u) << "under 0.125 and absent tiles do not count";
    EXPECT_EQ(k.shares[1], 0.5);
    EXPECT_EQ(k.shares[2], 0.5) << "a tie goes to the later kind";
    // An empty grid has a total of 0, and the shares must be 0 and not a division by it.
    EXPECT_EQ(cloud_kind_shares(CloudTileGrid{}).shares[1], 0.0);

    const CaptureCamera camera{LOOK_UP, glm::vec3(0.0f, 100.0f, 0.0f)};
    NightCloudInputs off;
    // Clouds switched off is a failure here, not a pass: nothing drawn must not be mistaken for a
    // sky with the right kinds.
    off.clouds_drawn = false;
    const CloudKindsResult none = cloud_kinds_check("clouds-kinds", 32, 18, camera, off);
    EXPECT_TRUE(none.info.empty()) << "nothing is measured";
    EXPECT_EQ(none.failure, "cloud kinds: clouds off, nothing drawn");
    const NightCloudInputs full = at_cover(1.0f);
    const CloudKindsResult covered = cloud_kinds_check("clouds-kinds", 32, 18, camera, full);
    ASSERT_EQ(covered.info.size(), 1u);
    EXPECT_EQ(covered.info[0], "scene clouds-kinds: visible cloud in the view cone (CPU twin): sheet 0.000, cumulus 1.000, "
                               "wisp 0.000 (cumulus min 0.99)");
    EXPECT_FALSE(covered.failure);
    // With clouds drawn but no cover no tile counts, so the cumulus share is 0 and misses its
    // minimum.
    const NightCloudInputs clear = at_cover(0.0f);
    EXPECT_EQ(cloud_kinds_check("clouds-kinds", 32, 18, camera, clear).failure,
              "cloud kinds: cumulus share 0.000 < 0.99 (shares [0.000, 0.000, 0.000])");
}

// A row of one-pixel tiles: n thick cumulus tiles, then a thin, an absent and a clear one.
CloudTileGrid cloud_row(std::uint32_t n) {
    // The width has to be the number of tiles, n + 3, as the image made to match gives each tile
    // one pixel.
    CloudTileGrid grid;
    grid.width = n + 3;
    grid.height = 1;
    grid.tile = 1;
    // 0.125 is exactly the smallest amount that counts and has an exact binary form, so the
    // comparison at the bound does not depend on rounding.
    grid.tiles.assign(n, CloudTile{true, {0.0, 0.125, 0.0}});
    grid.tiles.push_back({true, {0.0, 0.124, 0.0}});
    grid.tiles.push_back({false, {0.0, 9.0, 0.0}});
    grid.tiles.push_back({true, {0.0, 0.0, 0.0}});
    return grid;
}

// The smallest red over blue depends on the scene: 20 steps for afterglow-1 and 10 for
// afterglow-3, so a red of 119 fails the first and passes the second. The number of cloud pixels
// is tested first: 99 pixels fail even with a red 100 steps over the blue.
TEST(Afterglow, HoldsTheRedOverBlueOfTheCloudTilesAtTheirBounds) {
    struct Case {
        const char* scene;
        std::uint32_t tiles;
        std::uint8_t red;  // over a blue of 100
        const char* failure;
    };
    const Case cases[] = {
        {"afterglow-1", 100, 121, nullptr},
        {"afterglow-1", 100, 119, "afterglow: cloud pixels' red \u2212 blue 19.0/255 < 20/255"},
        {"afterglow-3", 100, 119, nullptr},
        {"afterglow-3", 100, 109, "afterglow: cloud pixels' red \u2212 blue 9.0/255 < 10/255"},
        {"afterglow-3", 100, 60, "afterglow: cloud pixels' red \u2212 blue -40.0/255 < 10/255"},
        {"afterglow-1", 99, 200, "afterglow: 99 cloud pixels < 100"},
    };
    for (const Case& c : cases) {
        const CloudTileGrid grid = cloud_row(c.tiles);
        auto image = client_test::filled(grid.width, 1, c.red, 0, 100);
        // The tiles without cloud are blue; they must not count.
        for (std::uint32_t x = c.tiles; x < grid.width; ++x) client_test::set_pixel(image, grid.width, x, 0, 0, 0, 255);
        const Afterglow a = afterglow_measure(image, grid);
        EXPECT_EQ(a.pixels, c.tiles) << c.scene << " " << int(c.red);
        // The difference keeps its sign. A red of 60 over a blue of 100 gives -40, where unsigned
        // byte arithmetic would wrap to a large positive number.
        EXPECT_NEAR(a.red_minus_blue * 255.0, double(c.red) - 100.0, 1e-9);
        EXPECT_EQ(afterglow_verdict(c.scene, a), c.failure ? std::optional<std::string>(c.failure) : std::nullopt)
            << c.scene << " " << int(c.red);
    }
    EXPECT_EQ(afterglow_measure({}, CloudTileGrid{}).red_minus_blue, 0.0) << "no cloud tile: a mean of 0, not NaN";
}

TEST(Afterglow, MeasuresTheCpuCloudsOfTheSceneAndLogsItsLine) {
    // Straight up from under a full layer: every tile is thick cloud.
    const CaptureCamera camera{LOOK_UP, glm::vec3(0.0f, 100.0f, 0.0f)};
    const NightCloudInputs full = at_cover(1.0f);
    // Red 140 less blue 100 gives the 40.0 in the logged line. The count there is 240 although the
    // picture has 14400 pixels, because each tile is sampled once.
    const auto image = client_test::filled(160, 90, 140, 90, 100);
    const CloudBlockResult r = afterglow_check("afterglow-1", image, 160, 90, camera, full);
    ASSERT_EQ(r.info.size(), 1u);
    EXPECT_EQ(r.info[0], "scene afterglow-1: afterglow red \u2212 blue: cumulus 40.0/255 over 240 px (min 20 at 1\u00b0 under, 10 at "
                         "3\u00b0 under)");
    EXPECT_FALSE(r.failure);
    const NightCloudInputs clear = at_cover(0.0f);
    EXPECT_EQ(afterglow_check("afterglow-3", image, 160, 90, camera, clear).failure, "afterglow: 0 cloud pixels < 100");
}

// The numbers from the first up to but not including the last, used as pixel indices into the
// one-row images below. Equal ends give an empty list.
std::vector<std::uint64_t> ids(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST(OvercastNight, HoldsTheGroundUnderEightLevelsOverFourHundredSamples) {
    struct Case {
        std::uint64_t samples;
        std::uint8_t rest;  // the last tenth's value; the others are 8
        bool passes;
    };
    // The mean must be at most 8 over at least 400 samples. With the last 40 of 400 at 7 it is
    // (360 * 8 + 40 * 7) / 400 = 7.9 and passes; at 9 it is 8.1 and fails. The 399 samples are
    // dark enough, with a mean near 7.2, and fail on their number alone.
    const Case cases[] = {{400, 7, true}, {400, 0, true}, {400, 9, false}, {399, 0, false}};
    for (const Case& c : cases) {
        auto image = client_test::filled(static_cast<std::uint32_t>(c.samples), 1, 8, 8, 8);
        for (std::uint64_t x = c.samples - c.samples / 10; x < c.samples; ++x)
            client_test::set_pixel(image, static_cast<std::uint32_t>(c.samples), static_cast<std::uint32_t>(x), 0, c.rest, c.rest,
                                   c.rest);
        const OvercastNight n = overcast_night_measure(image, ids(0, c.samples));
        EXPECT_EQ(n.ground, c.samples);
        EXPECT_EQ(overcast_night_verdict(n).has_value(), !c.passes) << c.samples << " " << int(c.rest) << ": " << n.luma;
    }
    // This measure misses both limits; the one text covers either case, so it names both.
    const auto text = overcast_night_verdict({399, 8.1});
    EXPECT_EQ(text, "overcast night: ground mean luma 8.10/255 over 399 samples outside [0, 8]/255 (or under 400 samples)");
}

// Each overcast picture is built to miss one bound and meet those tested before it, which pins the
// order: the reference note and the sample counts, then the ground's brightness against the clear
// view, then the cast shadows, then the tint of the horizon.
TEST(OvercastDay, ComparesTheGroundShadowsAndHorizonWithTheClearView) {
    // 1000 ground pixels (600 sunlit at 200 and 400 shaded at 60 in the clear view), then 400 of
    // horizon band.
    const std::uint32_t w = 1400;
    auto clear = client_test::filled(w, 1, 200, 200, 200);
    for (std::uint32_t x = 600; x < 1000; ++x) client_test::set_pixel(clear, w, x, 0, 60, 60, 60);
    // Indices into the one-row pictures. The ground and the band do not overlap, so the band's
    // colour can change without touching the ground's brightness.
    const auto ground = ids(0, 1000), band = ids(1000, 1400);
    // Keeps the sunlit and shaded areas of the clear view in place and changes their values, as
    // the measure looks up the shadows by where the clear view has them.
    const auto overcast = [&](std::uint8_t lit, std::uint8_t shaded, glm::u8vec3 sky) {
        auto img = client_test::filled(w, 1, sky.r, sky.g, sky.b);
        for (std::uint32_t x = 0; x < 1000; ++x) {
            const std::uint8_t v = x < 600 ? lit : shaded;
            client_test::set_pixel(img, w, x, 0, v, v, v);
        }
        return img;
    };
    const glm::u8vec3 grey(128), blue(110, 128, 160);

    // The clear view against itself. Sunlit pixels are 600 of 1000, so they hold the median, and
    // the 400 shaded ones at 60 lie well under 0.6 of it. An unchanged ground has a ratio of 1,
    // too bright for an overcast day.
    const OvercastDay same = overcast_day_measure(clear, clear, ground, band);
    EXPECT_EQ(same.ground, 1000u);
    EXPECT_EQ(same.shadow, 400u) << "under 0.6 of the clear view's median";
    EXPECT_EQ(same.band, 400u);
    EXPECT_NEAR(same.ratio, 1.0, 1e-12);
    EXPECT_EQ(overcast_day_verdict(same, std::nullopt), "overcast day: ground linear luma 1.000 \u00d7 the clear view's outside 0.35..=0.75");

    // Sunlit and shaded ground now have the same value, so the shadows are gone and flat is 1.
    const OvercastDay flat = overcast_day_measure(overcast(110, 110, grey), clear, ground, band);
    EXPECT_NEAR(flat.flat, 1.0, 1e-12);
    EXPECT_EQ(flat.chroma, 0.0) << "a grey band";
    EXPECT_GT(flat.ratio, 0.35);
    EXPECT_LT(flat.ratio, 0.75);
    EXPECT_EQ(overcast_day_verdict(flat, std::nullopt), std::nullopt);
    // A missing reference fails even a measure that is within all bounds, since it was then
    // compared with itself and proves nothing.
    EXPECT_EQ(overcast_day_verdict(flat, "no clear reference: gone"),
              "overcast day: no clear reference: gone (logged against itself)");

    const OvercastDay shadows = overcast_day_measure(overcast(140, 60, grey), clear, ground, band);
    ASSERT_GT(shadows.ratio, 0.35);
    // The expected text is built from the measured value, so the test fixes the bound and the
    // wording but not the third decimal.
    EXPECT_EQ(overcast_day_verdict(shadows, std::nullopt),
              fmt::format("overcast day: cast shadows {:.3f} \u00d7 the sunlit ground < 0.66", shadows.flat));
    const OvercastDay tinted = overcast_day_measure(overcast(110, 110, blue), clear, ground, band);
    EXPECT_GT(tinted.chroma, 0.04);
    EXPECT_EQ(overcast_day_verdict(tinted, std::nullopt), fmt::format("overcast day: horizon band chroma {:.3f} > 0.04", tinted.chroma));
    // With no band pixels the chroma is 0, which would pass its own bound; the sample count is
    // what catches the missing band.
    const OvercastDay no_band = overcast_day_measure(overcast(110, 110, grey), clear, ground, {});
    EXPECT_EQ(no_band.chroma, 0.0);
    EXPECT_EQ(overcast_day_verdict(no_band, std::nullopt),
              "overcast day: ground 1000, cast shadow 400 or horizon band 0 samples < 400");
    EXPECT_EQ(overcast_day_text({0.5, 1.0, 0.0, 3, 2, 1}),
              "OvercastDay { ratio: 0.5, flat: 1.0, chroma: 0.0, ground: 3, shadow: 2, band: 1 }");
}

// The trace remembers the last status of each pipeline by comparing one listing with the one
// before. A state line is written on first sight and on a change, an error line once with its
// state, and a summary line every frame.
TEST(CloudPipelineTrace, LogsEachPipelineOnFirstSightAndOnChangeAndCountsEveryFrame) {
    using renderer::PipelineListing;
    using enum renderer::PipelineStatus;
    // The flag marks a compute pipeline, which is logged with its shader under another key than
    // the fragment stage of a render pipeline. An empty name is logged as none.
    const PipelineListing lit{0, false, "lit", "lit.frag", NotReady, {}};
    const PipelineListing sky{1, true, "sky_view", "sky_view.comp", NotReady, {}};
    const PipelineListing shadow{2, false, "caster", "", Ready, {}};
    // One call to the trace and the lines it must return. The waiting count is passed in beside
    // the listing; the ready and error counts follow from the statuses in it.
    struct Step {
        std::vector<PipelineListing> listing;
        std::size_t waiting;
        std::uint32_t frame;
        std::vector<std::string> lines;  // "W " marks a warning
    };
    PipelineListing lit_ready = lit, sky_failed = sky;
    lit_ready.status = Ready;
    sky_failed.status = Failed;
    sky_failed.error = "0:12: syntax error";
    // The app frame in the text is one less than the frame number passed in: 9 gives
    // metadata_app_frame=8.
    const std::vector<Step> steps = {
        {{lit, sky},
         2,
         9,
         {"cloud pipeline state: metadata_app_frame=8 id=0 state=queued kind=render label=lit fragment=lit.frag",
          "cloud pipeline state: metadata_app_frame=8 id=1 state=queued kind=compute label=sky_view shader=sky_view.comp",
          "cloud pipeline frame: metadata_app_frame=8 extracted_frame=9 total=2 waiting=2 ready=0 errors=0"}},
        // Nothing changed: only the frame line.
        {{lit, sky}, 2, 10, {"cloud pipeline frame: metadata_app_frame=9 extracted_frame=10 total=2 waiting=2 ready=0 errors=0"}},
        // One built, one failed, and a new one without a fragment stage seen already built.
        {{lit_ready, sky_failed, shadow},
         0,
         11,
         {"cloud pipeline state: metadata_app_frame=10 id=0 state=ready kind=render label=lit fragment=lit.frag",
          "cloud pipeline state: metadata_app_frame=10 id=1 state=error kind=compute label=sky_view shader=sky_view.comp",
          "W cloud pipeline error: metadata_app_frame=10 id=1 0:12: syntax error",
          "cloud pipeline state: metadata_app_frame=10 id=2 state=ready kind=render label=caster fragment=none",
          "cloud pipeline frame: metadata_app_frame=10 extracted_frame=11 total=3 waiting=0 ready=2 errors=1"}},
        // A failure stays counted every frame but is logged once.
        {{lit_ready, sky_failed, shadow},
         0,
         12,
         {"cloud pipeline frame: metadata_app_frame=11 extracted_frame=12 total=3 waiting=0 ready=2 errors=1"}},
        // Replaced: back in the queue.
        {{lit, sky_failed, shadow},
         1,
         13,
         {"cloud pipeline state: metadata_app_frame=12 id=0 state=queued kind=render label=lit fragment=lit.frag",
          "cloud pipeline frame: metadata_app_frame=12 extracted_frame=13 total=3 waiting=1 ready=1 errors=1"}},
    };
    // One object for all the steps, because it holds the earlier statuses. A new one per step
    // would log each pipeline as first seen again.
    PipelineTrace trace;
    for (const Step& step : steps) {
        std::vector<std::string> got;
        for (const PipelineTraceLine& line : trace.frame(step.listing, step.waiting, step.frame))
            got.push_back((line.warn ? "W " : "") + line.text);
        EXPECT_EQ(got, step.lines) << "frame " << step.frame;
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_clouds_test
