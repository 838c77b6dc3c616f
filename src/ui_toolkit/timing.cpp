#include "ui_toolkit/timing.hpp"

#include <chrono>
#include <limits>

namespace ui_toolkit {

std::size_t time_set_systems(engine::Schedule* schedule, engine::SystemSet set, const SpanCounter& counter) {
    if (!schedule) return 0;
    return schedule->wrap_systems_in_set(set, [&counter](std::string_view, engine::SystemFn inner) {
        return engine::SystemFn([counter, inner = std::move(inner)](engine::World& w) mutable {
            const auto start = std::chrono::steady_clock::now();
            inner(w);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            const std::uint64_t add = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
            // Saturate rather than wrap: a sum past 2^64 ns cannot be shown anyway.
            std::uint64_t cur = counter->load(std::memory_order_relaxed);
            while (!counter->compare_exchange_weak(
                cur, cur > std::numeric_limits<std::uint64_t>::max() - add ? std::numeric_limits<std::uint64_t>::max() : cur + add,
                std::memory_order_acq_rel)) {
            }
        });
    });
}

}  // namespace ui_toolkit
