// The admin panel as an administrator meets it, under Xvfb: the real server and a real client
// window driven with xdotool, the server's clock read by a second, headless client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/net/headless_client.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
#include "game/mirror/session.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using x11_test::read_xwd;
using x11_test::Watcher;
using x11_test::run_tool;
using x11_test::xdo;

// Buttons of the panel at 1280 x 720 (Noon, Pause, 2 min, 60 min, night vision): their dark
// blue-grey fill, nearly opaque, covers nine tenths of each once the panel has faded in, over
// whatever sky or grass lies behind it; the world there is brighter or greener. The last three
// lie over the grass, below the horizon's dark band, and away from the pointer the presses
// leave on Pause.
constexpr x11_test::Region BUTTON_FILLS[] = {
    {1042, 362, 1098, 379}, {972, 394, 1100, 411}, {972, 426, 1030, 443}, {1112, 426, 1168, 443}, {972, 502, 1238, 518}};
constexpr x11_test::Region BUTTONS{968, 358, 1242, 522};

double fill_in(const renderer::image::Rgba8Image& img, x11_test::Region r) {
    std::size_t fill = 0, all = 0;
    for (std::uint32_t y = r.y0; y < std::min(img.height, r.y1); ++y)
        for (std::uint32_t x = r.x0; x < std::min(img.width, r.x1); ++x, ++all) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            fill += std::max({p[0], p[1], p[2]}) < 120 && p[2] > p[0] + 8 ? 1 : 0;
        }
    return all ? double(fill) / double(all) : 0.0;
}

// Whether the picture shows the panel's buttons drawn, or none of those over the grass.
bool panel_in(const renderer::image::Rgba8Image& img) {
    return std::ranges::all_of(BUTTON_FILLS, [&](x11_test::Region r) { return fill_in(img, r) > 0.6; });
}
bool no_panel_in(const renderer::image::Rgba8Image& img) {
    return std::all_of(std::begin(BUTTON_FILLS) + 2, std::end(BUTTON_FILLS), [&](x11_test::Region r) { return fill_in(img, r) < 0.2; });
}

// How often a wait reads the window's picture (each read of the whole window is paid for by the
// starved client and its display server).
constexpr auto PACE = 250ms;

struct AdminX11 : ::testing::Test {
    std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "admin-x11");
    void SetUp() override {
        std::filesystem::create_directories(dir);
        x11_test::write_light_settings(dir / "settings.json");
        x11_test::skip_leak_check_in_children();
    }
    void TearDown() override {
        if (HasFailure() && server) std::cerr << "server log:\n" << server->err() << "\n";
        if (HasFailure() && alice) std::cerr << "client log:\n" << alice->err() << "\n";
    }
    // The server with its options, alice's window loaded and bob reading the clock; `skip` set when
    // the display, xdotool or the client program is missing.
    void launch(const std::string& name, const std::vector<std::string>& options) {
        if (!game_test::open_display() || run_tool("xdotool", {"version"}).empty()) {
            skip = true;
            return;
        }
        launched = std::chrono::steady_clock::now();
        server = std::make_unique<session_test::SessionServer>(name, options);
        const auto addr = server->address();
        ASSERT_TRUE(addr) << server->err();
        alice = std::make_unique<game_test::ClientRun>(std::vector<std::string>{
            "--connect", addr->to_string(), "--name", "alice", "--settings", (dir / "settings.json").string(), "--resolution",
            "1280x720", "--disable", "shadows,lod"});
        if (!alice->started()) {
            skip = true;
            return;
        }
        bob = std::make_unique<Watcher>();
        ASSERT_TRUE(bob->connect(*addr));
        // Waits that do not update bob would let his connection time out.
        ASSERT_TRUE(bob->until([&] { return alice->logged("initial load complete"); }, 120s))
            << alice->err();
        // The loading screen hands over to play once the meshes are in; the watcher keeps its
        // connection up meanwhile.
        ASSERT_TRUE(bob->until([&] { return alice->err().find("loading complete:") != std::string::npos; }, 60s))
            << alice->err();
        ASSERT_TRUE(bob->until([&] { return bob->clock().has_value(); }, 30s));
        window = run_tool("xdotool", {"search", "--name", "terravell-zint alice"});
        ASSERT_FALSE(window.empty()) << alice->err();
        window = window.substr(0, window.find('\n'));
        // The loading screen stays on the window for seconds after its last line, and a key or
        // click sent then is lost: the tests start once the world in play shows its hotbar.
        const auto shot = [&] { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); };
        const auto playing = x11_test::shown_at_rest(shot, x11_test::play_hud_in, [&] { bob->run_for(PACE); },
                                                     x11_test::first_slot_edge(1280, 720));
        if (!playing) {
            if (const auto last = shot()) {
                EXPECT_TRUE(renderer::image::save_png(dir / "admin_not_in_play.png", *last).has_value());
            }
        }
        ASSERT_TRUE(playing) << "awaited the world in play (the hotbar) on the window; last picture in " << dir;
    }

    bool skip = false;
    std::chrono::steady_clock::time_point launched;
    std::unique_ptr<session_test::SessionServer> server;
    std::unique_ptr<game_test::ClientRun> alice;
    std::unique_ptr<Watcher> bob;
    std::string window;
};

// The panel's buttons at 1280 × 720 (UI scale 2/3), as its capture lays them out.
constexpr int NOON[2] = {1070, 370};
constexpr int PAUSE[2] = {1035, 402};
constexpr int TWO_MINUTES[2] = {1000, 434};

TEST_F(AdminX11, F2OpensThePanelWhoseButtonsSetTheServersClockAndEscClosesIt) {
    ASSERT_NO_FATAL_FAILURE(launch("AdminX11Open", {"--time-of-day", "0.25", "--day-length", "1200"}));
    if (skip) GTEST_SKIP() << "no display, xdotool or client program";
    Watcher& bob = *this->bob;
    game_test::ClientRun& alice = *this->alice;
    const std::string& id = window;
    // The clock runs while the client loads, for as long as that took on a loaded machine.
    const float loading = std::chrono::duration<float>(std::chrono::steady_clock::now() - launched).count() / 1200.0f;
    EXPECT_GE(bob.clock()->day_fraction, 0.245f);
    EXPECT_LT(bob.clock()->day_fraction, 0.255f + loading) << "after " << loading * 1200.0f << " s";
    const auto screen = [&] { return read_xwd(run_tool("xwd", {"-id", id, "-silent"})); };
    // The panel's buttons drawn in full, or gone, and at rest: a picture that merely changed may
    // be the grass swaying or the dawn sky brightening before the panel's first frame (slow under
    // llvmpipe), and clicks sent then land on the world.
    const auto panel_shown = [&](bool open) {
        return x11_test::shown_at_rest(screen, open ? panel_in : no_panel_in, [&] { bob.run_for(PACE); }, BUTTONS);
    };
    ASSERT_TRUE(xdo({"mousemove", "--window", id, "640", "360"}));
    ASSERT_TRUE(xdo({"click", "1"}));
    (void)bob.until([] { return false; }, 1000ms);
    const auto closed = screen();
    ASSERT_TRUE(closed);
    ASSERT_TRUE(xdo({"key", "F2"}));
    const auto open = panel_shown(true);
    if (!open) {
        EXPECT_TRUE(renderer::image::save_png(dir / "admin_before_f2.png", *closed).has_value());
        if (const auto last = screen()) {
            EXPECT_TRUE(renderer::image::save_png(dir / "admin_no_panel.png", *last).has_value());
        }
    }
    ASSERT_TRUE(open) << "awaited the panel's buttons after F2; pictures in " << dir;
    EXPECT_TRUE(renderer::image::save_png(dir / "admin_open.png", *open).has_value());

    // Noon: the server's clock shows the noon daylight to everyone within a second.
    const auto press = [&](const int at[2], std::chrono::milliseconds hover) {
        ASSERT_TRUE(xdo({"mousemove", "--window", id, std::to_string(at[0]), std::to_string(at[1])}));
        (void)bob.until([] { return false; }, hover);
        ASSERT_TRUE(xdo({"click", "1"}));
        (void)bob.until([] { return false; }, 300ms);
    };
    // A loaded machine may draw no frame between the move and the click, and a button takes a
    // click only once the pointer has been over it for a frame: the presets, which may be pressed
    // twice, are pressed again with the pointer resting longer each time (a machine drawing a
    // frame a second and more is met within the wait limit); the pause, a toggle, rests long once.
    const auto press_until = [&](const int at[2], auto&& done) {
        std::chrono::milliseconds hover = 300ms;
        for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; std::chrono::steady_clock::now() < end;) {
            press(at, hover);
            if (bob.until(done, 10s)) return true;
            hover = std::min<std::chrono::milliseconds>(hover * 2, 5000ms);
        }
        return false;
    };
    EXPECT_TRUE(press_until(NOON, [&] { return std::abs(bob.clock()->day_fraction - 0.5f) < 0.01f; })) << alice.err();
    EXPECT_TRUE(press_until(TWO_MINUTES, [&] { return bob.clock()->day_len_s == 120.0f; })) << alice.err();
    press(PAUSE, 3000ms);
    ASSERT_TRUE(bob.until([&] { return bob.clock()->paused; }, test_waits::LIMIT)) << alice.err();
    const float frozen = bob.clock()->day_fraction;
    (void)bob.until([] { return false; }, 1500ms);
    EXPECT_EQ(bob.clock()->day_fraction, frozen);

    // Esc closes the panel and captures the cursor again.
    ASSERT_TRUE(xdo({"key", "Escape"}));
    const auto gone = panel_shown(false);
    if (!gone) {
        if (const auto last = screen()) {
            EXPECT_TRUE(renderer::image::save_png(dir / "admin_not_closed.png", *last).has_value());
        }
    }
    ASSERT_TRUE(gone) << "awaited the panel's buttons gone after Esc: Esc left the panel open; pictures in " << dir;
    EXPECT_TRUE(renderer::image::save_png(dir / "admin_closed.png", *gone).has_value());
    alice.signal(SIGTERM);
    EXPECT_EQ(alice.wait(test_waits::LIMIT), 0) << alice.err();
}

TEST_F(AdminX11, WithoutTheTokenTheNoteShowsAndNoCommandReachesTheServer) {
    ASSERT_NO_FATAL_FAILURE(
        launch("AdminX11Token", {"--time-of-day", "0.25", "--day-length", "1200", "--admin-policy", "token"}));
    if (skip) GTEST_SKIP() << "no display, xdotool or client program";
    Watcher& bob = *this->bob;
    game_test::ClientRun& alice = *this->alice;
    const std::string& id = window;
    ASSERT_TRUE(xdo({"key", "F2"}));
    // The orange note over the panel, below the horizon where the sunset cannot pass for it.
    const auto orange_in = [](const renderer::image::Rgba8Image& img) {
        int n = 0;
        for (std::uint32_t y = 380; y < std::min<std::uint32_t>(img.height, 600); ++y)
            for (std::uint32_t x = 960; x < std::min<std::uint32_t>(img.width, 1250); ++x) {
                const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
                n += (p[0] > 140 && p[0] > p[1] + 25 && p[1] > p[2] + 25) ? 1 : 0;
            }
        return n;
    };
    std::optional<renderer::image::Rgba8Image> shot;
    auto next = std::chrono::steady_clock::now();
    const bool noted = bob.until([&] {
        if (std::chrono::steady_clock::now() < next) return false;
        next = std::chrono::steady_clock::now() + PACE;
        shot = read_xwd(run_tool("xwd", {"-id", id, "-silent"}));
        return shot && orange_in(*shot) > 100;
    }, test_waits::LIMIT);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(renderer::image::save_png(dir / "admin_not_admin.png", *shot).has_value());
    EXPECT_TRUE(noted) << "no orange not-admin note";
    const float before = bob.clock()->day_fraction;
    const auto clicks_began = std::chrono::steady_clock::now();
    for (const int* at : {NOON, PAUSE, TWO_MINUTES}) {
        ASSERT_TRUE(xdo({"mousemove", "--window", id, std::to_string(at[0]), std::to_string(at[1])}));
        (void)bob.until([] { return false; }, 300ms);
        ASSERT_TRUE(xdo({"click", "1"}));
    }
    (void)bob.until([] { return false; }, 2000ms);
    EXPECT_GE(bob.clock()->day_fraction, before);
    // The day runs on meanwhile, by as much as the (possibly slow) clicks took, and the clock
    // read is seconds old (it comes every 160 ticks); the noon preset would be 0.25 ahead.
    const float ran = std::chrono::duration<float>(std::chrono::steady_clock::now() - clicks_began).count() / 1200.0f;
    EXPECT_LT(bob.clock()->day_fraction, before + ran + 0.02f) << "a time preset reached the server";
    EXPECT_EQ(bob.clock()->day_len_s, 1200.0f);
    EXPECT_FALSE(bob.clock()->paused);
    alice.signal(SIGTERM);
    EXPECT_EQ(alice.wait(test_waits::LIMIT), 0) << alice.err();
}

}  // namespace
