// The interface's sounds as a player makes them, under Xvfb: the real client in a local world
// with its sound log on; Escape's pause menu opens and closes with its cues and a hotbar key
// clicks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "platform/files.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11_test::run_tool;
using x11_test::xdo;

fs::path scratch(std::string_view name) {
    const fs::path p = test_scratch::own_folder(TZN_TEST_SCRATCH, name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// The slots of the sound log's interface starts, in the order they played.
std::vector<std::string> ui_starts(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"kind\":\"start\"") == std::string::npos) continue;
        const std::size_t at = line.find("\"slot\":\"ui.");
        if (at == std::string::npos) continue;
        const std::size_t from = at + 8;
        out.push_back(line.substr(from, line.find('"', from) - from));
    }
    return out;
}

class SoundX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
        x11_test::skip_leak_check_in_children();
        // A device that plays into nothing: the mix runs as on a sound card.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(SoundX11, EscapesPauseMenuAndAHotbarKeyAreHeardInTheSoundLog) {
    session_test::SessionServer maker("sound-x11-world");
    ASSERT_TRUE(maker.address()) << maker.err();
    ASSERT_EQ(maker.stop(), 0);
    const fs::path world = maker.world();
    const fs::path data = scratch("sound-x11-data");
    const fs::path log_path = data / "sound.jsonl";
    x11_test::write_light_settings(data / "settings.json");
    game_test::ClientRun run({"--singleplayer", world.string(), "--data-dir", data.string(), "--settings",
                              (data / "settings.json").string(), "--name", "bot", "--resolution", "480x270", "--disable",
                              "shadows,lod", "--sound-log", log_path.string()});
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(run.wait_for("loading complete", 300s)) << "awaited \"loading complete\"\n" << run.err();
    const std::string id = run_tool("xdotool", {"search", "--pid", std::to_string(run.pid()), "--name", "terravell-zint"});
    ASSERT_FALSE(id.empty()) << run.err();
    const std::string window = id.substr(0, id.find('\n'));
    const auto server_log = [&] { return platform::read_file(world / "server.log", 1 << 22).value_or(""); };

    const auto shot = [&] { return x11_test::read_xwd(run_tool("xwd", {"-id", window, "-silent"})); };
    const auto server_has = [&](std::string_view line) {
        for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            if (server_log().find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };

    // Escape opens the pause menu and closes it again; the world's server hears of both.
    ASSERT_TRUE(xdo({"mousemove", "--window", window, "240", "135"}));
    ASSERT_TRUE(xdo({"key", "Escape"}));
    ASSERT_TRUE(server_has("host: paused")) << "awaited \"host: paused\" in the world's server.log\n" << run.err();
    ASSERT_TRUE(xdo({"key", "Escape"}));
    ASSERT_TRUE(server_has("host: resumed")) << "awaited \"host: resumed\" in the world's server.log\n" << run.err();

    // A hotbar key moves the selection along the bar at the bottom of the window.
    const x11_test::Region bar{0, 270 * 3 / 4, 480, 270};
    std::optional<renderer::image::Rgba8Image> before = shot();
    ASSERT_TRUE(before);
    bool still = false;
    for (const auto end = std::chrono::steady_clock::now() + 60s; !still && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(300ms);
        auto next = shot();
        ASSERT_TRUE(next);
        still = x11_test::changed(*before, *next, bar).count == 0;
        before = std::move(next);
    }
    ASSERT_TRUE(still) << "awaited a still hotbar after the menu closed";
    ASSERT_TRUE(xdo({"key", "3"}));
    bool moved = false;
    for (const auto end = std::chrono::steady_clock::now() + 60s; !moved && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(200ms);
        const auto now = shot();
        moved = now && x11_test::changed(*before, *now, bar).count > 20;
    }
    ASSERT_TRUE(moved) << "awaited the hotbar's selection to move";

    // The log is written at the exit a terminate signal asks for.
    run.signal(SIGTERM);
    ASSERT_EQ(run.wait(120s), 0) << run.err();
    const std::string log = platform::read_file(log_path, 1 << 26).value_or("");
    ASSERT_FALSE(log.empty()) << "no sound log at " << log_path << "\n" << run.err();
    // Whatever the start-up's screens sounded: the menu's cue, and the key's click last.
    const std::vector<std::string> ui = ui_starts(log);
    ASSERT_FALSE(ui.empty()) << log.substr(0, 4000);
    EXPECT_EQ(ui.back(), "ui.click") << "the hotbar key";
    EXPECT_NE(std::find(ui.begin(), ui.end(), "ui.open"), ui.end()) << "the pause menu";
    EXPECT_NE(std::find(ui.begin(), ui.end(), "ui.close"), ui.end()) << "the pause menu closing";
    EXPECT_NE(log.rfind("\"kind\":\"meta\""), std::string::npos) << "the meta line closes the log";
}

}  // namespace
