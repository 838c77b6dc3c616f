/*
 * Connects the network transport to the replication layer. Starting the server opens the transport
 * with the current channels and protocol hash, then inserts the resources that switch the server
 * sets on. From then on, one system per update moves transport events into the ReplicationServer
 * queues and another empties its outgoing queues into the transport. The protocol must be
 * registered before the start, because the hash is taken there. A schedule after Last closes
 * client and server connections on exit.
 */
#include "game/server_net_plugin.hpp"

#include <chrono>

#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "game/client_net_plugin.hpp"
#include "game/replication/channels.hpp"
#include "game/replication/client.hpp"
#include "game/replication/server.hpp"
#include "game/replication/sets.hpp"
#include "game/replication/shared.hpp"

namespace game::net {
namespace {

void server_receive_packets(engine::World& w) {
    auto* net = w.get_resource_mut<NetServer>();
    auto* srv = w.get_resource_mut<replication::ReplicationServer>();
    if (net == nullptr || net->transport == nullptr || srv == nullptr) return;
    using Ev = replication::ReplicationServer::Event;
    for (auto& ev : net->transport->poll()) {
        switch (ev.kind) {
            case ServerEvent::Kind::Connected:
                // The current length of received records where the event falls among the packets:
                // with two messages queued before it, after_packets is 2. Splitting events and
                // packets into two lists would otherwise lose their order.
                srv->events.push_back(Ev{Ev::Kind::Connected, ev.client, ev.address, ev.reason, srv->received.size()});
                break;
            case ServerEvent::Kind::Disconnected:
                srv->events.push_back(
                    Ev{Ev::Kind::Disconnected, ev.client, ev.address, ev.reason, srv->received.size()});
                break;
            case ServerEvent::Kind::Message:
                srv->received.push_back(replication::ServerPacket{ev.client, ev.channel, std::move(ev.payload)});
                break;
        }
    }
    // Rebuilt from nothing each time, so a client that has left keeps no stale entry. A client the
    // transport has no stats for gets none.
    srv->peer_stats.clear();
    for (ClientId id : net->transport->clients()) {
        if (auto s = net->transport->stats(id)) srv->peer_stats.emplace(id, *s);
    }
}

void server_send_packets(engine::World& w) {
    auto* net = w.get_resource_mut<NetServer>();
    auto* srv = w.get_resource_mut<replication::ReplicationServer>();
    if (net == nullptr || net->transport == nullptr || srv == nullptr) return;
    for (auto& p : srv->outgoing) net->transport->send(p.client, p.channel, p.payload);
    srv->outgoing.clear();
    net->transport->flush();
    // After the flush, so a refusal's notice leaves before the disconnect.
    for (const auto& [client, reason] : srv->disconnects) net->transport->disconnect(client, reason);
    srv->disconnects.clear();
}

// The system clock counts from 1970-01-01, so a negative count means it is set earlier than that.
base::Status check_wall_clock() {
    if (std::chrono::system_clock::now().time_since_epoch().count() < 0) {
        return base::fail(base::ErrorKind::Io, "the wall clock reads earlier than 1970-01-01");
    }
    return {};
}

}  // namespace

// Strips a leading "net: " because the log target already says it: "net: started" is logged as
// "started" under net. The line goes in as an argument, so braces in it are not read as format
// fields.
LogSink engine_log_sink() {
    return [](std::string_view line) {
        constexpr std::string_view prefix = "net: ";
        if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
        engine::log::info("net", "{}", line);
    };
}

// A missing registry or a channel list the config rejects ends the program, so callers always get
// a usable config.
ConnectionConfig build_connection_config(const engine::World& world) {
    const auto* channels = world.get_resource<replication::ChannelRegistry>();
    if (channels == nullptr) {
        engine::fatal("build_connection_config: resource game::replication::ChannelRegistry missing");
    }
    auto config = make_connection_config(channels->server, channels->client);
    if (!config) engine::fatal(fmt::format("build_connection_config: {}", config.error().message));
    return std::move(*config);
}

base::Result<SocketAddr> start_server_transport(engine::App& app, const SocketAddr& bind, std::size_t max_clients) {
    ServerConfig config;
    config.bind = bind;
    config.max_clients = max_clients;
    config.protocol_id = PROTOCOL_ID;
    // If the app's plugins are not finished yet, this is the hash of what was registered so far;
    // later registrations would not reach it.
    config.protocol_hash = replication::protocol_hash(app.world());
    config.connection = build_connection_config(app.world());
    config.log = engine_log_sink();
    auto transport = ServerTransport::start(std::move(config));
    // Nothing has been inserted into the app yet, so a failed start leaves the server sets idle
    // and the caller gets the error.
    if (!transport) return std::unexpected(transport.error());
    // Dropping the transport on the error path closes the socket.
    if (auto clock = check_wall_clock(); !clock) return std::unexpected(clock.error());
    // Read now, because the transport is moved into NetServer below.
    const SocketAddr local = (*transport)->local_addr();
    replication::ReplicationServer srv;
    // This is the flag server_running tests, so the server sets begin to run once the resource is
    // in.
    srv.running = true;
    app.insert_resource(std::move(srv));
    app.insert_resource(NetServer{std::move(*transport)});
    app.insert_resource(ListenAddr{local});
    add_after_last_schedule(app);
    return local;
}

void add_after_last_schedule(engine::World& world) {
    auto& schedules = world.resource_mut<engine::Schedules>();
    // Makes repeated calls harmless: the exit system and the schedule's place in the order are
    // added once, even if both a client and a server ask for them.
    if (schedules.contains(AfterLast)) return;
    schedules.entry(AfterLast).add(engine::system("net::disconnect_on_exit", disconnect_on_exit));
    world.resource_mut<engine::MainScheduleOrder>().update.insert_after(engine::Last, AfterLast);
}

void add_after_last_schedule(engine::App& app) { add_after_last_schedule(app.world()); }

void disconnect_on_exit(engine::World& world) {
    // Runs every update but goes on only in one where an exit was requested.
    if (world.read<engine::AppExit>().empty()) return;
    if (auto* client = world.get_resource_mut<NetClient>(); client != nullptr && client->transport != nullptr) {
        client->transport->disconnect();
        if (auto* rc = world.get_resource_mut<replication::ReplicationClient>()) {
            // The layer's status is set by hand, since no later receive may run to do it;
            // client_active then reads false. The reason is fetched after the disconnect call so
            // that it reflects it.
            rc->status = replication::ClientState::Disconnected;
            rc->reason = client->transport->disconnect_reason();
        }
    }
    // Checked apart from the client, since one program can hold both transports.
    if (auto* server = world.get_resource_mut<NetServer>(); server != nullptr && server->transport != nullptr) {
        if (world.has_resource<replication::ReplicationServer>()) server->transport->disconnect_all();
    }
}

void NetServerPlugin::build(engine::App& app) const {
    using replication::ServerSet;
    // Both systems sit in sets that run only while server_running holds, so the plugin can be
    // added before any transport is started.
    app.add_systems(engine::PreUpdate, engine::system("net::server_receive_packets", server_receive_packets)
                                           .in_set(ServerSet::ReceivePackets));
    app.add_systems(engine::PostUpdate, engine::system("net::server_send_packets", server_send_packets)
                                            .in_set(ServerSet::SendPackets));
}

}  // namespace game::net
