// The front end as a new player meets it, under Xvfb with xdotool: the real
// client started on the menu asks a name and Enter saves it; the player adds a
// real server through the list's add dialog, joins it, and the server counts
// the player.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/tests/scratch.hpp"
#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/status_query.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "platform/fd.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using x11_test::run_tool;
using x11_test::xdo;

// Design pixels (1920 x 1080) in a 1280 x 720 window.
std::vector<std::string> at(const std::string& window, int x, int y) {
    return {"mousemove", "--window", window, std::to_string(x * 2 / 3), std::to_string(y * 2 / 3)};
}

std::optional<base::json::Value> settings_of(const std::filesystem::path& file) {
    auto text = platform::read_file(file);
    if (!text) return std::nullopt;
    auto doc = base::json::parse(*text);
    return doc ? std::optional(*doc) : std::nullopt;
}

TEST(FrontendX11Join, ANewPlayerAddsARealServerThroughTheListAndJoinsIt) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
    session_test::SessionServer server("frontend-x11-join", {"--server-name", "Test"}, {"--worldgen", "terrain-v5"});
    const auto addr = server.address(60s);
    ASSERT_TRUE(addr) << server.err();

    // A home of its own: nothing is read from or written to the real one.
    const std::filesystem::path home = test_scratch::own_folder(TZN_TEST_SCRATCH, "frontend-x11-join");
    std::filesystem::remove_all(home);
    x11_test::use_home(home);
    const auto settings = home / "settings.json";
    x11_test::write_light_settings(settings);
    x11_test::skip_leak_check_in_children();
    game_test::ClientRun client({"--menu", "--settings", settings.string(), "--resolution", "1280x720", "--disable", "shadows"});
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";

    std::string id;
    for (int i = 0; i < 600 && id.empty(); ++i) {
        id = run_tool("xdotool", {"search", "--name", "^terravell-zint$"});
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(id.empty()) << client.err();
    id = id.substr(0, id.find('\n'));
    // The name dialog has the keyboard from its first frame.
    const auto named = [&] {
        const auto doc = settings_of(settings);
        const auto* name = doc ? doc->find("name") : nullptr;
        return name && name->as_string() && *name->as_string() == "alice";
    };
    // Keys sent before the dialog is built are lost: it is built on the frame after the fonts
    // are ready, which a loaded machine may draw seconds later, so the typing waits for the
    // dialog drawn, known by its Save button's white face, and at rest.
    ASSERT_TRUE(client.wait_for("fonts_ms=", 90s)) << client.err();
    const auto shot = [&] { return x11_test::read_xwd(run_tool("xwd", {"-id", id, "-silent"})); };
    ASSERT_TRUE(x11_test::shown_at_rest(
        shot, [](const renderer::image::Rgba8Image& im) { return x11_test::white_in(im, x11_test::NAME_SAVE) > 0.5; },
        [] { std::this_thread::sleep_for(200ms); }, x11_test::NAME_DIALOG))
        << "awaited the name dialog's Save button\n" << client.err();
    ASSERT_TRUE(xdo({"type", "--delay", "80", "alice"}));
    ASSERT_TRUE(xdo({"key", "Return"}));
    bool saved = false;
    for (int i = 0; i < 200 && !saved; ++i) {
        saved = named();
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(saved) << client.err();

    // Multiplayer, then Add server: the name field has the focus, the address is clicked.
    // A loaded machine draws slowly: the new panel or dialog takes its keys only once it is up,
    // and typed text reaches the client through the input method after the clicks that follow
    // it, so each step waits for the part of the window it changes to show the change and come
    // to rest (boxes in window pixels, clear of the animated background).
    const auto picture = [&] { return x11_test::read_xwd(run_tool("xwd", {"-id", id, "-silent"})); };
    const auto changed_and_still = [&](const renderer::image::Rgba8Image& before, x11_test::Region box,
                                       std::chrono::milliseconds gap) {
        bool moved = false;
        for (const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
             !moved && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(100ms);
            const auto now = picture();
            moved = now && x11_test::changed(before, *now, box).count > 40;
        }
        return moved && x11_test::still_picture(picture, [&] { std::this_thread::sleep_for(gap); }, box).has_value();
    };
    const auto click = [&](int x, int y, x11_test::Region box) {
        const auto before = picture();
        EXPECT_TRUE(before && xdo(at(id, x, y)) && xdo({"click", "1"}));
        return before && changed_and_still(*before, box, 200ms);
    };
    const auto type = [&](const std::string& text, x11_test::Region field) {
        const auto before = picture();
        EXPECT_TRUE(before && xdo({"type", "--delay", "150", text}));
        // Letters come one by one through the input method: rest means none came for 500 ms.
        return before && changed_and_still(*before, field, 500ms);
    };
    const auto snap = [&](const std::string& name) {
        if (const auto shot = picture()) {
            EXPECT_TRUE(renderer::image::save_png(home / name, *shot).has_value());
        }
    };
    snap("menu.png");
    // Multiplayer, the menu's second entry: the list's buttons come where the menu shows ground.
    ASSERT_TRUE(click(286, 514, {60, 630, 420, 680})) << "the server list's buttons\n" << client.err();
    snap("servers.png");
    ASSERT_TRUE(click(337, 984, {470, 225, 810, 300})) << "the add dialog's title\n" << client.err();
    snap("add.png");
    ASSERT_TRUE(type("Mine", {485, 324, 795, 353})) << "the name in its field\n" << client.err();
    // The address field: its caret comes.
    ASSERT_TRUE(click(960, 598, {485, 385, 795, 414})) << "the address field's caret\n" << client.err();
    ASSERT_TRUE(type(addr->to_string(), {485, 385, 795, 414})) << "the address in its field\n" << client.err();
    const auto saved_at = picture();
    ASSERT_TRUE(saved_at && xdo({"key", "Return"}));
    std::optional<base::json::Value> doc;
    for (const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
         std::chrono::steady_clock::now() < until;) {
        doc = settings_of(settings);
        if (doc && doc->find("servers")) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(doc && doc->find("servers")) << client.err();
    const auto entries = client::frontend::servers_from_section(doc->find("servers"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (client::frontend::ServerEntry{"Mine", addr->to_string()}));
    EXPECT_EQ(*doc->find("name")->as_string(), "alice");  // the list's save kept the name

    // The new row is selected: Join server once the row's status round has ended (its row drawn
    // with the reply and at rest).
    ASSERT_TRUE(changed_and_still(*saved_at, {65, 250, 1215, 300}, 500ms)) << "the new row\n" << client.err();
    ASSERT_TRUE(xdo(at(id, 178, 984)) && xdo({"click", "1"}));
    ASSERT_TRUE(client.wait_for("multiplayer: joining " + addr->to_string(), test_waits::LIMIT)) << client.err();
    std::optional<std::uint16_t> players;
    const client::frontend::ServerEntry entry{"Mine", addr->to_string()};
    auto q = client::frontend::from_servers(std::span(&entry, 1));
    for (int i = 0; i < 3000 && players != 1; ++i) {
        client::frontend::query_server_status(q, nullptr, std::chrono::steady_clock::now());
        if (const auto* r = std::get_if<client::frontend::Reply>(&q.rows[0].status)) players = r->reply.players;
        if (q.rows[0].phase == client::frontend::QueryPhase::Done && players != 1) q = client::frontend::from_servers(std::span(&entry, 1));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(players, std::optional<std::uint16_t>(1)) << client.err();
    snap("joined.png");
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(30s), 0) << client.err();
}

}  // namespace
