#pragma once
// A client for tests, built from the shared code like the real one: an app with the replication
// plugins, the protocol and the transport, that keeps every server message it receives.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "game/net/address.hpp"
#include "game/net/handshake.hpp"
#include "game/replication/client.hpp"
#include "game/shared_plugin.hpp"

namespace game::testing {

// Resource: every T received so far, in arrival order.
template <typename T>
struct Inbox {
    std::vector<T> items;
};

class TestClient {
public:
    // The protocol of this build.
    TestClient();
    // A client built another way: its own registrations and program values.
    TestClient(std::span<const protocol::Registration> registrations, const protocol::ProgramValues& values);

    // `local` is the address to bind (the loopback address for a server on loopback by default).
    base::Status connect(const net::SocketAddr& server, std::uint64_t client_id,
                         std::optional<net::SocketAddr> local = std::nullopt);

    // One app update: receive, apply, send.
    void update();
    // Asks the app to exit; the next update sends the disconnect at once.
    void request_exit();

    replication::ClientState state() const;
    // Why the connection ended; meaningful once state() is Disconnected.
    net::DisconnectReason disconnect_reason() const;
    std::uint64_t protocol_hash() const;

    template <typename T>
    void send(T message) {
        app_.world().send(std::move(message));
    }
    template <typename T>
    const std::vector<T>& received() const {
        return app_.world().resource<Inbox<T>>().items;
    }

    // The client's entity for a server entity; none while it is not replicated here.
    engine::Entity entity_of(engine::Entity server_entity) const;
    template <typename T>
    const T* component_of(engine::Entity server_entity) const {
        const engine::Entity e = entity_of(server_entity);
        return e.is_none() ? nullptr : app_.world().get<T>(e);
    }

    engine::App& app() { return app_; }
    engine::World& world() { return app_.world(); }

private:
    engine::App app_;
};

}  // namespace game::testing
