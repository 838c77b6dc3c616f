// Server app and test client over loopback: set-up, handshake and refusals, every message in
// both directions, replicated components, and the goodbye when the server exits.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "game/client_net_plugin.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/far_fires.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/weather.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/server.hpp"
#include "game/replication/shared.hpp"
#include "game/replication/tick.hpp"
#include "game/server_net_plugin.hpp"
#include "game/shared_plugin.hpp"
#include "game/testing/test_client.hpp"

namespace game_replication_net_test {

namespace {

using namespace game;
using game::net::DisconnectReason;
using game::net::SocketAddr;
using game::replication::ClientState;
using game::testing::Inbox;
using game::testing::TestClient;

// Gives the app an inbox for T and an Update system that fills it with each T a client sent. The
// type name is part of the system name, so the ten instantiations in TestServer get different
// names.
template <typename T>
void collect_from_clients(engine::App& app) {
    // The system fetches the inbox with resource_mut on every run, so the inbox is created before
    // the system is added.
    app.init_resource<Inbox<T>>();
    app.add_systems(engine::Update,
                    engine::system(std::string("test_server::collect::") + std::string(engine::type_name<T>()),
                                   [](engine::World& w) {
                                       auto& inbox = w.resource_mut<Inbox<T>>();
                                       // Only the payload is kept and the FromClient wrapper is
                                       // dropped, which lets a test compare the inbox directly
                                       // with the values it sent.
                                       for (const auto& m : w.read<replication::FromClient<T>>()) {
                                           inbox.items.push_back(m.message);
                                       }
                                   }));
}

// A server app living in the test process. Nothing runs by itself: a frame happens only when a
// test or pump calls update().
struct TestServer {
    engine::App app;
    SocketAddr addr;
    // When false, update() still runs frames but leaves ReplicationTick where it is.
    bool tick = true;

    // Order matters: plugins first, then the collectors, then prepare(), and the socket last.
    // Checks are EXPECT rather than ASSERT because a gtest ASSERT returns from the function, which
    // a constructor does not allow.
    explicit TestServer(std::size_t max_clients = 4) {
        app.add_plugin(replication::ReplicationPlugins{});
        app.add_plugin(protocol::SharedPlugin{});
        app.add_plugin(net::NetServerPlugin{});
        using namespace protocol;
        collect_from_clients<ClientSettings>(app);
        collect_from_clients<InputBatch>(app);
        collect_from_clients<EditRequest>(app);
        collect_from_clients<ChunkAck>(app);
        collect_from_clients<chat::ChatSend>(app);
        collect_from_clients<AdminAuth>(app);
        collect_from_clients<AdminCmd>(app);
        collect_from_clients<players::PlayerName>(app);
        collect_from_clients<players::TpaRequest>(app);
        collect_from_clients<TopsRequest>(app);
        EXPECT_TRUE(app.prepare().has_value());
        // Port 0 asks the system for a free port, so several servers can run at once. The returned
        // address holds the port really bound, and clients must connect to that one.
        auto bound = net::start_server_transport(app, SocketAddr::v4(127, 0, 0, 1, 0), max_clients);
        EXPECT_TRUE(bound.has_value()) << bound.error().message;
        // On failure addr keeps its default value, and the EXPECT above has already marked the
        // test as failed.
        if (bound) addr = *bound;
    }

    engine::World& world() { return app.world(); }
    void update() {
        // The tick moves before the frame, so systems in that frame already see the new value.
        if (tick) world().resource_mut<replication::ReplicationTick>().increment();
        app.update();
    }
    // Counts the entities carrying AuthorizedClient. Tests wait on this number to learn that a
    // handshake finished or that a slot was given up.
    std::size_t authorised() {
        return world().query<const replication::AuthorizedClient>().count();
    }
    // Everything collected since the server was built, in reading order. Nothing here empties the
    // inbox, so sizes only grow.
    template <typename T>
    const std::vector<T>& received() {
        return world().resource<Inbox<T>>().items;
    }
};

// Updates every end until `done` holds, within the wait limit.
bool pump(TestServer* server, std::vector<TestClient*> clients, const std::function<bool()>& done) {
    // A steady clock is used so that a change of the system time cannot stretch or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        // One round updates the server, then the clients in list order, and only then asks `done`.
        // At least one round therefore normally runs even if the condition already held. A null
        // server or an empty list leaves that side frozen, which some tests use to show that the
        // other side needs no more help from it.
        if (server != nullptr) server->update();
        for (auto* c : clients) c->update();
        if (done()) return true;
        // The short sleep keeps the loop from spinning while loopback traffic is on its way.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The time ran out without `done` holding. Callers wrap the call in ASSERT_TRUE or EXPECT_TRUE
    // to turn this into a failure.
    return false;
}

TEST(ReplicationNet, StartRecordsTheBoundAddressAndAddsAfterLastOnce) {
    TestServer server;
    const auto& listen = server.world().resource<net::ListenAddr>().addr;
    EXPECT_EQ(listen, server.addr);
    EXPECT_NE(listen.port, 0);
    // A further call on an app whose transport is already started. The label must still occur
    // exactly once, and at the very end of the update order.
    net::add_after_last_schedule(server.app);
    const auto& order = server.app.main_order().update.labels();
    ASSERT_EQ(std::count(order.begin(), order.end(), net::AfterLast), 1);
    EXPECT_EQ(order.back(), net::AfterLast);

    // The two values just outside the accepted range 1 to 64. Each gets a fresh app, so ListenAddr
    // can only be there if the failed start left it behind.
    for (std::size_t bad : {std::size_t{0}, std::size_t{65}}) {
        engine::App app;
        app.add_plugin(replication::ReplicationPlugins{});
        app.add_plugin(protocol::SharedPlugin{});
        auto r = net::start_server_transport(app, SocketAddr::v4(127, 0, 0, 1, 0), bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, fmt::format("max clients {} not in 1..=64", bad));
        EXPECT_FALSE(app.world().has_resource<net::ListenAddr>());
    }

    engine::App second;
    second.add_plugin(replication::ReplicationPlugins{});
    second.add_plugin(protocol::SharedPlugin{});
    // The first server still holds this port, so the bind has to fail. Only the start of the
    // message is matched, and no NetServer resource may remain.
    auto taken = net::start_server_transport(second, server.addr, 4);
    ASSERT_FALSE(taken.has_value());
    EXPECT_NE(taken.error().message.find("bind 127.0.0.1"), std::string::npos) << taken.error().message;
    EXPECT_FALSE(second.world().has_resource<net::NetServer>());

    // The first server is undisturbed.
    TestClient client;
    ASSERT_TRUE(client.connect(server.addr, 1).has_value());
    EXPECT_TRUE(pump(&server, {&client}, [&] { return server.authorised() == 1; }));
}

TEST(ReplicationNet, HandshakeAuthorisesAndRefusalsCarryTheirReason) {
    // Two slots are enough to tell the two refusals apart: one client is turned away while a slot
    // is free, another once both are taken.
    TestServer server(2);
    TestClient ok;
    ASSERT_TRUE(ok.connect(server.addr, 1).has_value());
    // connect() only begins the handshake. The state cannot reach Connected before both ends have
    // run frames.
    EXPECT_EQ(ok.state(), ClientState::Connecting);
    ASSERT_TRUE(pump(&server, {&ok}, [&] { return server.authorised() == 1 && ok.state() == ClientState::Connected; }));
    EXPECT_EQ(ok.world().resource<engine::State<ClientState>>().current, ClientState::Connected);

    // Built with another revision: a different hash.
    auto values = protocol::builtin_program_values();
    // One changed program value with the same registrations is enough to give the client a
    // different protocol hash.
    values.revision = 54;
    TestClient other(protocol::protocol_registrations(), values);
    EXPECT_NE(other.protocol_hash(), ok.protocol_hash());
    ASSERT_TRUE(other.connect(server.addr, 2).has_value());
    ASSERT_TRUE(pump(&server, {&ok, &other}, [&] { return other.state() == ClientState::Disconnected; }));
    EXPECT_EQ(other.disconnect_reason(), DisconnectReason::ProtocolMismatch);

    // The refused client left its slot free; once both are taken the next one hears why.
    TestClient second;
    ASSERT_TRUE(second.connect(server.addr, 3).has_value());
    // Reaching two with a limit of two shows that the mismatched client does not count against the
    // limit.
    ASSERT_TRUE(pump(&server, {&ok, &second}, [&] { return server.authorised() == 2; }));
    TestClient late;
    ASSERT_TRUE(late.connect(server.addr, 4).has_value());
    ASSERT_TRUE(pump(&server, {&ok, &second, &late}, [&] { return late.state() == ClientState::Disconnected; }));
    EXPECT_EQ(late.disconnect_reason(), DisconnectReason::ServerFull);
    EXPECT_EQ(ok.state(), ClientState::Connected);
}

TEST(ReplicationNet, EveryMessageCrossesInItsDirection) {
    using namespace protocol;
    TestServer server;
    TestClient client;
    ASSERT_TRUE(client.connect(server.addr, 7).has_value());
    ASSERT_TRUE(pump(&server, {&client}, [&] { return server.authorised() == 1; }));

    // Fields mostly hold different values, some of them negative, so swapped fields or a lost sign
    // would break the equality checks further down.
    const ClientSettings settings{12, true, 2048};
    const InputBatch inputs{{PlayerInput{5, 1, -1, 0.5f, -0.25f, 3, 106}}};
    const EditRequest edit{9, BlockPos{1, -2, 3}, edit::Set{4}};
    const ChunkAck ack{10, 2};
    const chat::ChatSend chat_send{"hello"};
    const AdminAuth auth{"00ff"};
    const AdminCmd cmd{admin::SetPaused{true}};
    const players::PlayerName name{"Ada"};
    const players::TpaRequest tpa{77};
    const TopsRequest tops{{ColumnXZ{-1, 2}}};
    client.send(settings);
    client.send(inputs);
    client.send(edit);
    client.send(ack);
    client.send(chat_send);
    client.send(auth);
    client.send(cmd);
    client.send(name);
    client.send(tpa);
    client.send(tops);

    world_msg::WorldMsg world;
    world.msg = world_msg::DropChunk{ChunkPos{1, 2, 3}};
    const chat::ChatMsg chat_msg{3, "hi"};
    const AdminStatus status{true};
    fx::FxBatch fx;
    fx.first.push_back(fx::FxEntry{1, 2, 3, BlockPos{4, 5, 6}});
    lod::LodMsg lod_msg;
    lod_msg.msg = lod::Key{2, 5, -3};
    players::PlayerList list;
    list.players.push_back({1, "Ada"});
    players::PlayerPings pings;
    pings.pings.push_back({1, 40});
    // Sent as default-constructed, so its arrival shows that a message with nothing filled in is
    // still delivered.
    far_fires::FarFires fires;
    weather::WeatherMsg weather_msg;
    weather::Strike strike;
    strike.bytes[0] = 9;
    auto& w = server.world();
    using replication::SendMode;
    using replication::ToClients;
    // With a single client connected, each broadcast is one delivery, so the ten sends below add
    // up to ten messages.
    w.send(ToClients<world_msg::WorldMsg>{SendMode::broadcast(), world});
    w.send(ToClients<chat::ChatMsg>{SendMode::broadcast(), chat_msg});
    w.send(ToClients<AdminStatus>{SendMode::broadcast(), status});
    w.send(ToClients<fx::FxBatch>{SendMode::broadcast(), fx});
    w.send(ToClients<lod::LodMsg>{SendMode::broadcast(), lod_msg});
    w.send(ToClients<players::PlayerList>{SendMode::broadcast(), list});
    w.send(ToClients<players::PlayerPings>{SendMode::broadcast(), pings});
    w.send(ToClients<far_fires::FarFires>{SendMode::broadcast(), fires});
    w.send(ToClients<weather::WeatherMsg>{SendMode::broadcast(), weather_msg});
    w.send(ToClients<weather::Strike>{SendMode::broadcast(), strike});

    // Each size must be exactly one. Inboxes never shrink, so a message delivered twice would keep
    // this false until the time limit.
    ASSERT_TRUE(pump(&server, {&client}, [&] {
        return server.received<TopsRequest>().size() == 1 && server.received<ChunkAck>().size() == 1 &&
               server.received<InputBatch>().size() == 1 && client.received<weather::Strike>().size() == 1 &&
               client.received<fx::FxBatch>().size() == 1 && client.received<far_fires::FarFires>().size() == 1;
    }));
    // Comparing with a one-element vector checks both the content and that the message came once.
    EXPECT_EQ(server.received<ClientSettings>(), std::vector{settings});
    EXPECT_EQ(server.received<InputBatch>(), std::vector{inputs});
    EXPECT_EQ(server.received<EditRequest>(), std::vector{edit});
    EXPECT_EQ(server.received<ChunkAck>(), std::vector{ack});
    EXPECT_EQ(server.received<chat::ChatSend>(), std::vector{chat_send});
    EXPECT_EQ(server.received<AdminAuth>(), std::vector{auth});
    EXPECT_EQ(server.received<AdminCmd>(), std::vector{cmd});
    EXPECT_EQ(server.received<players::PlayerName>(), std::vector{name});
    EXPECT_EQ(server.received<players::TpaRequest>(), std::vector{tpa});
    EXPECT_EQ(server.received<TopsRequest>(), std::vector{tops});

    EXPECT_EQ(client.received<world_msg::WorldMsg>(), std::vector{world});
    EXPECT_EQ(client.received<chat::ChatMsg>(), std::vector{chat_msg});
    EXPECT_EQ(client.received<AdminStatus>(), std::vector{status});
    EXPECT_EQ(client.received<fx::FxBatch>(), std::vector{fx});
    EXPECT_EQ(client.received<lod::LodMsg>(), std::vector{lod_msg});
    EXPECT_EQ(client.received<players::PlayerList>(), std::vector{list});
    EXPECT_EQ(client.received<players::PlayerPings>(), std::vector{pings});
    EXPECT_EQ(client.received<far_fires::FarFires>(), std::vector{fires});
    EXPECT_EQ(client.received<weather::WeatherMsg>(), std::vector{weather_msg});
    EXPECT_EQ(client.received<weather::Strike>(), std::vector{strike});

    // Both ends count what crossed.
    const replication::ClientStats* stats = nullptr;
    // Only one client is connected, so the visit finds one entity. The pointer refers to the
    // component itself and is read before any further frame runs.
    server.world().each<const replication::ClientStats>(
        [&](engine::Entity, const replication::ClientStats& s) { stats = &s; });
    ASSERT_NE(stats, nullptr);
    // Ten client.send calls and ten broadcasts were made. The exact match means that handshake
    // traffic is not part of these counters.
    EXPECT_EQ(stats->messages_received, 10u);
    EXPECT_EQ(stats->messages_sent, 10u);
    // Only a lower bound is checked for bytes, since the total depends on framing and not just on
    // the messages.
    EXPECT_GT(stats->transport.bytes_received, 0u);
    EXPECT_EQ(client.world().resource<replication::ClientReplicationStats>().messages_received, 10u);
    EXPECT_GT(client.world().resource<replication::ReplicationClient>().stats.bytes_received, 0u);
}

TEST(ReplicationNet, ComponentAppearsChangesAndDisappearsWithVisibility) {
    TestServer server;
    TestClient client;
    ASSERT_TRUE(client.connect(server.addr, 7).has_value());
    ASSERT_TRUE(pump(&server, {&client}, [&] { return server.authorised() == 1; }));

    auto& w = server.world();
    // The scope value is 1. The client must see the entity without any change to its visibility
    // mask.
    const engine::Entity e = w.spawn(replication::Replicated{}, protocol::PlayerId{5}, replication::ReplicationScope{1});
    // Looks the server entity up on the client. An absent component gives nullopt, which never
    // equals a number, so the waits below simply go on until the value arrives.
    auto id_on_client = [&]() -> std::optional<std::uint32_t> {
        const auto* id = client.component_of<protocol::PlayerId>(e);
        return id != nullptr ? std::optional(id->value) : std::nullopt;
    };
    ASSERT_TRUE(pump(&server, {&client}, [&] { return id_on_client() == 5u; }));
    w.get_mut<protocol::PlayerId>(e)->value = 6;
    ASSERT_TRUE(pump(&server, {&client}, [&] { return id_on_client() == 6u; }));

    engine::Entity viewer = engine::Entity::none();
    w.each<replication::ConnectedClient>([&](engine::Entity c, replication::ConnectedClient&) { viewer = c; });
    // Mask 2 shares no bit with scope 1 (2 & 1 = 0), so the whole entity must vanish from the
    // client, not just its component. Mask 3 shares bit 1 (3 & 1 = 1) and brings it back.
    w.get_mut<replication::ClientVisibility>(viewer)->mask = 2;
    ASSERT_TRUE(pump(&server, {&client}, [&] { return client.entity_of(e).is_none(); }));
    w.get_mut<replication::ClientVisibility>(viewer)->mask = 3;
    // The value did not change while the entity was hidden, so its return with 6 shows that the
    // present state is sent again on reappearance.
    ASSERT_TRUE(pump(&server, {&client}, [&] { return id_on_client() == 6u; }));

    w.remove<protocol::PlayerId>(e);
    // Removing a component differs from hiding: the id is gone but the entity stays mapped. That
    // also makes the despawn wait below meaningful, as it starts out false.
    ASSERT_TRUE(pump(&server, {&client}, [&] { return !id_on_client() && !client.entity_of(e).is_none(); }));
    w.despawn(e);
    ASSERT_TRUE(pump(&server, {&client}, [&] { return client.entity_of(e).is_none(); }));
}

TEST(ReplicationNet, ClientsHearTheDisconnectInTheServersLastFrame) {
    TestServer server;
    TestClient a, b;
    ASSERT_TRUE(a.connect(server.addr, 1).has_value());
    ASSERT_TRUE(b.connect(server.addr, 2).has_value());
    ASSERT_TRUE(pump(&server, {&a, &b}, [&] { return server.authorised() == 2; }));

    server.world().send(engine::AppExit::success());
    // This single frame must both take up the exit request and get the goodbye out to the clients,
    // because the server is not updated again.
    server.update();
    ASSERT_TRUE(server.app.should_exit().has_value());
    // The server runs no further frame.
    ASSERT_TRUE(pump(nullptr, {&a, &b}, [&] {
        return a.state() == ClientState::Disconnected && b.state() == ClientState::Disconnected;
    }));
    // The reason tells a received goodbye apart from a connection that merely went silent.
    EXPECT_EQ(a.disconnect_reason(), DisconnectReason::ServerShutdown);
    EXPECT_EQ(b.disconnect_reason(), DisconnectReason::ServerShutdown);
}

TEST(ReplicationNet, ClientThatQuitsFreesItsSlotAtOnce) {
    // With one slot, the second client can be authorised only after the first has given its slot
    // back.
    TestServer server(1);
    TestClient a;
    ASSERT_TRUE(a.connect(server.addr, 1).has_value());
    ASSERT_TRUE(pump(&server, {&a}, [&] { return server.authorised() == 1; }));
    a.request_exit();
    a.update();
    EXPECT_EQ(a.state(), ClientState::Disconnected);
    // Only the server runs here, so what `a` sent in its one frame after the exit request must be
    // enough to free the slot.
    ASSERT_TRUE(pump(&server, {}, [&] { return server.authorised() == 0; }));
    TestClient b;
    ASSERT_TRUE(b.connect(server.addr, 2).has_value());
    EXPECT_TRUE(pump(&server, {&b}, [&] { return server.authorised() == 1; }));
}

TEST(ReplicationNet, SecondConnectReplacesTheFirst) {
    TestServer first, second;
    TestClient client;
    ASSERT_TRUE(client.connect(first.addr, 1).has_value());
    ASSERT_TRUE(pump(&first, {&client}, [&] { return first.authorised() == 1; }));
    const engine::Entity e = first.world().spawn(replication::Replicated{}, protocol::PlayerId{1});
    ASSERT_TRUE(pump(&first, {&client}, [&] { return client.component_of<protocol::PlayerId>(e) != nullptr; }));

    // Connecting while already connected drops the old session inside the call: the state is
    // Connecting and the old entity is unmapped before the client runs another frame.
    ASSERT_TRUE(client.connect(second.addr, 2).has_value());
    EXPECT_EQ(client.state(), ClientState::Connecting);
    EXPECT_TRUE(client.entity_of(e).is_none());
    // The client is left out of this pump, so the first server must learn of the departure without
    // any further client frame.
    ASSERT_TRUE(pump(&first, {}, [&] { return first.authorised() == 0; }));
    EXPECT_TRUE(pump(&second, {&client}, [&] { return second.authorised() == 1; }));
    EXPECT_EQ(client.state(), ClientState::Connected);
}

TEST(ReplicationNet, IPv6ServerIsRefusedByNameAndNothingIsInserted) {
    TestClient client;
    std::array<std::uint8_t, 16> loopback{};
    // Fifteen zero bytes and a final 1 form the IPv6 loopback address, written ::1 in the expected
    // message.
    loopback[15] = 1;
    auto r = client.connect(SocketAddr::v6(loopback, 24650), 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("[::1]:24650"), std::string::npos) << r.error().message;
    // The refusal comes straight from connect(), with no frame run, and must leave neither
    // resource behind.
    EXPECT_FALSE(client.world().has_resource<net::NetClient>());
    EXPECT_FALSE(client.world().has_resource<replication::ReplicationClient>());
}

}  // namespace

}  // namespace game_replication_net_test
