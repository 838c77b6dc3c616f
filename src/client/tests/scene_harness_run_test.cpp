/*
 * Exercises a scene run from its set-up to the judgement of its picture, without opening a window.
 * The first tests cover where the camera and sun are placed, what a preset gives the camera, and
 * which systems the light scenes register. The later ones step a SceneRun by hand: settle_step
 * counts settled frames until it asks for the capture, capture_step then waits for the file, and
 * judge_capture rates the pixels. Both steps share the run's phase and counter, and the scene
 * clock is read from the same run, so the order of calls within a frame matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/tests/scratch.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/scene_clock.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/visuals/light_setup.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "engine/app.hpp"
#include "engine/schedule.hpp"
#include "engine/world.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/worldgen.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_run_test {
namespace {

// The name must be in the scene table, since the lookup is dereferenced unchecked. The reference
// is to the table's own row, so a SceneRun may keep its address.
const SceneRow& row(std::string_view name) { return *scene_row_by_name(name)->row; }

// A camera without rotation looks along -z, so turning that axis gives the view direction.
glm::vec3 forward(const glm::quat& q) { return q * glm::vec3(0.0f, 0.0f, -1.0f); }

TEST(SceneCamera, SetsEyeAndTargetOnTheGroundOfTheirColumns) {
    const std::int32_t top = voxel_core::worldgen::column_height(42, voxel_core::worldgen::WorldgenKind::TerrainV2, 0, 0);
    const CameraTransform ground = scene_camera(row("ground"), 42);
    // The ground surface is one block above the top block's coordinate: top + 1 plus an eye height
    // of 1.62 gives top + 2.62. The 0.5 offsets are the row's own and put the eye in the middle of
    // column (0, 0).
    EXPECT_EQ(ground.translation, glm::vec3(0.5f, static_cast<float>(top) + 2.62f, 0.5f));
    EXPECT_EQ(ground.scale, glm::vec3(1.0f));

    // Steps: the eye column (0, 10) and the target column (2, 0) both stand at 64.
    const CameraTransform steps = scene_camera(row("steps"), 42);
    EXPECT_FLOAT_EQ(steps.translation.y, 66.62f);
    // Eye and target are each raised by their own column: the eye to 64 + 1 + 1.62 = 66.62 and the
    // target to 64 + 1 = 65. Using one column's height for both would tilt the view wherever the
    // ground is uneven.
    const glm::vec3 to_target = glm::normalize(glm::vec3(2.5f, 65.0f, 0.5f) - steps.translation);
    const glm::vec3 f = forward(steps.rotation);
    EXPECT_NEAR(f.x, to_target.x, 1e-5f);
    EXPECT_NEAR(f.y, to_target.y, 1e-5f);
    EXPECT_NEAR(f.z, to_target.z, 1e-5f);
    // The camera stays upright: its right axis is level.
    EXPECT_NEAR((steps.rotation * glm::vec3(1.0f, 0.0f, 0.0f)).y, 0.0f, 1e-6f);

    // Absolute rows keep their coordinates.
    EXPECT_EQ(scene_camera(row("v5-desert"), 42).translation, row("v5-desert").eye);
    // Another seed makes no difference here, because an absolute row takes nothing from the
    // terrain.
    EXPECT_EQ(scene_camera(row("cloud-world-flight"), 7).translation, row("cloud-world-flight").eye);
    // "cloud-world" alone (11 bytes) is placed like any other row.
    SceneRow short_name = row("walls");
    short_name.name = "cloud-world";
    // The row's eye height of 2 is added to the surface at 65, which shows that the shorter name
    // does not count as absolute.
    EXPECT_FLOAT_EQ(scene_camera(short_name, 42).translation.y, 2.0f + 65.0f);
}

TEST(SceneCamera, MovesSpawnRelativeRowsByTheWholeBlocksOfTheSpawn) {
    const auto spawn = voxel_core::worldgen::find_spawn_point(42, voxel_core::worldgen::WorldgenKind::TerrainV5);
    // Flooring moves the row by whole blocks, so its 0.5 still means the middle of a column. It
    // also rounds down for negative spawns, where a plain cast would round towards zero: -3.2 must
    // give -4, not -3.
    const float sx = std::floor(spawn.x), sz = std::floor(spawn.z);
    const CameraTransform cam = scene_camera(row("v5-ground"), 42);
    EXPECT_FLOAT_EQ(cam.translation.x, 0.5f + sx);
    EXPECT_FLOAT_EQ(cam.translation.z, 0.5f + sz);
    // The height is looked up at the moved column, not at the row's own coordinates, so the shift
    // by the spawn has to come before the placing on the ground.
    const std::int32_t top = fixture_column_top(FIXTURE_V5_RELATIVE, 42, static_cast<std::int32_t>(sx),
                                                static_cast<std::int32_t>(sz));
    EXPECT_FLOAT_EQ(cam.translation.y, 1.62f + static_cast<float>(top + 1));
}

TEST(SceneCamera, PointsTheSunByAzimuthAndElevation) {
    // Straight up, the azimuth has no effect, so y alone is checked. The other two fix the
    // compass: azimuth 0 is north at -z, and 90 is east at +x.
    const glm::vec3 noon = scene_sun_direction(180.0f, 90.0f);
    EXPECT_NEAR(noon.y, 1.0f, 1e-6f);
    const glm::vec3 east = scene_sun_direction(90.0f, 0.0f);
    EXPECT_NEAR(east.x, 1.0f, 1e-6f);
    EXPECT_NEAR(east.z, 0.0f, 1e-6f);
    const glm::vec3 north = scene_sun_direction(0.0f, 0.0f);
    EXPECT_NEAR(north.z, -1.0f, 1e-6f);
}

TEST(SceneApp, CountsEachScenesSettleFramesAndFarDistance) {
    const struct {
        std::string_view scene;
        std::uint32_t frames;
    } cases[] = {
        {"light-night-flicker", 180}, {"fire-night-seq", 180}, {"torch-close-seq", 180}, {"fire-char", 90},
        {"pan", 216}, {"shafts", 93}, {"shafts-forest", 93}, {"overlook", 96}, {"overlook-flat", 96},
        {"fire-night", 60}, {"blast-smoke", 60}, {"walls", 60}, {"ui-kit", 60},
    };
    for (const auto& c : cases) {
        // The base is 60 frames, and some scenes add their own: 36 for the overlooks makes 96, and
        // 156 for the pan makes 216. The flag adds 32 on top, whatever the scene, so overlook
        // reaches 128.
        EXPECT_EQ(scene_settle_frames(c.scene, false), c.frames) << c.scene;
        EXPECT_EQ(scene_settle_frames(c.scene, true), c.frames + 32) << c.scene;
    }
    // With a second argument of 0 the distance comes from the chunk radius, (12 - 2.25) * 32 = 312
    // blocks. A non-zero one replaces it outright.
    EXPECT_FLOAT_EQ(scene_far_distance(12, 0), (12.0f - 2.25f) * 32.0f);
    EXPECT_FLOAT_EQ(scene_far_distance(12, 4096), 4096.0f);
    EXPECT_EQ(scene_capture_path("/out", "walls"), std::filesystem::path("/out/walls.png"));
}

TEST(SceneApp, OnlyTheNightFireSequenceKeepsPointLightsUnderTheRasterPresets) {
    using visuals::FixedPreset;
    const struct {
        std::string_view scene;
        FixedPreset preset;
        std::uint8_t lights;
    } cases[] = {
        {"fire-night-seq", FixedPreset::RasterHigh, 4}, {"fire-night-seq", FixedPreset::Low, 4},
        {"fire-night-seq", FixedPreset::High, 4},       {"fire-night", FixedPreset::RasterHigh, 0},
        {"torch-close-seq", FixedPreset::RasterHigh, 0}, {"light-cave", FixedPreset::High, 4},
    };
    // The same raster preset gives fire-night-seq 4 lights and fire-night none, so the exception
    // hangs on the scene's full name and not on the preset or a shared prefix.
    for (const auto& c : cases) {
        EXPECT_EQ(scene_point_lights(c.scene, visuals::preset_record(c.preset)), c.lights) << c.scene << " " << int(c.preset);
    }
}

TEST(SceneApp, TheSceneCameraCarriesThePresetsAntiAliasingEnvironmentMapAndContactShadowsButNoBloom) {
    using visuals::FixedPreset;
    const struct {
        FixedPreset preset;
        visuals::M4Parts parts;
        bool taa;  // else SMAA
        float bloom;
        std::uint32_t contact_steps;
        std::uint32_t env_map;
    } cases[] = {
        {FixedPreset::Low, {}, false, 0.0f, 0, 128},          {FixedPreset::RasterLow, {}, false, 0.0f, 0, 128},
        {FixedPreset::Medium, {}, true, 0.0f, 8, 128},        {FixedPreset::High, {}, true, 0.0f, 16, 128},
        {FixedPreset::RasterHigh, {}, false, 0.0f, 0, 512},
        {FixedPreset::Low, {.envmap = true}, false, 0.0f, 0, 512},
    };
    // Every case is checked twice: first the components made from the preset, then what the
    // renderer receives from them. A setting lost on the way between the two would pass the first
    // half and fail the second.
    for (const auto& c : cases) {
        const visuals::GraphicsSettings g = visuals::preset_record(c.preset);
        const visuals::CameraVisuals lens = scene_camera_visuals(g);
        EXPECT_EQ(lens.taa, c.taa) << g.name;
        EXPECT_FLOAT_EQ(lens.bloom_intensity, c.bloom) << g.name;
        EXPECT_EQ(lens.contact_steps, c.contact_steps) << g.name;
        EXPECT_FLOAT_EQ(lens.projection.fov_y, SCENE_FOV_Y) << g.name;
        EXPECT_FLOAT_EQ(lens.projection.far, static_cast<float>(g.horizon_m) + 1024.0f) << g.name;
        // What the lit renderer is given for a harness camera spawned with it, as the game camera draws.
        engine::World w;
        // The reset flag starts as true and the environment map is a component of its own, so both
        // must be spawned along with the lens for apply_camera_settings to find them.
        const engine::Entity camera = w.spawn(lens, visuals::TaaHistoryReset{true}, visuals::sky_env_map_for(g, c.parts));
        render::LitSceneLight light = render::lit_scene_light(render::Sun{}, render::LitView{}, 64.0f);
        render::apply_camera_settings(w, camera, light);
        const renderer::lit::LitCamera& lit = light.camera;
        EXPECT_EQ(lit.taa.has_value(), c.taa) << g.name;
        if (lit.taa) {
            // Handing the reset to the renderer clears the component. If it stayed set, the
            // temporal history would be dropped again on the next frame and could not build up.
            EXPECT_TRUE(lit.taa->reset && !w.get<visuals::TaaHistoryReset>(camera)->now) << g.name << ": the reset is taken once";
        }
        // A camera has either TAA or SMAA, not both and not neither, so the one expectation
        // decides both checks.
        ASSERT_EQ(lit.smaa.has_value(), !c.taa) << g.name;
        if (lit.smaa) {
            EXPECT_EQ(lit.smaa->preset, renderer::lit::Smaa::Preset::High) << g.name;
        }
        ASSERT_TRUE(lit.environment.has_value()) << g.name;
        EXPECT_EQ(lit.environment->size, c.env_map) << g.name;
        EXPECT_EQ(lit.bloom.has_value(), c.bloom > 0.0f) << g.name;
        // A missing contact shadow setting counts as 0 steps, which matches the presets that turn
        // the effect off.
        EXPECT_EQ(lit.contact_shadows ? lit.contact_shadows->steps : 0u, c.contact_steps) << g.name;
        EXPECT_EQ(light.sun.contact_shadows, c.contact_steps != 0) << g.name;
    }
    // Either switch turns the high preset's contact shadows off on the scene camera.
    for (const visuals::Feature off : {visuals::Feature::ContactShadows, visuals::Feature::Contact}) {
        engine::World w;
        visuals::FeatureSwitches switches;
        w.insert_resource(switches);
        // With default switches the effect is on, which proves that the later change comes from
        // the one switch set to false.
        EXPECT_FALSE(visuals::contact_shadows_disabled(w));
        switches.set(off, false);
        w.insert_resource(switches);
        const engine::Entity camera = w.spawn(scene_camera_visuals(visuals::preset_record(FixedPreset::High)));
        ASSERT_TRUE(visuals::contact_shadows_disabled(w));
        visuals::disable_contact_shadows(w);
        // The high preset gives the camera 16 steps, so a result of 0 shows that the spawned
        // component itself was changed.
        EXPECT_EQ(w.get<visuals::CameraVisuals>(camera)->contact_steps, 0u);
    }
}

// The light scenes' step systems are registered as each scene's set-up says, and every
// ordering target they name resolves in the scene app, so the pool series is taken after the
// pool lights are chosen and every step runs before the judgement.
TEST(SceneApp, EachLightSceneRegistersItsStepSystemsWithTheirOrderingTargets) {
    const std::filesystem::path dir = test_scratch::test_folder(TZN_TEST_SCRATCH);
    constexpr std::string_view BLOOM = "client::scenes::light::bloom_probe_step", BLADE = "client::scenes::light::blade_probe_step",
                               GLOW = "client::scenes::light::glow::glow_step", POOL = "client::scenes::light::pool_shots_step",
                               CHECKS = "client::scenes::app::run_scene_checks";
    const struct {
        std::string_view scene, step;
        bool pool_at_high;
    } cases[] = {
        {"light-cave", BLOOM, true},        {"light-cave-leak", BLOOM, false}, {"light-cave-noon", BLOOM, false},
        {"light-night", BLOOM, false},      {"light-night-flicker", GLOW, false}, {"light-night-nolantern", BLADE, false},
        {"light-day", "", false},           {"light-debris", "", true},        {"light-night-top", "", false},
    };
    // Two presets are enough to show the difference: the pool series depends on the preset as well
    // as the scene, while the other steps depend on the scene alone.
    for (const visuals::FixedPreset preset : {visuals::FixedPreset::High, visuals::FixedPreset::RasterHigh}) {
        const visuals::GraphicsSettings g = visuals::preset_record(preset);
        for (const auto& c : cases) {
            const std::string what = std::string(c.scene) + " at " + g.name;
            auto built = build_scene_app(row(c.scene), 42, g, {64, 36, dir / (std::string(c.scene) + ".png")});
            ASSERT_TRUE(built.has_value()) << what << ": " << (built ? "" : built.error());
            engine::Schedule& post = (*built)->schedule(engine::PostUpdate);
            // The schedule has to be built before its order and its unresolved targets are read.
            ASSERT_TRUE(post.build()) << what;
            const bool pool = c.pool_at_high && preset == visuals::FixedPreset::High;
            for (const std::string_view step : {BLOOM, BLADE, GLOW, POOL}) {
                // An empty `step` equals none of the four names, so scenes such as light-day
                // expect no step of their own. Checking all four names also catches a step that
                // was registered for the wrong scene.
                const bool expected = step == c.step || (step == POOL && pool);
                EXPECT_EQ(post.contains(step), expected) << what << ": " << step;
            }
            for (const std::string& absent : post.absent_optional_targets())
                EXPECT_FALSE(absent.starts_with("system client::scenes::light")) << what << ": " << absent;
            const auto order = post.order();
            // Gives the position in the run order, or the position past the end for a name that is
            // not there. A missing CHOOSE_POOL_LIGHTS thus fails the comparison below instead of
            // passing it.
            const auto at = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
            for (const std::string_view step : {BLOOM, BLADE, GLOW, POOL})
                if (post.contains(step)) {
                    EXPECT_LT(at(step), at(CHECKS)) << what << ": " << step;
                }
            if (pool) {
                EXPECT_LT(at(frame_order::CHOOSE_POOL_LIGHTS), at(POOL)) << what;
            }
        }
    }
}

// The picture is 4 x 2 pixels and the path stays walls.png whatever the scene, so messages may
// name a scene and a file that do not match.
SceneRun run_of(std::string_view scene, std::uint32_t settle_frames = 3) {
    SceneRun run;
    run.row = &row(scene);
    run.capture_path = "/out/walls.png";
    run.width = 4;
    run.height = 2;
    run.settle_frames = settle_frames;
    return run;
}

// The count appears in the wait text, but a change in it alone is not logged again.
const WaitReason MESHING{.kind = WaitKind::Meshing, .count = 3};

TEST(SettleStep, CapturesAfterTheRequiredRunOfSettledFrames) {
    SceneRun run = run_of("walls");
    // A run settled from its first frame logs no settle line and captures on its third.
    EXPECT_EQ(settle_step(run, std::nullopt, true, 0, 1.0, std::nullopt).action, SettleAction::Wait);
    EXPECT_EQ(settle_step(run, std::nullopt, true, 1, 1.0, std::nullopt).action, SettleAction::Wait);
    // Without the fonts, or with any wait, the count starts again.
    EXPECT_EQ(settle_step(run, std::nullopt, false, 2, 1.0, std::nullopt).action, SettleAction::Wait);
    // Frames 0 and 1 had brought the counter to 2. Missing fonts throw both away, so the required
    // run has to be unbroken and not just long enough in total.
    EXPECT_EQ(run.counter, 0u);
    settle_step(run, std::nullopt, true, 3, 1.0, std::nullopt);
    settle_step(run, std::nullopt, true, 4, 1.0, std::nullopt);
    const SettleStep waited = settle_step(run, MESHING, true, 5, 1.0, std::nullopt);
    EXPECT_EQ(run.counter, 0u);
    ASSERT_EQ(waited.info.size(), 1u);
    EXPECT_EQ(waited.info[0], "scene walls: frame 5: waiting for meshing to go idle (3 mesh tasks in flight)");
    // Another count of the same kind says nothing new; the first settled frame says so.
    EXPECT_TRUE(settle_step(run, WaitReason{.kind = WaitKind::Meshing, .count = 9}, true, 6, 1.0, std::nullopt).info.empty());
    const SettleStep settled = settle_step(run, std::nullopt, true, 7, 1.0, std::nullopt);
    ASSERT_EQ(settled.info.size(), 1u);
    EXPECT_EQ(settled.info[0], "scene walls: frame 7: settled");
    settle_step(run, std::nullopt, true, 8, 1.0, std::nullopt);
    // Frames 7, 8 and 9 are the third attempt and the first to reach 3 in a row; the earlier ones
    // stopped at 2.
    const SettleStep capture = settle_step(run, std::nullopt, true, 9, 1.0, std::nullopt);
    EXPECT_EQ(capture.action, SettleAction::Capture);
    EXPECT_EQ(run.phase, ScenePhase::Capturing);
    // The counter goes back to 0 because the capture phase uses it again, to count the frames
    // spent waiting for the file.
    EXPECT_EQ(run.counter, 0u);
}

TEST(SettleStep, GivesUpOnlyAfterSixtySecondsOfRealTime) {
    SceneRun run = run_of("walls", 60);
    // The limit is strict: at exactly 60.0 seconds the run still waits, and at 60.001 it gives up.
    // Elapsed seconds decide this, not the frame number, which is just 0 or 1 here.
    EXPECT_EQ(settle_step(run, MESHING, true, 0, 60.0, std::nullopt).action, SettleAction::Wait);
    const SettleStep late = settle_step(run, MESHING, true, 1, 60.001, std::nullopt);
    EXPECT_EQ(late.action, SettleAction::Timeout);
    EXPECT_EQ(run.phase, ScenePhase::Done);
    EXPECT_EQ(late.error, "scene walls: not settled after 60 s: waiting for meshing to go idle (3 mesh tasks in "
                          "flight); 0 settled frames of 60");
    // Settled but short of frames: the wait text is empty.
    SceneRun short_run = run_of("walls", 60);
    // The current frame is counted before the time limit is looked at, so a counter of 40 is
    // reported as 41.
    short_run.counter = 40;
    EXPECT_EQ(settle_step(short_run, std::nullopt, true, 9, 61.0, std::nullopt).error,
              "scene walls: not settled after 60 s: waiting for ; 41 settled frames of 60");
}

TEST(SettleStep, LogsTheSkyLightStateWhenItChanges) {
    SceneRun run = run_of("walls", 100);
    // The state starts out as idle, so a first report of false is no change and logs nothing.
    EXPECT_EQ(settle_step(run, std::nullopt, true, 0, 0.0, false).info.size(), 0u);
    const SettleStep pending = settle_step(run, std::nullopt, true, 1, 0.0, true);
    ASSERT_EQ(pending.info.size(), 1u);
    EXPECT_EQ(pending.info[0], "scene walls: frame 1: sky levels pending");
    EXPECT_TRUE(settle_step(run, std::nullopt, true, 2, 0.0, true).info.empty());
    // Sky light gone while pending was last said: idle.
    const SettleStep gone = settle_step(run, std::nullopt, true, 3, 0.0, std::nullopt);
    ASSERT_EQ(gone.info.size(), 1u);
    EXPECT_EQ(gone.info[0], "scene walls: frame 3: sky levels idle");
}

TEST(CaptureStep, WaitsSixHundredAndOneFramesForTheFile) {
    SceneRun run = run_of("walls");
    run.phase = ScenePhase::Capturing;
    // The loop uses up 601 waiting answers, i from 0 to 600, and the call after it is the first to
    // report the file as missing.
    for (int i = 0; i < 601; ++i) ASSERT_EQ(capture_step(run, false), CaptureWait::Waiting) << i;
    EXPECT_EQ(capture_step(run, false), CaptureWait::Missing);
    EXPECT_EQ(run.phase, ScenePhase::Done);
    EXPECT_EQ(missing_line(run, run.capture_path), "scene walls: /out/walls.png was not written");
    SceneRun found = run_of("walls");
    // A file that is there ends the wait on the first call, without any minimum number of frames.
    EXPECT_EQ(capture_step(found, true), CaptureWait::Present);
    // A write the renderer gave up on is missing on the frame it is known, not after the wait.
    SceneRun failed = run_of("walls");
    failed.phase = ScenePhase::Capturing;
    ASSERT_EQ(capture_step(failed, false), CaptureWait::Waiting);
    // The third argument says that the write has failed, which ends the run at once and not after
    // the remaining 600 frames.
    EXPECT_EQ(capture_step(failed, false, true), CaptureWait::Missing);
    EXPECT_EQ(failed.phase, ScenePhase::Done);
}

// The scene clock where a run of ten settled frames asks for its capture and where the file
// appears: each frame reads the clock, then takes the run's settle or capture step. The world
// waits for its first `unsettled` frames and on frame `lost`; the file comes `late` frames late.
struct ClockAtCapture {
    // Both times start at -1, which no settled run produces, so a capture that was not asked for
    // or did not arrive fails the comparison.
    float asked = -1.0f, arrived = -1.0f;
};

ClockAtCapture clock_through(std::uint32_t unsettled, std::uint32_t lost, std::uint32_t late) {
    SceneRun run = run_of("walls", 10);
    float clock = -1.0f;
    ClockAtCapture at;
    // The frame bound ends the loop if a run stalls; the slowest case here needs about 75 frames.
    for (std::uint32_t frame = 0; frame < 400 && run.phase != ScenePhase::Done; ++frame) {
        // The clock is read before the step, as the counter stood at the end of the last frame.
        // When the run gives no time, the previous reading stays in force.
        if (const auto t = scene_clock_time(run)) clock = *t;
        if (run.phase == ScenePhase::Settling) {
            const bool waits = frame < unsettled || frame == lost;
            if (settle_step(run, waits ? std::optional(MESHING) : std::nullopt, true, frame, 1.0, std::nullopt).action ==
                SettleAction::Capture)
                at.asked = clock;
        } else if (capture_step(run, run.counter > late) == CaptureWait::Present) {
            at.arrived = clock;
            break;
        }
    }
    return at;
}

TEST(SceneClock, ShowsOneMomentInTheCaptureHoweverLongTheWorldTookAndThePictureCame) {
    // Settled from the first frame with the file there at once, as offscreen; a slow world that
    // loses its settle once and a picture twenty frames late, as through a window.
    const ClockAtCapture quick = clock_through(0, 1000, 0);
    // Frames 0 to 36 wait, 37 to 41 count five settled frames, and 42 throws them away. Frames 43
    // to 52 are then the ten in a row, so the capture is asked for at frame 52 instead of frame 9.
    const ClockAtCapture slow = clock_through(37, 42, 20);
    // Nine settled steps before the frame that asks, and still there while the picture comes.
    const float nine = static_cast<float>(9.0 * static_cast<double>(SCENE_STEP_NS) * 1e-9);
    EXPECT_FLOAT_EQ(quick.asked, nine);
    EXPECT_FLOAT_EQ(quick.arrived, nine);
    EXPECT_FLOAT_EQ(slow.asked, nine);
    EXPECT_FLOAT_EQ(slow.arrived, nine);
}

renderer::image::Rgba8Image striped(std::uint32_t w, std::uint32_t h) {
    renderer::image::Rgba8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
    // Even pixels become grey 90 and odd ones stay white, which puts each 82.5 levels from the
    // mean, far above the flat-image limit of 8. Alpha stays at 255 throughout.
    for (std::size_t p = 0; p < std::size_t{w} * h; p += 2) img.pixels[p * 4] = img.pixels[p * 4 + 1] = img.pixels[p * 4 + 2] = 90;
    return img;
}

TEST(JudgeCapture, TheFirstFailureWins) {
    const SceneRun run = run_of("walls");
    // A picture that could not be read reports the reader's own text unchanged, before size or
    // content is considered.
    EXPECT_EQ(judge_capture(run, std::unexpected(std::string("/out/walls.png: gone")), {}).failure, "/out/walls.png: gone");
    // A 2 x 4 picture has as many pixels as the requested 4 x 2, so the sides must be compared and
    // not the byte count.
    EXPECT_EQ(judge_capture(run, striped(2, 4), {}).failure, "size [2, 4] != requested [4, 2]");
    renderer::image::Rgba8Image flat{4, 2, std::vector<std::uint8_t>(32, 128)};
    // The flat picture has the right size, 4 * 2 * 4 = 32 bytes, so it gets past the size check
    // and fails on its deviation of 0.
    EXPECT_EQ(judge_capture(run, flat, {}).failure, "luminance std-dev 0.00/255 < 8/255 (flat image)");
    const Judgement passed = judge_capture(run, striped(4, 2), {});
    EXPECT_FALSE(passed.failure);
    // The walls row has no check of its own, so a picture that is readable, of the right size and
    // not flat is enough.
    EXPECT_EQ(judged_line(run, passed), "scene walls: judged by none");
    EXPECT_EQ(wrote_line(run, 377, 11.46), "scene walls: wrote /out/walls.png (377 chunk meshes, 11.5 s)");
    EXPECT_EQ(failed_line(run, "x"), "scene walls: image check failed: x");

    const SceneRun sized = run_of("blast");
    // The same picture that passes for walls fails here: blast also needs live fragments, and
    // default inputs report none. That check comes on top of the picture checks, and a count of 3
    // satisfies it.
    EXPECT_EQ(judge_capture(sized, striped(4, 2), {}).failure, "no live fragments");
    const Judgement live = judge_capture(sized, striped(4, 2), JudgeInputs{3});
    EXPECT_FALSE(live.failure);
    EXPECT_EQ(judged_line(sized, live), "scene blast: judged by live fragments");
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_run_test
