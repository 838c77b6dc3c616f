#pragma once
// Frame-time capture: a system wrapped so that each run adds its wall-clock
// time to a shared atomic counter of nanoseconds. Everything else about the
// system (its place, sets, conditions and commands) stays the schedule's.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/schedule.hpp"
#include "engine/system.hpp"

namespace engine {

using SpanCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// Adds ns to the counter, saturating at 2^64 - 1 (a sum past it cannot be shown anyway).
void add_span(std::atomic<std::uint64_t>& counter, std::uint64_t ns);

class TimedSystem {
public:
    TimedSystem(SystemFn inner, SpanCounter counter) : inner_(std::move(inner)), counter_(std::move(counter)) {}
    // Reads a monotonic clock around the wrapped system; nothing is added when the second reading
    // is not later than the first.
    void operator()(World& world);

private:
    SystemFn inner_;
    SpanCounter counter_;
};

// Wraps every system of the set in the schedule, directly or through nested sets (a null
// schedule wraps none); returns how many.
std::size_t time_set_systems(Schedule* schedule, SystemSet set, const SpanCounter& counter);

}  // namespace engine
