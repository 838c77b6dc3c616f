/*
 * Runs the server end of replication in two passes. server_receive replays transport events and
 * packets in order: a new client gets an entity, its protocol hash admits or refuses it, and its
 * other packets become acknowledgements or typed messages. server_send compares each authorised
 * client's ClientReplicationState with the world and sends the difference, then the queued typed
 * messages. The passes meet in that state: sending records pending mutations, and handle_acks
 * settles them.
 */
#include "game/replication/server.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "engine/log.hpp"
#include "engine/world.hpp"
#include "game/replication/channels.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/packets.hpp"
#include "game/replication/protocol_hasher.hpp"
#include "game/replication/rules.hpp"
#include "game/replication/shared.hpp"
#include "game/replication/tick.hpp"

namespace game::replication {
namespace {

constexpr std::string_view LOG = "replication";

// A repeated event for a connected id is ignored, so the id keeps its entity. The entity is
// spawned without AuthorizedClient, so send_replication passes it over until the hash has matched.
void on_connected(engine::World& w, ReplicationServer& srv, const ReplicationServer::Event& ev) {
    if (srv.clients.contains(ev.client)) return;
    const engine::Entity e = w.spawn(ConnectedClient{ev.client, ev.address}, ClientVisibility{}, ClientPriority{},
                                     ClientStats{}, EarlyPackets{});
    srv.clients.emplace(ev.client, e);
    engine::log::info(LOG, "client {:#x} connected from {}", ev.client, ev.address.to_string());
}

void on_disconnected(engine::World& w, ReplicationServer& srv, const ReplicationServer::Event& ev) {
    auto it = srv.clients.find(ev.client);
    if (it == srv.clients.end()) return;
    w.despawn(it->second);
    srv.clients.erase(it);
    srv.peer_stats.erase(ev.client);
    engine::log::info(LOG, "client {:#x} disconnected: {}", ev.client, net::disconnect_reason_text(ev.reason));
}

void count_dropped(engine::World& w, engine::Entity client) {
    if (auto* stats = w.get_mut<ClientStats>(client)) ++stats->messages_dropped;
}

// Turns acknowledged message ids into progress per component: each id finds its pending record,
// and each part of it raises the acked tick of one entity and rule. replicate_to reads that tick
// to decide whether a value must go out again.
void handle_acks(engine::World& w, engine::Entity client, std::span<const std::uint8_t> bytes) {
    auto ids = decode_acks(bytes);
    auto* st = w.get_mut<ClientReplicationState>(client);
    if (!ids || st == nullptr) {
        count_dropped(w, client);
        return;
    }
    auto* stats = w.get_mut<ClientStats>(client);
    for (std::uint32_t id : *ids) {
        auto it = st->pending.find(id);
        // A missing id is normal: it was acknowledged before, or its record has timed out.
        if (it == st->pending.end()) continue;
        for (const auto& [entity, rule, tick] : it->second.parts) {
            auto es = st->entities.find(entity);
            if (es == st->entities.end() || rule >= es->second.acked.size()) continue;
            // Acknowledgements can arrive out of order, so the tick only rises: after one for 12,
            // a late one for 9 leaves 12 in place.
            es->second.acked[rule] = std::max(es->second.acked[rule], tick);
        }
        st->pending.erase(it);
        if (stats != nullptr) ++stats->mutations_acked;
    }
}

// Handles one packet of an authorised client: the layer's own acknowledgements, or a typed message
// looked up by channel. A failure costs that packet only; the connection stays up.
void dispatch(engine::World& w, engine::Entity client, const ServerPacket& p) {
    if (p.channel == ClientChannel::Acks) {
        handle_acks(w, client, p.payload);
        return;
    }
    const auto* entry = w.resource<MessageRegistry>().client_by_channel(p.channel);
    if (entry == nullptr) {
        engine::log::debug(LOG, "client {:#x}: packet on unknown channel {} dropped", p.client, p.channel);
        count_dropped(w, client);
        return;
    }
    // The type and the reader's failure say which side of a mismatch is wrong.
    if (auto read = entry->receive(w, client, p.payload); !read) {
        engine::log::debug(LOG, "client {:#x}: undecodable {} on channel {} dropped: {}", p.client, entry->type_path,
                           p.channel, protocol::wire_error_name(read.error()));
        count_dropped(w, client);
        return;
    }
    if (auto* stats = w.get_mut<ClientStats>(client)) ++stats->messages_received;
}

// Admits the client only if its hash equals the server's; a payload of the wrong length counts as
// a mismatch. A match replays what the client sent early, while a mismatch discards it.
void handle_hash(engine::World& w, ReplicationServer& srv, engine::Entity client, const ServerPacket& p) {
    // The receive hook: a client that is already authorised has nothing more to prove.
    if (w.has<AuthorizedClient>(client)) {
        engine::log::debug(LOG, "client {:#x}: late protocol hash dropped", p.client);
        return;
    }
    const std::uint64_t own = protocol_hash(w);
    const auto theirs = decode_protocol_hash(p.payload);
    if (!theirs || *theirs != own) {
        if (theirs) {
            engine::log::warn(LOG, "client {:#x} refused: protocol hash {:#018x} differs from the server's {:#018x}",
                              p.client, *theirs, own);
        } else {
            engine::log::warn(LOG, "client {:#x} refused: malformed protocol hash ({} bytes)", p.client,
                              p.payload.size());
        }
        srv.send(p.client, ServerChannel::ProtocolMismatch, encode_protocol_hash(own));
        srv.disconnect(p.client, net::DisconnectReason::ProtocolMismatch);
        if (auto* early = w.get_mut<EarlyPackets>(client)) *early = {};
        // More packets may arrive before the disconnect event does; this mark makes handle_packet
        // drop them, a second hash included.
        w.insert(client, RefusedClient{});
        return;
    }
    w.insert(client, AuthorizedClient{});
    std::vector<ServerPacket> early;
    if (auto* held = w.get_mut<EarlyPackets>(client)) {
        // Moved out before the replay, because the receive functions get the whole world and could
        // move or remove the component during the loop.
        early = std::move(held->packets);
        *held = {};
    }
    for (const auto& packet : early) dispatch(w, client, packet);
}

void handle_packet(engine::World& w, ReplicationServer& srv, engine::Entity client, ServerPacket p) {
    if (w.has<RefusedClient>(client)) {
        count_dropped(w, client);
        return;
    }
    if (p.channel == ClientChannel::ProtocolHash) {
        handle_hash(w, srv, client, p);
        return;
    }
    if (w.has<AuthorizedClient>(client)) {
        dispatch(w, client, p);
        return;
    }
    // The hash rides a channel of its own, so other packets may overtake it.
    auto* early = w.get_mut<EarlyPackets>(client);
    // Two limits bound what is held for a client not yet authorised: the number of packets and the
    // sum of their payload bytes. A packet that reaches the byte limit exactly is still kept.
    if (early == nullptr || early->packets.size() >= MAX_EARLY_PACKETS ||
        early->bytes + p.payload.size() > MAX_EARLY_BYTES) {
        engine::log::debug(LOG, "client {:#x}: packet before authorisation dropped", p.client);
        count_dropped(w, client);
        return;
    }
    early->bytes += p.payload.size();
    early->packets.push_back(std::move(p));
}

// An entity without a scope has all mask bits set. One shared bit is enough: scope 0b0110 and
// client mask 0b0100 give 0b0100, so the entity shows, while scope 0b0001 gives 0 and hides it.
// Any hidden bit overrides the masks.
bool visible(const engine::World& w, engine::Entity e, const ClientVisibility& vis) {
    const auto* scope = w.get<ReplicationScope>(e);
    return ((scope != nullptr ? scope->mask : 0xFFFFFFFFu) & vis.mask) != 0 && vis.hidden_bits(e) == 0;
}

// Packs entity blobs into mutation messages for one client and records in st.pending what each
// message carried. The caller must end with flush(), or the last batch is never sent.
struct MutationWriter {
    ReplicationServer& srv;
    ClientId client;
    ClientReplicationState& st;
    ClientStats* stats;
    std::uint32_t tick;
    std::int64_t now;

    protocol::Bytes body;
    std::size_t entities = 0;
    ClientReplicationState::PendingMutation pending;

    void add(const protocol::Bytes& entity_blob, const std::vector<std::tuple<engine::Entity, std::uint32_t, engine::Tick>>& parts) {
        // Messages split only between entities. A blob larger than the limit still goes out whole
        // in a message of its own, and the limit does not count the header that flush() adds.
        if (entities > 0 && body.size() + entity_blob.size() > MUTATION_MESSAGE_BYTES) flush();
        body.insert(body.end(), entity_blob.begin(), entity_blob.end());
        ++entities;
        pending.parts.insert(pending.parts.end(), parts.begin(), parts.end());
    }

    void flush() {
        if (entities == 0) return;
        const std::uint32_t id = st.next_mutation_id++;
        protocol::Bytes out;
        protocol::Writer w(out);
        w.u32(tick);
        // The update the client must apply first. A flush in the middle of the entity loop names
        // the previous update, which is enough because a component is mutated only after an
        // earlier update inserted it; the closing flush names this tick's update, if there was
        // one.
        w.u32(st.last_update_tick.value_or(tick));
        w.u32(id);
        w.length(entities);
        w.raw(body);
        pending.sent_ns = now;
        st.pending[id] = std::move(pending);
        pending = {};
        body.clear();
        entities = 0;
        srv.send(client, ServerChannel::Mutations, std::move(out));
        if (stats != nullptr) ++stats->mutation_messages;
    }
};

// What each client's pass reads of the replicated entities is the same for every client: which
// rules an entity has, when each last changed, and its encoding. Read once a tick; an encoding
// is made the first time a client needs it.
class TickParts {
public:
    // Fills flat tables with a row per entity and a column per rule: with 3 rules, entity 2 and
    // rule 1 share cell 2 * 3 + 1 = 7. Absent components keep 0.
    TickParts(const engine::World& w, const std::vector<ComponentRule>& rules, std::span<const engine::Entity> replicated)
        : w_(w), rules_(rules), replicated_(replicated), stride_(rules.size()) {
        const std::size_t cells = replicated.size() * stride_;
        has_.assign(cells, 0);
        changed_.assign(cells, 0);
        encoded_.resize(cells);
        for (std::size_t i = 0; i < replicated.size(); ++i) {
            for (std::size_t r = 0; r < stride_; ++r) {
                if (!rules[r].has(w, replicated[i])) continue;
                has_[i * stride_ + r] = 1;
                changed_[i * stride_ + r] = rules[r].changed_tick(w, replicated[i]);
            }
        }
    }

    bool has(std::size_t i, std::uint32_t r) const { return has_[i * stride_ + r] != 0; }
    engine::Tick changed(std::size_t i, std::uint32_t r) const { return changed_[i * stride_ + r]; }
    // Call it only where has() is true, since the rule's write dereferences the component. The
    // optional tells a cell not yet encoded from an encoding that is empty.
    const protocol::Bytes& encoded(std::size_t i, std::uint32_t r) {
        auto& bytes = encoded_[i * stride_ + r];
        if (!bytes) {
            bytes.emplace();
            rules_[r].write(w_, replicated_[i], *bytes);
        }
        return *bytes;
    }

private:
    // Held by reference, so the world, the rules and the entity list must outlive this object and
    // stay unchanged while clients are served.
    const engine::World& w_;
    const std::vector<ComponentRule>& rules_;
    std::span<const engine::Entity> replicated_;
    std::size_t stride_;
    std::vector<std::uint8_t> has_;
    std::vector<engine::Tick> changed_;
    std::vector<std::optional<protocol::Bytes>> encoded_;
};

void append(protocol::Bytes& out, const protocol::Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Brings one client up to date by comparing what it was told with the world. Despawns, removals
// and insertions share one update message, while changed values of known components travel as
// mutations.
void replicate_to(engine::World& w, ReplicationServer& srv, ClientId id, engine::Entity client,
                  std::span<const engine::Entity> replicated, TickParts& parts_of, std::uint32_t tick,
                  std::int64_t now) {
    auto* st = w.get_mut<ClientReplicationState>(client);
    const auto* vis = w.get<ClientVisibility>(client);
    const auto* prio = w.get<ClientPriority>(client);
    auto* stats = w.get_mut<ClientStats>(client);
    if (st == nullptr || vis == nullptr) return;
    const auto& rules = w.resource<ReplicationRules>().rules;

    // Dropping a record loses no data, because its values were never marked acked and stay due for
    // sending. It keeps pending from growing when acknowledgements are lost.
    for (auto it = st->pending.begin(); it != st->pending.end();) {
        if (now - it->second.sent_ns > MUTATION_TIMEOUT_NS) {
            it = st->pending.erase(it);
            if (stats != nullptr) ++stats->mutations_timed_out;
        } else {
            ++it;
        }
    }

    protocol::Bytes despawns, removals, inserts;
    protocol::Writer despawn_w(despawns), removal_w(removals), insert_w(inserts);
    std::size_t despawn_count = 0, removal_count = 0, insert_count = 0;

    // Dead, no longer replicated and no longer visible all reach the client as a despawn. With the
    // entry erased, an entity that becomes visible again is sent in full.
    for (auto it = st->entities.begin(); it != st->entities.end();) {
        const engine::Entity e = it->first;
        if (w.is_alive(e) && w.has<Replicated>(e) && visible(w, e, *vis)) {
            ++it;
            continue;
        }
        despawn_w.u64(entity_bits(e));
        ++despawn_count;
        if (stats != nullptr) ++stats->entities_despawned;
        it = st->entities.erase(it);
    }

    MutationWriter mutations{srv, id, *st, stats, tick, now, {}, 0, {}};
    // Reused from entity to entity: most entities of most ticks write a few bytes.
    protocol::Bytes inserted, mutated, blob;
    std::vector<std::tuple<engine::Entity, std::uint32_t, engine::Tick>> parts;
    for (std::size_t i = 0; i < replicated.size(); ++i) {
        const engine::Entity e = replicated[i];
        if (!visible(w, e, *vis)) continue;
        auto [it, fresh] = st->entities.try_emplace(e);
        auto& es = it->second;
        es.acked.resize(rules.size(), 0);
        if (fresh && stats != nullptr) ++stats->entities_spawned;
        const float priority = prio != nullptr ? prio->of(e) : 1.0f;
        // Priority sets how often mutations may go out. At 0.25 and from credit 0, three ticks
        // raise the credit to 0.25, 0.5 and 0.75, and the fourth reaches 1.0 and is due.
        const bool due = es.credit + priority >= 1.0f;

        inserted.clear();
        mutated.clear();
        parts.clear();
        protocol::Writer ins_w(inserted), mut_w(mutated);
        std::size_t ins_n = 0, mut_n = 0;
        for (std::uint32_t r = 0; r < rules.size(); ++r) {
            const auto& rule = rules[r];
            // The shift is defined only for r below 64, which the MAX_RULES check in replicate()
            // ensures.
            const std::uint64_t bit = std::uint64_t{1} << r;
            if (!parts_of.has(i, r)) {
                if ((es.known_rules & bit) != 0) {
                    removal_w.u64(entity_bits(e));
                    removal_w.u32(r);
                    ++removal_count;
                    es.known_rules &= ~bit;
                    if (stats != nullptr) ++stats->components_removed;
                }
                continue;
            }
            const engine::Tick changed = parts_of.changed(i, r);
            // Insertions ignore priority. The update channel is reliable, so the value counts as
            // acked at once and only a later change leads to a mutation.
            if ((es.known_rules & bit) == 0) {
                ins_w.u32(r);
                append(inserted, parts_of.encoded(i, r));
                ++ins_n;
                es.known_rules |= bit;
                es.acked[r] = changed;
                if (stats != nullptr) ++stats->components_inserted;
            } else if (rule.mode == ReplicationMode::OnChange && due && changed > es.acked[r]) {
                mut_w.u32(r);
                append(mutated, parts_of.encoded(i, r));
                ++mut_n;
                // Records the tick of the change, not of the sending, so acknowledging an older
                // value cannot hide a newer one.
                parts.emplace_back(e, r, changed);
                if (stats != nullptr) ++stats->components_mutated;
            }
        }
        if (ins_n > 0) {
            insert_w.u64(entity_bits(e));
            insert_w.length(ins_n);
            insert_w.raw(inserted);
            ++insert_count;
        }
        if (mut_n > 0 || ins_n > 0) {
            // A full state or a mutation just went out: the credit starts again.
            es.credit = 0.0f;
        } else {
            // The cap lets a long-quiet entity send its next change at once without saving up
            // credit for several.
            es.credit = std::min(es.credit + priority, 1.0f);
        }
        if (mut_n > 0) {
            blob.clear();
            protocol::Writer blob_w(blob);
            blob_w.u64(entity_bits(e));
            blob_w.length(mut_n);
            blob_w.raw(mutated);
            mutations.add(blob, parts);
        }
    }

    // Each list follows its count on the wire, and the counts are known only now, hence the three
    // separate buffers. Without changes no update goes out and last_update_tick stays as it was.
    if (despawn_count + removal_count + insert_count > 0) {
        protocol::Bytes out;
        protocol::Writer w_out(out);
        w_out.u32(tick);
        w_out.length(despawn_count);
        w_out.raw(despawns);
        w_out.length(removal_count);
        w_out.raw(removals);
        w_out.length(insert_count);
        w_out.raw(inserts);
        st->last_update_tick = tick;
        srv.send(id, ServerChannel::Updates, std::move(out));
        if (stats != nullptr) ++stats->update_messages;
    }
    mutations.flush();
}

// Works once per replication tick: a second call with the same value returns before any credit or
// state moves.
void send_replication(engine::World& w, ReplicationServer& srv) {
    const std::uint32_t tick = w.resource<ReplicationTick>().value;
    if (srv.last_sent_tick && *srv.last_sent_tick == tick) return;
    srv.last_sent_tick = tick;
    std::vector<engine::Entity> replicated;
    if (const auto* s = w.storage<Replicated>()) replicated.assign(s->entities().begin(), s->entities().end());
    const std::int64_t now = srv.clock();
    TickParts parts(w, w.resource<ReplicationRules>().rules, replicated);
    for (const auto& [id, client] : srv.clients) {
        if (w.has<AuthorizedClient>(client)) replicate_to(w, srv, id, client, replicated, parts, tick, now);
    }
}

void send_message_to(engine::World& w, ReplicationServer& srv, const ServerMessageEntry& entry,
                     const EncodedMessage& m, ClientId id, engine::Entity client) {
    if (entry.independent) {
        srv.send(id, entry.channel, m.payload);
    } else {
        const auto* st = w.get<ClientReplicationState>(client);
        if (st == nullptr || !w.has<AuthorizedClient>(client)) return;
        protocol::Bytes payload;
        protocol::Writer pw(payload);
        // After an update at tick 7 the prefix is the option tag and 7 in four little-endian
        // bytes; before the first update it is the tag alone.
        pw.option_tag(st->last_update_tick.has_value());
        if (st->last_update_tick) pw.le(*st->last_update_tick, 4);
        pw.raw(m.payload);
        srv.send(id, entry.channel, std::move(payload));
    }
    if (auto* stats = w.get_mut<ClientStats>(client)) ++stats->messages_sent;
}

void send_messages(engine::World& w, ReplicationServer& srv) {
    const auto& registry = w.resource<MessageRegistry>();
    std::vector<EncodedMessage> out;
    for (const auto& entry : registry.server) {
        out.clear();
        entry.drain(w, out);
        for (const auto& m : out) {
            // Most messages go to one client (every chunk frame does): found by its id rather
            // than by looking at every connected client.
            if (m.mode.kind == SendMode::Kind::Direct) {
                // The entity gives the id and the id must lead back to the same entity, otherwise
                // the message is dropped.
                const auto* connected = w.get<ConnectedClient>(m.mode.client);
                if (connected == nullptr) continue;
                const auto it = srv.clients.find(connected->id);
                if (it != srv.clients.end() && it->second == m.mode.client)
                    send_message_to(w, srv, entry, m, it->first, it->second);
                continue;
            }
            for (const auto& [id, client] : srv.clients) {
                if (m.mode.includes(client)) send_message_to(w, srv, entry, m, id, client);
            }
        }
    }
}

}  // namespace

// Supplies the state that acknowledgements, replication and non-independent messages need. It
// starts empty, so the next replication sends each visible entity in full.
void on_client_authorized(engine::World& world, engine::Entity client) {
    world.insert(client, ClientReplicationState{});
    if (const auto* c = world.get<ConnectedClient>(client)) {
        engine::log::info(LOG, "client {:#x} authorised", c->id);
    }
}

void server_receive(engine::World& w) {
    auto* srv_ptr = w.get_resource_mut<ReplicationServer>();
    if (srv_ptr == nullptr) return;
    ReplicationServer& srv = *srv_ptr;
    // Both queues are emptied first, so this call handles a fixed batch and anything appended
    // meanwhile waits for the next.
    auto events = std::move(srv.events);
    srv.events.clear();
    auto packets = std::move(srv.received);
    srv.received.clear();
    // In the transport's order, so that what a client sent just before it left is handed on
    // too: the message handlers, not the layer, decide what a departed sender's messages are worth.
    std::size_t next = 0;
    // Events and packets share the cursor. With 5 packets and an event whose after_packets is 2,
    // packets 0 and 1 are handled, then the event, then 2 to 4. A packet whose sender has no
    // entity is skipped.
    const auto handle_packets_up_to = [&](std::size_t end) {
        for (end = std::min(end, packets.size()); next < end; ++next) {
            const engine::Entity e = srv.client_entity(packets[next].client);
            if (!e.is_none()) handle_packet(w, srv, e, std::move(packets[next]));
        }
    };
    for (const auto& ev : events) {
        handle_packets_up_to(ev.after_packets);
        if (ev.kind == ReplicationServer::Event::Kind::Connected) {
            on_connected(w, srv, ev);
        } else {
            on_disconnected(w, srv, ev);
        }
    }
    handle_packets_up_to(packets.size());
    for (const auto& [id, stats] : srv.peer_stats) {
        const engine::Entity e = srv.client_entity(id);
        if (auto* s = e.is_none() ? nullptr : w.get_mut<ClientStats>(e)) s->transport = stats;
    }
}

// Replication must go first: a message sent after it carries the new last_update_tick, so the
// client can hold it until the entities it mentions have arrived.
void server_send(engine::World& w) {
    auto* srv = w.get_resource_mut<ReplicationServer>();
    if (srv == nullptr || !srv->running) return;
    send_replication(w, *srv);
    send_messages(w, *srv);
}

}  // namespace game::replication
