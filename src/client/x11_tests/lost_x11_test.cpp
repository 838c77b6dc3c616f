// The lost connection as a player meets it, under Xvfb: the server stops under a client in
// play, the window shows "Connection lost", and its button brings a fresh client up in the menu.
// Where to click comes from the same dialog laid out headless at the window's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/tests/scratch.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "platform/files.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11_test::read_xwd;
using x11_test::run_tool;
using x11_test::xdo;

constexpr glm::vec2 WINDOW{480, 270};


// The mean brightness of a picture (a window is black before its first frame).
double brightness(const renderer::image::Rgba8Image& img) {
    double sum = 0;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) sum += img.pixels[i] + img.pixels[i + 1] + img.pixels[i + 2];
    return img.pixels.empty() ? 0.0 : sum / double(img.pixels.size() / 4 * 3);
}

// Whether the dialog's light button is drawn round `centre`: most of a 61 x 17 box near white.
// The ground behind it at a level view is never that light, and the game's picture alone may change
// there (a hotbar label, grass in the wind, the loading screen's end).
bool button_drawn(const renderer::image::Rgba8Image& img, std::pair<int, int> centre) {
    int light = 0, all = 0;
    for (int y = centre.second - 8; y <= centre.second + 8; ++y)
        for (int x = centre.first - 30; x <= centre.first + 30; ++x) {
            if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) continue;
            const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + std::size_t(x)) * 4];
            ++all;
            if (std::min({p[0], p[1], p[2]}) > 215) ++light;
        }
    return all > 0 && light * 2 > all;
}

// The processes started with "--menu" whose command line names the folder.
std::vector<std::pair<int, std::string>> menu_clients_naming(const fs::path& folder) {
    std::vector<std::pair<int, std::string>> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = platform::read_file(entry.path() / "cmdline", 1 << 16).value_or("");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(folder.string()) != std::string::npos && cmd.find("--menu") != std::string::npos)
            found.push_back({std::stoi(name), cmd});
    }
    return found;
}

// The centre, in window pixels, of the lost dialog's button laid out headless at the window's size.
std::optional<std::pair<int, int>> back_button_centre() {
    client::shell::testing::ShellApp t(std::nullopt, true, WINDOW);
    if (!t.settle_fonts()) return std::nullopt;
    engine::Commands c = t.w.commands();
    client::ui::message_dialog(c, t.w.resource<client::ui::UiFonts>(), "lost.dialog", "Connection lost",
                               "The connection to the server was lost.", 255);
    t.w.apply_commands();
    for (int i = 0; i < 6; ++i) t.step(0.1);
    const auto n = client::ui::find_node_by_id(t.w, "lost.back");
    if (!n) return std::nullopt;
    return std::pair{static_cast<int>(n->transform.translation.x), static_cast<int>(n->transform.translation.y)};
}

TEST(LostX11, TheServerStoppedUnderAPlayerShowsTheDialogWhoseButtonOpensAFreshClientInTheMenu) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
    const auto back_at = back_button_centre();
    ASSERT_TRUE(back_at) << "the dialog's button was not laid out";

    std::optional<session_test::SessionServer> server(std::in_place, "lost-x11");
    const auto addr = server->address();
    ASSERT_TRUE(addr) << server->err();
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "lost-x11");
    fs::remove_all(dir);
    fs::create_directories(dir);
    x11_test::write_light_settings(dir / "settings.json");
    x11_test::skip_leak_check_in_children();
    struct EndMenuClients {
        fs::path dir;
        ~EndMenuClients() {
            for (const auto& [pid, cmd] : menu_clients_naming(dir)) ::kill(pid, SIGKILL);
        }
    } end_menu_clients{dir};
    game_test::ClientRun alice({"--connect", addr->to_string(), "--name", "alice", "--settings", (dir / "settings.json").string(),
                                "--resolution", "480x270", "--disable", "shadows,lod,clouds,foliage"});
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(alice.wait_for("loading complete:", 300s)) << alice.err();
    std::string id = run_tool("xdotool", {"search", "--pid", std::to_string(alice.pid()), "--name", "terravell-zint"});
    ASSERT_FALSE(id.empty()) << alice.err();
    id = id.substr(0, id.find('\n'));
    const auto shot = [&] { return read_xwd(run_tool("xwd", {"-id", id, "-silent"})); };
    // The game in play, once it has drawn.
    std::optional<renderer::image::Rgba8Image> playing;
    for (auto end = std::chrono::steady_clock::now() + 120s; !playing && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(500ms);
        if (auto now = shot(); now && brightness(*now) > 10.0) playing = std::move(now);
    }
    ASSERT_TRUE(playing) << "the game drew nothing" << alice.err();
    // The loading screen's fade runs to its end.
    const auto half_a_second = [] { std::this_thread::sleep_for(500ms); };
    playing = x11_test::still_picture(shot, half_a_second);
    ASSERT_TRUE(playing) << "the game's picture never came to rest" << alice.err();
    EXPECT_TRUE(renderer::image::save_png(dir / "lost_before.png", *playing).has_value());

    EXPECT_EQ(server->stop(), 0);
    server.reset();
    ASSERT_TRUE(alice.wait_for("disconnected from the server", 120s)) << alice.err();
    // The dialog's button shows where the headless layout puts it.
    std::optional<renderer::image::Rgba8Image> lost;
    for (auto end = std::chrono::steady_clock::now() + 120s; !lost && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(500ms);
        if (auto now = shot(); now && button_drawn(*now, *back_at)) lost = std::move(now);
    }
    ASSERT_TRUE(lost) << "no dialog in the window" << alice.err();
    // The dialog's fade-in runs to its end.
    lost = x11_test::still_picture(shot, half_a_second);
    ASSERT_TRUE(lost) << "the dialog never came to rest" << alice.err();
    EXPECT_TRUE(renderer::image::save_png(dir / "lost_dialog.png", *lost).has_value());

    // The cursor is free over the dialog: its button takes the click. A loaded client may draw no
    // frame between the move and the click, so it is clicked again, the pointer resting longer
    // each time, until the client starts the fresh one.
    std::optional<int> ended;
    std::chrono::milliseconds rest = 300ms;
    for (const auto end = std::chrono::steady_clock::now() + 120s;
         !ended && !alice.logged("INFO relaunch: ") && std::chrono::steady_clock::now() < end;) {
        ASSERT_TRUE(xdo({"mousemove", "--window", id, std::to_string(back_at->first), std::to_string(back_at->second)}));
        std::this_thread::sleep_for(rest);
        ASSERT_TRUE(xdo({"click", "1"}));
        ended = alice.ended_within(10s);
        rest = std::min<std::chrono::milliseconds>(rest * 2, 5000ms);
    }
    if (!ended) ended = alice.ended_within(120s);
    EXPECT_EQ(ended, 0) << alice.err();
    EXPECT_NE(alice.err().find("--menu"), std::string::npos) << alice.err();
    std::vector<std::pair<int, std::string>> next;
    for (auto end = std::chrono::steady_clock::now() + 60s; next.empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(500ms);
        next = menu_clients_naming(dir);
    }
    ASSERT_EQ(next.size(), 1u) << alice.err();
    EXPECT_EQ(next[0].second.find("--connect"), std::string::npos) << next[0].second;
    std::string menu_window;
    for (auto end = std::chrono::steady_clock::now() + 120s; menu_window.empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1s);
        menu_window = run_tool("xdotool", {"search", "--pid", std::to_string(next[0].first), "--name", "terravell-zint"});
    }
    ASSERT_FALSE(menu_window.empty()) << next[0].second;
    const std::string menu_id = menu_window.substr(0, menu_window.find('\n'));
    std::optional<renderer::image::Rgba8Image> menu;
    for (auto end = std::chrono::steady_clock::now() + 120s; !menu && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(2s);
        if (auto now = read_xwd(run_tool("xwd", {"-id", menu_id, "-silent"})); now && brightness(*now) > 10.0)
            menu = x11_test::still_picture([&] { return read_xwd(run_tool("xwd", {"-id", menu_id, "-silent"})); }, half_a_second);
    }
    ASSERT_TRUE(menu) << "the fresh client drew nothing";
    EXPECT_TRUE(renderer::image::save_png(dir / "lost_menu.png", *menu).has_value());
}

}  // namespace
