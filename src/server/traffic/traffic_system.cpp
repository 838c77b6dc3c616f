/*
 * Collects one TrafficClient for each entity that has both a StreamSession and ClientTrafficRows,
 * then passes the batch to sample_client_traffic. Nothing is sampled without ClientTraffic or
 * RealTime, and the rate rows are asked for only when the configuration names a metrics output.
 * The plugin makes the rows a companion of the client session, so the query finds them.
 */
#include "server/traffic/traffic_system.hpp"

#include <algorithm>
#include <string>

#include "engine/query.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "game/replication/server.hpp"
#include "server/creature_net/creature_views.hpp"
#include "server/options/options.hpp"
#include "server/players/client_session.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/world/columns.hpp"

namespace server::traffic {

namespace {

// Where the session joined, on the sampler's clock (time since the app started).
engine::Duration since_start(engine::Instant at, const engine::RealTime& real) {
    // A session stamped at or before startup counts as connected at 0, which keeps the duration
    // from going negative.
    return at > real.startup() ? at - real.startup() : engine::Duration{0};
}

WorldLoad world_load(const engine::World& world) {
    WorldLoad load;
    if (const auto* w = world.get_resource<world::World>()) load.count = w->chunks.size();
    // The world keeps no cumulative work value yet, so no ten-second figure is taken.
    return load;
}

// At least 1, also without pools, because the work rate is divided by it.
std::size_t compute_threads(const engine::World& world) {
    const auto* pools = world.get_resource<engine::TaskPools>();
    return pools ? std::max<std::size_t>(pools->compute.thread_count(), 1) : 1;
}

}  // namespace

void SampleClientTraffic::operator()(engine::World& world) {
    auto* traffic = world.get_resource_mut<ClientTraffic>();
    const auto* real = world.get_resource<engine::RealTime>();
    if (!traffic || !real) return;
    const auto* config = world.get_resource<options::ServerConfig>();
    const bool metrics = config && config->metrics_out;
    const engine::Duration now = real->elapsed;

    // Clearing keeps the vector's capacity for the next update.
    clients_.clear();
    world.query<streaming::StreamSession, ClientTrafficRows>().each(
        [&](engine::Entity connection, streaming::StreamSession& s, ClientTrafficRows& rows) {
            TrafficClient c;
            c.connected_at = since_start(s.connected_at, *real);
            // These pointers lead into the live components, and the sampler closes seconds through
            // them. They are good for this call alone: no component may be added or removed before
            // the sampler has run.
            c.second_counts = &s.second_totals;
            c.current_second = &s.second_bytes;
            c.seconds_closed = &s.seconds_closed;
            c.keep_all_seconds = s.keep_all_seconds;
            c.session_bytes = s.bytes_sent;
            // A connection without transport figures leaves both rates empty, and its rows then
            // record 0.
            if (const auto* stats = world.get<game::replication::ClientStats>(connection)) {
                c.sent_per_s = stats->transport.sent_bytes_per_sec;
                c.received_per_s = stats->transport.received_bytes_per_sec;
            }
            c.window = &s.window;
            // The bytes the creature view has sent this client, grown per second in the report.
            if (const auto* view = world.get<creature_net::CreatureView>(connection)) c.view_count = view->bytes_total;
            c.rows = &rows;
            clients_.push_back(c);
        });

    sample_client_traffic(*traffic, now, metrics, world_load(world), compute_threads(world), clients_);
}

void ClientTrafficPlugin::build(engine::App& app) const {
    app.insert_resource(ClientTraffic{});
    app.world().require<players::ClientSession, ClientTrafficRows>();
    app.add_systems(engine::Update, engine::system(std::string(SAMPLE_CLIENT_TRAFFIC), SampleClientTraffic{}));
}

}  // namespace server::traffic
