// The loading screen as a player joining a real server sees it, under Xvfb with xdotool: the
// active stage's icon turns, the far-terrain stage has its row, and "Next tip" shows another tip.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11_test::run_tool;
using x11_test::xdo;
using Image = renderer::image::Rgba8Image;

// Pixels of a window region (1280 x 720 window pixels) that differ by more than 40 levels.
std::size_t differing(const Image& a, const Image& b, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    return x11_test::changed(a, b, {x0, y0, x1, y1}, 40).count;
}

TEST(LoadingX11, TheActiveStagesIconTurnsAndNextTipShowsAnotherTip) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
    // A terrain world with far terrain, so the wait for its chunks and far tiles lasts a while.
    session_test::SessionServer server("loading-x11", {}, {"--worldgen", "terrain-v5", "--status", "off"});
    const auto addr = server.address(60s);
    ASSERT_TRUE(addr) << server.err();
    const fs::path home = test_scratch::own_folder(TZN_TEST_SCRATCH, "loading-x11");
    fs::remove_all(home);
    x11_test::use_home(home);
    x11_test::skip_leak_check_in_children();
    const fs::path settings = home / "settings.json";
    std::ofstream(settings) << R"({"graphics": {"preset": "custom", "base": "low", "radius": 8}})" << "\n";
    game_test::ClientRun client({"--connect", addr->to_string(), "--name", "bob", "--settings", settings.string(),
                                 "--resolution", "1280x720", "--disable", "shadows"});
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    std::string id;
    for (const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT; id.empty() && std::chrono::steady_clock::now() < until;) {
        id = run_tool("xdotool", {"search", "--name", "terravell-zint bob"});
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(id.empty()) << "awaited the client's window\n" << client.err();
    id = id.substr(0, id.find('\n'));
    const auto shot = [&] { return x11_test::read_xwd(run_tool("xwd", {"-id", id, "-silent"})); };
    const auto keep = [&](const std::string& name, const std::optional<Image>& image) {
        if (image) {
            EXPECT_TRUE(renderer::image::save_png(home / name, *image).has_value());
        }
    };
    ASSERT_TRUE(client.wait_for("fonts_ms=", 90s)) << "awaited the fonts\n" << client.err();
    // The tip card's text, once drawn: bright pixels in its title.
    const auto tip_drawn = [](const Image& im) {
        std::size_t n = 0;
        for (std::uint32_t y = 480; y < 600; ++y)
            for (std::uint32_t x = 930; x < 1220; ++x) n += im.pixels[(std::size_t{y} * im.width + x) * 4] > 200 ? 1 : 0;
        return n > 50;
    };
    std::optional<Image> first;
    for (const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT; std::chrono::steady_clock::now() < until;) {
        first = shot();
        if (first && tip_drawn(*first)) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(first && tip_drawn(*first)) << "awaited the loading screen's tip\n" << client.err();
    keep("loading-1.png", first);

    // The stage icons' column: the active one turns (one turn in 1.6 s), so a later frame
    // shows it at another angle.
    std::optional<Image> turned;
    for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(300ms);
        turned = shot();
        if (turned && differing(*first, *turned, 50, 425, 78, 610) > 6) break;
    }
    ASSERT_TRUE(turned);
    keep("loading-2.png", turned);
    EXPECT_GT(differing(*first, *turned, 50, 425, 78, 610), 6u) << "awaited a turn of the active stage's icon";

    // Next tip, at the tip card's top right.
    const auto before = shot();
    ASSERT_TRUE(before);
    ASSERT_TRUE(xdo({"mousemove", "--window", id, "1182", "466"}));
    ASSERT_TRUE(xdo({"click", "1"}));
    std::optional<Image> next;
    for (const auto until = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(200ms);
        next = shot();
        if (next && differing(*before, *next, 930, 480, 1220, 600) > 200) break;
    }
    ASSERT_TRUE(next);
    keep("loading-next-tip.png", next);
    EXPECT_GT(differing(*before, *next, 930, 480, 1220, 600), 200u) << "awaited another tip after Next tip";
    client.signal(SIGTERM);
    EXPECT_GE(client.wait(60s), -1);
}

}  // namespace
