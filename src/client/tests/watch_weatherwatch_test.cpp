// The weather watch: the fold of its samples and each role's report, the onset chat line, the
// storm facing, and the watch in the client's app on a dry world.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <sstream>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/tests/scratch.hpp"
#include "client/autopilot/runner.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "client/tests/sound_log_records.hpp"
#include "client/app/options.hpp"
#include "client/app/window_images.hpp"
#include "client/sound/log.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/watch/herdwatch.hpp"
#include "client/watch/report_out.hpp"
#include "client/watch/storm_contrast.hpp"
#include "client/watch/watch_plugins.hpp"
#include "client/watch/weatherwatch.hpp"
#include "client/weather/far_towers.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/weather.hpp"
#include "engine/log.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/mirror/weather_rain.hpp"
#include "game/mirror/weather_view.hpp"
#include "game/protocol/chat.hpp"
#include "game/tests/client_net_harness.hpp"
#include "renderer/camera.hpp"
#include "test_paths.hpp"

namespace client::watch::weatherwatch::watch_weatherwatch_test {
namespace {

namespace ap = client::autopilot;
using base::json::Value;

// Compact style puts no space after a colon or comma, so the expected strings in the tests below
// are written without any.
std::string text_of(const Value& v) { return base::json::to_json_text(v, base::json::Style::compact()); }

// A key that is absent gives a marker text instead of "null", so a test that expects "null" fails
// when the report has lost the key altogether.
std::string key_text(const Value& report, std::string_view k) {
    const Value* v = report.find(k);
    return v ? text_of(*v) : "<missing " + std::string(k) + ">";
}

// The light is the same in each sample unless a test changes it: 1000 lux under a clear-sky 2000
// is log2(2000 / 1000) = 1 stop of drop, which is the "ev":1 and the land_ev_drop_clear of 1 that
// the under stand expects.
WatchSample at(float t, float rain = 0.0f) {
    WatchSample s;
    s.t = t;
    s.rain = rain;
    s.lux = 1000.0f;
    s.clear_lux = 2000.0f;
    s.tau = 400.0f;
    return s;
}

// An empty fold must still give a complete report. Shower and rain have no verdict of their own
// here (fail is null), while the other four roles name what they did not get to see.
TEST(WeatherwatchReport, WithoutSamplesEachRoleGivesItsNullsAndItsVerdict) {
    const Counters none;
    struct Case {
        std::uint8_t role;
        std::string_view keys;  // the report's keys in order
        std::string_view fail;
    };
    const Case cases[] = {
        {ap::WATCH_RAIN,
         "cover_min_raining cover_rise drops_frac fail land_ev_drop onset_wtick peer_onset_diff_s rain_bed rain_onset_s role wet_40",
         "null"},
        {ap::WATCH_SHOWER, "edge_m fail heading out_s role", "null"},
        {ap::WATCH_FIRERAIN, "burning_at_rain fail open_out_s role roofed_alive", "\"the rain at the feet never reached 2 mm/h\""},
        {ap::WATCH_GLIDE, "climbs corrections_per_min face_deg fail gs_down gs_up gust_ratio role wind_mean",
         "\"the glider never flew open on both legs\""},
        {ap::WATCH_STORM, "fail flashes_seen role thunder_err_s thunder_heard tower_contrast tower_dist_km tower_top_y",
         "\"no mature thunderstorm in the storm list to face\""},
        {ap::WATCH_UNDER, "fail from_s land_ev_drop_clear role stand tau_min", "\"no frame in the under stand\""},
    };
    // The keys are joined in the order the object yields them, which is alphabetical, so a key
    // that is added, renamed or dropped changes this string.
    for (const Case& c : cases) {
        const Value r = weatherwatch_report(none, c.role, nullptr);
        std::string keys;
        for (const auto& [k, _] : *r.as_object()) {
            if (!keys.empty()) keys += ' ';
            keys += k;
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(key_text(r, "fail"), c.fail) << c.keys;
        EXPECT_EQ(key_text(r, "role"), std::string("\"").append(ROLE_NAMES[c.role]).append("\""));
    }
    // The two lists start as empty arrays and not as null, so a reader can loop over them without
    // a check. from_s is a plain 0 when no window start was set.
    const Value glide = weatherwatch_report(none, ap::WATCH_GLIDE, nullptr);
    EXPECT_EQ(key_text(glide, "climbs"), "[]");
    EXPECT_EQ(key_text(glide, "face_deg"), "null");
    const Value under = weatherwatch_report(none, ap::WATCH_UNDER, nullptr);
    EXPECT_EQ(key_text(under, "stand"), "[]");
    EXPECT_EQ(key_text(under, "from_s"), "0");
    // The script's failure replaces any verdict, also a passing one.
    ap::ScriptState route = ap::ScriptState::make(ap::ScriptKind::Weatherwatch, 42, 0);
    // With no samples shower has no verdict and under has one of its own; both must end with the
    // route's text, so the override does not depend on what the fold found.
    route.failure = "rain at the feet under 1 mm/h at spawn + 5 s";
    EXPECT_EQ(key_text(weatherwatch_report(none, ap::WATCH_SHOWER, &route), "fail"), "\"rain at the feet under 1 mm/h at spawn + 5 s\"");
    EXPECT_EQ(key_text(weatherwatch_report(none, ap::WATCH_UNDER, &route), "fail"), "\"rain at the feet under 1 mm/h at spawn + 5 s\"");
}

// The samples are fed in time order, as in a run. Onset is the first one with at least 0.5 mm/h,
// and the later figures are counted from it or from the heavier rain that follows.
TEST(WeatherwatchReport, RainOnsetTimesWetnessDropsAndTheBed) {
    Counters c;
    weatherwatch_observe(c, at(0.0f));
    // The wetness is looked up 40 s after this onset, at t = 50, which is why the sample at 50
    // carries the 0.75 that wet_40 reports.
    WatchSample onset = at(10.0f, 0.5f);  // exactly 0.5 counts
    onset.wtick = 77;
    onset.cover = 0.8f;
    weatherwatch_observe(c, onset);
    WatchSample heavy = at(30.0f, 3.0f);
    heavy.lux = 250.0f;
    heavy.drops = 0.5f;
    heavy.rain_db = -20.0f;
    // The bed goes with its level: this sample's -20 dB is louder than the -30 dB that comes
    // later, so the report keeps this pair.
    heavy.rain_bed = 2;
    weatherwatch_observe(c, heavy);
    WatchSample later = at(50.0f, 3.0f);
    later.wet = 0.75f;
    // The drops fraction is the mean over samples with at least 2 mm/h: (0.5 + 1.0) / 2 = 0.75.
    // The onset sample at 0.5 mm/h is left out of it.
    later.drops = 1.0f;
    later.rain_db = -30.0f;
    weatherwatch_observe(c, later);
    weatherwatch_observe(c, at(121.0f, 50.0f));  // past the two minutes: ignored
    const Value r = weatherwatch_report(c, ap::WATCH_RAIN, nullptr);
    EXPECT_EQ(key_text(r, "rain_onset_s"), "10");
    EXPECT_EQ(key_text(r, "onset_wtick"), "77");
    EXPECT_EQ(key_text(r, "land_ev_drop"), "2");
    EXPECT_EQ(key_text(r, "wet_40"), "0.75");
    EXPECT_EQ(key_text(r, "drops_frac"), "0.75");
    EXPECT_EQ(key_text(r, "rain_bed"), "{\"bed\":\"Leaves\",\"db\":-20}");
    EXPECT_EQ(key_text(r, "cover_min_raining"), "0") << "the later samples' cover";
    // The sample at 121 s did not become the last one either, so a late sample leaves no trace in
    // the fold, however hard it rains.
    EXPECT_EQ(c.last->t, 50.0f);
    // A peer's onset against the script's own.
    c.peer_onset_wtick = 77 + 128;
    ap::ScriptState route = ap::ScriptState::make(ap::ScriptKind::Weatherwatch, 42, 0);
    route.onset_seen = true;
    route.onset_tick = 77;
    EXPECT_EQ(key_text(weatherwatch_report(c, ap::WATCH_RAIN, &route), "peer_onset_diff_s"), "2");
    // Rain under 2 mm/h leaves no drops fraction, and firerain fails on it.
    Counters light;
    // 1 mm/h is past the onset threshold of 0.5 but under the 2 mm/h that the drops and the fire
    // role ask for, so this keeps the two thresholds apart.
    weatherwatch_observe(light, at(5.0f, 1.0f));
    EXPECT_EQ(key_text(weatherwatch_report(light, ap::WATCH_RAIN, nullptr), "drops_frac"), "null");
    EXPECT_EQ(key_text(weatherwatch_report(light, ap::WATCH_FIRERAIN, nullptr), "fail"), "\"the rain at the feet never reached 2 mm/h\"");
}

TEST(WeatherwatchReport, ShowerEdgeFirerainFiresAndTheUnderStand) {
    Counters shower;
    // The pairs are the distance walked and the rain there. The edge is measured against the peak
    // of 10 mm/h: it falls to 80 % (8 mm/h) at x = 5 and to 10 % (1 mm/h) at x = 12, hence 12 - 5
    // = 7 m.
    for (const auto& [x, rain] : std::vector<std::pair<float, float>>{{0, 10}, {3, 9}, {5, 8}, {9, 4}, {12, 1}, {14, 0.5f}}) {
        WatchSample s = at(20.0f + x, rain);
        // The samples are marked as part of the walk, since the edge is a width along the way out
        // and not a fall of the rain over time at one spot.
        s.walking_out = true;
        s.x = x;
        weatherwatch_observe(shower, s);
    }
    ap::ScriptState route = ap::ScriptState::make(ap::ScriptKind::Weatherwatch, 42, 0);
    route.shower_walk_started = true;
    route.shower_walk_tick = 640;
    route.watch_step = ap::WATCH_STEP_WATCH;
    // out_s comes from the route's ticks and not from the samples: (rain_end_tick -
    // shower_walk_tick) / 64 = 960 / 64 = 15 s.
    route.rain_end_tick = 640 + 64 * 15;
    route.watch_yaw = 1.5f;
    const Value r = weatherwatch_report(shower, ap::WATCH_SHOWER, &route);
    EXPECT_EQ(key_text(r, "edge_m"), "7") << "from 8 (80 %) to 1 (10 %) mm/h";
    EXPECT_EQ(key_text(r, "out_s"), "15");
    EXPECT_EQ(key_text(r, "heading"), "1.5");

    // Three open-sky fires is the lowest count that passes and two the highest that fails;
    // everything else in the two runs is the same.
    for (const std::uint32_t open : {3u, 2u}) {
        Counters fire;
        // Exactly 2 mm/h is enough to fix burning_at_rain. The time to burn out runs from this
        // sample to the first without open fires: 52.5 - 40 = 12.5 s.
        WatchSample rain = at(40.0f, 2.0f);
        rain.fire_open = open;
        weatherwatch_observe(fire, rain);
        WatchSample out = at(52.5f, 4.0f);
        // fire_open keeps its default here, so the open fires count as out, while the two under a
        // roof are what roofed_alive reports.
        out.fire_covered = 2;
        weatherwatch_observe(fire, out);
        const Value f = weatherwatch_report(fire, ap::WATCH_FIRERAIN, nullptr);
        EXPECT_EQ(key_text(f, "burning_at_rain"), std::to_string(open));
        EXPECT_EQ(key_text(f, "open_out_s"), "12.5");
        EXPECT_EQ(key_text(f, "roofed_alive"), "2");
        EXPECT_EQ(key_text(f, "fail"), open >= 3 ? "null" : "\"under 3 open-sky fire cells within 16 m when the rain reached 2 mm/h\"");
    }

    // The stand runs 60 s from its start; a lowest tau of exactly 300 passes, 299.9 fails.
    for (const float low : {300.0f, 299.9f}) {
        Counters under;
        // The samples fall on half seconds, so a stand from 10 to 70 s takes those from 10.5 to
        // 69.5: 60 of the 81, with one in each whole second.
        under.window_start_s = 10.0f;
        for (int t = 0; t <= 80; ++t) {
            WatchSample s = at(static_cast<float>(t) + 0.5f);
            // The low value falls at 40.5 s, well inside the stand. One frame is enough to fail
            // it, since the verdict goes by the lowest tau and not by a mean.
            s.tau = t == 40 ? low : 500.0f;
            weatherwatch_observe(under, s);
        }
        EXPECT_EQ(under.stand_frames, 60u);
        EXPECT_EQ(under.stand.size(), 60u) << "one entry a whole second";
        const Value u = weatherwatch_report(under, ap::WATCH_UNDER, nullptr);
        EXPECT_EQ(key_text(u, "from_s"), "10");
        EXPECT_EQ(key_text(u, "land_ev_drop_clear"), "1");
        // The bytes CF 84 are the Greek letter tau in UTF-8. The space after them matters: a hex
        // escape in C++ runs on for as long as hex digits follow.
        EXPECT_EQ(key_text(u, "fail"), low >= 300.0f ? "null" : "\"W \xCF\x84 at the camera under 300 in the stand\"");
        const std::string first = text_of(under.stand.front());
        // The sample's own tau of 500 is listed as w_tau; the key "tau" holds another figure. The
        // entry keeps the sample's exact time, 10.5, and not the whole second it stands for.
        EXPECT_EQ(first, "{\"cover\":0,\"ev\":1,\"s\":10.5,\"tau\":27,\"w_cover\":0,\"w_tau\":500,\"wtick\":0,\"x\":0,\"z\":0}");
    }
}

// In the glide field 2 is the climb, 0 the first leg (gs_down) and 1 the second (gs_up). The fold
// has to notice each change of phase by itself, as the samples carry nothing else to mark it.
TEST(WeatherwatchReport, GlideLegsGustsCorrectionsAndClimbs) {
    Counters c;
    const auto sample = [&](float t, std::uint8_t leg, float wind, std::int16_t head, float y, float vy, std::uint32_t corr) {
        WatchSample s = at(t);
        s.glide = leg;
        s.wind = wind;
        // Each leg has one constant speed, so the mean ground speeds are exactly 8 and 4 and a
        // sample booked to the wrong leg would shift them.
        s.speed = leg == 0 ? 8.0f : 4.0f;
        s.head = head;
        s.y = y;
        s.vy = vy;
        // This is a running total over the whole flight, not a count per sample, so the fold must
        // take differences within a leg.
        s.corrections = corr;
        weatherwatch_observe(c, s);
    };
    // A climb that stalls under leaves, then the first leg with a gap in its wind bins.
    sample(1.0f, 2, 0, 0, 40, 5, 0);
    sample(2.0f, 2, 0, 0, 55, 5, 0);
    // The stall sample leaves glide at its default, yet belongs to the climb that began at 1 s:
    // after_s is 2.5 - 1 = 1.5 and its y of 56 also becomes the top. The block at the head gives
    // the name in "over".
    WatchSample stall = at(2.5f);
    stall.head = 1;
    stall.head_block = voxel_core::blocks::LEAVES_DRY;
    stall.y = 56.0f;
    stall.vy = 0.0f;
    weatherwatch_observe(c, stall);
    // The seconds 3, 4 and 6 leave bin 5 empty, so this leg holds no run of three neighbouring
    // seconds for the gust figure. Its correction count starts at 1, and that first one came
    // before the leg and is not counted.
    sample(3.0f, 0, 2, -1, 0, 0, 1);
    sample(4.0f, 0, 4, -1, 0, 0, 3);
    sample(6.0f, 0, 6, -1, 0, 0, 3);
    // A second climb that never stalls, then the second leg.
    sample(7.0f, 2, 0, 0, 30, 2, 3);
    sample(9.0f, 2, 0, 0, 70, 2, 3);
    // The winds of both legs, 2, 4, 6, 3, 3 and 6, average 24 / 6 = 4. The three neighbours 3, 3
    // and 6 average 4 as well. The correction total goes from 3 to 4 between the legs, which
    // belongs to neither.
    sample(10.0f, 1, 3, -1, 0, 0, 4);
    sample(11.0f, 1, 3, -1, 0, 0, 6);
    sample(12.0f, 1, 6, -1, 0, 0, 6);
    // A third climb opens no record.
    sample(13.0f, 2, 0, 0, 20, 1, 6);
    const Value r = weatherwatch_report(c, ap::WATCH_GLIDE, nullptr);
    EXPECT_EQ(key_text(r, "fail"), "null");
    EXPECT_EQ(key_text(r, "gs_down"), "8");
    EXPECT_EQ(key_text(r, "gs_up"), "4");
    EXPECT_EQ(key_text(r, "wind_mean"), "4");
    EXPECT_EQ(key_text(r, "gust_ratio"), "1") << "only 10..12 s are three filled neighbours";
    // Corrections 1 -> 3 over 3 s of the first leg, 4 -> 6 over 2 s of the second: 4 in 5 s.
    EXPECT_EQ(key_text(r, "corrections_per_min"), "48");
    // The second climb keeps a null stall, so a climb that simply went over into flight can be
    // told from one that was stopped. Two records is the limit.
    EXPECT_EQ(key_text(r, "climbs"),
              "[{\"stall\":{\"after_s\":1.5,\"over\":\"leaves dry\",\"y\":56},\"start_s\":1,\"start_y\":40,\"top_y\":56},"
              "{\"stall\":null,\"start_s\":7,\"start_y\":30,\"top_y\":70}]");
    ap::ScriptState route = ap::ScriptState::make(ap::ScriptKind::Weatherwatch, 42, 0);
    // The route holds the facing in radians and the report gives degrees, so a quarter turn of pi
    // / 2 must come out as 90.
    route.face_yaw = std::numbers::pi_v<float> / 2.0f;
    const Value with_route = weatherwatch_report(c, ap::WATCH_GLIDE, &route);
    ASSERT_NE(with_route.find("face_deg"), nullptr);
    // Compared as a number and not as text, because pi / 2 as a float does not turn into exactly
    // 90. A value that is not a number falls back to 0 and fails.
    EXPECT_NEAR(with_route.find("face_deg")->as_f64().value_or(0.0), 90.0, 1e-4);
}

TEST(WeatherwatchReport, ClearLuxAndTheOnsetLine) {
    // Ten degrees down only the twilight and the moon are left.
    const float s = std::sin(10.0f * std::numbers::pi_v<float> / 180.0f);
    // The transmission exp(-k m) of a body 10 degrees up, with the air mass m after Kasten and
    // Young: 16.07995 is the elevation of 10 plus their 6.07995.
    const float d = std::exp(-0.124f / (s + 0.50572f * std::pow(16.07995f, -1.6364f)));
    // The sum is the twilight, which falls off exponentially with the depth of the sun, the moon's
    // direct light s * d, and the part (1 - d) taken out of the beam, of which 0.42 arrives as sky
    // light.
    EXPECT_NEAR(clear_lux(-10.0f), 400.0f * std::exp(-10.0f / 1.827f) + 0.05f * s * d + (1.0f - d) * 0.05f * s * 0.42f, 1e-4f);
    EXPECT_GT(clear_lux(30.0f), 50000.0f);
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> tick;
    };
    // After the prefix and its one space come an optional single plus and digits up to the end of
    // the text. The largest 64-bit value still parses; one more gives nothing instead of wrapping
    // round to 0, which would be a believable tick.
    const Case cases[] = {
        {"weatherwatch onset_wtick 12", 12},
        {"weatherwatch onset_wtick +12", 12},
        {"weatherwatch onset_wtick 18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"weatherwatch onset_wtick 18446744073709551616", std::nullopt},
        {"weatherwatch onset_wtick -12", std::nullopt},
        {"weatherwatch onset_wtick 1x", std::nullopt},
        {"weatherwatch onset_wtick ++1", std::nullopt},
        {"weatherwatch onset_wtick ", std::nullopt},
        {"weatherwatch onset_wtick  12", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_onset_line(c.text), c.tick) << c.text;
}

// The watch in the client's app: the script steered by what the watch hands it, the first
// peer's onset read from chat, the storm faced from the storm list, and the report at exit.
struct WatchApp {
    // The app harness comes first, since the constructor and all the helpers work through it. A
    // test can reach past the helpers to feed messages or change resources between steps.
    client_net_test::MirrorApp app;
    // `log`: the sound log of an app with sound, which the game adds after the watches.
    explicit WatchApp(WeatherwatchSettings settings, std::optional<sound::SoundLog> log = std::nullopt) {
        // The script driver is added before the watch, which hands its role, its facing and what
        // it sees to the ScriptState resource that this creates.
        ap::add_script_driver(app.app(), ap::ScriptState::make(ap::ScriptKind::Weatherwatch, 42, 0));
        app.app().add_plugin(WeatherwatchPlugin{settings});
        // After the watch, as the game adds its sound.
        if (log) app.world().insert_resource(std::move(*log));
        // Collecting starts before prepare(), so that a chat line sent in the very first frames is
        // kept for got() too.
        app.collect<game::protocol::chat::ChatSend>();
        app.prepare();
        // The own player has id 1, which the peers' onset test relies on, and stands at (0.5, 0.5)
        // on the ground plane. The bearings in the storm and shower tests are all taken from that
        // point.
        autopilot_test::stand_on_flat_world(app.world(), 1, {0.5f, 32.0f, 0.5f});
        // The 4 s count against the watch's 30 s start, so its window begins at 26 s of script
        // time.
        app.res<game::mirror::ClientNetStats>().load_seconds = 4.0;
        app.world().insert_resource(client::weather::Weather{});
    }
    const ap::ScriptState& state() { return app.world().resource<ap::ScriptState>(); }
    // The step count is bounded, so a script that stops advancing ends in a failed check and not
    // in a hang. A step of 16 ms is a little longer than a tick of 1/64 s, so the tick reached can
    // lie past the one asked for.
    void until_tick(std::uint32_t tick) {
        for (int i = 0; i < 20000 && state().tick < tick; ++i) app.step(std::chrono::milliseconds(16));
    }
};

// Nothing rains in this world, so the shower role gives up 5 s after spawn, at tick 5 * 64 = 320.
// The test then follows that failure to the report file, the log and the exit status.
TEST(WeatherwatchPlugin, ADryShowerFailsAndReportsItsKeys) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "weatherwatch-app");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto out = dir / "w.json";
    // The capture starts before the app exists, so nothing the watch logs is missed.
    engine::log::Capture log;
    WatchApp w({out, 0.5f, ap::WATCH_SHOWER});
    w.app.step();
    // The role and the facing sit in the script state after one step, so the script can steer by
    // them from its start.
    EXPECT_EQ(w.state().watch_role, ap::WATCH_SHOWER);
    EXPECT_EQ(w.state().face_yaw, 0.5f) << "the preset facing";
    // Peers' onset lines: the own player's is skipped, the first other one kept.
    w.app.feed(game::protocol::chat::ChatMsg{1, "weatherwatch onset_wtick 5"});
    w.app.feed(game::protocol::chat::ChatMsg{2, "weatherwatch onset_wtick 1x"});
    w.app.feed(game::protocol::chat::ChatMsg{3, "weatherwatch onset_wtick +900"});
    w.app.feed(game::protocol::chat::ChatMsg{4, "weatherwatch onset_wtick 901"});
    w.until_tick(330);
    ASSERT_GE(w.state().tick, 330u) << "awaited the script past tick 320";
    EXPECT_EQ(w.app.world().resource<Counters>().peer_onset_wtick, 900u);
    EXPECT_EQ(w.state().watch_step, ap::WATCH_STEP_FAILED);
    const Counters& c = w.app.world().resource<Counters>();
    // Asserted before anything else about the counters: without a first sample, the rest of the
    // report could be all null for the wrong reason.
    ASSERT_TRUE(c.first) << "the sampler ran";
    EXPECT_EQ(c.window_start_s, 26.0f) << "30 s less the 4 s the world took to load";
    // The report is written in answer to the exit request, so the request is sent first and one
    // more update lets the watch see it.
    w.app.world().send(engine::AppExit::success());
    w.app.update();
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const auto report = base::json::parse(text.str());
    ASSERT_TRUE(report) << text.str();
    EXPECT_EQ(text_of(*report),
              "{\"edge_m\":null,\"fail\":\"rain at the feet under 1 mm/h at spawn + 5 s\",\"heading\":null,\"out_s\":null,\"role\":\"shower\"}");
    bool logged = false, said_why = false;
    for (const std::string& t : log.texts()) {
        logged |= t.find("weatherwatch: {\"edge_m\":null,") != std::string::npos;
        said_why |= t.find("weatherwatch: failed: rain at the feet under 1 mm/h at spawn + 5 s") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(said_why);
    // The run asked to end with success (--exit-after); the failed role ends it with status 1.
    bool failed = false;
    // The success sent above is still among the events, so the loop looks for any error(1) and
    // does not expect it at a fixed place.
    for (const engine::AppExit& e : w.app.world().read<engine::AppExit>()) failed |= e == engine::AppExit::error(1);
    EXPECT_TRUE(failed);
    std::filesystem::remove_all(dir);
}

// `count` far towers listed, the second of them storm 7's: 5 km out (3000.5, 4000.5), its top
// at 9000.
client::weather::far::FarTowers towers_facing_storm_seven(std::uint32_t count) {
    // Storm 9 is placed first, so a search by storm id has to pass over it. Seen from (0.5, 0.5)
    // the second tower is 3000 m and 4000 m away along the axes, which makes exactly 5000 m.
    client::weather::far::FarTowers far;
    // The count decides how much of the array is in the list. Entries past the first two keep
    // their defaults unless a test fills them in.
    far.tower_count = count;
    far.towers[0].id = 9;
    far.towers[1].id = 7;
    far.towers[1].x = 3000.5;
    far.towers[1].z = 4000.5;
    far.towers[1].top = 9000.0f;
    return far;
}

TEST(WeatherwatchPlugin, TheStormRoleFacesTheNearestMatureThunderstorm) {
    WatchApp w({std::nullopt, std::nullopt, ap::WATCH_STORM});
    auto& weather = w.app.res<client::weather::Weather>();
    // A storm step is 1920 ticks, or 30 s. The weather time must fall inside the step of the list,
    // as positions are carried forward from the start of that step.
    weather.tick = 1920 * 3 + 640;  // 10 s into step 3
    weather.wind = glm::vec3(0.0f, 0.0f, 2.0f);
    game::mirror::ReceivedStorms list;
    list.step = 3;
    // A growing storm nearer, a mature thunderstorm 1 km east drifting north, a farther one west.
    list.storms.push_back({200, 0, 1, 0, 0, 10, 10, 0 + 4, 100});
    // Speeds are in quarters of a metre per second, so -40 is 10 m/s toward -z. In the flags 1 is
    // mature and 4 is thunder; only this storm and the farther number 9 have both.
    list.storms.push_back({1000, 0, 7, 0, -40, 10, 10, 1 + 4, 100});
    list.storms.push_back({-3000, 0, 9, 0, 0, 10, 10, 1 + 4, 100});
    list.storms.push_back({0, 500, 11, 0, 0, 10, 10, 1, 100});  // mature, without thunder
    w.app.res<game::mirror::WeatherView>().storms.push_back(list);
    w.until_tick(3);
    const auto& s = w.state();
    EXPECT_EQ(s.wind, (ap::Xz{0.0f, 2.0f}));
    ASSERT_TRUE(s.watch_yaw);
    // 10 s of drift at 0.25 m/s a unit: 100 m toward -z.
    EXPECT_NEAR(*s.watch_yaw, std::atan2(-999.5f, 100.5f), 1e-4f);
    EXPECT_EQ(w.app.world().resource<Counters>().faced_storm, 7u);
    EXPECT_NEAR(*s.face_yaw, 0.0f, 1e-6f) << "upwind of a wind toward +z";
    w.app.step();
    // One step after the choice the input must carry it, which shows that the yaw reaches the
    // player and does not just sit in the state.
    EXPECT_NEAR(w.app.res<game::client_net::InputSource>().yaw, *s.watch_yaw, 1e-4f);
    // The faced storm's far tower, drawn among others, is measured every frame it is there.
    client::weather::far::FarTowers far = towers_facing_storm_seven(2);
    w.app.world().insert_resource(far);
    w.app.step();
    w.app.step();
    const Value r = weatherwatch_report(w.app.world().resource<Counters>(), ap::WATCH_STORM, &w.state());
    // With a mature thunderstorm faced the role has no failure, even though no contrast was
    // measured and no flash was seen.
    EXPECT_EQ(key_text(r, "fail"), "null");
    EXPECT_EQ(key_text(r, "tower_dist_km"), "5");
    EXPECT_EQ(key_text(r, "tower_top_y"), "9000");
    EXPECT_EQ(key_text(r, "tower_contrast"), "null");
    // The tower was measured and never glowed, so this is a real 0. With no storm faced the same
    // key is null.
    EXPECT_EQ(key_text(r, "flashes_seen"), "0");
    EXPECT_EQ(key_text(r, "thunder_heard"), "null") << "an app without sound has no log to hear thunder in";
    EXPECT_EQ(key_text(r, "thunder_err_s"), "null");
}

// The edge is the distance from the centre where the rain has dropped to a tenth, and the walk is
// timed against that edge as it moves and grows. A zero or NaN radius gives the edge 0.
TEST(WeatherwatchShower, TheWayOutOfACellAtSixMetresASecond) {
    EXPECT_EQ(cell_rain_edge(0.0), 0.0);
    EXPECT_EQ(cell_rain_edge(NAN), 0.0);
    const double edge = cell_rain_edge(1600.0);
    // For a radius of 1600 m the rain fades over the outermost 400 m, and e is how far into that
    // band the edge lies. The smoothstep 3e^2 - 2e^3 reaches 0.1 near e = 0.196, so the edge is
    // about 78 m inside the radius.
    const double e = (1600.0 - edge) / 400.0;
    EXPECT_NEAR((3.0 - 2.0 * e) * e * e, 0.1, 1e-7) << "where the falloff drops to a tenth";

    // A cell of radius 1600 m at (1000, 2000); one of 320 m to be crossed from its centre.
    const ::weather::PackedStorm still{1000, 2000, 1, 0, 0, 100, 10, 0, 128};
    ::weather::PackedStorm east = still, small = still, north = still, grown = still;
    east.vx = 40;  // 10 m/s toward +x
    // The radius is packed in units of 16 m, so 20 is 320 m, and the 110 of the grown cell is 1760
    // m against the 1600 m it starts from.
    small.radius = 20;
    north.radius = 20;
    north.vz = 40;  // 10 m/s toward +z
    grown.radius = 110;
    const double half = cell_rain_edge(1680.0);  // halfway through the step toward the grown radius
    // A step lasts 30 s, so the growth of the edge over it divided by 30 is its outward speed,
    // which the walker's 6 m/s has to beat.
    const double grow = (cell_rain_edge(1760.0) - edge) / 30.0, grow_half = (cell_rain_edge(1760.0) - half) / 30.0;
    // The same yaw rule as in the storm test: going toward -x gives atan2(1, 0) and going toward
    // +x gives atan2(-1, 0).
    const double west_yaw = std::atan2(1.0, 0.0), east_yaw = std::atan2(-1.0, 0.0);
    struct Case {
        const char* what;
        // The cases refer to the cells above and do not copy them, so those must outlive the
        // table.
        const ::weather::PackedStorm& cell;
        const ::weather::PackedStorm* next;
        std::uint32_t ticks;
        double x, z;
        std::optional<std::pair<double, double>> out;  // yaw, seconds
    };
    // An all-zero cell has the edge 0, so even a walker on its centre is not inside it and there
    // is no way out to report.
    const ::weather::PackedStorm nothing{};
    // The plain case is 60 m inside the edge at 6 m/s, 10 s. With the centre drifting at 10 m/s
    // the trailing edge comes the other way: 60 / (6 + 10) = 3.75 s. The search stops at 80 s: 500
    // m would need 83.3 s and gives nothing, while 479.9 m needs 79.98 s and still counts.
    const Case cases[] = {
        {"outside the edge", still, nullptr, 0, 1000.0 + edge + 1.0, 2000.0, std::nullopt},
        {"a cell without a radius", nothing, nullptr, 0, 0.0, 0.0, std::nullopt},
        {"a still cell: straight out", still, nullptr, 0, 1000.0 + edge - 60.0, 2000.0, std::pair{east_yaw, 10.0}},
        // 10 s into the step the centre has drifted to 1100; its trailing edge closes at 16 m/s.
        {"a drifting cell", east, nullptr, 640, 1100.0 - (edge - 60.0), 2000.0, std::pair{west_yaw, 3.75}},
        {"a growing twin", still, &grown, 0, 1000.0 + edge - 60.0, 2000.0, std::pair{east_yaw, 60.0 / (6.0 - grow)}},
        {"halfway to the twin's radius", still, &grown, 960, 1000.0 + half - 30.0, 2000.0,
         std::pair{east_yaw, 30.0 / (6.0 - grow_half)}},
        {"no exit within 80 s", still, nullptr, 0, 1000.0 + edge - 500.0, 2000.0, std::nullopt},
        {"an exit in the last half second", still, nullptr, 0, 1000.0 + edge - 479.9, 2000.0,
         std::pair{east_yaw, 479.9 / 6.0}},
        {"on a drifting centre: against the drift", north, nullptr, 0, 1000.0, 2000.0,
         std::pair{std::atan2(0.0, 1.0), cell_rain_edge(320.0) / 16.0}},
        {"on a still centre: toward +x", small, nullptr, 0, 1000.0, 2000.0, std::pair{east_yaw, cell_rain_edge(320.0) / 6.0}},
    };
    for (const Case& c : cases) {
        // The twin is the same cell in the next step's list; with a null pointer the radius stays
        // as it is. The ticks are the time since the start of the cell's step.
        const auto walk = walk_out_of_cell(c.cell, c.next, c.ticks, c.x, c.z);
        // Asserted first, since walk and the expected pair are dereferenced after the skip below.
        ASSERT_EQ(walk.has_value(), c.out.has_value()) << c.what;
        if (!walk) continue;
        EXPECT_NEAR(walk->yaw, c.out->first, 1e-9) << c.what;
        EXPECT_NEAR(walk->time_s, c.out->second, 1e-5) << c.what;
    }
}

TEST(WeatherwatchPlugin, TheShowerRoleWalksOutAlongTheLongestWayOut) {
    // Around the watcher at (0.5, 0.5): cells 1 and 2 just as deep on either side (1 west of 2),
    // cell 3 nearer its edge and cell 4 far away.
    game::mirror::ReceivedStorms list;
    list.step = 3;
    // Seen from x = 0.5 this cell's centre is 49.5 m toward +x and that of cell 2 is 49.5 m toward
    // -x. With equal radii of 160 m the two ways out are exactly as long, which sets up the tie.
    list.storms.push_back({50, 0, 1, 0, 0, 10, 10, 1, 100});
    list.storms.push_back({-49, 1, 2, 0, 0, 10, 10, 1, 100});
    list.storms.push_back({140, 0, 3, 0, 0, 10, 10, 1, 100});
    list.storms.push_back({5000, 0, 4, 0, 0, 10, 10, 1, 100});
    // The next list is a copy under step 4, so each cell finds its twin by id, and just the one
    // changed radius, 160 m to 176 m, can tell the ways apart.
    game::mirror::ReceivedStorms next = list;
    next.step = 4;
    next.storms[0].radius = 11;  // cell 1 grows
    // Each yaw leads from the cell's centre through the watcher and on outward, the shortest line
    // out of a still cell. For cell 1 the offset is (-49.5, 0.5), which gives atan2(49.5, -0.5).
    const float from_cell_one = std::atan2(49.5f, -0.5f), from_cell_two = std::atan2(-49.5f, 0.5f);
    struct Case {
        const char* what;
        bool with_next;
        float yaw;
    };
    for (const Case& c : {Case{"equal ways out: the later cell's", false, from_cell_two},
                          Case{"the growing cell's longer way", true, from_cell_one}}) {
        WatchApp w({std::nullopt, std::nullopt, ap::WATCH_SHOWER});
        auto& weather = w.app.res<client::weather::Weather>();
        weather.tick = 1920 * 3 + 640;
        // Under 1 mm/h the shower role would fail at tick 320, long before the walk, as the dry
        // run above does.
        weather.at_camera.rain = 5.0f;
        auto& view = w.app.res<game::mirror::WeatherView>();
        view.storms.push_back(list);
        if (c.with_next) view.storms.push_back(next);
        // The walk begins at tick 640, 10 s in. Looking shortly before and shortly after it shows
        // that the cell is chosen then, from the storms as they are at that moment.
        w.until_tick(600);
        EXPECT_FALSE(w.state().watch_yaw) << c.what << ": chosen only as the walk begins";
        w.until_tick(645);
        ASSERT_TRUE(w.state().watch_yaw) << c.what;
        EXPECT_EQ(w.state().watch_step, ap::WATCH_STEP_WALK_OUT) << c.what;
        EXPECT_NEAR(*w.state().watch_yaw, c.yaw, 1e-4f) << c.what;
        EXPECT_NEAR(w.app.res<game::client_net::InputSource>().yaw, c.yaw, 1e-4f) << c.what << ": walked along it";
    }
}

// The line must be sent when the rain at the watcher crosses the threshold and must not be
// repeated while the rain goes on.
TEST(WeatherwatchPlugin, TheOnsetLineGoesOutOnceWhenTheRainAtTheWatcherReachesHalfAMillimetre) {
    WatchApp w({std::nullopt, std::nullopt, ap::WATCH_RAIN});
    w.until_tick(5);
    EXPECT_TRUE(w.app.got<game::protocol::chat::ChatSend>().empty()) << "no weather clock, no onset";
    // A mature storm over the watcher, its list anchored at input 0 to weather tick 5760.
    auto& view = w.app.res<game::mirror::WeatherView>();
    // client_tick and weather_tick tie the player's input count to the weather's clock. Until a
    // list with such a pair is there, no weather tick can be given for an input, so no onset can
    // be dated.
    game::mirror::ReceivedStorms list;
    list.step = 3;
    list.client_tick = 0;
    list.weather_tick = 1920 * 3;
    // The radius of 255 is 4080 m, which puts the watcher at (0.5, 0.5) practically on the centre,
    // where the rain is not thinned by the falloff.
    list.storms.push_back({0, 0, 7, 0, 0, 255, 200, 1 + 4, 255});
    view.storms.push_back(list);
    // The same storm is listed for the next step as well, so the view has both ends of the step
    // that the predicted input falls in.
    list.step = 4;
    view.storms.push_back(list);
    // The rain is judged at the predicted player's input, the newest the client knows of, so the
    // fixture is checked at that same tick.
    const std::uint32_t seq = w.app.res<game::client_net::PredictedPlayer>().seq;
    const auto tick = view.weather_tick_of(seq);
    ASSERT_TRUE(tick);
    // This tests the fixture and not the watch: if the storm were too weak here, the missing chat
    // line further down would point at the wrong place.
    ASSERT_GE(game::mirror::rain_at_view(view, *tick, 0.5f, 0.5f), 0.5f) << "the fixture rains on the watcher";
    w.until_tick(w.state().tick + 5);
    const auto& sent = w.app.got<game::protocol::chat::ChatSend>();
    // Five ticks of rain have passed and one line has gone out, so the sending is bound to the
    // first of them.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(w.state().onset_seen);
    EXPECT_EQ(sent[0].text, "weatherwatch onset_wtick " + std::to_string(w.state().onset_tick));
    // The reader of peers' lines must accept what the sender writes, or two clients would never
    // compare their onsets.
    EXPECT_EQ(parse_onset_line(sent[0].text), w.state().onset_tick);
}

// The delay is part of when a sound is heard: an entry at weather second 110 with 0.5 s of delay
// counts as heard at 110.5.
sound::SoundLogRecord logged(std::string_view name, std::uint32_t frame, float delay_s = 0.0f,
                             sound::LogKind kind = sound::LogKind::Start) {
    sound::SoundLogRecord r = sound_test::log_record(kind, name, frame);
    r.delay_s = delay_s;
    return r;
}

TEST(WeatherwatchThunder, ThunderStartsMatchTheNearestExpectedArrival) {
    using game::mirror::StrikeSeen;
    // The marker for a strike whose height is not known. It must stay distinct from height 0, for
    // which the way through the air is reckoned down to the foot.
    constexpr std::int16_t NO_Y = game::mirror::STRIKE_NO_HEIGHT;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The listener 1 km up; a strike 3430 m out at weather second 100 arrives 10 s later along
    // the ground, 10.416 s later through the air to its foot.
    const sound::Vec3 up{0.0f, 1000.0f, 0.0f};
    // Sound at 343 m/s needs 10 s for 3430 m along the ground. With the listener 1000 m up the
    // straight line is 3572.8 m, and so 10.416 s.
    const double slant = std::hypot(3430.0, 1000.0) / 343.0;
    struct Case {
        const char* what;
        std::vector<StrikeSeen> strikes;
        std::optional<sound::Vec3> listener;
        std::vector<sound::SoundLogRecord> log;
        bool active;
        std::uint32_t heard;
        // Three outcomes are kept apart: no value when no thunder was timed, infinity when thunder
        // was heard with no arrival to match it, and otherwise the error in seconds.
        std::optional<double> err;
    };
    const std::vector<sound::SoundLogRecord> one_at_half{logged("thunder", 1, 0.5f)};
    // More entries than the log holds. They share one frame, so the count heard is the 4096 still
    // in the log and not the 5000 appended.
    std::vector<sound::SoundLogRecord> flood(5000, logged("thunder", 1, 0.5f));
    // A strike's last number is its due tick: 6400 / 64 is second 100, so thunder at 110.5 is 0.5
    // s late for the arrival at 110. With a second strike due at 101 and arriving at 111, a start
    // at 111.2 is matched to that one and the error is 0.2, not 1.2.
    const Case cases[] = {
        {"thunder before any strike", {}, up, one_at_half, true, 1, inf},
        {"a strike without height: along the ground", {{3430, 0, NO_Y, 0, 6400}}, up, one_at_half, true, 1, 0.5},
        {"a strike at height 0: through the air", {{3430, 0, 0, 0, 6400}}, up, one_at_half, true, 1, 110.5 - (100.0 + slant)},
        {"the nearest of two", {{3430, 0, NO_Y, 0, 6400}, {0, 3430, NO_Y, 0, 6464}}, up, {logged("thunder", 1, 1.2f)}, true, 1, 0.2},
        {"without a listener strikes are unheard", {{3430, 0, NO_Y, 0, 6400}}, std::nullopt, one_at_half, true, 1, inf},
        {"outside the window nothing counts", {{3430, 0, NO_Y, 0, 6400}}, up, one_at_half, false, 0, std::nullopt},
        {"other sounds and kinds", {}, up, {logged("rain.open", 1), logged("thunder", 1, 0.0f, sound::LogKind::Update)}, true, 0,
         std::nullopt},
        {"the newest 4096 of one frame", {{3430, 0, NO_Y, 0, 6400}}, up, flood, true, 4096, 0.5},
    };
    for (const Case& c : cases) {
        Counters counters;
        // A log given a path records its entries, while one made without a path does not and would
        // leave the scan with nothing to count.
        sound::SoundLog log(std::filesystem::path("unused.jsonl"));
        for (const auto& r : c.log) log.append(r);
        ThunderFrame f;
        f.strikes = c.strikes;
        f.listener = c.listener;
        f.active = c.active;
        // Weather second 110, the moment the frame is scanned at; the delay of each entry is added
        // to it.
        f.wtick = 64 * 110;
        f.log = &log;
        time_thunder(counters, f);
        EXPECT_EQ(counters.thunder_heard, c.heard) << c.what;
        ASSERT_EQ(counters.thunder_err_max.has_value(), c.err.has_value()) << c.what;
        // Infinity is compared by equality, since the difference of two infinities is NaN and
        // would not lie within any tolerance.
        if (c.err && std::isinf(*c.err)) {
            EXPECT_EQ(*counters.thunder_err_max, *c.err) << c.what;
        } else if (c.err) {
            EXPECT_NEAR(*counters.thunder_err_max, *c.err, 1e-4) << c.what;
        }
    }

    // Over frames: the ring keeps the last 32 arrivals, a late entry of a frame already scanned
    // is skipped, and the error kept is the largest.
    Counters counters;
    sound::SoundLog log(std::filesystem::path("unused.jsonl"));
    std::vector<StrikeSeen> strikes;
    // The listener stands where the strikes hit, so nothing is added for the way and strike i
    // arrives at second i. One more than the ring holds pushes out the first.
    for (std::uint32_t i = 0; i < 33; ++i) strikes.push_back({0, 0, NO_Y, 0, 64 * i});  // arrivals at 0 .. 32 s
    ThunderFrame f;
    f.strikes = strikes;
    f.listener = sound::Vec3{0.0f, 0.0f, 0.0f};
    f.active = true;
    f.wtick = 0;
    f.log = &log;
    log.append(logged("thunder", 5, 0.25f));
    time_thunder(counters, f);
    // Thunder at 0.25 s would be 0.25 s off the strike at 0. With that one gone the nearest
    // arrival is at 1 s, which makes 0.75.
    EXPECT_NEAR(*counters.thunder_err_max, 0.75, 1e-9) << "the strike at 0 s was overwritten by the 33rd";
    // No new strikes from here on: the arrivals are kept in the counters, so the next frames are
    // still matched against the earlier ones.
    f.strikes = {};
    log.append(logged("thunder", 5, 0.5f));  // late, in frame 5 already scanned
    // Heard at 0.1 s, it is 0.9 s off the arrival at 1 s. The skipped entry above would have
    // raised the count to 3.
    log.append(logged("thunder", 6, 0.1f));
    time_thunder(counters, f);
    EXPECT_EQ(counters.thunder_heard, 2u);
    EXPECT_NEAR(*counters.thunder_err_max, 0.9, 1e-6) << "the larger error stays";
    EXPECT_EQ(counters.thunder_scan.last_frame, 6u);
    // Without the weather nothing is scanned, so the entry waits.
    log.append(logged("thunder", 7, 0.0f));
    f.wtick.reset();
    // The scan must not move last_frame on while there is no weather time. If it did, the entry of
    // frame 7 would be passed over for good and the count below would stay at 2.
    time_thunder(counters, f);
    EXPECT_EQ(counters.thunder_heard, 2u);
    f.wtick = 64;
    time_thunder(counters, f);
    EXPECT_EQ(counters.thunder_heard, 3u);
}

// A strike carries the low 32 bits of its due tick: its arrival is reckoned from the weather's
// tick nearest to them, so the timing holds once the weather clock has passed 2^32 ticks.
TEST(WeatherwatchThunder, AStrikesArrivalHoldsPastTheLowBitsOfTheWeatherClock) {
    constexpr std::uint64_t WRAP = std::uint64_t{1} << 32;
    // A strike 3430 m out along the ground, heard 0.5 s late 10 s after it (a tick now).
    for (const std::uint64_t due : {std::uint64_t{6400}, WRAP - 64, WRAP + 6400, 5 * WRAP + 123}) {
        // The due ticks lie below the wrap, just before it and beyond it. For WRAP - 64 the strike
        // has large low bits while the clock 640 ticks later has small ones, so the nearest match
        // is back across the wrap.
        Counters counters;
        sound::SoundLog log(std::filesystem::path("unused.jsonl"));
        log.append(logged("thunder", 1, 0.5f));
        const std::vector<game::mirror::StrikeSeen> strikes{
            {3430, 0, game::mirror::STRIKE_NO_HEIGHT, 0, static_cast<std::uint32_t>(due)}};
        ThunderFrame f;
        f.strikes = strikes;
        f.listener = sound::Vec3{0.0f, 0.0f, 0.0f};
        f.active = true;
        // 640 ticks are the 10 s that the sound takes for 3430 m, so the arrival is exactly now
        // and the entry's delay of 0.5 s is the whole error.
        f.wtick = due + 640;
        f.log = &log;
        time_thunder(counters, f);
        ASSERT_TRUE(counters.thunder_err_max.has_value()) << due;
        EXPECT_NEAR(*counters.thunder_err_max, 0.5, 1e-4) << due;
    }
}

// The tower is looked up by the faced storm's id in each frame, and a flash is counted when its
// glow goes from dark to lit, not for each frame that it stays lit.
TEST(WeatherwatchThunder, TheFacedTowerIsMeasuredAndEachLightingCountsOnce) {
    client::weather::far::FarTowers far = towers_facing_storm_seven(18);
    // Index 16 is the 17th entry: it is in the list, but beyond the part that is searched.
    far.towers[16].id = 12;  // past the 16 searched
    Counters c;
    c.faced_storm = 7;
    ThunderFrame f;
    f.active = true;
    f.wtick = 64;
    f.player = std::array{0.5f, 0.5f};
    f.towers = &far;
    struct Frame {
        float glow;
        bool listed;
    };
    // Lit, still lit, dark, lit, gone from the list, lit again: three lightings.
    const Frame frames[] = {{0.5f, true}, {0.7f, true}, {0.0f, true}, {0.3f, true}, {0.3f, false}, {0.3f, true}};
    for (const Frame& fr : frames) {
        far.towers[1].glow = fr.glow;
        // Giving the entry another id takes the storm out of the list without moving the other
        // towers.
        far.towers[1].id = fr.listed ? 7 : 8;
        time_thunder(c, f);
    }
    EXPECT_EQ(c.flashes_seen, 3u);
    // Five of the six frames have the tower listed. Losing it also clears the lit state, so the
    // last frame counts as a new lighting although the glow before it was 0.3 too.
    EXPECT_EQ(c.tower_samples, 5u);
    const Value r = weatherwatch_report(c, ap::WATCH_STORM, nullptr);
    EXPECT_EQ(key_text(r, "tower_dist_km"), "5");
    EXPECT_EQ(key_text(r, "tower_top_y"), "9000");
    EXPECT_EQ(key_text(r, "flashes_seen"), "3");
    // Outside the window, without the player, or facing a tower past the 16th: not sampled.
    for (int i = 0; i < 3; ++i) {
        ThunderFrame g = f;
        if (i == 0) g.active = false;
        if (i == 1) g.player.reset();
        Counters d;
        d.faced_storm = i == 2 ? std::optional<std::uint16_t>(12) : std::optional<std::uint16_t>(7);
        // Set beforehand, so the third case can show that a faced tower that is not found clears
        // the state.
        d.tower_lit = true;
        time_thunder(d, g);
        EXPECT_EQ(d.tower_samples, 0u) << i;
        if (i == 2) {
            EXPECT_FALSE(d.tower_lit);
        }
    }
    // Nothing faced or listened to: no count, not a real 0.
    const Value quiet = weatherwatch_report(Counters{}, ap::WATCH_STORM, nullptr);
    EXPECT_EQ(key_text(quiet, "flashes_seen"), "null");
    EXPECT_EQ(key_text(quiet, "thunder_heard"), "null");
    // A sound log that does not record (sound on, no --sound-log) hears nothing either.
    Counters deaf;
    const sound::SoundLog off;
    ThunderFrame h;
    h.active = true;
    h.wtick = 64;
    h.log = &off;
    // This frame has no listener and no towers, just the window, the weather time and the log,
    // which is enough to decide whether anything was listened to.
    time_thunder(deaf, h);
    EXPECT_EQ(key_text(weatherwatch_report(deaf, ap::WATCH_STORM, nullptr), "thunder_heard"), "null");
    // The thunder keys in the report: counts as integers, an infinite error as null.
    Counters heard;
    sound::SoundLog recording(std::filesystem::path("unused.jsonl"));
    h.log = &recording;
    // The recording log is empty, but scanning it marks the run as one that listened, and so null
    // turns into 0.
    time_thunder(heard, h);
    EXPECT_EQ(key_text(weatherwatch_report(heard, ap::WATCH_STORM, nullptr), "thunder_heard"), "0") << "listened, none heard";
    heard.thunder_heard = 4;
    // JSON has no number for infinity, so the report writes null. The count beside it still tells
    // that thunder was heard.
    heard.thunder_err_max = std::numeric_limits<double>::infinity();
    EXPECT_EQ(key_text(weatherwatch_report(heard, ap::WATCH_STORM, nullptr), "thunder_heard"), "4");
    EXPECT_EQ(key_text(weatherwatch_report(heard, ap::WATCH_STORM, nullptr), "thunder_err_s"), "null");
    heard.thunder_err_max = 0.25;
    EXPECT_EQ(key_text(weatherwatch_report(heard, ap::WATCH_STORM, nullptr), "thunder_err_s"), "0.25");
}

TEST(WeatherwatchPlugin, TheStormRoleRecordsTheSoundLogInMemory) {
    // Sound on without --sound-log: the storm role alone makes the log record, with no file and
    // an empty ring; a log that records to its file already is left to it.
    for (const std::uint8_t role : {ap::WATCH_STORM, ap::WATCH_RAIN}) {
        // The log made without a path stands for sound switched on with no recording asked for.
        WatchApp w({std::nullopt, std::nullopt, role}, sound::SoundLog{});
        w.app.step();
        const auto& log = w.app.world().resource<sound::SoundLog>();
        EXPECT_EQ(log.enabled(), role == ap::WATCH_STORM) << int(role);
        EXPECT_FALSE(log.path()) << int(role);
        EXPECT_EQ(log.size(), 0u);
        EXPECT_EQ(w.app.world().has_resource<contrast::Contrast>(), role == ap::WATCH_STORM) << int(role);
        // The thunder scan needs a weather time, so it is given one here; the 70 ticks then let
        // the watch scan frames under it.
        w.app.res<client::weather::Weather>().tick = 640;
        w.until_tick(70);
        // The storm report is asked for in both runs, also where the role is rain, so the
        // difference lies in what was recorded and not in which keys a role prints.
        const std::string heard = key_text(weatherwatch_report(w.app.world().resource<Counters>(), ap::WATCH_STORM, &w.state()),
                                           "thunder_heard");
        EXPECT_EQ(heard, role == ap::WATCH_STORM ? "0" : "null") << "listened, and no thunder heard";
    }
    sound::SoundLog to_file(std::filesystem::path("unused.jsonl"));
    // An entry from before the watch's first step shows whether the log was kept or replaced by a
    // fresh one.
    to_file.append(logged("thunder", 1));
    WatchApp w({std::nullopt, std::nullopt, ap::WATCH_STORM}, std::move(to_file));
    w.app.step();
    const auto& log = w.app.world().resource<sound::SoundLog>();
    EXPECT_EQ(log.path(), std::filesystem::path("unused.jsonl"));
    EXPECT_EQ(log.size(), 1u) << "its entries kept";
}

namespace ct = contrast;

// A w x h shot in `format` whose pixel i has the colour `colour(i)` (R, G, B).
struct ShotBytes {
    // The shot refers to these bytes and does not own them, so the object must outlive each use of
    // its shot and must not be copied for it.
    std::vector<std::uint8_t> bytes;
    ct::Shot shot;
    ShotBytes(std::uint32_t w, std::uint32_t h, ct::ShotFormat format, const std::function<std::array<std::uint8_t, 3>(std::size_t)>& colour) {
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
            const auto [r, g, b] = colour(i);
            // The same colour goes in with blue first, which lets one colour function feed both
            // formats. The fourth byte is the alpha.
            if (format == ct::ShotFormat::Bgra8) bytes.insert(bytes.end(), {b, g, r, 255});
            else bytes.insert(bytes.end(), {r, g, b, 255});
        }
        // Set after the loop: appending can move the vector's storage and would leave a shot taken
        // earlier pointing at freed memory.
        shot = {w, h, format, bytes};
    }
};

// The three channels run at different rates, so swapped channels or a wrong pixel change the luma.
// Over the 16 pixels in use nothing wraps: 15 * 13 = 195.
std::array<std::uint8_t, 3> ramp(std::size_t i) {
    return {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13), static_cast<std::uint8_t>(255 - i)};
}

TEST(WeatherwatchContrast, TheShotsRectangleAndLumaDifference) {
    ct::Contrast c;
    c.pending = true;
    // The top right quarter of a 4 x 4 shot: columns 2 and 3 of rows 0 and 1, row by row.
    c.rect = {0.0f, 0.0f, 1.0f, 1.0f};
    const ShotBytes rgba(4, 4, ct::ShotFormat::Rgba8, ramp);
    ct::observe_reference(c, rgba.shot);
    std::vector<float> want;
    // The rectangle is in screen units from -1 to 1 with y upward, while rows count from the top.
    // So x and y from 0 to 1 are columns 2 and 3 of rows 0 and 1: index row * 4 + column.
    for (const std::size_t i : {2u, 3u, 6u, 7u}) {
        const auto [r, g, b] = ramp(i);
        // The weights are the Rec. 709 luma weights. The sum is made in double and then rounded to
        // float, because the vectors are compared exactly.
        want.push_back(static_cast<float>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0));
    }
    EXPECT_EQ(c.reference, want);
    // The same colours stored B, G, R give the same luma.
    const ShotBytes bgra(4, 4, ct::ShotFormat::Bgra8, ramp);
    ct::observe_reference(c, bgra.shot);
    EXPECT_EQ(c.reference, want);
    // The whole screen covers every pixel.
    c.rect = {-1.0f, -1.0f, 1.0f, 1.0f};
    ct::observe_reference(c, rgba.shot);
    EXPECT_EQ(c.reference.size(), 16u);

    const auto grey = [](std::uint8_t v) { return [v](std::size_t) { return std::array<std::uint8_t, 3>{v, v, v}; }; };
    const ShotBytes black(4, 4, ct::ShotFormat::Rgba8, grey(0));
    const ShotBytes white(4, 4, ct::ShotFormat::Rgba8, grey(255));
    const ShotBytes small_white(4, 2, ct::ShotFormat::Rgba8, grey(255));
    const ShotBytes wide_white(8, 4, ct::ShotFormat::Rgba8, grey(255));
    ct::Shot cut = white.shot;
    // Two bytes off the end leave the last pixel incomplete while the width and height still claim
    // it, so the size has to be checked against them.
    cut.bytes = cut.bytes.first(cut.bytes.size() - 2);
    ct::Shot other = white.shot;
    other.format = ct::ShotFormat::Other;
    struct Case {
        const char* what;
        const ct::Shot* first;
        const ct::Shot* second;
        std::uint32_t count;
        double sum;
    };
    // The sum takes the mean difference of the rectangle, which is 1.0 from black to white. The
    // reference holds 16 lumas: the 4 x 2 shot has just 8 to set against them and is dropped,
    // while the 8 x 4 shot has 32, of which the first 16 are used.
    const Case cases[] = {
        {"identical shots", &rgba.shot, &rgba.shot, 1, 0.0},
        {"black then white", &black.shot, &white.shot, 1, 1.0},
        {"the window shrank: fewer pixels than the reference", &black.shot, &small_white.shot, 0, 0.0},
        {"the window grew: its first pixels compared", &black.shot, &wide_white.shot, 1, 1.0},
        {"a first shot too short", &cut, &white.shot, 0, 0.0},
        {"a second shot too short", &black.shot, &cut, 0, 0.0},
        {"a first shot in another format", &other, &white.shot, 0, 0.0},
        {"a second shot in another format", &black.shot, &other, 0, 0.0},
    };
    for (const Case& k : cases) {
        ct::Contrast a;
        a.rect = {-1.0f, -1.0f, 1.0f, 1.0f};
        a.pending = true;
        Counters counters;
        ct::observe_reference(a, *k.first);
        ct::observe_compare(a, counters, *k.second);
        // The attempt ends in every case, also when a shot was of no use; otherwise one bad shot
        // would block all later attempts.
        EXPECT_FALSE(a.pending) << k.what;
        EXPECT_EQ(counters.contrast_count, k.count) << k.what;
        EXPECT_NEAR(counters.contrast_sum, k.sum, 1e-6) << k.what;
    }
    // A compare shot with no attempt under way adds nothing.
    Counters counters;
    ct::Contrast idle;
    // A reference is left in place on purpose, so it is the missing attempt that keeps the white
    // shot from being counted.
    idle.reference = {0.5f};
    idle.rect = {-1.0f, -1.0f, 1.0f, 1.0f};
    ct::observe_compare(idle, counters, white.shot);
    EXPECT_EQ(counters.contrast_count, 0u);
    EXPECT_EQ(key_text(weatherwatch_report(counters, ap::WATCH_STORM, nullptr), "tower_contrast"), "null");
}

// The storm role's capture system on its own: one game camera at (0.5, 100, 0.5) looking at
// storm 7's tower 5 km out, the tower listed second.
struct ContrastWorld {
    engine::World w;
    engine::Entity camera;
    // The default target is on the tower's axis at 3000 m, below its top at 9000, so the tower is
    // in the middle of the view. Another target turns the camera away from it.
    explicit ContrastWorld(glm::vec3 look_at = {3000.5f, 3000.0f, 4000.5f}) {
        client::weather::far::FarTowers far = towers_facing_storm_seven(2);
        // The anvil sits right above the base here, so the tower's outline is even on both sides
        // of the view axis.
        far.towers[1].anvil_x = far.towers[1].x;
        far.towers[1].anvil_z = far.towers[1].z;
        far.towers[1].base_radius = 800.0f;
        far.towers[1].anvil_radius = 1500.0f;
        far.field_present = true;
        w.insert_resource(far);
        Counters counters;
        counters.faced_storm = 7;
        w.insert_resource(counters);
        w.insert_resource(ct::Contrast{});
        w.insert_resource(ap::ScriptState::make(ap::ScriptKind::Weatherwatch, 42, 0));
        const glm::vec3 eye{0.5f, 100.0f, 0.5f};
        const renderer::CameraPose pose = renderer::look_at(eye, look_at, {0.0f, 1.0f, 0.0f});
        visuals::Transform t;
        t.translation = pose.position;
        t.rotation = pose.rotation;
        // The camera needs its reset flag from the start, since the capture asks for a fresh TAA
        // history through it: blended frames would carry the towers over into the shot without
        // them.
        camera = w.spawn(visuals::ChunkViewer{}, t, visuals::CameraVisuals{}, visuals::TaaHistoryReset{false});
    }
    // One frame at script time t; the shots it asked for.
    std::size_t frame(float t) {
        // The script's clock counts whole ticks, so t is cut down: 9.98 s becomes tick 638 and
        // 10.02 s tick 641, against the 640 at which the attempts begin.
        w.resource_mut<ap::ScriptState>().watch_tick = static_cast<std::uint32_t>(t * 64.0f);
        ct::capture_storm_contrast(w);
        auto* asked = w.get_resource_mut<app::WindowImageRequests>();
        // The request resource may be absent before the first shot is asked for, and that counts
        // as none. Requests add up until deliver() takes them.
        return asked ? asked->pending.size() : 0;
    }
    // Each shot asked for gets `image`.
    void deliver(const renderer::image::Rgba8Image& image) {
        // The list is moved out before a callback runs, since each gets the world and could ask
        // for another shot while the loop goes over the list. The order is kept, so the reference
        // is answered before the compare shot.
        auto asked = std::move(w.resource_mut<app::WindowImageRequests>().pending);
        w.resource_mut<app::WindowImageRequests>().pending.clear();
        for (auto& on_image : asked) on_image(w, image);
    }
    const ct::Contrast& contrast() { return w.resource<ct::Contrast>(); }
};

TEST(WeatherwatchContrast, AttemptsFromTenSecondsEveryTwentyUntilTwoMinutes) {
    ContrastWorld cw;
    EXPECT_EQ(cw.frame(9.98f), 0u) << "none before 10 s";
    EXPECT_EQ(cw.frame(10.0f), 1u) << "the first shot at 10 s";
    // A copy, because the next frame changes the resource and the checks below are about the state
    // right after the first shot.
    const ct::Contrast first = cw.contrast();
    EXPECT_TRUE(first.pending && first.capture_now);
    EXPECT_EQ(first.attempts, 1u);
    // The tower straight ahead: its rectangle around the middle of the screen.
    EXPECT_LT(first.rect[0], 0.0f);
    EXPECT_GT(first.rect[2], 0.0f);
    EXPECT_TRUE(cw.w.get<visuals::TaaHistoryReset>(cw.camera)->now);
    // Nothing in this world consumes the flag, so it is lowered by hand; otherwise the check after
    // the second frame would see the first one's.
    cw.w.get_mut<visuals::TaaHistoryReset>(cw.camera)->now = false;
    // The next frame: the towers emptied for the second shot.
    EXPECT_EQ(cw.frame(10.02f), 2u);
    const auto& far = cw.w.resource<client::weather::far::FarTowers>();
    EXPECT_EQ(far.tower_count, 0u);
    EXPECT_FALSE(far.field_present);
    EXPECT_TRUE(cw.w.get<visuals::TaaHistoryReset>(cw.camera)->now);
    EXPECT_FALSE(cw.contrast().capture_now);
    // 4 x 4 pixels at 4 bytes each make the 64 bytes, all of one value, so the two shots of an
    // attempt do not differ.
    renderer::image::Rgba8Image image{4, 4, std::vector<std::uint8_t>(64, 90)};
    // Towers listed again, but the compare shot has not come: no new attempt, even at 30 s.
    cw.w.resource_mut<client::weather::far::FarTowers>().tower_count = 2;
    // The second attempt would be due at this time, and yet the number of requests stays at 2
    // because the first attempt is still pending.
    EXPECT_EQ(cw.frame(30.0f), 2u);
    cw.deliver(image);
    EXPECT_FALSE(cw.contrast().pending);
    EXPECT_EQ(cw.w.resource<Counters>().contrast_count, 1u) << "two identical shots";
    EXPECT_EQ(cw.w.resource<Counters>().contrast_sum, 0.0);
    // The waiting time runs from the start of the last attempt: 10 + 20 = 30 s.
    EXPECT_EQ(cw.frame(29.9f), 0u) << "the second attempt waits until 30 s";
    EXPECT_EQ(cw.frame(30.0f), 1u);
    // The second frame of the attempt asks for its compare shot and empties the towers again.
    cw.frame(30.02f);
    cw.deliver(image);
    EXPECT_EQ(cw.w.resource<Counters>().contrast_count, 2u);
    // Past two minutes no attempt starts, however long since the last.
    cw.w.resource_mut<client::weather::far::FarTowers>().tower_count = 2;
    // Tick 7681 is just past the 7680 of two minutes. The towers are listed and nothing is
    // pending, so the time alone holds the attempt back.
    EXPECT_EQ(cw.frame(120.02f), 0u);
    EXPECT_EQ(cw.contrast().attempts, 2u);
    // A tower behind the camera, or storm 7 not among the towers, starts none.
    ContrastWorld behind({-3000.0f, 100.0f, -4000.0f});
    EXPECT_EQ(behind.frame(10.0f), 0u);
    ContrastWorld unlisted;
    unlisted.w.resource_mut<client::weather::far::FarTowers>().towers[1].id = 8;
    EXPECT_EQ(unlisted.frame(10.0f), 0u);
    EXPECT_EQ(unlisted.contrast().attempts, 0u);
}

game::cli::ParsedArgs client_args(std::vector<const char*> words) {
    // The parser is given the words as main() would get them, with the program's name in the first
    // place.
    words.insert(words.begin(), "client");
    return game::cli::parse_command_line(client::app::client_command_line(), static_cast<int>(words.size()), words.data());
}

TEST(WatchPlugins, TheRouteChoosesTheWatchAndItsSettings) {
    engine::App a;
    // The facing is given in degrees on the command line and kept in radians, so 90 becomes pi /
    // 2.
    add_watch_plugins(a, client_args({"--autopilot", "weatherwatch", "--weatherwatch-face", "90", "--weatherwatch-role", "glide",
                                      "--weatherwatch-out", "w.json"}));
    const auto* settings = a.world().get_resource<WeatherwatchSettings>();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->face);
    EXPECT_FLOAT_EQ(*settings->face, std::numbers::pi_v<float> / 2.0f);
    EXPECT_EQ(settings->role, ap::WATCH_GLIDE);
    EXPECT_EQ(settings->out, std::filesystem::path("w.json"));
    // The route adds its own watch and not the other one, so two watches do not steer one script.
    EXPECT_FALSE(a.world().has_resource<herdwatch::HerdwatchSettings>());

    engine::App b;
    add_watch_plugins(b, client_args({"--autopilot", "herdwatch", "--herdwatch-at", "night"}));
    const auto* herd_settings = b.world().get_resource<herdwatch::HerdwatchSettings>();
    ASSERT_NE(herd_settings, nullptr);
    EXPECT_TRUE(herd_settings->night);
    // Without its option the report has no path, and the path stays unset instead of becoming an
    // empty one.
    EXPECT_FALSE(herd_settings->out_path);
    EXPECT_FALSE(b.world().has_resource<WeatherwatchSettings>());

    // Another route, or none, has no watch; the default role is rain.
    for (const auto& words : std::vector<std::vector<const char*>>{{"--autopilot", "walk"}, {}}) {
        engine::App c;
        add_watch_plugins(c, client_args(words));
        EXPECT_FALSE(c.world().has_resource<WeatherwatchSettings>());
        EXPECT_FALSE(c.world().has_resource<herdwatch::HerdwatchSettings>());
    }
    engine::App d;
    add_watch_plugins(d, client_args({"--autopilot", "weatherwatch"}));
    ASSERT_TRUE(d.world().has_resource<WeatherwatchSettings>());
    EXPECT_EQ(d.world().resource<WeatherwatchSettings>().role, ap::WATCH_RAIN);
    EXPECT_FALSE(d.world().resource<WeatherwatchSettings>().face);
}

// A timed run's frame-time capture asks to exit late in the last phase, and the process ends with
// that frame: each watch writes its report on that frame, and one that had not ended fails it.
TEST(WatchPlugins, EveryWatchReportsOnTheFrameATimedRunAsksToExit) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "watch-timed-exit");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Case {
        std::vector<std::string> words;
        std::uint8_t status;
    };
    const std::string out = (dir / "report.json").string();
    const Case cases[] = {
        {{"--autopilot", "herdwatch", "--herdwatch-out", out}, 0},
        {{"--autopilot", "weatherwatch", "--weatherwatch-out", out}, 0},
        {{"--autopilot", "torchlight", "--lightwatch-out", out}, 0},
        {{"--autopilot", "skywatch", "--skywatch-out", out}, 1},
        {{"--autopilot", "firewatch", "--firewatch-out", out}, 1},
    };
    for (const Case& c : cases) {
        // All cases write to the same path, so the last report is removed first; otherwise one
        // left over would pass for this case's own.
        std::filesystem::remove(out);
        // The pointers lead into the strings of the case, which stay in place until the app has
        // been built.
        std::vector<const char*> words;
        for (const std::string& w : c.words) words.push_back(w.c_str());
        client_net_test::MirrorApp a;
        add_watch_plugins(a.app(), client_args(words));
        // This takes the place of the frame-time capture under its very name, so whatever is
        // ordered against that name is ordered against this system too. It asks for a successful
        // exit on the first frame.
        a.app().add_systems(engine::Last, engine::system(std::string(FRAME_TIMES_CAPTURE),
                                                         [](engine::World& w) { w.send(engine::AppExit::success()); }));
        a.prepare();
        // A single update: a watch that put its report off to the next frame would leave no file.
        a.update();
        EXPECT_TRUE(std::filesystem::exists(out)) << c.words[1];
        std::uint8_t status = 0;
        // The success request is among the events too, so the first error decides the status and 0
        // stands when there is none.
        for (const engine::AppExit& e : a.world().read<engine::AppExit>()) {
            if (e.is_error()) {
                status = e.code;
                break;
            }
        }
        EXPECT_EQ(status, c.status) << c.words[1];
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace client::watch::weatherwatch::watch_weatherwatch_test
