// The herd and weather watches in the real programs, on a flat world with the weather off: the
// herd watch writes its report at the run's end and leaves the run's status alone; the shower
// role finds no rain at the spawn and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/watch/herdwatch.hpp"
#include "client/x11_tests/watch_run.hpp"

namespace {

using namespace std::chrono_literals;

std::string compact(const base::json::Value& v) { return base::json::to_json_text(v, base::json::Style::compact()); }

std::optional<base::json::Value> read_report(const std::filesystem::path& file) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    auto report = base::json::parse(text.str());
    if (!report || !report->is_object()) {
        ADD_FAILURE() << file << " holds no JSON object: " << text.str();
        return std::nullopt;
    }
    return std::move(*report);
}

std::vector<std::string> keys_of(const base::json::Value& report) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : *report.as_object()) keys.push_back(key);
    return keys;
}

std::string field(const base::json::Value& report, std::string_view key) {
    const base::json::Value* v = report.find(key);
    return v ? compact(*v) : "<missing>";
}

// The JSON object the client logged after the prefix, to the end of its line.
std::optional<base::json::Value> logged_report(const std::string& log, const std::string& prefix) {
    const std::size_t at = log.find(prefix + "{");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t from = at + prefix.size();
    const std::size_t end = log.find('\n', from);
    auto v = base::json::parse(std::string_view(log).substr(from, end == std::string::npos ? end : end - from));
    if (!v) return std::nullopt;
    return std::move(*v);
}

using x11_test::WatchRun;

// What a watch run left: its log and the report it wrote, which it also logged after `prefix`.
struct WatchEnd {
    std::string log;
    base::json::Value report;
};

// A real server with the weather off and one watch client on it, run to its end with `status`;
// `end` stays empty (the failure or the skip recorded) when it could not run or wrote no report.
void watch_to_its_end(const WatchRun& run, const std::filesystem::path& out, const std::vector<std::string>& watch_args,
                      const std::string& prefix, int expected_status, std::optional<WatchEnd>& end) {
    session_test::SessionServer server(run.name(), {"--weather", "off"});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    game_test::ClientRun client(run.client_args(addr->to_string(), watch_args));
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto status = client.ended_within(120s);
    ASSERT_TRUE(status) << "awaited the run's end\n" << client.err();
    std::string log = client.out() + client.err();
    EXPECT_EQ(*status, expected_status) << log;
    auto report = read_report(out);
    ASSERT_TRUE(report) << log;
    const auto logged = logged_report(log, prefix);
    ASSERT_TRUE(logged) << "no report logged after \"" << prefix << "\"\n" << log;
    EXPECT_EQ(compact(*logged), compact(*report));
    end = WatchEnd{std::move(log), std::move(*report)};
}

TEST(HerdWeatherWatchX11, TheHerdWatchWritesItsReportAtTheRunsEndAndLeavesItsStatus) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    WatchRun run("herdwatch-x11");
    const std::filesystem::path out = run.dir() / "h.json";
    std::optional<WatchEnd> end;
    watch_to_its_end(run, out, {"--autopilot", "herdwatch", "--herdwatch-out", out.string(), "--exit-after", "30"}, "herdwatch: ",
                     0, end);
    if (!end) return;
    const base::json::Value* report = &end->report;
    const std::vector<std::string> keys = keys_of(*report);
    EXPECT_EQ(keys.size(), 19u) << compact(*report);
    EXPECT_TRUE(std::ranges::is_sorted(keys)) << compact(*report);
    EXPECT_EQ(field(*report, "arm"), "\"day\"");
    const base::json::Value* phase = report->find("phase");
    ASSERT_TRUE(phase && phase->as_string()) << compact(*report);
    namespace hw = client::watch::herdwatch;
    EXPECT_NE(std::ranges::find(hw::PHASE_NAMES, *phase->as_string()), hw::PHASE_NAMES.end()) << *phase->as_string();
    const std::string fail = field(*report, "fail");
    if (*phase->as_string() == "Failed")
        EXPECT_TRUE(fail == "\"" + std::string(hw::NO_DEER) + "\"" || fail == "\"" + std::string(hw::NO_FOX) + "\"") << fail;
    else
        EXPECT_EQ(fail, "null") << "phase " << *phase->as_string();
}

// The failed role fails the run, though --exit-after asked for its end with 0.
TEST(HerdWeatherWatchX11, OnADryWorldTheShowerRoleFailsAtTheSpawn) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    WatchRun run("weatherwatch-x11");
    // The script looks at the rain 5 s of game time into play. The game clock of a sanitized
    // client on a software renderer lags the wall clock (about 40 % of it was seen), so 45 s
    // leave the load and those 5 s room on a busy machine.
    const std::filesystem::path out = run.dir() / "w.json";
    std::optional<WatchEnd> end;
    watch_to_its_end(run, out, {"--autopilot", "weatherwatch", "--weatherwatch-role", "shower", "--weatherwatch-out", out.string(),
                                "--exit-after", "45"},
                     "weatherwatch: ", 1, end);
    if (!end) return;
    const base::json::Value* report = &end->report;
    const std::string& log = end->log;
    EXPECT_EQ(keys_of(*report), (std::vector<std::string>{"edge_m", "fail", "heading", "out_s", "role"})) << compact(*report);
    EXPECT_EQ(field(*report, "role"), "\"shower\"");
    EXPECT_EQ(field(*report, "fail"), "\"rain at the feet under 1 mm/h at spawn + 5 s\"") << log;
    EXPECT_EQ(field(*report, "out_s"), "null") << "it never walked out";
    EXPECT_NE(log.find("weatherwatch: failed: rain at the feet under 1 mm/h at spawn + 5 s"), std::string::npos) << log;
}

}  // namespace
