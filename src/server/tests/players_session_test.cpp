// Sessions from join to leave, with real clients over the loopback transport.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "base/tests/waits.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/replication/server.hpp"
#include "game/server_net_plugin.hpp"
#include "game/testing/test_client.hpp"
#include "players_fixture.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/players/server_stats.hpp"
#include "server/settings/settings_session.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/testing/server_harness.hpp"

namespace server::players::players_session_test {
namespace {

using game::protocol::players::PlayerList;
using game::protocol::players::PlayerName;
using game::testing::TestClient;

// Holds the server itself but only pointers to the clients, so a client must outlive its place in
// the list. A test takes a client off the list to stop updating it.
struct Network {
    testing::ServerHarness server;
    std::vector<TestClient*> clients;

    // Runs the server and the clients until `done` holds, within the wait limit.
    bool pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            // The server steps before the clients, and the condition is tested after both, so it
            // sees what the clients received in this very round. It is tested at least once per
            // round, and running out of time is reported as false for the caller to assert on.
            server.step();
            for (TestClient* c : clients) c->update();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// Reads only the newest list, since each one replaces the last. Before the first list arrives the
// set is empty, which a waiting condition can treat as not ready yet.
std::set<std::string> names_in(const TestClient& c) {
    std::set<std::string> out;
    if (c.received<PlayerList>().empty()) return out;
    for (const auto& e : c.received<PlayerList>().back().players) out.insert(e.name);
    return out;
}

// Goes through the sessions, so a player entity left behind without one would not show up here.
std::vector<engine::Entity> player_entities(engine::World& world) {
    std::vector<engine::Entity> out;
    world.each<const ClientSession>([&](const ClientSession& s) { out.push_back(s.player); });
    return out;
}

// The despawning hook is registered first, yet the later hook must still find the player alive.
// That holds because the player goes only when the queued commands are applied, which lets other
// hooks read it whatever their order.
TEST(ClientSessions, LeavingTakesThePlayerAndWhatItHoldsAfterEveryHook) {
    players_test::PlayersFixture f;
    f.world().on_remove<ClientSession>(despawn_player_on_leave);
    bool player_seen_by_later_hook = false;
    f.world().on_remove<ClientSession>([&](engine::World& w, engine::Entity connection) {
        // The session can still be read while its removal hooks run; the player is reached through
        // it.
        player_seen_by_later_hook = w.is_alive(w.get<ClientSession>(connection)->player);
    });
    const engine::Entity leaving = f.join(1), staying = f.join(2);
    const engine::Entity player = f.session(leaving).player;
    const engine::Entity held = f.world().spawn();
    // Makes the entity a child of the player, so it must go along with the player.
    f.world().set_parent(held, player);

    f.world().despawn(leaving);
    EXPECT_TRUE(player_seen_by_later_hook);
    f.world().apply_commands();
    EXPECT_FALSE(f.world().is_alive(player));
    EXPECT_FALSE(f.world().is_alive(held));
    EXPECT_TRUE(f.world().is_alive(f.session(staying).player));
}

// A server with networking started into `started`, and Ann (client 1) and Bob (client 2)
// connected to it, each seeing both.
void join_two(std::optional<Network>& started, TestClient& ann, TestClient& bob) {
    testing::HarnessOptions options;
    options.with_net = true;
    auto harness = testing::ServerHarness::start(options);
    // A fatal assert needs a function returning void, which is why the server is handed back
    // through a parameter.
    ASSERT_TRUE(harness) << harness.error().message;
    started.emplace(Network{std::move(*harness), {}});
    Network& net = *started;
    // Asks the running server for the address it listens on, so the test needs no fixed port.
    const auto addr = net.server.world().resource<game::net::ListenAddr>().addr;
    net.clients = {&ann, &bob};
    ASSERT_TRUE(ann.connect(addr, 1));
    ASSERT_TRUE(bob.connect(addr, 2));
    // Waits for both sides: one client may have the full list while the other still has none or a
    // shorter one.
    ASSERT_TRUE(net.pump([&] { return names_in(ann).size() == 2 && names_in(bob).size() == 2; }));
}

TEST(ClientSessions, TwoClientsJoinNameThemselvesAndOneLeaves) {
    std::optional<Network> started;
    TestClient ann, bob;
    // A fatal failure in the helper returns only from the helper. Without this wrapper the test
    // would go on and use a server that may not exist.
    ASSERT_NO_FATAL_FAILURE(join_two(started, ann, bob));
    Network& net = *started;
    // The default names follow the ids given to connect, 1 and 2.
    EXPECT_EQ(names_in(ann), (std::set<std::string>{"Player1", "Player2"}));

    ann.send(PlayerName{"Ann"});
    bob.send(PlayerName{"Bob"});
    bob.send(game::protocol::ClientSettings{20, true, 0});
    const std::set<std::string> both{"Ann", "Bob"};
    // The names are what is waited for; Bob's settings went out right after his name.
    ASSERT_TRUE(net.pump([&] { return names_in(ann) == both && names_in(bob) == both; }));
    std::vector<const server::streaming::StreamSession*> spectators;
    net.server.world().each<const server::settings::SettingsSession, const server::streaming::StreamSession>(
        [&](const server::settings::SettingsSession& s, const server::streaming::StreamSession& stream) {
            if (s.spectator) spectators.push_back(&stream);
        });
    ASSERT_EQ(spectators.size(), 1u);
    // Bob asked for a radius of 20 and is granted 12, so the request is cut down and not taken as
    // it stands.
    EXPECT_EQ(spectators[0]->granted_view_radius, 12);

    // Taken before Bob leaves, as his player can no longer be found through a session afterwards.
    const std::vector<engine::Entity> players = player_entities(net.server.world());
    ASSERT_EQ(players.size(), 2u);
    bob.request_exit();
    // This update carries out the exit. Bob is then taken off the list, so the pump no longer
    // updates him.
    bob.update();
    net.clients = {&ann};
    ASSERT_TRUE(net.pump([&] { return names_in(ann) == std::set<std::string>{"Ann"}; }));
    const std::vector<engine::Entity> left = player_entities(net.server.world());
    ASSERT_EQ(left.size(), 1u);
    for (const engine::Entity p : players) {
        // Of the two players, only the one that still has a session may be alive.
        EXPECT_EQ(net.server.world().is_alive(p), p == left[0]) << engine::to_string(p);
    }
    // Counts by PlayerId instead of by session, so a leftover player that lost its session would
    // be found.
    EXPECT_EQ(net.server.world().query<const game::protocol::PlayerId>().count(), 1u);
}

// A player that sends a chat line and an edit and quits in the same frame: the server reads the
// two and the leave in one tick, and hands the two on before the leave. By then the session is
// gone, so the handlers count them as messages of a sender without one, rather than the server
// losing them unseen; the other player hears nothing of them.
TEST(ClientSessions, WhatAPlayerSendsAsItQuitsIsCountedAsFromASenderThatLeft) {
    std::optional<Network> started;
    TestClient ann, bob;
    ASSERT_NO_FATAL_FAILURE(join_two(started, ann, bob));
    Network& net = *started;
    // Looked up while Bob is connected; the entity is needed later as the key of his count, when
    // the connection is gone.
    const engine::Entity leaving =
        net.server.world().resource<game::replication::ReplicationServer>().client_entity(2);
    ASSERT_TRUE(net.server.world().has<ClientSession>(leaving));

    bob.send(game::protocol::chat::ChatSend{"bye"});
    bob.send(game::protocol::EditRequest{1, {0, 70, 0}, game::protocol::edit::Set{1}});
    bob.request_exit();
    // A single update after the two sends and the exit request, so all three leave in the same
    // frame.
    bob.update();
    net.clients = {&ann};
    const auto& stats = net.server.world().resource<ServerStats>();
    // Reads the table afresh on each call and gives 0 until the first of Bob's messages is
    // counted.
    const auto counted = [&] {
        const auto it = stats.unauthorized_by_client.find(client_id_bits(leaving));
        return it == stats.unauthorized_by_client.end() ? 0u : it->second;
    };
    // Waits for the leave and for both messages, the chat line and the edit, as the shorter list
    // alone would not show that they were counted.
    ASSERT_TRUE(net.pump([&] { return names_in(ann).size() == 1 && counted() == 2; }))
        << counted() << " of the leaver's messages counted";
    EXPECT_FALSE(net.server.world().is_alive(leaving));
    // Ann's list shrank to one name, so the leave did reach her, but no chat message came with it.
    EXPECT_TRUE(ann.received<game::protocol::chat::ChatMsg>().empty());
}

}  // namespace
}  // namespace server::players::players_session_test
