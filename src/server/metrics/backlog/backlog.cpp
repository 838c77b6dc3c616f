#include "server/metrics/backlog/backlog.hpp"

#include <algorithm>

#include "server/destruction/breaks.hpp"
#include "server/edits/checked_writes.hpp"
#include "server/fire/fire.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/tnt/tnt.hpp"
#include "voxel_core/schedule/schedule.hpp"

namespace server::metrics::backlog {

using base::json::Value;

Value backlog_entry(std::uint64_t pending, std::uint64_t run, std::uint64_t wait_max, std::uint64_t age_max) {
    Value out = Value::object();
    out.set("age_max", age_max);
    out.set("pending", pending);
    out.set("run", run);
    out.set("wait_max", wait_max);
    return out;
}

void backlog_regions(Value& entry, std::span<const voxel_core::fluid::DrrLabel> labels) {
    Value rows = Value::array();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i].served_items == 0 && labels[i].served == 0) continue;
        Value row = Value::array();
        row.push_back(static_cast<std::uint64_t>(i));
        row.push_back(labels[i].served_items);
        row.push_back(labels[i].served);
        rows.push_back(std::move(row));
    }
    entry.set("regions", std::move(rows));
}

namespace {

// The due-item schedule's three classes summed, as its own report section publishes them.
Value schedule_entry(const voxel_core::schedule::Schedule& s) {
    std::uint64_t pending = 0;
    std::uint64_t run = 0;
    std::uint64_t late_max = 0;
    for (const auto& kind : s.kind_stats) {
        pending += kind.waiting();
        run += kind.ran();
        late_max = std::max(late_max, kind.max_wait);
    }
    Value entry = backlog_entry(pending, run, s.max_late, late_max);
    backlog_regions(entry, s.drr.labels);
    return entry;
}

// The fluid world steps every fourth tick: its waits in steps are given in ticks.
inline constexpr std::uint64_t TICKS_PER_FLUID_STEP = 4;

// The chunk scheduler's longest wait, in ticks, as whole steps.
std::uint64_t fluid_wait_ticks(const fluids::FluidSim& f) {
    return TICKS_PER_FLUID_STEP * (f.prepare.bridge_stats.wait_max4 / TICKS_PER_FLUID_STEP);
}

Value fluid_entry(const fluids::FluidSim& f) {
    const auto& bridge = f.prepare.bridge_stats;
    return backlog_entry(f.openings.open_wait.size() + bridge.last_held_chunks, f.step.chunk_jobs_total,
                         fluid_wait_ticks(f), static_cast<std::uint64_t>(std::max(bridge.starvation_max, 0)));
}

// The surface tiles the schedule held back in the last step, those it let run, and the longest
// run of steps a tile was held.
Value surface_entry(const fluids::FluidSim& f) {
    return backlog_entry(f.schedule.tiles_held_now, f.schedule.tiles_solved, fluid_wait_ticks(f),
                         TICKS_PER_FLUID_STEP * f.schedule.tile_waited_max);
}

// The schedule's class of the kind: its waiting items, its items run and their largest wait.
const voxel_core::schedule::ScheduleKindStats& kind_of(const voxel_core::schedule::Schedule& s,
                                                       voxel_core::schedule::DueItemKind kind) {
    return s.kind_stats[static_cast<std::size_t>(kind)];
}

Value fire_entry(const voxel_core::schedule::Schedule& s, const fire::Fire& f) {
    const auto& k = kind_of(s, voxel_core::schedule::DueItemKind::Fire);
    Value entry = backlog_entry(k.waiting(), k.ran(), f.max_lag, k.max_wait);
    backlog_regions(entry, f.drr.labels);
    return entry;
}

// A held fuse group goes off as one blast.
Value blast_entry(const voxel_core::schedule::Schedule& s, const tnt::Tnt& t) {
    const auto& fuse = kind_of(s, voxel_core::schedule::DueItemKind::Fuse);
    Value entry = backlog_entry(t.fuse_groups.size(), t.blasts, t.age_max, std::max(fuse.max_wait, t.age_max));
    backlog_regions(entry, t.drr.labels);
    return entry;
}

Value breaks_entry(const destruction::BreakQueue& queue, const edits::BreakStats& stats,
                   const destruction::DrainStats& drain) {
    return backlog_entry(queue.schedule.size(), stats.writes, drain.age_max, drain.age_max);
}

}  // namespace

Value backlog_section(const engine::World& world) {
    Value out = Value::object();
    // The structural checks and the debris admission keep none of the waits this section gives
    // for them.
    for (const char* absent : {"structural", "debris"}) out.set(absent, nullptr);
    // An entry whose owning work is not part of this app is null.
    const auto* schedule = world.get_resource<voxel_core::schedule::Schedule>();
    const auto* fire = world.get_resource<fire::Fire>();
    const auto* tnt = world.get_resource<tnt::Tnt>();
    const auto* queue = world.get_resource<destruction::BreakQueue>();
    const auto* stats = world.get_resource<edits::BreakStats>();
    const auto* drain = world.get_resource<destruction::DrainStats>();
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    out.set("fluid", fluid ? fluid_entry(*fluid) : Value(nullptr));
    out.set("surface", fluid ? surface_entry(*fluid) : Value(nullptr));
    out.set("schedule", schedule ? schedule_entry(*schedule) : Value(nullptr));
    out.set("fire", schedule && fire ? fire_entry(*schedule, *fire) : Value(nullptr));
    out.set("blast", schedule && tnt ? blast_entry(*schedule, *tnt) : Value(nullptr));
    out.set("breaks", queue && stats && drain ? breaks_entry(*queue, *stats, *drain) : Value(nullptr));
    return out;
}

}  // namespace server::metrics::backlog
