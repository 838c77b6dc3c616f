#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/tests/scratch.hpp"
#include "client/app/entry.hpp"
#include "client/app/options.hpp"
#include "client/app/window_plugin.hpp"
#include "client/bench_kinds/paths.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/params.hpp"
#include "client/fire/fire_state.hpp"
#include "client/offline/flythrough_steps.hpp"
#include "client/offline/offline_app.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/profile.hpp"
#include "client/watch/lightwatch.hpp"
#include "engine/app.hpp"
#include "test_paths.hpp"

namespace client_offline_flythrough_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using client::offline::FlyActions;
using client::offline::FlyFrame;
using client::offline::FlyPhase;
using client::offline::FlythroughState;
using voxel_core::worldgen::WorldgenKind;

// Drives the flythrough with a world that settles at once and stills that land on disk the
// frame after they are asked for; `delta_of(frame)` gives each frame's real time.
struct FlyRun {
    FlythroughState state;
    std::vector<std::string> info, errors;
    std::vector<float> capture_times;
    std::vector<std::uint32_t> fly_frames;  // frames spent flying, per leg
    std::optional<int> exit_code;
    float max_t_over_capture = 0.0f;  // how far t ever went past the point it flew to
    engine::Duration now{0};
    bool requested = false;
    bool exit_asked = false;  // handed to the next frames as a request from elsewhere

    FlyRun() { state.captures = client::offline::offline_capture_paths("/out"); }

    FlyActions frame(float delta_s, const std::optional<std::string>& pending = std::nullopt, bool file = true) {
        now += std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(delta_s));
        FlyFrame f;
        f.delta_s = delta_s;
        f.now = now;
        f.pending = pending;
        f.capture_exists = file && requested;
        f.chunk_meshes = 5;
        f.exit_asked = exit_asked;
        const bool flying = state.phase == FlyPhase::Fly;
        const std::size_t index = state.index;
        FlyActions out = client::offline::flythrough_advance(state, f);
        if (flying) {
            if (fly_frames.size() <= index) fly_frames.resize(index + 1, 0);
            ++fly_frames[index];
            max_t_over_capture = std::max(max_t_over_capture, state.t - client::offline::CAPTURE_TIMES[index]);
        }
        if (out.capture) {
            requested = true;
            capture_times.push_back(state.t);
        }
        if (state.phase != FlyPhase::AwaitFile) requested = false;
        info.insert(info.end(), out.info.begin(), out.info.end());
        errors.insert(errors.end(), out.errors.begin(), out.errors.end());
        if (out.exit_code) exit_code = out.exit_code;
        return out;
    }

    template <typename Delta>
    void to_end(Delta delta_of, std::uint32_t limit = 10000) {
        for (std::uint32_t n = 0; n < limit && !exit_code; ++n) frame(delta_of(n));
    }
};

TEST(Flythrough, ANormalRunTakesItsThreeStillsAtExactPathTimesAndSaysSoLast) {
    FlyRun run;
    run.to_end([](std::uint32_t) { return 1.0f / 60.0f; });
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.capture_times, (std::vector<float>{10.0f, 20.0f, 30.0f}));
    EXPECT_EQ(run.max_t_over_capture, 0.0f) << "t never passes a capture time";
    ASSERT_EQ(run.info.size(), 4u);
    EXPECT_EQ(run.info[0], "offline: wrote /out/offline-1.png at path time 10 s (5 chunk meshes)");
    EXPECT_EQ(run.info[1], "offline: wrote /out/offline-2.png at path time 20 s (5 chunk meshes)");
    EXPECT_EQ(run.info[2], "offline: wrote /out/offline-3.png at path time 30 s (5 chunk meshes)");
    // Each leg counts its frames after the first 11, plus the first frame after it.
    ASSERT_EQ(run.fly_frames.size(), 3u);
    std::uint32_t expected = 0;
    for (std::uint32_t leg : run.fly_frames) {
        EXPECT_NEAR(leg, 600, 2);
        expected += leg - 11 + 1;
    }
    EXPECT_EQ(run.state.frames, expected);
    EXPECT_NEAR(run.state.frames, 1770, 6);
    EXPECT_EQ(run.info[3], fmt::format("offline: max_frame_ms=16.67 frames={}", expected));
    EXPECT_EQ(run.state.phase, FlyPhase::Done);
}

// A run told to end before its third still (its window closed, a stop signal) ends with 1 and
// says how far it got: 0 would tell a script that all three stills are on disk.
TEST(Flythrough, AnExitAskedBeforeTheThirdStillEndsTheRunWithOne) {
    struct Case {
        FlyPhase phase;
        std::size_t index;  // the still the run is at when the request comes
    };
    const Case cases[] = {{FlyPhase::StartSettle, 0}, {FlyPhase::CaptureSettle, 0}, {FlyPhase::AwaitFile, 1}, {FlyPhase::Fly, 2}};
    for (const Case& c : cases) {
        FlyRun run;
        for (std::uint32_t n = 0; n < 10000 && !(run.state.phase == c.phase && run.state.index == c.index); ++n)
            run.frame(1.0f / 60.0f);
        ASSERT_EQ(run.state.phase, c.phase);
        ASSERT_FALSE(run.exit_code);
        run.exit_asked = true;
        run.frame(1.0f / 60.0f);
        EXPECT_EQ(run.exit_code, 1) << c.index;
        EXPECT_EQ(run.errors, (std::vector<std::string>{fmt::format("offline: ended after {} of 3 stills", c.index)}));
        EXPECT_EQ(run.state.phase, FlyPhase::Done);
        // Done stays done: the request's later frames ask for nothing more.
        EXPECT_FALSE(run.frame(1.0f / 60.0f).exit_code);
    }
}

TEST(Flythrough, OnlyFramesPastALegsEleventhAndTheFirstAfterItAreMeasured) {
    // One 200 ms hitch at a frame of the run, counted from the first flying frame of the first
    // leg; the rest at 10 ms. The first leg flies for about 600 frames and then settles.
    struct Case {
        std::uint32_t hitch;  // flying frame of the first leg (1-based), or past the leg
        float max_ms;
    };
    for (const Case c : {Case{5, 10.0f}, Case{11, 10.0f}, Case{12, 200.0f}, Case{300, 200.0f}, Case{0, 10.0f}}) {
        FlyRun run;
        // The start settle: 60 frames, none measured.
        for (int i = 0; i < 60; ++i) run.frame(i == 30 ? 0.5f : 0.01f);
        ASSERT_EQ(run.state.phase, FlyPhase::Fly);
        EXPECT_EQ(run.state.frames, 0u);
        std::uint32_t flown = 0;
        while (!run.exit_code) {
            const bool flying = run.state.phase == FlyPhase::Fly;
            flown += flying && run.state.index == 0;
            run.frame(flying && run.state.index == 0 && flown == c.hitch ? 0.2f : 0.01f);
        }
        EXPECT_FLOAT_EQ(run.state.max_ms, c.max_ms) << "hitch at flying frame " << c.hitch;
    }
    // The first frame after a leg is measured; the settle's second is not.
    for (const auto& [after, max_ms] : {std::pair{1u, 300.0f}, std::pair{2u, 10.0f}}) {
        FlyRun run;
        std::uint32_t since_leg = 0;
        while (!run.exit_code) {
            since_leg = run.state.phase == FlyPhase::Fly ? 0 : since_leg + 1;
            const bool first_leg_over = run.state.index == 0 && run.state.phase == FlyPhase::CaptureSettle;
            run.frame(first_leg_over && since_leg == after ? 0.3f : 0.01f);
        }
        EXPECT_FLOAT_EQ(run.state.max_ms, max_ms) << "frame " << after << " after the leg";
    }
}

TEST(Flythrough, SettlesWaitSixtyFramesAndGiveUpAfterSixtySecondsOfRealTime) {
    {
        // Nothing pending from the first frame: still 60 frames before flying.
        FlyRun run;
        for (int i = 0; i < 59; ++i) run.frame(0.01f);
        EXPECT_EQ(run.state.phase, FlyPhase::StartSettle);
        run.frame(0.01f);
        EXPECT_EQ(run.state.phase, FlyPhase::Fly);
    }
    {
        // A world kept pending: exactly 60 s goes on waiting, any more fails with code 2.
        FlyRun run;
        for (int i = 0; i < 60; ++i) run.frame(1.0f, "meshing (3)");
        EXPECT_FALSE(run.exit_code);
        run.frame(0.001f, "meshing (3)");
        EXPECT_EQ(run.exit_code, 2);
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0], "offline: not idle after 60 s at path time 0 s: waiting for meshing (3)");
        EXPECT_EQ(run.state.phase, FlyPhase::Done);
        EXPECT_FALSE(run.frame(0.01f).exit_code) << "done stays done";
    }
    {
        // Settled but too few frames in 60 s: the description is empty.
        FlyRun run;
        run.frame(61.0f);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.errors.at(0), "offline: not idle after 60 s at path time 0 s: waiting for ");
    }
    {
        // A capture settle counts from its own start, at its path time.
        FlyRun run;
        while (run.state.phase != FlyPhase::CaptureSettle) run.frame(1.0f / 60.0f);
        for (int i = 0; i < 61; ++i) run.frame(1.0f, "far tiles (2)");
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.errors.at(0), "offline: not idle after 60 s at path time 10 s: waiting for far tiles (2)");
    }
}

TEST(Flythrough, ASettleOnASlowRasteriserEndsWithinItsMinute) {
    // Of a settle only the frame that ends it is drawn; flying and file-waiting frames all are.
    {
        FlyRun run;
        EXPECT_FALSE(run.frame(0.01f, "meshing (64)").draw);
        for (int i = 0; i < 58; ++i) EXPECT_FALSE(run.frame(0.01f).draw) << "settled, frame " << i + 2;
        EXPECT_TRUE(run.frame(0.01f).draw) << "the 60th frame ends the settle";
        EXPECT_EQ(run.state.phase, FlyPhase::Fly);
        EXPECT_TRUE(run.frame(0.01f, "far tiles (4)").draw) << "flying frames are drawn whatever is pending";
        while (run.state.phase != FlyPhase::CaptureSettle) run.frame(1.0f / 60.0f);
        EXPECT_FALSE(run.frame(0.01f, "far tiles (4)").draw);
        FlyActions last;
        while (run.state.phase == FlyPhase::CaptureSettle) last = run.frame(0.01f);
        EXPECT_TRUE(last.capture && last.draw) << "the frame that asks for the still draws it";
        EXPECT_TRUE(run.frame(0.01f, std::nullopt, false).draw) << "the frames waiting for the still are drawn";
    }
    // The world's builders take a bounded share each frame: here the far tiles need 262 frames
    // (4 of 1047 a frame). A drawn frame takes 1.2 s on a busy software rasteriser, an undrawn
    // one 17 ms; the start settle, which waits for the builders, and a capture settle, which
    // only counts its 60 frames, must each end inside their 60 s all the same.
    FlyRun run;
    constexpr std::uint32_t BUILD_FRAMES = 262;
    float delta = 0.017f;
    std::uint32_t n = 0;
    engine::Duration settle_start{0};
    engine::Duration longest{0};
    while (!run.exit_code && run.state.index < 1) {
        const bool settling = run.state.phase == FlyPhase::StartSettle || run.state.phase == FlyPhase::CaptureSettle;
        if (!settling) settle_start = run.now;
        const bool building = run.state.phase == FlyPhase::StartSettle && n++ < BUILD_FRAMES;
        const FlyActions out = run.frame(delta, building ? std::optional<std::string>("far tiles (4)") : std::nullopt);
        if (settling) longest = std::max(longest, run.now - settle_start);
        delta = out.draw ? 1.2f : 0.017f;
    }
    EXPECT_EQ(run.exit_code, std::nullopt) << (run.errors.empty() ? "" : run.errors[0]);
    EXPECT_EQ(run.state.index, 1u) << "the first still was taken";
    EXPECT_LT(longest, std::chrono::seconds(client::offline::SETTLE_LIMIT_S));
}

game::cli::ParsedArgs client_args(std::vector<const char*> words) {
    words.insert(words.begin(), "client");
    return game::cli::parse_command_line(client::app::client_command_line(), static_cast<int>(words.size()), words.data());
}

TEST(Flythrough, ASettleFrameIsNeitherDrawnOffscreenNorPresentedInTheWindow) {
    // The assembled app, not run: the systems that draw its frames count instead, and their
    // schedule runs once with a settle frame's decision and once with a drawn frame's.
    const std::string dir = test_scratch::test_folder(TZN_TEST_SCRATCH).string();
    struct Case {
        bool windowed;
        engine::ScheduleLabel schedule;
        engine::SystemSet set;
    };
    for (const Case& c : {Case{true, engine::Last, client::app::WindowPresent},
                          Case{false, client::capture::Render, client::capture::RenderDraw}}) {
        std::vector<const char*> words{"--offline", "--path", "flythrough", "--out-dir", dir.c_str()};
        if (c.windowed) words.push_back("--windowed");
        const auto args = client_args(words);
        const auto plan = client::app::plan_run(args, {});
        ASSERT_TRUE(plan.has_value()) << plan.error();
        std::unique_ptr<engine::App> app = client::offline::build_flythrough_app(*plan, args);
        engine::World& w = app->world();
        engine::Schedule& schedule = app->schedule(c.schedule);
        std::uint32_t drawn = 0;
        ASSERT_GE(schedule.wrap_systems_in_set(c.set, [&drawn](std::string_view, engine::SystemFn) -> engine::SystemFn {
            return [&drawn](engine::World&) { ++drawn; };
        }), 1u) << c.windowed;
        w.resource_mut<client::offline::FlyDraw>().draw = false;
        schedule.run(w);
        EXPECT_EQ(drawn, 0u) << (c.windowed ? "windowed" : "offscreen") << ": a settle frame";
        w.resource_mut<client::offline::FlyDraw>().draw = true;
        schedule.run(w);
        EXPECT_GE(drawn, 1u) << (c.windowed ? "windowed" : "offscreen") << ": the frame that ends the settle";
    }
}

TEST(Flythrough, TheCaptureCameraCastsTheShadowCascadesOfItsPreset) {
    // The scenes keep the fixed set they were calibrated with.
    const client::render::LitView fixed;
    EXPECT_EQ(fixed.sun.count, 4u);
    EXPECT_EQ(fixed.sun.first_far_bound, 10.0f);
    EXPECT_EQ(fixed.sun.far, 256.0f);
    const std::string dir = test_scratch::test_folder(TZN_TEST_SCRATCH).string();
    struct Case {
        std::vector<const char*> extra;
        std::uint32_t sun;
        float first;
        std::uint32_t moon;
        float moon_far;
    };
    const Case cases[] = {
        {{"--preset", "low"}, 2, 16.0f, 2, 128.0f},
        {{}, 4, 12.0f, 4, 256.0f},
        {{"--preset", "low", "--m4-config", "moon"}, 2, 16.0f, 2, 256.0f},
    };
    for (const Case& c : cases) {
        std::vector<const char*> words{"--offline", "--path", "flythrough", "--out-dir", dir.c_str()};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        const std::string label = fmt::format("{}", fmt::join(c.extra, " "));
        const auto args = client_args(words);
        const auto plan = client::app::plan_run(args, {});
        ASSERT_TRUE(plan.has_value()) << plan.error();
        std::unique_ptr<engine::App> app = client::offline::build_flythrough_app(*plan, args);
        engine::World& w = app->world();
        app->schedule(engine::Startup).run(w);
        std::vector<client::render::LitView> views;
        w.each<const client::render::SceneCamera, const client::render::LitView>(
            [&](engine::Entity, const client::render::SceneCamera&, const client::render::LitView& v) { views.push_back(v); });
        ASSERT_EQ(views.size(), 1u) << label;
        // What the renderer is handed for the sun at noon.
        const auto light = client::render::lit_scene_light(client::render::Sun{}, views[0], 100.0f);
        ASSERT_TRUE(light.sun.shadows) << label;
        const renderer::lit::CascadeConfig& sun = light.sun.shadows->cascades;
        EXPECT_EQ(sun.count, c.sun) << label;
        EXPECT_EQ(sun.first_far_bound, c.first) << label;
        EXPECT_EQ(sun.far, 256.0f) << label;
        EXPECT_EQ(views[0].moon.count, c.moon) << label;
        EXPECT_EQ(views[0].moon.far, c.moon_far) << label;
    }
}

TEST(OfflineOptions, BothOfflineModesInsertTheFireM4LightWatchAndCloudResources) {
    using client::visuals::M4Parts;
    namespace lw = client::watch::lightwatch;
    struct Case {
        std::vector<const char*> args;
        M4Parts m4;
        client::clouds::CloudStyle style;
    };
    const Case cases[] = {
        {{"--offline", "--path", "flythrough", "--out-dir", "d"}, {}, client::clouds::CloudStyle::Smooth},
        {{"--offline", "--path", "flythrough", "--out-dir", "d", "--m4-config", "ssao,moon", "--cloud-style", "blocky"},
         {.ssao = true, .moon = true},
         client::clouds::CloudStyle::Blocky},
        {{"--offline", "--path", "flythrough", "--out-dir", "d", "--m4-config", " all "},
         {true, true, true, true, true},
         client::clouds::CloudStyle::Smooth},
        // An offline window that ends itself is an automated run too.
        {{"--offline", "--exit-after", "5", "--m4-config", "casters", "--cloud-style", "smooth"},
         {.casters = true},
         client::clouds::CloudStyle::Smooth},
    };
    for (const Case& c : cases) {
        const std::string label = fmt::format("{}", fmt::join(c.args, " "));
        engine::App app;
        client::offline::insert_offline_options(app, client_args(c.args));
        engine::World& w = app.world();
        ASSERT_TRUE(w.has_resource<client::fire::FireDebug>()) << label;
        const client::fire::FireDebug& fire = w.resource<client::fire::FireDebug>();
        EXPECT_TRUE(!fire.wind && !fire.cells && !fire.beyond && !fire.sync && !fire.at && !fire.fuel) << label;
        ASSERT_TRUE(w.has_resource<M4Parts>()) << label;
        EXPECT_EQ(w.resource<M4Parts>(), c.m4) << label;
        ASSERT_TRUE(w.has_resource<lw::LightwatchSettings>()) << label;
        EXPECT_FALSE(w.resource<lw::LightwatchSettings>().out) << label;
        EXPECT_EQ(w.resource<lw::LightwatchSettings>().mode, lw::MODE_NONE) << label;
        ASSERT_TRUE(w.has_resource<client::clouds::CloudStyle>()) << label;
        EXPECT_EQ(w.resource<client::clouds::CloudStyle>(), c.style) << label;
        EXPECT_FALSE(w.has_resource<client::clouds::FixedCloudCover>()) << label << ": the cover goes with scenes and benchmarks";
    }
}

TEST(OfflineOptionsDeath, AComparisonSwitchOutsideAnAutomatedRunEndsTheProgram) {
    engine::App app;
    EXPECT_EXIT(client::offline::insert_offline_options(app, client_args({"--offline", "--m4-config", "ssao"})),
                ::testing::ExitedWithCode(2), "--m4-config is a test switch: automated runs and debug builds only");
}

TEST(Flythrough, AStillNotOnDiskAfterSixHundredFramesEndsTheRunWithOne) {
    FlyRun run;
    while (run.state.phase != FlyPhase::AwaitFile) run.frame(1.0f / 60.0f);
    for (int i = 0; i < 601; ++i) run.frame(1.0f / 60.0f, std::nullopt, false);
    EXPECT_FALSE(run.exit_code);
    run.frame(1.0f / 60.0f, std::nullopt, false);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors, std::vector<std::string>{"offline: /out/offline-1.png was not written"});
}

// A still the renderer could not write (a full disk, its folder gone) ends the run on the frame
// that learns of it: nothing is left to wait for.
TEST(Flythrough, AStillWhoseWriteFailedEndsTheRunWithOneAtOnce) {
    FlyRun run;
    while (run.state.phase != FlyPhase::AwaitFile) run.frame(1.0f / 60.0f);
    for (int i = 0; i < 3; ++i) run.frame(1.0f / 60.0f, std::nullopt, false);
    EXPECT_FALSE(run.exit_code);
    FlyFrame failed;
    failed.delta_s = 1.0f / 60.0f;
    failed.capture_failed = true;
    const FlyActions out = client::offline::flythrough_advance(run.state, failed);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.errors, std::vector<std::string>{"offline: /out/offline-1.png was not written"});
    EXPECT_EQ(run.state.phase, FlyPhase::Done);
}

TEST(Flythrough, PathTimeStepsAndCapturePaths) {
    struct Case {
        float t, capture, next;
    };
    for (const Case c : {Case{0.0f, 10.0f, 1.0f / 60.0f}, Case{9.995f, 10.0f, 10.0f}, Case{19.99f, 20.0f, 20.0f},
                         Case{10.0f, 20.0f, 10.0f + 1.0f / 60.0f}, Case{30.0f, 30.0f, 30.0f}}) {
        EXPECT_EQ(client::offline::next_path_time(c.t, c.capture), c.next) << c.t << " towards " << c.capture;
    }
    const auto paths = client::offline::offline_capture_paths("d");
    EXPECT_EQ(paths[0], fs::path("d") / "offline-1.png");
    EXPECT_EQ(paths[2], fs::path("d") / "offline-3.png");
}

TEST(OfflineWindow, FrameLogReportsTheLargestFrameOfEachTenSeconds) {
    // A steady 16 ms with one 200 ms hitch in the second window.
    client::offline::FrameLog log;
    std::vector<std::pair<std::uint32_t, std::string>> lines;
    for (std::uint32_t i = 0; i < 1300; ++i) {
        if (auto line = client::offline::frame_log_step(log, i == 700 ? 0.2f : 0.016f)) lines.emplace_back(i, *line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].first, 625, 1);
    EXPECT_EQ(lines[0].second, "offline: max_frame_ms=16.0 over the last 10 s");
    EXPECT_EQ(lines[1].second, "offline: max_frame_ms=200.0 over the last 10 s");
    EXPECT_EQ(log.max_ms, 16.0f) << "the hitch shows in the next line only";
    // A NaN frame time leaves the maximum.
    client::offline::FrameLog nan;
    (void)client::offline::frame_log_step(nan, 0.02f);
    (void)client::offline::frame_log_step(nan, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan.max_ms, 20.0f);
}

TEST(OfflineWindow, TitleFixturesAndFarTerrain) {
    EXPECT_EQ(client::offline::offline_title(WorldgenKind::TerrainV1, 7, "raster-high"),
              "terravell-zint offline (terrain-v1 seed 7, raster-high)");
    const std::pair<WorldgenKind, std::uint8_t> fixtures[] = {
        {WorldgenKind::TerrainV1, 1}, {WorldgenKind::TerrainV2, 0}, {WorldgenKind::Flat, 6},
        {WorldgenKind::TerrainV3, 2}, {WorldgenKind::FlatCoast, 7}, {WorldgenKind::FlatRiver, 8},
        {WorldgenKind::TerrainV4, 3}, {WorldgenKind::TerrainV5, 4}};
    for (const auto& [kind, fixture] : fixtures) EXPECT_EQ(client::bench_kinds::terrain_fixture_kind(kind), fixture);

    client::visuals::GraphicsChoice g;
    g.settings = client::visuals::preset_record(client::visuals::FixedPreset::RasterHigh);
    ASSERT_NE(g.settings.horizon_m, 0);
    const auto v5 = client::offline::fixture_lod_kind(4, 42, g);
    ASSERT_TRUE(v5);
    EXPECT_EQ(v5->seed, 42u);
    EXPECT_EQ(v5->kind, static_cast<std::uint8_t>(WorldgenKind::TerrainV5));
    EXPECT_EQ(v5->horizon_m, g.settings.horizon_m);
    // The coast is generated with seed 0 whatever the run's seed.
    const auto coast = client::offline::fixture_lod_kind(7, 42, g);
    ASSERT_TRUE(coast);
    EXPECT_EQ(coast->seed, 0u);
    client::visuals::GraphicsChoice no_lod = g;
    no_lod.switches.set(client::visuals::Feature::Lod, false);
    EXPECT_FALSE(client::offline::fixture_lod_kind(4, 42, no_lod));
    client::visuals::GraphicsChoice no_horizon = g;
    no_horizon.settings.horizon_m = 0;
    EXPECT_FALSE(client::offline::fixture_lod_kind(4, 42, no_horizon));
}

}  // namespace

}  // namespace client_offline_flythrough_test
