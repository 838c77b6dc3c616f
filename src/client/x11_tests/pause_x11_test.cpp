// The pause menu, the players tab and the block palette as a player meets them, under Xvfb:
// the real client in a local world (the lines its server gets, photo mode, saving to the
// menu) and on a shared server beside a second player (a block picked and placed, a teleport
// asked and accepted). Where to click comes from the same interface laid out headless at the
// window's size.
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "base/tests/scratch.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/status_query.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/palette/palette.hpp"
#include "client/pause/pause.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/kit.hpp"
#include "platform/files.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11_test::difference_near;
using x11_test::read_xwd;
using x11_test::run_tool;
using x11_test::Watcher;
using x11_test::xdo;

// The local world's window is small, for the speed of the sanitized build under llvmpipe; the
// shared server's is as large as the palette needs (1920 by 1080 logical pixels at scale 0.5).
constexpr glm::vec2 SMALL{480, 270};
constexpr glm::vec2 LARGE{960, 540};

fs::path scratch(std::string_view name) {
    const fs::path p = test_scratch::own_folder(TZN_TEST_SCRATCH, name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// The centres, in window pixels, of nodes of the interface laid out at the window's size.
class Layout {
public:
    explicit Layout(glm::vec2 window) : t_(std::nullopt, true, window) {
        t_.app.add_message<game::protocol::chat::ChatSend>();
        t_.app.add_message<game::protocol::players::TpaRequest>();
        t_.app.add_plugin(client::hud::HudPlugin{});
        t_.app.add_plugin(client::pause::PausePlugin{});
        engine::Commands c = t_.w.commands();
        client::ui::spawn_hud_root(c, std::nullopt);
        t_.w.apply_commands();
        EXPECT_TRUE(t_.settle_fonts());
        t_.step();
        t_.step();
    }
    engine::World& world() { return t_.w; }
    void settle() {
        for (int i = 0; i < 6; ++i) t_.step(0.1);
    }
    std::optional<std::pair<int, int>> centre(std::string_view id) {
        const auto n = client::ui::find_node_by_id(t_.w, id);
        if (!n) return std::nullopt;
        return std::pair{static_cast<int>(n->transform.translation.x), static_cast<int>(n->transform.translation.y)};
    }
    // The node's box, in window pixels.
    std::optional<client::ui::NodeRect> box(std::string_view id) {
        const auto n = client::ui::find_node_by_id(t_.w, id);
        if (!n) return std::nullopt;
        const glm::vec2 c{n->transform.translation.x, n->transform.translation.y};
        return client::ui::NodeRect{c - n->node.size * 0.5f, c + n->node.size * 0.5f};
    }

private:
    client::shell::testing::ShellApp t_;
};

struct Shot {
    std::string window;
    std::optional<renderer::image::Rgba8Image> take() const { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); }
};

double difference(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
    if (a.width != b.width || a.height != b.height) return 255.0;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c) sum += std::abs(int{a.pixels[i + c]} - int{b.pixels[i + c]});
    return sum / double(a.pixels.size() / 4 * 3);
}


// Polls until the window differs from `before` by more than the threshold.
std::optional<renderer::image::Rgba8Image> changed(const Shot& shot, const renderer::image::Rgba8Image& before,
                                                   double threshold, std::chrono::seconds limit,
                                                   const std::function<void()>& wait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        wait();
        auto now = shot.take();
        if (now && difference(before, *now) > threshold) return now;
    }
    return std::nullopt;
}

// The share of the picture's middle third that is wood brown (red over green), where grass and
// sky are green and blue.
double wood_share(const renderer::image::Rgba8Image& img) {
    std::size_t wood = 0, all = 0;
    for (std::uint32_t y = img.height / 3; y < img.height * 2 / 3; ++y)
        for (std::uint32_t x = img.width / 3; x < img.width * 2 / 3; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            ++all;
            if (int(p[0]) > int(p[1]) + 10 && int(p[0]) > int(p[2])) ++wood;
        }
    return all ? double(wood) / double(all) : 0.0;
}

// The share of near-white pixels in the middle of a box. The pause menu's Resume button is the
// one white face of its screen: it tells the menu on screen from the world drawn before it and
// from the settings page over it, where a change of picture alone could be the grass swaying.
double white_share(const renderer::image::Rgba8Image& img, const client::ui::NodeRect& box) {
    const glm::vec2 c = (box.min + box.max) * 0.5f, half = (box.max - box.min) * 0.35f;
    std::size_t white = 0, all = 0;
    for (int y = int(c.y - half.y); y <= int(c.y + half.y); ++y)
        for (int x = int(c.x - half.x); x <= int(c.x + half.x); ++x) {
            if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) continue;
            const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + std::size_t(x)) * 4];
            ++all;
            if (std::min({p[0], p[1], p[2]}) > 200) ++white;
        }
    return all ? double(white) / double(all) : 0.0;
}

// Polls until two pictures in a row pass the test and differ by less than a level on average:
// the screen asked for is up and has come to rest, so a click aims at its settled place.
std::optional<renderer::image::Rgba8Image> resting(const Shot& shot, const std::function<bool(const renderer::image::Rgba8Image&)>& test,
                                                   std::chrono::seconds limit, const std::function<void()>& wait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::optional<renderer::image::Rgba8Image> last;
    while (std::chrono::steady_clock::now() < end) {
        wait();
        auto now = shot.take();
        if (now && !test(*now)) now.reset();
        if (now && last && difference(*last, *now) < 1.0) return now;
        last = std::move(now);
    }
    return std::nullopt;
}

bool click_at(const std::string& window, std::pair<int, int> at, int button = 1) {
    return xdo({"mousemove", "--window", window, std::to_string(at.first), std::to_string(at.second)}) &&
           xdo({"click", std::to_string(button)});
}

std::size_t count_in(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The processes whose command line names the folder (and the word), with that line.
std::vector<std::pair<int, std::string>> processes_naming(const fs::path& folder, std::string_view word) {
    std::vector<std::pair<int, std::string>> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = platform::read_file(entry.path() / "cmdline", 1 << 16).value_or("");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(folder.string()) != std::string::npos && cmd.find(word) != std::string::npos)
            found.push_back({std::stoi(name), cmd});
    }
    return found;
}

// The relaunched clients of this test: started by the one under test, found by a folder of
// their command line.
std::vector<std::pair<int, std::string>> relaunched(const fs::path& data) { return processes_naming(data, "--menu"); }

// A flat world the real server made, so that the sanitized build loads it within the run.
fs::path flat_world(const std::string& name) {
    session_test::SessionServer maker(name);
    EXPECT_TRUE(maker.address()) << maker.err();
    EXPECT_EQ(maker.stop(), 0);
    return maker.world();
}

// The small local world's client: low graphics from its own settings file.
std::vector<std::string> local_world_args(const fs::path& world, const fs::path& data) {
    x11_test::write_light_settings(data / "settings.json");
    return {"--singleplayer", world.string(), "--data-dir", data.string(), "--settings", (data / "settings.json").string(),
            "--name", "bot", "--resolution", "480x270", "--disable", "shadows,lod"};
}

void end_relaunched(const fs::path& data) {
    for (const auto& [pid, cmd] : relaunched(data)) ::kill(pid, SIGKILL);
}

class PauseX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
        x11_test::skip_leak_check_in_children();
    }
};

TEST_F(PauseX11, ALocalWorldPausesResumesFliesAndSavesToTheMenu) {
    const fs::path world = flat_world("pause-x11-world");
    ASSERT_FALSE(HasFailure());
    const fs::path data = scratch("pause-x11-data");
    const fs::path out = scratch("pause-x11-shots");
    game_test::ClientRun run(local_world_args(world, data));
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(run.wait_for("loading complete", 300s)) << run.err();
    const auto log = [&] { return platform::read_file(world / "server.log", 1 << 22).value_or(""); };
    const auto pump_for = [&](std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
    };
    const auto until = [&](const std::function<bool()>& f, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (f()) return true;
            pump_for(200ms);
        }
        return false;
    };
    std::string id = run_tool("xdotool", {"search", "--pid", std::to_string(run.pid()), "--name", "terravell-zint"});
    ASSERT_FALSE(id.empty()) << run.err();
    const Shot shot{id.substr(0, id.find('\n'))};

    // Where the local menu's buttons are at this size.
    Layout layout(SMALL);
    auto cat = client::singleplayer::spawn_piped_child("/bin/cat", {}, {}, out / "cat.log", {});
    ASSERT_TRUE(cat);
    layout.world().insert_resource(std::move(*cat));
    layout.world().resource_mut<client::ui::Overlays>().kinds = {client::pause::KIND_PAUSE};
    layout.settle();
    const auto resume_box = layout.box("pause.resume");
    ASSERT_TRUE(resume_box);
    const auto menu_up = [&](const renderer::image::Rgba8Image& img) { return white_share(img, *resume_box) > 0.6; };
    const auto menu_gone = [&](const renderer::image::Rgba8Image& img) { return white_share(img, *resume_box) < 0.3; };
    const auto settings_at = layout.centre("pause.settings");
    const auto quit_at = layout.centre("pause.quit");
    ASSERT_TRUE(settings_at && quit_at);
    layout.world().remove_resource<client::singleplayer::LocalServer>();

    ASSERT_TRUE(xdo({"mousemove", "--window", shot.window, "240", "135"}));
    const auto playing = shot.take();
    ASSERT_TRUE(playing);
    ASSERT_TRUE(xdo({"key", "Escape"}));
    ASSERT_TRUE(until([&] { return log().find("host: paused") != std::string::npos; }, 30s)) << run.err() << log();
    // Each step waits for the screen it asked for, known by the Resume button's white face: a
    // picture that merely changed may be the world behind, and a click or key sent before the
    // screen is up lands on the one before it.
    const auto menu = resting(shot, menu_up, 60s, [&] { pump_for(300ms); });
    ASSERT_TRUE(menu) << "Escape showed no menu";
    EXPECT_TRUE(renderer::image::save_png(out / "x11_pause_menu.png", *menu).has_value());

    // Settings over the menu writes no line; Escape closes settings, then the menu.
    ASSERT_TRUE(click_at(shot.window, *settings_at));
    const auto settings = resting(shot, menu_gone, 60s, [&] { pump_for(300ms); });
    ASSERT_TRUE(settings) << "the settings did not open over the menu";
    EXPECT_TRUE(renderer::image::save_png(out / "x11_pause_settings.png", *settings).has_value());
    ASSERT_TRUE(xdo({"key", "Escape"}));
    ASSERT_TRUE(resting(shot, menu_up, 60s, [&] { pump_for(300ms); })) << "Escape did not close the settings";
    pump_for(1500ms);
    EXPECT_EQ(count_in(log(), "host: paused"), 1u);
    EXPECT_EQ(count_in(log(), "host: resumed"), 0u);
    ASSERT_TRUE(xdo({"key", "Escape"}));
    ASSERT_TRUE(until([&] { return log().find("host: resumed") != std::string::npos; }, 30s)) << run.err() << log();
    EXPECT_EQ(count_in(log(), "host: paused"), 1u);

    // F1 hides the HUD; W flies the free camera; F1 gives the HUD back. No line either way.
    pump_for(1000ms);
    const auto before_photo = shot.take();
    ASSERT_TRUE(before_photo);
    ASSERT_TRUE(xdo({"key", "F1"}));
    const auto photo = changed(shot, *before_photo, 1.0, 30s, [&] { pump_for(300ms); });
    ASSERT_TRUE(photo) << "F1 changed nothing";
    EXPECT_TRUE(renderer::image::save_png(out / "x11_photo.png", *photo).has_value());
    // W stays held until the picture moves: a loaded machine may draw a frame only every few seconds.
    ASSERT_TRUE(xdo({"keydown", "w"}));
    const auto flown = changed(shot, *photo, 2.0, 60s, [&] { pump_for(300ms); });
    ASSERT_TRUE(xdo({"keyup", "w"}));
    EXPECT_TRUE(flown) << "W did not move the photo camera";
    if (flown) {
        EXPECT_TRUE(renderer::image::save_png(out / "x11_photo_flown.png", *flown).has_value());
    }
    // F1 is seen before Escape: in one frame together, Escape would close the photo view and F1
    // open it again. The HUD's return is awaited over the camera come to rest.
    const auto rested = x11_test::still_picture([&] { return shot.take(); }, [&] { pump_for(1000ms); });
    ASSERT_TRUE(rested) << "the photo camera never came to rest";
    ASSERT_TRUE(xdo({"key", "F1"}));
    ASSERT_TRUE(changed(shot, *rested, 1.0, 30s, [&] { pump_for(300ms); })) << "F1 did not give the HUD back";
    pump_for(1500ms);
    EXPECT_EQ(count_in(log(), "host: paused"), 1u);

    // Save and quit: the world saves, and the client starts again on the worlds page.
    ASSERT_TRUE(xdo({"key", "Escape"}));
    ASSERT_TRUE(until([&] { return count_in(log(), "host: paused") == 2; }, 30s)) << log();
    pump_for(1500ms);
    ASSERT_TRUE(click_at(shot.window, *quit_at));
    const int status = run.wait(120s);
    end_relaunched(data);
    EXPECT_EQ(status, 0) << run.err();
    EXPECT_NE(run.err().find("--menu --page worlds"), std::string::npos) << run.err();
    EXPECT_EQ(count_in(run.out(), "singleplayer: spawn_ms="), 1u) << run.out();
}

// The start-up hook of automated runs: the pause menu opens once play starts and freezes the
// local world, which stays frozen through the save at --exit-after.
TEST_F(PauseX11, TheUiOpenHookPausesALocalWorldOnceAndNeverResumesIt) {
    const fs::path world = flat_world("pause-x11-hook-world");
    ASSERT_FALSE(HasFailure());
    const fs::path data = scratch("pause-x11-hook-data");
    auto args = local_world_args(world, data);
    // The timer counts from the client's start and must outlast the load: this small world is in
    // play within 10 s alone, so 60 s leaves a loaded machine six times that.
    args.insert(args.end(), {"--autopilot", "idle", "--ui-open", "pause", "--exit-after", "60"});
    const auto started = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    game_test::ClientRun run(args);
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto log = [&] { return platform::read_file(world / "server.log", 1 << 22).value_or(""); };
    bool paused = false;
    std::optional<int> ended_early;
    for (auto end = std::chrono::steady_clock::now() + 300s; !paused && !ended_early && std::chrono::steady_clock::now() < end;) {
        paused = log().find("host: paused") != std::string::npos;
        if (!paused) ended_early = run.ended_within(200ms);
    }
    ASSERT_FALSE(ended_early) << "the client ended (" << *ended_early << ") at " << seconds()
                              << " s before the world paused: its --exit-after ran out during the load?\n" << run.err() << log();
    ASSERT_TRUE(paused) << "awaited \"host: paused\" in the world's server.log\n" << run.err() << log();
    // The rest of the run is the client's own timer, which the save at its end needs.
    std::cout << fmt::format("paused at {:.1f} s\n", seconds());
    EXPECT_EQ(run.wait(400s), 0) << run.err();
    std::cout << fmt::format("ended at {:.1f} s\n", seconds());
    EXPECT_EQ(count_in(log(), "host: paused"), 1u) << log();
    EXPECT_EQ(count_in(log(), "host: resumed"), 0u) << log();
    EXPECT_EQ(count_in(run.out(), "singleplayer: spawn_ms="), 1u) << run.out();
}

// What "Open to LAN" relaunches into: the same world with --open. Its server listens on every
// address with a status port that answers, and the menu's invite line names the LAN address.
TEST_F(PauseX11, AWorldReopenedToTheLanAnswersOnItsStatusPortAndTheMenuNamesTheAddress) {
    const fs::path world = flat_world("pause-x11-lan-world");
    ASSERT_FALSE(HasFailure());
    const fs::path data = scratch("pause-x11-lan-data");
    auto args = local_world_args(world, data);
    args.push_back("--open");
    game_test::ClientRun run(args);
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(run.wait_for("loading complete", 300s)) << run.err();

    // The world's server, found by its folder: bound to every address on the LAN port.
    std::optional<std::uint16_t> port;
    for (const auto& [pid, cmd] : processes_naming(world, "--bind 0.0.0.0:")) {
        port = static_cast<std::uint16_t>(std::stoi(cmd.substr(cmd.find("--bind 0.0.0.0:") + 15)));
        EXPECT_NE(cmd.find("--status " + std::to_string(*port + 1)), std::string::npos) << cmd;
    }
    ASSERT_TRUE(port) << "no server bound to 0.0.0.0";
    const client::frontend::ServerEntry entry{"LAN", fmt::format("127.0.0.1:{}", *port)};
    client::frontend::StatusQuery q = client::frontend::from_servers(std::span(&entry, 1));
    std::optional<std::string> name;
    for (auto end = std::chrono::steady_clock::now() + 60s; !name && std::chrono::steady_clock::now() < end;) {
        client::frontend::query_server_status(q, nullptr, std::chrono::steady_clock::now());
        if (const auto* r = std::get_if<client::frontend::Reply>(&q.rows[0].status)) name = r->reply.name;
        if (q.rows[0].phase == client::frontend::QueryPhase::Done && !name) q = client::frontend::from_servers(std::span(&entry, 1));
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(name) << "the status port did not answer";
    EXPECT_FALSE(name->empty());

    // Escape shows the menu; its invite line reads "LAN " and the address.
    std::string id = run_tool("xdotool", {"search", "--pid", std::to_string(run.pid()), "--name", "terravell-zint"});
    ASSERT_FALSE(id.empty()) << run.err();
    const Shot shot{id.substr(0, id.find('\n'))};
    ASSERT_TRUE(xdo({"mousemove", "--window", shot.window, "240", "135"}));
    const auto playing = shot.take();
    ASSERT_TRUE(playing);
    ASSERT_TRUE(xdo({"key", "Escape"}));
    const auto menu = changed(shot, *playing, 3.0, 60s, [&] {
        std::this_thread::sleep_for(300ms);
    });
    ASSERT_TRUE(menu) << "Escape showed no menu";
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(200ms);
    }
    if (const auto settled = shot.take()) {
        EXPECT_TRUE(renderer::image::save_png(data / "x11_lan_menu.png", *settled).has_value());
    }
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(60s), 0) << run.err();
    EXPECT_TRUE(x11_test::none_naming_within(world, 60s)) << "the world's server still runs";
}

TEST_F(PauseX11, OnASharedServerAPlayerPicksABlockAndTheTwoTeleport) {
    session_test::SessionServer server(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                       {"--time-of-day", "0.5"});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    const fs::path dir = scratch("pause-x11-shared");
    x11_test::write_light_settings(dir / "settings.json");
    // The palette, the placement and the teleports are what is looked at: the sky and the grass
    // are left out, so a loaded machine draws the window's frames sooner.
    game_test::ClientRun alice({"--connect", addr->to_string(), "--name", "alice", "--settings", (dir / "settings.json").string(),
                                "--resolution", "960x540", "--disable", "shadows,lod,clouds,foliage"});
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    Watcher bob;
    ASSERT_TRUE(bob.connect(*addr));
    ASSERT_TRUE(bob.until([&] { return bob.knows("alice") && bob.alice(); }, 60s)) << alice.err();
    // Where the palette's tile, the tab's buttons and the menu's are at this size, laid out while
    // alice loads; the watcher is updated between them.
    Layout layout(LARGE);
    layout.world().resource_mut<client::ui::Overlays>().kinds = {client::palette::KIND_PALETTE};
    layout.settle();
    const auto first_tile = layout.centre("stone");
    const auto search_at = layout.centre("palette.search");
    ASSERT_TRUE(first_tile && search_at);
    layout.world().resource_mut<client::ui::Overlays>().kinds.clear();
    const auto alice_id = bob.id_of("alice");
    const auto bob_id = bob.id_of("bob");
    ASSERT_TRUE(alice_id && bob_id);
    layout.world().insert_resource(game::mirror::ServerWelcome{*alice_id, {}, 0});
    layout.world().resource_mut<game::mirror::PlayerNames>().players = {{*alice_id, "alice"}, {*bob_id, "bob"}};
    layout.world().send(ui_toolkit::KeyboardInput{43, SDLK_TAB, true, false, 0});
    layout.settle();
    const auto ask_at = layout.centre("players.tp.1");
    const auto title_at = layout.centre("players.title");
    ASSERT_TRUE(ask_at && title_at);
    bob.run_for(100ms);
    Layout offer_layout(LARGE);
    offer_layout.world().insert_resource(game::mirror::ServerWelcome{*alice_id, {}, 0});
    offer_layout.world().resource_mut<game::mirror::PlayerNames>().players = {{*alice_id, "alice"}, {*bob_id, "bob"}};
    offer_layout.world().resource_mut<game::mirror::ChatLog>().lines.push_back(
        {"bob wants to teleport to you: /tpaccept or /tpdeny", offer_layout.world().resource<engine::RealTime>().elapsed + 1ms, 0});
    offer_layout.world().send(ui_toolkit::KeyboardInput{43, SDLK_TAB, true, false, 0});
    offer_layout.settle();
    const auto accept_at = offer_layout.centre("players.accept");
    ASSERT_TRUE(accept_at);
    bob.run_for(100ms);
    Layout menu_layout(LARGE);
    menu_layout.world().resource_mut<client::ui::Overlays>().kinds = {client::pause::KIND_PAUSE};
    menu_layout.settle();
    const auto disconnect_at = menu_layout.centre("pause.quit");
    const auto shared_resume_box = menu_layout.box("pause.resume");
    ASSERT_TRUE(disconnect_at && shared_resume_box);
    // Waits that do not update bob would let his connection time out.
    ASSERT_TRUE(bob.until([&] { return alice.logged("initial load complete"); }, 120s))
        << alice.err();
    // The loading screen hands over to play once the meshes are in; the watcher keeps its
    // connection up meanwhile.
    ASSERT_TRUE(bob.until([&] { return alice.err().find("loading complete:") != std::string::npos; }, 120s))
        << alice.err();
    std::string id = run_tool("xdotool", {"search", "--name", "terravell-zint alice"});
    ASSERT_FALSE(id.empty()) << alice.err();
    const Shot shot{id.substr(0, id.find('\n'))};
    const auto wait = [&] { bob.run_for(300ms); };


    // A click captures the cursor; E opens the palette over the world.
    ASSERT_TRUE(xdo({"mousemove", "--window", shot.window, "480", "270"}));
    ASSERT_TRUE(xdo({"click", "1"}));
    bob.run_for(3000ms);
    const auto playing = shot.take();
    ASSERT_TRUE(playing);
    ASSERT_TRUE(xdo({"key", "e"}));
    const auto palette = changed(shot, *playing, 15.0, 30s, wait);
    ASSERT_TRUE(palette) << "E showed no palette";
    // The picture once the panel has settled (the terrain still loading changes the screen too).
    bob.run_for(3000ms);
    const auto open_palette = shot.take();
    ASSERT_TRUE(open_palette);
    EXPECT_TRUE(renderer::image::save_png(dir / "x11_palette.png", *open_palette).has_value());
    // "plan" leaves the planks, which then stand first; a click puts them into the slot. The field
    // takes the keys once the palette shows; it is clicked as well, as a player would, and typed
    // into again should the letters not show (seen once on a loaded machine, field left empty).
    std::optional<renderer::image::Rgba8Image> filtered;
    for (int attempt = 0; attempt < 3 && !filtered; ++attempt) {
        ASSERT_TRUE(click_at(shot.window, *search_at));
        bob.run_for(1000ms);
        if (attempt > 0) {
            ASSERT_TRUE(xdo({"key", "ctrl+a", "BackSpace"}));
        }
        ASSERT_TRUE(xdo({"type", "--delay", "120", "plan"}));
        filtered = changed(shot, *open_palette, 2.0, 30s, wait);
    }
    ASSERT_TRUE(filtered) << "typing did not filter the tiles";
    bob.run_for(3000ms);
    if (const auto plan = shot.take()) {
        EXPECT_TRUE(renderer::image::save_png(dir / "x11_palette_plan.png", *plan).has_value());
    }
    ASSERT_TRUE(click_at(shot.window, *first_tile));
    bob.run_for(1500ms);
    ASSERT_TRUE(xdo({"key", "Escape"}));
    bob.run_for(1500ms);

    // Look down at the ground and place the planks with a right click: bob sees them.
    // Escape freed the cursor; a click captures it again (and breaks nothing).
    ASSERT_TRUE(xdo({"mousemove", "--window", shot.window, "480", "270"}));
    ASSERT_TRUE(xdo({"click", "1"}));
    bob.run_for(2000ms);
    const auto aimed = bob.turn_down_and_aim();
    if (!aimed) {
        // What the window showed instead, for the log's reader.
        if (const auto now = shot.take()) (void)renderer::image::save_png(dir / "x11_aim_missing.png", *now);
    }
    ASSERT_TRUE(aimed) << "alice looks at no block; the window is in " << (dir / "x11_aim_missing.png").string()
                       << "\n" << alice.err();
    const auto open_cells = bob.empty_cells_in_reach();
    ASSERT_TRUE(xdo({"click", "3"}));
    EXPECT_TRUE(bob.until([&] { return bob.placed_in(open_cells, 6).has_value(); }, test_waits::LIMIT))
        << "no planks placed within alice's reach";

    // A loaded window may mesh the planks well after the server placed them, and they show through
    // the translucent list: they are awaited on screen first.
    std::optional<renderer::image::Rgba8Image> planks_drawn;
    for (auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; !planks_drawn && std::chrono::steady_clock::now() < end;) {
        wait();
        if (auto now = shot.take(); now && wood_share(*now) > 0.03) planks_drawn = std::move(now);
    }
    EXPECT_TRUE(planks_drawn) << "the planks were never drawn";

    // Holding Tab lists alice (you) and bob; "Ask to teleport" makes the server ask bob.
    // The picture before the key is taken at rest (a loaded window may draw the planks late), and
    // the list counts once its title shows where the headless layout puts it (a loaded window has
    // drawn the row's button a frame before the rest of the list).
    const auto before_tab = x11_test::still_picture([&] { return shot.take(); }, [&] { bob.run_for(1000ms); });
    ASSERT_TRUE(before_tab) << "alice's view never came to rest";
    ASSERT_TRUE(xdo({"keydown", "Tab"}));
    std::optional<renderer::image::Rgba8Image> tab;
    for (auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; !tab && std::chrono::steady_clock::now() < end;) {
        wait();
        if (auto now = shot.take(); now && difference_near(*before_tab, *now, *title_at, 40, 6) > 10.0) tab = std::move(now);
    }
    if (!tab) {
        // What the window showed instead, for the log's reader.
        if (const auto now = shot.take()) (void)renderer::image::save_png(dir / "x11_players_missing.png", *now);
    }
    ASSERT_TRUE(tab) << "Tab showed no players; the window is in " << (dir / "x11_players_missing.png").string();
    // The list fades in over several frames, and a loaded machine draws few of them a second:
    // the picture the button is compared with is taken once its box has held still for a second.
    std::optional<renderer::image::Rgba8Image> settled = tab;
    for (auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; std::chrono::steady_clock::now() < end;) {
        bob.run_for(1000ms);
        auto now = shot.take();
        if (!now) continue;
        const bool still = difference_near(*settled, *now, *ask_at, 26, 7) < 1.0 && difference_near(*settled, *now, *title_at, 40, 6) < 1.0;
        settled = std::move(now);
        if (still) break;
    }
    EXPECT_TRUE(renderer::image::save_png(dir / "x11_players.png", *settled).has_value());
    // Click; once the server has asked bob (the release was taken over the button) the pointer
    // leaves it, so its hover look is not in the pictures read.
    ASSERT_TRUE(click_at(shot.window, *ask_at));
    const auto clicked = std::chrono::steady_clock::now();
    EXPECT_TRUE(bob.until([&] { return bob.told("alice wants to teleport to you: /tpaccept or /tpdeny"); }, test_waits::LIMIT))
        << alice.err();
    ASSERT_TRUE(xdo({"mousemove", "--window", shot.window, std::to_string(ask_at->first), std::to_string(ask_at->second + 80)}));
    // "sent" for 10 s, then "Ask to teleport" again. Only the button's own box is compared with
    // the picture before the click (the ping beside it changes); a change counts once it has
    // held for 2 s, so a late frame of the hover look is not taken for the label.
    using Clock = std::chrono::steady_clock;
    const auto label_change = [&](const renderer::image::Rgba8Image& now) {
        return difference_near(*settled, now, *ask_at, 26, 7);
    };
    std::optional<renderer::image::Rgba8Image> sent, back;
    constexpr Clock::time_point NOT_HELD = Clock::time_point::max();
    Clock::time_point held_since = NOT_HELD;  // since when the label has differed
    double sent_change = 0;
    for (auto end = clicked + 30s; !sent && Clock::now() < end;) {
        wait();
        auto now = shot.take();
        if (!now) continue;
        const double d = label_change(*now);
        if (d <= 6.0) held_since = NOT_HELD;
        else if (held_since == NOT_HELD) held_since = Clock::now();
        else if (Clock::now() - held_since >= 2s) sent_change = label_change(*(sent = std::move(now)));
    }
    ASSERT_TRUE(sent) << "the teleport button did not change";
    EXPECT_TRUE(renderer::image::save_png(dir / "x11_players_sent.png", *sent).has_value());
    for (auto end = clicked + 60s; !back && Clock::now() < end;) {
        wait();
        if (auto now = shot.take(); now && label_change(*now) < sent_change / 3.0) back = std::move(now);
    }
    ASSERT_TRUE(back) << "the teleport button did not return";
    EXPECT_GE(Clock::now() - clicked, 10s);
    EXPECT_TRUE(renderer::image::save_png(dir / "x11_players_back.png", *back).has_value());
    ASSERT_TRUE(xdo({"keyup", "Tab"}));
    bob.run_for(1000ms);

    // Bob asks alice: the toast shows, Tab offers Accept, and Accept brings bob to alice.
    bob.ask_teleport(*alice_id);
    bob.run_for(3000ms);
    ASSERT_TRUE(xdo({"keydown", "Tab"}));
    // Accept takes the place of "Ask to teleport": clicked once the box round it differs from
    // the list before and has held still for a second, as the list fades in over several frames.
    std::optional<renderer::image::Rgba8Image> offer, last_offer;
    for (auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; !offer && std::chrono::steady_clock::now() < end;) {
        bob.run_for(1000ms);
        auto now = shot.take();
        if (!now) continue;
        if (last_offer && difference_near(*settled, *now, *accept_at, 26, 7) > 10.0 &&
            difference_near(*last_offer, *now, *accept_at, 26, 7) < 1.0)
            offer = std::move(now);
        else
            last_offer = std::move(now);
    }
    ASSERT_TRUE(offer) << "Tab offered no Accept";
    EXPECT_TRUE(renderer::image::save_png(dir / "x11_players_offer.png", *offer).has_value());
    ASSERT_TRUE(click_at(shot.window, *accept_at));
    EXPECT_TRUE(bob.until([&] {
        const auto me = bob.own();
        const auto her = bob.alice();
        return me && her && std::hypot(me->pos.x - her->pos.x, me->pos.z - her->pos.z) < 3.0f;
    }, test_waits::LIMIT)) << alice.err();
    ASSERT_TRUE(xdo({"keyup", "Tab"}));

    // Escape and Disconnect: alice leaves without "Connection lost" (an automated run would end
    // with 1 there) and a new client opens on the server list.
    bob.run_for(1500ms);
    ASSERT_TRUE(xdo({"key", "Escape"}));
    const auto menu = resting(shot, [&](const renderer::image::Rgba8Image& img) { return white_share(img, *shared_resume_box) > 0.6; },
                              60s, wait);
    ASSERT_TRUE(menu) << "Escape showed no menu";
    EXPECT_TRUE(renderer::image::save_png(dir / "x11_shared_menu.png", *menu).has_value());
    ASSERT_TRUE(click_at(shot.window, *disconnect_at));
    struct EndNext {
        fs::path dir;
        ~EndNext() { end_relaunched(dir); }
    } end_next{dir};
    EXPECT_EQ(alice.wait(60s), 0) << alice.err();
    EXPECT_NE(alice.err().find("--menu --page servers"), std::string::npos) << alice.err();
    EXPECT_EQ(alice.err().find("Connection lost"), std::string::npos) << alice.err();
    const auto next = relaunched(dir);
    ASSERT_EQ(next.size(), 1u);
    std::string next_window;
    // The new client writes to alice's streams, still read here.
    const auto drain_for = [&](std::chrono::milliseconds d) {
        for (auto end = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(50ms);
        }
    };
    for (auto end = std::chrono::steady_clock::now() + 120s; next_window.empty() && std::chrono::steady_clock::now() < end;) {
        drain_for(1000ms);
        next_window = run_tool("xdotool", {"search", "--pid", std::to_string(next[0].first), "--name", "terravell-zint"});
    }
    ASSERT_FALSE(next_window.empty()) << next[0].second;
    const Shot list{next_window.substr(0, next_window.find('\n'))};
    // The list's picture once it has drawn (a window is black before its first frame).
    std::optional<renderer::image::Rgba8Image> servers;
    for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
        drain_for(500ms);
        auto now = list.take();
        if (now && difference(*now, renderer::image::Rgba8Image{now->width, now->height,
                                                              std::vector<std::uint8_t>(now->pixels.size(), 0)}) > 20.0) {
            // Kept once it has come to rest, for the reader of the pictures.
            servers = x11_test::still_picture([&] { return list.take(); }, [&] { drain_for(1000ms); }).value_or(*now);
            break;
        }
    }
    ASSERT_TRUE(servers) << "the new client drew nothing" << alice.err();
    EXPECT_TRUE(renderer::image::save_png(dir / "x11_server_list.png", *servers).has_value());
}

}  // namespace
