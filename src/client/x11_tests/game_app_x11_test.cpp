// The game as a player meets it, under Xvfb: the real server at midday and a real client
// window driven with xdotool and read from X screenshots, watched by a second client.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/net/headless_client.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/eye_ray.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/messages.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
namespace mirror = game::mirror;

using x11_test::read_xwd;
using x11_test::run_tool;
using x11_test::xdo;

struct Mean {
    double r = 0, g = 0, b = 0;
};
Mean mean_of_rows(const renderer::image::Rgba8Image& img, std::uint32_t y0, std::uint32_t y1) {
    Mean m;
    double n = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            m.r += p[0], m.g += p[1], m.b += p[2], n += 1;
        }
    }
    return {m.r / n, m.g / n, m.b / n};
}

// The mean colour difference of horizontal neighbours: textured terrain has detail, sky and
// the planet's ground under the atmosphere have almost none.
double detail_of_rows(const renderer::image::Rgba8Image& img, std::uint32_t y0, std::uint32_t y1) {
    double sum = 0, n = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = 0; x + 1 < img.width; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            for (int c = 0; c < 3; ++c) sum += std::abs(int{p[c]} - int{p[c + 4]});
            n += 1;
        }
    }
    return sum / n;
}

// The mean colour difference of two pictures of one size over a box.
double difference_in(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b, std::uint32_t x0,
                     std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    double sum = 0, n = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::size_t at = (std::size_t{y} * a.width + x) * 4;
            for (int c = 0; c < 3; ++c) sum += std::abs(int{a.pixels[at + c]} - int{b.pixels[at + c]});
            n += 1;
        }
    }
    return n > 0 ? sum / n : 0.0;
}

using x11_test::Watcher;

struct GameAppX11 : ::testing::Test {
    session_test::SessionServer server{::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                       {"--time-of-day", "0.5"}};
};

TEST_F(GameAppX11, APlayerWalksLooksPlacesAndBreaksUnderTheMiddaySky) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();

    const std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "game-x11");
    std::filesystem::create_directories(dir);
    // The least view radius, at the low preset without shadow maps or far terrain: llvmpipe
    // under a loaded machine draws the terrain fast enough to take each key.
    x11_test::write_light_settings(dir / "settings.json");
    x11_test::skip_leak_check_in_children();
    // A small window, for the same reason. The clouds are left out too: the midday check reads
    // the sky's blue and its lack of detail, which drifting clouds break.
    game_test::ClientRun alice({"--connect", addr->to_string(), "--name", "alice", "--settings", (dir / "settings.json").string(),
                                "--resolution", "480x270", "--disable", "shadows,lod,clouds"});
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    Watcher bob;
    ASSERT_TRUE(bob.connect(*addr));
    ASSERT_TRUE(bob.until([&] { return bob.knows("alice") && bob.alice(); }, 60s))
        << alice.err() << "\nthe server:\n" << server.err();
    // While the chunks come in, the window shows the loading screen (kept for the eye only: a
    // fast load may already be over).
    if (const std::string early = run_tool("xdotool", {"search", "--name", "terravell-zint alice"}); !early.empty()) {
        if (const auto shot = read_xwd(run_tool("xwd", {"-id", early.substr(0, early.find('\n')), "-silent"}))) {
            EXPECT_TRUE(renderer::image::save_png(dir / "loading.png", *shot).has_value());
        }
    }
    // Waits that do not update bob would let his connection time out.
    ASSERT_TRUE(bob.until([&] { return alice.logged("initial load complete"); }, 120s))
        << alice.err();
    // The run loads behind the loading screen, which hands over to play once the meshes are in.
    ASSERT_TRUE(bob.until([&] { return alice.err().find("loading complete:") != std::string::npos; }, 60s))
        << alice.err();

    // The window, by its title.
    const std::string title = "terravell-zint alice @ " + addr->to_string() + " (custom)";
    std::string id = run_tool("xdotool", {"search", "--name", "terravell-zint alice"});
    ASSERT_FALSE(id.empty()) << alice.err();
    id = id.substr(0, id.find('\n'));
    EXPECT_EQ(run_tool("xdotool", {"getwindowname", id}), title + "\n");

    const auto screen = [&] { return read_xwd(run_tool("xwd", {"-id", id, "-silent"})); };
    // Polls the window until the box of the picture differs from `before` by more than the
    // threshold; the last picture read.
    struct Box {
        double x0, y0, x1, y1;
    };
    const auto changed_in = [&](const renderer::image::Rgba8Image& before, Box b, double threshold,
                                std::chrono::seconds limit) -> std::optional<renderer::image::Rgba8Image> {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            bob.run_for(300ms);
            auto now = screen();
            if (!now || now->width != before.width || now->height != before.height) continue;
            const auto at = [](double f, std::uint32_t n) { return static_cast<std::uint32_t>(f * n); };
            if (difference_in(before, *now, at(b.x0, now->width), at(b.y0, now->height), at(b.x1, now->width),
                              at(b.y1, now->height)) > threshold) {
                return now;
            }
        }
        return std::nullopt;
    };

    // A click captures the cursor: until then W moves nobody.
    const auto start = *bob.alice();
    ASSERT_TRUE(xdo({"mousemove", "--window", id, "240", "135"}));
    ASSERT_TRUE(xdo({"keydown", "w"}));
    bob.run_for(800ms);
    ASSERT_TRUE(xdo({"keyup", "w"}));
    bob.run_for(500ms);
    const auto still = *bob.alice();
    EXPECT_LT(std::hypot(still.pos.x - start.pos.x, still.pos.z - start.pos.z), 0.05f);
    // Under load an event may come before the window is ready for it: the click is tried again.
    // W is held until alice has walked a metre, however slowly a loaded machine runs her frames.
    bool walked = false;
    for (int attempt = 0; attempt < 3 && !walked; ++attempt) {
        ASSERT_TRUE(xdo({"click", "1"}));
        bob.run_for(300ms);
        const auto before = *bob.alice();
        ASSERT_TRUE(xdo({"keydown", "w"}));
        walked = bob.until(
            [&] {
                const auto now = bob.alice();
                return now && std::hypot(now->pos.x - before.pos.x, now->pos.z - before.pos.z) > 1.0f;
            },
            20s);
        ASSERT_TRUE(xdo({"keyup", "w"}));
        bob.run_for(800ms);
        if (walked) {
            // W walks where she looks: along (−sin yaw, −cos yaw), not sideways.
            const auto after = *bob.alice();
            const float dx = after.pos.x - before.pos.x, dz = after.pos.z - before.pos.z;
            const float along = -std::sin(before.yaw) * dx - std::cos(before.yaw) * dz;
            EXPECT_GT(along, 0.9f * std::hypot(dx, dz)) << "W moved alice by (" << dx << ", " << dz << ") at yaw "
                                                         << before.yaw;
        }
    }
    EXPECT_TRUE(walked) << "alice did not walk a metre while W was held" << alice.err();
    // The mouse turns the view down.
    const float level = bob.alice()->pitch;
    const auto target = bob.turn_down_and_aim();
    ASSERT_TRUE(target) << "alice did not turn down, or looks at no block" << alice.err();
    std::array<std::int32_t, 3> front = *target;

    // A right click places stone in front of the aimed face; a left click breaks it again.
    // The watcher's aim is computed from the pitch the server last sent, which a loaded machine
    // may send a step behind the window's own view: the stone is looked for in every cell of
    // alice's reach that held none before, and the break is then checked at that cell.
    const auto open_cells = bob.empty_cells_in_reach();
    std::optional<std::array<std::int32_t, 3>> placed;
    for (int attempt = 0; attempt < 4 && !placed; ++attempt) {
        ASSERT_TRUE(xdo({"click", "3"}));
        bob.until([&] { return (placed = bob.placed_in(open_cells, 1)).has_value(); }, 15s);
    }
    ASSERT_TRUE(placed) << "no stone placed within alice's reach at the watcher" << alice.err();
    front = *placed;
    bob.run_for(400ms);
    // Holding C shows the inspect card beside the aimed block.
    const auto aimed = screen();
    ASSERT_TRUE(aimed);
    ASSERT_TRUE(xdo({"keydown", "c"}));
    auto card = changed_in(*aimed, {0.5, 0.05, 1.0, 0.8}, 4.0, 30s);
    if (card) {
        // The support status follows once the probe has the column tops.
        bob.run_for(4000ms);
        card = screen();
    }
    ASSERT_TRUE(xdo({"keyup", "c"}));
    ASSERT_TRUE(card) << "C showed no inspect card";
    EXPECT_TRUE(renderer::image::save_png(dir / "inspect.png", *card).has_value());
    const auto released = changed_in(*card, {0.5, 0.05, 1.0, 0.8}, 4.0, 30s);
    EXPECT_TRUE(released) << "the card stays after C is released";
    if (released) {
        EXPECT_TRUE(renderer::image::save_png(dir / "released.png", *released).has_value());
    }
    // V turns the support view on: the scene dims and the placed stone, which holds nothing,
    // shows blue; V again gives the picture back.
    const auto plain = screen();
    ASSERT_TRUE(plain);
    ASSERT_TRUE(xdo({"key", "v"}));
    auto support = changed_in(*plain, {0.0, 0.0, 1.0, 1.0}, 6.0, 30s);
    ASSERT_TRUE(support) << "V changed nothing";
    // The shell follows once the column tops of the cube are in.
    const auto dimmed = *support;
    support = changed_in(dimmed, {0.3, 0.3, 0.7, 0.7}, 8.0, 60s);
    ASSERT_TRUE(support) << "no shell over the placed stone";
    EXPECT_TRUE(renderer::image::save_png(dir / "support.png", *support).has_value());
    const Mean middle = mean_of_rows(*support, support->height * 2 / 5, support->height * 3 / 5);
    EXPECT_GT(middle.b, middle.r + 10.0) << "no blue shell over the placed stone";
    ASSERT_TRUE(xdo({"key", "v"}));
    EXPECT_TRUE(changed_in(*support, {0.0, 0.0, 1.0, 1.0}, 6.0, 30s)) << "the support view stays after V";
    ASSERT_TRUE(xdo({"click", "1"}));
    EXPECT_TRUE(bob.until([&] { return bob.block(front) == std::uint16_t{0}; }, test_waits::LIMIT))
        << "the broken block at the watcher";
    bob.run_for(400ms);

    // Look level again, then read the screen: sky at the top, the terrain's meshes at the bottom.
    ASSERT_TRUE(bob.turn_until(-40, [&](float pitch) { return pitch > level - 0.1f; })) << "the view turned up\n"
                                                                                         << alice.err();
    // The window draws a few frames after the turn before its picture is read; a loaded machine
    // may take longer to show the turned view, so the sky is waited for.
    const auto sky_on_top = [](const renderer::image::Rgba8Image& img) {
        const Mean top = mean_of_rows(img, 0, img.height / 8);
        return top.b > top.r + 20.0 && top.b > 60.0;
    };
    std::optional<renderer::image::Rgba8Image> shot;
    for (int i = 0; i < 3; ++i) {
        bob.run_for(1000ms);
        shot = screen();
    }
    for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT;
         !(shot && sky_on_top(*shot)) && std::chrono::steady_clock::now() < end;) {
        bob.run_for(500ms);
        shot = screen();
    }
    ASSERT_TRUE(shot);
    EXPECT_TRUE(renderer::image::save_png(dir / "midday.png", *shot).has_value());
    const Mean top = mean_of_rows(*shot, 0, shot->height / 8);
    const Mean bottom = mean_of_rows(*shot, shot->height * 7 / 8, shot->height);
    EXPECT_GT(top.b, top.r + 20.0) << "the top is not sky blue";
    EXPECT_GT(top.b, 60.0);
    EXPECT_LT(bottom.b - bottom.r, top.b - top.r - 20.0) << "the bottom is as blue as the sky";
    const double sky_detail = detail_of_rows(*shot, 0, shot->height / 8);
    const double ground_detail = detail_of_rows(*shot, shot->height * 7 / 8, shot->height);
    // Both carry the tone mapping's dither; only the terrain has texture on top of it.
    EXPECT_GT(ground_detail, sky_detail + 1.5) << "the bottom is as smooth as the sky: no terrain drawn";

    // F3 shows the statistics text in the top left corner, over the sky.
    ASSERT_TRUE(xdo({"key", "F3"}));
    auto stats = changed_in(*shot, {0.05, 0.08, 0.4, 0.25}, 20.0, test_waits::LIMIT);
    ASSERT_TRUE(stats) << "F3 showed nothing in the top left corner";
    const auto box_blue = [](const renderer::image::Rgba8Image& img) {
        double sum = 0, n = 0;
        for (std::uint32_t y = img.height / 8; y < img.height / 5; ++y)
            for (std::uint32_t x = img.width / 16; x < img.width / 3; ++x, n += 1) sum += img.pixels[(std::size_t{y} * img.width + x) * 4 + 2];
        return sum / n;
    };
    // The first changed picture may be a frame drawn while the box was still coming in. The box
    // is translucent: it takes a share of the sky's blue, whatever the exposure has made of it.
    const auto darkened = [&] { return box_blue(*stats) < 0.88 * box_blue(*shot); };
    for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT;
         !darkened() && std::chrono::steady_clock::now() < end;) {
        bob.run_for(500ms);
        if (auto now = screen(); now && now->width == shot->width && now->height == shot->height) stats = std::move(now);
    }
    EXPECT_TRUE(renderer::image::save_png(dir / "stats.png", *stats).has_value());
    EXPECT_TRUE(darkened()) << "no dark statistics box over the sky: blue " << box_blue(*stats) << " against "
                            << box_blue(*shot);

    // T opens the chat line, the line typed into it goes out with Enter, and the test client
    // receives it. Each step waits for the window to show the last one: keys typed in the frame
    // that opens the line are not the line's.
    const Box input_box{0.05, 0.6, 0.45, 0.72};
    const Box lines_box{0.05, 0.45, 0.45, 0.62};
    ASSERT_TRUE(xdo({"key", "t"}));
    // The open line is known by the chat card's dark fill behind its field, at rest: a picture
    // that merely changed may be the grass swaying in a frame drawn before the line opened, and
    // the typed keys would then be lost.
    const x11_test::Region field{std::uint32_t(input_box.x0 * stats->width), std::uint32_t(input_box.y0 * stats->height),
                                 std::uint32_t(input_box.x1 * stats->width), std::uint32_t(input_box.y1 * stats->height)};
    // Darker than 120: a tenth of the field over the midday grass, nine tenths with the card open.
    const double dark_before = x11_test::dark_in(*stats, field, 120);
    const auto open = x11_test::shown_at_rest(
        screen, [&](const renderer::image::Rgba8Image& img) { return x11_test::dark_in(img, field, 120) > dark_before + 0.5; },
        [&] { bob.run_for(300ms); }, field);
    ASSERT_TRUE(open) << "T opened no chat line (awaited its dark card)";
    ASSERT_TRUE(xdo({"type", "--delay", "80", "hello bob"}));
    const auto typed = changed_in(*open, input_box, 3.0, 30s);
    ASSERT_TRUE(typed) << "the typed text does not show";
    EXPECT_TRUE(renderer::image::save_png(dir / "typing.png", *typed).has_value());
    bob.run_for(2000ms);
    ASSERT_TRUE(xdo({"key", "Return"}));
    EXPECT_TRUE(bob.until([&] { return bob.heard("alice", "hello bob"); }, 30s)) << alice.err();
    const auto sent = changed_in(*typed, input_box, 3.0, 30s);
    ASSERT_TRUE(sent) << "the chat line stays open after Enter";
    // The other player's answer shows in the chat panel with the sender's name.
    bob.say("hello alice");
    ASSERT_TRUE(bob.until([&] { return bob.heard("bob", "hello alice"); }, test_waits::LIMIT)) << "the chat line heard";
    const auto hud = changed_in(*sent, lines_box, 2.0, 30s);
    ASSERT_TRUE(hud) << "the other player's line does not show";
    EXPECT_TRUE(renderer::image::save_png(dir / "hud.png", *hud).has_value());

    // Closing the window (SDL turns the termination request into its quit) ends the run with 0.
    alice.signal(SIGTERM);
    EXPECT_EQ(alice.wait(30s), 0) << alice.err();
    EXPECT_EQ(game_test::count_of(alice.err(), "client stats: "), 1u) << alice.err();
    EXPECT_NE(alice.err().find(" edits_acked=2 "), std::string::npos) << alice.err();
    EXPECT_EQ(alice.err().find(" chunks_received=0 "), std::string::npos) << alice.err();
}

}  // namespace
