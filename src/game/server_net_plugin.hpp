#pragma once
// The server's transport in the app: start-up on the bind address, the channel table derived
// from the replication layer's channels, the systems that move packets between the transport
// and the layer, and the goodbye to every client in the frame the program exits.
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "game/net/address.hpp"
#include "game/net/config.hpp"
#include "game/net/peer_stats.hpp"
#include "game/net/server_transport.hpp"

namespace game::net {

// Runs in every frame directly after Last.
inline constexpr engine::ScheduleLabel AfterLast{"AfterLast"};

// Resource: the address the server's socket is bound to.
struct ListenAddr {
    SocketAddr addr;
};

// Resource: the server's transport; it owns the socket.
struct NetServer {
    std::unique_ptr<ServerTransport> transport;
};

// The transport's log lines, as "net" events of the app's log.
LogSink engine_log_sink();

// From the replication layer's channel registry (fatal when it is missing or a direction has
// more than 255 channels): every channel with its kind, 5 MiB per server-to-client channel,
// 64 KiB per client-to-server channel, 60000 bytes per update.
ConnectionConfig build_connection_config(const engine::World& world);

// Binds, creates the transport and inserts the connection server (the layer's
// ReplicationServer, now running), the transport and ListenAddr; then adds AfterLast. On error
// nothing is inserted and the socket is closed.
base::Result<SocketAddr> start_server_transport(engine::App& app, const SocketAddr& bind, std::size_t max_clients);

// Adds AfterLast with disconnect_on_exit, unless the app has it already.
void add_after_last_schedule(engine::World& world);
void add_after_last_schedule(engine::App& app);

// When an exit was requested: the client's transport sends its disconnect, and the server's
// disconnects every client, each at once.
void disconnect_on_exit(engine::World& world);

// The systems that connect the server transport to the replication layer.
struct NetServerPlugin {
    std::string_view name() const { return "game::net::NetServerPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace game::net
