/*
 * Runs the block schedule inside the fixed update and reports its counters as JSON.
 * drr_schedule_system hands the tick's block events, hooks and region levels to Schedule::tick,
 * which gets DueItems to fill, and opens a timing sample; schedule_events_system pushes block
 * events into the same Schedule and adds its time to that sample. Schedule, BlockEvents and
 * DueItems are inserted by the plugin and required by the systems, while the tick, timings,
 * regions, levels and break hooks are optional.
 */
#include "server/world/schedule_plugin.hpp"

#include <chrono>
#include <vector>

#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/world/columns.hpp"
#include "server/world/sim_levels.hpp"

namespace server::world {

namespace {

// Reads the steady clock, so a change of the system time cannot distort a sample. Each system
// creates it first, so that resource lookups are timed too.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    float ms() const {
        return std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Without a SimTick the schedule sees tick 0.
std::uint64_t now_of(const engine::World& world) {
    const auto* tick = world.get_resource<runtime::SimTick>();
    return tick != nullptr ? tick->value : 0;
}

// The runner's schedule_ms series: it bounds and trims it with the other spans.
std::vector<float>* schedule_series(engine::World& world) {
    auto* timings = world.get_resource_mut<runtime::SimTimings>();
    return timings != nullptr ? &timings->phase_ms[runtime::span_index(runtime::Span::Schedule)] : nullptr;
}

std::uint64_t seed_of(const engine::World& world) {
    const auto* w = world.get_resource<World>();
    return w != nullptr ? w->seed : 0;
}

// Null both when the resource is absent and when it holds no hooks. The pointer is borrowed from
// ScheduleBreaks, which keeps ownership.
voxel_core::schedule::BreakHooks* hooks_of(engine::World& world) {
    auto* b = world.get_resource_mut<ScheduleBreaks>();
    return b != nullptr ? b->hooks.get() : nullptr;
}

}  // namespace

// Has to follow drr_schedule_system within a tick: run earlier, its time would be added to the
// previous tick's sample.
void schedule_events_system(engine::World& world) {
    const Stopwatch watch;
    auto& schedule = world.resource_mut<Schedule>();
    auto& events = world.resource_mut<BlockEvents>();
    schedule.push_events(events.events, hooks_of(world), seed_of(world), now_of(world));
    // Part of the tick's schedule sample, which the pick opened; without one the time is dropped.
    if (std::vector<float>* series = schedule_series(world); series != nullptr && !series->empty()) {
        series->back() += watch.ms();
    }
}

void drr_schedule_system(engine::World& world) {
    const Stopwatch watch;
    auto& schedule = world.resource_mut<Schedule>();
    auto& events = world.resource_mut<BlockEvents>();
    auto& due = world.resource_mut<DueItems>();
    auto* regions = world.get_resource_mut<SimRegions>();
    // Without SimRegions the tick gets default levels, and the far picks it reports are not
    // counted anywhere.
    const voxel_core::schedule::ScheduleLevels view =
        regions != nullptr ? regions->view() : voxel_core::schedule::ScheduleLevels{};
    const auto report = schedule.tick(events.events, hooks_of(world), view, seed_of(world), now_of(world), due.items);
    if (regions != nullptr) {
        regions->far_picks += report.far_picks;
    }
    if (auto* levels = world.get_resource_mut<SimLevels>()) {
        levels->paused_work += report.paused_items;
    }
    // Pushes one new entry per run, even when nothing was due, and so gives schedule_events_system
    // its entry to add to.
    if (std::vector<float>* series = schedule_series(world)) series->push_back(watch.ms());
}

void SchedulePlugin::build(engine::App& app) const {
    app.insert_resource(Schedule{});
    app.insert_resource(DueItems{});
    app.insert_resource(BlockEvents{});
    // The pick waits for DRR_LABELS.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(SCHEDULE_EVENTS), schedule_events_system).in_set(SimSet));
    app.add_systems(engine::FixedUpdate, engine::system(std::string(DRR_SCHEDULE), drr_schedule_system)
                                             .in_set(SimSet)
                                             .after(DRR_LABELS));
}

base::json::Value schedule_metrics(const engine::World& world) {
    // Indexed by the same k as kind_stats, so the names must follow the order of the due kinds and
    // there must be one for each of DUE_KINDS.
    static constexpr const char* KINDS[] = {"fuse", "fire", "rubble"};
    base::json::Value out = base::json::Value::object();
    const auto* schedule = world.get_resource<Schedule>();
    // Stands in when there is no schedule, so the object has the same keys either way. It is a
    // named local because s refers to it until the return.
    const Schedule empty;
    const Schedule& s = schedule != nullptr ? *schedule : empty;
    for (std::size_t k = 0; k < voxel_core::schedule::DUE_KINDS; ++k) {
        const auto& st = s.kind_stats[k];
        base::json::Value kind = base::json::Value::object();
        // Replaced items never run: they are the stale ones. Picks put back or still held by
        // their owner have not run yet; the held ones wait outside the schedule.
        kind.set("scheduled", st.scheduled);
        kind.set("run", st.ran());
        kind.set("stale", st.replaced);
        kind.set("pending", st.waiting());
        kind.set("late_max", st.max_wait);
        out.set(KINDS[k], std::move(kind));
    }
    out.set("deferred", static_cast<std::uint64_t>(s.deferred.size()));
    out.set("age_max", s.max_late);
    out.set("parked_wait_max", s.max_paused);
    // Counted against the current tick at the time of the call, unlike the stored maxima above.
    out.set("due_backlog", static_cast<std::uint64_t>(s.pending_due(now_of(world))));
    return out;
}

}  // namespace server::world
