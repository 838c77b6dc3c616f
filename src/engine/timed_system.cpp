/*
 * Measures how long wrapped systems run and adds the nanoseconds to a counter that several threads
 * or systems may share.
 */
#include "engine/timed_system.hpp"

#include <chrono>
#include <limits>

namespace engine {

void add_span(std::atomic<std::uint64_t>& counter, std::uint64_t ns) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t cur = counter.load(std::memory_order_relaxed);
    // Compares against MAX - ns because cur + ns could wrap: at MAX - 5, adding 10 stores MAX. A
    // failed exchange reloads cur, so the sum is worked out afresh.
    while (!counter.compare_exchange_weak(cur, cur > MAX - ns ? MAX : cur + ns, std::memory_order_acq_rel)) {
    }
}

void TimedSystem::operator()(World& world) {
    const auto start = std::chrono::steady_clock::now();
    inner_(world);
    const auto end = std::chrono::steady_clock::now();
    if (end <= start) return;
    add_span(*counter_, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
}

std::size_t time_set_systems(Schedule* schedule, SystemSet set, const SpanCounter& counter) {
    if (!schedule) return 0;
    return schedule->wrap_systems_in_set(
        set, [&counter](std::string_view, SystemFn inner) { return SystemFn(TimedSystem(std::move(inner), counter)); });
}

}  // namespace engine
