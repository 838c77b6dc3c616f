// The capture runs drawn in a window, stopped early: a stop signal reaches them as a closed
// window, and a run that has not written and judged what it exists for must not end with 0.
#include <gtest/gtest.h>

#include <csignal>

#include "client/tests/game_client_run.hpp"
#include "platform/tests/temp_dir.hpp"

namespace client_windowed_runs_process_test {

namespace {

using namespace std::chrono_literals;
using game_test::ClientRun;

TEST(WindowedRunsProcess, AStopBeforeTheRunsLastCaptureEndsItWithOne) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    platform_test::TempDir dir;
    const std::string out = (dir / "out").string();
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--scene", "overview", "--windowed", "--resolution", "320x180", "--out-dir", out},
         "scene overview: ended before its capture was judged"},
        {{"--offline", "--path", "flythrough", "--windowed", "--resolution", "320x180", "--out-dir", out},
         "offline: ended after 0 of 3 stills"},
    };
    for (const Case& c : cases) {
        ClientRun run(c.args);
        if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
        // The window and its renderer are up once the block materials are prepared.
        ASSERT_TRUE(run.wait_for("material_prep_ms", 60s)) << run.err();
        run.signal(SIGINT);
        EXPECT_EQ(run.wait(60s), 1) << run.err();
        EXPECT_NE(run.err().find(c.line), std::string::npos) << run.err();
        EXPECT_NE(run.err().find("exit: code 1, teardown_skipped"), std::string::npos) << run.err();
    }
}

}  // namespace

}  // namespace client_windowed_runs_process_test
