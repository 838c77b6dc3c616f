// A measured connected run as CI starts one: the real server, and the client with
// --frametime-out and --gpu-timings under Xvfb, which records 5 s after its warm-up, writes its
// report and ends by itself; and a benchmark in a window, which times its start-up too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/tests/scratch.hpp"
#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/frametime/json_out.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "platform/fd.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using base::json::Value;

double number(const Value& doc, std::string_view pointer) {
    const Value* v = doc.at_pointer(pointer);
    return v && v->as_f64() ? *v->as_f64() : std::nan("");
}

// The value after "key=" in the first line holding it.
std::optional<double> logged_value(const std::string& log, std::string_view key) {
    const std::size_t at = log.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(log.substr(at + key.size()));
}

TEST(FrametimeX11, AConnectedRunWritesItsReportAndEndsByItself) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    session_test::SessionServer server(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    const std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "frametime-x11");
    std::filesystem::remove_all(dir);
    const std::filesystem::path out = dir / "ft.json";
    x11_test::skip_leak_check_in_children();
    // A small window and view, so llvmpipe under the sanitizers keeps up with the frames.
    game_test::ClientRun client({"--connect", addr->to_string(), "--name", "a", "--frametime-out", out.string(),
                                 "--bench-seconds", "5", "--gpu-timings", "--relief-side", "256", "--resolution", "480x270",
                                 "--preset", "raster-low"});
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const int status = client.wait(180s);
    const std::string err = client.err();
    ASSERT_TRUE(status == 0 || status == 1) << "status " << status << "\n" << err;
    // Its only errors are the budgets llvmpipe misses.
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" ERROR ") != std::string::npos) {
            EXPECT_NE(line.find("frametime: budget failed: "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(status == 1, err.find("frametime: budget failed: ") != std::string::npos) << err;

    const auto text = platform::read_file(out);
    ASSERT_TRUE(text) << err;
    const auto parsed = base::json::parse(*text);
    ASSERT_TRUE(parsed) << *text;
    const Value& r = *parsed;
    EXPECT_EQ(client::frametime::report_text(r), *text) << "keys sorted, two-space indent";
    EXPECT_EQ(*r.find("mode"), Value("connected"));
    ASSERT_NE(r.find("net"), nullptr);
    for (const Value& row : *r.find("budgets")->as_array()) EXPECT_NE(*row.find("name"), Value("frame_ms.max"));
    if (number(r, "/frame_ms/p99") > 8.634) {
        bool warned = false;
        for (const Value& w : *r.find("warnings")->as_array()) warned = warned || w.as_string()->ends_with("(> warn threshold 8.634)");
        EXPECT_TRUE(warned);
    }
    const double frames = number(r, "/frames"), mean = number(r, "/frame_ms/mean"), max = number(r, "/frame_ms/max");
    EXPECT_GE(frames * mean, 4900.0) << "frames x mean covers the 5 s";
    EXPECT_LE(frames * mean, 5000.0 + max + 100.0);
    EXPECT_EQ(number(r, "/worst_frame/frame_ms"), max);
    const Value* passes = r.at_pointer("/gpu/passes");
    ASSERT_TRUE(passes && passes->is_object()) << "no GPU passes";
    EXPECT_GT(passes->size(), 0u);
    const Value* proxy = r.find("min_spec_proxy_ms");
    ASSERT_TRUE(proxy && proxy->is_string());
    EXPECT_TRUE(proxy->as_string()->starts_with("unmeasured: proxy: no factor for llvmpipe (")) << *proxy->as_string();
    EXPECT_EQ(number(r, "/render/vram_mb/relief"), 0.25);
    EXPECT_GT(number(r, "/render/vram_mb/envmap"), 0.0) << "the game camera draws the sky's environment";
    EXPECT_EQ(*r.find("worldgen"), Value("flat")) << "the server's generator";
    EXPECT_TRUE(r.at_pointer("/render/vram_measured_mb")->is_number());
    EXPECT_EQ(r.at_pointer("/render_graph_hash")->is_string(), true);
    // The start-up times as the log has them, to its one decimal: half a tenth apart at most, and
    // a hair more for the decimal reading of both (3084.25 logged as 3084.3 was seen).
    constexpr double TO_ONE_DECIMAL = 0.05 + 1e-6;
    const auto first = logged_value(err, "startup: window_to_first_update_ms=");
    ASSERT_TRUE(first) << err;
    EXPECT_NEAR(number(r, "/startup/window_to_first_update_ms"), *first, TO_ONE_DECIMAL);
    const auto welcome = logged_value(err, "startup: window_to_welcome_ms=");
    ASSERT_TRUE(welcome) << err;
    EXPECT_NEAR(number(r, "/startup/window_to_welcome_ms"), *welcome, TO_ONE_DECIMAL);
    EXPECT_NE(err.find("frametime: wrote " + out.string() + ": frames="), std::string::npos);
    EXPECT_NE(err.find("render_graph_hash: "), std::string::npos);
    EXPECT_NE(err.find("frametime: --gpu-timings: no systems found for bracket fog: untimed"), std::string::npos);
}

// A benchmark in a window times its way from the window to the first frame, as the game does.
TEST(FrametimeX11, AWindowedBenchmarkReportsItsStartUp) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    const std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "frametime-x11-bench");
    std::filesystem::remove_all(dir);
    const std::filesystem::path out = dir / "ft.json";
    x11_test::skip_leak_check_in_children();
    game_test::ClientRun client({"--benchmark", "flythrough", "--bench-seconds", "5", "--resolution", "320x180", "--preset",
                                 "raster-low", "--frametime-out", out.string()});
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const int status = client.wait(180s);
    const std::string err = client.err();
    ASSERT_TRUE(status == 0 || status == 1) << "status " << status << "\n" << err;
    const auto text = platform::read_file(out);
    ASSERT_TRUE(text) << err;
    const auto parsed = base::json::parse(*text);
    ASSERT_TRUE(parsed) << *text;
    EXPECT_EQ(*parsed->find("target"), Value("window"));
    const auto first = logged_value(err, "startup: window_to_first_update_ms=");
    ASSERT_TRUE(first) << err;
    EXPECT_NEAR(number(*parsed, "/startup/window_to_first_update_ms"), *first, 0.05 + 1e-6);
    EXPECT_EQ(parsed->at_pointer("/startup/window_to_welcome_ms"), nullptr) << "no server, no welcome";
}

}  // namespace
