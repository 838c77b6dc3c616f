// The first moments of play, under Xvfb, as a new player meets them: the click that captures
// the cursor does nothing else, and a teleport that comes while the loading screen shows is
// where the camera stands once the game begins. The real server at midday, built on through
// its developer bridge, a real client window driven with xdotool, a second client watching.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
#include "game/mirror/eye_ray.hpp"
#include "game/testing/bridge_client.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using x11_test::read_xwd;
using x11_test::run_tool;
using x11_test::Watcher;
using x11_test::xdo;

// The mean of blue minus red over the picture's top fifth: open sky at midday is far bluer
// than red, stone walls and a roof are grey.
double sky_blueness(const renderer::image::Rgba8Image& img) {
    double sum = 0.0, n = 0.0;
    for (std::uint32_t y = 0; y < img.height / 5; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x, n += 1.0) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            sum += double(p[2]) - double(p[0]);
        }
    return n > 0 ? sum / n : 0.0;
}

struct PlayStartX11 : ::testing::Test {
    const std::string endpoint_name = "play-start-x11-" + std::to_string(::getpid());
    // The server writes its endpoint under its working folder, which is ours.
    const std::filesystem::path endpoint = std::filesystem::current_path() / "target" / "devtool" / endpoint_name;
    const std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "play-start-x11");
    std::optional<session_test::SessionServer> server;
    std::optional<game::net::SocketAddr> addr;
    Watcher bob;

    void SetUp() override {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        x11_test::write_light_settings(dir / "settings.json");
        x11_test::skip_leak_check_in_children();
        server.emplace(endpoint_name, std::vector<std::string>{"--time-of-day", "0.5", "--devtools", "--devtools-name", endpoint_name});
        addr = server->address();
        ASSERT_TRUE(addr) << server->err();
        ASSERT_TRUE(bob.connect(*addr));
        ASSERT_TRUE(bob.until([&] { return bob.own().has_value(); }, 60s)) << "the watcher's own player" << server->err();
        ASSERT_TRUE(bob.until([&] { return std::filesystem::exists(endpoint / "endpoint.json"); }, test_waits::LIMIT))
            << "the bridge's endpoint file\n" << server->err();
    }
    void TearDown() override { std::filesystem::remove_all(endpoint); }

    std::vector<std::string> alice_args() const {
        return {"--connect", addr->to_string(), "--name", "alice", "--settings", (dir / "settings.json").string(),
                "--resolution", "480x270", "--disable", "shadows,lod"};
    }
    base::json::Value call(std::string_view method, const std::string& params) {
        return x11_test::bridge_call(endpoint, method, params);
    }
    void fill(std::array<int, 3> lo, std::array<int, 3> hi, std::string_view block) {
        x11_test::bridge_fill(endpoint, lo, hi, block);
    }
    // A stone room 7 blocks across and 4 high around the feet at (x, y, z), roofed.
    void room(int x, int y, int z) {
        fill({x - 4, y + 4, z - 4}, {x + 4, y + 4, z + 4}, "stone");
        fill({x - 4, y, z - 4}, {x - 4, y + 3, z + 4}, "stone");
        fill({x + 4, y, z - 4}, {x + 4, y + 3, z + 4}, "stone");
        fill({x - 3, y, z - 4}, {x + 3, y + 3, z - 4}, "stone");
        fill({x - 3, y, z + 4}, {x + 3, y + 3, z + 4}, "stone");
        const std::array<std::int32_t, 3> roof{x, y + 4, z};
        EXPECT_TRUE(bob.until([&] { return bob.block(roof) == voxel_core::blocks::STONE; }, 30s)) << server->err();
    }
    bool logged(const game_test::ClientRun& run, std::string_view text) {
        return run.err().find(text) != std::string::npos || run.out().find(text) != std::string::npos;
    }
    std::string window_of(const game_test::ClientRun& run) {
        const std::string id = run_tool("xdotool", {"search", "--pid", std::to_string(run.pid()), "--name", "terravell-zint"});
        return id.substr(0, id.find('\n'));
    }
};

TEST_F(PlayStartX11, TheClickThatCapturesTheCursorBreaksNoBlock) {
    // Walls all round the spawn, so the first click aims at a block whichever way the player faces.
    const auto spawn = bob.own();
    ASSERT_TRUE(spawn);
    const int fx = int(std::floor(spawn->pos.x)), fy = int(std::floor(spawn->pos.y + 0.01f)), fz = int(std::floor(spawn->pos.z));
    room(fx, fy, fz);
    game_test::ClientRun alice(alice_args());
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(bob.until([&] { return logged(alice, "loading complete:"); }, 300s)) << alice.err();
    const std::string window = window_of(alice);
    ASSERT_FALSE(window.empty()) << alice.err();
    // The loading screen stays on the window for seconds after its last line, and the one click
    // sent while it shows would be taken by it: the click waits for the world in play, known by
    // the hotbar, drawn and at rest.
    const auto shot = [&] { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); };
    const auto playing = x11_test::shown_at_rest(shot, x11_test::play_hud_in, [&] { bob.run_for(250ms); }, x11_test::HOTBAR_480);
    if (!playing) {
        if (const auto last = shot()) {
            EXPECT_TRUE(renderer::image::save_png(dir / "not_in_play.png", *last).has_value());
        }
    }
    ASSERT_TRUE(playing) << "awaited the world in play (the hotbar) on the window; last picture in " << dir << "\n"
                         << alice.err();
    // The block alice looks at before any click.
    const auto look = *bob.alice();
    const std::array<float, 3> eye{look.pos.x, look.pos.y + 1.62f, look.pos.z};
    const std::array<float, 3> dir{-std::sin(look.yaw) * std::cos(look.pitch), std::sin(look.pitch),
                                   -std::cos(look.yaw) * std::cos(look.pitch)};
    const auto aimed = game::mirror::raycast_block(bob.world(), eye, dir);
    ASSERT_TRUE(aimed) << "alice aims at no wall";
    const std::array<std::int32_t, 3> wall = aimed->block;
    ASSERT_EQ(bob.block(wall), voxel_core::blocks::STONE);

    // One click; a captured cursor then turns the view (in small steps, which a slow window
    // takes even when the first come before the capture). No second click: a captured cursor's
    // click would break the wall.
    ASSERT_TRUE(xdo({"mousemove", "--window", window, "240", "135"}));
    bob.run_for(300ms);
    ASSERT_TRUE(xdo({"click", "1"}));
    bob.run_for(3000ms);
    EXPECT_EQ(bob.block(wall), voxel_core::blocks::STONE) << "the capturing click broke the aimed block" << alice.err();
    const float pitch = bob.alice()->pitch;
    const bool captured = bob.turn_until(40, [&](float now) { return now < pitch - 0.2f; }, false);
    EXPECT_TRUE(captured) << "the click did not capture the cursor" << alice.err();
    bob.run_for(1000ms);
    EXPECT_EQ(bob.block(wall), voxel_core::blocks::STONE) << alice.err();
    alice.signal(SIGTERM);
    EXPECT_EQ(alice.wait(60s), 0) << alice.err();
}

TEST_F(PlayStartX11, ATeleportWhileTheLoadingScreenShowsIsWhereTheCameraStandsOncePlayBegins) {
    // A roofed room 48 m east of the spawn: from inside it no sky shows.
    const auto spawn = bob.own();
    ASSERT_TRUE(spawn);
    const int fx = int(std::floor(spawn->pos.x)) + 48, fy = int(std::floor(spawn->pos.y + 0.01f)), fz = int(std::floor(spawn->pos.z));
    room(fx, fy, fz);
    game_test::ClientRun alice(alice_args());
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    // As soon as the server has alice, while her client still loads.
    ASSERT_TRUE(bob.until([&] { return bob.knows("alice") && bob.alice(); }, 120s)) << alice.err();
    const auto alice_id = bob.id_of("alice");
    ASSERT_TRUE(alice_id);
    const bool loading = !logged(alice, "loading complete:");
    (void)call("game.teleport", fmt::format(R"({{"player_id": {}, "pos": [{}, {}, {}]}})", *alice_id, fx + 0.5, fy + 0.01,
                                            fz + 0.5));
    if (!loading || logged(alice, "loading complete:")) GTEST_SKIP() << "the load ended before the teleport";
    ASSERT_TRUE(bob.until([&] {
        const auto a = bob.alice();
        return a && std::hypot(a->pos.x - (fx + 0.5f), a->pos.z - (fz + 0.5f)) < 1.0f;
    }, 30s)) << "the server did not move alice";
    ASSERT_TRUE(bob.until([&] { return logged(alice, "loading complete:"); }, 300s)) << alice.err();
    const std::string window = window_of(alice);
    ASSERT_FALSE(window.empty()) << alice.err();
    // Once the room's chunks are drawn, the picture is the room's, not the open sky of the spawn.
    std::optional<renderer::image::Rgba8Image> inside;
    double blue = 0.0;
    for (auto end = std::chrono::steady_clock::now() + 120s; !inside && std::chrono::steady_clock::now() < end;) {
        bob.run_for(1000ms);
        auto now = read_xwd(run_tool("xwd", {"-id", window, "-silent"}));
        if (!now) continue;
        blue = sky_blueness(*now);
        if (blue < 10.0) inside = std::move(now);
    }
    if (auto last = read_xwd(run_tool("xwd", {"-id", window, "-silent"}))) {
        EXPECT_TRUE(renderer::image::save_png(dir / "teleported_while_loading.png", *last).has_value());
    }
    EXPECT_TRUE(inside) << "the top of the picture stays sky-blue (" << blue << "): the camera is not in the room" << alice.err();
    const auto a = bob.alice();
    ASSERT_TRUE(a);
    EXPECT_LT(std::hypot(a->pos.x - (fx + 0.5f), a->pos.z - (fz + 0.5f)), 3.0f) << "alice left the room";
    alice.signal(SIGTERM);
    EXPECT_EQ(alice.wait(60s), 0) << alice.err();
}

}  // namespace
