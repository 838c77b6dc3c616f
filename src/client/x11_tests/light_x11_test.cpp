// Block light as a player meets it, under Xvfb: the real server at midnight walls a real
// client's player into a small dark cave through its developer bridge, a torch is set in it and
// broken again, and the window's X screenshots show the cave lit and dark.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
#include "game/testing/bridge_client.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"

namespace {

using namespace std::chrono_literals;
using x11_test::read_xwd;
using x11_test::run_tool;
using x11_test::Watcher;
using x11_test::xdo;

// The mean luma of the picture's middle, above the HUD's bottom rows.
double mean_luma(const renderer::image::Rgba8Image& img) {
    double sum = 0.0, n = 0.0;
    for (std::uint32_t y = img.height / 10; y < img.height * 7 / 10; ++y)
        for (std::uint32_t x = img.width / 10; x < img.width * 9 / 10; ++x, n += 1.0) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        }
    return sum / n;
}

struct LightX11 : ::testing::Test {
    const std::string endpoint_name = "light-x11-" + std::to_string(::getpid());
    // The server writes its endpoint under its working folder, which is ours.
    const std::filesystem::path endpoint = std::filesystem::current_path() / "target" / "devtool" / endpoint_name;
    std::filesystem::path dir = std::filesystem::path(TZN_TEST_SCRATCH) / endpoint_name;
    void SetUp() override {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "settings.json") << R"({"graphics": {"preset": "custom", "base": "low", "radius": 4}})" << "\n";
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(endpoint); }

    // One bridge call on a fresh connection (the endpoint drops a connection silent for 5 s).
    base::json::Value call(std::string_view method, const std::string& params) {
        auto info = game::testing::read_endpoint(endpoint);
        EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().message);
        if (!info) return {};
        auto client = game::testing::BridgeClient::connect(info->addr, info->token);
        EXPECT_TRUE(client.has_value());
        if (!client) return {};
        auto value = base::json::parse(params);
        EXPECT_TRUE(value.has_value()) << params;
        auto r = client->call(method, value ? *value : base::json::Value());
        EXPECT_TRUE(r.has_value()) << method << " " << params << ": " << (r ? "" : r.error().message);
        return r ? *r : base::json::Value();
    }
    void fill(std::array<int, 3> lo, std::array<int, 3> hi, std::string_view block) {
        (void)call("game.fill", fmt::format(R"({{"min": [{}, {}, {}], "max": [{}, {}, {}], "block": "{}"}})", lo[0], lo[1], lo[2],
                                            hi[0], hi[1], hi[2], block));
    }
};

TEST_F(LightX11, ATorchSetInADarkCaveBrightensTheWindowAndBreakingItDarkensIt) {
    if (!game_test::has_display()) GTEST_SKIP() << "no DISPLAY";
    if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
    session_test::SessionServer server("LightX11Cave", {"--time-of-day", "0.0", "--devtools", "--devtools-name", endpoint_name});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    game_test::ClientRun alice({"--connect", addr->to_string(), "--name", "alice", "--settings", (dir / "settings.json").string(),
                                "--resolution", "480x270", "--disable", "shadows,lod"});
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    Watcher bob;
    ASSERT_TRUE(bob.connect(*addr));
    // Every wait drains the server's output too: a full pipe would stall it.
    const auto until = [&](auto&& condition, std::chrono::milliseconds limit) {
        return bob.until([&] {
            server.pump();
            return condition();
        }, limit, alice);
    };
    ASSERT_TRUE(until([&] { return bob.knows("alice") && bob.alice(); }, 60s)) << alice.err() << server.err();
    ASSERT_TRUE(alice.wait_for("initial load complete", 60s)) << alice.err();
    ASSERT_TRUE(until([&] { return alice.err().find("loading complete:") != std::string::npos; }, 60s)) << alice.err();
    std::string id = run_tool("xdotool", {"search", "--name", "terravell-zint alice"});
    ASSERT_FALSE(id.empty()) << alice.err();
    id = id.substr(0, id.find('\n'));
    const auto screen = [&] { return read_xwd(run_tool("xwd", {"-id", id, "-silent"})); };
    ASSERT_TRUE(until([&] { return std::filesystem::exists(endpoint / "endpoint.json"); }, 20s)) << server.err();

    // Walls and a roof of stone around alice's feet, the flat world's ground below: a closed
    // room 7 blocks across and 4 high.
    const auto at = *bob.alice();
    const int fx = int(std::floor(at.pos.x)), fy = int(std::floor(at.pos.y + 0.01f)), fz = int(std::floor(at.pos.z));
    fill({fx - 4, fy + 4, fz - 4}, {fx + 4, fy + 4, fz + 4}, "stone");
    fill({fx - 4, fy, fz - 4}, {fx - 4, fy + 3, fz + 4}, "stone");
    fill({fx + 4, fy, fz - 4}, {fx + 4, fy + 3, fz + 4}, "stone");
    fill({fx - 3, fy, fz - 4}, {fx + 3, fy + 3, fz - 4}, "stone");
    fill({fx - 3, fy, fz + 4}, {fx + 3, fy + 3, fz + 4}, "stone");
    const std::array<std::int32_t, 3> roof{fx, fy + 4, fz};
    ASSERT_TRUE(until([&] { return bob.block(roof) == voxel_core::blocks::STONE; }, 30s)) << server.err();

    // The room's picture once the window has drawn it and the exposure has settled.
    std::optional<renderer::image::Rgba8Image> dark;
    double previous = -1.0;
    (void)until([&] {
        (void)until([] { return false; }, 1500ms);
        dark = screen();
        if (!dark) return false;
        const double now = mean_luma(*dark);
        const bool still = std::abs(now - previous) < 0.5;
        previous = now;
        return still;
    }, 90s);
    ASSERT_TRUE(dark);
    EXPECT_TRUE(renderer::image::save_png(dir / "cave_dark_x11.png", *dark).has_value());
    const double dark_luma = mean_luma(*dark);

    // A torch two blocks in front of alice, on the floor.
    const int ahead_x = fx + int(std::lround(-std::sin(at.yaw) * 2.0f)), ahead_z = fz + int(std::lround(-std::cos(at.yaw) * 2.0f));
    const std::array<std::int32_t, 3> torch{ahead_x, fy, ahead_z};
    (void)call("game.set_block", fmt::format(R"({{"pos": [{}, {}, {}], "block": "torch"}})", torch[0], torch[1], torch[2]));
    ASSERT_TRUE(until([&] { return bob.block(torch) == voxel_core::blocks::TORCH; }, 30s)) << server.err();
    std::optional<renderer::image::Rgba8Image> lit;
    const auto placed = std::chrono::steady_clock::now();
    const bool brightened = until([&] {
        lit = screen();
        return lit && mean_luma(*lit) > dark_luma + 12.0;
    }, 60s);
    const auto lit_after = std::chrono::steady_clock::now() - placed;
    ASSERT_TRUE(lit);
    EXPECT_TRUE(renderer::image::save_png(dir / "cave_torch_x11.png", *lit).has_value());
    ASSERT_TRUE(brightened) << "the torch did not light the cave: " << dark_luma << " then " << mean_luma(*lit) << "\n" << alice.err();
    const double lit_luma = mean_luma(*lit);

    // Broken again, the cave goes dark.
    (void)call("game.set_block", fmt::format(R"({{"pos": [{}, {}, {}], "block": "air"}})", torch[0], torch[1], torch[2]));
    ASSERT_TRUE(until([&] { return bob.block(torch) == voxel_core::blocks::AIR; }, 30s)) << server.err();
    std::optional<renderer::image::Rgba8Image> broken;
    const bool darkened = until([&] {
        broken = screen();
        return broken && mean_luma(*broken) < lit_luma - 0.5 * (lit_luma - dark_luma);
    }, 60s);
    ASSERT_TRUE(broken);
    EXPECT_TRUE(renderer::image::save_png(dir / "cave_broken_x11.png", *broken).has_value());
    EXPECT_TRUE(darkened) << "breaking the torch left the cave lit: " << lit_luma << " then " << mean_luma(*broken);
    std::cerr << "cave luma: dark " << dark_luma << ", torch " << lit_luma << " after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(lit_after).count() << " ms, broken " << mean_luma(*broken)
              << "\n";

    alice.signal(SIGTERM);
    EXPECT_EQ(alice.wait(30s), 0) << alice.err();
}

}  // namespace
