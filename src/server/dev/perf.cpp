/*
 * Reports server load as JSON: timings, CPU share, memory, client traffic and world activity.
 * perf_live measures the stretch between two calls: it takes the PerfLive resource out of the
 * world, compares the stored cursors, mark and update counter with the current ones, overwrites
 * them and puts the resource back. Callers share that one memory, so a call by one shortens the
 * window the next one sees. A first call, or one after a long gap, has no usable window: it
 * returns zeros or null for the windowed values but still sets the start for the following call.
 */
#include "server/dev/perf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "game/protocol/messages.hpp"
#include "game/replication/server.hpp"
#include "platform/cpu.hpp"
#include "platform/resources.hpp"
#include "server/debris/debris.hpp"
#include "server/dev/bridge_stats.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/metrics/report/report.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/columns.hpp"
#include "server/world/schedule_plugin.hpp"
#include "sim/physics_world.hpp"

namespace server::dev {

using base::json::Value;

namespace {

// Exclusive: a call 10 s or more after the previous one starts a new window instead of reporting
// the old one.
constexpr std::chrono::seconds VALID_WINDOW{10};

struct Window {
    float sum = 0.0f;
    float max = 0.0f;
    std::uint64_t count = 0;
};

// A start past the end, as when the series is now shorter than the stored cursor, is clamped and
// gives an empty window. For {2, 4, 6} and start 1 the result is sum 10, max 6, count 2.
Window window_of(std::span<const float> series, std::uint64_t start) {
    Window w;
    for (std::size_t i = std::min<std::size_t>(start, series.size()); i < series.size(); ++i) {
        w.sum += series[i];
        if (series[i] > w.max) w.max = series[i];
        ++w.count;
    }
    return w;
}

// Gives [mean, max] to three decimals. The count is passed apart from the samples because phases
// are averaged over updates, not over entries; a count of 0 gives a mean of 0 instead of a
// division by zero.
Value mean_max_entry(float sum, std::uint64_t count, float max) {
    const double mean = count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
    Value a = Value::array();
    a.push_back(std::isfinite(mean) ? round_to(mean, 1000.0) : 0.0);
    a.push_back(std::isfinite(max) ? round_to(static_cast<double>(max), 1000.0) : 0.0);
    return a;
}

std::uint64_t rate_u64(double v) {
    if (!std::isfinite(v) || v < 0.0) return 0;
    const double r = std::round(v);
    // The literal rounds to 2^64 as a double, so this catches the values a uint64 cannot hold, for
    // which the cast would be undefined.
    return r >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(r);
}

Value client_rows(engine::World& world) {
    struct Row {
        std::optional<std::uint32_t> id;
        Value json;
    };
    std::vector<Row> rows;
    world.query<const players::ClientSession>().each([&](engine::Entity e, const players::ClientSession& s) {
        Row row;
        if (world.is_alive(s.player)) {
            if (const auto* id = world.get<game::protocol::PlayerId>(s.player)) row.id = id->value;
        }
        // A connection without stats still gets its row, with zeros for the transport numbers.
        const auto* stats = world.get<game::replication::ClientStats>(e);
        const double rtt = stats ? stats->transport.rtt_ms : 0.0;
        const double loss = stats ? stats->transport.packet_loss * 100.0 : 0.0;
        row.json = Value::array();
        row.json.push_back(row.id ? Value(*row.id) : Value());
        row.json.push_back(std::isfinite(rtt) ? round_to(rtt, 10.0) : 0.0);
        row.json.push_back(std::isfinite(loss) ? round_to(loss, 10.0) : 0.0);
        row.json.push_back(rate_u64(stats ? stats->transport.received_bytes_per_sec : 0.0));
        row.json.push_back(rate_u64(stats ? stats->transport.sent_bytes_per_sec : 0.0));
        rows.push_back(std::move(row));
    });
    // Rows without a player id sort first, then ids ascending; the stable sort keeps query order
    // among equals.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return !a.id ? b.id.has_value() : (b.id && *a.id < *b.id); });
    Value out = Value::array();
    for (Row& r : rows) out.push_back(std::move(r.json));
    return out;
}

Value activity(engine::World& world) {
    const auto& w = world.resource<world::World>();
    const auto* schedule = world.get_resource<world::Schedule>();
    // The fuses held for the blast budget are lit and waiting too.
    const auto waiting = [&](voxel_core::schedule::DueItemKind kind) {
        return schedule ? schedule->kind_stats[static_cast<std::size_t>(kind)].waiting() : std::uint64_t{0};
    };
    const std::uint64_t requested = w.pending_requests.size();
    const std::uint64_t tasks = w.load_tasks.size();
    Value v = Value::object();
    v.set("burning", waiting(voxel_core::schedule::DueItemKind::Fire));
    v.set("chunks_generating", tasks);
    // Ten pending requests with four load tasks give 6. The comparison keeps the unsigned
    // subtraction from wrapping when there are more tasks than requests.
    v.set("chunks_queued", requested > tasks ? requested - tasks : 0);
    v.set("chunks_resident", static_cast<std::uint64_t>(w.chunks.size()));
    const auto* changes = world.get_resource<world::ChunkChanges>();
    v.set("collapse_queued", static_cast<std::uint64_t>(changes ? changes->support_cells.cells.size() : 0));
    std::uint64_t awake = 0;
    if (const auto* physics = world.get_resource<sim::PhysicsWorld>()) {
        world.each<const debris::Debris>([&](engine::Entity, const debris::Debris& d) {
            // The body is looked up before its sleep state is asked for. Frozen or held debris
            // does not count, whatever its body is doing.
            awake += !d.frozen && !d.held && physics->contains(d.body) && !physics->is_sleeping(d.body) ? 1 : 0;
        });
    }
    v.set("debris_awake", awake);
    // The rivers here are reaches, with no river tile table to count: null, not a measured 0.
    v.set("river_tiles", nullptr);
    v.set("tnt_lit", waiting(voxel_core::schedule::DueItemKind::Fuse));
    std::uint64_t active_water = 0;
    if (const auto* fluid = world.get_resource<fluids::FluidSim>()) {
        for (const auto& [key, chunk] : fluid->cells.chunks) active_water += chunk.activity ? chunk.activity->active_count : 0;
    }
    v.set("water_cells", active_water);
    return v;
}

}  // namespace

double round_to(double v, double inverse_step) { return std::round(v * inverse_step) / inverse_step; }

game::devbridge::MethodResult perf_live(engine::World& world, const Value& params) {
    if (auto p = game::devbridge::require_params_object(params, {}); !p) return std::unexpected(p.error());
    if (!world.get_resource<PerfLive>()) {
        PerfLive created;
        created.cores = std::max<std::uint64_t>(platform::processor_count(), 1);
        world.insert_resource(std::move(created));
    }
    // Held outside the world until the insert at the end; a return added in between would lose the
    // cursors, and the next call would start afresh.
    PerfLive live = *world.remove_resource<PerfLive>();
    const auto now = game::devbridge::Clock::now();
    const auto elapsed = live.last_call && now > *live.last_call ? now - *live.last_call
                                                                 : game::devbridge::Clock::duration::zero();
    const bool valid = live.last_call && elapsed < VALID_WINDOW;
    const auto mark = process_mark();
    Value cpu;
    // The value stays null unless the window is valid and two marks exist that cpu_percent
    // accepts.
    if (valid && live.last_mark && mark) {
        if (auto pct = cpu_percent(*live.last_mark, *mark, live.cores)) cpu = std::isfinite(*pct) ? round_to(*pct, 10.0) : 0.0;
    }
    const std::uint64_t updates_now = sampler_updates(world).value_or(0);
    const std::uint64_t updates = valid && updates_now > live.last_updates ? updates_now - live.last_updates : 0;

    Value ms = Value::object();
    static const std::vector<float> none;
    const auto* times = world.get_resource<runtime::TickTimes>();
    const std::vector<float>& ticks = times ? times->tick_ms : none;
    // Without a valid window the start is the end of the series, so no tick is counted.
    const Window tick = window_of(ticks, valid ? live.tick_cursor : ticks.size());
    ms.set("tick", mean_max_entry(tick.sum, tick.count, tick.max));
    live.tick_cursor = ticks.size();
    if (const auto* spans = world.get_resource<runtime::SimTimings>()) {
        for (std::size_t i = 0; i < runtime::PHASE_LISTS; ++i) {
            // The call runs inside a tick: the window ends where that tick began, as "ticks" does.
            const std::span<const float> series = spans->finished(i);
            const Window w = window_of(series, valid ? live.span_cursors[i] : series.size());
            // Divided by updates, not by entries: phase entries totalling 6 ms over 3 updates give
            // a mean of 2 ms, while the max is still the largest single entry.
            ms.set(std::string(runtime::SPANS[i].name), mean_max_entry(w.sum, updates, w.max));
            live.span_cursors[i] = series.size();
        }
    }
    // Stored whether or not this window was valid, so that the next call has a start.
    live.last_call = now;
    live.last_mark = mark;
    live.last_updates = updates_now;

    const auto memory = platform::process_memory();
    Value v = Value::object();
    v.set("activity", activity(world));
    v.set("budget_ms", TICK_BUDGET_MS);
    v.set("clients", client_rows(world));
    v.set("cores", live.cores);
    v.set("cpu_pct", std::move(cpu));
    v.set("ms", std::move(ms));
    const double mb = memory ? static_cast<double>(memory->resident_bytes) / 1048576.0 : 0.0;
    v.set("rss_mb", memory ? Value(std::isfinite(mb) ? round_to(mb, 10.0) : 0.0) : Value());
    v.set("ticks", tick.count);
    v.set("updates", updates);
    const double window_ms = std::chrono::duration<double, std::milli>(elapsed).count();
    v.set("window_ms", valid && std::isfinite(window_ms) ? round_to(window_ms, 10.0) : 0.0);
    world.insert_resource(std::move(live));
    return v;
}

game::devbridge::MethodResult game_metrics(engine::World& world, const Value& params) {
    if (auto p = game::devbridge::require_params_object(params, {}); !p) return std::unexpected(p.error());
    return metrics::report::metrics_report(world);
}

}  // namespace server::dev
