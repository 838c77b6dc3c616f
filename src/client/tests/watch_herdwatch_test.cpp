// The herd watch: the report's keys and null rules, the feet percentile, the herd measures on
// small fixtures, and the report written once at the first exit request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/tests/scratch.hpp"
#include "client/autopilot/runner.hpp"
#include "client/creatures/creatures.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "client/watch/herdwatch.hpp"
#include "client/watch/report_out.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/protocol/creature.hpp"
#include "game/tests/client_net_harness.hpp"
#include "test_paths.hpp"

namespace client::watch::herdwatch::watch_herdwatch_test {
namespace {

using base::json::Value;

// Compact text keeps the JSON type visible in a comparison: a string comes out with its quotes, as
// in "\"day\"", while null and numbers come out bare.
std::string text_of(const Value& v) { return base::json::to_json_text(v, base::json::Style::compact()); }

// Hands back a reference into the report, or to a static default Value when the key is absent, so
// a missing key is recorded as a failure and the test goes on. The reference lives no longer than
// the report: a call on a temporary report must be used up within the same full expression, as the
// ones wrapped in text_of are.
const Value& key(const Value& report, std::string_view k) {
    const Value* v = report.find(k);
    EXPECT_NE(v, nullptr) << k;
    static const Value missing;
    return v ? *v : missing;
}

TEST(HerdwatchReport, HasItsNineteenKeysSortedWithNullsWhereInputsAreMissing) {
    const Value report = herdwatch_report(Counters{}, false, std::nullopt);
    const std::string pretty = pretty_text(report);
    // The pretty text ends at the closing brace, with no newline after it.
    EXPECT_EQ(pretty.back(), '}');
    EXPECT_NE(pretty.find("\n  \"acts_baseline\": 0,\n  \"alarm_s\": null"), std::string::npos) << pretty;
    const auto parsed = base::json::parse(pretty);
    ASSERT_TRUE(parsed);
    const auto* o = parsed->as_object();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->size(), 19u);
    // A strict less-than between neighbours proves two things at once: the keys are sorted by
    // their text, and none occurs twice.
    for (std::size_t i = 1; i < o->size(); ++i) EXPECT_LT((*o)[i - 1].first, (*o)[i].first);
    EXPECT_EQ(text_of(key(*parsed, "arm")), "\"day\"");
    for (const char* k : {"alarm_s", "alert_m", "bed_r_m", "bedded_share", "bolt_m", "fail", "feet_err_p95", "flee_m", "fox_acts",
                          "fox_seen", "landed_s", "phase", "regroup_s", "sentinels"})
        EXPECT_TRUE(key(*parsed, k).is_null()) << k;
    EXPECT_EQ(text_of(key(*parsed, "feet_samples")), "0");
    EXPECT_EQ(text_of(key(herdwatch_report(Counters{}, true, std::nullopt), "arm")), "\"night\"");
}

TEST(HerdwatchReport, PhaseFailAndLandingFollowTheRun) {
    // The run holds its phase, a flag that chooses between the two failure texts, and the landing
    // tick. Ticks turn into seconds at 64 a second: 640 / 64 = 10.0 and 96 / 64 = 1.5.
    struct Case {
        HerdwatchRun run;
        const char* phase;
        const char* fail;
        std::optional<double> landed;
    };
    const Case cases[] = {
        {{HerdPhase::Failed, false, std::nullopt}, "\"Failed\"", "\"no red_deer shown within 120 s\"", std::nullopt},
        {{HerdPhase::Failed, true, 640}, "\"Failed\"", "\"no red_fox shown within 120 s of leaving the herd\"", 10.0},
        {{HerdPhase::Done, true, 96}, "\"Done\"", "null", 1.5},
        {{HerdPhase::Find, false, std::nullopt}, "\"Find\"", "null", std::nullopt},
        {{HerdPhase::Bedded, false, std::nullopt}, "\"Bedded\"", "null", std::nullopt},
    };
    for (const Case& c : cases) {
        const Value r = herdwatch_report(Counters{}, false, c.run);
        EXPECT_EQ(text_of(key(r, "phase")), c.phase);
        // A failure text belongs to the Failed phase; the other phases report null even where the
        // flag is set, as in the Done row.
        EXPECT_EQ(text_of(key(r, "fail")), c.fail) << c.phase;
        // A null gives an empty optional from as_f64, so one comparison covers the runs with a
        // landing and those without.
        EXPECT_EQ(key(r, "landed_s").as_f64(), c.landed) << c.phase;
    }
}

TEST(HerdwatchReport, OptionalCountersAndTheFeetPercentile) {
    Counters empty;
    EXPECT_FALSE(feet_error_p95(empty));
    // feet_error is a histogram with one bin a millimetre, so bin 3 reads back as 3 / 1000 m. The
    // test fills the bins by hand and therefore also has to set feet_samples to their sum.
    Counters same;
    same.feet_error[3] = 20;
    same.feet_samples = 20;
    EXPECT_EQ(feet_error_p95(same), 3.0f / 1000.0f);
    Counters spread;
    for (int i = 0; i < 100; ++i) spread.feet_error[i] = 1;
    spread.feet_samples = 100;
    // With one sample in each of bins 0 to 99, the 95th of 100 samples in rising order sits in bin
    // 94, since bin 0 holds the first.
    EXPECT_EQ(feet_error_p95(spread), 94.0f / 1000.0f);
    // The report widens the float result to double, so the expected value is the float 0.094
    // widened and not the double literal 0.094, which differs in its last digits.
    EXPECT_EQ(key(herdwatch_report(spread, false, std::nullopt), "feet_err_p95").as_f64(), double(0.094f));

    Counters c;
    // A sum and a count. A count of 0 has to give null rather than 0 / 0.
    c.bedded = Counters::Bedded{0.0, 0};
    c.sentinels_max = 2;
    c.members[1] = HerdMember{true, 1.0f, 0, 0, 12.0f, false};  // fled, but not of the herd
    // The second member is a bit mask of acts: 0b1011 has three bits set, hence fox_acts 3. The
    // baseline mask 0b110 has two, hence acts_baseline 2.
    c.fox = Counters::Fox{3, 0b1011};
    c.baseline_acts = 0b110;
    c.bolt = Counters::Bolt{2.0f, 14.5f};
    const Value r = herdwatch_report(c, false, std::nullopt);
    EXPECT_TRUE(key(r, "bedded_share").is_null());
    EXPECT_EQ(text_of(key(r, "sentinels")), "2");
    EXPECT_TRUE(key(r, "flee_m").is_null());
    EXPECT_EQ(text_of(key(r, "fox_seen")), "3");
    EXPECT_EQ(text_of(key(r, "fox_acts")), "3");
    EXPECT_EQ(text_of(key(r, "acts_baseline")), "2");
    EXPECT_EQ(key(r, "bolt_m").as_f64(), 14.5);
    // Two deer of the herd fled 10 and 20, which gives 15. The 12 of member 1 stays out because
    // its last flag is false; counted in, it would pull the result below 15.
    c.members[2] = HerdMember{true, 1.0f, 0, 0, 10.0f, true};
    c.members[3] = HerdMember{true, 1.0f, 0, 0, 20.0f, true};
    // The share is the sum over the count: 1.5 / 3 = 0.5.
    c.bedded = Counters::Bedded{1.5, 3};
    const Value r2 = herdwatch_report(c, false, std::nullopt);
    EXPECT_EQ(key(r2, "flee_m").as_f64(), 15.0);
    EXPECT_EQ(key(r2, "bedded_share").as_f64(), 0.5);
}

// Leaves y, snap and kind at their defaults; the feet test sets them itself, since they decide
// whether and how a record is measured.
HerdRecord deer(std::uint64_t id, float x, float z, float speed = 0.0f, std::uint8_t act = 0) {
    HerdRecord r;
    r.entity = id;
    r.x = x;
    r.z = z;
    r.speed = speed;
    r.act = act;
    return r;
}

TEST(HerdwatchMeasures, HerdMembershipAlarmAndRegroup) {
    const HerdFrame frame{4, false, 0.0f, 1.0f, 0.0f, 0.0f};
    Counters c;
    // Deer 2 stands exactly 18 from deer 1 and still belongs. Deer 3 is 36.1 - 18 = 18.1 from deer
    // 2 and does not.
    track_herd_reaction(c, {deer(1, 0, 0), deer(2, 18.0f, 0), deer(3, 36.1f, 0)}, frame);
    EXPECT_TRUE(c.members[1].near);
    EXPECT_TRUE(c.members[2].near);
    EXPECT_FALSE(c.members[3].near);  // 18.1 from its nearest
    EXPECT_EQ(c.deer_max, 3u);

    // 4 of 5 running set the alarm (400 >= 400), 3 of 5 do not.
    for (const int running : {3, 4}) {
        Counters a;
        std::vector<HerdRecord> herd;
        for (int i = 0; i < 5; ++i) herd.push_back(deer(i, float(i), 0));
        // The first call records the members while they stand still, so that the running in the
        // next frame is a change.
        track_herd_reaction(a, herd, frame);
        for (int i = 0; i < running; ++i) herd[i].speed = 5.0f;
        const HerdFrame later{4, false, 0.0f, 3.0f, 0.0f, 0.0f};
        track_herd_reaction(a, herd, later);
        detect_herd_regroup(a, herd, later);
        // Three runners of five are already enough for a bolt, though not for the alarm.
        ASSERT_TRUE(a.bolt);
        EXPECT_EQ(a.alarm_after.has_value(), running == 4) << running;
        if (a.alarm_after) {
            // The alarm's delay counts from the bolt. Both fall in the frame at 3 s, so it is 0.
            EXPECT_FLOAT_EQ(*a.alarm_after, 0.0f);
        }
    }

    // A member at exactly 1.5 blocks a second keeps the herd from having regrouped.
    Counters g;
    std::vector<HerdRecord> herd{deer(1, 0, 0), deer(2, 2, 0)};
    track_herd_reaction(g, herd, frame);
    herd[1].speed = 1.5f;
    detect_herd_regroup(g, herd, HerdFrame{4, true, 10.0f, 30.0f, 0, 0});
    EXPECT_FALSE(g.regroup_after);
    herd[1].speed = 1.4f;
    detect_herd_regroup(g, herd, HerdFrame{4, true, 10.0f, 31.0f, 0, 0});
    ASSERT_TRUE(g.regroup_after);
    // The time runs from the regroup start at 10 s, not from the unsuccessful try at 30 s: 31 - 10
    // = 21.
    EXPECT_FLOAT_EQ(*g.regroup_after, 21.0f);
}

TEST(HerdwatchMeasures, FeetAndSolidTestsOnAFlatFloor) {
    // Solid below y = 10.
    const SolidAt floor = [](std::int32_t, std::int32_t y, std::int32_t) { return y < 10; };
    Counters c;
    // Cells up to y 9 are solid, so the surface is at y 10 and this deer is 0 mm off: bin 0.
    HerdRecord standing = deer(1, 0.5f, 0.5f);
    standing.y = 10.0f;
    standing.snap = true;
    // Its feet are 1.2 m, or 1200 mm, above the surface. The sample lands in bin 1000, so a large
    // error is capped at 1 m instead of indexing further.
    HerdRecord floating = deer(2, 30.5f, 0.5f);
    floating.y = 11.2f;
    floating.snap = true;
    HerdRecord high = deer(3, 60.5f, 0.5f);
    high.y = 14.5f;  // no ground within four levels below
    high.snap = true;
    // Its feet are in solid cell 9. Without snap set it adds no feet sample, but the solid test
    // still counts it.
    HerdRecord sunk = deer(4, 90.5f, 0.5f);
    sunk.y = 9.5f;
    // A frame without deer still tests a fox, and changes no deer counter.
    HerdRecord fox = deer(5, 0.5f, 40.5f);
    fox.kind = 1;
    fox.y = 9.8f;
    // In mode 3 the fox is tested: y 9.8 lies in solid cell 9, so in_solid rises to 1.
    sample_herd_records(c, {fox}, HerdFrame{3, false, 0, 1, 0, 0}, floor);
    EXPECT_EQ(c.deer_max, 0u);
    EXPECT_FALSE(c.alert_distance);
    EXPECT_EQ(c.in_solid, 1u);
    ASSERT_TRUE(c.fox);
    EXPECT_EQ(c.fox->max, 1u);
    sample_herd_records(c, {standing, floating, high, sunk}, HerdFrame{4, false, 0, 2, 0, 0}, floor);
    // The two samples come from standing and floating; high finds no ground and sunk has no snap.
    EXPECT_EQ(c.feet_samples, 2u);
    EXPECT_EQ(c.feet_error[0], 1u);
    EXPECT_EQ(c.feet_error[1000], 1u);
    // The counter adds up over the calls: one from the fox, one from sunk.
    EXPECT_EQ(c.in_solid, 2u);
    // Mode 0 samples nothing.
    sample_herd_records(c, {sunk}, HerdFrame{0, false, 0, 3, 0, 0}, floor);
    EXPECT_EQ(c.in_solid, 2u);
}

TEST(HerdwatchPlugin, WritesTheReportOnceAtTheFirstExitRequest) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "herdwatch-plugin");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto out = dir / "h.json";
    engine::log::Capture log;
    engine::App app;
    // The options are the output path and the night flag, here false for the day arm.
    app.add_plugin(HerdwatchPlugin{{out, false}});
    app.update();
    EXPECT_FALSE(std::filesystem::exists(out));
    // Changed after the first update, so a 4 in the file proves that the counters are read at the
    // exit and not before.
    app.world().resource_mut<Counters>().deer_max = 4;
    app.world().send(engine::AppExit::success());
    app.update();
    ASSERT_TRUE(std::filesystem::exists(out));
    std::stringstream s;
    s << std::ifstream(out).rdbuf();
    const auto parsed = base::json::parse(s.str());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(text_of(key(*parsed, "deer_seen")), "4");
    std::size_t logged = 0;
    // Each bool adds 0 or 1, so this counts matching log lines. acts_baseline is the first key in
    // sorted order and so begins the logged object.
    for (const std::string& t : log.texts()) logged += t.find("herdwatch: {\"acts_baseline\":0,") != std::string::npos;
    EXPECT_EQ(logged, 1u);
    // A later exit request writes nothing more.
    app.world().resource_mut<Counters>().deer_max = 9;
    app.world().send(engine::AppExit::success());
    app.update();
    std::stringstream again;
    again << std::ifstream(out).rdbuf();
    // A second write would carry deer_seen 9; equal texts show that the file was left alone.
    EXPECT_EQ(again.str(), s.str());

    // An unwritable path is logged and does not stop the run.
    engine::App bad;
    // The output path is an existing directory, which cannot be opened as a file for writing.
    bad.add_plugin(HerdwatchPlugin{{dir, false}});
    bad.world().send(engine::AppExit::success());
    bad.update();
    bool refused = false;
    for (const std::string& t : log.texts()) refused |= t.find("herdwatch: cannot write " + dir.string() + ": ") != std::string::npos;
    EXPECT_TRUE(refused);
    std::filesystem::remove_all(dir);
}

TEST(HerdwatchPlugin, TheScriptsStepGivesTheSamplingModeAndTheRegroup) {
    namespace ap = client::autopilot;
    // The expected sampling by step and species, where 0 is the deer and 1 the fox. Mode 0 would
    // mean no sampling, and the regroup is wanted in the deer's close watch but not in the fox's.
    struct Case {
        std::uint8_t step;
        std::uint8_t species;
        std::uint8_t mode;
        bool regroup;
    };
    const Case cases[] = {
        {ap::HERD_SEARCH, 0, 4, false},      {ap::HERD_FIRST_WATCH, 0, 1, false}, {ap::HERD_NIGHT_WAIT, 0, 2, false},
        {ap::HERD_CLOSE_WATCH, 0, 4, true},  {ap::HERD_FINISHED, 0, 4, false},    {ap::HERD_CLOSE_WATCH, 1, 3, false},
        {ap::HERD_FIRST_WATCH, 1, 4, false}, {ap::HERD_GAVE_UP, 1, 4, false},
    };
    for (const Case& c : cases) {
        ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Herdwatch, 42, 0);
        // A tick above 0 marks the script as under way; at tick 0 the mode stays 0, as the fresh
        // state below shows.
        s.tick = 1000;
        s.herd_step = c.step;
        s.herd_species = c.species;
        s.herd_watch_started = c.step == ap::HERD_CLOSE_WATCH;
        // The watch's start tick becomes 640 / 64 = 10 s in every row, also in those where the
        // watch has not started.
        s.herd_watch_tick = 640;
        const HerdFrame f = herd_frame_of(s, 1.0f, 2.0f);
        EXPECT_EQ(f.mode, c.mode) << int(c.step) << " " << int(c.species);
        EXPECT_EQ(f.regroup, c.regroup) << int(c.step) << " " << int(c.species);
        EXPECT_FLOAT_EQ(f.now, 1000.0f / 64.0f);
        EXPECT_FLOAT_EQ(f.regroup_start, 10.0f);
    }
    // Before the script's first tick, and for another script, nothing is sampled.
    ap::ScriptState fresh = ap::ScriptState::make(ap::ScriptKind::Herdwatch, 42, 0);
    EXPECT_EQ(herd_sampling_mode(fresh), 0u);
    ap::ScriptState walk = ap::ScriptState::make(ap::ScriptKind::Walk, 42, 0);
    walk.tick = 10;
    EXPECT_EQ(herd_sampling_mode(walk), 0u);
    EXPECT_FALSE(herdwatch_run_of(walk));
}

// The script and the watch in the client's app: the driver counts the mirrored deer, the script
// leaves its search for them, the sampler measures the drawn ones, and the exit writes the run.
TEST(HerdwatchPlugin, DrivesTheScriptSamplesTheDrawnDeerAndReportsTheRun) {
    namespace ap = client::autopilot;
    namespace cr = game::protocol::creature;
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "herdwatch-app");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto out = dir / "h.json";
    engine::log::Capture log;
    client_net_test::MirrorApp app;
    ap::add_script_driver(app.app(), ap::ScriptState::make(ap::ScriptKind::Herdwatch, 42, 0));
    app.app().add_plugin(HerdwatchPlugin{{out, true}});
    app.prepare();
    autopilot_test::stand_on_flat_world(app.world(), 2, {0.5f, 32.0f, 0.5f});
    app.res<game::mirror::ClientNetStats>().load_seconds = 1.0;
    game::mirror::ServerClock clock;
    clock.valid = true;
    // The clock stands 8 ticks past the poses recorded at tick 100, so these lie in its past.
    clock.now_tick = 108.0;
    app.world().insert_resource(clock);
    // The creature renderer's offer of its drawn creatures, without its models.
    app.world().insert_resource(HerdRecordSource{creatures::fill_herd_records});
    // Three deer on the ground 20 m out; the third stands half sunk in the stone.
    const float ys[] = {32.0f, 32.0f, 31.5f};
    for (int i = 0; i < 3; ++i) {
        const float x = 20.5f + static_cast<float>(i), z = 0.5f + static_cast<float>(i);
        cr::CreaturePoseHistory h;
        // A deer needs both halves at the same position: the pose history stands for the mirrored
        // creature that the script counts, the CreatureDraw for the drawn one that the sampler
        // measures.
        h.record(100, cr::pack_creature_pose(x, ys[i], z, 0.0f, true));
        creatures::CreatureDraw d;
        d.species = 0;
        d.position = {x, ys[i], z};
        app.world().spawn(cr::CreatureKind{0, 0}, h, d, cr::CreatureAct{1});
    }
    const auto& state = app.world().resource<ap::ScriptState>();
    // The bound of 200 steps keeps a search that never ends from hanging the test; the assertions
    // after it then fail instead.
    for (int i = 0; i < 200 && state.herd_step == ap::HERD_SEARCH; ++i) app.step();
    EXPECT_TRUE(state.herd_night) << "the night arm handed to the script at start";
    ASSERT_EQ(state.herd_step, ap::HERD_FLY) << "awaited the deer found";
    EXPECT_EQ(state.herd_stats[0].count, 3u);
    ASSERT_TRUE(state.herd_centre);
    // The centre is the mean position: (20.5 + 21.5 + 22.5) / 3 = 21.5.
    EXPECT_NEAR(state.herd_centre->x, 21.5f, 1e-4f);
    app.step();
    const auto& c = app.world().resource<Counters>();
    EXPECT_EQ(c.deer_max, 3u);
    EXPECT_GE(c.feet_samples, 3u);
    EXPECT_GE(c.in_solid, 1u);
    // A sampled frame adds three feet samples and one solid hit, so the ratio holds whatever the
    // number of frames.
    EXPECT_EQ(c.in_solid * 3, c.feet_samples) << "only the sunk deer is in the stone, every frame";
    EXPECT_EQ(c.baseline_acts, 0u) << "no baseline while flying";

    app.world().send(engine::AppExit::success());
    app.update();
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const auto report = base::json::parse(text.str());
    ASSERT_TRUE(report) << text.str();
    // The script is still in its flying step, which the report calls BackOff.
    EXPECT_EQ(text_of(key(*report, "phase")), "\"BackOff\"");
    EXPECT_EQ(text_of(key(*report, "arm")), "\"night\"");
    EXPECT_EQ(text_of(key(*report, "deer_seen")), "3");
    EXPECT_EQ(text_of(key(*report, "fail")), "null");
    EXPECT_EQ(text_of(key(*report, "landed_s")), "null");
    // The errors are 0, 0 and 500 mm in equal parts. The 95th percentile falls in the top third,
    // so bin 500 is read and 500 / 1000 prints exactly as 0.5.
    EXPECT_EQ(text_of(key(*report, "feet_err_p95")), "0.5") << "a third of the samples 0.5 m off";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace client::watch::herdwatch::watch_herdwatch_test
