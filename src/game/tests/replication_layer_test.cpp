// The replication layer between a server app and a client app joined in memory, so each case
// decides exactly which packets arrive, in which order, and which are lost.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/log.hpp"
#include "game/net/config.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/components.hpp"
#include "game/replication/channels.hpp"
#include "game/replication/client.hpp"
#include "game/replication/packets.hpp"
#include "game/replication/server.hpp"
#include "game/replication/shared.hpp"
#include "game/replication/tick.hpp"
#include "game/shared_plugin.hpp"

namespace game_replication_layer_test {

namespace {

using namespace game;
using namespace game::replication;
using protocol::PlayerId;
using protocol::PlayerState;

// The server's log prints this id in hexadecimal, so the expected lines name client 0x2a: 2 × 16 +
// 10 = 42.
constexpr ClientId ID = 42;

// The revision is one of the values the protocol is registered with. Building one end with a
// different number gives the two ends different protocol hashes, which is how the mismatch case
// gets its refusal.
void build_protocol(engine::App& app, std::uint32_t revision = protocol::PROTOCOL_REVISION) {
    app.add_plugin(ReplicationPlugins{});
    auto values = protocol::builtin_program_values();
    values.revision = revision;
    protocol::register_protocol(app, protocol::protocol_registrations(), values);
}

// One server app and one client app. step() runs the server, carries its packets over, runs the
// client and carries the client's packets back.
struct Link {
    // Two apps with two worlds: an entity of one means nothing in the other, so a server entity
    // has to go through the client's ServerEntityMap before it is looked up there.
    engine::App server;
    engine::App client;
    // Decides what of the server's packets reaches the client; default everything.
    std::function<bool(const ServerPacket&)> deliver = [](const ServerPacket&) { return true; };
    // They stay in sending order. A case either clears them, which makes them lost, or hands them
    // over late with release_held().
    std::vector<ServerPacket> held;  // packets the filter kept back
    // While this is false the client's packets are thrown away and not held, so a hash or
    // acknowledgement sent in that time is gone for good.
    bool client_to_server = true;

    // With no client_protocol both ends are built by the same function, and so agree on the hash.
    // An empty std::function tests false, which is what the choice below relies on.
    explicit Link(const std::function<void(engine::App&)>& protocol = [](engine::App& a) { build_protocol(a); },
                  const std::function<void(engine::App&)>& client_protocol = {}) {
        protocol(server);
        (client_protocol ? client_protocol : protocol)(client);
        // EXPECT and not ASSERT: a failing ASSERT returns from the function it stands in, which
        // gtest does not support in a constructor.
        EXPECT_TRUE(server.prepare().has_value());
        EXPECT_TRUE(client.prepare().has_value());
        // No transport is started here, so the server's running flag and the client's resource are
        // put in place by hand.
        srv().running = true;
        client.world().insert_resource(ReplicationClient{});
    }

    ReplicationServer& srv() { return server.world().resource_mut<ReplicationServer>(); }
    ReplicationClient& rc() { return client.world().resource_mut<ReplicationClient>(); }
    engine::World& sw() { return server.world(); }
    engine::World& cw() { return client.world(); }

    // Tells each end separately that the connection stands; nothing happens until the apps run.
    // The next step() makes the client's entity on the server and brings back the client's hash,
    // and the step() after that reads the hash. This is why most cases call step() twice before
    // they spawn anything.
    void connect() {
        srv().events.push_back({ReplicationServer::Event::Kind::Connected, ID, {}, {}});
        rc().status = ClientState::Connected;
    }

    // Looked up afresh on each call, because the same id has another entity after a reconnect.
    engine::Entity client_entity() { return srv().client_entity(ID); }

    // What the server sends is read by the client within the same call, while the client's answer
    // waits in srv().received for the next one. An acknowledgement therefore takes effect one step
    // after the mutation it answers. With tick false both apps still run, but the replication tick
    // stays where it was.
    void step(bool tick = true) {
        if (tick) sw().resource_mut<ReplicationTick>().increment();
        server.update();
        // The queue is moved out and then cleared, since a moved-from vector is not promised to be
        // empty and leftovers would be carried over twice.
        auto out = std::move(srv().outgoing);
        srv().outgoing.clear();
        for (auto& p : out) {
            if (deliver(p)) {
                rc().received.push_back(ClientPacket{p.channel, std::move(p.payload)});
            } else {
                held.push_back(std::move(p));
            }
        }
        // Handled after the packets, so that a notice sent just before the disconnect is already
        // in the client's queue when its status changes. The server gets its own Disconnected
        // event here too, but reads it in the next step.
        for (const auto& [client, reason] : srv().disconnects) {
            rc().status = ClientState::Disconnected;
            rc().reason = reason;
            srv().events.push_back({ReplicationServer::Event::Kind::Disconnected, client, {}, reason});
        }
        srv().disconnects.clear();
        client.update();
        auto back = std::move(rc().outgoing);
        rc().outgoing.clear();
        // The packets have already left the client's queue at this point, so returning here loses
        // them.
        if (!client_to_server) return;
        for (auto& p : back) srv().received.push_back(ServerPacket{ID, p.channel, std::move(p.payload)});
    }

    // Puts the held packets into the client's queue without asking the filter again. They are read
    // at the client's next update, and when that comes from step(), ahead of what the server sends
    // in that step.
    void release_held() {
        for (auto& p : held) rc().received.push_back(ClientPacket{p.channel, std::move(p.payload)});
        held.clear();
    }

    // Gives null in two cases: the client knows no entity for this server entity, or it does but
    // that entity lacks the component. A case that has to tell them apart asks ServerEntityMap as
    // well.
    template <typename T>
    const T* on_client(engine::Entity server_entity) {
        const auto e = cw().resource<ServerEntityMap>().client_entity(server_entity);
        return e.is_none() ? nullptr : cw().get<T>(e);
    }
    // The counters live on the client's entity and the pointer is not checked, so this may be
    // called only while the server has that entity, from the first step after connect() on.
    const ClientStats& server_stats() { return *sw().get<ClientStats>(client_entity()); }
    const ClientReplicationStats& client_stats() { return cw().resource<ClientReplicationStats>(); }
};

bool is_channel(const ServerPacket& p, std::uint8_t channel) { return p.channel == channel; }

TEST(ReplicationLayer, HashAuthorisesOnceAndLateHashesAreDropped) {
    Link link;
    link.connect();
    link.step();
    ASSERT_FALSE(link.client_entity().is_none());
    link.step();
    EXPECT_TRUE(link.sw().has<AuthorizedClient>(link.client_entity()));
    EXPECT_TRUE(link.sw().has<ClientReplicationState>(link.client_entity()));

    // This is not the server's hash. Were it compared like the first one, the client would be
    // refused; an authorised client's hash has to be dropped without a disconnect.
    link.srv().received.push_back(ServerPacket{ID, ClientChannel::ProtocolHash, encode_protocol_hash(1)});
    link.step();
    EXPECT_TRUE(link.srv().disconnects.empty());
    EXPECT_EQ(link.rc().status, ClientState::Connected);
}

TEST(ReplicationLayer, MismatchedHashGetsTheNoticeThenTheDisconnect) {
    // Only the client gets revision 54, so its hash differs from the server's, which keeps the
    // default.
    Link link([](engine::App& a) { build_protocol(a); }, [](engine::App& a) { build_protocol(a, 54); });
    engine::log::Capture logs;
    link.connect();
    // In the first step the client sends its hash. In the second the server reads it, and the
    // notice and the disconnect both reach the client.
    link.step();
    link.step();
    EXPECT_EQ(link.rc().status, ClientState::Disconnected);
    EXPECT_EQ(link.rc().reason, net::DisconnectReason::ProtocolMismatch);
    // The harness itself sets the status and the reason, so those alone do not show that the
    // notice was read. The server's hash can have come only from the notice's payload.
    EXPECT_EQ(link.rc().mismatch_server_hash, protocol_hash(link.sw()));
    // The Disconnected event queued at the end of the previous step is read here, and that takes
    // the client off the server's list.
    link.step();
    EXPECT_TRUE(link.srv().clients.empty());
    const auto texts = logs.texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("replication: client 0x2a refused: protocol hash") != std::string::npos;
    }));
}

// A refusal notice whose hash does not read names no hash: a 0 in its place would pass for the
// server's.
TEST(ReplicationLayer, AnUnreadableMismatchNoticeNamesNoServerHash) {
    Link link;
    engine::log::Capture logs;
    link.connect();
    link.rc().received.push_back(ClientPacket{ServerChannel::ProtocolMismatch, {0x01, 0x02, 0x03}});
    // Only the client runs: the notice is put straight into its queue, so the server has no part
    // in this case.
    link.client.update();
    EXPECT_EQ(link.rc().mismatch_server_hash, std::nullopt);
    EXPECT_EQ(link.client_stats().malformed, 1u);
    const auto texts = logs.texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("protocol mismatch (server's hash unreadable, 3 bytes; ours 0x") != std::string::npos;
    }));
    // The log must not show a zero hash either, since a reader could not tell it from a real one.
    EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("0x0000000000000000") != std::string::npos;
    }));
}

TEST(ReplicationLayer, ARefusedClientsRightHashAndMessagesBehindTheWrongOneAreDropped) {
    Link link;
    link.connect();
    link.step();
    // Drops the hash the client sent by itself in the first step. It is the right one and would
    // authorise the client before the wrong one is read.
    link.srv().received.clear();
    const std::uint64_t right = protocol_hash(link.cw());
    // Flipping the lowest bit gives a different number whatever the hash is, so this one is sure
    // to be wrong.
    link.srv().received.push_back(ServerPacket{ID, ClientChannel::ProtocolHash, encode_protocol_hash(right ^ 1)});
    link.srv().received.push_back(ServerPacket{ID, ClientChannel::ProtocolHash, encode_protocol_hash(right)});
    link.srv().received.push_back(ServerPacket{ID, 6, protocol::encode(protocol::chat::ChatSend{"behind"})});
    std::vector<std::string> seen;
    link.server.add_systems(engine::Update, engine::system("test::read_chat", [&seen](engine::World& w) {
                                for (const auto& m : w.read<FromClient<protocol::chat::ChatSend>>()) {
                                    seen.push_back(m.message.text);
                                }
                            }));
    link.step();
    EXPECT_FALSE(link.sw().has<AuthorizedClient>(link.client_entity()));
    EXPECT_FALSE(link.sw().has<ClientReplicationState>(link.client_entity()));
    EXPECT_TRUE(seen.empty());
    // The right hash and the chat line make two. The wrong hash is not counted, as it was read and
    // answered with the refusal.
    EXPECT_EQ(link.server_stats().messages_dropped, 2u);
    EXPECT_EQ(link.rc().reason, net::DisconnectReason::ProtocolMismatch);
}

TEST(ReplicationLayer, AnUndecodableMessageIsDroppedAndLoggedWithItsTypeAndFailure) {
    Link link;
    link.connect();
    link.step();
    link.step();
    ASSERT_TRUE(link.sw().has<AuthorizedClient>(link.client_entity()));
    // Both ends get a reader, so the case can show that a bad message takes neither the good one
    // behind it nor the connection with it.
    std::vector<std::string> server_seen, client_seen;
    link.server.add_systems(engine::Update, engine::system("test::read_chat", [&](engine::World& w) {
                                for (const auto& m : w.read<FromClient<protocol::chat::ChatSend>>())
                                    server_seen.push_back(m.message.text);
                            }));
    link.client.add_systems(engine::Update, engine::system("test::read_chat", [&](engine::World& w) {
                                for (const auto& m : w.read<protocol::chat::ChatMsg>()) client_seen.push_back(m.text);
                            }));
    // The server's debug line is where a host looks when a peer's bytes do not read.
    const engine::log::Filter before = engine::log::current_filter();
    // Debug lines are let through for the replication log alone; the rest stays at Info.
    engine::log::Filter debug(engine::log::Level::Info);
    debug.set("replication", engine::log::Level::Debug);
    // The filter belongs to the whole process and not to this case. Keep ASSERTs out of the
    // stretch up to the restore: a failing one returns at once and would leave the debug filter on
    // for the cases that follow.
    engine::log::set_filter(debug);
    engine::log::Capture logs;
    // ChatSend on client channel 6 declaring 5 bytes of text with 2 left; ChatMsg on server
    // channel 4 whose text is not UTF-8. Each is followed by one that reads.
    link.srv().received.push_back(ServerPacket{ID, 6, {0x05, 0xFF, 0xFF}});
    link.srv().received.push_back(ServerPacket{ID, 6, protocol::encode(protocol::chat::ChatSend{"after"})});
    // The first byte is the message's leading number, 1, and the second the length of the text, 2.
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the length is
    // right and only the text fails.
    link.rc().received.push_back(ClientPacket{4, {0x01, 0x02, 0xC3, 0x28}});
    link.rc().received.push_back(ClientPacket{4, protocol::encode(protocol::chat::ChatMsg{1, "after"})});
    link.step();
    engine::log::set_filter(before);

    EXPECT_EQ(server_seen, std::vector<std::string>{"after"});
    EXPECT_EQ(client_seen, std::vector<std::string>{"after"});
    EXPECT_EQ(link.server_stats().messages_dropped, 1u);
    EXPECT_EQ(link.client_stats().malformed, 1u);
    EXPECT_EQ(link.rc().status, ClientState::Connected);
    const auto texts = logs.texts();
    // Compares the whole line and not a part of it, so the channel, the type name and the failure
    // must all be as written.
    const auto logged = [&](std::string_view line) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t == line; });
    };
    EXPECT_TRUE(logged("replication: client 0x2a: undecodable game::protocol::chat::ChatSend on channel 6 dropped: "
                       "Truncated"));
    EXPECT_TRUE(logged("replication: undecodable game::protocol::chat::ChatMsg on channel 4 from the server: "
                       "InvalidUtf8"));
}

TEST(ReplicationLayer, MessagesThatOvertakeTheHashWaitForIt) {
    Link link;
    link.connect();
    link.step();
    // The chat line arrives before the hash.
    link.srv().received.clear();
    protocol::Bytes chat = protocol::encode(protocol::chat::ChatSend{"early"});
    // Queued ahead of the hash, so at the moment it is read the client is not yet authorised.
    link.srv().received.push_back(ServerPacket{ID, 6, chat});
    link.srv().received.push_back(ServerPacket{ID, ClientChannel::ProtocolHash,
                                               encode_protocol_hash(protocol_hash(link.cw()))});
    std::vector<std::string> seen;
    link.server.add_systems(engine::Update, engine::system("test::read_chat", [&seen](engine::World& w) {
                                for (const auto& m : w.read<FromClient<protocol::chat::ChatSend>>()) {
                                    seen.push_back(m.message.text);
                                }
                            }));
    link.step();
    // The line comes out in the same update that reads the hash, and comes out once: it is neither
    // lost nor handed on twice.
    EXPECT_EQ(seen, std::vector<std::string>{"early"});
}

TEST(ReplicationLayer, IndependentMessagesReachClientsNotYetAuthorised) {
    Link link;
    link.client_to_server = false;  // the hash never arrives
    link.connect();
    link.step();
    // Sent while the client is connected but not authorised. A message that is not independent is
    // left unsent in this state, as the case with Note shows.
    link.sw().send(ToClients<protocol::chat::ChatMsg>{SendMode::broadcast(), {1, "welcome"}});
    std::vector<std::string> seen;
    link.client.add_systems(engine::Update, engine::system("test::read_chat", [&seen](engine::World& w) {
                                for (const auto& m : w.read<protocol::chat::ChatMsg>()) seen.push_back(m.text);
                            }));
    link.step();
    EXPECT_FALSE(link.sw().has<AuthorizedClient>(link.client_entity()));
    EXPECT_EQ(seen, std::vector<std::string>{"welcome"});
}

TEST(ReplicationLayer, ComponentsAppearChangeAndDisappear) {
    Link link;
    link.connect();
    link.step();
    link.step();
    auto& w = link.sw();
    // Spawned after authorisation, with Replicated marking it for sending. The components of a new
    // entity travel together in an update.
    const auto e = w.spawn(Replicated{}, PlayerId{1}, PlayerState{});
    link.step();
    ASSERT_NE(link.on_client<PlayerId>(e), nullptr);
    EXPECT_EQ(link.on_client<PlayerId>(e)->value, 1u);
    EXPECT_NE(link.cw().resource<ServerEntityMap>().client_entity(e), engine::Entity::none());
    EXPECT_TRUE(link.cw().has<Remote>(link.cw().resource<ServerEntityMap>().client_entity(e)));

    w.get_mut<PlayerState>(e)->yaw = 0.5f;
    link.step();
    EXPECT_EQ(link.on_client<PlayerState>(e)->yaw, 0.5f);
    // Just the change of yaw counts. The values that came with the spawn were part of an update
    // and are no mutation.
    EXPECT_EQ(link.client_stats().mutations_applied, 1u);

    // Taking one component away must leave the client's entity and its other components in place.
    w.remove<PlayerState>(e);
    link.step();
    EXPECT_EQ(link.on_client<PlayerState>(e), nullptr);
    ASSERT_NE(link.on_client<PlayerId>(e), nullptr);

    // Putting the component back reaches the same client entity, as the count of one spawned
    // entity at the end confirms.
    w.insert(e, PlayerState{});
    link.step();
    EXPECT_NE(link.on_client<PlayerState>(e), nullptr);

    w.despawn(e);
    link.step();
    EXPECT_TRUE(link.cw().resource<ServerEntityMap>().client_entity(e).is_none());
    EXPECT_EQ(link.client_stats().entities_despawned, 1u);
    // Read while the client is still connected: the despawned entity is the replicated one, not
    // the client's own.
    EXPECT_EQ(link.server_stats().entities_spawned, 1u);
}

TEST(ReplicationLayer, OnceComponentsAreNotResentButOnChangeOnesAre) {
    Link link;
    link.connect();
    link.step();
    link.step();
    auto& w = link.sw();
    protocol::debris::DebrisShape shape;
    shape.id = 1;
    shape.sx = shape.sy = shape.sz = 1;
    shape.palette = {3};
    shape.cells = {1};
    const auto e = w.spawn(Replicated{}, shape, protocol::debris::DebrisPose{1, 2, 3, 0},
                           protocol::creature::CreatureKind{1, 0});
    link.step();
    ASSERT_NE(link.on_client<protocol::debris::DebrisShape>(e), nullptr);

    // All three components change in the same step, so a difference in what arrives comes from
    // their replication rules and not from timing.
    w.get_mut<protocol::debris::DebrisShape>(e)->id = 2;
    w.get_mut<protocol::creature::CreatureKind>(e)->variant = 1;
    w.get_mut<protocol::debris::DebrisPose>(e)->x = 100;
    link.step();
    // The shape and the kind still hold the values they were spawned with, while the pose follows
    // the server.
    EXPECT_EQ(link.on_client<protocol::debris::DebrisShape>(e)->id, 1u);
    EXPECT_EQ(link.on_client<protocol::creature::CreatureKind>(e)->variant, 0);
    EXPECT_EQ(link.on_client<protocol::debris::DebrisPose>(e)->x, 100);

    // The pose reader keeps the entity's history, stamped with the update ticks.
    const auto* history = link.on_client<protocol::debris::DebrisPoseHistory>(e);
    ASSERT_NE(history, nullptr);
    // One entry came with the spawn and one with the change to x = 100, oldest first.
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[1].pose.x, 100);
    // step() raises the tick before the server runs and the client applies the change within the
    // same step, so the newest entry carries the server's present tick.
    EXPECT_EQ((*history)[1].tick, link.sw().resource<ReplicationTick>().value);
}

TEST(ReplicationLayer, VisibilityFollowsTheScopeMasks) {
    Link link;
    link.connect();
    link.step();
    link.step();
    auto& w = link.sw();
    // An entity is visible when its scope shares a bit with the client's mask. With mask 01, a
    // gives 01 & 01 = 01 and is seen, while b gives 10 & 01 = 00 and is not. c has no scope and is
    // seen whatever the mask.
    const auto a = w.spawn(Replicated{}, PlayerId{1}, ReplicationScope{0b01});
    const auto b = w.spawn(Replicated{}, PlayerId{2}, ReplicationScope{0b10});
    const auto c = w.spawn(Replicated{}, PlayerId{3});
    w.get_mut<ClientVisibility>(link.client_entity())->mask = 0b01;
    link.step();
    EXPECT_NE(link.on_client<PlayerId>(a), nullptr);
    EXPECT_EQ(link.on_client<PlayerId>(b), nullptr);
    EXPECT_NE(link.on_client<PlayerId>(c), nullptr);

    // Now a gives 01 & 10 = 00 and must vanish from the client although it lives on in the server,
    // while b appears as if newly spawned.
    w.get_mut<ClientVisibility>(link.client_entity())->mask = 0b10;
    link.step();
    EXPECT_EQ(link.on_client<PlayerId>(a), nullptr);
    EXPECT_NE(link.on_client<PlayerId>(b), nullptr);

    // A scope of 0 shares no bit with any mask, so it hides the entity from this client, unlike
    // having no scope at all.
    w.get_mut<ReplicationScope>(b)->mask = 0;
    link.step();
    EXPECT_EQ(link.on_client<PlayerId>(b), nullptr);
    // Just c is left; the hidden entities have gone from the map as well.
    EXPECT_EQ(link.cw().resource<ServerEntityMap>().to_client.size(), 1u);
}

TEST(ReplicationLayer, PriorityPacesMutationsPerClientAndEntity) {
    Link link;
    link.connect();
    link.step();
    link.step();
    auto& w = link.sw();
    const auto slow = w.spawn(Replicated{}, PlayerState{});
    const auto fast = w.spawn(Replicated{}, PlayerState{});
    // The priority belongs to this client and this entity. The fast one has no entry and goes out
    // in each step of the loop.
    w.get_mut<ClientPriority>(link.client_entity())->by_entity[slow] = 0.25f;
    link.step();
    std::vector<float> slow_seen;
    for (int i = 1; i <= 8; ++i) {
        w.get_mut<PlayerState>(slow)->yaw = static_cast<float>(i);
        w.get_mut<PlayerState>(fast)->yaw = static_cast<float>(i);
        link.step();
        slow_seen.push_back(link.on_client<PlayerState>(slow)->yaw);
        EXPECT_EQ(link.on_client<PlayerState>(fast)->yaw, static_cast<float>(i));
    }
    // A quarter priority comes due every fourth step: 4 × 0.25 = 1. The value sent is the one of
    // that moment, so 4 and 8 arrive while 1 to 3 and 5 to 7 are never seen.
    EXPECT_EQ(slow_seen, (std::vector<float>{0, 0, 0, 4, 4, 4, 4, 8}));
}

// Mutations ride an unreliable channel and are cut so that one lost datagram loses little: a
// message the transport has to split in two is lost with either half. Many entities changing at
// once fill message after message, each within one datagram, and all of them arrive.
TEST(ReplicationLayer, MutationMessagesEachFitOneDatagram) {
    Link link;
    link.connect();
    link.step();
    link.step();
    auto& w = link.sw();
    std::vector<engine::Entity> players;
    for (int i = 0; i < 300; ++i) players.push_back(w.spawn(Replicated{}, PlayerState{}));
    // The spawns go out in this step, before the filter starts to record, so that the sizes below
    // are those of the changes.
    link.step();
    std::vector<std::size_t> sizes;
    link.deliver = [&](const ServerPacket& p) {
        if (is_channel(p, ServerChannel::Mutations)) sizes.push_back(p.payload.size());
        return true;
    };
    for (std::size_t i = 0; i < players.size(); ++i) {
        auto* s = w.get_mut<PlayerState>(players[i]);
        s->pos = {static_cast<float>(i) + 0.3f, 70.7f, -static_cast<float>(i) - 0.9f};
        s->yaw = 1.0f + static_cast<float>(i);
    }
    link.step();
    // Without several messages the size limit would not have been put to the test. It is an ASSERT
    // because max_element on an empty list gives an end iterator that must not be dereferenced.
    ASSERT_GT(sizes.size(), 2u);
    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), net::MAX_WHOLE_MESSAGE_BYTES);
    // Each entity got its own yaw, so a value that was skipped at a cut or landed on another
    // entity shows up here.
    for (std::size_t i = 0; i < players.size(); ++i) {
        ASSERT_NE(link.on_client<PlayerState>(players[i]), nullptr);
        EXPECT_EQ(link.on_client<PlayerState>(players[i])->yaw, 1.0f + static_cast<float>(i));
    }
}

TEST(ReplicationLayer, LostMutationsAreResentUntilAcknowledged) {
    Link link;
    link.connect();
    link.step();
    link.step();
    auto& w = link.sw();
    const auto e = w.spawn(Replicated{}, PlayerState{});
    link.step();

    link.deliver = [](const ServerPacket& p) { return !is_channel(p, ServerChannel::Mutations); };
    w.get_mut<PlayerState>(e)->yaw = 1.0f;
    link.step();
    link.step();
    EXPECT_EQ(link.on_client<PlayerState>(e)->yaw, 0.0f);
    // The value changed once but was sent in both steps, because no acknowledgement came back.
    EXPECT_EQ(link.held.size(), 2u);

    // Discarded and not released, so these two packets are truly lost and just a new sending can
    // bring the value.
    link.held.clear();
    link.deliver = [](const ServerPacket&) { return true; };
    link.step();
    EXPECT_EQ(link.on_client<PlayerState>(e)->yaw, 1.0f);
    // A copy of the count, taken when the third sending has arrived but the server has not yet
    // read its acknowledgement. From the next step on the count must stand still.
    const auto sent = link.server_stats().mutation_messages;
    link.step();  // the acknowledgement reaches the server
    link.step();
    link.step();
    EXPECT_EQ(link.server_stats().mutation_messages, sent);
    // The two lost messages are never acknowledged; they wait for the time-out.
    EXPECT_EQ(link.sw().get<ClientReplicationState>(link.client_entity())->pending.size(), 2u);
}

TEST(ReplicationLayer, UnacknowledgedMutationsAreForgottenAfterTenSeconds) {
    Link link;
    std::int64_t now = 0;
    // The server reads its time from this variable, so the case moves ten seconds ahead without
    // waiting. It is set before the client connects, so that all stamps come from the same clock.
    link.srv().clock = [&now] { return now; };
    link.connect();
    link.step();
    link.step();
    const auto e = link.sw().spawn(Replicated{}, PlayerState{});
    link.step();
    link.deliver = [](const ServerPacket& p) { return !is_channel(p, ServerChannel::Mutations); };
    link.sw().get_mut<PlayerState>(e)->yaw = 1.0f;
    link.step();
    link.step();
    // A reference to the live list, so the sizes below are those after each further step.
    const auto& pending = link.sw().get<ClientReplicationState>(link.client_entity())->pending;
    ASSERT_EQ(pending.size(), 2u);
    // Both pending mutations were sent at time 0 and are now exactly as old as the limit allows.
    now += MUTATION_TIMEOUT_NS;
    link.held.clear();
    link.step();  // exactly ten seconds: still kept, and the value goes out once more
    EXPECT_EQ(pending.size(), 3u);
    // The first two are now one nanosecond past the limit and go; the third is 1 ns old and stays.
    // This step sends a fourth, so 3 − 2 + 1 = 2.
    now += 1;
    link.step();
    EXPECT_EQ(pending.size(), 2u);  // the first two are gone; the last two are fresh
    EXPECT_EQ(link.server_stats().mutations_timed_out, 2u);
}

TEST(ReplicationLayer, OlderMutationsAreSteppedOver) {
    Link link;
    link.connect();
    link.step();
    link.step();
    auto& w = link.sw();
    const auto e = w.spawn(Replicated{}, PlayerState{});
    link.step();
    link.deliver = [](const ServerPacket& p) { return !is_channel(p, ServerChannel::Mutations); };
    link.client_to_server = false;  // no acknowledgement: each step resends the newest value
    w.get_mut<PlayerState>(e)->yaw = 1.0f;
    link.step();
    w.get_mut<PlayerState>(e)->yaw = 2.0f;
    link.step();
    ASSERT_EQ(link.held.size(), 2u);
    // Puts the newer mutation, yaw 2, in front of the older one, yaw 1, as a network that reorders
    // datagrams might.
    std::reverse(link.held.begin(), link.held.end());
    link.release_held();
    link.deliver = [](const ServerPacket&) { return true; };
    link.step(false);
    EXPECT_EQ(link.on_client<PlayerState>(e)->yaw, 2.0f);
    // The older one is counted and skipped; applied in order of arrival it would have set yaw back
    // to 1.
    EXPECT_EQ(link.client_stats().mutations_stale, 1u);
}

TEST(ReplicationLayer, MutationsWaitForTheUpdateTheyBuildOn) {
    Link link;
    link.connect();
    link.step();
    link.step();
    auto& w = link.sw();
    // The filter holds back updates alone, so the mutation sent in the next step arrives first,
    // for an entity the client does not know.
    link.deliver = [](const ServerPacket& p) { return !is_channel(p, ServerChannel::Updates); };
    const auto e = w.spawn(Replicated{}, PlayerState{});
    link.step();  // the update that spawns the entity is late
    link.deliver = [](const ServerPacket&) { return true; };
    w.get_mut<PlayerState>(e)->yaw = 3.0f;
    link.step();  // the mutation overtakes it and waits
    EXPECT_EQ(link.on_client<PlayerState>(e), nullptr);
    EXPECT_EQ(link.client_stats().mutations_applied, 0u);

    // Mutations sent from here on are blocked, so the value 3 can come only from the one that was
    // already waiting at the client.
    link.deliver = [](const ServerPacket& p) { return !is_channel(p, ServerChannel::Mutations); };
    link.release_held();
    link.step();
    ASSERT_NE(link.on_client<PlayerState>(e), nullptr);
    // The late update spawns the entity with yaw 0, and the waiting mutation is applied on top
    // within the same client update.
    EXPECT_EQ(link.on_client<PlayerState>(e)->yaw, 3.0f);
    EXPECT_EQ(link.client_stats().mutations_applied, 1u);
}

struct Note {
    std::uint32_t v = 0;
};

// A protocol with one message that is not independent.
void build_with_note(engine::App& app) {
    app.add_plugin(ReplicationPlugins{});
    // One replicated component is enough: it gives the case an update for the message to wait for.
    replicate<PlayerId>(app, "test::PlayerId", default_rule_fns<PlayerId>());
    MessageFns<Note> fns;
    fns.write = [](protocol::Writer& w, const Note& n) { w.u32(n.v); };
    fns.read = [](protocol::Cursor& c) -> protocol::WireResult<Note> {
        Note n{c.u32()};
        // The failure is asked for after the read, so a number taken from a payload that ends too
        // soon is not passed on as a message.
        if (c.failed()) return std::unexpected(c.error());
        return n;
    };
    add_server_message<Note>(app, "test::Note", ChannelKind::ReliableOrdered, fns);
}

TEST(ReplicationLayer, DependentMessagesWaitForAuthorisationAndTheirUpdate) {
    // The one builder serves both ends, so their hashes agree and the late hash below authorises
    // the client.
    Link link(build_with_note);
    std::vector<std::uint32_t> seen;
    link.client.add_systems(engine::Update, engine::system("test::read_notes", [&seen](engine::World& w) {
                                for (const auto& n : w.read<Note>()) seen.push_back(n.v);
                            }));
    link.client_to_server = false;
    link.connect();
    link.step();
    link.sw().send(ToClients<Note>{SendMode::broadcast(), {1}});
    link.step();
    EXPECT_TRUE(seen.empty());  // not authorised: never sent

    // The hash the client sent on connecting arrives late.
    link.client_to_server = true;
    link.srv().received.push_back(ServerPacket{ID, ClientChannel::ProtocolHash,
                                               encode_protocol_hash(protocol_hash(link.cw()))});
    link.step();
    ASSERT_TRUE(link.sw().has<AuthorizedClient>(link.client_entity()));
    link.deliver = [](const ServerPacket& p) { return !is_channel(p, ServerChannel::Updates); };
    // The entity and the note go out in the same step, which makes the note depend on the update
    // that carries the entity.
    const auto e = link.sw().spawn(Replicated{}, PlayerId{4});
    link.sw().send(ToClients<Note>{SendMode::direct(link.client_entity()), {2}});
    link.step();
    EXPECT_TRUE(seen.empty());  // arrived before the update it follows
    link.deliver = [](const ServerPacket&) { return true; };
    link.release_held();
    link.step();
    ASSERT_NE(link.on_client<PlayerId>(e), nullptr);
    // Note 1 is missing for good: what was broadcast before authorisation is not made up for
    // afterwards.
    EXPECT_EQ(seen, std::vector<std::uint32_t>{2});
}

// One receive can hold a client's last packets, its disconnect and what the transport reported
// after it: each packet reaches the messages with its sender's entity as long as the sender was
// connected when it arrived, and the same id connecting again is a new sender.
TEST(ReplicationLayer, PacketsAreHandedOnInTheirOrderAroundDisconnectsAndReconnects) {
    using Ev = ReplicationServer::Event;
    Link link;
    link.connect();
    link.step();
    link.step();
    const engine::Entity first = link.client_entity();
    ASSERT_TRUE(link.sw().has<AuthorizedClient>(first));
    std::vector<std::pair<engine::Entity, std::string>> seen;
    link.server.add_systems(engine::Update, engine::system("test::read_chat", [&seen](engine::World& w) {
                                for (const auto& m : w.read<FromClient<protocol::chat::ChatSend>>())
                                    seen.emplace_back(m.client, m.message.text);
                            }));
    // Keeps the client's own packets out of the queue, so that it holds just what is put there by
    // hand and the positions below stay right.
    link.client_to_server = false;
    auto& srv = link.srv();
    srv.received.clear();
    const auto chat = [&](const char* text) {
        srv.received.push_back(ServerPacket{ID, 6, protocol::encode(protocol::chat::ChatSend{text})});
    };
    chat("last words");
    chat("and more");
    // The last field says how many received packets came before the event. Two chat lines are
    // queued so far, hence 2.
    srv.events.push_back(Ev{Ev::Kind::Disconnected, ID, {}, net::DisconnectReason::ClientLeft, 2});
    // Arrives between the two connections, when the id has no sender, so it must neither be handed
    // on nor be kept for the next one.
    chat("after the leave");
    // The line after the leave counts too although it is dropped, so the new connection starts
    // behind three packets.
    srv.events.push_back(Ev{Ev::Kind::Connected, ID, {}, {}, 3});
    // Before its hash: held for its authorisation.
    chat("from the new connection");
    link.step();

    EXPECT_FALSE(link.sw().is_alive(first));
    const engine::Entity second = link.client_entity();
    ASSERT_FALSE(second.is_none());
    // Both lines carry the old entity, although it is no longer alive once the step is over.
    EXPECT_EQ(seen, (std::vector<std::pair<engine::Entity, std::string>>{{first, "last words"}, {first, "and more"}}));
    // One packet and not two: the line sent between the connections was not taken for the new
    // sender's.
    EXPECT_EQ(link.sw().get<EarlyPackets>(second)->packets.size(), 1u);
}

TEST(ReplicationLayer, DisconnectForgetsTheServersEntities) {
    Link link;
    link.connect();
    link.step();
    link.step();
    link.sw().spawn(Replicated{}, PlayerId{9});
    link.step();
    ASSERT_EQ(link.cw().resource<ServerEntityMap>().to_client.size(), 1u);
    // init_resource makes the int as 0 when it is not there yet, so the counter equals the number
    // of times the exit ran.
    link.client.add_systems(engine::on_exit(ClientState::Connected),
                            engine::system("test::count_exit", [](engine::World& w) { w.init_resource<int>()++; }));
    link.rc().status = ClientState::Disconnected;
    link.client.update();
    // The second update shows that leaving the state happens once and is not repeated while the
    // client stays disconnected.
    link.client.update();
    EXPECT_TRUE(link.cw().resource<ServerEntityMap>().to_client.empty());
    EXPECT_EQ(link.cw().query<const PlayerId>().count(), 0u);
    EXPECT_EQ(link.cw().resource<int>(), 1);
}

// The update that spawns an entity and the disconnect read in one receive: the entity goes with
// the rest, rather than staying on after the connection.
TEST(ReplicationLayer, AnUpdateThatArrivesWithTheDisconnectLeavesNoEntity) {
    Link link;
    link.connect();
    link.step();
    link.step();
    link.sw().spawn(Replicated{}, PlayerId{9});
    // Asked for before the server runs, so the update with the new entity and the disconnect come
    // out of the same step.
    link.srv().disconnect(ID, net::DisconnectReason::Kicked);
    link.step();
    link.client.update();
    // Shows that the update was read and the entity really made. Without this the empty map below
    // would also pass if the update had merely been ignored.
    EXPECT_EQ(link.client_stats().entities_spawned, 1u);
    EXPECT_TRUE(link.cw().resource<ServerEntityMap>().to_client.empty());
    EXPECT_EQ(link.cw().query<const PlayerId>().count(), 0u);
}


// A server's updates and a mutation of two entities, each cut at every byte before its end and
// read by a client that has all that came before it: every cut is one malformed message, and a
// cut mutation is not acknowledged, since what stood behind the cut never arrived and the server
// stops sending a value once it is acknowledged.
TEST(ReplicationLayer, EveryCutOfAnUpdateOrMutationIsRefusedAndACutMutationIsNotAcknowledged) {
    Link link;
    link.connect();
    link.step();
    link.step();
    auto& w = link.sw();
    std::vector<ServerPacket> sent;
    link.deliver = [&](const ServerPacket& p) {
        // Copied, because step() moves the payload on to the client after the filter has seen it.
        sent.push_back(p);
        return true;
    };
    protocol::debris::DebrisShape shape;
    shape.id = 1;
    shape.sx = shape.sy = shape.sz = 1;
    shape.palette = {3};
    shape.cells = {1};
    const auto a = w.spawn(Replicated{}, PlayerState{}, PlayerId{3}, shape, protocol::debris::DebrisPose{1, 2, 3, 0});
    const auto b = w.spawn(Replicated{}, PlayerState{}, PlayerId{4});
    link.step();
    w.get_mut<PlayerState>(a)->yaw = 2.0f;
    w.get_mut<protocol::debris::DebrisPose>(a)->x = 7;
    w.get_mut<PlayerState>(b)->yaw = 3.0f;
    // Removing a component goes by an update and changing one by a mutation, so this step yields a
    // message of each kind.
    w.remove<PlayerId>(b);
    link.step();
    std::vector<const ServerPacket*> updates, mutations;
    // The pointers lead into sent, so link must not be stepped after this: another packet could
    // move the vector's contents. Whatever is not an update lands in mutations, and the size check
    // below thus also shows that no other channel was used.
    for (const auto& p : sent) (p.channel == ServerChannel::Updates ? updates : mutations).push_back(&p);
    ASSERT_EQ(updates.size(), 2u);
    ASSERT_EQ(mutations.size(), 1u);

    const engine::log::Filter before = engine::log::current_filter();
    // Each cut makes the client log a bad message; raising the level keeps hundreds of expected
    // lines out of the output.
    engine::log::set_filter(engine::log::Filter(engine::log::Level::Error));
    const auto read_on_fresh_client = [](const std::vector<const ServerPacket*>& first, const ServerPacket& p,
                                         std::size_t cut) {
        // A new pair for each cut, so no state from an earlier cut can help or hinder. Its server
        // spawns nothing, and the client knows just the entities from the packets given to it.
        Link fresh;
        fresh.connect();
        fresh.step();
        fresh.step();
        for (const ServerPacket* u : first) fresh.rc().received.push_back(ClientPacket{u->channel, u->payload});
        fresh.client.update();
        // The packets that came before may have been answered already. Emptying the queue makes
        // sure that an acknowledgement found below belongs to the cut message.
        fresh.rc().outgoing.clear();
        const auto malformed_before = fresh.client_stats().malformed;
        fresh.rc().received.push_back(
            ClientPacket{p.channel, protocol::Bytes(p.payload.begin(), p.payload.begin() + static_cast<long>(cut))});
        fresh.client.update();
        const bool acked = std::any_of(fresh.rc().outgoing.begin(), fresh.rc().outgoing.end(),
                                       [](const ClientPacket& q) { return q.channel == ClientChannel::Acks; });
        return std::pair{fresh.client_stats().malformed - malformed_before, acked};
    };
    for (std::size_t u = 0; u < updates.size(); ++u) {
        // The updates before this one: none for update 0, and update 0 for update 1, which removes
        // a component from an entity that must already exist.
        const std::vector<const ServerPacket*> first(updates.begin(), updates.begin() + static_cast<long>(u));
        // Runs from 0, an empty payload, to one byte short of the whole.
        for (std::size_t cut = 0; cut < updates[u]->payload.size(); ++cut) {
            EXPECT_EQ(read_on_fresh_client(first, *updates[u], cut).first, 1u) << "update " << u << " cut at " << cut;
        }
    }
    const ServerPacket& mutation = *mutations[0];
    for (std::size_t cut = 0; cut < mutation.payload.size(); ++cut) {
        // Both updates are read first, so the mutation has nothing left to wait for and a missing
        // acknowledgement is due to the cut.
        const auto [malformed, acked] = read_on_fresh_client(updates, mutation, cut);
        EXPECT_EQ(malformed, 1u) << "mutation cut at " << cut;
        EXPECT_FALSE(acked) << "mutation cut at " << cut;
    }
    engine::log::set_filter(before);
    // The counterpart: the whole mutation, read in the same way, is accepted and acknowledged.
    // Without it the cuts could pass just because this setup never acknowledges anything.
    const auto [malformed, acked] = read_on_fresh_client(updates, mutation, mutation.payload.size());
    EXPECT_EQ(malformed, 0u);
    EXPECT_TRUE(acked);
}

}  // namespace

}  // namespace game_replication_layer_test
