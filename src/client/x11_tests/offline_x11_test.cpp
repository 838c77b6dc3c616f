// The offline window as the real program runs it: the local world with its free camera under
// Xvfb. (The scripted flythrough takes minutes in a sanitized client and is run by hand.)
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "base/tests/scratch.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/x11_tools.hpp"
#include "platform/files.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Image = renderer::image::Rgba8Image;

fs::path scratch(std::string_view name) {
    const fs::path p = test_scratch::own_folder(TZN_TEST_SCRATCH, name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// The sky: blue well above red and above green, at any exposure (the lit sky of a low sun is a
// darker blue than the basic pass's clear colour; the grass is greener than it is blue).
bool skyish(const Image& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
    return p[2] > p[0] + 30 && p[2] > p[1];
}

double sky_share(const Image& img, std::uint32_t y0, std::uint32_t y1) {
    std::size_t n = 0, sky = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x, ++n) sky += skyish(img, x, y);
    return n == 0 ? 0.0 : double(sky) / double(n);
}

// The share of columns x0..x1 that is dark: the admin panel's card, neither sky nor grass.
double dark_share(const Image& img, std::uint32_t x0, std::uint32_t x1) {
    std::size_t n = 0, dark = 0;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = x0; x < x1; ++x, ++n) {
            const std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
            dark += std::max({p[0], p[1], p[2]}) < 90;
        }
    return n == 0 ? 0.0 : double(dark) / double(n);
}

// The pixels of columns x0..x1 that changed by more than a quarter of the range: the panel's
// glyphs, not the drifting clouds that its translucent card lets through faintly.
std::size_t glyph_changes(const Image& a, const Image& b, std::uint32_t x0, std::uint32_t x1) {
    if (a.pixels.size() != b.pixels.size()) return a.pixels.size() / 4;
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::size_t at = (std::size_t(y) * a.width + x) * 4;
            bool differs = false;
            for (int c = 0; c < 3; ++c) differs = differs || std::abs(int{a.pixels[at + c]} - int{b.pixels[at + c]}) > 64;
            n += differs;
        }
    return n;
}

// The offline window as the window tests drive it, without --exit-after: an ordinary window on
// the screen, which xdotool can reach, the run ended at the close. What is read is the sky over
// the grass, the panel and its read-out: the features that cost a sanitized client on llvmpipe
// most of a frame are off (under load the clouds, the occlusion and the far weather held it
// under a frame a second, and each step here waits on frames), and no cloud drifts behind the
// panel's card.
const std::vector<std::string> QUIET_WINDOW = {
    "--offline", "--worldgen", "flat", "--preset", "low", "--disable",
    "shadows,lod,clouds,foliage,creatures,water,ssao,relief,blocklight,moonshadows,weather", "--resolution", "480x270"};

std::string offline_window() {
    std::string id;
    for (const auto end = std::chrono::steady_clock::now() + 300s; id.empty() && std::chrono::steady_clock::now() < end;) {
        id = x11_test::run_tool("xdotool", {"search", "--name", "terravell-zint offline"});
        if (id.empty()) std::this_thread::sleep_for(200ms);
    }
    return id.substr(0, id.find('\n'));
}

std::optional<Image> screen_of(const std::string& id) { return x11_test::read_xwd(x11_test::run_tool("xwd", {"-id", id, "-silent"})); }

// The built world on the screen: sky at the top, and not sky everywhere.
bool world_drawn(const Image& shot) {
    return sky_share(shot, 0, shot.height / 8) > 0.5 && sky_share(shot, 0, shot.height) < 0.9;
}

// The share of pixels with a channel above a quarter of the range.
double lit_share(const Image& img) {
    std::size_t lit = 0;
    for (std::size_t at = 0; at + 3 < img.pixels.size(); at += 4)
        lit += std::max({img.pixels[at], img.pixels[at + 1], img.pixels[at + 2]}) > 64;
    return img.pixels.empty() ? 0.0 : double(lit) / double(img.pixels.size() / 4);
}

// The shot once `done` holds for it, none after the deadline.
template <class Done>
std::optional<Image> screen_until(const std::string& id, Done&& done, std::chrono::seconds limit = 60s) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (std::optional<Image> shot = screen_of(id); shot && done(*shot)) return shot;
        std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
}

TEST(OfflineX11, TheWindowShowsTheLocalWorldAndWFliesTheCamera) {
    x11_test::skip_leak_check_in_children();
    game_test::ClientRun run(QUIET_WINDOW);
    ASSERT_TRUE(run.started());
    const std::string id = offline_window();
    ASSERT_FALSE(id.empty()) << run.err();
    const auto screen = [&] { return screen_of(id); };
    const std::optional<Image> before = screen_until(id, world_drawn, 300s);
    ASSERT_TRUE(before) << run.err();
    // Sky above, ground below: the flat world's grass.
    EXPECT_LT(sky_share(*before, 0, before->height), 0.9);
    EXPECT_TRUE(renderer::image::save_png(fs::path(TZN_TEST_SCRATCH) / "offline_window.png", *before).has_value());
    ASSERT_TRUE(x11_test::xdo({"mousemove", "--window", id, "240", "135"}));
    // F2 opens the admin panel over the world (its dark card on the right), its Flight section
    // reading out the free camera's position, which stands while the panel is open.
    ASSERT_LT(dark_share(*before, before->width / 2, before->width), 0.1);
    const auto card = [&](bool open) {
        for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            std::optional<Image> shot = screen();
            if (shot && (dark_share(*shot, shot->width / 2, shot->width) > 0.3) == open) return shot;
            std::this_thread::sleep_for(200ms);
        }
        return std::optional<Image>{};
    };
    // The open panel once two pictures half a second apart show the same glyphs on it.
    const auto panel_at_rest = [&]() -> std::optional<Image> {
        std::optional<Image> previous = card(true);
        for (const auto end = std::chrono::steady_clock::now() + 60s; previous && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(500ms);
            std::optional<Image> next = card(true);
            if (next && glyph_changes(*previous, *next, next->width / 2, next->width) <= 2) return next;
            previous = std::move(next);
        }
        return std::optional<Image>{};
    };
    ASSERT_TRUE(x11_test::xdo({"key", "F2"}));
    const std::optional<Image> still = panel_at_rest();
    ASSERT_TRUE(still) << "the admin panel at rest\n" << run.err();
    EXPECT_TRUE(renderer::image::save_png(fs::path(TZN_TEST_SCRATCH) / "offline_window_admin_panel.png", *still).has_value());
    // With the panel shut, W flies the camera; opened again, its position read-out has changed.
    // A slow client may take a while for a metre: W is held a second at a time until it has.
    std::optional<Image> moved;
    std::size_t changed = 0;
    for (const auto end = std::chrono::steady_clock::now() + 60s; changed < 8 && std::chrono::steady_clock::now() < end;) {
        ASSERT_TRUE(x11_test::xdo({"key", "F2"}));
        ASSERT_TRUE(card(false)) << "the panel shut";
        ASSERT_TRUE(x11_test::xdo({"keydown", "w"}));
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(x11_test::xdo({"keyup", "w"}));
        ASSERT_TRUE(x11_test::xdo({"key", "F2"}));
        moved = panel_at_rest();
        ASSERT_TRUE(moved) << "the admin panel at rest after the flight\n" << run.err();
        changed = glyph_changes(*still, *moved, moved->width / 2, moved->width);
    }
    EXPECT_GE(changed, 8u) << "the position read-out after holding W\n" << run.err();
    if (moved) {
        EXPECT_TRUE(renderer::image::save_png(fs::path(TZN_TEST_SCRATCH) / "offline_window_moved.png", *moved).has_value());
    }
    run.signal(SIGTERM);
    run.wait(60s);
}

TEST(OfflineX11, AWindowGrownPastTheLargestTargetSideIsStillDrawnAndShowsTheWorldOnceBack) {
    // A window manager may give the window more than any device makes a target of (a window
    // spread over several monitors): the frames fill what they can of it and the drawing goes on.
    x11_test::skip_leak_check_in_children();
    game_test::ClientRun run(QUIET_WINDOW);
    ASSERT_TRUE(run.started());
    const std::string id = offline_window();
    ASSERT_FALSE(id.empty()) << run.err();
    ASSERT_TRUE(screen_until(id, world_drawn, 300s)) << run.err();
    // At the screen's left edge, so that a shot holds the window's first columns.
    ASSERT_TRUE(x11_test::xdo({"windowmove", id, "0", "0"}));
    ASSERT_TRUE(x11_test::xdo({"windowsize", id, "16385", "100"}));
    // So wide a view is haze from side to side; a window whose frames stopped keeps at most
    // the old picture's corner lit.
    const auto wide = screen_until(id, [](const Image& shot) { return shot.height == 100 && lit_share(shot) > 0.9; });
    EXPECT_TRUE(wide) << run.err();
    if (wide) {
        EXPECT_TRUE(renderer::image::save_png(fs::path(TZN_TEST_SCRATCH) / "offline_window_wide.png", *wide).has_value());
    }
    ASSERT_TRUE(x11_test::xdo({"windowsize", id, "480", "270"}));
    EXPECT_TRUE(screen_until(id, [](const Image& shot) { return shot.width == 480 && world_drawn(shot); })) << run.err();
    EXPECT_EQ(run.err().find("ERROR renderer"), std::string::npos) << run.err();
    run.signal(SIGTERM);
    run.wait(60s);
}

TEST(OfflineX11, AnExitAfterRunShowsThePresetInItsTitleAndEndsWithZero) {
    x11_test::skip_leak_check_in_children();
    game_test::ClientRun run({"--offline", "--worldgen", "flat", "--seed", "7", "--preset", "low", "--disable", "shadows,lod",
                              "--resolution", "320x180", "--exit-after", "5"});
    ASSERT_TRUE(run.started());
    const std::string title = "terravell-zint offline (flat seed 7, low)";
    // xdotool takes a pattern: the window of this process, its name then read back whole.
    std::string name;
    for (const auto end = std::chrono::steady_clock::now() + 60s; name.empty() && std::chrono::steady_clock::now() < end;) {
        std::string id = x11_test::run_tool("xdotool", {"search", "--pid", std::to_string(run.pid()), "--name", "terravell-zint offline"});
        id = id.substr(0, id.find('\n'));
        if (!id.empty()) name = x11_test::run_tool("xdotool", {"getwindowname", id});
        if (name.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(name.substr(0, name.find('\n')), title) << run.err();
    EXPECT_EQ(run.wait(300s), 0) << run.err();
}

TEST(OfflineX11, ARunWithASoundLogWritesItAtItsEnd) {
    x11_test::skip_leak_check_in_children();
    // A device that plays into nothing: the mix runs as on a sound card.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const fs::path log_path = scratch("offline-sound") / "sound.jsonl";
    game_test::ClientRun run({"--offline", "--worldgen", "flat", "--preset", "low", "--disable", "shadows,lod",
                              "--resolution", "320x180", "--exit-after", "20", "--audio", "mono", "--volume", "0.5",
                              "--sound-log", log_path.string()});
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.wait(300s), 0) << run.err();
    EXPECT_NE(run.err().find("sound: device stream 48000 Hz"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("sound stats: backend=device rate=48000"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("sound: wrote " + log_path.string()), std::string::npos) << run.err();
    const std::string log = platform::read_file(log_path, 1 << 26).value_or("");
    ASSERT_FALSE(log.empty()) << "no sound log at " << log_path << "\n" << run.err();
    // The options reached the engine: its output is mono at half volume.
    std::istringstream lines(log);
    std::string output;
    for (std::string line; output.empty() && std::getline(lines, line);) {
        if (line.find("\"kind\":\"bus\"") != std::string::npos && line.find("\"mono\"") != std::string::npos) output = line;
    }
    EXPECT_NE(output.find("\"gain_db\":-6.02"), std::string::npos) << log.substr(0, 2000);
    EXPECT_TRUE(log.ends_with("\"kind\":\"meta\"}\n")) << "the meta line closes the log";
}

TEST(OfflineX11, WithoutAnAudioDeviceTheNullBackEndDecidesAndLogsEverything) {
    x11_test::skip_leak_check_in_children();
    // A driver SDL does not have: no device opens.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    const fs::path log_path = scratch("offline-null-sound") / "sound.jsonl";
    game_test::ClientRun run({"--offline", "--worldgen", "flat", "--preset", "low", "--disable", "shadows,lod",
                              "--resolution", "320x180", "--exit-after", "20", "--sound-log", log_path.string()});
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.wait(300s), 0) << run.err();
    EXPECT_NE(run.err().find("sound: no audio device ("), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("); Null backend"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("sound stats: backend=null rate=na block=na realtime=na"), std::string::npos) << run.err();
    const std::string log = platform::read_file(log_path, 1 << 26).value_or("");
    ASSERT_FALSE(log.empty()) << "no sound log at " << log_path << "\n" << run.err();
    EXPECT_TRUE(log.ends_with("\"kind\":\"meta\"}\n")) << "the meta line closes the log";
}

}  // namespace
