#pragma once
// Loopback helpers for the transport tests: a server on 127.0.0.1 port 0 with the game's
// channel table, clients aimed at it, and a pump that runs both ends until a condition holds.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "game/net/client_transport.hpp"
#include "game/net/server_transport.hpp"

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

// Runs every end once per step and keeps what each one reported.
struct Pump {
    ServerTransport* server = nullptr;
    std::vector<ClientTransport*> clients;
    std::vector<ServerEvent> server_events;
    std::vector<std::vector<ClientEvent>> client_events;
    bool server_flush = true;  // false: the server only services ENet, hands off nothing new

    void step() {
        client_events.resize(clients.size());
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (clients[i] == nullptr) continue;
            for (auto& e : clients[i]->poll()) client_events[i].push_back(std::move(e));
            clients[i]->flush();
        }
        if (server != nullptr) {
            for (auto& e : server->poll()) server_events.push_back(std::move(e));
            if (server_flush) server->flush();
        }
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
