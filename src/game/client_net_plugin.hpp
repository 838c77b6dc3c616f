#pragma once
// The client's transport in the app: the connect, and the systems that move packets between
// the transport and the replication layer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "game/net/address.hpp"
#include "game/net/client_transport.hpp"

namespace game::net {

// Resource: the client's transport; it owns the socket.
struct NetClient {
    std::unique_ptr<ClientTransport> transport;
};

// Binds a socket for the server's address (loopback for a loopback server, else the
// unspecified address; port 0) and starts the handshake. Inserts the layer's connection
// (ReplicationClient, connecting) and then the transport, replacing those of an earlier
// connect. On error nothing is inserted.
base::Status start_client_transport(engine::World& world, const SocketAddr& server, std::uint64_t client_id,
                                    std::optional<SocketAddr> local = std::nullopt);

// Makes sure that a client that quits tells the server at once (AfterLast).
void add_client_transport_systems(engine::World& world);

struct NetClientPlugin {
    std::string_view name() const { return "game::net::NetClientPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace game::net
