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

TEST(HerdWeatherWatchX11, TheHerdWatchWritesItsReportAtTheRunsEndAndLeavesItsStatus) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    WatchRun run("herdwatch-x11");
    session_test::SessionServer server(run.name(), {"--weather", "off"});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    const std::filesystem::path out = run.dir() / "h.json";
    game_test::ClientRun client(run.client_args(addr->to_string(), {"--autopilot", "herdwatch", "--herdwatch-out", out.string(), "--exit-after", "30"}));
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto status = client.ended_within(120s);
    ASSERT_TRUE(status) << "awaited the run's end\n" << client.err();
    const std::string log = client.out() + client.err();
    EXPECT_EQ(*status, 0) << log;
    const auto report = read_report(out);
    ASSERT_TRUE(report) << log;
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
    const auto logged = logged_report(log, "herdwatch: ");
    ASSERT_TRUE(logged) << log;
    EXPECT_EQ(compact(*logged), compact(*report));
}

TEST(HerdWeatherWatchX11, OnADryWorldTheShowerRoleFailsAtTheSpawn) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    WatchRun run("weatherwatch-x11");
    session_test::SessionServer server(run.name(), {"--weather", "off"});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    // The script looks at the rain 5 s of game time into play. The game clock of a sanitized
    // client on a software renderer lags the wall clock (about 40 % of it was seen), so 45 s
    // leave the load and those 5 s room on a busy machine.
    const std::filesystem::path out = run.dir() / "w.json";
    game_test::ClientRun client(run.client_args(addr->to_string(), {"--autopilot", "weatherwatch", "--weatherwatch-role", "shower",
                                                         "--weatherwatch-out", out.string(), "--exit-after", "45"}));
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto status = client.ended_within(120s);
    ASSERT_TRUE(status) << "awaited the run's end\n" << client.err();
    const std::string log = client.out() + client.err();
    EXPECT_EQ(*status, 0) << log;
    const auto report = read_report(out);
    ASSERT_TRUE(report) << log;
    EXPECT_EQ(keys_of(*report), (std::vector<std::string>{"edge_m", "fail", "heading", "out_s", "role"})) << compact(*report);
    EXPECT_EQ(field(*report, "role"), "\"shower\"");
    EXPECT_EQ(field(*report, "fail"), "\"rain at the feet under 1 mm/h at spawn + 5 s\"") << log;
    EXPECT_EQ(field(*report, "out_s"), "null") << "it never walked out";
    const auto logged = logged_report(log, "weatherwatch: ");
    ASSERT_TRUE(logged) << log;
    EXPECT_EQ(compact(*logged), compact(*report));
}

}  // namespace
