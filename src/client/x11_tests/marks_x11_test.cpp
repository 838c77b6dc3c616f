// Ground marks as a player meets them, under Xvfb: the real server at noon lays a patch of sand
// on the grass in front of a real client's player through its developer bridge and breaks it
// again. The window then shows dark round marks where the sand stood, which the same player at
// the same spot with "--disable marks" does not see, and which are gone 31 s later.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using x11_test::read_xwd;
using x11_test::run_tool;
using x11_test::Watcher;

// The mean luma of the lower middle of the picture, where the ground before the player shows.
double ground_luma(const renderer::image::Rgba8Image& img) {
    double sum = 0.0, n = 0.0;
    for (std::uint32_t y = img.height * 60 / 100; y < img.height * 85 / 100; ++y)
        for (std::uint32_t x = img.width * 30 / 100; x < img.width * 70 / 100; ++x, n += 1.0) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        }
    return sum / n;
}

struct MarksX11 : ::testing::Test {
    const std::string endpoint_name = "marks-x11-" + std::to_string(::getpid());
    const std::filesystem::path endpoint = std::filesystem::current_path() / "target" / "devtool" / endpoint_name;
    std::filesystem::path dir = std::filesystem::path(TZN_TEST_SCRATCH) / endpoint_name;
    void SetUp() override {
        std::filesystem::create_directories(dir);
        x11_test::skip_leak_check_in_children();
    }
    void TearDown() override { std::filesystem::remove_all(endpoint); }
    void fill(std::array<int, 3> lo, std::array<int, 3> hi, std::string_view block) {
        x11_test::bridge_fill(endpoint, lo, hi, block);
    }
};

bool can_run_window_tests() { return game_test::open_display() && !run_tool("xdotool", {"version"}).empty(); }

// What one client saw: the ground settled, and after the sand was broken.
struct Seen {
    double before = 0.0, after = 0.0;
    std::optional<double> later;
};

struct SandRun {
    MarksX11& t;
    Watcher& bob;
    game_test::ClientRun alice;
    std::string window;

    SandRun(MarksX11& test, Watcher& watcher, const game::net::SocketAddr& addr, const std::string& disable)
        : t(test), bob(watcher),
          alice({"--connect", addr.to_string(), "--name", "alice", "--resolution", "480x270", "--disable", disable}) {}

    std::optional<renderer::image::Rgba8Image> screen() { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); }
    // A picture once two in a row agree: a loaded machine draws a frame every few seconds.
    std::optional<renderer::image::Rgba8Image> settled(std::chrono::seconds limit) {
        std::optional<renderer::image::Rgba8Image> shot;
        double previous = -1.0;
        (void)bob.until([&] {
            bob.run_for(1500ms);
            shot = screen();
            if (!shot) return false;
            const double now = ground_luma(*shot);
            const bool still = std::abs(now - previous) < 0.3;
            previous = now;
            return still;
        }, limit);
        return shot;
    }
    bool join() {
        if (!alice.started()) return false;
        EXPECT_TRUE(bob.until([&] { return bob.alice().has_value(); }, 90s)) << alice.err();
        EXPECT_TRUE(bob.until([&] { return alice.logged("loading complete:"); }, 120s)) << alice.err();
        window = run_tool("xdotool", {"search", "--name", "terravell-zint alice"});
        EXPECT_FALSE(window.empty()) << alice.err();
        if (window.empty() || !bob.alice()) return false;
        window = window.substr(0, window.find('\n'));
        return true;
    }
    // Sand on the grass five to seven blocks ahead, then broken; the ground's luma around it.
    Seen sand_and_break(bool wait_for_fade, const char* name) {
        Seen seen;
        const auto at = *bob.alice();
        const int fx = int(std::floor(at.pos.x)), fy = int(std::floor(at.pos.y + 0.01f)), fz = int(std::floor(at.pos.z));
        const float ax = -std::sin(at.yaw), az = -std::cos(at.yaw);
        const int cx = fx + int(std::lround(ax * 6.0f)), cz = fz + int(std::lround(az * 6.0f));
        const auto before = settled(120s);
        EXPECT_TRUE(before) << "no picture of the ground";
        if (!before) return seen;
        seen.before = ground_luma(*before);
        t.fill({cx - 1, fy, cz - 1}, {cx + 1, fy, cz + 1}, "sand");
        EXPECT_TRUE(bob.until([&] { return bob.block({cx, fy, cz}) == voxel_core::blocks::SAND; }, 30s));
        (void)settled(60s);
        t.fill({cx - 1, fy, cz - 1}, {cx + 1, fy, cz + 1}, "air");
        EXPECT_TRUE(bob.until([&] { return bob.block({cx, fy, cz}) == voxel_core::blocks::AIR; }, 30s));
        const auto broken = std::chrono::steady_clock::now();
        // The chips live three seconds at most; the marks stay twenty at full strength.
        bob.run_for(4s);
        const auto after = settled(12s);
        EXPECT_TRUE(after);
        if (!after) return seen;
        seen.after = ground_luma(*after);
        EXPECT_TRUE(renderer::image::save_png(t.dir / fmt::format("{}_after_x11.png", name), *after).has_value());
        if (wait_for_fade) {
            bob.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(broken + 31s - std::chrono::steady_clock::now()));
            const auto later = settled(30s);
            if (later) {
                seen.later = ground_luma(*later);
                EXPECT_TRUE(renderer::image::save_png(t.dir / fmt::format("{}_later_x11.png", name), *later).has_value());
            }
        }
        return seen;
    }
    void leave() {
        alice.signal(SIGTERM);
        EXPECT_EQ(alice.wait(30s), 0) << alice.err();
    }
};

TEST_F(MarksX11, BrokenSandLeavesMarksThatTheDisabledClientLacksAndThatFade) {
    if (!can_run_window_tests()) GTEST_SKIP() << "no DISPLAY or no xdotool";
    session_test::SessionServer server("MarksX11", {"--time-of-day", "0.5", "--weather", "off", "--devtools", "--devtools-name",
                                                    endpoint_name});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    Watcher bob;
    ASSERT_TRUE(bob.connect(*addr));
    Seen marked, plain;
    {
        SandRun run(*this, bob, *addr, "shadows,lod");
        if (!run.alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
        ASSERT_TRUE(run.join()) << server.err();
        ASSERT_TRUE(bob.until([&] { return std::filesystem::exists(endpoint / "endpoint.json"); }, test_waits::LIMIT))
            << "the bridge's endpoint file\n" << server.err();
        marked = run.sand_and_break(true, "marks");
        run.leave();
    }
    {
        // The same player back at the same spot, without marks.
        SandRun run(*this, bob, *addr, "shadows,lod,marks");
        ASSERT_TRUE(run.join()) << server.err();
        plain = run.sand_and_break(false, "no_marks");
        run.leave();
    }
    std::cerr << "ground luma with marks: " << marked.before << " then " << marked.after << ", later "
              << marked.later.value_or(-1.0) << "; without: " << plain.before << " then " << plain.after << "\n";
    EXPECT_LT(marked.after, marked.before - 1.5) << "the marks darken the ground";
    EXPECT_LT(marked.after - marked.before, plain.after - plain.before - 1.0) << "the client without marks sees none";
    EXPECT_NEAR(plain.after, plain.before, 1.5) << "without marks the ground looks as before";
    ASSERT_TRUE(marked.later);
    EXPECT_NEAR(*marked.later, marked.before, 1.5) << "the marks are gone 31 s later";
}

}  // namespace
