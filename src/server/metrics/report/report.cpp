#include "server/metrics/report/report.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "game/net/server_net_plugin.hpp"
#include "game/stats.hpp"
#include "platform/resources.hpp"
#include "server/busy/busy.hpp"
#include "server/debris/cover.hpp"
#include "server/debris/debris.hpp"
#include "server/fluids/metrics_json.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/metrics/figures.hpp"
#include "server/metrics/record.hpp"
#include "server/metrics/report/client_rows.hpp"
#include "server/metrics/report/sections.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/world_open.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/traffic/traffic.hpp"
#include "server/world_lock/world_lock.hpp"
#include "sim/physics_world.hpp"

namespace server::metrics::report {

namespace {

using base::json::Value;

engine::Instant report_now(const engine::World& world) {
    const auto& real = world.resource<engine::RealTime>();
    return real.startup() + real.elapsed;
}

double duration_s(const engine::World& world) {
    const engine::Duration d = world.resource<engine::RealTime>().elapsed;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

// Departed rows first, in the order the clients left, then the open connections; a stable sort
// by player id keeps that order among equal ids.
std::vector<ClientReportRow> client_rows(const engine::World& world) {
    std::vector<ClientReportRow> rows;
    if (const auto* record = world.get_resource<MetricsRecord>()) rows = record->departed;
    for (ClientReportRow& row : current_client_rows(world, report_now(world))) rows.push_back(std::move(row));
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.player_id < b.player_id; });
    return rows;
}

Value chunks_json(const std::vector<ClientReportRow>& rows, const traffic::ClientTraffic* traffic) {
    std::uint64_t sent = 0;
    for (const auto& row : rows) sent += row.chunks_sent;
    Value out = Value::object();
    // The chunk world keeps no generation or encode counts yet.
    out.set("encodes", nullptr);
    out.set("generated", nullptr);
    out.set("resident_peak", traffic ? Value(traffic->peak_world_count) : Value(nullptr));
    out.set("sent", sent);
    return out;
}

Value edits_json(const std::vector<ClientReportRow>& rows) {
    std::uint32_t accepted = 0;
    RejectCounts rejected{};
    for (const auto& row : rows) {
        accepted += row.edits_accepted;
        for (std::size_t i = 0; i < REJECT_REASONS; ++i) rejected[i] += row.rejects[i];
    }
    Value out = Value::object();
    out.set("accepted", accepted);
    out.set("rejected", edit_rejects_json(rejected));
    return out;
}

Value structural_json(const engine::World& world) {
    const auto* s = world.get_resource<destruction::StructuralState>();
    if (s == nullptr) return nullptr;
    const auto* changes = world.get_resource<world::ChunkChanges>();
    std::uint64_t samples = 0;
    for (const std::uint64_t c : s->tick_histogram) samples += c;
    Value nodes = Value::object();
    nodes.set("max", std::uint64_t{s->tick_used_max});
    nodes.set("p99", std::uint64_t{node_count_p99(s->tick_histogram, s->tick_used_max)});
    nodes.set("samples", samples);
    Value jobs = Value::object();
    jobs.set("committed", s->jobs.committed);
    jobs.set("nodes_max", std::uint64_t{s->jobs.peak_visited});
    jobs.set("running", static_cast<std::uint64_t>(s->jobs.searches.size()));
    jobs.set("started", s->jobs.started);
    jobs.set("unloaded", s->jobs.unloaded);
    jobs.set("wait_max", s->jobs.wait_max);
    Value out = Value::object();
    out.set("checks", s->checks);
    out.set("deferred", s->deferred);
    out.set("jobs", std::move(jobs));
    out.set("nodes", std::move(nodes));
    out.set("overflow_ticks", s->overflow_ticks);
    out.set("queued", changes != nullptr ? static_cast<std::uint64_t>(changes->support_cells.cells.size()) : 0u);
    out.set("seeds", static_cast<std::uint64_t>(s->core.recheck.size()));
    return out;
}

Value loose_json(const engine::World& world) {
    const auto* s = world.get_resource<destruction::StructuralState>();
    if (s == nullptr) return nullptr;
    std::uint64_t falling = s->core.loose.size();
    for (const auto& g : s->core.landing.groups) falling += g.cells.size();
    Value out = Value::object();
    out.set("falling", falling);
    out.set("falls", s->core.loose_moved);
    out.set("landed", s->core.loose_landed);
    return out;
}

Value sim_json(const engine::World& world) {
    const auto* timings = world.get_resource<runtime::SimTimings>();
    Value out = Value::object();
    for (std::size_t i = 0; i < runtime::SPAN_COUNT; ++i) {
        out.set(std::string(runtime::SPANS[i].name),
                counters_json(timings ? std::span<const float>(timings->phase_ms[i]) : std::span<const float>{}));
    }
    const auto* tick = world.get_resource<runtime::SimTick>();
    out.set("sim_ticks", tick ? tick->value : std::uint64_t{0});
    return out;
}

Value memory_json() {
    auto memory = platform::process_memory();
    if (!memory) return nullptr;
    Value out = Value::object();
    out.set("rss_end_mb", static_cast<double>(memory->resident_bytes) * (1.0 / 1048576.0));
    out.set("rss_peak_mb", static_cast<double>(memory->peak_resident_bytes) * (1.0 / 1048576.0));
    return out;
}

Value names_json(const std::vector<std::string>& names) {
    Value out = Value::array();
    for (const auto& n : names) out.push_back(n);
    return out;
}

Value machine_json(const MetricsRecord* record) {
    Value out = Value::object();
    out.set("busy_end", names_json(busy::busy_processes()));
    out.set("busy_start", record && record->busy_start ? names_json(*record->busy_start) : Value(nullptr));
    return out;
}

// Connections the transport refused before their hello; null without a transport.
Value refused_json(const engine::World& world) {
    const auto* net = world.get_resource<game::net::NetServer>();
    if (net == nullptr || net->transport == nullptr) return nullptr;
    const game::net::RefusalCounts& r = net->transport->refusals();
    Value out = Value::object();
    out.set("hello_timeout", r.hello_timeout);
    out.set("pending_per_address", r.pending_per_address);
    out.set("server_full", r.server_full);
    return out;
}

Value errors_json(const engine::World& world) {
    const world_lock::LogCounters& c = world_lock::log_counters();
    Value out = Value::object();
    out.set("refused_connections", refused_json(world));
    out.set("log_errors", c.log_errors.load(std::memory_order_relaxed));
    out.set("log_warnings", c.log_warnings.load(std::memory_order_relaxed));
    out.set("stray_packets", nullptr);  // not counted (see LogCounters)
    return out;
}

Value world_json(const persistence::WorldPersistStats& s) {
    Value out = Value::object();
    out.set("edited_chunks", s.edited_chunks);
    out.set("edited_hash", s.edited_hash);
    out.set("loaded_edited_chunks", s.loaded_edited_chunks);
    out.set("loaded_edited_hash", s.loaded_edited_hash);
    out.set("save_errors", s.save_errors);
    out.set("save_ms", finite_or_null(s.save_ms));
    out.set("saved", s.saved);
    return out;
}

// Without a world folder nothing is saved and nothing can be lost.
Value clean_shutdown(const engine::World& world, const persistence::WorldPersistStats* stats) {
    if (!world.has_resource<persistence::OpenedWorld>()) return true;
    return stats ? Value(stats->saved) : Value(nullptr);
}

Value optional_u64(const auto* source, auto field) { return source ? Value(source->*field) : Value(nullptr); }

}  // namespace

Value tick_ms_json(std::span<const float> tick_ms) {
    const auto s = summary_of(tick_ms);
    const auto overruns = std::count_if(tick_ms.begin(), tick_ms.end(), [](float v) { return v > TICK_BUDGET_MS; });
    Value out = Value::object();
    out.set("max", widened(s.max));
    out.set("overruns", static_cast<std::uint64_t>(overruns));
    out.set("p50", widened(s.p50));
    out.set("p99", widened(s.p99));
    out.set("samples", static_cast<std::uint64_t>(tick_ms.size()));
    return out;
}

Value period_ms_json(std::span<const float> period_ms) {
    const auto s = summary_of(period_ms);
    Value out = Value::object();
    out.set("max", widened(s.max));
    out.set("p50", widened(s.p50));
    out.set("p99", widened(s.p99));
    return out;
}

std::uint32_t node_count_p99(std::span<const std::uint64_t> buckets, std::uint32_t max) {
    std::uint64_t samples = 0;
    for (std::uint64_t b : buckets) samples += b;
    const std::uint64_t target = std::max<std::uint64_t>(1, (99 * samples + 99) / 100);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        running += buckets[i];
        if (running < target) continue;
        const std::uint64_t upper = 64 * (static_cast<std::uint64_t>(i) + 1);
        const std::uint32_t candidate = i + 1 >= 67108864 ? 4294967295u : static_cast<std::uint32_t>(upper);
        return std::min(candidate, max);
    }
    return 0;
}

namespace {

Value debris_json(const engine::World& world) {
    const auto* s = world.get_resource<debris::DebrisStats>();
    if (s == nullptr) return Value(nullptr);
    Value v = Value::object();
    v.set("bodies", s->bodies_created);
    v.set("blocks", s->blocks_to_bodies);
    v.set("admitted", s->admitted);
    v.set("changed", s->refused_changed);
    v.set("landed", s->landed);
    Value outcomes = Value::object();
    static constexpr const char* OUTCOMES[] = {"rested", "aged", "settled", "frozen"};
    for (std::size_t i = 0; i < 4; ++i) outcomes.set(OUTCOMES[i], s->landed_by_outcome[i + 1]);
    v.set("landed_by", std::move(outcomes));
    v.set("rubble_placed", s->rubble_placed);
    v.set("cells_lost", s->cells_lost);
    v.set("quarantined", s->quarantined);
    v.set("age_max", std::uint64_t{s->age_max});
    v.set("cover_bodies_peak", s->cover_bodies_peak);
    v.set("held_peak", s->held_peak);
    v.set("floating_peak", s->floating_peak);
    return v;
}

Value physics_json(const engine::World& world) {
    const auto* p = world.get_resource<sim::PhysicsWorld>();
    if (p == nullptr) return Value(nullptr);
    Value v = Value::object();
    v.set("bodies", static_cast<std::uint64_t>(p->body_count()));
    v.set("colliders", static_cast<std::uint64_t>(p->collider_count()));
    v.set("steps", p->step_count());
    return v;
}

Value colliders_json(const engine::World& world) {
    const auto* c = world.get_resource<debris::ColliderCover>();
    if (c == nullptr) return Value(nullptr);
    Value v = Value::object();
    v.set("built", c->built);
    v.set("built_inline", c->built_inline);
    v.set("dropped", c->dropped);
    v.set("pending", static_cast<std::uint64_t>(c->pending.size()));
    v.set("covered", static_cast<std::uint64_t>(c->last_used.size()));
    return v;
}

}  // namespace

Value metrics_report(const engine::World& world) {
    const std::vector<ClientReportRow> rows = client_rows(world);
    const auto* times = world.get_resource<runtime::TickTimes>();
    const auto* traffic = world.get_resource<traffic::ClientTraffic>();
    const auto* record = world.get_resource<MetricsRecord>();
    const auto* persisted = world.get_resource<persistence::WorldPersistStats>();

    Value report = Value::object();
    report.set("schema", SCHEMA);
    report.set("duration_s", duration_s(world));
    report.set("clean_shutdown", clean_shutdown(world, persisted));
    report.set("clients_peak", optional_u64(traffic, &traffic::ClientTraffic::peak_clients));
    report.set("updates", optional_u64(traffic, &traffic::ClientTraffic::runs));
    report.set("tick_ms", tick_ms_json(times ? std::span<const float>(times->tick_ms) : std::span<const float>{}));
    report.set("period_ms", period_ms_json(times ? std::span<const float>(times->gap_ms) : std::span<const float>{}));
    report.set("catchup_updates", times ? times->late_ticks : 0u);
    report.set("deadline_resets", times ? times->resyncs : 0u);
    Value clients = Value::array();
    for (const auto& row : rows) clients.push_back(row.json);
    report.set("clients", std::move(clients));
    Value chunk_kbps = Value::object();
    chunk_kbps.set("max", traffic ? widened(traffic->peak_total_kbps) : Value(nullptr));
    report.set("server_chunk_kbps", std::move(chunk_kbps));
    report.set("chunks", chunks_json(rows, traffic));
    report.set("edits", edits_json(rows));
    report.set("world", persisted ? world_json(*persisted) : Value(nullptr));
    report.set("sim", sim_json(world));
    report.set("structural", structural_json(world));
    report.set("loose", loose_json(world));
    report.set("debris", debris_json(world));
    report.set("physics", physics_json(world));
    report.set("colliders", colliders_json(world));
    report.set("fluid", fluids::fluid_metrics_json(world));
    for (const char* absent : {"overload", "dev"}) report.set(absent, nullptr);
    report.set("memory", memory_json());
    report.set("machine", machine_json(record));
    Value devtools = Value::object();
    devtools.set("calls", record ? record->devtools_calls : std::uint64_t{0});
    report.set("devtools", std::move(devtools));
    report.set("errors", errors_json(world));
    add_sections(world, report);
    return report;
}

}  // namespace server::metrics::report
