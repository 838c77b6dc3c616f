/*
 * Sends every client in play the round-trip times of all players once a round, and keeps totals
 * for the metrics report. The system counts its own runs; when a round is due it gathers receivers
 * and pings in one query, then sends each receiver the same message. PingStats links the two
 * halves: the system adds to it and the report section reads it.
 */
#include "server/players/pings.hpp"

#include <string>
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.hpp"
#include "game/protocol/players.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/server.hpp"
#include "server/players/client_session.hpp"
#include "server/sections/sections.hpp"

namespace server::players {

namespace {

using game::protocol::players::PlayerPing;
using game::protocol::players::PlayerPings;

// A client without ClientStats is listed with 0 ms rather than left out.
double rtt_of(const engine::World& world, engine::Entity client) {
    const auto* stats = world.get<game::replication::ClientStats>(client);
    return stats ? stats->transport.rtt_ms : 0.0;
}

}  // namespace

void PingsPlugin::build(engine::App& app) const {
    app.insert_resource(PingStats{});
    app.add_systems(engine::FixedUpdate, engine::system(std::string(SEND_PLAYER_PINGS), SendPlayerPings{}));
    sections::add_report_section(app, "pings", pings_metrics_section);
}

// 12.5 becomes 13, and 70000 becomes 65535 instead of wrapping.
std::uint16_t ping_ms(double rtt_ms) { return base::saturating_cast<std::uint16_t>(std::round(rtt_ms)); }

void SendPlayerPings::operator()(engine::World& world) {
    // Counting starts at 0, so the first round goes out on the 128th run, not at start-up.
    if (++runs_ < PING_ROUND_TICKS) return;
    runs_ = 0;
    std::vector<engine::Entity> clients;
    PlayerPings message;
    world.query<const ClientSession>().with<game::replication::AuthorizedClient>().each(
        [&](engine::Entity client, const ClientSession& session) {
            clients.push_back(client);
            // A client whose player has no id still receives the message but has no entry in it.
            if (const auto* id = world.get<game::protocol::PlayerId>(session.player)) {
                message.pings.push_back(PlayerPing{id->value, ping_ms(rtt_of(world, client))});
            }
        });
    if (clients.empty()) return;
    std::ranges::sort(message.pings, {}, &PlayerPing::id);
    // Encoded here only for its size: three clients and a 40-byte message add 120 bytes.
    const std::uint64_t size = game::protocol::encode(message).size();
    PingStats& stats = world.resource_mut<PingStats>();
    for (const engine::Entity client : clients) {
        world.send(game::replication::ToClients<PlayerPings>{game::replication::SendMode::direct(client), message});
        stats.bytes += size;
    }
    ++stats.rounds;
}

base::json::Value pings_metrics_section(const engine::World& world) {
    const PingStats* stats = world.get_resource<PingStats>();
    base::json::Value out = base::json::Value::object();
    out.set("rounds", stats ? stats->rounds : 0);
    out.set("bytes", stats ? stats->bytes : 0);
    return out;
}

}  // namespace server::players
