#include "server/runtime/traffic_system.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "engine/query.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "game/replication/server.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/options.hpp"
#include "server/world/columns.hpp"

namespace server::runtime {

namespace {

using game::stats::RateWindow;

void rotate_to_slot(RateWindow& w, std::uint64_t slot) {
    const std::uint64_t ms = slot * RateWindow::SLOT_MS;
    w.rotate(ms / 1000, static_cast<std::uint32_t>(ms % 1000 * 1'000'000));
}

// Where the session joined, on the sampler's clock (time since the app started).
engine::Duration since_start(engine::Instant at, const engine::RealTime& real) {
    return at > real.startup() ? at - real.startup() : engine::Duration{0};
}

WorldLoad world_load(const engine::World& world) {
    WorldLoad load;
    if (const auto* w = world.get_resource<world::World>()) load.count = w->chunks.size();
    // The world keeps no cumulative work value yet, so no ten-second figure is taken.
    return load;
}

std::size_t compute_threads(const engine::World& world) {
    const auto* pools = world.get_resource<engine::TaskPools>();
    return pools ? std::max<std::size_t>(pools->compute.thread_count(), 1) : 1;
}

}  // namespace

RateWindow session_rate_window(const streaming::StreamSession& s, engine::Duration elapsed) {
    RateWindow w;
    if (elapsed <= engine::Duration{0}) return w;
    constexpr std::uint64_t SLOTS = RateWindow::SLOTS;
    const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    const std::uint64_t now_slot = ms / RateWindow::SLOT_MS;
    const std::uint64_t index = s.window_slot % SLOTS;
    // The session's slot is the latest slot at or before now with its index.
    const std::uint64_t behind = (now_slot + SLOTS - index) % SLOTS;
    const std::uint64_t current = now_slot >= behind ? now_slot - behind : index;
    for (std::uint64_t age = SLOTS; age-- > 0;) {
        if (age > current) continue;
        const std::uint64_t slot = current - age;
        rotate_to_slot(w, slot);
        w.add(s.window_bytes[slot % SLOTS]);
    }
    return w;
}

void SampleClientTraffic::operator()(engine::World& world) {
    auto* traffic = world.get_resource_mut<ClientTraffic>();
    const auto* real = world.get_resource<engine::RealTime>();
    if (!traffic || !real) return;
    const auto* config = world.get_resource<ServerConfig>();
    const bool metrics = config && config->metrics_out;
    const engine::Duration now = real->elapsed;

    sampled_.clear();
    clients_.clear();
    world.query<players::ClientSession, ClientTrafficRows>().each(
        [&](engine::Entity connection, players::ClientSession& session, ClientTrafficRows& rows) {
            streaming::StreamSession& s = session.stream;
            TrafficClient c;
            c.connected_at = since_start(s.connected_at, *real);
            c.second_counts = &s.second_totals;
            c.current_second = &s.second_bytes;
            c.session_bytes = s.bytes_sent;
            if (const auto* stats = world.get<game::replication::ClientStats>(connection)) {
                c.sent_per_s = stats->transport.sent_bytes_per_sec;
                c.received_per_s = stats->transport.received_bytes_per_sec;
            }
            // No creature view exists yet: its counter stays absent.
            c.rows = &rows;
            sampled_.push_back({&s, session_rate_window(s, now - c.connected_at)});
            clients_.push_back(c);
        });
    for (std::size_t i = 0; i < clients_.size(); ++i) clients_[i].window = &sampled_[i].window;

    sample_client_traffic(*traffic, now, metrics, world_load(world), compute_threads(world), clients_);

    // The rotation goes back into the session, so the senders count into the current slot. A
    // session not yet started on this clock was neither read nor rotated.
    for (std::size_t i = 0; i < sampled_.size(); ++i) {
        if (clients_[i].connected_at >= now) continue;
        const Sampled& entry = sampled_[i];
        entry.session->window_bytes = entry.window.slots();
        entry.session->window_slot = entry.window.current();
    }
}

void add_client_traffic(engine::App& app) {
    app.insert_resource(ClientTraffic{});
    app.world().require<players::ClientSession, ClientTrafficRows>();
    app.add_systems(engine::Update, engine::system(std::string(SAMPLE_CLIENT_TRAFFIC), SampleClientTraffic{}));
}

}  // namespace server::runtime
