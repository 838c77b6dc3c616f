#pragma once
// The client half of the layer: the connection state, the protocol hash it presents, the map
// from server entities to its own, and the updates and mutations it applies and acknowledges.
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/entity.hpp"
#include "game/net/handshake.hpp"
#include "game/net/peer_stats.hpp"
#include "game/protocol/wire.hpp"

namespace engine {
class World;
}

namespace game::replication {

// An app state on the client; leaving Connected runs OnExit(Connected) as usual.
enum class ClientState : std::uint8_t { Disconnected, Connecting, Connected };

// Mutations waiting for the update they build on are kept up to this many.
inline constexpr std::size_t MAX_BUFFERED_MUTATIONS = 1024;
inline constexpr std::size_t MAX_BUFFERED_MESSAGES = 4096;

struct ClientPacket {
    std::uint8_t channel = 0;
    protocol::Bytes payload;
};

// Resource: the client's connection. The transport sets the status and fills `received`, and
// empties `outgoing`; the layer does the rest.
struct ReplicationClient {
    ClientState status = ClientState::Disconnected;
    net::DisconnectReason reason = net::DisconnectReason::TimedOut;
    std::vector<ClientPacket> received;
    std::vector<ClientPacket> outgoing;
    net::PeerStats stats;
    // The server's hash when it sent the protocol-mismatch notice.
    std::optional<std::uint64_t> mismatch_server_hash;

    void send(std::uint8_t channel, protocol::Bytes payload) {
        outgoing.push_back(ClientPacket{channel, std::move(payload)});
    }
};

// Resource: server entity ids to the client's entities and back.
struct ServerEntityMap {
    std::unordered_map<std::uint64_t, engine::Entity> to_client;
    std::unordered_map<engine::Entity, std::uint64_t> to_server;

    engine::Entity client_entity(engine::Entity server) const;
    std::optional<engine::Entity> server_entity(engine::Entity client) const;
    void insert(std::uint64_t server, engine::Entity client);
    void remove(std::uint64_t server);
    void clear();
};

struct ClientReplicationStats {
    std::uint64_t entities_spawned = 0;
    std::uint64_t entities_despawned = 0;
    std::uint64_t components_inserted = 0;
    std::uint64_t components_removed = 0;
    std::uint64_t mutations_applied = 0;
    std::uint64_t mutations_stale = 0;
    std::uint64_t update_messages = 0;
    std::uint64_t mutation_messages = 0;
    std::uint64_t messages_received = 0;
    std::uint64_t malformed = 0;
};

// Resource: the layer's bookkeeping between updates.
struct ClientReplicationData {
    struct Buffered {
        std::uint32_t update_tick = 0;
        std::uint8_t channel = 0;
        protocol::Bytes payload;
    };

    ClientState seen_status = ClientState::Disconnected;
    std::optional<std::uint32_t> last_update_tick;
    // Per entity and rule: the tick of the value applied last.
    std::unordered_map<engine::Entity, std::vector<std::optional<std::uint32_t>>> applied;
    std::deque<Buffered> mutations;
    std::deque<Buffered> messages;
    std::vector<std::uint32_t> acks;
};

// Marks the entities the layer spawned on the client.
struct Remote {
    std::uint64_t server_entity = 0;
};

// Despawns what the layer spawned and forgets what it knew of the server (a new connection
// starts from nothing).
void reset_client(engine::World& world);

// Systems.
void client_receive(engine::World& world);
void client_send(engine::World& world);

}  // namespace game::replication
