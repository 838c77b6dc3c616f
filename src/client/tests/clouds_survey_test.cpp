// The cloud survey: the per-seed figures, the report and the mode's option rules.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/app/options.hpp"
#include "client/clouds/survey.hpp"
#include "client/clouds/survey_mode.hpp"
#include "test_paths.hpp"

namespace client::clouds::clouds_survey_test {
namespace {

// Expected value for a moment that never comes within the span, such as the wait for overcast
// under a steady cover. Infinity sorts after each finite figure, so a median over mostly endless
// waits is itself endless.
constexpr double INF = std::numeric_limits<double>::infinity();

// Ignores the seed and puts each run's spawn at the origin, so no world generator is needed.
glm::dvec2 origin_spawn(std::uint64_t) { return {0.0, 0.0}; }
// Fails for seed 2 only, so a run over seeds 1 and 2 has one job that succeeds and one that
// throws.
glm::dvec2 throwing_spawn(std::uint64_t seed) {
    if (seed == 2) throw std::runtime_error("broken generator");
    return {0.0, 0.0};
}

// One day is a span of 3600 s: the report of a one-day run gives span_s 3600.0, and the three-day
// test passes 10800.0 s. Sampling keeps its defaults unless a test changes it afterwards.
SurveySettings settings_of(std::vector<SurveyRun> runs, double days = 1.0) {
    SurveySettings s;
    s.runs = std::move(runs);
    s.days = days;
    return s;
}

TEST(CloudSurvey, StepsAndMedians) {
    // A step is 10 s, so 10800 s makes 1080 steps. The quotient is rounded, not cut: 4 s is 0.4 of
    // a step and gives 0, while 15 s is 1.5 steps and gives 2.
    EXPECT_EQ(survey_steps(10800.0), 1080u);
    EXPECT_EQ(survey_steps(3600.0), 360u);
    EXPECT_EQ(survey_steps(4.0), 0u);
    EXPECT_EQ(survey_steps(15.0), 2u) << "halves away from zero";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(median_of({3.0, 1.0, 2.0}), 2.0);
    // An even count takes the mean of the two middle values of the sorted list, here (2 + 3) / 2.
    EXPECT_EQ(median_of({4.0, 1.0, 2.0, 3.0}), 2.5);
    EXPECT_EQ(median_of({INF, 0.0, INF}), INF);
    EXPECT_TRUE(std::isnan(median_of({})));
    // NaN compares false with everything, so a plain less-than cannot order it for a sort. With
    // NaN placed last the list is 1, NaN, NaN, and the middle value is NaN whatever order the
    // input came in.
    EXPECT_TRUE(std::isnan(median_of({nan, nan, 1.0}))) << "positive NaN sorts last";
}

TEST(CloudSurvey, ASeedsFiguresOverItsSteadyCover) {
    const SurveySettings s = settings_of({{4, 4}}, 3.0);
    const SeedReport r = survey_seed(s, 4, 10800.0, 4, {10.0, -20.0});
    // The cover is a byte; dividing by 255 gives the 0 to 1 share that the limit of 0.45 below is
    // compared with.
    const float c = static_cast<float>(base_cover_byte(4)) / 255.0f;
    EXPECT_EQ(r.in_range_share, 1.0);
    EXPECT_EQ(r.overcast_share, 0.0);
    EXPECT_EQ(r.change_1200_max, 0.0);
    EXPECT_EQ(r.change_1200_hourly_min, 0.0);
    EXPECT_EQ(r.split_5km_share, 0.0);
    EXPECT_EQ(r.travel, 0.0);
    EXPECT_EQ(r.arrival_in_view, 0.0);
    EXPECT_EQ(r.wait_overcast_s, INF);
    EXPECT_EQ(r.first_in_range_s, 0.0);
    EXPECT_EQ(r.start_fair_s, 0.0);
    // A cover that does not move is clear enough at time 0 or not at all, so the expected value
    // hangs on this seed's base cover. Exactly 0.45 still counts as clear.
    EXPECT_EQ(r.start_clear_s, c <= 0.45f ? 0.0 : INF);
    // Correlation divides by the spread of the series, which is zero here. NaN differs even from
    // itself, so an equality check could not test for it.
    EXPECT_TRUE(std::isnan(r.corr_transit)) << "a constant series correlates with nothing";
    EXPECT_NEAR(r.kinds[0] + r.kinds[1] + r.kinds[2], 1.0, 1e-12);
    const CloudWind w = cloud_wind(4);
    // The speed is the length of the wind's x and z parts. The reported figure is narrowed to
    // float first, and the comparison allows a few units in the last place.
    EXPECT_FLOAT_EQ(static_cast<float>(r.wind_mps), std::sqrt(w.x * w.x + w.z * w.z));
    EXPECT_EQ(r.spawn_x, 10.0);
    EXPECT_EQ(r.spawn_z, -20.0);
}

TEST(CloudSurvey, AFrozenLockedFieldOnlyDrifts) {
    SurveySettings s = settings_of({{3, 3}});
    // Without churn and with the cells locked the pattern keeps its shape while the wind carries
    // it, so the correlations at 120 s and 300 s stay close to 1.
    s.sampling.churn = 0.0;
    s.sampling.lock_cells = true;
    const SeedReport r = survey_seed(s, 3, 3600.0, 3, {0.0, 0.0});
    EXPECT_GT(r.corr_120, 0.999);
    EXPECT_GT(r.corr_300, 0.999);
    auto report = run_cloud_survey(s, 2, origin_spawn);
    ASSERT_TRUE(report);
    const auto* fails = report->find("fails");
    ASSERT_TRUE(fails && fails->as_array());
    // A frozen field has to fail the survey: E215 wants a change within two minutes, and a
    // corr_120 near 1 shows none. The label is matched whole, so rewording it in the survey breaks
    // this test.
    EXPECT_NE(std::ranges::find(*fails->as_array(), base::json::Value("E215 corr_120 (a change within 2 min)")),
              fails->as_array()->end());
}

TEST(CloudSurvey, TheReportKeepsRunOrderAndSortedKeys) {
    // The cloud seeds are out of numeric order and the second pair holds two different seeds.
    // Sorting the results by seed, or mixing up the seeds of a pair, would therefore show in the
    // checks below.
    const SurveySettings s = settings_of({{7, 7}, {2, 9}, {5, 5}});
    auto report = run_cloud_survey(s, 2, origin_spawn);
    ASSERT_TRUE(report);
    const auto* seeds = report->find("seeds");
    ASSERT_TRUE(seeds && seeds->as_array());
    ASSERT_EQ(seeds->size(), 3u);
    EXPECT_EQ(*(*seeds->as_array())[0].find("cloud_seed"), base::json::Value(7u));
    EXPECT_EQ(*(*seeds->as_array())[1].find("spawn_seed"), base::json::Value(9u));
    EXPECT_EQ(*(*seeds->as_array())[2].find("cloud_seed"), base::json::Value(5u));
    EXPECT_EQ(*report->find("span_s"), base::json::Value(3600.0));
    EXPECT_EQ(*report->find("starts"), base::json::Value(20));
    // A std::function, because the lambda calls itself. Demanding strictly rising neighbours also
    // rules out a repeated key. Arrays keep their own order; only the objects inside them are
    // checked.
    const std::function<void(const base::json::Value&)> sorted = [&](const base::json::Value& v) {
        if (const auto* o = v.as_object()) {
            for (std::size_t i = 1; i < o->size(); ++i) EXPECT_LT((*o)[i - 1].first, (*o)[i].first);
            for (const auto& [k, m] : *o) sorted(m);
        } else if (const auto* a = v.as_array()) {
            for (const auto& m : *a) sorted(m);
        }
    };
    sorted(*report);
    const std::string text = survey_report_text(*report);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\n  \"churn\": 1.0,"), std::string::npos) << text.substr(0, 200);
    // JSON has no infinity, so an endless wait is written as null. Whole numbers of seconds keep
    // their .0.
    EXPECT_NE(text.find("\"wait_overcast_s\": null"), std::string::npos);
    EXPECT_NE(text.find("\"step_s\": 10.0"), std::string::npos);

    // One pair: its medians are its own figures.
    auto one = run_cloud_survey(settings_of({{5, 5}}), 4, origin_spawn);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one->find("median")->find("kinds"), *(*one->find("seeds")->as_array())[0].find("kinds"));
    EXPECT_EQ(*one->find("median")->find("corr_300"), *(*one->find("seeds")->as_array())[0].find("corr_300"));
}

TEST(CloudSurvey, AWorkerThatThrowsEndsTheRun) {
    // The 0.01 day span is 36 s, which keeps the seed that works short. An exception leaving a
    // thread's function would end the whole process through std::terminate, so it has to be caught
    // and turned into a failed result. The error carries a fixed text, not the exception's own.
    auto report = run_cloud_survey(settings_of({{1, 1}, {2, 2}}, 0.01), 4, throwing_spawn);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "a survey run ends");
}

// Under a one-processor mask (taskset -c N) the survey runs its seeds one at a time, not one
// thread per processor of the machine.
TEST(CloudSurvey, WorkersFollowTheProcessorMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(survey_workers(), static_cast<std::size_t>(CPU_COUNT(&all)));
    // Processor 0 may lie outside the mask the test itself runs under, and pinning to a processor
    // that is not allowed fails. The lowest allowed one is taken instead; a running thread has at
    // least one, which ends the loop.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    // Pid 0 means the calling thread, so the narrowed mask goes away with this thread and later
    // tests keep the full one. The ASSERT inside leaves only the lambda, not the test.
    std::thread pinned([first] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
        EXPECT_EQ(survey_workers(), 1u);
    });
    pinned.join();
}

// Passes the words through the client's own option table before planning, so a case can fail in
// the parser or in the planner; either way the plain error text comes back. The arguments are
// views, and their strings must outlive the call.
std::expected<SurveyPlan, std::string> plan_of(std::vector<std::string_view> args) {
    auto parsed = game::cli::parse_arguments(app::client_command_line(), args);
    if (!parsed) return std::unexpected(parsed.error().text);
    return plan_cloud_survey(*parsed);
}

TEST(CloudSurveyMode, OptionRules) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;  // empty: a plan
        std::size_t runs = 0;
    };
    // Shared by three wrong choices: both forms at once, half of the seed pair, and no seeds at
    // all.
    const std::string pick = "--cloud-survey takes --seeds A..B or --cloud-seed N --spawn-seed W";
    // Ranges count both ends: 0..7 is 8 runs and 0..999 is 1000, the most allowed, while 0..1000
    // would be 1001 and is refused. Days exclude 0 and include 30. Where a case leaves an option
    // out, the message shows its default: 3 days, a churn of 1.
    const std::vector<Case> cases{
        {{"--cloud-survey", "--seeds", "0..7", "--out", "s.json"}, "", 8},
        {{"--cloud-survey", "--seeds", "3", "--out", "s.json"}, "", 1},
        {{"--cloud-survey", "--seeds", "+10..+12", "--out", "s.json"}, "", 3},
        {{"--cloud-survey", "--seeds", "10..10", "--out", "s.json"}, "", 1},
        {{"--cloud-survey", "--seeds", "1", "--days", "30", "--cloud-churn", "0", "--out", "s.json"}, "", 1},
        {{"--cloud-survey", "--cloud-seed", "4", "--spawn-seed", "9", "--out", "s.json"}, "", 1},
        {{"--cloud-survey", "--seeds", "0..999", "--out", "s.json"}, "", 1000},
        {{"--cloud-survey", "--seeds", "5..1", "--out", "s.json"}, "--seeds 5..1: expected A..B (A <= B, at most 1000 seeds) or N"},
        {{"--cloud-survey", "--seeds", "0..1000", "--out", "s.json"}, "--seeds 0..1000: expected A..B (A <= B, at most 1000 seeds) or N"},
        {{"--cloud-survey", "--seeds", "a..b", "--out", "s.json"}, "--seeds a..b: expected A..B (A <= B, at most 1000 seeds) or N"},
        {{"--cloud-survey", "--seeds", "+", "--out", "s.json"}, "--seeds +: expected A..B (A <= B, at most 1000 seeds) or N"},
        {{"--cloud-survey", "--seeds", "1..2", "--cloud-seed", "3", "--out", "s.json"}, pick},
        {{"--cloud-survey", "--cloud-seed", "3", "--out", "s.json"}, pick},
        {{"--cloud-survey", "--out", "s.json"}, pick},
        {{"--cloud-survey", "--seeds", "1", "--days", "0", "--out", "s.json"}, "--days 0 --cloud-churn 1: expected days in (0, 30], churn >= 0"},
        {{"--cloud-survey", "--seeds", "1", "--days", "31", "--out", "s.json"}, "--days 31 --cloud-churn 1: expected days in (0, 30], churn >= 0"},
        {{"--cloud-survey", "--seeds", "1", "--cloud-churn", "-1", "--out", "s.json"}, "--days 3 --cloud-churn -1: expected days in (0, 30], churn >= 0"},
        {{"--cloud-survey", "--seeds", "1"}, "--cloud-survey needs --out PATH"},
        {{"--cloud-survey", "--seeds", "1", "--out", ""}, "--cloud-survey needs --out PATH"},
    };
    for (const Case& c : cases) {
        const auto plan = plan_of(c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(plan) << plan.error();
            EXPECT_EQ(plan->settings.runs.size(), c.runs);
        } else {
            ASSERT_FALSE(plan) << c.error;
            EXPECT_EQ(plan.error(), c.error);
        }
    }
    const auto pair = plan_of({"--cloud-survey", "--cloud-seed", "4", "--spawn-seed", "9", "--lock-cells", "--cloud-style",
                               "blocky", "--days", "2", "--cloud-churn", "0.5", "--out", "o.json"});
    ASSERT_TRUE(pair);
    // In a SurveyRun the cloud seed comes first and the spawn seed second.
    EXPECT_EQ(pair->settings.runs, (std::vector<SurveyRun>{{4, 9}}));
    EXPECT_TRUE(pair->settings.sampling.lock_cells);
    EXPECT_TRUE(pair->settings.sampling.blocky);
    EXPECT_EQ(pair->settings.days, 2.0);
    EXPECT_EQ(pair->settings.sampling.churn, 0.5);
    EXPECT_EQ(pair->out, "o.json");
}

TEST(CloudSurveyMode, AnUnwritableReportIsStatusTwo) {
    const std::string scratch = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "survey-unwritable").string();
    std::filesystem::create_directories(scratch + "/survey-folder");
    // Opening a pipe for writing normally blocks until something reads it, so a mode that tried to
    // write here could hang instead of reporting. The folder must be fresh, because mkfifo fails
    // when the path already exists.
    ASSERT_EQ(::mkfifo((scratch + "/survey-pipe").c_str(), 0600), 0);
    const struct {
        std::string out;
        std::string reason;
    } cases[] = {
        // Refused before the run, not by the write at its end.
        {scratch + "/no-such-folder/s.json", "its folder does not exist"},
        // A folder is not replaced, and no report is left beside it.
        {scratch + "/survey-folder", "is a folder"},
        // Nor a pipe (or a device: /dev/null), which the rename would replace by a plain file.
        {scratch + "/survey-pipe", "not a regular file"},
    };
    for (const auto& c : cases) {
        // The last argument is a view of c.out, which lives as long as the cases array.
        const std::vector<std::string_view> args{"--cloud-survey", "--cloud-seed", "1", "--spawn-seed", "1", "--days", "0.01", "--out", c.out};
        auto parsed = game::cli::parse_arguments(app::client_command_line(), args);
        ASSERT_TRUE(parsed);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int status = run_cloud_survey_mode(*parsed);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 2) << c.out;
        EXPECT_TRUE(err.starts_with("cloud survey: cannot write " + c.out + ": " + c.reason)) << err;
        // A run that goes ahead prints a line for its seed, as the next test shows, so silence
        // here means it was refused first.
        EXPECT_TRUE(printed.empty()) << printed;
        EXPECT_FALSE(std::filesystem::is_regular_file(c.out)) << c.out;
        EXPECT_FALSE(std::filesystem::exists(c.out + ".tmp")) << c.out;
    }
    EXPECT_TRUE(std::filesystem::is_directory(scratch + "/survey-folder"));
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(scratch + "/survey-pipe")));
}

TEST(CloudSurveyMode, TheReportAndItsLines) {
    const std::string out = (test_scratch::fresh_folder(TZN_TEST_SCRATCH, "survey-report") / "cloud_survey.json").string();
    const std::vector<std::string_view> args{"--cloud-survey", "--cloud-seed", "6", "--spawn-seed", "3", "--days", "0.05", "--out", out};
    auto parsed = game::cli::parse_arguments(app::client_command_line(), args);
    ASSERT_TRUE(parsed);
    testing::internal::CaptureStdout();
    const int status = run_cloud_survey_mode(*parsed);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    auto doc = base::json::read_json_file(out);
    ASSERT_TRUE(doc) << doc.error().message;
    // Points into doc, which must stay alive and unchanged while seed is in use.
    const auto* seed = &(*doc->find("seeds")->as_array())[0];
    // The prefix stops before the start_clear_s value, which depends on the seed's cover.
    const std::string first = "cloud seed 6 at world seed 3: start_fair_s=0.0 start_clear_s=";
    EXPECT_TRUE(printed.starts_with(first)) << printed;
    // What follows pass= is not compared, so the test holds for either verdict.
    EXPECT_NE(printed.find("\ncloud survey: wrote " + out + ", pass="), std::string::npos) << printed;
    EXPECT_EQ(std::ranges::count(printed, '\n'), 2);
    EXPECT_EQ(*seed->find("cloud_seed"), base::json::Value(6u));
}

}  // namespace
}  // namespace client::clouds::clouds_survey_test
