// The fire watch in the real programs: on a flat world the seed's terrain-v5 tree is not there,
// so the client flies to where it stands, the igniter is refused, and the run ends 1 with the
// report that says why. Seed 19's spawn is the origin, as the flat world's is, and its tree
// stands 4 m from it: the client still climbs to its flight height before it moves and comes
// down to the stand, where other seeds' trees lie hundreds of metres out and the sanitized
// client takes a minute and a half to get there.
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

TEST(FirewatchX11, OnAFlatWorldTheSeedsTreeIsMissingAndTheRunEndsOneWithItsReport) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    x11_test::WatchRun run("firewatch-x11");
    const std::filesystem::path& dir = run.dir();
    session_test::SessionServer server(run.name(), {"--weather", "off"});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    const std::filesystem::path out = dir / "reports" / "fire.json";
    game_test::ClientRun client(run.client_args(addr->to_string(), {"--autopilot", "firewatch",
                                 "--seed", "19", "--firewatch-out", out.string(), "--sound-log", (dir / "sound.jsonl").string(),
                                 "--exit-after", "360"}));
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto status = client.ended_within(420s);
    ASSERT_TRUE(status) << "awaited the watch's end\n" << client.err();
    const std::string log = client.out() + client.err();
    EXPECT_EQ(*status, 1) << log;
    EXPECT_NE(log.find("firewatch solo: site Site { leaves: "), std::string::npos) << log;
    EXPECT_NE(log.find("firewatch: wrote " + out.string() + ": {\"aim\":"), std::string::npos) << log;
    EXPECT_NE(log.find("firewatch: failed: "), std::string::npos) << log;
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const auto report = base::json::parse(text.str());
    ASSERT_TRUE(report) << text.str();
    const auto field = [&](std::string_view k) {
        const base::json::Value* v = report->find(k);
        return v ? base::json::to_json_text(*v, base::json::Style::compact()) : "<missing>";
    };
    EXPECT_EQ(field("role"), "\"solo\"");
    EXPECT_EQ(field("seed"), "19");
    EXPECT_NE(field("site"), "null");
    EXPECT_EQ(field("ignite"), "null") << "nothing there to light";
    EXPECT_EQ(field("pass"), "false");
    EXPECT_NE(field("failed").find("the igniter on ["), std::string::npos) << field("failed");
}

}  // namespace
