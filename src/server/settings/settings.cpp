/*
 * Applies what clients report about their view and their received chunks to their sessions, and
 * discards protocol hashes from clients that already have one. In PreUpdate the raw packet list is
 * filtered first; the two message handlers run later, on the messages the replication layer hands
 * over. Each handler looks up the sender's SettingsSession and passes it, with the StreamSession,
 * to a plain function that holds the rules. Streaming figures go to the StreamSession, while the
 * spectator flag and the counters of ignored or corrected messages stay on the SettingsSession.
 */
#include "server/settings/settings.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/log.hpp"
#include "game/replication/channels.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/server.hpp"
#include "server/options/options.hpp"
#include "game/replication/sets.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/players/join.hpp"

namespace server::settings {

namespace {

constexpr std::string_view TARGET = "server::players";

std::string debug_form(const game::protocol::ClientSettings& m) {
    return fmt::format("ClientSettings {{ view_radius: {}, spectator: {}, lod_horizon_m: {} }}", m.view_radius,
                       m.spectator, m.lod_horizon_m);
}

std::string debug_form(const game::protocol::ChunkAck& m) {
    return fmt::format("ChunkAck {{ received: {}, lod: {} }}", m.received, m.lod);
}

}  // namespace

std::uint8_t granted_view_radius(std::uint8_t requested, std::uint8_t server_max) {
    // The floor of 2 wins over the server's limit, because it returns before the limit is looked
    // at. From 2 up the smaller value counts: under a limit of 12, a request of 40 becomes 12 and
    // one of 5 stays 5.
    if (requested < 2) return 2;
    return std::min(requested, players::granted_view_radius(server_max));
}

void apply_client_settings(SettingsSession& session, streaming::StreamSession& stream, engine::Entity client,
                           const game::protocol::ClientSettings& m, std::uint8_t server_max) {
    // The flag is set by the first message and not cleared here, so radius, horizon and spectator
    // stay as first sent. A repeat touches nothing but the counter.
    if (stream.settings_received) {
        ++session.ignored_messages;
        engine::log::debug(TARGET, "client {}: repeated {} ignored", client, debug_form(m));
        return;
    }
    stream.settings_received = true;
    stream.granted_view_radius = granted_view_radius(m.view_radius, server_max);
    stream.requested_lod_horizon = std::min(m.lod_horizon_m, MAX_LOD_HORIZON_M);
    // The message still takes effect; only the horizon is cut, for example from 5000 to 4096. The
    // test reads the client's own value because the stored one is already cut.
    if (m.lod_horizon_m > MAX_LOD_HORIZON_M) {
        ++session.ignored_messages;
        engine::log::debug(TARGET, "client {}: LOD horizon {} clamped", client, m.lod_horizon_m);
    }
    session.spectator = m.spectator;
}

// The received field is a running total, not an increment. With 10 frames sent and 4 acknowledged,
// a total of 7 releases three sizes, a stale total of 3 releases none, and a total of 12 is taken
// as 10 and counted as a fault.
void apply_chunk_ack(SettingsSession& session, streaming::StreamSession& stream, engine::Entity client,
                     const game::protocol::ChunkAck& m) {
    const std::uint32_t sent = stream.frames_sent;
    const std::uint32_t acked = std::max(stream.frames_acked, std::min(m.received, sent));
    // The streamer queues one size per frame sent, so the queue holds every newly acknowledged one.
    for (std::uint32_t k = stream.frames_acked; k < acked && !stream.in_flight.empty(); ++k) {
        // The byte count is unsigned, so at most what is left of it is subtracted; otherwise it
        // would wrap to a huge value.
        stream.in_flight_bytes -= std::min<std::uint64_t>(stream.in_flight.front(), stream.in_flight_bytes);
        stream.in_flight.pop_front();
    }
    stream.frames_acked = acked;
    if (m.received > sent) {
        ++session.ack_faults;
        engine::log::debug(TARGET, "client {}: {} above {} sent, clamped", client, debug_form(m), sent);
    }
}

void on_client_settings(engine::World& world) {
    const std::uint8_t server_max = world.resource<options::ServerConfig>().max_view_radius;
    for (const auto& m : world.read<game::replication::FromClient<game::protocol::ClientSettings>>()) {
        auto* session = players::sender_part<SettingsSession>(world, m.client, players::ClientMessageKind::Settings);
        if (session != nullptr) {
            // The stream session is dereferenced directly, so an entity with a SettingsSession
            // must carry a StreamSession too.
            apply_client_settings(*session, *world.get_mut<streaming::StreamSession>(m.client), m.client, m.message,
                                  server_max);
        }
    }
}

void on_chunk_ack(engine::World& world) {
    for (const auto& m : world.read<game::replication::FromClient<game::protocol::ChunkAck>>()) {
        auto* session = players::sender_part<SettingsSession>(world, m.client, players::ClientMessageKind::ChunkAck);
        if (session != nullptr) {
            apply_chunk_ack(*session, *world.get_mut<streaming::StreamSession>(m.client), m.client, m.message);
        }
    }
}

void drop_late_protocol_hash(engine::World& world) {
    auto* srv = world.get_resource_mut<game::replication::ReplicationServer>();
    if (srv == nullptr) return;
    const auto late = [&](const game::replication::ServerPacket& p) {
        if (p.channel != game::replication::ClientChannel::ProtocolHash) return false;
        const engine::Entity client = srv->client_entity(p.client);
        SettingsSession* session = client.is_none() ? nullptr : world.get_mut<SettingsSession>(client);
        // A sender without an entity or a session has not joined yet, so its hash stays in the
        // list for the replication layer.
        if (session == nullptr) return false;
        ++session->ignored_messages;
        engine::log::debug(TARGET, "client {}: protocol hash after authorization ignored", client);
        return true;
    };
    // The connection events count the packets ahead of them: each keeps its place among those
    // that stay, or a packet after a connect would go before it.
    std::vector<std::size_t> dropped;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < srv->received.size(); ++i) {
        if (late(srv->received[i])) {
            dropped.push_back(i);
            continue;
        }
        if (kept != i) srv->received[kept] = std::move(srv->received[i]);
        ++kept;
    }
    if (dropped.empty()) return;
    srv->received.resize(kept);
    for (auto& ev : srv->events) {
        // The search counts the dropped indices below the event's position. With packets 1 and 4
        // dropped, an event after 3 packets moves to 2, and one after 4 packets moves to 3, since
        // index 4 was not ahead of it.
        ev.after_packets -= static_cast<std::size_t>(std::lower_bound(dropped.begin(), dropped.end(), ev.after_packets) - dropped.begin());
    }
}

void SettingsPlugin::build(engine::App& app) const {
    app.world().require<players::ClientSession, SettingsSession>();
    using game::replication::ServerSet;
    app.add_systems(engine::PreUpdate, engine::system(std::string(DROP_LATE_PROTOCOL_HASH), drop_late_protocol_hash)
                                           .after(ServerSet::ReceivePackets)
                                           .before(ServerSet::Receive));
    // Handlers run after the join, so a message sent in a client's first frame finds its session.
    app.add_systems(engine::PreUpdate, engine::system(std::string(ON_CLIENT_SETTINGS), on_client_settings)
                                           .after(ServerSet::Receive)
                                           .after(players::JOIN_NEW_CLIENTS));
    app.add_systems(engine::PreUpdate, engine::system(std::string(ON_CHUNK_ACK), on_chunk_ack)
                                           .after(ServerSet::Receive)
                                           .after(players::JOIN_NEW_CLIENTS));
}

}  // namespace server::settings
