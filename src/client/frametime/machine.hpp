#pragma once
// Whether the machine was otherwise idle around a timed run: processor load over one second,
// the notes made from the loads and busy programs before and after, and this process's memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace client::frametime {

inline constexpr double CPU_LOAD_LIMIT = 10.0;

// The first "cpu" line of /proc/stat: busy and idle time (iowait counts as idle), in ticks.
struct CpuTimes {
    std::uint64_t total = 0;
    std::uint64_t idle = 0;
};
std::optional<CpuTimes> parse_proc_stat(std::string_view text);
// Busy share between two readings in percent; none when the clock went backwards or stood still.
std::optional<double> cpu_busy_between(const CpuTimes& before, const CpuTimes& after);
// Reads /proc/stat, sleeps one second, reads again.
std::optional<double> cpu_busy_percent();

std::vector<std::string> cpu_load_notes(std::optional<double> start, std::optional<double> end);
std::vector<std::string> busy_process_notes(std::span<const std::string> start, std::span<const std::string> end);

struct MemoryFigures {
    double rss_peak_mb = 0.0;
    double rss_end_mb = 0.0;
};
// VmHWM and VmRSS of this process in MiB; none when /proc cannot be read.
std::optional<MemoryFigures> process_memory_mb();

}  // namespace client::frametime
