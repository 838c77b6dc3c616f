#pragma once
// The server half of the layer: connected clients as entities, the protocol-hash check that
// authorises them, per-client visibility and priority, and the updates and mutations it sends.
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/entity.hpp"
#include "game/net/address.hpp"
#include "game/net/config.hpp"
#include "game/net/handshake.hpp"
#include "game/net/peer_stats.hpp"
#include "game/protocol/wire.hpp"
#include "platform/clock.hpp"

namespace engine {
class World;
}

namespace game::replication {

using ClientId = std::uint64_t;

// Unacknowledged mutations are forgotten after this long.
inline constexpr std::int64_t MUTATION_TIMEOUT_NS = 10'000'000'000;
// The most a mutation message holds before its entities: its tick, the update it builds on and
// its id, varints of up to five bytes each, and the entity count (two bytes below 16384).
inline constexpr std::size_t MUTATION_HEADER_BYTES = 17;
// The entities of one mutation message take at most this, so that each message crosses in one
// datagram and one lost datagram loses little (an entity larger than that goes alone).
inline constexpr std::size_t MUTATION_MESSAGE_BYTES = net::MAX_WHOLE_MESSAGE_BYTES - MUTATION_HEADER_BYTES;
// What a client may send before it is authorised is kept up to these bounds, then dropped.
inline constexpr std::size_t MAX_EARLY_PACKETS = 256;
inline constexpr std::size_t MAX_EARLY_BYTES = 65536;

struct ServerPacket {
    ClientId client = 0;
    std::uint8_t channel = 0;
    protocol::Bytes payload;
};

// Resource: the connection server. The transport fills the incoming side and empties the
// outgoing side; the layer does the rest.
struct ReplicationServer {
    struct Event {
        enum class Kind : std::uint8_t { Connected, Disconnected };
        Kind kind = Kind::Connected;
        ClientId client = 0;
        net::SocketAddr address;
        net::DisconnectReason reason = net::DisconnectReason::TimedOut;
        // How many of `received` the transport reported before this event: a peer's packets
        // that came ahead of its disconnect are handled before it.
        std::size_t after_packets = 0;
    };

    bool running = false;

    // Transport to layer, each in the order the transport reported it.
    std::vector<Event> events;
    std::vector<ServerPacket> received;
    std::unordered_map<ClientId, net::PeerStats> peer_stats;

    // Layer to transport; the disconnects go after the packets.
    std::vector<ServerPacket> outgoing;
    std::vector<std::pair<ClientId, net::DisconnectReason>> disconnects;

    // The entity of every connected client.
    std::unordered_map<ClientId, engine::Entity> clients;
    // The replication tick of the last send.
    std::optional<std::uint32_t> last_sent_tick;
    // Monotonic nanoseconds, for the mutation time-out.
    std::function<std::int64_t()> clock = platform::monotonic_ns;

    void send(ClientId client, std::uint8_t channel, protocol::Bytes payload) {
        outgoing.push_back(ServerPacket{client, channel, std::move(payload)});
    }
    void disconnect(ClientId client, net::DisconnectReason reason) { disconnects.emplace_back(client, reason); }
    engine::Entity client_entity(ClientId client) const {
        auto it = clients.find(client);
        return it == clients.end() ? engine::Entity::none() : it->second;
    }
};

// On the entity of every connected client.
struct ConnectedClient {
    ClientId id = 0;
    net::SocketAddr address;
};

// Added once the client's protocol hash matched; only then does it get entities and
// messages that are not independent.
struct AuthorizedClient {};

// Added when the client's protocol hash was refused: until the disconnect takes it away, nothing
// more it sends is handled, so a right hash behind the wrong one cannot let it in.
struct RefusedClient {};

// The entities the server replicates.
struct Replicated {};

// Which scopes an entity belongs to; without it an entity is in every scope.
struct ReplicationScope {
    std::uint32_t mask = 0xFFFFFFFFu;
};

// Which scopes a client sees: an entity is visible when the two masks share a bit and the
// client has no hidden bit set for it. A feature that decides per client which of its entities
// a client gets owns one hidden bit; clearing an entity's last bit sends it again, with its
// once-only components.
struct ClientVisibility {
    std::uint32_t mask = 0xFFFFFFFFu;
    std::unordered_map<engine::Entity, std::uint32_t> hidden;

    std::uint32_t hidden_bits(engine::Entity e) const {
        auto it = hidden.find(e);
        return it == hidden.end() ? 0u : it->second;
    }
    void set_hidden(engine::Entity e, std::uint8_t bit) { hidden[e] |= std::uint32_t{1} << bit; }
    void clear_hidden(engine::Entity e, std::uint8_t bit) {
        auto it = hidden.find(e);
        if (it == hidden.end()) return;
        it->second &= ~(std::uint32_t{1} << bit);
        if (it->second == 0) hidden.erase(it);
    }
};

// Per-entity priority for one client: each send adds it to the entity's credit, and the
// entity's mutations go out when the credit reaches 1. Entities not listed have priority 1.
struct ClientPriority {
    std::unordered_map<engine::Entity, float> by_entity;
    float of(engine::Entity e) const {
        auto it = by_entity.find(e);
        return it == by_entity.end() ? 1.0f : it->second;
    }
};

struct ClientStats {
    net::PeerStats transport;
    std::uint64_t entities_spawned = 0;  // entities sent for the first time (or again after hiding)
    std::uint64_t entities_despawned = 0;
    std::uint64_t components_inserted = 0;
    std::uint64_t components_removed = 0;
    std::uint64_t components_mutated = 0;
    std::uint64_t update_messages = 0;
    std::uint64_t mutation_messages = 0;
    std::uint64_t mutations_acked = 0;
    std::uint64_t mutations_timed_out = 0;
    std::uint64_t messages_sent = 0;
    std::uint64_t messages_received = 0;
    std::uint64_t messages_dropped = 0;  // undecodable or over the early bounds
};

// The layer's bookkeeping for one authorised client.
struct ClientReplicationState {
    struct EntityState {
        std::uint64_t known_rules = 0;
        std::vector<engine::Tick> acked;  // per rule: the change tick the client has
        float credit = 0.0f;
    };
    struct PendingMutation {
        std::int64_t sent_ns = 0;
        std::vector<std::tuple<engine::Entity, std::uint32_t, engine::Tick>> parts;
    };

    std::unordered_map<engine::Entity, EntityState> entities;
    std::optional<std::uint32_t> last_update_tick;
    std::uint32_t next_mutation_id = 0;
    std::unordered_map<std::uint32_t, PendingMutation> pending;
};

// What a client sent before it was authorised, kept for when it is.
struct EarlyPackets {
    std::vector<ServerPacket> packets;
    std::size_t bytes = 0;
};

// Systems.
void server_receive(engine::World& world);
void server_send(engine::World& world);

// The observer of AuthorizedClient: starts the client's replication.
void on_client_authorized(engine::World& world, engine::Entity client);

}  // namespace game::replication
