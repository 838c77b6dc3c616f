// The sky watch: its view and time choices, the seeded ring, the sun's visibility through the
// CPU clouds, the flips of the visibility window, the shot measures and the report with its
// writing, statuses and log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/tests/scratch.hpp"
#include "client/app/capture_target.hpp"
#include "client/app/options.hpp"
#include "client/visuals/scene.hpp"
#include "client/watch/report_out.hpp"
#include "client/watch/skywatch.hpp"
#include "client/watch/watch_plugins.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::watch::skywatch::watch_skywatch_test {
namespace {

using base::json::Value;

std::string text_of(const Value& v) { return base::json::to_json_text(v, base::json::Style::compact()); }

TEST(Skywatch, TheTimeChoosesTheViewAndReadsBackAsHoursAndMinutes) {
    EXPECT_EQ(sky_view_for(app::SkywatchAt{}), SkyView::Upwind);
    EXPECT_EQ(sky_view_for(app::SkywatchAt{app::Sunset{}}), SkyView::Sunset);
    EXPECT_EQ(sky_view_for(app::SkywatchAt{7.0f}), SkyView::Beams);
    EXPECT_EQ(sky_view_for(app::SkywatchAt{7.0f + 1.0f / 60.0f}), SkyView::Upwind) << "07:01 is past half a minute";
    EXPECT_EQ(sky_view_for(app::SkywatchAt{7.0f - 0.4f / 60.0f}), SkyView::Beams);
    EXPECT_EQ(at_text(6.5f), "06:30");
    EXPECT_EQ(at_text(24.0f), "24:00");
    EXPECT_EQ(at_text(7.0f + 1.0f / 60.0f), "07:01");
    EXPECT_EQ(at_text(0.0f), "00:00");

    const float sunset = sunset_fraction();
    EXPECT_NEAR(sunset, 0.7421f, 0.0001f);
    const float el = std::asin(0.70710677f * std::cos(2.0f * std::numbers::pi_v<float> * (sunset - 0.5f))) * 57.29578f;
    EXPECT_NEAR(el, 2.0f, 0.001f);
    // Ten minutes of a day either way, measured around midnight too.
    EXPECT_TRUE(solar_time_reached(0.7421f + 0.0069f, 0.7421f));
    EXPECT_FALSE(solar_time_reached(0.7421f + 0.0070f, 0.7421f));
    EXPECT_TRUE(solar_time_reached(0.003f, 0.999f));
    EXPECT_FALSE(solar_time_reached(0.01f, 0.999f));
    EXPECT_NEAR(sun_azimuth_at(0.5f), 180.0f, 0.01f) << "noon in the south";
}

TEST(Skywatch, TheSeedRingOffsetLiesFourToSevenMetresOutAtItsSeededAngle) {
    struct Case {
        std::uint32_t seed;
        float x, z;
    };
    // Worked out apart from the code, in double precision.
    for (const Case c : {Case{0, 3.7683765f, 4.4807023f}, Case{42, -5.2509948f, 4.5148560f}, Case{12345, -2.8920247f, -4.8203589f}}) {
        const glm::vec2 p = seed_ring_offset(c.seed);
        EXPECT_NEAR(p.x, c.x, 2e-6f) << c.seed;
        EXPECT_NEAR(p.y, c.z, 2e-6f) << c.seed;
        const float r = glm::length(p);
        EXPECT_GE(r, 4.0f);
        EXPECT_LT(r, 7.0f);
    }
}

TEST(Skywatch, TheSunsVisibilityIsClearDownwardAndDimmedNoMoreThanTheLayerAllows) {
    const auto maps = prepare_sky_maps_for(7);
    const glm::dvec3 eye(10.0, 70.0, -30.0);
    for (const bool blocky : {false, true}) {
        EXPECT_EQ(sky_visibility(*maps, 0.0, eye, {0.0, -1.0, 0.0}, blocky), 1.0f) << "straight down";
        EXPECT_EQ(sky_visibility(*maps, 0.0, eye, {1.0, 0.0, 0.0}, blocky), 1.0f) << "level";
        float least = 1.0f;
        for (int i = 0; i < 64; ++i) {
            const double a = i * 0.1;
            const float v = sky_visibility(*maps, 30.0 * i, eye + glm::dvec3(37.0 * i, 0.0, 11.0 * i), {std::cos(a), 1.0, std::sin(a)}, blocky);
            EXPECT_GE(v, 0.45f - 1e-6f);
            EXPECT_LE(v, 1.0f);
            least = std::min(least, v);
        }
        EXPECT_LT(least, 1.0f) << "a seed with cover shows a cloud somewhere along 64 rays (blocky " << blocky << ")";
    }
}

TEST(Skywatch, AVisibilityThatLeavesItsMedianCountsOneFlipUntilItComesBack) {
    SkywatchState s;
    double t = 0.0;
    for (int i = 0; i < 40; ++i) observe_visibility(s, t += 0.5, 0.5f);
    EXPECT_EQ(s.shadow_flips, 0u);
    // Up by 0.12 and held: one flip, though the median trails behind for a while.
    for (int i = 0; i < 20; ++i) observe_visibility(s, t += 0.5, 0.62f);
    EXPECT_EQ(s.shadow_flips, 1u);
    EXPECT_TRUE(s.flip_armed);
    // Held long enough, the median follows it and the departure is over.
    for (int i = 0; i < 80; ++i) observe_visibility(s, t += 0.5, 0.62f);
    EXPECT_FALSE(s.flip_armed);
    EXPECT_EQ(s.shadow_flips, 1u);
    EXPECT_LE(s.visibility_window.size(), 61u) << "30 s of samples at 2 a second";
    // A wiggle under 0.1 is no flip.
    for (int i = 0; i < 10; ++i) observe_visibility(s, t += 0.5, i % 2 ? 0.70f : 0.62f);
    EXPECT_EQ(s.shadow_flips, 1u);
}

// A camera looking at the horizon due north (-z) with the sun ahead of it.
ShotSnapshot looking_north(float sun_elevation) {
    ShotSnapshot snap;
    snap.fov_y = 1.0471976f;
    snap.sun_azimuth_deg = 0.0f;
    snap.sun_elevation_deg = sun_elevation;
    return snap;
}

TEST(Skywatch, TheBeamsMeasureReadsTheBandUnderTheSunOutsideItsDisc) {
    constexpr std::uint32_t W = 160, H = 90;
    std::vector<std::uint8_t> rgba(W * H * 4, 0);
    const ShotSnapshot snap = looking_north(10.0f);
    const double h = std::tan(snap.fov_y / 2.0), aspect = double(W) / H;
    const glm::dvec3 sun(0.0, std::sin(10.0 * std::numbers::pi / 180.0), -std::cos(10.0 * std::numbers::pi / 180.0));
    // In the band the left half of the measured columns is grey 100, the right half grey 200; the
    // sun's disc, the sky above it and the ground below are white and must be left out.
    std::uint64_t in_band = 0;
    double sum = 0.0;
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            const glm::dvec3 d =
                glm::normalize(glm::dvec3((2.0 * (x + 0.5) / W - 1.0) * h * aspect, (1.0 - 2.0 * (y + 0.5) / H) * h, -1.0));
            const bool band = d.y >= 0.0 && d.y <= sun.y && glm::dot(d, sun) < 0.9986295;
            const std::uint8_t v = band ? (x < W / 2 ? 100 : 200) : 255;
            std::fill_n(rgba.begin() + (y * W + x) * 4, 3, v);
            if (band && x >= W / 4 && x < 3 * W / 4) {
                ++in_band;
                sum += v;
            }
        }
    }
    ASSERT_GT(in_band, 0u);
    SkywatchState s;
    s.view = SkyView::Beams;
    analyse_sky_shot(s, {W, H, rgba}, snap);
    ASSERT_EQ(s.beam_samples.size(), 1u);
    EXPECT_EQ(s.shots, 1u);
    EXPECT_NEAR(s.beam_samples[0].first, sum / in_band, 0.01);
    EXPECT_NEAR(s.beam_samples[0].second, 50.0, 0.01) << "columns of 100 and 200, as many of each";

    // Looking at the ground: nothing is in the band, the shot is counted all the same.
    ShotSnapshot down = snap;
    down.rotation = glm::angleAxis(-1.2f, glm::vec3(1.0f, 0.0f, 0.0f));
    analyse_sky_shot(s, {W, H, rgba}, down);
    EXPECT_EQ(s.beam_samples.size(), 1u);
    EXPECT_EQ(s.shots, 2u);

    // The sunset view without its maps counts the shot and never an afterglow frame.
    SkywatchState sunset;
    sunset.view = SkyView::Sunset;
    analyse_sky_shot(sunset, {W, H, rgba}, snap);
    EXPECT_EQ(sunset.shots, 1u);
    EXPECT_EQ(sunset.afterglow_frames, 0u);
}

TEST(Skywatch, AFailedPreconditionReportsItsTextAndLeavesTheWatchFiguresNull) {
    EXPECT_EQ(precondition_failure(SkyView::Upwind, 181.0f / 255.0f), "precondition cover in [0.2, 0.7] fails at t = 0 (cover 0.710)");
    EXPECT_EQ(precondition_failure(SkyView::Beams, 0.5f), "precondition cover <= 0.45 fails at t = 0 (cover 0.500)");
    SkywatchState s;
    s.view = SkyView::Upwind;
    s.at_kind = 0;
    s.at_hours = 6.5f;
    s.aim = std::pair{0.5f, 0.43633232f};
    s.watch = {3.0, 12.5, 0.71f, 20.0f, 0};
    const std::vector<std::string> fails{precondition_failure(s.view, 0.71f)};
    const Value report = skywatch_report(s, fails);
    EXPECT_EQ(compact_text(report),
              "{\"afterglow_frames\":null,\"arrival_in_view\":null,\"at\":\"06:30\",\"beam_luma\":null,\"beam_structure\":null,"
              "\"cloud_seed\":null,\"cloud_time_start_s\":12.5,\"clouds\":true,\"corr_120\":null,\"corr_300\":null,"
              "\"cover_max\":null,\"cover_mean\":null,\"cover_t0\":0.7099999785423279,"
              "\"fails\":[\"precondition cover in [0.2, 0.7] fails at t = 0 (cover 0.710)\"],\"pass\":false,"
              "\"pitch_deg\":25,\"precondition\":\"cover in [0.2, 0.7]\",\"shadow_passes\":null,\"shots\":0,"
              "\"sun_elevation_start_deg\":20,\"view\":\"upwind\",\"watch_s\":120,\"yaw_deg\":28.647890090942383}");
    // A passed upwind watch counts its flips and arrival; never started, its start figures are null.
    SkywatchState passed;
    passed.watch.precondition = 1;
    passed.shadow_flips = 3;
    passed.dense = true;
    passed.cover_sum = 1.0;
    passed.cover_count = 4;
    passed.cover_max = 0.5f;
    passed.upwind = std::pair{0.75, std::nan("")};
    const Value ok = skywatch_report(passed, {});
    EXPECT_EQ(text_of(*ok.find("shadow_passes")), "3");
    EXPECT_EQ(text_of(*ok.find("arrival_in_view")), "true");
    EXPECT_EQ(text_of(*ok.find("cover_mean")), "0.25");
    EXPECT_EQ(text_of(*ok.find("corr_300")), "null") << "not a number";
    EXPECT_EQ(text_of(*ok.find("afterglow_frames")), "null") << "the upwind view";
    EXPECT_EQ(text_of(*ok.find("at")), "null");
    EXPECT_EQ(text_of(*ok.find("pass")), "true");
    EXPECT_EQ(text_of(*skywatch_report(SkywatchState{}, {}).find("cover_t0")), "null");
}

TEST(Skywatch, TheReportIsWrittenIntoNewFoldersOrEndsWithStatusTwo) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "skywatch-report");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Case {
        std::filesystem::path out;
        std::vector<std::string> fails;
        std::uint8_t status;
        bool written;
    };
    std::ofstream(dir / "plain") << "x";
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    const Case cases[] = {
        {dir / "a" / "b" / "s.json", {}, 0, true},
        {dir / "t.json", {std::string(NO_TIME)}, 1, true},
        {dir / "plain" / "s.json", {}, 2, false},  // a file where the folder should be
        {dir / "pipe.json", {}, 2, false},  // kept: the rename would put a plain file in its place
    };
    for (const Case& c : cases) {
        engine::log::Capture log;
        engine::App a;
        SkywatchState s;
        s.out = c.out;
        a.insert_resource(std::move(s));
        finish_skywatch(a.world(), c.fails);
        finish_skywatch(a.world(), {"again"});  // written once
        const auto exits = a.world().read<engine::AppExit>();
        ASSERT_EQ(exits.size(), 1u) << c.out;
        EXPECT_EQ(exits[0].code, c.status) << c.out;
        EXPECT_EQ(std::filesystem::is_regular_file(c.out), c.written) << c.out;
        bool wrote = false, cannot = false, failure = false;
        for (const std::string& t : log.texts()) {
            wrote |= t.find("skywatch: wrote " + c.out.string() + ", pass=") != std::string::npos;
            cannot |= t.find("skywatch: cannot write " + c.out.string()) != std::string::npos;
            failure |= t.find("skywatch: time not set") != std::string::npos;
        }
        EXPECT_EQ(wrote, c.written) << c.out;
        EXPECT_EQ(cannot, !c.written) << c.out;
        EXPECT_EQ(failure, !c.fails.empty()) << c.out;
        if (c.written) {
            std::stringstream text;
            text << std::ifstream(c.out).rdbuf();
            const auto report = base::json::parse(text.str());
            ASSERT_TRUE(report) << text.str();
            EXPECT_EQ(text_of(*report->find("pass")), c.fails.empty() ? "true" : "false");
            EXPECT_NE(text.str().find("\n  \"afterglow_frames\": null"), std::string::npos) << "two-space indent, keys sorted";
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(dir / "pipe.json")));
    EXPECT_FALSE(std::filesystem::exists(dir / "pipe.json.tmp"));
    // Asked to end before the watch did, the report says so.
    engine::App a;
    SkywatchState s;
    s.out = dir / "early.json";
    a.insert_resource(std::move(s));
    report_at_exit(a.world());
    EXPECT_FALSE(std::filesystem::exists(dir / "early.json")) << "no exit asked for yet";
    a.world().send(engine::AppExit::success());
    report_at_exit(a.world());
    // An exit asked with success (--exit-after, a closed window) must not pass the unfinished watch.
    const auto exits = a.world().read<engine::AppExit>();  // those sent since the watch read
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0], engine::AppExit::error(1));
    std::stringstream text;
    text << std::ifstream(dir / "early.json").rdbuf();
    const auto early = base::json::parse(text.str());
    ASSERT_TRUE(early) << text.str();
    EXPECT_EQ(text_of(*early->find("fails")), "[\"the run ended before the watch did\"]");
    EXPECT_EQ(text_of(*early->find("pass")), "false");
    std::filesystem::remove_all(dir);
}

// A capture left behind by an earlier run into the same report (one killed before it read its
// shot back) is not the capture this watch asks for under that name.
TEST(Skywatch, EachShotIsReadBackFromItsOwnCaptureAndNothingStaysBesideTheReport) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "skywatch-stale-shot");
    std::filesystem::remove_all(dir);
    const auto shots = dir / "sky.json.shots";
    std::filesystem::create_directories(shots);
    renderer::image::Rgba8Image stale;
    stale.width = stale.height = 4;
    stale.pixels.assign(4 * 4 * 4, 200);
    ASSERT_TRUE(renderer::image::save_png(shots / "shot-0.png", stale));
    engine::App a;
    a.add_plugin(SkywatchPlugin{{dir / "sky.json", app::Sunset{}}});
    auto& world = a.world();
    world.insert_resource(engine::Time{});
    world.spawn(visuals::ChunkViewer{}, visuals::Transform{}, visuals::CameraVisuals{});
    SkywatchState& s = world.resource_mut<SkywatchState>();
    auto maps = std::make_shared<SkyMaps>();
    maps->maps.cover_image.bytes = {100};
    s.maps = std::move(maps);
    s.aim = std::pair{0.0f, 0.43633232f};
    s.watch_start_s = 0.0;
    s.watch.precondition = 1;  // started: the next frame asks for its first shot
    s.clouds_on = false;
    run_sky_watch(world);
    ASSERT_EQ(s.shots_requested, 1u);
    collect_sky_shots(world);
    EXPECT_EQ(s.shots_received, 0u) << "the capture asked for has not been written";
    EXPECT_EQ(s.shots, 0u);
    // Its own capture is read back once written and goes; the folder goes with the report.
    ASSERT_TRUE(renderer::image::save_png(shots / "shot-0.png", stale));
    collect_sky_shots(world);
    EXPECT_EQ(s.shots_received, 1u);
    EXPECT_EQ(s.shots, 1u);
    EXPECT_FALSE(std::filesystem::exists(shots / "shot-0.png"));
    // A shot the renderer could not write holds up none after it.
    for (int second = 1; second <= 2; ++second) {
        world.resource_mut<engine::Time>().advance(std::chrono::seconds(1));
        run_sky_watch(world);
    }
    ASSERT_EQ(s.shots_requested, 3u);
    app::note_capture_failed(world, shots / "shot-1.png");
    ASSERT_TRUE(renderer::image::save_png(shots / "shot-2.png", stale));
    collect_sky_shots(world);
    EXPECT_EQ(s.shots_received, 2u);
    EXPECT_EQ(s.shots, 2u);
    EXPECT_FALSE(std::filesystem::exists(shots / "shot-2.png"));
    // The watch over, with no shot still coming, the report follows at once: the failed shot
    // holds it up for no grace.
    world.resource_mut<engine::Time>().advance(std::chrono::seconds(118));
    ASSERT_LT(world.resource<engine::Time>().elapsed_secs(), SHOT_GRACE_S);
    run_sky_watch(world);
    EXPECT_TRUE(s.reported);
    EXPECT_TRUE(std::filesystem::exists(dir / "sky.json"));
    EXPECT_FALSE(std::filesystem::exists(shots)) << "nothing is left beside the report";
    std::filesystem::remove_all(dir);
}

game::cli::ParsedArgs client_args(std::vector<const char*> words) {
    words.insert(words.begin(), "client");
    return game::cli::parse_command_line(client::app::client_command_line(), static_cast<int>(words.size()), words.data());
}

TEST(Skywatch, TheRouteAddsTheWatchWithItsViewAndTime) {
    struct Case {
        std::vector<const char*> words;
        SkyView view;
        std::uint32_t at_kind;
        float hours;
    };
    const Case cases[] = {
        {{"--autopilot", "skywatch", "--skywatch-out", "s.json", "--skywatch-at", "07:00"}, SkyView::Beams, 0, 7.0f},
        {{"--autopilot", "skywatch", "--skywatch-out", "s.json", "--skywatch-at", "07:01"}, SkyView::Upwind, 0, 7.0f + 1.0f / 60.0f},
        {{"--autopilot", "skywatch", "--skywatch-out", "s.json", "--skywatch-at", "sunset"}, SkyView::Sunset, 1, 0.0f},
        {{"--autopilot", "skywatch", "--skywatch-out", "s.json"}, SkyView::Upwind, 2, 0.0f},
    };
    for (const Case& c : cases) {
        engine::App a;
        add_watch_plugins(a, client_args(c.words));
        const auto* s = a.world().get_resource<SkywatchState>();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->view, c.view);
        EXPECT_EQ(s->at_kind, c.at_kind);
        EXPECT_FLOAT_EQ(s->at_hours, c.hours);
        EXPECT_EQ(s->out, std::filesystem::path("s.json"));
    }
    engine::App none;
    add_watch_plugins(none, client_args({"--autopilot", "idle"}));
    EXPECT_FALSE(none.world().has_resource<SkywatchState>());
}

}  // namespace
}  // namespace client::watch::skywatch::watch_skywatch_test
