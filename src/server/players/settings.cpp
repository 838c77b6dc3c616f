/*
 * Applies clients' settings and chunk acknowledgements to their sessions, and discards protocol
 * hashes that come from clients already in play. The two message systems find the sender's session
 * through the gate and pass it to an apply function, which touches nothing but that session and
 * counts what it ignored or clamped. Both functions write the session's stream state, each its own
 * fields.
 */
#include "server/players/settings.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "engine/log.hpp"
#include "game/replication/channels.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/server.hpp"
#include "server/options/options.hpp"
#include "server/players/gate.hpp"
#include "server/players/join.hpp"

namespace server::players {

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

// The server's maximum is itself clamped to 2..=12, so the result stays in that range. With a
// maximum of 10, a request of 20 gives 10 and a request of 0 gives 2.
std::uint8_t granted_view_radius(std::uint8_t requested, std::uint8_t server_max) {
    if (requested < 2) return 2;
    return std::min(requested, players::granted_view_radius(server_max));
}

void apply_client_settings(ClientSession& session, engine::Entity client, const game::protocol::ClientSettings& m,
                           std::uint8_t server_max) {
    streaming::StreamSession& stream = session.stream;
    // Only the first ClientSettings of a session takes effect; a later one changes nothing but the
    // counter.
    if (stream.settings_received) {
        ++session.settings.ignored_messages;
        engine::log::debug(TARGET, "client {}: repeated {} ignored", client, debug_form(m));
        return;
    }
    stream.settings_received = true;
    stream.granted_view_radius = granted_view_radius(m.view_radius, server_max);
    stream.requested_lod_horizon = std::min(m.lod_horizon_m, MAX_LOD_HORIZON_M);
    // A horizon that is too large does not void the message: the clamped value and the other
    // settings still apply, though the message is counted among the ignored ones.
    if (m.lod_horizon_m > MAX_LOD_HORIZON_M) {
        ++session.settings.ignored_messages;
        engine::log::debug(TARGET, "client {}: LOD horizon {} clamped", client, m.lod_horizon_m);
    }
    session.settings.spectator = m.spectator;
}

void apply_chunk_ack(ClientSession& session, engine::Entity client, const game::protocol::ChunkAck& m) {
    streaming::StreamSession& stream = session.stream;
    const std::uint32_t sent = stream.frames_sent;
    // The min stops an acknowledgement from passing the frames sent, and the max stops a late or
    // repeated one from moving the count back. With 5 acknowledged and 8 sent, a received of 12
    // gives 8 and a received of 3 gives 5.
    const std::uint32_t acked = std::max(stream.frames_acked, std::min(m.received, sent));
    // The streamer queues one size per frame sent, so the queue holds every newly acknowledged one.
    for (std::uint32_t k = stream.frames_acked; k < acked && !stream.in_flight.empty(); ++k) {
        // Capped at the running total, so the subtraction cannot go below zero.
        stream.in_flight_bytes -= std::min<std::uint64_t>(stream.in_flight.front(), stream.in_flight_bytes);
        stream.in_flight.pop_front();
    }
    stream.frames_acked = acked;
    // By now the clamped acknowledgement has taken effect; the excess is only counted as a fault.
    if (m.received > sent) {
        ++session.settings.ack_faults;
        engine::log::debug(TARGET, "client {}: {} above {} sent, clamped", client, debug_form(m), sent);
    }
}

void on_client_settings(engine::World& world) {
    const std::uint8_t server_max = world.resource<options::ServerConfig>().max_view_radius;
    for (const auto& m : world.read<game::replication::FromClient<game::protocol::ClientSettings>>()) {
        ClientSession* session = sender_session(world, m.client, ClientMessageKind::Settings);
        if (session != nullptr) apply_client_settings(*session, m.client, m.message, server_max);
    }
}

void on_chunk_ack(engine::World& world) {
    for (const auto& m : world.read<game::replication::FromClient<game::protocol::ChunkAck>>()) {
        ClientSession* session = sender_session(world, m.client, ClientMessageKind::ChunkAck);
        if (session != nullptr) apply_chunk_ack(*session, m.client, m.message);
    }
}

void drop_late_protocol_hash(engine::World& world) {
    auto* srv = world.get_resource_mut<game::replication::ReplicationServer>();
    if (srv == nullptr) return;
    std::erase_if(srv->received, [&](const game::replication::ServerPacket& p) {
        if (p.channel != game::replication::ClientChannel::ProtocolHash) return false;
        const engine::Entity client = srv->client_entity(p.client);
        ClientSession* session = client.is_none() ? nullptr : world.get_mut<ClientSession>(client);
        // Without a session the client has not joined, so its hash stays in the received packets.
        if (session == nullptr) return false;
        ++session->settings.ignored_messages;
        engine::log::debug(TARGET, "client {}: protocol hash after authorization ignored", client);
        return true;
    });
}

}  // namespace server::players
