/*
 * Reads busy time and clock as a pair and turns two pairs into a CPU percentage.
 */
#include "server/dev/process_marks.hpp"

#include <algorithm>

#include "platform/clock.hpp"
#include "platform/resources.hpp"

namespace server::dev {

std::optional<ProcessMark> process_mark() {
    const auto cpu = platform::process_cpu_time();
    if (!cpu) return std::nullopt;
    const auto busy = cpu->total().count();
    return ProcessMark{static_cast<std::uint64_t>(std::max<std::int64_t>(busy, 0)),
                       static_cast<std::uint64_t>(std::max<std::int64_t>(platform::monotonic_ns(), 0))};
}

std::optional<double> cpu_percent(const ProcessMark& a, const ProcessMark& b, std::uint64_t cores) {
    // Unsigned differences would wrap if a counter went back, and equal clocks would divide by
    // zero.
    if (b.clock_ns <= a.clock_ns || b.busy_ns < a.busy_ns) return std::nullopt;
    // 2 s busy over 1 s on 4 cores gives 50.
    return 100.0 * static_cast<double>(b.busy_ns - a.busy_ns) /
           (static_cast<double>(std::max<std::uint64_t>(cores, 1)) * static_cast<double>(b.clock_ns - a.clock_ns));
}

}  // namespace server::dev
