// The menu's text caret and keyboard as a player meets them, under Xvfb with xdotool: the name
// prompt's caret blinks (two screenshots differ only at the caret), and the worlds panel's list
// takes Tab and the arrows and Enter starts the selected world.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/x11_tools.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11_test::run_tool;
using x11_test::xdo;
using x11_test::Changed;
using x11_test::Region;
using x11_test::changed;

using Image = renderer::image::Rgba8Image;

// A client of its own home, data and settings, on a 1280 x 720 window.
class MenuWindow : public testing::Test {
protected:
    fs::path home;
    std::unique_ptr<game_test::ClientRun> client;
    std::string id;

    void SetUp() override {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
        home = test_scratch::own_folder(TZN_TEST_SCRATCH, std::string("menu-keys-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        x11_test::use_home(home);
        x11_test::skip_leak_check_in_children();
    }
    void TearDown() override {
        if (client && client->started()) {
            client->signal(SIGTERM);
            (void)client->wait(30s);
        }
        // A world the list played has a server of its own, which saves and stops after the client.
        EXPECT_TRUE(x11_test::none_naming_within(home, 60s)) << "a world's server still runs";
    }

    // Starts the client and waits until its window shows the screen asked for (`shown` holds for
    // the picture) at rest within `region`: keys sent before that screen is built are lost.
    bool start(std::vector<std::string> args, const std::string& title, const std::function<bool(const Image&)>& shown,
               Region region) {
        args.insert(args.end(), {"--resolution", "1280x720", "--disable", "shadows"});
        client = std::make_unique<game_test::ClientRun>(args);
        if (!client->started()) return false;
        for (const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT; id.empty() && std::chrono::steady_clock::now() < until;) {
            id = run_tool("xdotool", {"search", "--name", title});
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_FALSE(id.empty()) << "awaited the client's window\n" << client->err();
        if (id.empty()) return false;
        id = id.substr(0, id.find('\n'));
        EXPECT_TRUE(client->wait_for("fonts_ms=", 90s)) << "awaited the fonts\n" << client->err();
        const bool up = x11_test::shown_at_rest([&] { return shot(); }, shown, [] { std::this_thread::sleep_for(200ms); }, region)
                            .has_value();
        EXPECT_TRUE(up) << "awaited the screen asked for\n" << client->err();
        return up;
    }
    std::optional<Image> shot() { return x11_test::read_xwd(run_tool("xwd", {"-id", id, "-silent"})); }
    void keep(const std::string& name, const std::optional<Image>& image) {
        if (image) {
            EXPECT_TRUE(renderer::image::save_png(home / name, *image).has_value());
        }
    }
};

TEST_F(MenuWindow, TheNamePromptsCaretBlinksAndTheFieldChangesOnlyAtIt) {
    // The name dialog, known by its Save button's white face.
    const auto dialog = [](const Image& im) { return x11_test::white_in(im, x11_test::NAME_SAVE) > 0.5; };
    if (!start({"--menu"}, "^terravell-zint$", dialog, x11_test::NAME_DIALOG)) {
        ASSERT_FALSE(HasFailure());
        GTEST_SKIP() << "the client program is not built beside the tests";
    }
    ASSERT_TRUE(xdo({"type", "--delay", "80", "alice"}));
    std::this_thread::sleep_for(1500ms);
    // The caret is lit for 0.53 s of every 1.06 s: of pairs 0.6 s apart some straddle a turn.
    // Within the name field (the key art behind the glass card has drifting motes of its own).
    const Region prompt{485, 329, 795, 357};
    int differing = 0;
    for (int pair = 0; pair < 8 && differing < 2; ++pair) {
        const auto a = shot();
        std::this_thread::sleep_for(600ms);
        const auto b = shot();
        ASSERT_TRUE(a && b);
        const Changed c = changed(*a, *b, prompt);
        if (c.count == 0) continue;
        ++differing;
        keep(fmt::format("caret-{}a.png", differing), a);
        keep(fmt::format("caret-{}b.png", differing), b);
        // One thin upright bar: the caret two window pixels wide at the UI's scale, a line tall.
        EXPECT_LE(c.width(), 4u) << "changed box at " << c.x0 << "," << c.y0;
        EXPECT_GE(c.height(), 8u);
        // Right after the typed name, in the field.
        EXPECT_GT(c.x0, 500u);
        EXPECT_LT(c.x0, 560u);
    }
    EXPECT_GE(differing, 1) << "awaited a blink of the caret in eight pairs of screenshots";
}

TEST_F(MenuWindow, TheWorldsListTakesTabAndTheArrowsAndEnterPlaysTheSelectedWorld) {
    const fs::path worlds = home / "data" / "worlds";
    for (const auto& [folder, name, played] : {std::tuple{"first", "Alpha", 300}, std::tuple{"second", "Beta", 200}}) {
        fs::create_directories(worlds / folder);
        std::ofstream(worlds / folder / "client.json") << fmt::format(R"({{"name": "{}", "last_played": {}}})", name, played);
    }
    const fs::path settings = home / "settings.json";
    std::ofstream(settings) << R"({"name": "alice", "graphics": {"preset": "low"}})" << "\n";
    // Until the rows are in: the list's top shows the first world's row.
    const Region rows{55, 120, 565, 300}, title{610, 400, 1000, 432};
    const auto until_changed = [&](const std::optional<Image>& from, Region r) {
        std::optional<Image> now;
        for (const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT; std::chrono::steady_clock::now() < until;) {
            now = shot();
            if (now && from && changed(*from, *now, r).count > 40) return now;
            std::this_thread::sleep_for(200ms);
        }
        return std::optional<Image>{};
    };
    // White text in the list's top once a row shows there.
    const auto bright = [&](const Image& im) {
        std::size_t n = 0;
        for (std::uint32_t y = rows.y0; y < rows.y1; ++y)
            for (std::uint32_t x = rows.x0; x < rows.x1; ++x)
                n += im.pixels[(std::size_t{y} * im.width + x) * 4 + 1] > 220 ? 1 : 0;
        return n;
    };
    if (!start({"--menu", "--page", "worlds", "--settings", settings.string(), "--data-dir", (home / "data").string()},
               "^terravell-zint", [&](const Image& im) { return bright(im) > 30; }, rows)) {
        ASSERT_FALSE(HasFailure());
        GTEST_SKIP() << "the client program is not built beside the tests";
    }
    std::optional<Image> first;
    for (const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT; std::chrono::steady_clock::now() < until;) {
        first = shot();
        if (first && bright(*first) > 30) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(first && bright(*first) > 30) << "awaited the rows of the list";
    std::this_thread::sleep_for(1500ms);  // the rows' entrance
    first = shot();
    keep("worlds-first.png", first);
    // Away from the list and back: the arrows only act on the list.
    ASSERT_TRUE(xdo({"key", "Tab"}));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(xdo({"key", "shift+Tab"}));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(xdo({"key", "Down"}));
    // The detail card's title names the second world.
    const auto second = until_changed(first, title);
    ASSERT_TRUE(second) << "awaited the detail of the second world";
    keep("worlds-second.png", second);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(xdo({"key", "Return"}));
    EXPECT_TRUE(client->wait_for("pid ", 60s)) << "awaited the local server's start\n" << client->err();
    EXPECT_NE(client->err().find((worlds / "second").string()), std::string::npos) << client->err();
}

}  // namespace
