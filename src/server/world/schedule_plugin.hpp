#pragma once
// The due-item schedule as a server service: the tick's block events go in, the items due this
// tick come out in DueItems, picked region by region within the shared budget.
#include <memory>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "voxel_core/schedule/schedule.hpp"

namespace server::world {

using voxel_core::schedule::Schedule;

struct DueItems {
    std::vector<voxel_core::schedule::DueItem> items;
};

// The block events raised this tick, drained by the intake.
struct BlockEvents {
    std::vector<voxel_core::schedule::BlockEvent> events;
};

// The break queue's side of the schedule, inserted by the destruction work when it runs.
struct ScheduleBreaks {
    std::shared_ptr<voxel_core::schedule::BreakHooks> hooks;
};

void schedule_events_system(engine::World& world);
void drr_schedule_system(engine::World& world);

inline constexpr std::string_view SCHEDULE_EVENTS = "server::world::schedule_events_system";
inline constexpr std::string_view DRR_SCHEDULE = "server::world::drr_schedule_system";

struct SchedulePlugin {
    std::string_view name() const { return "server::schedule::SchedulePlugin"; }
    void build(engine::App& app) const;
};

// The `schedule` section of the metrics report.
base::json::Value schedule_metrics(const engine::World& world);

}  // namespace server::world
