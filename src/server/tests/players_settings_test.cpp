/*
 * Each test builds its own fixture, queues client messages or raw packets, runs one server system
 * by hand and reads the result back. Results show up in three places: the client's session, the
 * server-wide stats and the captured log. Nothing is processed until the system is called, so
 * messages queued before one call are handled in the same pass. The cases cover client settings,
 * chunk acknowledgements and protocol hashes that arrive after a client has joined.
 */
#include "server/settings/settings.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include <fmt/format.h>

#include "game/replication/channels.hpp"
#include "players_fixture.hpp"

namespace server::settings::players_settings_test {
namespace {

using game::protocol::ChunkAck;
using game::protocol::ClientSettings;
using players_test::DebugLog;
using players_test::PlayersFixture;

TEST(ClientSettings, ViewRadiusGrant) {
    struct Case {
        std::uint8_t requested, server_max, granted;
    };
    // The grant is the request capped by the server's maximum and by 12, then raised to at least
    // 2. The floor wins over the server's cap: 5 under a maximum of 1 or 0 still gives 2, while
    // 200 under 200 stops at 12.
    const Case cases[] = {
        {1, 12, 2}, {0, 12, 2}, {8, 6, 6},   {20, 12, 12},   {12, 12, 12},
        {5, 1, 2},  {5, 0, 2},  {9, 200, 9}, {200, 200, 12},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, because a client's later settings messages are ignored.
        PlayersFixture f;
        f.world().resource_mut<options::ServerConfig>().max_view_radius = c.server_max;
        const engine::Entity client = f.join(1);
        f.from(client, ClientSettings{c.requested, false, 0});
        on_client_settings(f.world());
        EXPECT_EQ(f.session(client).stream.granted_view_radius, c.granted)
            << int(c.requested) << " under " << int(c.server_max);
        EXPECT_TRUE(f.session(client).stream.settings_received);
    }
}

TEST(ClientSettings, FarHorizonIsClampedCountedAndLoggedOnce) {
    PlayersFixture f;
    DebugLog log;
    // The limit is inclusive: 5000 is cut to 4096 and counted, while exactly 4096 passes
    // uncounted.
    const engine::Entity far = f.join(1), edge = f.join(2);
    f.from(far, ClientSettings{6, false, 5000});
    f.from(edge, ClientSettings{6, false, 4096});
    on_client_settings(f.world());
    EXPECT_EQ(f.session(far).stream.requested_lod_horizon, 4096);
    EXPECT_EQ(f.session(far).settings.ignored_messages, 1u);
    EXPECT_EQ(f.session(edge).stream.requested_lod_horizon, 4096);
    EXPECT_EQ(f.session(edge).settings.ignored_messages, 0u);
    EXPECT_EQ(log.count(fmt::format("client {}: LOD horizon 5000 clamped", far)), 1u);
    // The line matched above already contains this word, so a total of one shows that the client
    // at the limit logged no clamp.
    EXPECT_EQ(log.count("clamped"), 1u);
}

TEST(ClientSettings, OnlyTheFirstApplies) {
    PlayersFixture f;
    DebugLog log;
    const engine::Entity client = f.join(1);
    EXPECT_EQ(f.session(client).stream.granted_view_radius, 2);  // until the settings arrive
    f.from(client, ClientSettings{5, false, 300});
    // Differs from the first message in every field, so any value leaking through would show in
    // the checks below.
    f.from(client, ClientSettings{9, true, 900});
    on_client_settings(f.world());
    const auto s = f.session(client);
    EXPECT_EQ(s.stream.granted_view_radius, 5);
    EXPECT_EQ(s.stream.requested_lod_horizon, 300);
    EXPECT_FALSE(s.settings.spectator);
    EXPECT_EQ(s.settings.ignored_messages, 1u);
    EXPECT_EQ(
        log.count(fmt::format(
            "client {}: repeated ClientSettings {{ view_radius: 9, spectator: true, lod_horizon_m: 900 }} ignored",
            client)),
        1u);
}

// Sets a joined client's stream counters directly, so acknowledgements can be tested without
// sending real chunks.
struct AckFixture : PlayersFixture {
    engine::Entity client = join(1);
    // Frames of 100, 101, ... bytes sent; the first `acked` already confirmed.
    void sent(std::uint32_t frames, std::uint32_t acked) {
        // Appends to the queue, so call it once on an empty one, with `acked` no greater than
        // `frames`. For example, sent(10, 4) queues 104 to 109, 639 bytes in all; each size
        // identifies its frame.
        streaming::StreamSession& s = session(client).stream;
        for (std::uint32_t i = acked; i < frames; ++i) s.in_flight.push_back(100 + i);
        s.in_flight_bytes = std::accumulate(s.in_flight.begin(), s.in_flight.end(), std::uint64_t{0});
        s.frames_sent = frames;
        s.frames_acked = acked;
    }
    // `received` is the running total of frames received, not the number since the last
    // acknowledgement. Each call runs the system, so acknowledgements are handled one at a time.
    void ack(std::uint32_t received) {
        from(client, ChunkAck{received, 0});
        on_chunk_ack(world());
    }
    const streaming::StreamSession& stream() { return session(client).stream; }
};

TEST(ChunkAcks, ReleaseClampAndNeverGoBack) {
    AckFixture f;
    DebugLog log;
    f.sent(10, 4);
    // Going from 4 to 7 releases the three oldest frames, 104, 105 and 106, and leaves 324 bytes
    // in flight.
    f.ack(7);
    EXPECT_EQ(f.stream().frames_acked, 7u);
    EXPECT_EQ(f.stream().in_flight, (std::deque<std::uint32_t>{107, 108, 109}));
    EXPECT_EQ(f.stream().in_flight_bytes, 107u + 108 + 109);
    EXPECT_EQ(f.session(f.client).settings.ack_faults, 0u);

    // More than was ever sent: the count stops at 10, the queue empties and one fault is recorded.
    f.ack(12);
    EXPECT_EQ(f.stream().frames_acked, 10u);
    EXPECT_TRUE(f.stream().in_flight.empty());
    EXPECT_EQ(f.stream().in_flight_bytes, 0u);
    EXPECT_EQ(f.session(f.client).settings.ack_faults, 1u);
    EXPECT_EQ(log.count(fmt::format("client {}: ChunkAck {{ received: 12, lod: 0 }} above 10 sent, clamped", f.client)),
              1u);

    // A lower total and a repeated one change nothing and are not faults, so the count stays at
    // the one from above.
    f.ack(5);
    f.ack(10);
    EXPECT_EQ(f.stream().frames_acked, 10u);
    EXPECT_EQ(f.session(f.client).settings.ack_faults, 1u);
}

TEST(ChunkAcks, UnauthorisedAcksAreCounted) {
    AckFixture f;
    DebugLog log;
    // Spawned but never joined, so it has no session to hold a counter; the server-wide stats
    // count the message instead.
    const engine::Entity stranger = f.world().spawn();
    f.from(stranger, ChunkAck{3, 0});
    on_chunk_ack(f.world());
    EXPECT_EQ(f.stats().unauthorized_messages, 1u);
    EXPECT_EQ(log.count(fmt::format("chunk ack from unauthorized client {} ignored", stranger)), 1u);
}

TEST(LateProtocolHash, DroppedOnlyForClientsWithASession) {
    PlayersFixture f;
    DebugLog log;
    using game::replication::ClientChannel;
    using game::replication::ReplicationServer;
    using game::replication::ServerPacket;
    auto& srv = f.world().resource_mut<ReplicationServer>();
    const engine::Entity joined = f.join(1);
    const engine::Entity connecting = f.world().spawn();
    // Client 11 has a session, 12 is known but has none yet, and 13 is left out of the map.
    srv.clients[11] = joined;
    srv.clients[12] = connecting;
    // The payload byte labels each packet. Only the first is dropped: 2 comes from a client
    // without a session, 3 is on another channel and 4 is from an unmapped client.
    srv.received = {
        ServerPacket{11, ClientChannel::ProtocolHash, {1}},
        ServerPacket{12, ClientChannel::ProtocolHash, {2}},
        ServerPacket{11, 7, {3}},
        ServerPacket{13, ClientChannel::ProtocolHash, {4}},
    };
    drop_late_protocol_hash(f.world());
    std::vector<std::uint8_t> kept;
    for (const auto& p : f.world().resource<ReplicationServer>().received) kept.push_back(p.payload.at(0));
    // Also fixes the order: the packets that stay keep their relative places.
    EXPECT_EQ(kept, (std::vector<std::uint8_t>{2, 3, 4}));
    EXPECT_EQ(f.session(joined).settings.ignored_messages, 1u);
    EXPECT_EQ(log.count(fmt::format("client {}: protocol hash after authorization ignored", joined)), 1u);
}

// The receive hands each packet on in its place among the connection events: a late hash taken
// out of the packets leaves every event after the same packets as before.
TEST(LateProtocolHash, EventsStayAfterThePacketsTheyCameAfter) {
    PlayersFixture f;
    using game::replication::ClientChannel;
    using game::replication::ReplicationServer;
    using game::replication::ServerPacket;
    using Ev = ReplicationServer::Event;
    auto& srv = f.world().resource_mut<ReplicationServer>();
    srv.clients[11] = f.join(1);
    srv.clients[12] = f.join(2);
    srv.received = {
        ServerPacket{11, ClientChannel::ProtocolHash, {1}},
        ServerPacket{12, 7, {2}},
        ServerPacket{11, ClientChannel::ProtocolHash, {3}},
        ServerPacket{13, ClientChannel::ProtocolHash, {4}},
    };
    // The last field is how many received packets come before the event. Dropping packets 1 and 3
    // must turn the counts 0, 2, 3, 4 into 0, 1, 1, 2.
    srv.events = {Ev{Ev::Kind::Connected, 14, {}, {}, 0}, Ev{Ev::Kind::Disconnected, 12, {}, {}, 2},
                  Ev{Ev::Kind::Connected, 13, {}, {}, 3}, Ev{Ev::Kind::Disconnected, 11, {}, {}, 4}};
    drop_late_protocol_hash(f.world());
    const auto& after = f.world().resource<ReplicationServer>();
    // Lists the labels of the packets ahead of event `i`. A count left too high makes `at` throw
    // instead of reading past the end.
    const auto before_event = [&](std::size_t i) {
        std::vector<std::uint8_t> out;
        for (std::size_t k = 0; k < after.events.at(i).after_packets; ++k) out.push_back(after.received.at(k).payload.at(0));
        return out;
    };
    EXPECT_EQ(before_event(0), std::vector<std::uint8_t>{});
    EXPECT_EQ(before_event(1), std::vector<std::uint8_t>{2});
    EXPECT_EQ(before_event(2), std::vector<std::uint8_t>{2}) << "the new connection's hash comes after it";
    EXPECT_EQ(before_event(3), (std::vector<std::uint8_t>{2, 4}));
}

}  // namespace
}  // namespace server::settings::players_settings_test
