#pragma once
// A process mark: the process's CPU time and the monotonic clock read right after it, both in
// nanoseconds, so that two marks give the share of the time the process kept processors busy.
#include <cstdint>
#include <optional>
#include <string_view>

namespace server::dev {

inline constexpr std::string_view CPU_MARK_UNIT = "process_cpu_ns_and_monotonic_ns";

struct ProcessMark {
    std::uint64_t busy_ns = 0;
    std::uint64_t clock_ns = 0;
};

// None when the process's CPU time cannot be read.
std::optional<ProcessMark> process_mark();
// 100 means every one of `cores` processors was busy with this process for the whole window;
// none when the marks do not move forward.
std::optional<double> cpu_percent(const ProcessMark& a, const ProcessMark& b, std::uint64_t cores);

}  // namespace server::dev
