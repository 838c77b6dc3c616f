#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "game/net/enet_support.hpp"
#include "game/net/handshake.hpp"
#include "game/testing/raw_connect.hpp"
#include "platform/child_process.hpp"
#include "net_harness.hpp"

namespace game_net_transport_test {

namespace {

using namespace net_test;
using Kind = ServerEvent::Kind;
using CKind = ClientEvent::Kind;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> payloads_on(const std::vector<ClientEvent>& events, std::uint8_t channel) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& e : events) {
        if (e.kind == CKind::Message && e.channel == channel) out.push_back(e.payload);
    }
    return out;
}

// A connected pair (or more); fails the test when the handshake does not complete.
struct Loopback {
    std::unique_ptr<ServerTransport> server;
    std::vector<std::unique_ptr<ClientTransport>> clients;
    Pump pump;

    explicit Loopback(std::size_t n_clients, std::size_t max_clients = 4) {
        server = start_server(max_clients);
        pump.server = server.get();
        for (std::size_t i = 0; i < n_clients; ++i) {
            clients.push_back(connect(client_config(*server, 100 + i)));
            pump.clients.push_back(clients.back().get());
        }
        EXPECT_TRUE(pump.until([&] {
            return pump.server_count(Kind::Connected) == n_clients &&
                   std::all_of(clients.begin(), clients.end(),
                               [](const auto& c) { return c->state() == ConnectionState::Connected; });
        }));
    }
};

TEST(NetTransport, HandshakeConnectsBothEnds) {
    Loopback lb(1);
    const auto& server = *lb.server;
    EXPECT_EQ(server.local_addr().to_string().rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(server.local_addr().port, 0);
    const auto& client = *lb.clients[0];
    EXPECT_EQ(client.local_addr().to_string().rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(client.local_addr().port, 0);

    ASSERT_EQ(lb.pump.server_events.size(), 1u);
    EXPECT_EQ(lb.pump.server_events[0].client, 100u);
    EXPECT_EQ(lb.pump.server_events[0].address, client.local_addr());
    EXPECT_EQ(server.clients(), std::vector<ClientId>{100});
    EXPECT_NE(lb.pump.client_find(0, CKind::Connected), nullptr);
    const auto stats = lb.server->stats(100);
    ASSERT_TRUE(stats.has_value());
    EXPECT_GE(stats->rtt_ms, 0.0);
    EXPECT_FALSE(lb.server->stats(7).has_value());
}

TEST(NetTransport, MismatchesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(ClientConfig&)> change;
        DisconnectReason reason;
    };
    const Case cases[] = {
        {"foreign program", [](ClientConfig& c) { c.protocol_id = 0x1111111154000000ULL; },
         DisconnectReason::ProtocolIdMismatch},
        {"low half of the id", [](ClientConfig& c) { c.protocol_id = PROTOCOL_ID + 1; },
         DisconnectReason::ProtocolIdMismatch},
        {"protocol hash", [](ClientConfig& c) { c.protocol_hash = HASH ^ 1; }, DisconnectReason::ProtocolMismatch},
        {"channel count", [](ClientConfig& c) { c.connection.server_channels.pop_back(); },
         DisconnectReason::ChannelCountMismatch},
    };
    auto server = start_server();
    std::vector<std::string> log;
    for (const auto& c : cases) {
        auto config = client_config(*server, 5);
        c.change(config);
        auto client = connect(std::move(config));
        Pump pump{server.get(), {client.get()}, {}, {}};
        ASSERT_TRUE(pump.until([&] { return client->state() == ConnectionState::Disconnected; })) << c.name;
        EXPECT_EQ(client->disconnect_reason(), c.reason) << c.name;
        const auto* ev = pump.client_find(0, CKind::Disconnected);
        ASSERT_NE(ev, nullptr) << c.name;
        EXPECT_EQ(ev->reason, c.reason) << c.name;
        EXPECT_EQ(pump.client_find(0, CKind::Connected), nullptr) << c.name;
        EXPECT_EQ(pump.server_count(Kind::Connected), 0u) << c.name;
        EXPECT_TRUE(server->clients().empty()) << c.name;
    }
    // The refusals leave the server able to take a proper client.
    auto good = connect(client_config(*server, 6));
    Pump pump{server.get(), {good.get()}, {}, {}};
    EXPECT_TRUE(pump.until([&] { return good->state() == ConnectionState::Connected; }));
}

TEST(NetTransport, HashMismatchIsLogged) {
    std::vector<std::string> lines;
    ServerConfig config = loopback_server_config();
    config.log = [&](std::string_view l) { lines.emplace_back(l); };
    auto server = std::move(*ServerTransport::start(std::move(config)));
    auto cc = client_config(*server, 0xabc);
    cc.protocol_hash = 0x77;
    auto client = connect(std::move(cc));
    Pump pump{server.get(), {client.get()}, {}, {}};
    ASSERT_TRUE(pump.until([&] { return client->state() == ConnectionState::Disconnected; }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("net: client 0xabc"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("0x0000000000000077"), std::string::npos) << lines[0];
}

// Refusals anyone can ask for again at once are written at most once a second, the next line
// written counting those left out: a loop of bad connects cannot grow the host's log by a line
// each, and every refusal is still told.
TEST(NetTransport, RefusalsOfAFloodAreLoggedOnceASecondWithTheirCount) {
    std::vector<std::string> lines;
    ServerConfig config = loopback_server_config();
    config.log = [&](std::string_view l) { lines.emplace_back(l); };
    auto server = std::move(*ServerTransport::start(std::move(config)));
    const std::function<void(ClientConfig&)> changes[] = {
        [](ClientConfig& c) { c.protocol_id = 0x1111111154000000ULL; },   // refused at the connect
        [](ClientConfig& c) { c.protocol_hash = HASH ^ 1; },             // refused at the hello
        [](ClientConfig& c) { c.connection.server_channels.pop_back(); },
    };
    std::size_t refused = 0;
    const auto refuse_one = [&] {
        auto cc = client_config(*server, 5);
        changes[refused % std::size(changes)](cc);
        auto client = connect(std::move(cc));
        Pump pump{server.get(), {client.get()}, {}, {}};
        ASSERT_TRUE(pump.until([&] { return client->state() == ConnectionState::Disconnected; }));
        ++refused;
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) refuse_one();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds.count()) + 1) << ::testing::PrintToString(lines);

    // The first refusal a second later is written, with the count of those before it.
    const std::size_t written = lines.size();
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (lines.size() == written && std::chrono::steady_clock::now() < deadline) refuse_one();
    ASSERT_GT(lines.size(), written);
    std::size_t told = 0;
    for (const std::string& line : lines) {
        ++told;
        EXPECT_NE(line.find(" refused: "), std::string::npos) << line;
        if (const auto at = line.find(" (and "); at != std::string::npos) told += std::stoul(line.substr(at + 6));
    }
    EXPECT_EQ(told, refused) << ::testing::PrintToString(lines);
}

TEST(NetTransport, ClientPastTheLimitHearsServerFullAndTheSlotComesBack) {
    Loopback lb(2, 2);
    auto third = connect(client_config(*lb.server, 7));
    lb.pump.clients.push_back(third.get());
    ASSERT_TRUE(lb.pump.until([&] { return third->state() == ConnectionState::Disconnected; }));
    EXPECT_EQ(third->disconnect_reason(), DisconnectReason::ServerFull);
    EXPECT_EQ(lb.server->clients().size(), 2u);

    // A duplicate client id is refused as well, not silently merged.
    lb.clients[1]->disconnect();
    ASSERT_TRUE(lb.pump.until([&] { return lb.pump.server_count(Kind::Disconnected) == 1; }));
    auto twin = connect(client_config(*lb.server, 100));
    lb.pump.clients.push_back(twin.get());
    ASSERT_TRUE(lb.pump.until([&] { return twin->state() == ConnectionState::Disconnected; }));
    EXPECT_EQ(twin->disconnect_reason(), DisconnectReason::ClientIdInUse);

    auto fourth = connect(client_config(*lb.server, 8));
    lb.pump.clients.push_back(fourth.get());
    ASSERT_TRUE(lb.pump.until([&] { return fourth->state() == ConnectionState::Connected; }));
    auto ids = lb.server->clients();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<ClientId>{8, 100}));
}

TEST(NetTransport, MessagesArriveOnTheirChannels) {
    Loopback lb(1);
    auto& server = *lb.server;
    auto& client = *lb.clients[0];
    const auto big = pattern(100 * 1024, 9);

    // Reliable ordered on two channels, small unreliable, and one large unreliable message
    // that must travel as unreliable fragments.
    for (std::uint32_t i = 0; i < 50; ++i) {
        ASSERT_EQ(server.send(100, 3, pattern(200 + i, i)), SendOutcome::Queued);
        ASSERT_EQ(server.send(100, 0, pattern(10, 1000 + i)), SendOutcome::Queued);
    }
    ASSERT_EQ(server.send(100, 6, pattern(64, 77)), SendOutcome::Queued);
    ASSERT_EQ(server.send(100, 12, big), SendOutcome::Queued);
    for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(client.send(2, pattern(30, 500 + i)), SendOutcome::Queued);
    ASSERT_EQ(client.send(3, pattern(40, 600)), SendOutcome::Queued);

    std::size_t server_got = 0;
    ASSERT_TRUE(lb.pump.until([&] {
        server_got = lb.pump.server_count(Kind::Message);
        const auto& ce = lb.pump.client_events[0];
        return server_got == 21 && payloads_on(ce, 3).size() == 50 && payloads_on(ce, 0).size() == 50 &&
               payloads_on(ce, 6).size() == 1 && payloads_on(ce, 12).size() == 1;
    })) << "server got " << server_got;

    const auto& ce = lb.pump.client_events[0];
    const auto on3 = payloads_on(ce, 3);
    const auto on0 = payloads_on(ce, 0);
    for (std::uint32_t i = 0; i < 50; ++i) {
        EXPECT_EQ(on3[i], pattern(200 + i, i)) << i;
        EXPECT_EQ(on0[i], pattern(10, 1000 + i)) << i;
    }
    EXPECT_EQ(payloads_on(ce, 12)[0], big);
    std::vector<std::vector<std::uint8_t>> on2;
    for (const auto& e : lb.pump.server_events) {
        if (e.kind != Kind::Message) continue;
        EXPECT_EQ(e.client, 100u);
        if (e.channel == 2) on2.push_back(e.payload);
        if (e.channel == 3) {
            EXPECT_EQ(e.payload, pattern(40, 600));
        }
    }
    ASSERT_EQ(on2.size(), 20u);
    for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(on2[i], pattern(30, 500 + i)) << i;

    // Channels that the direction does not have, and peers that are not there.
    EXPECT_EQ(client.send(12, pattern(4, 1)), SendOutcome::InvalidChannel);
    EXPECT_EQ(server.send(100, 13, pattern(4, 1)), SendOutcome::InvalidChannel);
    EXPECT_EQ(server.send(555, 0, pattern(4, 1)), SendOutcome::NotConnected);

    const auto stats = server.stats(100);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->bytes_received, 20u * 30 + 40);
    EXPECT_GT(stats->bytes_sent, big.size());
}

TEST(NetTransport, MemoryBudgetCountsUntilSentOrAcknowledged) {
    Loopback lb(1);
    auto& server = *lb.server;
    const std::size_t per_channel = 5242880 / 4096;

    // Unreliable: over budget the message is dropped and counted, the connection stays.
    const auto msg = pattern(4096, 3);
    for (std::size_t i = 0; i < per_channel; ++i) ASSERT_EQ(server.send(100, 1, msg), SendOutcome::Queued) << i;
    EXPECT_EQ(server.memory_in_use(100, 1), 5242880u);
    EXPECT_EQ(server.send(100, 1, msg), SendOutcome::Dropped);
    EXPECT_EQ(server.send(100, 1, msg), SendOutcome::Dropped);
    EXPECT_EQ(server.send(100, 1, pattern(1, 1)), SendOutcome::Dropped);
    EXPECT_EQ(server.stats(100)->unreliable_dropped, 3u);

    // Released once ENet lets go of the packets: after sending for unreliable, after the
    // acknowledgement for reliable.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(server.send(100, 4, msg), SendOutcome::Queued);
    EXPECT_EQ(server.memory_in_use(100, 4), 20u * 4096);
    ASSERT_TRUE(lb.pump.until([&] { return server.memory_in_use(100, 1) == 0 && server.memory_in_use(100, 4) == 0; }))
        << server.memory_in_use(100, 1) << " " << server.memory_in_use(100, 4);
    EXPECT_EQ(payloads_on(lb.pump.client_events[0], 4).size(), 20u);

    // With the client silent, a large unreliable message is let go as soon as it is on the
    // wire (sent as unreliable fragments, not quietly made reliable); a reliable one waits.
    const auto big = pattern(100000, 5);
    ASSERT_EQ(server.send(100, 12, big), SendOutcome::Queued);
    server.flush();
    ASSERT_EQ(server.send(100, 3, big), SendOutcome::Queued);
    server.flush();
    EXPECT_EQ(server.memory_in_use(100, 12), 0u);
    EXPECT_EQ(server.memory_in_use(100, 3), 100000u);

    // Client to server: 64 KiB per channel.
    auto& client = *lb.clients[0];
    EXPECT_EQ(client.send(5, pattern(65536, 1)), SendOutcome::Queued);
    EXPECT_EQ(client.send(5, pattern(1, 1)), SendOutcome::Dropped);
    EXPECT_EQ(client.send(3, pattern(65537, 1)), SendOutcome::Dropped);
    EXPECT_EQ(client.stats().unreliable_dropped, 2u);
}

TEST(NetTransport, ReliableChannelOverBudgetDisconnects) {
    Loopback lb(1);
    auto& server = *lb.server;
    const auto msg = pattern(4096, 3);
    for (std::size_t i = 0; i < 5242880 / 4096; ++i) ASSERT_EQ(server.send(100, 3, msg), SendOutcome::Queued);
    EXPECT_EQ(server.send(100, 3, pattern(1, 1)), SendOutcome::Disconnected);
    EXPECT_TRUE(server.clients().empty());
    EXPECT_EQ(server.send(100, 3, pattern(1, 1)), SendOutcome::NotConnected);
    auto& client = *lb.clients[0];
    ASSERT_TRUE(lb.pump.until([&] {
        return client.state() == ConnectionState::Disconnected && lb.pump.server_count(Kind::Disconnected) == 1;
    }));
    EXPECT_EQ(client.disconnect_reason(), DisconnectReason::OverMemoryBudget);
    const auto it = std::find_if(lb.pump.server_events.begin(), lb.pump.server_events.end(),
                                 [](const auto& e) { return e.kind == Kind::Disconnected; });
    EXPECT_EQ(it->client, 100u);
    EXPECT_EQ(it->reason, DisconnectReason::OverMemoryBudget);

    // The client's own reliable channels follow the same rule against its 64 KiB.
    Loopback other(1);
    auto& c = *other.clients[0];
    EXPECT_EQ(c.send(4, pattern(65536, 1)), SendOutcome::Queued);
    EXPECT_EQ(c.send(4, pattern(1, 1)), SendOutcome::Disconnected);
    EXPECT_EQ(c.state(), ConnectionState::Disconnected);
    EXPECT_EQ(c.disconnect_reason(), DisconnectReason::OverMemoryBudget);
    ASSERT_TRUE(other.pump.until([&] { return other.pump.server_count(Kind::Disconnected) == 1; }));
}

TEST(NetTransport, EachUpdateHandsAtMostTheSendBudget) {
    Loopback lb(1);
    auto& server = *lb.server;
    // Queue depth after each flush; a message larger than what is left still goes while any
    // budget remains, and the overdraft is paid from the next update.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(server.send(100, 3, pattern(4000, i)), SendOutcome::Queued);
    EXPECT_EQ(server.queued_bytes(100), 100000u);
    server.flush();
    EXPECT_EQ(server.queued_bytes(100), 40000u);
    server.flush();
    EXPECT_EQ(server.queued_bytes(100), 0u);

    const auto big = pattern(100000, 1);
    struct Step {
        int sends;
        std::size_t queued_after_flush;
    };
    const Step steps[] = {
        {2, 100000},  // credit 60000: the first goes, credit -40000
        {0, 0},       // credit 20000: the second goes, credit -80000
        {1, 100000},  // credit -20000: nothing
        {0, 0},       // credit 40000: it goes
        {0, 0},
    };
    int n = 0;
    for (const auto& s : steps) {
        for (int i = 0; i < s.sends; ++i) ASSERT_EQ(server.send(100, 1, big), SendOutcome::Queued);
        server.flush();
        EXPECT_EQ(server.queued_bytes(100), s.queued_after_flush) << "step " << n;
        ++n;
    }

    // Spread over channels, each is served in turn rather than one draining first.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(server.send(100, 7, pattern(5000, i)), SendOutcome::Queued);
        ASSERT_EQ(server.send(100, 8, pattern(5000, i)), SendOutcome::Queued);
    }
    server.flush();
    EXPECT_EQ(server.queued_bytes(100), 200000u - 60000u);
    Pump client_only{&server, {lb.clients[0].get()}, {}, {}, false};
    ASSERT_TRUE(client_only.until([&] {
        const auto& ce = client_only.client_events[0];
        return payloads_on(ce, 7).size() + payloads_on(ce, 8).size() == 12;
    }));
    EXPECT_EQ(payloads_on(client_only.client_events[0], 7).size(), 6u);
    EXPECT_EQ(server.queued_bytes(100), 200000u - 60000u);
    ASSERT_TRUE(lb.pump.until([&] { return server.queued_bytes(100) == 0; }));
}

TEST(NetTransport, DisconnectsReachTheOtherEnd) {
    Loopback lb(2);
    // A client that leaves frees its slot at once.
    lb.clients[0]->disconnect();
    EXPECT_EQ(lb.clients[0]->state(), ConnectionState::Disconnected);
    EXPECT_EQ(lb.clients[0]->send(0, pattern(1, 1)), SendOutcome::NotConnected);
    ASSERT_TRUE(lb.pump.until([&] { return lb.pump.server_count(Kind::Disconnected) == 1; }));
    const auto left = std::find_if(lb.pump.server_events.begin(), lb.pump.server_events.end(),
                                   [](const auto& e) { return e.kind == Kind::Disconnected; });
    EXPECT_EQ(left->client, 100u);
    EXPECT_EQ(left->reason, DisconnectReason::ClientLeft);

    // A server that exits tells the clients in its last moment.
    lb.pump.server = nullptr;
    lb.server.reset();
    auto& remaining = *lb.clients[1];
    ASSERT_TRUE(lb.pump.until([&] { return remaining.state() == ConnectionState::Disconnected; }))
        << "the remaining client's disconnection";
    EXPECT_EQ(remaining.disconnect_reason(), DisconnectReason::ServerShutdown);
}

// A client that sends and leaves at once: the server reads its last messages and its leave in
// one service, and hears the messages, in their order, before the leave.
TEST(NetTransport, WhatAClientSendsJustBeforeItLeavesArrivesAheadOfTheLeave) {
    Loopback lb(1);
    auto& client = *lb.clients[0];
    const std::vector<std::vector<std::uint8_t>> reliable{pattern(60, 1), pattern(3000, 2)};
    const auto unreliable = pattern(40, 3);
    for (const auto& p : reliable) ASSERT_EQ(client.send(7, p), SendOutcome::Queued);
    ASSERT_EQ(client.send(5, unreliable), SendOutcome::Queued);
    client.flush();
    client.disconnect();
    lb.pump.clients[0] = nullptr;
    lb.pump.server_events.clear();
    ASSERT_TRUE(lb.pump.until([&] { return lb.pump.server_count(Kind::Disconnected) == 1; }));
    std::vector<std::vector<std::uint8_t>> on7, on5;
    for (const auto& e : lb.pump.server_events) {
        if (e.kind == Kind::Message) (e.channel == 7 ? on7 : on5).push_back(e.payload);
    }
    EXPECT_EQ(on7, reliable);
    EXPECT_EQ(on5, std::vector<std::vector<std::uint8_t>>{unreliable});
    EXPECT_EQ(lb.pump.server_events.back().kind, Kind::Disconnected);
    EXPECT_EQ(lb.pump.server_events.back().reason, DisconnectReason::ClientLeft);
}

// The other way: what the server sends just before it kicks a client (the notice of a refusal)
// or stops, read by the client in one poll with the disconnect, arrives ahead of it.
TEST(NetTransport, WhatTheServerSendsJustBeforeAKickOrItsShutdownArrivesAheadOfIt) {
    for (const bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "kick");
        Loopback lb(1);
        auto& client = *lb.clients[0];
        // The client reads nothing until the disconnect has left too.
        lb.pump.clients[0] = nullptr;
        const std::vector<std::vector<std::uint8_t>> reliable{pattern(60, 1), pattern(3000, 2)};
        const auto unreliable = pattern(40, 3);
        for (const auto& p : reliable) ASSERT_EQ(lb.server->send(100, 3, p), SendOutcome::Queued);
        ASSERT_EQ(lb.server->send(100, 6, unreliable), SendOutcome::Queued);
        lb.server->flush();
        if (shutdown) {
            lb.pump.server = nullptr;
            lb.server.reset();
        } else {
            lb.server->disconnect(100, DisconnectReason::Kicked);
        }
        std::vector<ClientEvent> events;
        ASSERT_TRUE(lb.pump.until([&] {
            for (auto& e : client.poll()) events.push_back(std::move(e));
            return client.state() == ConnectionState::Disconnected;
        }));
        EXPECT_EQ(payloads_on(events, 3), reliable);
        EXPECT_EQ(payloads_on(events, 6), std::vector<std::vector<std::uint8_t>>{unreliable});
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, CKind::Disconnected);
        EXPECT_EQ(events.back().reason, shutdown ? DisconnectReason::ServerShutdown : DisconnectReason::Kicked);
    }
}

// An end that comes back from a stall longer than the peers' limits (a frame of a starved
// client, a slow tick) finds the other end's acknowledgements waiting in its socket: both ends
// stay connected. The clock ENet follows jumps ahead instead of the test waiting the stall out.
TEST(NetTransport, AStallLongerThanTheTimeoutIsNotChargedToTheOtherEnd) {
    Loopback lb(1);
    auto& server = *lb.server;
    auto& client = *lb.clients[0];
    ASSERT_EQ(client.send(0, pattern(20, 1)), SendOutcome::Queued);
    client.flush();
    // The server reads it and acknowledges it, and sends one of its own, which the client
    // never reads before the stall.
    std::size_t got = 0;
    for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; got == 0 && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::microseconds(200))) {
        for (const auto& e : server.poll()) got += e.kind == Kind::Message ? 1 : 0;
        server.flush();
    }
    ASSERT_EQ(got, 1u);
    ASSERT_EQ(server.send(100, 0, pattern(20, 2)), SendOutcome::Queued);
    server.flush();

    game::net::detail::advance_followed_clock(game::net::detail::PEER_TIMEOUT_MAX_MS + 5000);
    std::vector<ClientEvent> heard = client.poll();
    client.flush();
    EXPECT_EQ(client.state(), ConnectionState::Connected) << disconnect_reason_text(client.disconnect_reason());
    for (const auto& e : server.poll()) lb.pump.server_events.push_back(e);
    server.flush();
    EXPECT_EQ(lb.pump.server_count(Kind::Disconnected), 0u);

    // Both ends carry on: the server's message arrives, and one more each way.
    ASSERT_EQ(client.send(0, pattern(20, 3)), SendOutcome::Queued);
    ASSERT_EQ(server.send(100, 0, pattern(20, 4)), SendOutcome::Queued);
    lb.pump.client_events.assign(1, std::move(heard));
    ASSERT_TRUE(lb.pump.until([&] {
        return payloads_on(lb.pump.client_events[0], 0).size() == 2 && lb.pump.server_count(Kind::Message) == 1;
    }));
    EXPECT_EQ(payloads_on(lb.pump.client_events[0], 0), (std::vector{pattern(20, 2), pattern(20, 4)}));
    EXPECT_EQ(client.state(), ConnectionState::Connected);
    EXPECT_EQ(lb.pump.server_count(Kind::Disconnected), 0u);
}

// ENet reads the wall clock; moving ENet's time here stands for a step of that clock. A night's
// suspend, a clock that synchronises hours late or one set back by hand is not a silent peer:
// with messages in flight both ways, both ends stay connected and keep talking.
TEST(NetTransport, AWallClockStepKeepsBothEndsConnected) {
    constexpr std::uint32_t HOUR_MS = 3'600'000;
    const struct {
        const char* name;
        std::uint32_t step_ms;
    } cases[] = {
        {"eight hours forward", 8 * HOUR_MS},
        {"two hours back", 0u - 2 * HOUR_MS},
        {"forty days forward", 40 * 24 * HOUR_MS},
    };
    for (const auto& c : cases) {
        Loopback lb(1);
        auto& server = *lb.server;
        auto& client = *lb.clients[0];
        ASSERT_EQ(client.send(0, pattern(20, 1)), SendOutcome::Queued) << c.name;
        ASSERT_EQ(server.send(100, 0, pattern(20, 2)), SendOutcome::Queued) << c.name;
        client.flush();
        server.flush();
        enet_time_set(enet_time_get() + c.step_ms);
        EXPECT_TRUE(lb.pump.until([&] {
            return payloads_on(lb.pump.client_events[0], 0).size() == 1 && lb.pump.server_count(Kind::Message) == 1;
        })) << c.name;
        // Past a ping interval, so that the pings too are timed after the step; then one more
        // message each way.
        const auto ping_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ENET_PEER_PING_INTERVAL + 100);
        ASSERT_TRUE(lb.pump.until([&] { return std::chrono::steady_clock::now() >= ping_due; })) << c.name;
        ASSERT_EQ(client.send(0, pattern(20, 3)), SendOutcome::Queued) << c.name;
        ASSERT_EQ(server.send(100, 0, pattern(20, 4)), SendOutcome::Queued) << c.name;
        EXPECT_TRUE(lb.pump.until([&] {
            return payloads_on(lb.pump.client_events[0], 0).size() == 2 && lb.pump.server_count(Kind::Message) == 2;
        })) << c.name;
        EXPECT_EQ(client.state(), ConnectionState::Connected)
            << c.name << ": " << disconnect_reason_text(client.disconnect_reason());
        EXPECT_EQ(lb.pump.server_count(Kind::Disconnected), 0u) << c.name;
    }
}

// A client joined through a relay of its own, for the tests that lose datagrams on the way.
struct Relayed {
    std::unique_ptr<ServerTransport> server = start_server();
    std::unique_ptr<LossyLink> link;
    std::unique_ptr<ClientTransport> client;
    Pump pump;

    explicit Relayed(LossyLink::DropRule rule, LossyLink::EditRule edit = {}) {
        link = LossyLink::open(server->local_addr(), std::move(rule));
        if (link == nullptr) return;
        link->edit = std::move(edit);
        auto config = client_config(*server, 100);
        config.server = link->front();
        client = connect(std::move(config));
        pump.server = server.get();
        pump.clients = {client.get()};
        pump.link = link.get();
        EXPECT_TRUE(pump.until([&] {
            return client->state() == ConnectionState::Connected && pump.server_count(Kind::Connected) == 1;
        }));
    }
};

// One reliable message lost many times in a row, while everything else gets through and is
// acknowledged, is a lossy link and not a dead one: the message arrives once the loss ends, and
// neither end gives up on the other meanwhile.
TEST(NetTransport, AMessageLostManyTimesInARowArrivesAndTheConnectionHolds) {
    const auto marked = pattern(200, 77);
    constexpr std::size_t LOSSES = 16;
    std::size_t lost = 0;
    Relayed r([&](LossyLink::Way way, std::span<const std::uint8_t> d) {
        if (way != LossyLink::Way::ToClient || lost == LOSSES) return false;
        if (std::search(d.begin(), d.end(), marked.begin(), marked.end()) == d.end()) return false;
        ++lost;
        return true;
    });
    ASSERT_NE(r.client, nullptr);
    ASSERT_EQ(r.server->send(100, 0, marked), SendOutcome::Queued);
    // The transport's own keep-alives are acknowledged both ways meanwhile.
    ASSERT_TRUE(r.pump.until([&] {
        return !payloads_on(r.pump.client_events[0], 0).empty() || r.client->state() != ConnectionState::Connected;
    }));
    EXPECT_EQ(lost, LOSSES);
    EXPECT_EQ(payloads_on(r.pump.client_events[0], 0), std::vector<std::vector<std::uint8_t>>{marked});
    EXPECT_EQ(r.client->state(), ConnectionState::Connected) << disconnect_reason_text(r.client->disconnect_reason());
    EXPECT_EQ(r.pump.server_count(Kind::Disconnected), 0u);
}

// Many real paths lose a datagram that IP had to split (firewalls and NATs that drop fragments,
// tunnels whose ICMP never comes back). Large messages both ways, reliable and unreliable, still
// arrive over a path that drops every UDP payload over 1200 bytes, because none is that large;
// also from a client that asks for ENet's larger default datagrams in its connect.
TEST(NetTransport, LargeMessagesCrossAPathThatLosesEveryDatagramOver1200Bytes) {
    constexpr std::size_t PATH_LIMIT = 1200;
    for (const bool asks_default : {false, true}) {
        SCOPED_TRACE(asks_default ? "client asks for ENet's default" : "client as built");
        std::size_t largest = 0;
        const auto ask_default = [&](LossyLink::Way way, std::span<std::uint8_t> d) {
            constexpr std::size_t AT = sizeof(ENetProtocolHeader) + offsetof(ENetProtocolConnect, mtu);
            const bool connect = d.size() >= AT + 4 && (d[sizeof(ENetProtocolHeader)] & ENET_PROTOCOL_COMMAND_MASK) ==
                                                           ENET_PROTOCOL_COMMAND_CONNECT;
            if (!asks_default || way != LossyLink::Way::ToServer || !connect) return;
            const enet_uint32 mtu = ENET_HOST_TO_NET_32(ENET_HOST_DEFAULT_MTU);
            std::memcpy(d.data() + AT, &mtu, sizeof mtu);
        };
        Relayed r(
            [&](LossyLink::Way, std::span<const std::uint8_t> d) {
                largest = std::max(largest, d.size());
                return d.size() > PATH_LIMIT;
            },
            ask_default);
        ASSERT_NE(r.client, nullptr);
        const auto reliable = pattern(40 * 1024, 31);
        const auto unreliable = pattern(6 * 1024, 32);
        const auto upward = pattern(12 * 1024, 33);
        ASSERT_EQ(r.server->send(100, 3, reliable), SendOutcome::Queued);
        ASSERT_EQ(r.server->send(100, 12, unreliable), SendOutcome::Queued);
        ASSERT_EQ(r.client->send(0, upward), SendOutcome::Queued);
        ASSERT_TRUE(r.pump.until([&] {
            const auto& ce = r.pump.client_events[0];
            return (!payloads_on(ce, 3).empty() && !payloads_on(ce, 12).empty() &&
                    r.pump.server_count(Kind::Message) == 1) ||
                   r.client->state() != ConnectionState::Connected;
        }));
        EXPECT_EQ(r.client->state(), ConnectionState::Connected) << disconnect_reason_text(r.client->disconnect_reason());
        EXPECT_EQ(payloads_on(r.pump.client_events[0], 3), std::vector<std::vector<std::uint8_t>>{reliable});
        EXPECT_EQ(payloads_on(r.pump.client_events[0], 12), std::vector<std::vector<std::uint8_t>>{unreliable});
        for (const auto& e : r.pump.server_events) {
            if (e.kind == Kind::Message) {
                EXPECT_EQ(e.payload, upward);
            }
        }
        EXPECT_LE(largest, PATH_LIMIT);
    }
}

// A link that carries nothing any more is a lost connection: both ends say so, and neither
// before the peer timeout has passed since the last datagram got through.
TEST(NetTransport, ALinkThatCarriesNothingTimesOutAtBothEndsAfterThePeerTimeout) {
    bool dead = false;
    Relayed r([&](LossyLink::Way, std::span<const std::uint8_t>) { return dead; });
    ASSERT_NE(r.client, nullptr);
    dead = true;
    const auto cut = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> server_gave_up;
    std::optional<std::chrono::steady_clock::duration> client_gave_up;
    ASSERT_TRUE(r.pump.until([&] {
        const auto now = std::chrono::steady_clock::now() - cut;
        if (!server_gave_up && r.pump.server_count(Kind::Disconnected) == 1) server_gave_up = now;
        if (!client_gave_up && r.client->state() == ConnectionState::Disconnected) client_gave_up = now;
        return server_gave_up && client_gave_up;
    }));
    EXPECT_EQ(r.client->disconnect_reason(), DisconnectReason::TimedOut);
    EXPECT_EQ(r.pump.server_events.back().reason, DisconnectReason::TimedOut);
    EXPECT_TRUE(r.server->clients().empty());
    // What was sent just before the cut may have waited up to one resend delay for its answer.
    const auto least = std::chrono::milliseconds(game::net::detail::PEER_TIMEOUT_MIN_MS -
                                                 game::net::detail::MAX_RESEND_DELAY_MS);
    EXPECT_GE(*server_gave_up, least);
    EXPECT_GE(*client_gave_up, least);
}

// The acknowledgements that waited in the socket through a stall answer what was sent before
// it, so they measure the stall and not the round trip. Taken as the round trip, they set resend
// delays of tens of seconds and showed as the ping: a client back from a 35 s stall whose server
// had dropped it meanwhile sent again once in about 40 s, and said the connection was lost only
// 68 s after it came back. The stalled end here comes back to a server that no longer answers,
// and polls every half second of the clock ENet follows, as its frames would.
TEST(NetTransport, AStallIsNotTakenForTheRoundTrip) {
    bool dead = false;
    std::size_t unanswered = 0;  // datagrams the client sent into the silence
    Relayed r([&](LossyLink::Way way, std::span<const std::uint8_t>) {
        if (dead && way == LossyLink::Way::ToServer) ++unanswered;
        return dead;
    });
    ASSERT_NE(r.client, nullptr);
    auto& client = *r.client;
    // Messages in datagrams of their own, each acknowledged by the server; the relay puts the
    // acknowledgements and one message of the server's in the client's socket, which the client
    // does not read before its stall.
    constexpr std::size_t SENT = 8;
    for (std::size_t i = 0; i < SENT; ++i) {
        ASSERT_EQ(client.send(0, pattern(20, 10 + i)), SendOutcome::Queued);
        client.flush();
    }
    std::size_t got = 0;
    for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; got < SENT && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::microseconds(200))) {
        r.link->step();
        for (const auto& e : r.server->poll()) got += e.kind == Kind::Message ? 1 : 0;
        r.server->flush();
        r.link->step();
    }
    ASSERT_EQ(got, SENT);
    ASSERT_EQ(r.server->send(100, 0, pattern(20, 2)), SendOutcome::Queued);
    r.server->flush();
    // The server's sending thread hands it to the socket; its next poll waits for that.
    (void)r.server->poll();
    r.link->step();
    const double before = client.stats().rtt_ms;

    game::net::detail::advance_followed_clock(game::net::detail::PEER_TIMEOUT_MAX_MS + 5000);
    dead = true;
    std::vector<ClientEvent> heard = client.poll();
    client.flush();
    ASSERT_EQ(client.state(), ConnectionState::Connected);
    EXPECT_EQ(payloads_on(heard, 0), std::vector<std::vector<std::uint8_t>>{pattern(20, 2)});
    EXPECT_LE(client.stats().rtt_ms, before + game::net::detail::MAX_RESEND_DELAY_MS);

    ASSERT_EQ(client.send(0, pattern(20, 3)), SendOutcome::Queued);
    constexpr std::uint32_t FRAME_MS = 500;
    std::uint32_t waited_ms = 0;
    while (client.state() == ConnectionState::Connected && waited_ms < 4 * game::net::detail::PEER_TIMEOUT_MAX_MS) {
        game::net::detail::advance_followed_clock(FRAME_MS);
        waited_ms += FRAME_MS;
        (void)client.poll();
        client.flush();
        r.link->step();
    }
    EXPECT_EQ(client.state(), ConnectionState::Disconnected);
    EXPECT_EQ(client.disconnect_reason(), DisconnectReason::TimedOut);
    // Its last datagrams may have waited up to a resend delay before they were judged.
    EXPECT_LE(waited_ms, game::net::detail::PEER_TIMEOUT_MAX_MS + game::net::detail::MAX_RESEND_DELAY_MS + 2 * FRAME_MS);
    // Unanswered, it sent again at least every other frame, as the resend delay on a fast link
    // allows.
    EXPECT_GE(unanswered, waited_ms / (2 * FRAME_MS));
}

// A disconnect that asks for an acknowledgement, in a datagram from the other end's address
// but without the send time an acknowledgement needs (forged or damaged), still ends the
// connection at the end that read it: the server frees the slot, the client says it is lost.
TEST(NetTransport, ADisconnectThatCannotBeAcknowledgedStillEndsTheConnection) {
    for (const auto way : {LossyLink::Way::ToServer, LossyLink::Way::ToClient}) {
        SCOPED_TRACE(way == LossyLink::Way::ToServer ? "to the server" : "to the client");
        // The last header each way that names a connected peer: its peer id and session.
        std::optional<std::uint16_t> header;
        Relayed r([&](LossyLink::Way w, std::span<const std::uint8_t> d) {
            if (w != way || d.size() < 2) return false;
            const auto h = static_cast<std::uint16_t>(d[0] << 8 | d[1]);
            const auto peer = h & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
            if (peer != ENET_PROTOCOL_MAXIMUM_PEER_ID) header = h;
            return false;
        });
        ASSERT_NE(r.client, nullptr);
        ASSERT_TRUE(r.pump.until([&] { return header.has_value(); }));
        const auto h = static_cast<std::uint16_t>(*header & ~ENET_PROTOCOL_HEADER_FLAG_MASK);
        const auto reason = static_cast<std::uint8_t>(DisconnectReason::Kicked);
        const std::vector<std::uint8_t> forged{static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h & 0xff),
                                               ENET_PROTOCOL_COMMAND_DISCONNECT | unsigned{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE},
                                               0xff, 0, 1, 0, 0, 0, reason};
        r.link->inject(way, forged);
        if (way == LossyLink::Way::ToServer) {
            ASSERT_TRUE(r.pump.until([&] { return r.pump.server_count(Kind::Disconnected) == 1; }));
            EXPECT_EQ(r.pump.server_events.back().reason, DisconnectReason::Kicked);
            EXPECT_TRUE(r.server->clients().empty());
        } else {
            ASSERT_TRUE(r.pump.until([&] { return r.client->state() == ConnectionState::Disconnected; }));
            EXPECT_EQ(r.client->disconnect_reason(), DisconnectReason::Kicked);
        }
    }
}

// Another port that copies a live connection's datagrams, its connect among them (and so its
// peer id, session and connect id), is not that connection: what it sends is not the player's,
// its disconnect ends nothing, its connect opens no more than a handshake of its own, and all
// the server answers it is that handshake's few bytes.
TEST(NetTransport, AnotherPortCopyingAConnectionNeitherActsForItNorEndsIt) {
    std::vector<std::vector<std::uint8_t>> copies;
    Relayed r([&](LossyLink::Way way, std::span<const std::uint8_t> d) {
        if (way == LossyLink::Way::ToServer) copies.emplace_back(d.begin(), d.end());
        return false;
    });
    ASSERT_NE(r.client, nullptr);
    const auto received = [&] {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& e : r.pump.server_events) {
            if (e.kind == Kind::Message && e.channel == 0) out.push_back(e.payload);
        }
        return out;
    };
    const auto first = pattern(60, 1);
    ASSERT_EQ(r.client->send(0, first), SendOutcome::Queued);
    ASSERT_TRUE(r.pump.until([&] { return received().size() == 1; }));

    // A disconnect in the connection's header, which from the client's own port would end it.
    std::optional<std::uint16_t> header;
    for (const auto& d : copies) {
        const auto h = static_cast<std::uint16_t>(d[0] << 8 | d[1]);
        if ((h & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK)) != ENET_PROTOCOL_MAXIMUM_PEER_ID)
            header = static_cast<std::uint16_t>(h & ~ENET_PROTOCOL_HEADER_FLAG_MASK);
    }
    ASSERT_TRUE(header.has_value());
    copies.push_back({static_cast<std::uint8_t>(*header >> 8), static_cast<std::uint8_t>(*header & 0xff),
                      ENET_PROTOCOL_COMMAND_DISCONNECT | unsigned{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE}, 0xff, 0, 1, 0,
                      0, 0, static_cast<std::uint8_t>(DisconnectReason::Kicked)});
    auto forger = platform::UdpSocket::bind(platform::Ipv4Endpoint::loopback(0));
    ASSERT_TRUE(forger.has_value()) << forger.error().message;
    for (const auto& d : copies) {
        const auto sent = forger->send_to(d, platform::Ipv4Endpoint::loopback(r.server->local_addr().port));
        ASSERT_TRUE(sent.has_value()) << sent.error().message;
    }

    // Sent after the copies, so read after them.
    const auto second = pattern(60, 2);
    ASSERT_EQ(r.client->send(0, second), SendOutcome::Queued);
    ASSERT_TRUE(r.pump.until([&] { return received().size() >= 2; }));
    EXPECT_EQ(received(), (std::vector<std::vector<std::uint8_t>>{first, second}));
    EXPECT_EQ(r.pump.server_count(Kind::Disconnected), 0u);
    EXPECT_EQ(r.pump.server_count(Kind::Connected), 1u);
    EXPECT_EQ(r.server->clients(), std::vector<ClientId>{100});
    EXPECT_EQ(r.client->state(), ConnectionState::Connected);
    std::vector<std::uint8_t> buffer(65536);
    std::size_t answers = 0;
    for (;;) {
        const auto got = forger->recv_from(buffer);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        if (got->outcome == platform::UdpReceive::Outcome::WouldBlock) break;
        if (got->outcome != platform::UdpReceive::Outcome::Datagram) continue;
        ++answers;
        EXPECT_LE(got->size, sizeof(ENetProtocolHeader) + sizeof(ENetProtocolVerifyConnect));
    }
    EXPECT_LE(answers, 4u);
}

// The end that leaves says so at once, and a lossy link may lose that datagram as readily as
// any other: the other end still hears the leave, with its reason, rather than holding the
// departed peer until the peer timeout.
TEST(NetTransport, ALeaveHeardThoughItsFirstDatagramIsLost) {
    struct Case {
        const char* name;
        LossyLink::Way way;  // the leaving end's direction
        DisconnectReason reason;
    };
    for (const Case c : {Case{"client leaves", LossyLink::Way::ToServer, DisconnectReason::ClientLeft},
                         Case{"server kicks", LossyLink::Way::ToClient, DisconnectReason::Kicked}}) {
        SCOPED_TRACE(c.name);
        std::size_t lost = 0;
        Relayed r([&](LossyLink::Way way, std::span<const std::uint8_t> d) {
            if (way != c.way || lost > 0 || d.size() < 2) return false;
            const std::size_t at = (d[0] << 8 & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? 4 : 2;
            if (d.size() <= at || (d[at] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_DISCONNECT) return false;
            ++lost;
            return true;
        });
        ASSERT_NE(r.client, nullptr);
        if (c.way == LossyLink::Way::ToServer) {
            r.client->disconnect();
            ASSERT_TRUE(r.pump.until([&] { return r.pump.server_count(Kind::Disconnected) == 1; }));
            EXPECT_EQ(r.pump.server_events.back().reason, c.reason)
                << disconnect_reason_text(r.pump.server_events.back().reason);
            EXPECT_TRUE(r.server->clients().empty());
        } else {
            r.server->disconnect(100, c.reason);
            ASSERT_TRUE(r.pump.until([&] { return r.client->state() == ConnectionState::Disconnected; }));
            EXPECT_EQ(r.client->disconnect_reason(), c.reason) << disconnect_reason_text(r.client->disconnect_reason());
        }
        EXPECT_EQ(lost, 1u);
    }
}

TEST(NetTransport, ServerKicksOneClient) {
    Loopback lb(2);
    lb.server->disconnect(101, DisconnectReason::ProtocolMismatch);
    ASSERT_TRUE(lb.pump.until([&] { return lb.clients[1]->state() == ConnectionState::Disconnected; }));
    EXPECT_EQ(lb.clients[1]->disconnect_reason(), DisconnectReason::ProtocolMismatch);
    EXPECT_EQ(lb.clients[0]->state(), ConnectionState::Connected);
    EXPECT_EQ(lb.server->clients(), std::vector<ClientId>{100});
    EXPECT_EQ(lb.pump.server_count(Kind::Disconnected), 1u);
}

// A client made of a bare ENet host that keeps every datagram it reads: ENet drops what arrived
// with a disconnect before handing it on, so only the datagrams show that it was sent.
struct WireClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::uint64_t id = 0;
    bool welcomed = false;
    std::optional<std::uint32_t> disconnect_reason;
    std::vector<std::vector<std::uint8_t>> datagrams;

    static std::vector<WireClient*>& all() {
        static std::vector<WireClient*> clients;
        return clients;
    }
    static int keep(ENetHost* h, ENetEvent*) {
        for (WireClient* c : all()) {
            if (c->host == h) c->datagrams.emplace_back(h->receivedData, h->receivedData + h->receivedDataLength);
        }
        return 0;
    }

    WireClient(const ServerTransport& server, std::uint64_t client_id) : id(client_id) {
        host = enet_host_create(nullptr, 1, game_config().transport_channel_count(), 0, 0);
        if (host == nullptr) return;
        host->intercept = &WireClient::keep;
        all().push_back(this);
        ENetAddress to{};
        enet_address_set_host_ip(&to, "127.0.0.1");
        to.port = server.local_addr().port;
        peer = enet_host_connect(host, &to, game_config().transport_channel_count(), connect_data(PROTOCOL_ID));
    }
    ~WireClient() {
        std::erase(all(), this);
        if (host != nullptr) enet_host_destroy(host);
    }
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    void service() {
        ENetEvent ev;
        while (host != nullptr && enet_host_service(host, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                const auto hello = encode_hello({PROTOCOL_ID, HASH, id});
                enet_peer_send(peer, 0, enet_packet_create(hello.data(), hello.size(), ENET_PACKET_FLAG_RELIABLE));
            }
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                welcomed = welcomed || ev.channelID == 0;
                enet_packet_destroy(ev.packet);
            }
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) disconnect_reason = ev.data;
        }
    }

    bool read(std::span<const std::uint8_t> payload) const {
        return std::any_of(datagrams.begin(), datagrams.end(), [&](const auto& d) {
            return std::search(d.begin(), d.end(), payload.begin(), payload.end()) != d.end();
        });
    }
};

// A server that stalls (a long tick, a stopped process) while a client joins does not charge the
// stall to the client: the acknowledgement and the hello that came meanwhile are read, not timed
// out unread, and the client gets in.
TEST(NetTransport, AServerThatStallsWhileAClientJoinsStillTakesIt) {
    ServerConfig config = loopback_server_config(1);
    config.handshake_timeout_ns = 1'500'000'000;
    auto server = std::move(*ServerTransport::start(std::move(config)));
    WireClient client(*server, 7);
    ASSERT_NE(client.peer, nullptr);
    enet_host_flush(client.host);
    // The server answers the connect; the client takes the answer but has not replied yet.
    Pump pump{server.get(), {}, {}, {}};
    ASSERT_TRUE(pump.until([&] {
        ENetEvent ev;
        return enet_host_service(client.host, &ev, 0) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT;
    }));
    pump.step();  // the server's handshake clock runs
    const auto hello = encode_hello({PROTOCOL_ID, HASH, client.id});
    enet_peer_send(client.peer, 0, enet_packet_create(hello.data(), hello.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(client.host);

    std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // the stall, past the handshake time
    EXPECT_TRUE(pump.until([&] {
        client.service();
        return client.welcomed || client.disconnect_reason || server->refusals().hello_timeout > 0;
    }));
    EXPECT_TRUE(client.welcomed);
    EXPECT_EQ(server->refusals().hello_timeout, 0u);
    EXPECT_EQ(pump.server_count(Kind::Connected), 1u);
}

// The server's flushes leave from a thread of their own: what was flushed arrives in the order
// it was sent, and goes on the wire before a disconnect or a shutdown that follows at once.
TEST(NetTransport, FlushedMessagesLeaveInOrderBeforeAKickOrAShutdown) {
    Loopback lb(1);
    auto& server = *lb.server;
    // Updates back to back with the server reading nothing in between, so flushes meet one
    // still waiting; the client reads now and then, so its socket does not overflow.
    constexpr std::uint32_t N = 300;
    std::vector<std::vector<std::uint8_t>> reliable, unreliable;
    for (std::uint32_t i = 0; i < N; ++i) {
        reliable.push_back(pattern(100, i));
        unreliable.push_back(pattern(40, i));
        ASSERT_EQ(server.send(100, 3, reliable.back()), SendOutcome::Queued);
        ASSERT_EQ(server.send(100, 6, unreliable.back()), SendOutcome::Queued);
        server.flush();
        if (i % 10 == 9) {
            for (auto& e : lb.clients[0]->poll()) lb.pump.client_events[0].push_back(std::move(e));
            lb.clients[0]->flush();
        }
    }
    ASSERT_TRUE(lb.pump.until([&] { return payloads_on(lb.pump.client_events[0], 3).size() == N; }));
    EXPECT_EQ(payloads_on(lb.pump.client_events[0], 3), reliable);
    // Loopback loses nothing, and a late one would have been dropped as out of order.
    EXPECT_EQ(payloads_on(lb.pump.client_events[0], 6), unreliable);

    // A notice, then the kick at once; a last message, then the server exits at once.
    WireClient kicked(server, 200), stays(server, 201);
    ASSERT_TRUE(kicked.host != nullptr && stays.host != nullptr);
    ASSERT_TRUE(lb.pump.until([&] {
        kicked.service();
        stays.service();
        return kicked.welcomed && stays.welcomed && lb.pump.server_count(Kind::Connected) == 3;
    }));
    const auto notice = pattern(100, N);
    const auto last = pattern(100, N + 1);
    ASSERT_EQ(server.send(200, 3, notice), SendOutcome::Queued);
    server.flush();
    server.disconnect(200, DisconnectReason::Kicked);
    ASSERT_EQ(server.send(201, 3, last), SendOutcome::Queued);
    server.flush();
    lb.pump.server = nullptr;
    lb.server.reset();
    ASSERT_TRUE(lb.pump.until([&] {
        kicked.service();
        stays.service();
        return kicked.disconnect_reason.has_value() && stays.disconnect_reason.has_value();
    }));
    EXPECT_EQ(kicked.disconnect_reason, static_cast<std::uint32_t>(DisconnectReason::Kicked));
    EXPECT_EQ(stays.disconnect_reason, static_cast<std::uint32_t>(DisconnectReason::ServerShutdown));
    EXPECT_TRUE(kicked.read(notice));
    EXPECT_TRUE(stays.read(last));
}

// A client that crashed and started again on the same address and port connects afresh while
// the server still holds its old connection, whose sends nobody acknowledges any more. That
// connection is let go the moment the new one asks in, silently, since anything it sent
// would reach the new one: the new client reads only what is sent to it.
TEST(NetTransport, AClientBackOnItsPortAfterACrashReadsOnlyItsOwnMessages) {
    Loopback lb(0);
    auto& server = *lb.server;
    std::uint16_t port = 0;
    {
        WireClient crashed(server, 200);
        ASSERT_NE(crashed.peer, nullptr);
        ASSERT_TRUE(lb.pump.until([&] {
            crashed.service();
            return crashed.welcomed && lb.pump.server_count(Kind::Connected) == 1;
        }));
        ENetAddress local{};
        ASSERT_EQ(enet_socket_get_address(crashed.host->socket, &local), 0);
        port = local.port;
        // More than the new connection is sent below, so that stray ones would show.
        for (std::uint32_t i = 0; i < 40; ++i) ASSERT_EQ(server.send(200, 3, pattern(100, 1000 + i)), SendOutcome::Queued);
        server.flush();
    }  // the host goes without a word, as a crashed process's does

    // ENet seeds a host's connect ids from the host's place in memory and the second: a host
    // made where the crashed one was, within the same second, would ask under the crashed one's
    // id, as no new process does. Holding that memory keeps the ids apart.
    const std::unique_ptr<ENetHost, void (*)(ENetHost*)> spacer(enet_host_create(nullptr, 1, 1, 0, 0),
                                                                &enet_host_destroy);
    ASSERT_NE(spacer, nullptr);
    auto config = client_config(server, 201);
    config.local = SocketAddr::v4(127, 0, 0, 1, port);
    auto back = connect(std::move(config));
    ASSERT_NE(back, nullptr);
    lb.pump.clients = {back.get()};
    ASSERT_TRUE(lb.pump.until([&] {
        return back->state() == ConnectionState::Connected && lb.pump.server_count(Kind::Connected) == 2;
    })) << disconnect_reason_text(back->disconnect_reason());
    std::vector<std::vector<std::uint8_t>> mine;
    for (std::uint32_t i = 0; i < 5; ++i) {
        mine.push_back(pattern(100, i));
        ASSERT_EQ(server.send(201, 3, mine.back()), SendOutcome::Queued);
    }
    server.flush();
    // However long the old connection is held, its sends have reached the new one by its end.
    ASSERT_TRUE(lb.pump.until([&] {
        return lb.pump.server_count(Kind::Disconnected) == 1 && payloads_on(lb.pump.client_events[0], 3).size() >= 5;
    }));
    const auto got = payloads_on(lb.pump.client_events[0], 3);
    EXPECT_EQ(got.size(), mine.size());
    EXPECT_TRUE(got == mine) << "the new connection read other messages than its own";
    EXPECT_EQ(back->state(), ConnectionState::Connected) << disconnect_reason_text(back->disconnect_reason());
    EXPECT_EQ(server.clients(), std::vector<ClientId>{201});
    // The old connection went before the new one was taken, not a peer timeout later.
    const auto order = std::find_if(lb.pump.server_events.begin(), lb.pump.server_events.end(), [](const auto& e) {
        return e.kind != Kind::Message && e.client == 201;
    });
    ASSERT_NE(order, lb.pump.server_events.end());
    EXPECT_EQ(order->kind, Kind::Connected);
    EXPECT_EQ(std::count_if(lb.pump.server_events.begin(), order,
                            [](const auto& e) { return e.kind == Kind::Disconnected && e.client == 200; }),
              1);
}

// A connect as a client's transport sends it, claiming the address and port of `from`'s socket,
// sent from that socket.
void forge_connect_from(WireClient& from, const ServerTransport& server) {
    std::vector<std::uint8_t> forged = game::testing::connect_datagram(
        0x5eed0001, game_config().transport_channel_count(), connect_data(PROTOCOL_ID), 0);
    ENetAddress to{};
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = server.local_addr().port;
    ENetBuffer buffer{forged.data(), forged.size()};
    ASSERT_EQ(enet_socket_send(from.host->socket, &to, &buffer, 1), static_cast<int>(forged.size()));
}

// A connect that only claims a live player's address and port, as anyone can write on a
// datagram, leaves that player connected: the client there is still heard from, so the connect
// is not its successor's. Only the crashed one's silence (above) lets a new connection take it.
// Heard from is any datagram of the connection, not only an acknowledgement of ours: a client
// whose own datagrams come every tick is alive, though for a second and more nothing of ours
// got back to it, or its answers did not get back to us.
TEST(NetTransport, AConnectForgedFromALivePlayersPortLeavesThePlayerConnected) {
    for (const bool acknowledging : {true, false}) {
        SCOPED_TRACE(acknowledging ? "acknowledging" : "only sending");
        Loopback lb(0);
        auto& server = *lb.server;
        WireClient alive(server, 200);
        ASSERT_NE(alive.peer, nullptr);
        ASSERT_TRUE(lb.pump.until([&] {
            alive.service();
            return alive.welcomed && lb.pump.server_count(Kind::Connected) == 1;
        }));
        if (!acknowledging) {
            // Its input every 15 ms for 1.5 s, while it reads nothing, so acknowledges nothing.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            auto next = std::chrono::steady_clock::now();
            const std::vector<std::uint8_t> input = pattern(16, 3);
            (void)lb.pump.until([&] {
                const auto now = std::chrono::steady_clock::now();
                if (now >= next) {
                    next = now + std::chrono::milliseconds(15);
                    enet_peer_send(alive.peer, 3,
                                   enet_packet_create(input.data(), input.size(), ENET_PACKET_FLAG_UNSEQUENCED));
                    enet_host_flush(alive.host);
                }
                return now >= end;
            });
            ASSERT_EQ(lb.pump.server_count(Kind::Disconnected), 0u);
        }
        lb.pump.server_events.clear();
        forge_connect_from(alive, server);
        // Sent after the forged connect from the same socket, so read after it.
        const std::vector<std::uint8_t> after = pattern(64, 7);
        enet_peer_send(alive.peer, 0, enet_packet_create(after.data(), after.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(alive.host);
        const auto got_after = [&] {
            for (const auto& e : lb.pump.server_events)
                if (e.kind == Kind::Message && e.payload == after) return true;
            return false;
        };
        ASSERT_TRUE(lb.pump.until([&] {
            alive.service();
            return got_after() || lb.pump.server_count(Kind::Disconnected) == 1;
        }));
        EXPECT_EQ(lb.pump.server_count(Kind::Disconnected), 0u);
        EXPECT_EQ(server.clients(), std::vector<ClientId>{200});
        const std::vector<std::uint8_t> reply = pattern(64, 8);
        ASSERT_EQ(server.send(200, 3, reply), SendOutcome::Queued);
        server.flush();
        EXPECT_TRUE(lb.pump.until([&] {
            alive.service();
            return alive.read(reply);
        }));
    }
}

TEST(NetTransport, StartRefusesBadLimitsIPv6AndATakenPort) {
    struct Case {
        std::size_t max_clients;
        const char* message;  // nullptr: starts
    };
    const Case cases[] = {{0, "max clients 0 not in 1..=64"}, {65, "max clients 65 not in 1..=64"},
                          {1, nullptr}, {64, nullptr}};
    for (const auto& c : cases) {
        ServerConfig config;
        config.bind = SocketAddr::v4(127, 0, 0, 1, 0);
        config.max_clients = c.max_clients;
        config.connection = game_config();
        auto server = ServerTransport::start(std::move(config));
        if (c.message == nullptr) {
            EXPECT_TRUE(server.has_value()) << c.max_clients;
        } else {
            ASSERT_FALSE(server.has_value()) << c.max_clients;
            EXPECT_EQ(server.error().kind, base::ErrorKind::InvalidArgument);
            EXPECT_EQ(server.error().message, c.message);
        }
    }

    ServerConfig v6;
    v6.bind = *parse_socket_addr("[::1]:0");
    v6.connection = game_config();
    const auto refused = ServerTransport::start(std::move(v6));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, base::ErrorKind::Unsupported);
    EXPECT_NE(refused.error().message.find("[::1]:0"), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().message.find("IPv6"), std::string::npos) << refused.error().message;

    ClientConfig cv6;
    cv6.server = *parse_socket_addr("[::1]:24650");
    cv6.connection = game_config();
    const auto client = ClientTransport::connect(std::move(cv6));
    ASSERT_FALSE(client.has_value());
    EXPECT_NE(client.error().message.find("[::1]:24650"), std::string::npos) << client.error().message;

    // A second server on a taken port fails with the bind error and leaves the first working.
    Loopback lb(1);
    ServerConfig again;
    again.bind = lb.server->local_addr();
    again.connection = game_config();
    const auto second = ServerTransport::start(std::move(again));
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().message.find("bind " + lb.server->local_addr().to_string()), std::string::npos)
        << second.error().message;
    EXPECT_NE(second.error().message.find("Address already in use"), std::string::npos) << second.error().message;
    ASSERT_EQ(lb.server->send(100, 0, pattern(8, 1)), SendOutcome::Queued);
    EXPECT_TRUE(lb.pump.until([&] { return payloads_on(lb.pump.client_events[0], 0).size() == 1; }));
}

}  // namespace

namespace {

// A peer that speaks ENet with the right connect data but not our handshake.
TEST(NetTransport, PeersWithoutAProperHelloLoseTheirSlot) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> first_packet;  // empty: sends nothing
    };
    const Case cases[] = {{"silent", {}}, {"short hello", std::vector<std::uint8_t>(HELLO_SIZE - 1, 0)}};
    ServerConfig config = loopback_server_config(1);
    config.handshake_timeout_ns = 50'000'000;
    auto server = std::move(*ServerTransport::start(std::move(config)));
    for (const auto& c : cases) {
        ENetHost* raw = enet_host_create(nullptr, 1, 13, 0, 0);
        ASSERT_NE(raw, nullptr);
        ENetAddress to{};
        enet_address_set_host_ip(&to, "127.0.0.1");
        to.port = server->local_addr().port;
        ENetPeer* peer = enet_host_connect(raw, &to, 13, connect_data(PROTOCOL_ID));
        ASSERT_NE(peer, nullptr);
        std::optional<std::uint32_t> reason;
        Pump pump{server.get(), {}, {}, {}};
        const bool ended = pump.until([&] {
            ENetEvent ev;
            while (enet_host_service(raw, &ev, 0) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT && !c.first_packet.empty()) {
                    enet_peer_send(peer, 0, enet_packet_create(c.first_packet.data(), c.first_packet.size(),
                                                               ENET_PACKET_FLAG_RELIABLE));
                }
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
                if (ev.type == ENET_EVENT_TYPE_DISCONNECT) reason = ev.data;
            }
            return reason.has_value();
        });
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(reason, static_cast<std::uint32_t>(DisconnectReason::BadHandshake)) << c.name;
        EXPECT_EQ(pump.server_count(Kind::Connected), 0u) << c.name;
        enet_host_destroy(raw);
    }
    // The one slot is free again for a proper client.
    auto client = connect(client_config(*server, 1));
    Pump pump{server.get(), {client.get()}, {}, {}};
    EXPECT_TRUE(pump.until([&] { return client->state() == ConnectionState::Connected; }));
}

// A bare host standing in for a server that answers the client's hello its own way: `serve`
// hands each message on channel 0 to its callback and keeps a disconnect's data in `reason`.
struct HandMadeServer {
    ENetHost* host = nullptr;
    std::optional<std::uint32_t> reason;

    HandMadeServer() {
        const SocketAddr bind = SocketAddr::v4(127, 0, 0, 1, 0);
        auto raw = game::net::detail::create_host(&bind, 1, ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT);
        if (raw) host = *raw;
        else ADD_FAILURE() << raw.error().message;
    }
    HandMadeServer(const HandMadeServer&) = delete;
    HandMadeServer& operator=(const HandMadeServer&) = delete;
    ~HandMadeServer() {
        if (host) enet_host_destroy(host);
    }
    ClientConfig client_config() const {
        ClientConfig config;
        config.server = game::net::detail::from_enet(host->address);
        config.client_id = 1;
        config.protocol_hash = HASH;
        config.connection = game_config();
        return config;
    }
    static void send(ENetPeer* peer, std::uint8_t channel, const std::vector<std::uint8_t>& bytes) {
        enet_peer_send(peer, channel, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    template <typename F>
    void serve(F&& hello) {
        ENetEvent ev;
        while (enet_host_service(host, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                if (ev.channelID == 0) hello(ev.peer);
                enet_packet_destroy(ev.packet);
            }
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) reason = ev.data;
        }
    }
};

// The client's side of the handshake against a server that answers the hello its own way: a
// welcome that is not this protocol's ends the connection with its reason at both ends, and a
// message that overtook the welcome is delivered after it, not lost.
TEST(NetTransport, TheClientJudgesTheWelcomeAndKeepsWhatCameBeforeIt) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> welcome;
        bool connects;
    };
    const Case cases[] = {
        {"short welcome", std::vector<std::uint8_t>(WELCOME_SIZE - 1, 0), false},
        {"another protocol id", encode_welcome(PROTOCOL_ID + 1), false},
        {"this protocol's welcome", encode_welcome(PROTOCOL_ID), true},
    };
    const std::vector<std::uint8_t> early{7, 8, 9};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandMadeServer server;
        ASSERT_NE(server.host, nullptr);
        auto client = connect(server.client_config());
        Pump pump{nullptr, {client.get()}, {}, {}};
        const bool ended = pump.until([&] {
            // The hello: the message first on a channel of its own, then the welcome.
            server.serve([&](ENetPeer* peer) {
                HandMadeServer::send(peer, 1, early);
                enet_host_flush(server.host);
                HandMadeServer::send(peer, 0, c.welcome);
            });
            return c.connects ? !payloads_on(pump.client_events[0], 1).empty() : server.reason.has_value();
        });
        EXPECT_TRUE(ended);
        if (c.connects) {
            EXPECT_EQ(client->state(), ConnectionState::Connected);
            const auto& events = pump.client_events[0];
            ASSERT_GE(events.size(), 2u);
            EXPECT_EQ(events[0].kind, CKind::Connected) << "the message waits for the welcome";
            EXPECT_EQ(payloads_on(events, 1), std::vector<std::vector<std::uint8_t>>{early});
        } else {
            EXPECT_EQ(server.reason, static_cast<std::uint32_t>(DisconnectReason::BadHandshake));
            EXPECT_EQ(client->state(), ConnectionState::Disconnected);
            EXPECT_EQ(client->disconnect_reason(), DisconnectReason::BadHandshake);
            EXPECT_EQ(pump.client_find(0, CKind::Connected), nullptr);
            EXPECT_TRUE(payloads_on(pump.client_events[0], 1).empty()) << "nothing of a refused server";
        }
        client.reset();
    }
}

// What a server sends before its welcome is held for after it only up to the channel's memory
// budget: a server that goes on sending without welcoming is left, not buffered without end.
TEST(NetTransport, TheClientHoldsNoMoreBeforeTheWelcomeThanAChannelsBudget) {
    constexpr std::size_t BUDGET = 1000;
    const struct Case {
        const char* name;
        std::size_t messages;  // on channel 1, before the welcome
        std::size_t bytes;     // of each
        bool connects;
    } cases[] = {
        {"within the budget", 2, 400, true},
        {"over the budget", 3, 400, false},
        // A message held costs its record too, so empty ones cannot be held without end.
        {"a few empty messages", 4, 0, true},
        {"empty messages past the budget", 200, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandMadeServer server;
        ASSERT_NE(server.host, nullptr);
        ClientConfig config = server.client_config();
        ASSERT_GT(config.connection.server_channels.size(), 1u);
        config.connection.server_channels[1].memory_budget = BUDGET;
        auto client = connect(std::move(config));
        Pump pump{nullptr, {client.get()}, {}, {}};
        const bool ended = pump.until([&] {
            server.serve([&](ENetPeer* peer) {
                for (std::size_t i = 0; i < c.messages; ++i) HandMadeServer::send(peer, 1, pattern(c.bytes, static_cast<std::uint32_t>(i)));
                enet_host_flush(server.host);
                HandMadeServer::send(peer, 0, encode_welcome(PROTOCOL_ID));
            });
            return c.connects ? payloads_on(pump.client_events[0], 1).size() == c.messages
                              : client->state() == ConnectionState::Connected || server.reason.has_value();
        });
        EXPECT_TRUE(ended);
        if (c.connects) {
            EXPECT_EQ(client->state(), ConnectionState::Connected);
        } else {
            EXPECT_EQ(client->disconnect_reason(), DisconnectReason::OverMemoryBudget);
            EXPECT_EQ(server.reason, static_cast<std::uint32_t>(DisconnectReason::OverMemoryBudget));
            EXPECT_EQ(pump.client_find(0, CKind::Connected), nullptr);
            EXPECT_TRUE(payloads_on(pump.client_events[0], 1).empty());
        }
        client.reset();
    }
}

}  // namespace

namespace {

// Connects that are never answered take at most the per-address cap of slots, before they take
// one, and give their slots back after the handshake time; other addresses are not held up.
TEST(NetTransport, UnansweredConnectsFromOneAddressHoldFewSlotsAndNotForLong) {
    ServerConfig config = loopback_server_config(8);
    config.handshake_timeout_ns = 300'000'000;
    auto server = std::move(*ServerTransport::start(std::move(config)));
    const std::size_t channels = game_config().transport_channel_count();

    auto flood = game::testing::RawConnectFlood::open(SocketAddr::v4(127, 0, 0, 1, 0));
    ASSERT_TRUE(flood.has_value()) << flood.error().message;
    ASSERT_TRUE(flood->send(server->local_addr(), 20, channels, connect_data(PROTOCOL_ID)));
    Pump pump{server.get(), {}, {}, {}};
    EXPECT_TRUE(pump.until([&] {
        flood->drain();
        return server->refusals().pending_per_address == 16 && flood->verified() == 4;
    }, std::chrono::seconds(60)))
        << "awaited 4 verified and 16 refused connects, saw " << flood->verified() << " and "
        << server->refusals().pending_per_address;

    auto other_config = client_config(*server, 1);
    other_config.local = SocketAddr::v4(127, 0, 0, 2, 0);
    auto other = connect(std::move(other_config));
    auto same = connect(client_config(*server, 2));
    pump.clients = {other.get(), same.get()};
    EXPECT_TRUE(pump.until([&] { return other->state() == ConnectionState::Connected; }, std::chrono::seconds(60)))
        << "awaited the client from 127.0.0.2";
    // The flood's slots go after the handshake time, and the client from its address gets in.
    EXPECT_TRUE(pump.until([&] { return same->state() == ConnectionState::Connected; }, std::chrono::seconds(60)))
        << "awaited the client from the flood's address";
    flood->drain();
    EXPECT_EQ(flood->verified(), 4u);
    EXPECT_EQ(server->refusals().hello_timeout, 4u);
    EXPECT_EQ(server->refusals().server_full, 0u);
}

}  // namespace

namespace {

// On a server with fewer slots than one address may hold waiting, that address still leaves
// one free: a flood from it does not keep everyone else out for as long as it goes on.
TEST(NetTransport, UnansweredConnectsFromOneAddressLeaveASlotOnTheSmallestServer) {
    ServerConfig config = loopback_server_config(1);
    config.handshake_timeout_ns = 600'000'000'000;  // nothing expires meanwhile
    auto server = std::move(*ServerTransport::start(std::move(config)));
    auto flood = game::testing::RawConnectFlood::open(SocketAddr::v4(127, 0, 0, 1, 0));
    ASSERT_TRUE(flood.has_value()) << flood.error().message;
    ASSERT_TRUE(flood->send(server->local_addr(), 20, game_config().transport_channel_count(),
                            connect_data(PROTOCOL_ID)));
    Pump pump{server.get(), {}, {}, {}};
    EXPECT_TRUE(pump.until([&] {
        flood->drain();
        return server->refusals().pending_per_address == 19 && flood->verified() == 1;
    })) << "awaited 1 verified and 19 refused connects, saw " << flood->verified() << " and "
        << server->refusals().pending_per_address;

    auto other_config = client_config(*server, 1);
    other_config.local = SocketAddr::v4(127, 0, 0, 2, 0);
    auto other = connect(std::move(other_config));
    pump.clients = {other.get()};
    EXPECT_TRUE(pump.until([&] { return other->state() == ConnectionState::Connected; }))
        << "awaited the client from 127.0.0.2";
    EXPECT_EQ(server->refusals().hello_timeout, 0u);
}

// ENet thins out a sender's unreliable packets, dropping them before they leave, whenever the
// round trip it measures climbs above its recent mean; on a starved machine every busy moment
// does that, and a player's inputs (four to a datagram) went missing on loopback. Here the
// round trip steadies and then climbs, on the clock ENet follows moved on between each reliable
// message and its acknowledgement, and every unreliable message sent after it still arrives.
TEST(NetTransport, ARisingRoundTripCostsNoUnreliableMessage) {
    for (const bool from_client : {true, false}) {
        SCOPED_TRACE(from_client ? "client to server" : "server to client");
        Loopback lb(1);
        auto& server = *lb.server;
        auto& client = *lb.clients[0];
        const std::uint8_t unreliable = from_client ? 3 : 1;
        std::size_t reliable_got = 0;
        std::vector<std::vector<std::uint8_t>> unreliable_got;

        const auto send = [&](std::uint8_t channel, const std::vector<std::uint8_t>& payload) {
            return from_client ? client.send(channel, payload) : server.send(100, channel, payload);
        };
        const auto flush_sender = [&] { from_client ? client.flush() : server.flush(); };
        // The sender hears nothing but acknowledgements here.
        const auto service_sender = [&] {
            const std::size_t heard = from_client ? client.poll().size() : server.poll().size();
            EXPECT_EQ(heard, 0u);
            flush_sender();
        };
        const auto service_receiver = [&] {
            const auto take = [&](std::uint8_t channel, std::vector<std::uint8_t>& payload) {
                if (channel == 0) ++reliable_got;
                if (channel == unreliable) unreliable_got.push_back(std::move(payload));
            };
            if (from_client) {
                for (auto& e : server.poll()) {
                    if (e.kind == Kind::Message) take(e.channel, e.payload);
                }
                server.flush();
            } else {
                for (auto& e : client.poll()) {
                    if (e.kind == CKind::Message) take(e.channel, e.payload);
                }
                client.flush();
            }
        };
        const auto in_flight = [&] { return from_client ? client.memory_in_use(0) : server.memory_in_use(100, 0); };
        const auto until = [&](const std::function<bool()>& done) {
            const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT;
            while (!done() && std::chrono::steady_clock::now() < end) {
                service_sender();
                service_receiver();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return done();
        };
        // One reliable message whose acknowledgement the sender reads `ms` later on ENet's clock.
        const auto round_trip = [&](std::uint32_t ms) {
            const std::size_t before = reliable_got;
            EXPECT_EQ(send(0, pattern(8, ms)), SendOutcome::Queued);
            flush_sender();
            if (!until([&] {
                    service_receiver();
                    return reliable_got > before;
                }))
                return false;
            game::net::detail::advance_followed_clock(ms);
            return until([&] { return in_flight() == 0; });
        };
        // ENet compares each round trip with the lowest of the last 5 s of its clock.
        const auto next_period = [&] {
            game::net::detail::advance_followed_clock(5000);
            for (int i = 0; i < 20; ++i) {
                service_sender();
                service_receiver();
            }
        };

        for (int period = 0; period < 2; ++period) {
            for (int i = 0; i < 8; ++i) {
                ASSERT_TRUE(round_trip(100)) << "awaited a steady round trip's acknowledgement";
                ASSERT_TRUE(round_trip(300)) << "awaited a steady round trip's acknowledgement";
            }
            next_period();
        }
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(round_trip(490)) << "awaited a slow round trip's acknowledgement";

        constexpr std::uint32_t SENT = 64;
        for (std::uint32_t i = 0; i < SENT; ++i) {
            ASSERT_EQ(send(unreliable, pattern(12, i)), SendOutcome::Queued);
            flush_sender();
        }
        // Loopback keeps the order of one socket's datagrams: once the reliable message sent
        // after them is in, an unreliable one not in yet never left.
        const std::size_t before = reliable_got;
        ASSERT_EQ(send(0, pattern(8, 7)), SendOutcome::Queued);
        ASSERT_TRUE(until([&] { return reliable_got > before; })) << "awaited the reliable message after them";
        EXPECT_EQ(unreliable_got.size(), SENT);
        EXPECT_EQ(client.state(), ConnectionState::Connected);
        EXPECT_EQ(server.clients().size(), 1u);
    }
}

}  // namespace

namespace {

// A client whose owner stalls just after its connect went out (the first update of a slow
// start) is still in once the stall is over: its handshake was answered meanwhile, within the
// server's handshake time, so the server kept the slot.
TEST(NetTransport, AClientThatStallsWhileConnectingStillGetsIn) {
    auto server = start_server(1);
    ASSERT_NE(server, nullptr);
    auto client = connect(client_config(*server, 1));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->poll().empty());
    client->flush();

    // The stall: only the server runs, until it has either taken the client or given up on it.
    Pump pump{server.get(), {}, {}, {}};
    EXPECT_TRUE(pump.until([&] {
        return pump.server_count(Kind::Connected) == 1 || server->refusals().hello_timeout > 0;
    })) << "awaited the server's verdict on the stalled client";
    EXPECT_EQ(server->refusals().hello_timeout, 0u);
    EXPECT_EQ(pump.server_count(Kind::Connected), 1u);

    pump.clients = {client.get()};
    EXPECT_TRUE(pump.until([&] { return pump.client_find(0, CKind::Connected) != nullptr; }))
        << "awaited the client's welcome";
    EXPECT_EQ(pump.client_find(0, CKind::Disconnected), nullptr);
    EXPECT_EQ(pump.server_count(Kind::Disconnected), 0u);
}

// A program the game starts (its local server, the client starting itself again) must not get
// the game's sockets: the client's own was found held, port and all, by every later process.
TEST(NetTransport, HostSocketsStayOutOfStartedPrograms) {
    const game::net::SocketAddr loopback = game::net::SocketAddr::v4(127, 0, 0, 1, 0);
    for (const game::net::SocketAddr* bind : {static_cast<const game::net::SocketAddr*>(nullptr), &loopback}) {
        SCOPED_TRACE(bind == nullptr ? "unbound" : "bound");
        auto host = game::net::detail::create_host(bind, 1, 1);
        ASSERT_TRUE(host.has_value()) << host.error().message;
        const std::string fd = std::to_string((*host)->socket);
        const std::vector<std::string> args{"-c", "test -e /proc/self/fd/" + fd};
        auto child = platform::ChildProcess::spawn("/bin/sh", args);
        ASSERT_TRUE(child.has_value()) << child.error().message;
        auto status = child->wait();
        enet_host_destroy(*host);
        ASSERT_TRUE(status.has_value()) << status.error().message;
        EXPECT_EQ(*status, (platform::ExitStatus{platform::ExitStatus::Kind::Exited, 1}))
            << "the started program holds descriptor " << fd;
    }
}

std::size_t open_descriptors() {
    const auto listed = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(listed), end(listed)));
}

// In a child: once no thread can start (each would need a stack larger than the address space,
// as a host's thread or memory limit refuses it), a server and a client cannot start, say why,
// and keep no socket.
void start_when_threads_are_refused() {
    auto server = ServerTransport::start(loopback_server_config());
    if (!server) std::_Exit(3);
    const std::size_t before = open_descriptors();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_attr_setstacksize(&attr, std::size_t{1} << 60) != 0 || pthread_setattr_default_np(&attr) != 0)
        std::_Exit(4);
    const auto second = ServerTransport::start(loopback_server_config());
    const auto client = ClientTransport::connect(client_config(**server, 1));
    if (second || client) std::_Exit(5);
    std::fprintf(stderr, "%s\n%s\n", second.error().message.c_str(), client.error().message.c_str());
    std::_Exit(open_descriptors() == before ? 0 : 6);
}

TEST(NetTransportDeathTest, ARefusedThreadIsAnErrorAndLeavesNoSocket) {
    EXPECT_EXIT(start_when_threads_are_refused(), testing::ExitedWithCode(0),
                "cannot start the sending thread: .*\ncannot start the connection's thread: ");
}

}  // namespace

}  // namespace game_net_transport_test
