/*
 * Wires the replication layer into an app: the shared plugin inserts the registries, and the
 * server and client plugins add their resources, set order and systems. Channels and messages are
 * registered between the shared plugin's build and finish; finish then freezes the hash of that
 * protocol. The two run conditions read resources, so a program can carry both halves and leave
 * one idle.
 */
#include "game/replication/shared.hpp"

#include "engine/conditions.hpp"
#include "engine/stages.hpp"
#include "game/replication/client.hpp"
#include "game/replication/server.hpp"
#include "game/replication/sets.hpp"
#include "game/replication/tick.hpp"

namespace game::replication {

// The id is the index in the list, so the first channel gets 0 and the fourth gets 3. Both ends
// must therefore create their channels in the same order. The size is checked before the push, so
// a full list is never extended.
std::uint8_t ChannelRegistry::create_server_channel(ChannelKind kind) {
    if (server.size() >= net::MAX_CHANNELS) engine::fatal("replication: more than 255 server-to-client channels");
    server.push_back(kind);
    return static_cast<std::uint8_t>(server.size() - 1);
}

std::uint8_t ChannelRegistry::create_client_channel(ChannelKind kind) {
    if (client.size() >= net::MAX_CHANNELS) engine::fatal("replication: more than 255 client-to-server channels");
    client.push_back(kind);
    return static_cast<std::uint8_t>(client.size() - 1);
}

// The mode shows up only when one was given: "a::B" stays as it is, while with Once it becomes
// "a::B with mode once".
std::string rule_name(std::string_view type_path, std::optional<ReplicationMode> mode) {
    if (!mode) return std::string(type_path);
    return fmt::format("{} with mode {}", type_path, *mode == ReplicationMode::Once ? "once" : "on change");
}

// Returns the first entry on that channel, or null when no server message uses it, so callers must
// check. The pointer refers into the registry itself.
const ServerMessageEntry* MessageRegistry::server_by_channel(std::uint8_t channel) const {
    for (const auto& e : server) {
        if (e.channel == channel) return &e;
    }
    return nullptr;
}

const ClientMessageEntry* MessageRegistry::client_by_channel(std::uint8_t channel) const {
    for (const auto& e : client) {
        if (e.channel == channel) return &e;
    }
    return nullptr;
}

// The server plugin's default resource has running false, so the server sets stay idle until a
// transport start inserts a running one.
bool server_running(engine::World& world) {
    const auto* srv = world.get_resource<ReplicationServer>();
    return srv != nullptr && srv->running;
}

bool client_active(engine::World& world) {
    const auto* rc = world.get_resource<ReplicationClient>();
    return rc != nullptr && rc->status != ClientState::Disconnected;
}

// Before finish, two calls can differ if something was registered in between. Without a hasher the
// result is 0.
std::uint64_t protocol_hash(const engine::World& world) {
    if (const auto* h = world.get_resource<ProtocolHash>()) return h->value;
    const auto* hasher = world.get_resource<ProtocolHasher>();
    return hasher != nullptr ? hasher->digest() : 0;
}

void ReplicationSharedPlugin::build(engine::App& app) const {
    app.insert_resource(ProtocolHasher{});
    app.insert_resource(ChannelRegistry{});
    app.insert_resource(ReplicationRules{});
    app.insert_resource(MessageRegistry{});
    app.init_resource<ReplicationTick>();
}

// Registrations after this point no longer change what protocol_hash returns.
void ReplicationSharedPlugin::finish(engine::App& app) const {
    app.insert_resource(ProtocolHash{app.world().resource<ProtocolHasher>().digest()});
}

void ReplicationServerPlugin::build(engine::App& app) const {
    app.init_resource<ReplicationServer>();
    app.world().on_add<AuthorizedClient>(on_client_authorized);
    // Receive follows the transport's set, so packets are handled in the update that brought them
    // in.
    app.configure_sets(engine::PreUpdate, engine::chain_sets(ServerSet::ReceivePackets, ServerSet::Receive)
                                              .run_if(server_running));
    // The tick moves before Send reads it, and the packets Send queues leave in the same update.
    app.configure_sets(engine::PostUpdate,
                       engine::chain_sets(ServerSet::IncrementTick, ServerSet::Send, ServerSet::SendPackets)
                           .run_if(server_running));
    app.add_systems(engine::PreUpdate, engine::system("replication::server_receive", server_receive)
                                           .in_set(ServerSet::Receive));
    app.add_systems(engine::PostUpdate, engine::system("replication::server_send", server_send)
                                            .in_set(ServerSet::Send));
}

void ReplicationClientPlugin::build(engine::App& app) const {
    app.init_resource<ServerEntityMap>();
    app.init_resource<ClientReplicationStats>();
    app.init_resource<ClientReplicationData>();
    app.init_state(ClientState::Disconnected);
    // Unlike the server's sets, these have no run condition, so the client systems also run while
    // disconnected.
    app.configure_sets(engine::PreUpdate, engine::chain_sets(ClientSet::ReceivePackets, ClientSet::Receive));
    app.configure_sets(engine::PostUpdate, engine::chain_sets(ClientSet::Send, ClientSet::SendPackets));
    app.add_systems(engine::PreUpdate, engine::system("replication::client_receive", client_receive)
                                           .in_set(ClientSet::Receive));
    app.add_systems(engine::PostUpdate, engine::system("replication::client_send", client_send)
                                            .in_set(ClientSet::Send));
}

void ReplicationPlugins::build(engine::App& app) const {
    // Goes first so that the registries exist before either half is built.
    app.add_plugin(ReplicationSharedPlugin{});
    app.add_plugin(ReplicationServerPlugin{});
    app.add_plugin(ReplicationClientPlugin{});
}

}  // namespace game::replication
