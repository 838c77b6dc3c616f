/*
 * Turns timing records into report sections and takes the start-up time. The *_section functions
 * fetch a resource from the world and give null, or empty series, when it is missing; the *_json
 * functions format plain inputs and need no world. StartupStopwatch writes startup_ms into
 * MetricsRecord, where startup_ms_section reads it later.
 */
#include "server/metrics/report/timings.hpp"

#include <cmath>
#include <string>

#include "engine/time.hpp"
#include "server/metrics/figures/figures.hpp"
#include "server/metrics/report/record.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/columns.hpp"

namespace server::metrics {

using base::json::Value;

// Only spans marked as counted are subtracted. A tick of 20 ms with counted spans of 12 and 5
// leaves 3. Rounding in the sum can push the rest slightly below 0, and a NaN would pass the
// comparison, so both are turned into 0.
float untimed_ms(const runtime::WorstTick& worst) {
    float counted = 0.0f;
    for (std::size_t i = 0; i < runtime::SPAN_COUNT; ++i)
        if (runtime::SPANS[i].counted) counted += worst.phase_ms[i];
    const float rest = worst.tick_ms - counted;
    return std::isnan(rest) || rest < 0.0f ? 0.0f : rest;
}

Value worst_tick_json(const runtime::WorstTick& worst) {
    Value schedules = Value::object();
    for (std::size_t i = 0; i < runtime::STAGE_SLOTS; ++i) {
        // An empty name marks a slot without a stage; writing it would add a member with an empty
        // key.
        if (worst.stage_names[i].empty()) continue;
        schedules.set(std::string(worst.stage_names[i]), widened(worst.stage_ms[i]));
    }
    Value spans = Value::object();
    for (std::size_t i = 0; i < runtime::SPAN_COUNT; ++i) spans.set(std::string(runtime::SPANS[i].name), widened(worst.phase_ms[i]));

    Value out = Value::object();
    out.set("at_s", widened(worst.at_s));
    out.set("ms", widened(worst.tick_ms));
    out.set("schedules_ms", std::move(schedules));
    out.set("spans", std::move(spans));
    out.set("tick", worst.sim_tick);
    out.set("untimed_ms", widened(untimed_ms(worst)));
    return out;
}

Value worldgen_json(const WorldgenInputs& in) {
    Value out = Value::object();
    out.set("busy_share", counters_json(in.busy_share));
    out.set("chunk_us", counters_json(in.chunk_us));
    out.set("columns_max", in.columns_max ? Value(*in.columns_max) : Value(nullptr));
    Value per = nullptr;
    // Both counts must be present and the divisor non-zero: 900 columns over 300 chunk columns
    // give 3, while 0 chunk columns give null instead of a division by zero.
    if (in.column_total && in.chunk_columns && *in.chunk_columns != 0)
        per = finite_or_null(static_cast<double>(*in.column_total) / static_cast<double>(*in.chunk_columns));
    out.set("columns_per_chunk_column", std::move(per));
    out.set("task_us", counters_json(in.task_us));
    return out;
}

Value worst_tick_section(const engine::World& world) {
    const auto* times = world.get_resource<runtime::TickTimes>();
    return times ? worst_tick_json(times->worst_tick) : Value(nullptr);
}

// No block column counts are kept here and the run statistics take no busy share: those stay
// null rather than read as a measured 0.
Value worldgen_section(const engine::World& world) {
    WorldgenInputs in;
    if (const auto* chunks = world.get_resource<world::World>()) {
        in.task_us = chunks->load_stats.task_us;
        in.chunk_us = chunks->load_stats.chunk_us;
    }
    Value out = worldgen_json(in);
    // worldgen_json has just written this key from the span left empty above, so it is set again
    // here.
    out.set("busy_share", nullptr);
    return out;
}

Value startup_ms_section(const engine::World& world) {
    const auto* record = world.get_resource<MetricsRecord>();
    if (!record || !record->startup_ms || !std::isfinite(*record->startup_ms)) return nullptr;
    return widened(*record->startup_ms);
}

void StartupStopwatch::operator()(engine::World& world) {
    // The system stays in the schedule after its first run, so this flag keeps later ticks from
    // overwriting the time.
    if (done_) return;
    done_ = true;
    const engine::Instant now = world.resource<engine::Clock>().now();
    const auto* start = world.get_resource<ProgramStart>();
    const engine::Instant from = start ? start->at : world.resource<engine::RealTime>().startup();
    world.resource_mut<MetricsRecord>().startup_ms = duration_ms(now - from);
}

}  // namespace server::metrics
