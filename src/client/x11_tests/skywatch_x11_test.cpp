// The sky watch in the real programs: a client asked for a solar time without an admin session
// cannot set it, and ends 1 with the report that says why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/x11_tests/watch_run.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SkywatchX11, WithoutAnAdminSessionTheTimeIsNotSetAndTheRunEndsOne) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    x11_test::WatchRun run("skywatch-x11");
    const std::filesystem::path& dir = run.dir();
    // The sun held nearly still (a day of 24 h): the sky tables, which llvmpipe rebuilds as the
    // sun turns, then cost no frame, and the watch's 30 s keep pace with the wall clock. What
    // the test reads is the watch's report, which the day's length does not touch.
    session_test::SessionServer server(run.name(), {"--admin-policy", "token", "--day-length", "86400"});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    const std::filesystem::path out = dir / "reports" / "sky.json";
    game_test::ClientRun client(run.client_args(addr->to_string(), {"--autopilot", "skywatch",
                                 "--skywatch-at", "07:00", "--skywatch-out", out.string(), "--exit-after", "240"}));
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    // The world loads, the clouds are prepared, then the watch waits 30 s for the time it asked for.
    const auto status = client.ended_within(300s);
    ASSERT_TRUE(status) << "awaited the watch's end\n" << client.err();
    const std::string log = client.out() + client.err();
    EXPECT_EQ(*status, 1) << log;
    EXPECT_NE(log.find("skywatch: beams view, writing " + out.string()), std::string::npos) << log;
    EXPECT_NE(log.find("skywatch: time not set: needs an admin session (--admin-token-file)"), std::string::npos) << log;
    EXPECT_NE(log.find("skywatch: wrote " + out.string() + ", pass=false"), std::string::npos) << log;
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const auto report = base::json::parse(text.str());
    ASSERT_TRUE(report) << text.str();
    const auto field = [&](std::string_view k) {
        const base::json::Value* v = report->find(k);
        return v ? base::json::to_json_text(*v, base::json::Style::compact()) : "<missing>";
    };
    EXPECT_EQ(field("fails"), "[\"time not set: needs an admin session (--admin-token-file)\"]");
    EXPECT_EQ(field("view"), "\"beams\"");
    EXPECT_EQ(field("at"), "\"07:00\"");
    EXPECT_EQ(field("precondition"), "\"cover <= 0.45\"");
    EXPECT_EQ(field("cover_t0"), "null") << "the watch never started";
    EXPECT_EQ(field("yaw_deg"), "null") << "nor was the camera turned";
    EXPECT_NE(field("cloud_seed"), "null") << "the clouds were prepared first";
}

}  // namespace
