// The server list against the real server program on loopback: the row shows
// the server's own status and ping, Join connects under the player's name and
// the server then counts the player.
#include <gtest/gtest.h>

#include <mutex>

#include "base/tests/waits.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/servers_screen.hpp"
#include "client/net/headless_client.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/tests/session_server.hpp"
#include "engine/log.hpp"
#include "game/replication/client.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend::frontend_join_process_test {
namespace {

using namespace std::chrono_literals;

// Collects the log lines whose target is "multiplayer" for as long as it lives. The installed hook
// captures this object's address, so the object has to stay in place until its destructor takes
// the hook out.
struct JoinLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    JoinLines() {
        engine::log::set_count_hook([this](engine::log::Level, std::string_view target, std::string_view msg) {
            if (target != "multiplayer") return;
            std::lock_guard lock(mutex);
            lines.push_back(std::string(target) + ": " + std::string(msg));
        });
    }
    // Swaps in an empty hook, so that no later log call reaches the destroyed vector and mutex.
    ~JoinLines() { engine::log::set_count_hook({}); }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// An entity without a Text gives an empty string, so a polling condition simply stays false until
// the text is there.
std::string text_of(engine::World& w, engine::Entity e) {
    const auto* t = w.get<ui_toolkit::Text>(e);
    return t ? t->text : "";
}

TEST(FrontendJoinProcess, TheRowShowsTheServersStatusAndJoinConnectsUnderTheName) {
    session_test::SessionServer server("frontend-join", {"--server-name", "Test"},
                                       {"--worldgen", "terrain-v5", "--max-clients", "64"});
    // The address is dereferenced throughout the test, so a server that gives none within 60
    // seconds must end it here.
    const auto addr = server.address(60s);
    ASSERT_TRUE(addr);
    // Declared before the app and thus destroyed after it: lines logged while the app is torn down
    // still find a live collector.
    JoinLines log;
    const auto dir = shell::testing::sandbox();
    shell::testing::ShellApp t{shell::FlowPlugin{{}, shell::Screen::Menu}, false};
    client::net::build_headless_client(t.app, game::client_net::ClientNetConfig{0, 2, false});
    t.w.insert_resource(shell::SettingsFile{dir / "settings.json", false});
    t.w.insert_resource(KeyArtImage{dir / "none.jpg", std::nullopt, std::nullopt, 0, 0});
    t.app.add_plugin(FrontendPlugin{{std::nullopt, PAGE_SERVERS}, std::string("alice")});
    ASSERT_TRUE(t.settle_fonts());
    // Runs the app frame by frame until the condition holds, testing it after each update. The
    // deadline bounds the wait, and false means it passed first.
    const auto until = [&](const std::function<bool()>& done, std::chrono::seconds limit = test_waits::LIMIT) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            t.app.update();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };
    ASSERT_TRUE(until([&] { return t.w.has_resource<ServersScreen>(); }));
    // Add the server as the add dialog would.
    t.w.resource_mut<Servers>().entries.push_back({"Mine", addr->to_string()});
    ASSERT_TRUE(save_server_list(t.w.resource_mut<Servers>(), t.w.get_resource<shell::SettingsFile>()));
    restart_status_queries(t.w);
    // Looks the row up afresh on each call, since an update may change the vector and leave a kept
    // pointer dangling. Null stands for an empty list, hence the check before the first use.
    const auto row = [&]() -> const ServerRowNodes* {
        const auto& rows = t.w.resource<ServersScreen>().rows;
        return rows.empty() ? nullptr : &rows[0];
    };
    // This wait has to come first: the checks after it read the row just once, without polling.
    ASSERT_TRUE(until([&] { return row() && text_of(t.w, row()->version) == "0.1.21"; }));
    EXPECT_EQ(text_of(t.w, row()->title), "Test");
    EXPECT_EQ(text_of(t.w, row()->world), "terrain-v5");
    EXPECT_EQ(text_of(t.w, row()->players), "0 / 64");
    // The measured time differs from run to run, so only the unit is compared.
    EXPECT_TRUE(text_of(t.w, row()->ping).ends_with(" ms")) << text_of(t.w, row()->ping);

    t.w.send(ui_toolkit::Activate{t.w.resource<ServersScreen>().join});
    ASSERT_TRUE(until([&] {
        return t.w.resource<game::replication::ReplicationClient>().status == game::replication::ClientState::Connected;
    }));
    const auto lines = log.all();
    ASSERT_FALSE(lines.empty());
    // The hook puts the target in front of the message. Being the first line collected, this must
    // precede any other "multiplayer" output since the collector was set up.
    EXPECT_EQ(lines[0], "multiplayer: joining " + addr->to_string() + " (" + addr->to_string() + ") as alice");
    EXPECT_EQ(t.w.resource<engine::State<shell::Screen>>().current, shell::Screen::Loading);
    EXPECT_FALSE(t.w.has_resource<ServersScreen>());  // leaving the menu closed the panel
    // A fresh query of its own: the server now counts alice.
    const ServerEntry entry{"Mine", addr->to_string()};
    StatusQuery q = from_servers(std::span(&entry, 1));
    std::optional<std::uint16_t> players;
    // Each call moves the query one step on, between app updates. A finished query that has not
    // given 1 is replaced: a reply of 0 sets the count to 0 and starts a new query, and a later
    // reply of 1 ends the wait.
    const auto counted = [&] {
        query_server_status(q, nullptr, std::chrono::steady_clock::now());
        if (const auto* r = std::get_if<Reply>(&q.rows[0].status)) players = r->reply.players;
        // The server refreshes its record once a second: ask again until it counts.
        if (q.rows[0].phase == QueryPhase::Done && players != 1) q = from_servers(std::span(&entry, 1));
        return players == 1;
    };
    // The count survives a replaced query, so a failure reports the last one received, or -1 if no
    // reply ever came.
    EXPECT_TRUE(until(counted)) << "the status reply counting alice; the last count " << (players ? int(*players) : -1);
}

}  // namespace
}  // namespace client::frontend::frontend_join_process_test
