/*
 * Moves packets between the client's socket transport and the replication layer once per frame. In
 * PreUpdate transport events become connection status and received packets; in PostUpdate the
 * queued outgoing packets are sent and flushed. Both systems share the NetClient and
 * ReplicationClient resources, which start_client_transport inserts, and do nothing until they
 * exist.
 */
#include "game/client_net_plugin.hpp"

#include <chrono>

#include "engine/stages.hpp"
#include "game/replication/client.hpp"
#include "game/replication/sets.hpp"
#include "game/replication/shared.hpp"
#include "game/server_net_plugin.hpp"

namespace game::net {
namespace {

using replication::ClientState;

void client_receive_packets(engine::World& w) {
    auto* net = w.get_resource_mut<NetClient>();
    auto* rc = w.get_resource_mut<replication::ReplicationClient>();
    if (net == nullptr || net->transport == nullptr || rc == nullptr) return;
    // Events are taken in the transport's order, so the status reflects the last connect or
    // disconnect polled.
    for (auto& ev : net->transport->poll()) {
        switch (ev.kind) {
            case ClientEvent::Kind::Connected: rc->status = ClientState::Connected; break;
            case ClientEvent::Kind::Disconnected:
                rc->status = ClientState::Disconnected;
                rc->reason = ev.reason;
                break;
            case ClientEvent::Kind::Message:
                rc->received.push_back(replication::ClientPacket{ev.channel, std::move(ev.payload)});
                break;
        }
    }
    rc->stats = net->transport->stats();
}

void client_send_packets(engine::World& w) {
    auto* net = w.get_resource_mut<NetClient>();
    auto* rc = w.get_resource_mut<replication::ReplicationClient>();
    if (net == nullptr || net->transport == nullptr || rc == nullptr) return;
    // The queue is emptied only after its packets were handed over; without a transport the early
    // return leaves them queued.
    for (auto& p : rc->outgoing) net->transport->send(p.channel, p.payload);
    rc->outgoing.clear();
    net->transport->flush();
}

}  // namespace

base::Status start_client_transport(engine::World& world, const SocketAddr& server, std::uint64_t client_id,
                                    std::optional<SocketAddr> local) {
    // A clock before the epoch gives a negative count and is refused before any state changes.
    if (std::chrono::system_clock::now().time_since_epoch().count() < 0) {
        return base::fail(base::ErrorKind::Io, "the wall clock reads earlier than 1970-01-01");
    }
    ClientConfig config;
    config.server = server;
    config.local = local;
    config.client_id = client_id;
    config.protocol_id = PROTOCOL_ID;
    // Hash and connection settings are read from the world as it stands at this call.
    config.protocol_hash = replication::protocol_hash(world);
    config.connection = build_connection_config(world);
    config.log = engine_log_sink();
    auto transport = ClientTransport::connect(std::move(config));
    // Connecting comes before the reset, so a failed attempt leaves an earlier connection
    // untouched.
    if (!transport) return std::unexpected(transport.error());
    // The old transport says goodbye as it goes; what the layer knew of that server goes too.
    if (world.has_resource<NetClient>()) replication::reset_client(world);
    // Must follow reset_client, which would otherwise act on the new connection.
    replication::ReplicationClient rc;
    rc.status = ClientState::Connecting;
    world.insert_resource(std::move(rc));
    world.insert_resource(NetClient{std::move(*transport)});
    return {};
}

void add_client_transport_systems(engine::World& world) { add_after_last_schedule(world); }

// The sets place both systems among the replication layer's own steps.
void NetClientPlugin::build(engine::App& app) const {
    using replication::ClientSet;
    app.add_systems(engine::PreUpdate, engine::system("net::client_receive_packets", client_receive_packets)
                                           .in_set(ClientSet::ReceivePackets));
    app.add_systems(engine::PostUpdate, engine::system("net::client_send_packets", client_send_packets)
                                            .in_set(ClientSet::SendPackets));
}

}  // namespace game::net
