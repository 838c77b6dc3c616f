/*
 * Builds a JSON snapshot of the running server. The report first checks its parameters and, when
 * asked, the identity the caller expects; then it gathers the sections for activity, clients,
 * counters, process and timings one after another. Each section looks up the resources it needs
 * and writes null where one is absent, so that a missing source is not mistaken for a zero. Sample
 * series all pass through one percentile helper, which also states how many samples it looked at
 * and turned away.
 */
#include "server/dev/bridge_stats.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/devbridge/registry.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/server.hpp"
#include "game/replication/tick.hpp"
#include "game/stats.hpp"
#include "platform/cpu.hpp"
#include "platform/process_list.hpp"
#include "platform/resources.hpp"
#include "server/dev/process_marks.hpp"
#include "server/dev/session_parts.hpp"
#include "server/debris/debris.hpp"
#include "server/edits/edit_session.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/metrics/report/record.hpp"
#include "server/movement/input_session.hpp"
#include "server/movement/movement_tick.hpp"
#include "server/players/client_session.hpp"
#include "server/players/server_stats.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/settings/settings_session.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/traffic/traffic.hpp"
#include "server/world/columns.hpp"

namespace server::dev {

using base::json::Value;

namespace {

// The window and selection texts further down spell out 640, 128 and 32 by hand, so a change here
// has to be made there too.
constexpr std::size_t RUNNER_WINDOW = 640;
constexpr std::size_t SPAN_WINDOW = 128;
constexpr std::size_t CLIENT_ROWS = 32;

// JSON has no way to write NaN or infinity, so such a figure becomes null.
Value finite_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(); }

Value process_json() {
    Value v = Value::object();
    const auto memory = platform::process_memory();
    const auto mark = process_mark();
    // The mark is optional; without one the whole object is null, not an object holding zeros.
    v.set("cpu_mark", mark ? [&] {
        Value m = Value::object();
        m.set("busy", mark->busy_ns);
        m.set("clock", mark->clock_ns);
        return m;
    }() : Value());
    v.set("cpu_mark_unit", CPU_MARK_UNIT);
    // One reading gives no rate, so no percentage is stated. A caller can take two reports of the
    // same run and divide the growth of busy by the growth of clock.
    v.set("cpu_percent", nullptr);
    v.set("cpu_scope", "all process threads; marks use an arbitrary origin, compare only within this run");
    v.set("logical_cpus", static_cast<std::uint64_t>(platform::processor_count()));
    v.set("peak_rss_bytes", memory ? Value(memory->peak_resident_bytes) : Value());
    v.set("pid", static_cast<std::uint32_t>(platform::current_pid()));
    v.set("rss_bytes", memory ? Value(memory->resident_bytes) : Value());
    return v;
}

// Works on a const world and copies what it needs, so reading the timings leaves the series as
// they were for the next reader.
Value timings_json(const engine::World& world) {
    Value v = Value::object();
    v.set("read_consumes_samples", false);
    if (const auto* times = world.get_resource<runtime::TickTimes>()) {
        Value runner = Value::object();
        // The gap between ticks and the time spent in them are two series, each cut to its own
        // newest 640 samples.
        runner.set("period", percentiles(times->gap_ms, RUNNER_WINDOW));
        runner.set("tick", percentiles(times->tick_ms, RUNNER_WINDOW));
        runner.set("warmup_s", std::chrono::duration<double>(times->warmup).count());
        runner.set("window", "last at most 640 retained post-warmup samples; exact wall interval unavailable");
        v.set("runner", std::move(runner));
    } else {
        v.set("runner", nullptr);
    }
    v.set("sample_age_s", nullptr);
    v.set("span_window", "last at most 128 retained invocations per span; independent windows, not additive");
    if (const auto* spans = world.get_resource<runtime::SimTimings>()) {
        using runtime::Span;
        Value s = Value::object();
        // The spans are listed by hand: a new one shows up in the report only when it is added
        // here.
        for (Span span : {Span::Physics, Span::Fluid, Span::Structural, Span::Colliders, Span::Replication,
                          Span::Players, Span::Streaming, Span::Fire, Span::Creatures, Span::Schedule}) {
            s.set(std::string(runtime::span_name(span)), percentiles(spans->finished(runtime::span_index(span)), SPAN_WINDOW));
        }
        v.set("spans", std::move(s));
    } else {
        v.set("spans", nullptr);
    }
    return v;
}

// The sources are fetched first and tested one by one, since each may be missing on its own. A
// counter of 0 therefore means that its resource exists and has counted nothing, while null means
// that there was no resource to ask.
Value counters_json(const engine::World& world) {
    Value v = Value::object();
    const auto* record = world.get_resource<metrics::MetricsRecord>();
    const auto* times = world.get_resource<runtime::TickTimes>();
    const auto* stats = world.get_resource<players::ServerStats>();
    const auto* movement = world.get_resource<movement::MovementStats>();
    const auto* debris = world.get_resource<debris::DebrisStats>();
    v.set("boat_ticks", movement ? Value(movement->boat_ticks) : Value());
    v.set("debris_quarantined", debris ? Value(debris->quarantined) : Value());
    v.set("debris_shattered", debris ? Value(debris->shattered) : Value());
    v.set("debris_spawned", debris ? Value(debris->bodies_created) : Value());
    // Nothing in this server skips a debris piece: that one stays unmeasured. The spent are the
    // balls whose life ran out, gone without landing, as the metrics report counts them.
    v.set("debris_skipped", nullptr);
    v.set("debris_spent", debris ? Value(debris->balls_removed) : Value());
    v.set("pushed_ticks", movement ? Value(movement->pushed_ticks) : Value());
    v.set("catchup_updates", times ? Value(times->late_ticks) : Value());
    v.set("deadline_resets", times ? Value(times->resyncs) : Value());
    v.set("devtools_calls", record ? Value(record->devtools_calls) : Value());
    v.set("unauthorized", stats ? Value(stats->unauthorized_messages) : Value());
    // The sampler's count comes as an optional, and its absence is passed on as null like that of
    // the other sources.
    const auto updates = sampler_updates(world);
    v.set("updates", updates ? Value(*updates) : Value());
    return v;
}

Value activity_json(const engine::World& world) {
    Value v = Value::object();
    // Sizes of the world's own containers at this moment, not running totals, so they may fall
    // between two reports.
    if (const auto* w = world.get_resource<world::World>()) {
        Value chunks = Value::object();
        chunks.set("generating", static_cast<std::uint64_t>(w->load_tasks.size()));
        chunks.set("pending_including_generation", static_cast<std::uint64_t>(w->pending_requests.size()));
        chunks.set("pinned", static_cast<std::uint64_t>(w->pinned_chunks.size()));
        chunks.set("resident", static_cast<std::uint64_t>(w->chunks.size()));
        v.set("chunks", std::move(chunks));
    } else {
        v.set("chunks", nullptr);
    }
    if (const auto* d = world.get_resource<debris::DebrisStats>()) {
        Value debris = Value::object();
        // The collider pass visits every awake body: its count is the awake count.
        debris.set("awake", d->cover_bodies);
        debris.set("awake_cap", d->live_cap);
        debris.set("awake_peak", d->cover_bodies_peak);
        debris.set("awake_sample", "last collider sync");
        v.set("debris", std::move(debris));
    } else {
        v.set("debris", nullptr);
    }
    if (const auto* f = world.get_resource<fluids::FluidSim>()) {
        Value fluid = Value::object();
        // The current figure and its peak both come from the statistics the fluid step keeps; no
        // cells are counted here.
        fluid.set("active_cells", f->prepare.bridge_stats.last_active_cells);
        fluid.set("active_cells_peak", f->prepare.bridge_stats.active_cells_max);
        v.set("fluid", std::move(fluid));
    } else {
        v.set("fluid", nullptr);
    }
    return v;
}

// Every rate goes through the finite check, so one unusable figure becomes null without spoiling
// the rest of the object.
Value transport_json(const game::net::PeerStats& t) {
    Value v = Value::object();
    v.set("packet_loss_fraction", finite_or_null(t.packet_loss));
    v.set("perspective", "server");
    v.set("received_bytes_per_s", finite_or_null(t.received_bytes_per_sec));
    v.set("rtt_ms", finite_or_null(t.rtt_ms));
    v.set("sent_bytes_per_s", finite_or_null(t.sent_bytes_per_sec));
    v.set("window", "backend-smoothed; not the bridge sample interval");
    v.set("zero_may_mean_unmeasured", true);
    return v;
}

// The two sort keys travel beside the finished JSON, so that ordering the rows need not read them
// back out of it.
struct Row {
    std::optional<std::uint32_t> player_id;
    std::string entity;
    Value json;
};

Row client_row(const engine::World& world, engine::Entity e, const players::ClientSession& s) {
    Row row;
    // Generation in the upper 32 bits, index in the lower: generation 1 with index 5 gives
    // 4294967301. A reused index therefore yields another text. It is a string because a 64-bit
    // number can lose digits in readers that hold numbers as doubles.
    row.entity = std::to_string((std::uint64_t{e.generation} << 32) | e.index);
    // The session holds only a handle to the player's entity, which may no longer be alive; the
    // row then stays without a player id.
    if (world.is_alive(s.player)) {
        if (const auto* id = world.get<game::protocol::PlayerId>(s.player)) row.player_id = id->value;
    }
    const auto& stream = part_of<streaming::StreamSession>(world, e);
    const auto& edits = part_of<edits::EditSession>(world, e);
    const auto& settings = part_of<settings::SettingsSession>(world, e);
    // The separate reject counts are added up in 64 bits, so the sum does not wrap where a 32-bit
    // one could.
    std::uint64_t rejected = 0;
    for (std::uint32_t n : edits.reject_counts) rejected += n;
    Value counters = Value::object();
    counters.set("chunk_bytes_sent", stream.bytes_sent);
    counters.set("chunks_acked", stream.frames_acked);
    counters.set("chunks_sent", stream.frames_sent);
    counters.set("edits_accepted", edits.edits_accepted);
    counters.set("edits_rejected", rejected);
    Value queues = Value::object();
    queues.set("chunks_held", static_cast<std::uint64_t>(stream.known_chunks.size()));
    queues.set("chunks_in_flight", static_cast<std::uint64_t>(stream.in_flight.size()));
    // A parked edit is held outside the queue and counts as one more: three pending and one parked
    // give 4.
    queues.set("edits", static_cast<std::uint64_t>(edits.pending_edits.size() + (edits.parked_edit ? 1 : 0)));
    // The input part is looked up as a pointer and may be missing, which is reported as an empty
    // queue.
    const auto* input = world.get<movement::InputSession>(e);
    queues.set("inputs", static_cast<std::uint64_t>(input ? input->input_queue.size() : 0));
    const auto* real = world.get_resource<engine::RealTime>();
    // An alias, so the fields set below land directly in the row that is returned.
    Value& v = row.json = Value::object();
    // Counted from the startup of the engine's real clock, the same origin as elapsed_s in the
    // report; the difference of the two is how long the connection has lasted.
    v.set("connected_since_elapsed_s",
          real ? finite_or_null(std::chrono::duration<double>(stream.connected_at - real->startup()).count()) : Value());
    v.set("connection_entity", row.entity);
    v.set("counters", std::move(counters));
    v.set("player_id", row.player_id ? Value(*row.player_id) : Value());
    v.set("queues", std::move(queues));
    v.set("spectator", settings.spectator);
    const auto* stats = world.get<game::replication::ClientStats>(e);
    v.set("transport", stats ? transport_json(stats->transport) : Value());
    return row;
}

Value clients_json(const engine::World& world) {
    std::vector<Row> rows;
    bool truncated = false;
    // The query is called on a non-const world, but it asks only for const components and the
    // callback changes none, so the cast does not open the world to writing.
    const_cast<engine::World&>(world).query<const players::ClientSession>().each(
        [&](engine::Entity e, const players::ClientSession& s) {
            // The flag is set only when a 33rd session turns up, so exactly 32 sessions still
            // count as a complete list. Returning leaves this callback, not the query, and later
            // sessions end here as well.
            if (rows.size() == CLIENT_ROWS) {
                truncated = true;
                return;
            }
            rows.push_back(client_row(world, e, s));
        });
    // Rows without a player id come first, then rising ids. Equal ids, or two missing ones, are
    // ordered by the entity text, compared as characters: "10" stands before "9".
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.player_id != b.player_id) return !a.player_id || (b.player_id && *a.player_id < *b.player_id);
        return a.entity < b.entity;
    });
    Value list = Value::array();
    for (Row& r : rows) list.push_back(std::move(r.json));
    Value v = Value::object();
    v.set("capacity", static_cast<std::uint64_t>(CLIENT_ROWS));
    v.set("counter_scope", "connection entity lifetime; no cross-connection aggregation");
    // Sessions past the limit are not counted, so the total is unknown once the list is cut. It
    // has to be read before the list is moved away on the next step.
    v.set("total", truncated ? Value() : Value(static_cast<std::uint64_t>(list.size())));
    v.set("rows", std::move(list));
    v.set("selection", "first 32 ECS query rows, sorted within the selected subset");
    v.set("truncated", truncated);
    return v;
}

}  // namespace

std::optional<std::uint64_t> sampler_updates(const engine::World& world) {
    const auto* traffic = world.get_resource<traffic::ClientTraffic>();
    return traffic ? std::optional(traffic->runs) : std::nullopt;
}

// Looks at the newest samples only and reports how the selection went. With 1000 samples, a
// capacity of 640 and 3 NaN among the newest, inspected is 640, rejected 3, samples 637 and
// retained_samples 1000. Rejected samples are not replaced by older ones.
Value percentiles(std::span<const float> series, std::size_t capacity) {
    const std::size_t inspected = std::min(series.size(), capacity);
    std::vector<float> kept;
    kept.reserve(inspected);
    double sum = 0.0;
    // The newest samples stand at the end of the series. The count was cut to the series' size
    // above, as asking a span for more than it holds is undefined.
    for (float s : series.last(inspected)) {
        if (!std::isfinite(s) || s < 0.0f) continue;
        kept.push_back(s);
        // Summed in double, so that adding many small floats loses little precision.
        sum += static_cast<double>(s);
    }
    Value v = Value::object();
    v.set("available", !kept.empty());
    v.set("capacity", static_cast<std::uint64_t>(capacity));
    const std::size_t samples = kept.size();
    // Without a usable sample there is no distribution to state, so it is null, while the counts
    // and a sum of 0 are still reported.
    if (kept.empty()) {
        v.set("distribution_ms", nullptr);
    } else {
        const auto summary = game::stats::summarize_samples(kept);
        Value d = Value::object();
        d.set("max", finite_or_null(summary.max));
        d.set("mean", finite_or_null(summary.mean));
        d.set("p50", finite_or_null(summary.p50));
        d.set("p95", finite_or_null(summary.p95));
        d.set("p99", finite_or_null(summary.p99));
        v.set("distribution_ms", std::move(d));
    }
    v.set("inspected", static_cast<std::uint64_t>(inspected));
    v.set("rejected", static_cast<std::uint64_t>(inspected - samples));
    v.set("retained_samples", static_cast<std::uint64_t>(series.size()));
    v.set("sampled_duration_sum_ms", finite_or_null(sum));
    v.set("samples", static_cast<std::uint64_t>(samples));
    return v;
}

game::devbridge::MethodResult bridge_stats_report(engine::World& world, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {"expect"});
    if (!p) return std::unexpected(p.error());
    const auto* identity = game::devbridge::served_identity(world);
    // An expectation that cannot be checked is refused, not ignored: a caller that names an
    // identity gets no figures from a server that serves none. Both tests come before anything is
    // gathered.
    if (const auto* expect = p->find("expect")) {
        if (!identity) return game::devbridge::refuse(game::devbridge::REFUSED, "bridge_disabled");
        if (auto ok = game::devbridge::check_expect_block(*identity, expect); !ok) return std::unexpected(ok.error());
    }
    const auto* real = world.get_resource<engine::RealTime>();
    const auto* tick = world.get_resource<game::replication::ReplicationTick>();
    const auto* sim_tick = world.get_resource<runtime::SimTick>();
    const auto* control = world.get_resource<runtime::SimControl>();
    Value v = Value::object();
    v.set("activity", activity_json(world));
    v.set("atomic", false);
    v.set("clients", clients_json(world));
    v.set("counter_scope", "individual resource lifetimes; counters can reset or wrap; not action-specific");
    v.set("counters", counters_json(world));
    v.set("elapsed_s", real ? finite_or_null(real->elapsed_secs()) : Value());
    v.set("identity", identity ? game::devbridge::identity_json(*identity) : Value());
    v.set("kind", "server");
    v.set("performance_evidence", false);
    v.set("process", process_json());
    v.set("schema", std::uint64_t{1});
    v.set("scope", "server-world observation; runner, OS and backend samples have separate clocks");
    v.set("server_tick", tick ? Value(tick->value) : Value());
    v.set("sim_tick", sim_tick ? Value(sim_tick->value) : Value());
    // Pause state and step backlog come from one resource, so without it the whole object is null.
    if (control) {
        Value s = Value::object();
        s.set("paused", control->paused);
        s.set("pending_steps", control->pending_steps);
        v.set("simulation", std::move(s));
    } else {
        v.set("simulation", nullptr);
    }
    v.set("timings", timings_json(world));
    return v;
}

}  // namespace server::dev
