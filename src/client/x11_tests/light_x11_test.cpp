// Block light as a player meets it, under Xvfb: the real server at midnight walls a real
// client's player into a small dark cave through its developer bridge, a torch is set in it and
// broken again, and the window's X screenshots show the cave lit and dark; the client's light
// line gives the frames it took. With four torches in the cave the high preset lights four pool
// point lights, the medium preset has none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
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

// One debug line of the client's light state: "frame=F emitters=E pages=P pool=K/N".
struct LightLine {
    std::uint64_t frame = 0, emitters = 0, pages = 0, pool_shown = 0, pool_lights = 0;
};

std::vector<LightLine> light_lines(const std::string& err) {
    std::vector<LightLine> out;
    std::istringstream in(err);
    constexpr std::string_view KEY = "client::light::state: ";
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(KEY);
        if (at == std::string::npos) continue;
        LightLine l;
        if (std::sscanf(line.c_str() + at + KEY.size(), "frame=%lu emitters=%lu pages=%lu pool=%lu/%lu", &l.frame, &l.emitters,
                        &l.pages, &l.pool_shown, &l.pool_lights) == 5)
            out.push_back(l);
    }
    return out;
}

// The first line after `from` (a count of lines) that meets the condition.
template <class F>
std::optional<LightLine> first_line(const std::string& err, std::size_t from, F&& condition) {
    const auto lines = light_lines(err);
    for (std::size_t i = from; i < lines.size(); ++i)
        if (condition(lines[i])) return lines[i];
    return std::nullopt;
}

struct LightX11 : ::testing::Test {
    const std::string endpoint_name = "light-x11-" + std::to_string(::getpid());
    // The server writes its endpoint under its working folder, which is ours.
    const std::filesystem::path endpoint = std::filesystem::current_path() / "target" / "devtool" / endpoint_name;
    std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "light-x11");
    std::optional<std::string> saved_log;
    void SetUp() override {
        std::filesystem::create_directories(dir);
        for (const char* base : {"low", "medium", "high"})
            std::ofstream(dir / fmt::format("{}.json", base))
                << fmt::format(R"({{"graphics": {{"preset": "custom", "base": "{}", "radius": 4}}}})", base) << "\n";
        x11_test::skip_leak_check_in_children();
        // The client's light line, with every other target at its usual level.
        if (const char* log = std::getenv("TZN_LOG")) saved_log = log;
        setenv("TZN_LOG", "info,client::light::state=debug", 1);
    }
    void TearDown() override {
        std::filesystem::remove_all(endpoint);
        if (saved_log) setenv("TZN_LOG", saved_log->c_str(), 1);
        else unsetenv("TZN_LOG");
    }

    base::json::Value call(std::string_view method, const std::string& params) {
        return x11_test::bridge_call(endpoint, method, params);
    }
    void fill(std::array<int, 3> lo, std::array<int, 3> hi, std::string_view block) {
        x11_test::bridge_fill(endpoint, lo, hi, block);
    }
};

// The real server at midnight and alice's client with the settings of one preset, joined and
// walled into a room 7 blocks across and 4 high around her feet.
struct CaveRun {
    LightX11& t;
    session_test::SessionServer server;
    std::optional<game::net::SocketAddr> addr;
    std::optional<game_test::ClientRun> alice;
    Watcher bob;
    std::string window;
    int fx = 0, fy = 0, fz = 0;
    float yaw = 0.0f;

    CaveRun(LightX11& test, const std::string& name, const std::string& preset)
        : t(test), server(name, {"--time-of-day", "0.0", "--devtools", "--devtools-name", test.endpoint_name}) {
        addr = server.address();
        if (!addr) return;
        alice.emplace(std::vector<std::string>{"--connect", addr->to_string(), "--name", "alice", "--settings",
                                               (t.dir / (preset + ".json")).string(), "--resolution", "480x270", "--disable",
                                               "shadows,lod"});
    }
    // Every wait drains the server's output too: a full pipe would stall it.
    template <class F>
    bool until(F&& condition, std::chrono::milliseconds limit) {
        return bob.until([&] {
            return condition();
        }, limit);
    }
    std::optional<renderer::image::Rgba8Image> screen() { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); }
    std::size_t lines() const { return light_lines(alice->err()).size(); }
    // The first light line after `from` lines that meets the condition, waited for.
    template <class F>
    std::optional<LightLine> line_after(std::size_t from, F&& condition, std::chrono::milliseconds limit) {
        std::optional<LightLine> found;
        (void)until([&] { return (found = first_line(alice->err(), from, condition)).has_value(); }, limit);
        return found;
    }
    void set_block(std::array<std::int32_t, 3> p, std::string_view block, std::uint8_t id) {
        (void)t.call("game.set_block", fmt::format(R"({{"pos": [{}, {}, {}], "block": "{}"}})", p[0], p[1], p[2], block));
        EXPECT_TRUE(until([&] { return bob.block(p) == id; }, 30s)) << server.err();
    }

    // Joins, finds the window and builds the room; false (with a failure) when something is missing.
    bool enter() {
        EXPECT_TRUE(addr) << server.err();
        if (!addr || !alice->started()) return false;
        EXPECT_TRUE(bob.connect(*addr));
        EXPECT_TRUE(until([&] { return bob.knows("alice") && bob.alice(); }, 60s)) << alice->err() << server.err();
        // Waits that do not update bob would let his connection time out.
        const auto logged = [&](std::string_view text) {
            return alice->err().find(text) != std::string::npos || alice->out().find(text) != std::string::npos;
        };
        EXPECT_TRUE(until([&] { return logged("initial load complete"); }, 90s)) << alice->err();
        EXPECT_TRUE(until([&] { return logged("loading complete:"); }, 90s)) << alice->err();
        window = run_tool("xdotool", {"search", "--name", "terravell-zint alice"});
        EXPECT_FALSE(window.empty()) << alice->err();
        if (window.empty() || !bob.alice()) return false;
        window = window.substr(0, window.find('\n'));
        EXPECT_TRUE(until([&] { return std::filesystem::exists(t.endpoint / "endpoint.json"); }, test_waits::LIMIT))
            << "the bridge's endpoint file\n" << server.err();
        const auto at = *bob.alice();
        fx = int(std::floor(at.pos.x)), fy = int(std::floor(at.pos.y + 0.01f)), fz = int(std::floor(at.pos.z));
        yaw = at.yaw;
        t.fill({fx - 4, fy + 4, fz - 4}, {fx + 4, fy + 4, fz + 4}, "stone");
        t.fill({fx - 4, fy, fz - 4}, {fx - 4, fy + 3, fz + 4}, "stone");
        t.fill({fx + 4, fy, fz - 4}, {fx + 4, fy + 3, fz + 4}, "stone");
        t.fill({fx - 3, fy, fz - 4}, {fx + 3, fy + 3, fz - 4}, "stone");
        t.fill({fx - 3, fy, fz + 4}, {fx + 3, fy + 3, fz + 4}, "stone");
        const std::array<std::int32_t, 3> roof{fx, fy + 4, fz};
        EXPECT_TRUE(until([&] { return bob.block(roof) == voxel_core::blocks::STONE; }, 30s)) << server.err();
        return !::testing::Test::HasFailure();
    }
    void leave() {
        alice->signal(SIGTERM);
        EXPECT_EQ(alice->wait(30s), 0) << alice->err();
    }
};

bool can_run_window_tests() { return game_test::open_display() && !run_tool("xdotool", {"version"}).empty(); }

TEST_F(LightX11, ATorchSetInADarkCaveBrightensTheWindowAndBreakingItDarkensIt) {
    if (!can_run_window_tests()) GTEST_SKIP() << "no DISPLAY or no xdotool";
    CaveRun run(*this, "LightX11Cave", "low");
    if (run.alice && !run.alice->started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(run.enter());

    // The room's picture once the window has drawn it and the exposure has settled: a loaded
    // machine draws a frame every few seconds, so a still picture alone may be the open sky's.
    std::optional<renderer::image::Rgba8Image> dark;
    double previous = -1.0;
    (void)run.until([&] {
        (void)run.until([] { return false; }, 1500ms);
        dark = run.screen();
        if (!dark) return false;
        const double now = mean_luma(*dark);
        const bool still = std::abs(now - previous) < 0.5;
        previous = now;
        return still && now < 40.0;
    }, 180s);
    ASSERT_TRUE(dark);
    EXPECT_LT(mean_luma(*dark), 40.0) << "the closed room at midnight is dark";
    EXPECT_TRUE(renderer::image::save_png(dir / "cave_dark_x11.png", *dark).has_value());
    const double dark_luma = mean_luma(*dark);

    // A torch two blocks in front of alice, on the floor. The client's light line gives the frame
    // in which it learnt of the torch and the first frame drawn with its light on the GPU.
    const int ahead_x = run.fx + int(std::lround(-std::sin(run.yaw) * 2.0f)), ahead_z = run.fz + int(std::lround(-std::cos(run.yaw) * 2.0f));
    const std::array<std::int32_t, 3> torch{ahead_x, run.fy, ahead_z};
    const std::size_t before = run.lines();
    run.set_block(torch, "torch", voxel_core::blocks::TORCH);
    const auto known = run.line_after(before, [](const LightLine& l) { return l.emitters > 0; }, 60s);
    ASSERT_TRUE(known) << "the client never knew the torch\n" << run.alice->err();
    const auto lit_line = run.line_after(before, [](const LightLine& l) { return l.emitters > 0 && l.pages > 0; }, 60s);
    ASSERT_TRUE(lit_line) << "the torch's light never reached a page\n" << run.alice->err();
    EXPECT_LE(lit_line->frame, known->frame + 30) << "the torch known at frame " << known->frame << ", drawn lit at " << lit_line->frame;
    std::optional<renderer::image::Rgba8Image> lit;
    const bool brightened = run.until([&] {
        lit = run.screen();
        return lit && mean_luma(*lit) > dark_luma + 12.0;
    }, 60s);
    ASSERT_TRUE(lit);
    EXPECT_TRUE(renderer::image::save_png(dir / "cave_torch_x11.png", *lit).has_value());
    ASSERT_TRUE(brightened) << "the torch did not light the cave: " << dark_luma << " then " << mean_luma(*lit) << "\n" << run.alice->err();
    const double lit_luma = mean_luma(*lit);

    // Broken again, the cave goes dark: no light source, then no page.
    const std::size_t before_break = run.lines();
    run.set_block(torch, "air", voxel_core::blocks::AIR);
    const auto gone = run.line_after(before_break, [](const LightLine& l) { return l.emitters == 0; }, 60s);
    ASSERT_TRUE(gone) << run.alice->err();
    const auto dark_line = run.line_after(before_break, [](const LightLine& l) { return l.emitters == 0 && l.pages == 0; }, 60s);
    ASSERT_TRUE(dark_line) << run.alice->err();
    EXPECT_LE(dark_line->frame, gone->frame + 30) << "the torch gone at frame " << gone->frame << ", dark at " << dark_line->frame;
    std::optional<renderer::image::Rgba8Image> broken;
    const bool darkened = run.until([&] {
        broken = run.screen();
        return broken && mean_luma(*broken) < lit_luma - 0.5 * (lit_luma - dark_luma);
    }, 60s);
    ASSERT_TRUE(broken);
    EXPECT_TRUE(renderer::image::save_png(dir / "cave_broken_x11.png", *broken).has_value());
    EXPECT_TRUE(darkened) << "breaking the torch left the cave lit: " << lit_luma << " then " << mean_luma(*broken);
    std::cerr << "cave luma: dark " << dark_luma << ", torch " << lit_luma << ", broken " << mean_luma(*broken) << "; frames: torch known "
              << known->frame << ", lit " << lit_line->frame << ", gone " << gone->frame << ", dark " << dark_line->frame << "\n";
    run.leave();
}

// Four torches in the room's corners, four cells: the high preset shows a pool point light at
// each (with cube shadows: only the sun's are switched off), the medium preset has no pool.
TEST_F(LightX11, FourTorchesLightFourPoolLightsOnTheHighPresetAndNoneOnMedium) {
    if (!can_run_window_tests()) GTEST_SKIP() << "no DISPLAY or no xdotool";
    struct Case {
        const char* preset;
        std::uint64_t lights;
    };
    for (const Case c : {Case{"high", 4}, Case{"medium", 0}}) {
        SCOPED_TRACE(c.preset);
        CaveRun run(*this, std::string("LightX11Pool-") + c.preset, c.preset);
        if (run.alice && !run.alice->started()) GTEST_SKIP() << "the client program is not built beside the tests";
        ASSERT_TRUE(run.enter());
        const std::size_t before = run.lines();
        for (const int dx : {-3, 3})
            for (const int dz : {-3, 3}) run.set_block({run.fx + dx, run.fy, run.fz + dz}, "torch", voxel_core::blocks::TORCH);
        const auto all = run.line_after(before, [](const LightLine& l) { return l.emitters >= 4 && l.pages > 0; }, 60s);
        ASSERT_TRUE(all) << run.alice->err();
        EXPECT_EQ(all->pool_lights, c.lights) << "pool entities";
        // The pool lists its cells a tenth of a second after a change at most and fades them in.
        const auto shown = run.line_after(before, [&](const LightLine& l) { return l.emitters >= 4 && l.pool_shown == c.lights; }, 60s);
        EXPECT_TRUE(shown) << run.alice->err();
        for (const LightLine& l : light_lines(run.alice->err()))
            std::cerr << c.preset << ": frame " << l.frame << " emitters " << l.emitters << " pages " << l.pages << " pool "
                      << l.pool_shown << "/" << l.pool_lights << "\n";
        if (c.lights == 0) {
            for (const LightLine& l : light_lines(run.alice->err())) {
                EXPECT_EQ(l.pool_lights, 0u) << "at frame " << l.frame;
            }
        }
        // The window shows the lit room (a loaded machine draws it seconds after the light line).
        std::optional<renderer::image::Rgba8Image> shot;
        EXPECT_TRUE(run.until([&] {
            shot = run.screen();
            return shot && mean_luma(*shot) > 60.0;
        }, 90s));
        if (shot) {
            EXPECT_TRUE(renderer::image::save_png(dir / fmt::format("pool_{}_x11.png", c.preset), *shot).has_value());
        }
        run.leave();
        std::filesystem::remove_all(endpoint);
    }
}

}  // namespace
