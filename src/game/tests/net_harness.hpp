#pragma once
// Loopback helpers for the transport tests: a server on 127.0.0.1 port 0 with the game's
// channel table, clients aimed at it, and a pump that runs both ends until a condition holds.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "game/net/client_transport.hpp"
#include "game/net/server_transport.hpp"
#include "platform/udp_socket.hpp"

namespace net_test {

using namespace game::net;

inline const std::vector<ChannelKind>& server_kinds() {
    using K = ChannelKind;
    static const std::vector<K> kinds{K::ReliableOrdered, K::Unreliable,      K::Unreliable,      K::ReliableOrdered,
                                      K::ReliableOrdered, K::ReliableOrdered, K::Unreliable,      K::ReliableOrdered,
                                      K::ReliableOrdered, K::ReliableOrdered, K::Unreliable,      K::ReliableOrdered,
                                      K::Unreliable};
    return kinds;
}

inline const std::vector<ChannelKind>& client_kinds() {
    using K = ChannelKind;
    static const std::vector<K> kinds{K::ReliableOrdered, K::ReliableOrdered, K::ReliableOrdered, K::Unreliable,
                                      K::ReliableOrdered, K::Unreliable,      K::ReliableOrdered, K::ReliableOrdered,
                                      K::ReliableOrdered, K::ReliableOrdered, K::ReliableOrdered, K::ReliableOrdered};
    return kinds;
}

inline ConnectionConfig game_config() { return *make_connection_config(server_kinds(), client_kinds()); }

inline constexpr std::uint64_t HASH = 0x0123456789abcdefULL;

// A server on a loopback port of its own, for a test to adjust before it starts it.
inline ServerConfig loopback_server_config(std::size_t max_clients = 4, ConnectionConfig connection = game_config()) {
    ServerConfig config;
    config.bind = SocketAddr::v4(127, 0, 0, 1, 0);
    config.max_clients = max_clients;
    config.protocol_hash = HASH;
    config.connection = std::move(connection);
    return config;
}

inline std::unique_ptr<ServerTransport> start_server(std::size_t max_clients = 4,
                                                     ConnectionConfig connection = game_config()) {
    auto server = ServerTransport::start(loopback_server_config(max_clients, std::move(connection)));
    EXPECT_TRUE(server.has_value()) << server.error().message;
    return server ? std::move(*server) : nullptr;
}

inline ClientConfig client_config(const ServerTransport& server, std::uint64_t client_id) {
    ClientConfig config;
    config.server = server.local_addr();
    config.client_id = client_id;
    config.protocol_hash = HASH;
    config.connection = game_config();
    return config;
}

inline std::unique_ptr<ClientTransport> connect(ClientConfig config) {
    auto client = ClientTransport::connect(std::move(config));
    EXPECT_TRUE(client.has_value()) << client.error().message;
    return client ? std::move(*client) : nullptr;
}

// A relay between one client and the server that forwards each datagram unless `drop` says
// otherwise: the client connects to front(), and the server sees the relay's other port.
struct LossyLink {
    enum class Way { ToServer, ToClient };
    using DropRule = std::function<bool(Way, std::span<const std::uint8_t>)>;
    // Changes a datagram in place before the drop rule sees it.
    using EditRule = std::function<void(Way, std::span<std::uint8_t>)>;

    platform::UdpSocket client_side;
    platform::UdpSocket server_side;
    platform::Ipv4Endpoint server;
    std::optional<platform::Ipv4Endpoint> client;
    DropRule drop;
    EditRule edit = {};

    static std::unique_ptr<LossyLink> open(const SocketAddr& server_addr, DropRule rule) {
        auto a = platform::UdpSocket::bind(platform::Ipv4Endpoint::loopback(0));
        auto b = platform::UdpSocket::bind(platform::Ipv4Endpoint::loopback(0));
        EXPECT_TRUE(a.has_value() && b.has_value());
        if (!a || !b) return nullptr;
        return std::unique_ptr<LossyLink>(new LossyLink{std::move(*a), std::move(*b),
                                                        platform::Ipv4Endpoint::loopback(server_addr.port),
                                                        std::nullopt, std::move(rule)});
    }

    SocketAddr front() const {
        const auto local = client_side.local_endpoint();
        EXPECT_TRUE(local.has_value());
        return SocketAddr::v4(127, 0, 0, 1, local ? local->port : 0);
    }

    void step() {
        forward(client_side, server_side, Way::ToServer);
        forward(server_side, client_side, Way::ToClient);
    }

    // Sends bytes on as if they had come from the other end.
    void inject(Way way, std::span<const std::uint8_t> bytes) {
        ASSERT_TRUE(way == Way::ToServer || client.has_value());
        const auto sent = way == Way::ToServer ? server_side.send_to(bytes, server) : client_side.send_to(bytes, *client);
        ASSERT_TRUE(sent.has_value()) << sent.error().message;
    }

private:
    void forward(platform::UdpSocket& from, platform::UdpSocket& to, Way way) {
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            auto got = from.recv_from(buffer);
            if (!got) {
                ADD_FAILURE() << "relay receive: " << got.error().message;
                return;
            }
            if (got->outcome == platform::UdpReceive::Outcome::WouldBlock) return;
            if (got->outcome != platform::UdpReceive::Outcome::Datagram) continue;
            if (way == Way::ToServer) client = got->from;
            const std::span<std::uint8_t> bytes(buffer.data(), std::min(got->size, buffer.size()));
            if (edit) edit(way, bytes);
            if ((drop && drop(way, bytes)) || (way == Way::ToClient && !client)) continue;
            // A full socket buffer loses the datagram, as the network would; anything else is
            // the relay's own failure.
            const auto sent = to.send_to(bytes, way == Way::ToServer ? server : *client);
            if (!sent && sent.error().kind != base::ErrorKind::Busy) ADD_FAILURE() << "relay send: " << sent.error().message;
        }
    }
};

// Runs every end once per step and keeps what each one reported.
struct Pump {
    ServerTransport* server = nullptr;
    std::vector<ClientTransport*> clients;
    std::vector<ServerEvent> server_events;
    std::vector<std::vector<ClientEvent>> client_events;
    bool server_flush = true;  // false: the server only services ENet, hands off nothing new
    LossyLink* link = nullptr;  // stepped between the ends when set

    void step() {
        client_events.resize(clients.size());
        if (link != nullptr) link->step();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (clients[i] == nullptr) continue;
            for (auto& e : clients[i]->poll()) client_events[i].push_back(std::move(e));
            clients[i]->flush();
        }
        if (server != nullptr) {
            for (auto& e : server->poll()) server_events.push_back(std::move(e));
            if (server_flush) server->flush();
        }
        if (link != nullptr) link->step();
    }

    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = test_waits::LIMIT) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            step();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    std::size_t server_count(ServerEvent::Kind kind) const {
        std::size_t n = 0;
        for (const auto& e : server_events) n += e.kind == kind ? 1 : 0;
        return n;
    }

    const ClientEvent* client_find(std::size_t i, ClientEvent::Kind kind) const {
        if (i >= client_events.size()) return nullptr;
        for (const auto& e : client_events[i]) {
            if (e.kind == kind) return &e;
        }
        return nullptr;
    }
};

}  // namespace net_test
