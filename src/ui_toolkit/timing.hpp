#pragma once
// A timing hook on a system set: each member's run time is added to one
// shared atomic counter of nanoseconds.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/schedule.hpp"

namespace ui_toolkit {

using SpanCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// Wraps the set's systems in the schedule (none: counts 0); returns how many.
std::size_t time_set_systems(engine::Schedule* schedule, engine::SystemSet set, const SpanCounter& counter);

}  // namespace ui_toolkit
