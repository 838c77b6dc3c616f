/*
 * Runs far terrain as engine systems around two shared resources, LodCache and LodStats. In
 * FixedUpdate one system creates and plans sessions, then another sends their tiles and leaves
 * requests in the cache for those it lacks. In Update finished tile tasks are stored before new
 * ones start from those requests. Acknowledgements come in during PreUpdate and make room for
 * further sends.
 */
#include "server/lod/lod_plugin.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "base/numeric.hpp"
#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "engine/tasks.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/sets.hpp"
#include "server/lod/cache.hpp"
#include "server/lod/session.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/settings/settings.hpp"
#include "server/settings/settings_session.hpp"
#include "server/streaming/stream_budget.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/world/chunks_plugin.hpp"
#include "server/world/columns.hpp"

namespace server::lod {

namespace {

constexpr std::string_view TARGET = "server::lod";

using Clock = std::chrono::steady_clock;

float elapsed_ms(Clock::time_point started) {
    return std::chrono::duration<float, std::milli>(Clock::now() - started).count();
}

// Null when the world keeps no timings, in which case both FixedUpdate systems skip measuring. The
// plan system pushes one entry a tick and the step system adds its own time to it.
std::vector<float>* lod_series(engine::World& world) {
    auto* timings = world.get_resource_mut<runtime::SimTimings>();
    return timings ? &timings->phase_ms[runtime::span_index(runtime::Span::Lod)] : nullptr;
}

}  // namespace

// Walks all clients even after the tick's one replan is spent, because the walk also counts
// sessions and finds clients that need a new one.
void PlanLodSessions::operator()(engine::World& world) {
    const auto started = Clock::now();
    std::vector<engine::Entity> clients;
    world.query<const players::ClientSession>().each(
        [&](engine::Entity e, const players::ClientSession&) { clients.push_back(e); });
    const std::size_t n = clients.size();
    // The max avoids a modulo by zero when there are no clients. With 3 clients and start_ at 2
    // the order is 2, 0, 1.
    const std::size_t first = static_cast<std::size_t>(start_ % std::max<std::size_t>(n, 1));
    int replans = 1;
    std::uint64_t sessions = 0;
    std::vector<std::pair<engine::Entity, LodSession>> made;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = (first + k) % n;
        const engine::Entity client = clients[at];
        const auto& cs = *world.get<players::ClientSession>(client);
        const auto* stream = world.get<streaming::StreamSession>(client);
        LodSession* s = world.get_mut<LodSession>(client);
        if (s == nullptr) {
            // A horizon of 0 means no session. A fresh one has no centre yet, so lod_replan_due
            // reports it as due from the next pass on.
            if (stream != nullptr && stream->lod_horizon != 0) {
                LodSession fresh;
                fresh.horizon_m = stream->lod_horizon;
                fresh.view_radius = stream->granted_view_radius;
                made.emplace_back(client, std::move(fresh));
            }
            continue;
        }
        ++sessions;
        const auto* state = world.get<game::protocol::PlayerState>(cs.player);
        if (state == nullptr || replans == 0) continue;
        // Floor, not truncation, so that -0.5 falls in block -1; the cast clamps positions beyond
        // the i32 range.
        const auto x = base::saturating_cast<std::int32_t>(std::floor(state->pos.x));
        const auto z = base::saturating_cast<std::int32_t>(std::floor(state->pos.z));
        if (!lod_replan_due(*s, x, z)) continue;
        replan_lod_session(*s, x, z);
        replans = 0;
        // The search resumes behind the client just planned, so one that moves constantly cannot
        // keep the others from their turn. The value may equal n, which the modulo wraps on the
        // next pass.
        start_ = at + 1;
    }
    // Inserted only after the walk, so no component is added while pointers fetched from the world
    // are in use. These sessions are not in this pass's count.
    for (auto& [client, s] : made) world.insert(client, std::move(s));
    world.resource_mut<LodStats>().sessions = sessions;
    if (auto* series = lod_series(world)) series->push_back(elapsed_ms(started));
}

// Sends for each session in turn, all drawing on one server-wide bucket; without that bucket
// nothing is sent.
void LodSessionStep::operator()(engine::World& world) {
    const auto started = Clock::now();
    auto* bucket = world.get_resource_mut<streaming::GlobalChunkBucket>();
    if (bucket == nullptr) return;
    std::vector<engine::Entity> clients;
    world.query<const players::ClientSession, const LodSession>().each(
        [&](engine::Entity e, const players::ClientSession&, const LodSession&) { clients.push_back(e); });
    const std::size_t m = clients.size();
    // Clients early in the walk can drain the bucket for the rest, so the start moves on by one
    // each tick: with 3 clients 0, 1, 2, then 0 again.
    const std::size_t first = static_cast<std::size_t>(passes_++ % std::max<std::size_t>(m, 1));
    auto& cache = world.resource_mut<LodCache>();
    auto& stats = world.resource_mut<LodStats>();
    std::vector<game::protocol::lod::LodMsg> out;
    for (std::size_t k = 0; k < m; ++k) {
        const engine::Entity client = clients[(first + k) % m];
        auto* stream = world.get_mut<streaming::StreamSession>(client);
        if (stream == nullptr) continue;
        // The units are passed by reference, so what one session spends is already gone when the
        // next one checks.
        LodSendTarget to{*stream, bucket->units, stats, out};
        send_lod_tiles(*world.get_mut<LodSession>(client), cache, to);
        for (auto& msg : out) {
            world.send(game::replication::ToClients<game::protocol::lod::LodMsg>{
                game::replication::SendMode::direct(client), std::move(msg)});
        }
        // Sending moved the messages out but left their slots in the vector; without the clear the
        // next client would be sent them too.
        out.clear();
    }
    // Adds to the entry the plan system pushed this tick, which is why the two are chained in that
    // order.
    if (auto* series = lod_series(world); series != nullptr && !series->empty()) series->back() += elapsed_ms(started);
}

// The count in each message is a running total of far-terrain messages received, not the number
// since the last acknowledgement.
void on_lod_ack(engine::World& world) {
    for (const auto& m : world.read<game::replication::FromClient<game::protocol::ChunkAck>>()) {
        if (world.get<players::ClientSession>(m.client) == nullptr) continue;
        LodSession* s = world.get_mut<LodSession>(m.client);
        const std::uint32_t r = m.message.lod;
        // A client without a session may only report 0; with one, a count above the messages sent
        // is the fault.
        const bool fault = s != nullptr ? !apply_lod_ack(*s, r) : r != 0;
        if (!fault) continue;
        if (auto* settings = world.get_mut<settings::SettingsSession>(m.client)) ++settings->ack_faults;
        engine::log::debug(TARGET, "client {}: LOD ack {} above sent", m.client, r);
    }
}

// Mixes kinds of numbers: sessions is the count from the latest plan pass, cached is the current
// cache size, unacked_max and tasks_max are peaks, and the rest are running totals.
base::json::Value lod_metrics_section(const engine::World& world) {
    const LodStats& s = world.resource<LodStats>();
    const LodCache& c = world.resource<LodCache>();
    base::json::Value out = base::json::Value::object();
    out.set("bytes", s.bytes);
    out.set("tiles_sent", s.tiles_sent);
    out.set("unloads", s.unloads);
    out.set("sessions", s.sessions);
    out.set("unacked_max", s.unacked_max);
    out.set("cache_hits", c.cache_hits);
    out.set("computed", c.computed);
    out.set("cached", static_cast<std::uint64_t>(c.tiles.size()));
    out.set("tasks_max", c.tasks_max);
    return out;
}

namespace {

void collect_tiles_system(engine::World& world) { collect_lod_tiles(world.resource_mut<LodCache>()); }

void spawn_tiles_system(engine::World& world) {
    const auto* terrain = world.get_resource<server::world::World>();
    auto& cache = world.resource_mut<LodCache>();
    // Without a world there is no seed to build from, so waiting requests are dropped instead of
    // piling up.
    if (terrain == nullptr) {
        cache.requests.clear();
        return;
    }
    spawn_lod_tile_tasks(cache, world.resource_mut<engine::TaskPools>().async_compute, terrain->seed,
                         static_cast<std::uint8_t>(terrain->generator_kind), terrain->load_tasks.size());
}

}  // namespace

void LodPlugin::build(engine::App& app) const {
    app.init_resource<LodCache>();
    app.init_resource<LodStats>();
    app.add_systems(engine::PreUpdate, engine::system(std::string(ON_LOD_ACK), on_lod_ack)
                                           .after(game::replication::ServerSet::Receive)
                                           .after(settings::ON_CHUNK_ACK));
    // Planning runs first, so a session replanned this tick already sends from its new plan.
    app.add_systems(engine::FixedUpdate,
                    engine::chain(engine::system(std::string(PLAN_LOD_SESSIONS), PlanLodSessions{}),
                                  engine::system(std::string(system_names::LOD_SESSION_STEP), LodSessionStep{}))
                        .after(streaming::FLUID_WIRE));
    // Collecting first frees task slots for the spawn pass and lets it see tiles that were just
    // cached, which it then does not build again.
    app.add_systems(engine::Update, engine::chain(engine::system(std::string(COLLECT_LOD_TILES), collect_tiles_system),
                                                  engine::system(std::string(SPAWN_LOD_TILE_TASKS), spawn_tiles_system))
                                        .after(server::world::MATERIALISE_TASKS_SPAWN));
    sections::add_report_section(app, "lod", lod_metrics_section);
}

}  // namespace server::lod
