#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "base/json/reader.hpp"
#include "client/app/exit.hpp"
#include "client/app/window.hpp"
#include "client/app/window_images.hpp"
#include "client/app/window_plugin.hpp"
#include "client/shell/relaunch.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "engine/stages.hpp"
#include "engine/system.hpp"
#include "platform/testing/private_display.hpp"
#include "ui_toolkit/input.hpp"

namespace client::app::app_window_x11_test {
namespace {

// An automated window of `desc` whose exit hook is `report` and whose run ends after `after`.
auto reporting_window_app(const WindowDesc& desc, decltype(ExitHook::fn) report, game::cli::Duration after) {
    auto app = add_window_plugins(desc, true);
    app->add_plugin(ExitNowPlugin{true});
    app->world().resource_mut<ExitHook>().fn = report;
    add_exit_after(*app, after);
    return app;
}

std::atomic<std::uint64_t> presented{0};

// Tells how many frames reached the window, then ends the process as the real hook does.
void report_then_exit(std::uint8_t code, std::string_view line) {
    std::fprintf(stderr, "presented %s frames\n", presented.load() >= 3 ? "several" : "too few");
    exit_process(code, line);
}

// A program that used a display of its own leaves no socket of it in the machine's shared
// /tmp/.X11-unix once it ends. The child is a fresh program, so the display is its own; it notes
// the socket's inode in a file this process names, since another server may take the number.
TEST(AppWindowX11, AProgramsPrivateDisplayLeavesNoSocketBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* kNoteVar = "TZN_PRIVATE_DISPLAY_NOTE";
    const char* given = std::getenv(kNoteVar);
    const std::filesystem::path note =
        given != nullptr ? std::filesystem::path(given) : client::shell::testing::sandbox() / "socket";
    if (given == nullptr) ::setenv(kNoteVar, note.c_str(), 1);
    EXPECT_EXIT(
        {
            if (!platform_test::use_private_display().empty()) std::_Exit(2);
            const std::string socket = std::string("/tmp/.X11-unix/X") + (std::getenv("DISPLAY") + 1);
            struct stat st{};
            if (::stat(socket.c_str(), &st) != 0) std::_Exit(3);
            std::ofstream(note) << socket << "\n" << st.st_ino << "\n";
            std::exit(0);  // the ordinary end of a test program
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(kNoteVar);
    std::ifstream in(note);
    std::string socket;
    ino_t inode = 0;
    ASSERT_TRUE(in >> socket >> inode) << "the child noted no socket";
    struct stat st{};
    EXPECT_FALSE(::stat(socket.c_str(), &st) == 0 && st.st_ino == inode) << socket << " is still there";
}

TEST(AppWindowX11, AnAutomatedWindowRendersUntilExitAfterEndsTheProcess) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    EXPECT_EXIT(
        {
            auto app = reporting_window_app(window_settings("terravell-zint", 320, 180), report_then_exit,
                                            game::cli::Duration{0, 400'000'000});
            app->add_systems(engine::Last, engine::system("test::count", [](engine::World& w) {
                                 presented = w.resource<WindowFrames>().presented;
                             }).after("client::present_frame"));
            app->run();
            std::_Exit(99);  // the exit line never came
        },
        ::testing::ExitedWithCode(0), "presented several frames\n.*exit: code 0, teardown_skipped, [0-9]+ ms");
}

std::atomic<std::uint32_t> window_flags{0};

// Tells which of the three modes the window took, then ends the process as the real hook does.
void report_mode_then_exit(std::uint8_t code, std::string_view line) {
    const std::uint32_t full = window_flags.load() & SDL_WINDOW_FULLSCREEN_DESKTOP;
    std::fprintf(stderr, "window mode %s\n",
                 full == SDL_WINDOW_FULLSCREEN_DESKTOP ? "borderless"
                 : full == SDL_WINDOW_FULLSCREEN       ? "fullscreen"
                                                       : "windowed");
    exit_process(code, line);
}

// A placement's mode reaches the window: borderless covers the desktop, fullscreen takes the
// monitor in its video mode. (Without a window manager the display keeps the window's size; the
// window system is still asked.)
TEST(AppWindowX11, APlacementsModeIsTheWindowsMode) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    for (const auto& [mode, word] : {std::pair{WindowMode::Windowed, "windowed"}, std::pair{WindowMode::Borderless, "borderless"},
                                     std::pair{WindowMode::Fullscreen, "fullscreen"}}) {
        SCOPED_TRACE(word);
        EXPECT_EXIT(
            {
                WindowDesc desc = window_settings("terravell-zint", 320, 180);
                desc.mode = mode;
                auto app = reporting_window_app(desc, report_mode_then_exit, game::cli::Duration{0, 200'000'000});
                app->add_systems(engine::Last, engine::system("test::mode", [](engine::World&) {
                                     if (SDL_Window* w = SDL_GL_GetCurrentWindow()) window_flags = SDL_GetWindowFlags(w);
                                 }).after("client::present_frame"));
                app->run();
                std::_Exit(99);
            },
            ::testing::ExitedWithCode(0), std::string("window mode ") + word + "\n");
    }
}

std::atomic<int> opened_x{0}, opened_y{0}, opened_width{0}, opened_height{0};

void report_rect_then_exit(std::uint8_t code, std::string_view line) {
    std::fprintf(stderr, "window opened at %d,%d %dx%d\n", opened_x.load(), opened_y.load(), opened_width.load(),
                 opened_height.load());
    exit_process(code, line);
}

// The place saved before a relaunch outlives the screen it was saved on: on a smaller screen, or
// with the monitor it was on unplugged, the player's window still opens wholly on the screen
// (the private display's 1280 x 720) rather than off it, where nothing could be seen or reached.
// A size --resolution asked for is this run's and kept: only the place is fitted.
TEST(AppWindowX11, ASavedPlaceFromAnotherScreenOpensWhollyOnThisOne) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    struct Case {
        const char* saved;
        const char* opened;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution;
    };
    for (const Case& c : {Case{R"({"x":3000,"y":1500,"w":1600,"h":900,"mode":"windowed"})", "0,0 1280x720"},
                          Case{R"({"x":-2000,"y":300,"w":800,"h":600,"mode":"windowed"})", "0,120 800x600"},
                          Case{R"({"x":3000,"y":1500,"w":800,"h":600,"mode":"windowed"})", "0,0 1600x900", std::pair{1600u, 900u}}}) {
        SCOPED_TRACE(c.saved);
        EXPECT_EXIT(
            {
                const auto saved = base::json::parse(c.saved);
                if (!saved) std::_Exit(97);
                auto app = add_window_plugins(
                    choose_window({.title = "terravell-zint", .resolution = c.resolution, .saved_window = &*saved}), false);
                app->add_plugin(ExitNowPlugin{true});
                app->world().resource_mut<ExitHook>().fn = report_rect_then_exit;
                add_exit_after(*app, game::cli::Duration{60, 0});
                app->add_systems(engine::Last, engine::system("test::opened", [](engine::World& w) {
                                     SDL_Window* window = SDL_GL_GetCurrentWindow();
                                     if (window == nullptr || w.resource<WindowFrames>().presented == 0) return;
                                     int x = 0, y = 0, width = 0, height = 0;
                                     SDL_GetWindowPosition(window, &x, &y);
                                     SDL_GetWindowSize(window, &width, &height);
                                     opened_x = x;
                                     opened_y = y;
                                     opened_width = width;
                                     opened_height = height;
                                     w.send(engine::AppExit::success());
                                 }).after("client::present_frame"));
                app->run();
                std::_Exit(99);
            },
            ::testing::ExitedWithCode(0), std::string("window opened at ") + c.opened + "\n");
    }
}

// A window manager on the private display, ready for windows once it answers as one; none when
// the machine has none to start. It stops with the handle, or with this process. It keeps its
// log in the test's own folder, not in the cache folder of the person running the tests.
std::optional<platform::ChildProcess> start_window_manager() {
    platform::SpawnOptions quiet;
    quiet.stdin_mode = platform::Stdio::Null;
    quiet.stdout_mode = platform::Stdio::Null;
    quiet.stderr_mode = platform::Stdio::Null;
    quiet.env_changes = {{"XDG_CACHE_HOME", client::shell::testing::sandbox().string()}};
    const std::vector<std::string> args = {"--pdeathsig", "KILL", "openbox", "--sm-disable"};
    auto wm = platform::ChildProcess::spawn("setpriv", args, quiet);
    if (!wm) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto ended = wm->try_wait();
        if (!ended || *ended) return std::nullopt;  // no such program, or it could not run
        // The desktop number is a window manager's to tell.
        const std::vector<std::string> ask = {"get_desktop"};
        if (auto probe = platform::ChildProcess::spawn("xdotool", ask, quiet)) {
            if (const auto status = probe->wait(); status && status->success()) return std::move(*wm);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

std::atomic<std::int32_t> recorded_x{0}, recorded_y{0};
std::atomic<bool> framed{false};

void report_place_then_exit(std::uint8_t code, std::string_view line) {
    if (framed.load()) std::fprintf(stderr, "window recorded at %d,%d\n", recorded_x.load(), recorded_y.load());
    else std::fprintf(stderr, "the window manager never framed the window\n");
    exit_process(code, line);
}

// Opens a window placed at 100,50 and ends once its record says it is there, or after 60 s.
[[noreturn]] void run_window_placed_at_100_50() {
    WindowDesc desc;
    desc.width = 400;
    desc.height = 320;
    desc.position = {WindowPosition::Kind::At, 100, 50};
    auto app = add_window_plugins(desc, false);
    app->add_plugin(ExitNowPlugin{true});
    app->world().resource_mut<ExitHook>().fn = report_place_then_exit;
    add_exit_after(*app, game::cli::Duration{60, 0});
    app->add_systems(engine::Last, engine::system("test::place", [](engine::World& w) {
                         SDL_Window* window = SDL_GL_GetCurrentWindow();
                         int top = 0;
                         if (window == nullptr || SDL_GetWindowBordersSize(window, &top, nullptr, nullptr, nullptr) != 0 || top <= 0)
                             return;
                         // The record holds this frame's events; the manager may take a while to move the window.
                         const auto& record = w.resource<shell::WindowRecord>();
                         recorded_x = record.x;
                         recorded_y = record.y;
                         framed = true;
                         if (record.x == 100 && record.y == 50) w.send(engine::AppExit::success());
                     }).after("client::present_frame"));
    app->run();
    std::_Exit(99);
}

// Under a window manager that frames its windows, the window opens where its placement says and
// its record, which a relaunch passes on as the next client's placement, says so too: a client
// started again and again stays where the player left it, not a title bar lower each time.
TEST(AppWindowX11, AFramedWindowOpensAndIsRecordedWhereItWasPlaced) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    auto wm = start_window_manager();
    if (!wm) GTEST_SKIP() << "no window manager (openbox) to frame the window";
    EXPECT_EXIT(run_window_placed_at_100_50(), ::testing::ExitedWithCode(0), "window recorded at 100,50\n");
}

// What the grab test saw, told by the exit hook.
std::atomic<int> grab_outcome{0};  // 0 timed out, 1 the grab left the window, 2 it stayed on it

void report_grab_then_exit(std::uint8_t code, std::string_view line) {
    const int o = grab_outcome.load();
    std::fprintf(stderr, "grab %s\n", o == 1 ? "released" : o == 2 ? "kept" : "steps timed out");
    exit_process(code, line);
}

// The player locks the pointer in play, switches to another window with the pointer over it,
// and the game lets go of the pointer: the game window must hold no grab afterwards, or the
// window system gives it the pointer again when the player comes back to it.
TEST(AppWindowX11, ACursorReleasedWhileThePointerIsOverAnotherWindowLeavesNoGrab) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    EXPECT_EXIT(
        {
            auto app = reporting_window_app(window_settings("terravell-zint", 320, 180), report_grab_then_exit,
                                            game::cli::Duration{60, 0});
            app->insert_resource(ui_toolkit::CursorGrab{ui_toolkit::CursorGrab::Mode::Locked, false});
            app->add_systems(engine::Last, engine::system("test::grab_steps", [](engine::World& w) {
                                 static int step = 0;
                                 static SDL_Window* other = nullptr;
                                 SDL_Window* game = SDL_GL_GetCurrentWindow();
                                 if (game == nullptr) return;
                                 const bool grabbed = (SDL_GetWindowFlags(game) & SDL_WINDOW_MOUSE_GRABBED) != 0;
                                 if (step == 0 && grabbed) {
                                     int x = 0, y = 0;
                                     SDL_GetWindowPosition(game, &x, &y);
                                     other = SDL_CreateWindow("other", x + 400, y + 300, 200, 150, SDL_WINDOW_SHOWN);
                                     step = 1;
                                 } else if (step == 1 && other != nullptr) {
                                     // Again each frame until the window system has done both.
                                     SDL_SetWindowInputFocus(other);
                                     SDL_WarpMouseInWindow(other, 100, 75);
                                     if (SDL_GetMouseFocus() == other && SDL_GetKeyboardFocus() == other) {
                                         w.resource_mut<ui_toolkit::CursorGrab>() = ui_toolkit::CursorGrab{};
                                         step = 2;
                                     }
                                 } else if (step == 2) {
                                     step = 3;  // the next present applied the release
                                 } else if (step == 3) {
                                     grab_outcome = grabbed ? 2 : 1;
                                     w.send(engine::AppExit::success());
                                 }
                             }).after("client::present_frame"));
            app->run();
            std::_Exit(99);
        },
        ::testing::ExitedWithCode(0), "grab released\n");
}

// What the hidden-window test saw, told by the exit hook.
std::atomic<std::int64_t> shortest_hidden_gap_us{-1};  // -1: the steps timed out
std::atomic<int> drawn_while_hidden{-1};               // 0 none, 1 every update's, -1 some
std::atomic<bool> shown_again_at_size{false};

void report_hidden_pace_then_exit(std::uint8_t code, std::string_view line) {
    const std::int64_t gap = shortest_hidden_gap_us.load();
    const int drawn = drawn_while_hidden.load();
    if (gap < 0) std::fprintf(stderr, "hidden steps timed out\n");
    else std::fprintf(stderr, "hidden updates %s (shortest gap %lld us), %s, %s\n",
                      gap >= UNSEEN_UPDATE_INTERVAL.count() * 9 / 10'000 ? "paced" : "spun", static_cast<long long>(gap),
                      drawn == 0 ? "undrawn" : drawn == 1 ? "drawn" : "partly drawn",
                      shown_again_at_size.load() ? "shown again at its size" : "not shown again at its size");
    exit_process(code, line);
}

// The window is hidden (minimised, or unmapped by the window system, as on another workspace).
// A player's shows nothing, so it draws nothing and counts as empty, yet its updates must go on
// at a display's pace rather than spin a core. An automated run's draws each update all the
// same, as its captures and frame times need. Shown again either presents frames of its size.
TEST(AppWindowX11, AHiddenWindowKeepsUpdatingAtADisplaysPaceAndShowsAgainAtItsSize) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    struct Case {
        bool automated;
        const char* expected;
    };
    for (const Case& c : {Case{false, "hidden updates paced .*, undrawn, shown again at its size\n"},
                          Case{true, "hidden updates .*, drawn, shown again at its size\n"}}) {
        SCOPED_TRACE(c.automated ? "automated" : "a player's");
        EXPECT_EXIT(
            {
                WindowDesc desc;
                desc.width = 320;
                desc.height = 180;
                auto app = add_window_plugins(desc, c.automated);
                app->add_plugin(ExitNowPlugin{true});
                app->world().resource_mut<ExitHook>().fn = report_hidden_pace_then_exit;
                add_exit_after(*app, game::cli::Duration{60, 0});
                // Timed just after the events are read, where each update's wait ends.
                app->add_systems(engine::First, engine::system("test::hide_steps", [](engine::World& w) {
                                     constexpr int HIDDEN_UPDATES = 10;
                                     static int hidden_updates = 0;
                                     static std::uint64_t presented_when_hidden = 0, presented_when_shown = 0;
                                     static std::chrono::steady_clock::time_point last;
                                     static std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
                                     SDL_Window* game = SDL_GL_GetCurrentWindow();
                                     if (game == nullptr) return;
                                     const auto now = std::chrono::steady_clock::now();
                                     const std::uint64_t presented = w.resource<WindowFrames>().presented;
                                     if (hidden_updates == 0 && presented >= 3) {
                                         SDL_HideWindow(game);
                                         hidden_updates = 1;
                                     } else if (hidden_updates > 0 && hidden_updates <= HIDDEN_UPDATES) {
                                         if (hidden_updates == 1) presented_when_hidden = presented;
                                         if (hidden_updates > 1)
                                             shortest = std::min<std::int64_t>(
                                                 shortest, std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
                                         if (++hidden_updates > HIDDEN_UPDATES) {
                                             const PresentedSize* size = w.get_resource<PresentedSize>();
                                             const bool empty = size != nullptr && size->width == 0 && size->height == 0;
                                             const bool full = size != nullptr && size->width == 320 && size->height == 180;
                                             // Each of the updates since the first hidden one presented a frame.
                                             const std::uint64_t hidden_frames = presented - presented_when_hidden;
                                             drawn_while_hidden = hidden_frames == 0 && empty                        ? 0
                                                                  : hidden_frames == HIDDEN_UPDATES - 1 && full ? 1
                                                                                                                : -1;
                                             SDL_ShowWindow(game);
                                             presented_when_shown = presented;
                                         }
                                     } else if (hidden_updates > HIDDEN_UPDATES && presented > presented_when_shown + 1) {
                                         const PresentedSize* size = w.get_resource<PresentedSize>();
                                         shown_again_at_size = size != nullptr && size->width == 320 && size->height == 180;
                                         shortest_hidden_gap_us = shortest;
                                         w.send(engine::AppExit::success());
                                     }
                                     last = now;
                                 }).after("client::poll_window_events"));
                app->run();
                std::_Exit(99);
            },
            ::testing::ExitedWithCode(0), c.expected);
    }
}

// Automated or not: the start-up systems after the window's (here one that would stop with 98)
// count on its renderer and never run.
TEST(AppWindowOpen, AWindowThatCannotOpenEndsTheRunWithStatusOne) {
    for (const bool automated : {true, false}) {
        EXPECT_EXIT(
            {
                ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
                auto app = add_window_plugins(window_settings("terravell-zint", 320, 180), automated);
                app->add_plugin(ExitNowPlugin{automated});
                app->add_systems(engine::Startup, engine::system("ran_without_a_window", [](engine::World&) { std::_Exit(98); }));
                app->run();
                std::_Exit(99);
            },
            ::testing::ExitedWithCode(1), "Quitting the application due to Internal RenderError\n.*exit: code 1, teardown_skipped")
            << (automated ? "automated" : "interactive");
    }
}

}  // namespace
}  // namespace client::app::app_window_x11_test
