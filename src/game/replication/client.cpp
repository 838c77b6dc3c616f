/*
 * Keeps a client's copy of the server's entities up to date. client_receive sorts packets by
 * channel: updates spawn, despawn and change the component set, mutations overwrite values, and
 * registered messages go to their own receivers. Mutations and messages that name an update not
 * yet seen wait in ClientReplicationData until release_buffered finds it has arrived.
 * ServerEntityMap translates entity ids in both directions, and a tick per entity and rule keeps
 * late values from replacing newer ones. client_send returns the acknowledgements gathered on the
 * way, along with the client's own messages.
 */
#include "game/replication/client.hpp"

#include "engine/log.hpp"
#include "engine/state.hpp"
#include "engine/world.hpp"
#include "game/replication/channels.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/packets.hpp"
#include "game/replication/rules.hpp"
#include "game/replication/shared.hpp"
#include "game/replication/tick.hpp"

namespace game::replication {
namespace {

constexpr std::string_view LOG = "replication";

using Applied = std::vector<std::optional<std::uint32_t>>;

// Finds or creates the entity's row, with one slot per rule holding the tick last applied. An
// empty slot means nothing has been applied for that rule yet.
Applied& applied_of(ClientReplicationData& data, engine::Entity e, std::size_t rules) {
    Applied& a = data.applied[e];
    if (a.size() < rules) a.resize(rules);
    return a;
}

void forget_entity(engine::World& w, ClientReplicationData& data, ServerEntityMap& map, std::uint64_t server) {
    auto it = map.to_client.find(server);
    if (it == map.to_client.end()) return;
    // Copied out because map.remove erases the entry the iterator points at. The entity may
    // already have been despawned locally, hence the check before despawning.
    const engine::Entity e = it->second;
    data.applied.erase(e);
    map.remove(server);
    if (w.is_alive(e)) w.despawn(e);
}

void reset(engine::World& w, ClientReplicationData& data) {
    engine::log::debug(LOG, "forgetting the server's entities");
    auto& map = w.resource_mut<ServerEntityMap>();
    for (const auto& [server, client] : map.to_client) {
        if (w.is_alive(client)) w.despawn(client);
    }
    map.clear();
    // Everything else goes, including buffers, acknowledgements and ticks. The seen status must
    // survive, or follow_status would compare the next status with a default and could react to a
    // change that never happened.
    const ClientState seen = data.seen_status;
    data = {};
    data.seen_status = seen;
}

void malformed(engine::World& w, std::string_view what, protocol::WireError error) {
    ++w.resource_mut<ClientReplicationStats>().malformed;
    engine::log::warn(LOG, "malformed {} from the server: {}", what, protocol::wire_error_name(error));
}

// Reads the tick, then despawns, removals and insertions in that order. Sections are applied as
// they are read, so a failure part-way keeps what was already done and only stops the rest.
void apply_update(engine::World& w, ClientReplicationData& data, std::span<const std::uint8_t> bytes) {
    const auto& rules = w.resource<ReplicationRules>().rules;
    auto& map = w.resource_mut<ServerEntityMap>();
    auto& stats = w.resource_mut<ClientReplicationStats>();
    protocol::Cursor in(bytes);
    const std::uint32_t tick = in.u32();
    if (in.failed()) return malformed(w, "update", in.error());
    data.last_update_tick = tick;
    w.resource_mut<ReplicationTick>().value = tick;
    ++stats.update_messages;

    const std::uint64_t despawns = in.length();
    for (std::uint64_t i = 0; i < despawns && !in.failed(); ++i) {
        const std::uint64_t server = in.u64();
        if (in.failed()) break;
        // Counted before forget_entity, which erases the mapping this test looks for.
        if (map.to_client.contains(server)) ++stats.entities_despawned;
        forget_entity(w, data, map, server);
    }
    const std::uint64_t removals = in.length();
    for (std::uint64_t i = 0; i < removals && !in.failed(); ++i) {
        const std::uint64_t server = in.u64();
        const std::uint32_t rule = in.u32();
        if (in.failed()) break;
        if (rule >= rules.size()) {
            in.fail(protocol::WireError::InvalidValue);
            break;
        }
        auto it = map.to_client.find(server);
        // Both fields have been read by now, so skipping an unknown entity leaves the cursor at
        // the next removal.
        if (it == map.to_client.end() || !w.is_alive(it->second)) continue;
        rules[rule].remove(w, it->second);
        // The removal leaves its tick behind too, so an older mutation arriving late is skipped
        // instead of bringing the component back.
        applied_of(data, it->second, rules.size())[rule] = tick;
        ++stats.components_removed;
    }
    const std::uint64_t inserts = in.length();
    for (std::uint64_t i = 0; i < inserts && !in.failed(); ++i) {
        const std::uint64_t server = in.u64();
        const std::uint64_t count = in.length();
        if (in.failed()) break;
        engine::Entity e = map.client_entity(entity_from_bits(server));
        // An insertion for an unknown or locally despawned entity spawns a new one. This happens
        // before the components are read, so an entry with a count of zero still creates its
        // entity.
        if (e.is_none() || !w.is_alive(e)) {
            e = w.spawn(Remote{server});
            map.insert(server, e);
            ++stats.entities_spawned;
        }
        for (std::uint64_t k = 0; k < count && !in.failed(); ++k) {
            const std::uint32_t rule = in.u32();
            if (in.failed()) break;
            if (rule >= rules.size()) {
                in.fail(protocol::WireError::InvalidValue);
                break;
            }
            if (auto r = rules[rule].apply(w, e, tick, in); !r) break;
            applied_of(data, e, rules.size())[rule] = tick;
            ++stats.components_inserted;
        }
    }
    if (in.failed()) malformed(w, "update", in.error());
}

// Applies a mutation whose update has been seen. Unlike apply_update it never spawns: values for
// unknown entities are read past, and the message is still acknowledged if it reads cleanly to the
// end.
void apply_mutation(engine::World& w, ClientReplicationData& data, std::span<const std::uint8_t> bytes) {
    const auto& rules = w.resource<ReplicationRules>().rules;
    const auto& map = w.resource<ServerEntityMap>();
    auto& stats = w.resource_mut<ClientReplicationStats>();
    protocol::Cursor in(bytes);
    // The header holds the message tick, the update tick and the id. The callers have already
    // tested the update tick, so here it is only stepped over.
    const std::uint32_t tick = in.u32();
    (void)in.u32();
    const std::uint32_t id = in.u32();
    const std::uint64_t entities = in.length();
    if (in.failed()) return malformed(w, "mutation", in.error());
    ++stats.mutation_messages;
    for (std::uint64_t i = 0; i < entities && !in.failed(); ++i) {
        const std::uint64_t server = in.u64();
        const std::uint64_t count = in.length();
        if (in.failed()) break;
        engine::Entity e = map.client_entity(entity_from_bits(server));
        // A dead entity is treated like an unknown one, so its values are skipped and no row is
        // created for it.
        if (!e.is_none() && !w.is_alive(e)) e = engine::Entity::none();
        for (std::uint64_t k = 0; k < count && !in.failed(); ++k) {
            const std::uint32_t rule = in.u32();
            if (in.failed()) break;
            if (rule >= rules.size()) {
                in.fail(protocol::WireError::InvalidValue);
                break;
            }
            std::optional<std::uint32_t>* last = nullptr;
            // Stays null for an unknown entity. Otherwise it points at the rule's slot, and an
            // empty slot accepts any tick. With 40 in the slot, a value from tick 38 is skipped
            // and one from 41 is applied.
            if (!e.is_none()) last = &applied_of(data, e, rules.size())[rule];
            // A value older than the one applied (datagrams overtake each other) is stepped over.
            if (last == nullptr || (*last && !tick_newer(tick, **last))) {
                // No length is read ahead of a value, so the rule itself must consume it to bring
                // the cursor to the next rule id.
                if (auto r = rules[rule].skip(w, e, tick, in); !r) break;
                ++stats.mutations_stale;
                continue;
            }
            if (auto r = rules[rule].apply(w, e, tick, in); !r) break;
            *last = tick;
            ++stats.mutations_applied;
        }
    }
    // Only a message read to its end is acknowledged: the server takes an acknowledged value as
    // delivered and stops sending it, and what stood behind a bad byte never arrived.
    if (in.failed()) return malformed(w, "mutation", in.error());
    // Only queued here; client_send sends the whole list. Skipped values do not hold the
    // acknowledgement back, since the client already has something newer or no entity to put them
    // on.
    data.acks.push_back(id);
}

// False until the first update arrives. With the last update at tick 50, data tied to tick 48 may
// be applied, while data tied to 53 has to wait.
bool update_seen(const ClientReplicationData& data, std::uint32_t update_tick) {
    return data.last_update_tick && !tick_newer(update_tick, *data.last_update_tick);
}

void deliver_message(engine::World& w, std::uint8_t channel, std::span<const std::uint8_t> payload) {
    const auto* entry = w.resource<MessageRegistry>().server_by_channel(channel);
    if (entry == nullptr) {
        ++w.resource_mut<ClientReplicationStats>().malformed;
        engine::log::warn(LOG, "packet on unknown channel {} from the server", channel);
        return;
    }
    // The type and the reader's failure say which side of a mismatch is wrong.
    if (auto read = entry->receive(w, payload); !read) {
        ++w.resource_mut<ClientReplicationStats>().malformed;
        engine::log::warn(LOG, "undecodable {} on channel {} from the server: {}", entry->type_path, channel,
                          protocol::wire_error_name(read.error()));
        return;
    }
    ++w.resource_mut<ClientReplicationStats>().messages_received;
}

void receive_message(engine::World& w, ClientReplicationData& data, ClientPacket& p) {
    const auto* entry = w.resource<MessageRegistry>().server_by_channel(p.channel);
    if (entry == nullptr) {
        ++w.resource_mut<ClientReplicationStats>().malformed;
        engine::log::warn(LOG, "packet on unknown channel {} from the server", p.channel);
        return;
    }
    // Independent messages carry no tick header, so the whole payload is the body and nothing can
    // delay it.
    if (entry->independent) return deliver_message(w, p.channel, p.payload);
    protocol::Cursor in(p.payload);
    const bool has_tick = in.option_tag();
    // Without a tick the 0 is a mere placeholder: has_tick is tested first below, and the message
    // is delivered at once.
    const std::uint32_t tick = has_tick ? static_cast<std::uint32_t>(in.le(4)) : 0;
    if (in.failed()) return malformed(w, "message header", in.error());
    const auto body = std::span<const std::uint8_t>(p.payload).subspan(in.position());
    if (!has_tick || update_seen(data, tick)) return deliver_message(w, p.channel, body);
    // At the limit the oldest waiting message is dropped undelivered to make room for the new one.
    if (data.messages.size() >= MAX_BUFFERED_MESSAGES) data.messages.pop_front();
    // The body is copied because the span points into the packet, which does not outlive
    // client_receive.
    data.messages.push_back({tick, p.channel, protocol::Bytes(body.begin(), body.end())});
}

// Reads just far enough to find the update tick, then passes on or stores the whole payload, since
// apply_mutation parses the header again from the start.
void receive_mutation(engine::World& w, ClientReplicationData& data, ClientPacket& p) {
    protocol::Cursor in(p.payload);
    (void)in.u32();
    const std::uint32_t update_tick = in.u32();
    if (in.failed()) return malformed(w, "mutation", in.error());
    if (update_seen(data, update_tick)) return apply_mutation(w, data, p.payload);
    // A mutation dropped here is never applied, so its id is never acknowledged.
    if (data.mutations.size() >= MAX_BUFFERED_MUTATIONS) data.mutations.pop_front();
    data.mutations.push_back({update_tick, p.channel, std::move(p.payload)});
}

// Applies what waited for the update that has now arrived.
void release_buffered(engine::World& w, ClientReplicationData& data) {
    // Waiting entries need not be in tick order, so one that is still too early is stepped over
    // rather than ending the scan.
    for (auto it = data.mutations.begin(); it != data.mutations.end();) {
        if (!update_seen(data, it->update_tick)) {
            ++it;
            continue;
        }
        // Taken out first, because erase destroys the entry that owns the bytes.
        const protocol::Bytes payload = std::move(it->payload);
        it = data.mutations.erase(it);
        apply_mutation(w, data, payload);
    }
    // Messages come second, so they are delivered after the mutations released in the same pass
    // have been applied.
    for (auto it = data.messages.begin(); it != data.messages.end();) {
        if (!update_seen(data, it->update_tick)) {
            ++it;
            continue;
        }
        deliver_message(w, it->channel, it->payload);
        it = data.messages.erase(it);
    }
}

// Acts once per status change. Entering Connected sends this program's protocol hash and clears an
// old mismatch; leaving Connected drops the server's entities. An attempt that never reached
// Connected has nothing to reset.
void follow_status(engine::World& w, ReplicationClient& rc, ClientReplicationData& data) {
    if (rc.status == data.seen_status) return;
    const ClientState before = data.seen_status;
    // Stored before reset runs, because reset carries this value over into the emptied data.
    data.seen_status = rc.status;
    if (rc.status == ClientState::Connected) {
        rc.send(ClientChannel::ProtocolHash, encode_protocol_hash(protocol_hash(w)));
        rc.mismatch_server_hash.reset();
    }
    if (before == ClientState::Connected) reset(w, data);
    if (auto* next = w.get_resource_mut<engine::NextState<ClientState>>()) next->set(rc.status);
}

}  // namespace

void reset_client(engine::World& world) {
    if (auto* data = world.get_resource_mut<ClientReplicationData>()) reset(world, *data);
}

engine::Entity ServerEntityMap::client_entity(engine::Entity server) const {
    auto it = to_client.find(entity_bits(server));
    return it == to_client.end() ? engine::Entity::none() : it->second;
}

std::optional<engine::Entity> ServerEntityMap::server_entity(engine::Entity client) const {
    auto it = to_server.find(client);
    if (it == to_server.end()) return std::nullopt;
    return entity_from_bits(it->second);
}

void ServerEntityMap::insert(std::uint64_t server, engine::Entity client) {
    to_client[server] = client;
    to_server[client] = server;
}

void ServerEntityMap::remove(std::uint64_t server) {
    auto it = to_client.find(server);
    if (it == to_client.end()) return;
    // The reverse entry goes first, while the iterator still gives the client entity that is its
    // key.
    to_server.erase(it->second);
    to_client.erase(it);
}

void ServerEntityMap::clear() {
    to_client.clear();
    to_server.clear();
}

void client_receive(engine::World& w) {
    auto* rc = w.get_resource_mut<ReplicationClient>();
    if (rc == nullptr) return;
    auto& data = w.resource_mut<ClientReplicationData>();
    // What arrived with the disconnect came before it: applied first, it goes with the rest of
    // the server's entities instead of outliving the connection.
    const bool leaving = rc->status == ClientState::Disconnected;
    // A new connection is handled before its packets, so the old mismatch is cleared before a
    // notice in this batch can set a new one.
    if (!leaving) follow_status(w, *rc, data);
    // The packets move to a local list, so anything added to received during the loop waits for
    // the next call. The clear gives the moved-from vector a known state.
    auto packets = std::move(rc->received);
    rc->received.clear();
    for (auto& p : packets) {
        switch (p.channel) {
            case ServerChannel::Updates:
                apply_update(w, data, p.payload);
                // Runs after each update rather than after the batch, so waiting data is applied
                // before any later packet is handled.
                release_buffered(w, data);
                break;
            case ServerChannel::Mutations: receive_mutation(w, data, p); break;
            case ServerChannel::ProtocolMismatch: {
                const auto server_hash = decode_protocol_hash(p.payload);
                if (!server_hash) {
                    // No hash to show: a made-up one would read as the server's.
                    ++w.resource_mut<ClientReplicationStats>().malformed;
                    engine::log::error(LOG, "the server refused this client: protocol mismatch (server's hash "
                                            "unreadable, {} bytes; ours {:#018x})",
                                       p.payload.size(), protocol_hash(w));
                    break;
                }
                rc->mismatch_server_hash = *server_hash;
                engine::log::error(LOG, "the server refused this client: protocol mismatch (server {:#018x}, ours {:#018x})",
                                   *server_hash, protocol_hash(w));
                break;
            }
            default: receive_message(w, data, p); break;
        }
    }
    // The reset comes after the loop here, so it also covers entities spawned by the last packets.
    if (leaving) follow_status(w, *rc, data);
}

void client_send(engine::World& w) {
    auto* rc = w.get_resource_mut<ReplicationClient>();
    if (rc == nullptr) return;
    auto& data = w.resource_mut<ClientReplicationData>();
    const bool live = rc->status != ClientState::Disconnected;
    if (!data.acks.empty()) {
        if (live) rc->send(ClientChannel::Acks, encode_acks(data.acks));
        // Cleared even when offline, so old ids are not sent over a later connection.
        data.acks.clear();
    }
    std::vector<protocol::Bytes> out;
    for (const auto& entry : w.resource<MessageRegistry>().client) {
        out.clear();
        // Drained even when disconnected: messages written while offline are discarded instead of
        // piling up for the next connection.
        entry.drain(w, out);
        if (!live) continue;
        for (auto& b : out) rc->send(entry.channel, std::move(b));
    }
}

}  // namespace game::replication
