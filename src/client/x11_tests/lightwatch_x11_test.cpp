// The light watch in the real programs: a torchlight run at night with the admin token pins and
// pauses the server's clock, measures frames read back from the window once it watches its wall,
// and ends by its notes: 1 with them, the run's own status without.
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

TEST(LightwatchX11, TorchlightAtNightPinsTheClockAndEndsByItsNotes) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    x11_test::WatchRun run("lightwatch-x11");
    const std::filesystem::path& dir = run.dir();
    // The older terrain has bare flat ground near the spawn for the wall; the flat world is grass.
    // Seed 42's patch is ringed by grass, too little ground for the reach, so the first frame's
    // notes end the run within the suite's minute; the nightly run on seed 2 measures the reach.
    session_test::SessionServer server(run.name(), {"--admin-policy", "token"},
                                       {"--worldgen", "terrain-v1", "--weather", "off", "--status", "off"});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    const std::filesystem::path out = dir / "light.json";
    // The watches' small window: what is checked is the report's fields and the run's status,
    // and a frame of it is still read back and measured.
    game_test::ClientRun client(run.client_args(addr->to_string(), {"--admin-token-file",
                                 (server.world() / "admin.token").string(), "--autopilot", "torchlight", "--lightwatch-at", "night",
                                 "--lightwatch-out", out.string(), "--exit-after", "240"}));
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto status = client.ended_within(300s);
    ASSERT_TRUE(status) << "awaited the watch's end\n" << client.err();
    const std::string log = client.out() + client.err();
    EXPECT_NE(log.find("lightwatch: time night = day fraction 0.0000, clock paused"), std::string::npos) << log;
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const auto report = base::json::parse(text.str());
    ASSERT_TRUE(report) << text.str() << log;
    const auto field = [&](std::string_view k) {
        const base::json::Value* v = report->find(k);
        return v ? base::json::to_json_text(*v, base::json::Style::compact()) : "<missing>";
    };
    EXPECT_EQ(field("script"), "\"torchlight\"");
    EXPECT_EQ(field("at"), "\"night\"");
    EXPECT_NE(field("site"), "null") << text.str();
    EXPECT_NE(field("samples"), "0") << "a frame was read back and measured\n" << text.str();
    EXPECT_EQ(field("failed").find("the server clock"), std::string::npos) << "the clock held at midnight\n" << text.str();
    EXPECT_EQ(*status, field("failed") == "[]" ? 0 : 1) << text.str() << log;
    EXPECT_NE(log.find("lightwatch: wrote " + out.string() + ": {"), std::string::npos) << log;
}

}  // namespace
