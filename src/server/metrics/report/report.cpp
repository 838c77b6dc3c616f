/*
 * Builds the metrics report as one JSON object from resources read out of the world.
 * metrics_report first collects the client rows, departed and open, then lets small helpers turn
 * the other resources into values, and ends by passing the object to add_sections. Resources
 * looked up by pointer may be absent; their figures then become null, or in some places 0 or an
 * empty series, so the keys themselves stay. The figures are those of the moment of the call, so a
 * report built after the final saves includes their results. Keys can be set in any order here
 * because report_text sorts them.
 */
#include "server/metrics/report/report.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "game/stats.hpp"
#include "platform/resources.hpp"
#include "server/busy/busy.hpp"
#include "server/debris/admit.hpp"
#include "server/debris/cover.hpp"
#include "server/debris/debris.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/fluids/metrics_json.hpp"
#include "server/metrics/figures/figures.hpp"
#include "server/metrics/report/client_rows.hpp"
#include "server/metrics/report/record.hpp"
#include "server/metrics/report/sections.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/world_open.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/streaming/chunk_payloads.hpp"
#include "server/traffic/traffic.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world_lock/world_lock.hpp"
#include "sim/physics_world.hpp"

namespace server::metrics::report {

namespace {

using base::json::Value;

// Uses the same RealTime elapsed value that duration_s writes rather than a fresh clock reading,
// so the rows of open connections and the reported run length end at one instant.
engine::Instant report_now(const engine::World& world) {
    const auto& real = world.resource<engine::RealTime>();
    return real.startup() + real.elapsed;
}

// Whole seconds and the remainder are converted apart, so the large part stays exact in the
// double. The remainder counts nanoseconds: 2.5 s gives 2 + 500000000 / 1e9.
double duration_s(const engine::World& world) {
    const engine::Duration d = world.resource<engine::RealTime>().elapsed;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

// Departed rows first, in the order the clients left, then the open connections; a stable sort
// by player id keeps that order among equal ids.
std::vector<ClientReportRow> client_rows(const engine::World& world) {
    std::vector<ClientReportRow> rows;
    // The departed rows are copied, since the record must keep them for a later report. Without a
    // record only the open connections appear.
    if (const auto* record = world.get_resource<MetricsRecord>()) rows = record->departed;
    for (ClientReportRow& row : current_client_rows(world, report_now(world))) rows.push_back(std::move(row));
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.player_id < b.player_id; });
    return rows;
}

Value chunks_json(const std::vector<ClientReportRow>& rows, const traffic::ClientTraffic* traffic,
                  const streaming::PayloadStats* payloads, const world::World* chunks) {
    std::uint64_t sent = 0;
    // The rows cover departed clients too, so chunks sent to someone who has left stay in the
    // total.
    for (const auto& row : rows) sent += row.chunks_sent;
    Value out = Value::object();
    // Generated chunks come encoded from their load tasks; the wire encodes the others.
    Value encodes = nullptr;
    // Null only when both sources are absent; with one of them missing, it counts as 0. With 30
    // payloads encoded for the wire and 120 by load tasks the figure is 150, with the load tasks
    // alone 120.
    if (payloads || chunks)
        encodes = (payloads ? payloads->payloads_encoded : 0) + (chunks ? chunks->load_stats.encoded_sum : 0);
    out.set("encodes", std::move(encodes));
    out.set("generated", chunks ? Value(chunks->load_stats.generated_sum) : Value(nullptr));
    out.set("resident_peak", traffic ? Value(traffic->peak_world_count) : Value(nullptr));
    out.set("sent", sent);
    return out;
}

Value edits_json(const std::vector<ClientReportRow>& rows) {
    std::uint32_t accepted = 0;
    // The braces start every reason at 0, which the sums below rely on. Reasons are added index by
    // index, so each row's array and this total must share one order of reasons.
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

// Mixes running totals, such as checks and started, with sizes taken at the call: queued, running
// and seeds tell what is still pending now and can fall between two reports.
Value structural_json(const engine::World& world) {
    const auto* s = world.get_resource<destruction::StructuralState>();
    if (s == nullptr) return nullptr;
    const auto* changes = world.get_resource<world::ChunkChanges>();
    std::uint64_t samples = 0;
    for (const std::uint64_t c : s->tick_histogram) samples += c;
    Value nodes = Value::object();
    nodes.set("max", std::uint64_t{s->tick_used_max});
    // The histogram keeps only bucket counts, so this is an upper bound from a bucket's edge,
    // capped by the exact maximum written as "max" above.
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
    // A missing ChunkChanges reads as 0 queued cells, whereas a missing StructuralState has
    // already made the whole section null.
    out.set("queued", changes != nullptr ? static_cast<std::uint64_t>(changes->support_cells.cells.size()) : 0u);
    out.set("seeds", static_cast<std::uint64_t>(s->core.recheck.size()));
    return out;
}

Value loose_json(const engine::World& world) {
    const auto* s = world.get_resource<destruction::StructuralState>();
    if (s == nullptr) return nullptr;
    // Counts cells, both the loose ones and those held in landing groups: 5 loose cells with
    // groups of 3 and 4 give 12. The "falling" in debris_json counts the groups themselves and
    // would be 2 here.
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
        // Without SimTimings each span is summarised from an empty series, so the same span names
        // appear in every report and readers need not test for them.
        out.set(std::string(runtime::SPANS[i].name),
                counters_json(timings ? timings->finished(i) : std::span<const float>{}));
    }
    const auto* tick = world.get_resource<runtime::SimTick>();
    out.set("sim_ticks", tick ? tick->value : std::uint64_t{0});
    return out;
}

Value memory_json() {
    auto memory = platform::process_memory();
    if (!memory) return nullptr;
    Value out = Value::object();
    // The factor is 2 to the power -20, so scaling adds no rounding of its own: 1572864 bytes
    // become 1.5.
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
    // The process list is taken afresh at each call, so it describes the end of the run only when
    // the report is built at shutdown. For busy_start, null means that no list was taken, while a
    // list taken but empty is written as an empty array.
    out.set("busy_end", names_json(busy::busy_processes()));
    out.set("busy_start", record && record->busy_start ? names_json(*record->busy_start) : Value(nullptr));
    return out;
}

Value errors_json() {
    const world_lock::LogCounters& c = world_lock::log_counters();
    Value out = Value::object();
    // Relaxed loads suffice because each counter stands alone and nothing else is read on the
    // strength of it. The two numbers are therefore not one snapshot: a message logged between the
    // loads can show in one only.
    out.set("log_errors", c.log_errors.load(std::memory_order_relaxed));
    out.set("log_warnings", c.log_warnings.load(std::memory_order_relaxed));
    out.set("stray_packets", nullptr);  // the transport logs no stray packets, so nothing counts them
    return out;
}

Value world_json(const persistence::WorldPersistStats& s) {
    Value out = Value::object();
    out.set("edited_chunks", s.edited_chunks);
    out.set("edited_hash", s.edited_hash);
    out.set("loaded_edited_chunks", s.loaded_edited_chunks);
    out.set("loaded_edited_hash", s.loaded_edited_hash);
    out.set("save_errors", s.save_errors);
    // JSON has no spelling for NaN or infinity, hence the detour for this floating-point figure.
    out.set("save_ms", finite_or_null(s.save_ms));
    out.set("saved", s.saved);
    return out;
}

// Without a world folder nothing is saved and nothing can be lost.
Value clean_shutdown(const engine::World& world, const persistence::WorldPersistStats* stats) {
    if (!world.has_resource<persistence::OpenedWorld>()) return true;
    // Null stands for a world that was opened but has no save statistics, so neither true nor
    // false could be claimed.
    return stats ? Value(stats->saved) : Value(nullptr);
}

// The field is a pointer to member, applied only once the source is known to be there; a caller
// can thus name a field of a resource that may be absent without reading through null.
Value optional_u64(const auto* source, auto field) { return source ? Value(source->*field) : Value(nullptr); }

}  // namespace

Value tick_ms_json(std::span<const float> tick_ms) {
    const auto s = summary_of(tick_ms);
    // The comparison is strict: a tick of exactly 15.625 ms is within budget, one of 15.75 ms is
    // an overrun. A NaN compares false and is not counted.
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

std::int64_t voxel_balance(std::uint64_t detached, std::uint64_t rubble, std::uint64_t lost, std::uint64_t live) {
    __extension__ using i128 = __int128;
    // The subtraction runs in 128 bits because the inputs are unsigned and the result may be
    // negative: detached 10, rubble 4, lost 1 and live 7 give -2, where 64-bit unsigned arithmetic
    // would wrap to a huge number. The clamp must come before the cast, which would otherwise drop
    // the high bits.
    const i128 b = i128{detached} - i128{rubble} - i128{lost} - i128{live};
    return static_cast<std::int64_t>(std::clamp<i128>(b, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

std::uint32_t node_count_p99(std::span<const std::uint64_t> buckets, std::uint32_t max) {
    std::uint64_t samples = 0;
    for (std::uint64_t b : buckets) samples += b;
    // The rank is 99 percent of the samples rounded up: 150 samples give (14850 + 99) / 100 = 149.
    // The floor of 1 matters for an empty histogram: a target of 0 would be met by the first
    // bucket and report up to 64 nodes, while 1 is never reached and the loop falls through to 0.
    const std::uint64_t target = std::max<std::uint64_t>(1, (99 * samples + 99) / 100);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        running += buckets[i];
        if (running < target) continue;
        const std::uint64_t upper = 64 * (static_cast<std::uint64_t>(i) + 1);
        // Bucket 67108863 would end at 64 * 67108864 = 4294967296, one more than 32 bits hold, so
        // from there on the bound saturates instead of wrapping to a small number.
        const std::uint32_t candidate = i + 1 >= 67108864 ? 4294967295u : static_cast<std::uint32_t>(upper);
        // The bucket's edge can lie above anything seen. With buckets {98, 2} the target 99 is
        // reached in the second one, whose edge is 128; if max is 90, the answer is 90.
        return std::min(candidate, max);
    }
    return 0;
}

namespace {

// Figures nothing in this server counts are null, never a count of 0.
const Value UNMEASURED = nullptr;

Value debris_json(const engine::World& world) {
    const auto* s = world.get_resource<debris::DebrisStats>();
    if (s == nullptr) return Value(nullptr);
    std::uint32_t live = 0;
    std::uint64_t live_voxels = 0;
    // Without storage for the bodies both counts stay 0, so live_end reads 0 rather than null and
    // the balance below still works.
    if (const auto* bodies = world.storage<debris::Debris>()) {
        for (std::size_t i = 0; i < bodies->size(); ++i) {
            ++live;
            live_voxels += bodies->data()[i].cells.size();
        }
    }
    const auto* structural = world.get_resource<destruction::StructuralState>();
    Value v = Value::object();
    // The cover pass visits every body that is not frozen: its peak is the awake peak.
    v.set("awake_peak", s->cover_bodies_peak);
    v.set("falling", structural ? Value(static_cast<std::uint64_t>(structural->core.landing.groups.size())) : UNMEASURED);
    v.set("forced", UNMEASURED);
    v.set("impact", UNMEASURED);
    v.set("intact", UNMEASURED);
    v.set("live_end", std::uint64_t{live});
    v.set("lost", s->cells_lost);
    // The age is kept in ticks and 0.015625 s is one tick at 64 per second: 640 ticks become 10 s.
    v.set("max_awake_age_s", finite_or_null(static_cast<double>(s->age_max) * 0.015625));
    v.set("paused", UNMEASURED);
    v.set("quarantined", s->quarantined);
    v.set("rubble", s->rubble_placed);
    v.set("settle", s->landed_by_outcome[3]);
    v.set("shattered", s->shattered);
    v.set("spawned", s->bodies_created);
    // Balls whose life ran out, gone without landing.
    v.set("spent", s->balls_removed);
    v.set("unloaded", UNMEASURED);
    // The live voxels have to be counted at the same moment as the totals are read, or bodies
    // still moving would show up as a difference. Detached 500, rubble 300, lost 50 and live 150
    // balance to 0.
    v.set("voxel_balance", voxel_balance(s->blocks_to_bodies, s->rubble_placed, s->cells_lost, live_voxels));
    v.set("voxels_detached", s->blocks_to_bodies);
    return v;
}

Value admission_section(const engine::World& world) {
    const auto* a = world.get_resource<debris::Admission>();
    if (a == nullptr) return Value(nullptr);
    std::uint64_t pieces = 0;
    for (const auto& g : a->groups) pieces += g.pieces.size();
    std::uint64_t waiting = 0;
    // Consumed shots can still sit in the list, so its size would overstate what is waiting.
    for (const auto& shot : a->shots) waiting += shot.consumed ? 0 : 1;
    Value v = Value::object();
    v.set("cells_max", a->cells_peak);
    v.set("pieces", pieces);
    v.set("tools_dropped", a->balls_refused);
    v.set("tools_held", a->tool_waits);
    v.set("tools_waiting", waiting);
    v.set("tools_waiting_max", a->shots_peak);
    v.set("wait_max", UNMEASURED);
    return v;
}

Value physics_json(const engine::World& world) {
    const auto* s = world.get_resource<debris::DebrisStats>();
    // The float object is written even without DebrisStats, its figure then null; "admit" is
    // instead null as a whole when Admission is absent.
    Value floating = Value::object();
    floating.set("floating_max", s ? Value(s->floating_peak) : UNMEASURED);
    floating.set("forced", UNMEASURED);
    Value v = Value::object();
    v.set("admit", admission_section(world));
    v.set("float", std::move(floating));
    return v;
}

Value colliders_json(const engine::World& world) {
    const auto* c = world.get_resource<debris::ColliderCover>();
    const auto* s = world.get_resource<debris::DebrisStats>();
    Value v = Value::object();
    // The figures come from two resources, each tested by itself, so one can be null beside a
    // measured other.
    v.set("built", c ? Value(c->built) : UNMEASURED);
    v.set("held_peak", s ? Value(s->held_peak) : UNMEASURED);
    v.set("sync_builds", c ? Value(c->built_inline) : UNMEASURED);
    return v;
}

Value overload_json(const engine::World& world) {
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    Value v = Value::object();
    v.set("lake_table_late", fluid ? Value(fluid->table_jobs.lake_late) : UNMEASURED);
    v.set("reach_table_late", fluid ? Value(fluid->table_jobs.reach_late) : UNMEASURED);
    return v;
}

}  // namespace

Value metrics_report(const engine::World& world) {
    // Collected once and used for clients, chunks and edits alike, so the totals agree with the
    // rows listed.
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
    // Without TickTimes an empty series goes in, which keeps the object and its keys, with samples
    // at 0 to tell that nothing was timed.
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
    report.set("chunks", chunks_json(rows, traffic, world.get_resource<streaming::PayloadStats>(), world.get_resource<world::World>()));
    report.set("edits", edits_json(rows));
    report.set("world", persisted ? world_json(*persisted) : Value(nullptr));
    report.set("sim", sim_json(world));
    report.set("structural", structural_json(world));
    report.set("loose", loose_json(world));
    report.set("debris", debris_json(world));
    report.set("physics", physics_json(world));
    report.set("colliders", colliders_json(world));
    report.set("fluid", fluids::fluid_metrics_json(world));
    report.set("overload", overload_json(world));
    Value dev = Value::object();
    dev.set("skipped_debris", UNMEASURED);
    report.set("dev", std::move(dev));
    report.set("memory", memory_json());
    report.set("machine", machine_json(record));
    Value devtools = Value::object();
    devtools.set("calls", record ? record->devtools_calls : std::uint64_t{0});
    report.set("devtools", std::move(devtools));
    report.set("errors", errors_json());
    add_sections(world, report);
    return report;
}

}  // namespace server::metrics::report
