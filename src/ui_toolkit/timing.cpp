/*
 * Passes the schedule, set and shared counter straight to the engine, keeping no state.
 */
#include "ui_toolkit/timing.hpp"

#include "engine/timed_system.hpp"

namespace ui_toolkit {

std::size_t time_set_systems(engine::Schedule* schedule, engine::SystemSet set, const SpanCounter& counter) {
    return engine::time_set_systems(schedule, set, counter);
}

}  // namespace ui_toolkit
