/*
 * Samples the machine around a timed run and words the warnings that go into the report. Processor
 * load comes from two readings of the same tick counters one second apart, parsed and then
 * subtracted. A reading that fails travels on as an empty optional, which the note makers pass
 * over in silence.
 */
#include "client/frametime/machine.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "platform/fd.hpp"
#include "platform/resources.hpp"

namespace client::frametime {

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The trailing space matters: it accepts the sum over all processors and rejects a single
    // one's line such as "cpu0 ...".
    if (!line.starts_with("cpu ")) return std::nullopt;
    line.remove_prefix(4);
    // user nice system idle iowait irq softirq steal; guest time is already inside user.
    std::uint64_t fields[8] = {};
    std::size_t n = 0;
    while (n < 8) {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty()) break;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), fields[n]);
        // Text that is not a number, or a number too large for 64 bits, rejects the whole line
        // instead of giving a partial sum.
        if (ec != std::errc()) return std::nullopt;
        line.remove_prefix(static_cast<std::size_t>(end - line.data()));
        ++n;
    }
    // A shorter line is accepted as long as it reaches idle, the fourth field; the absent ones
    // count as 0.
    if (n < 4) return std::nullopt;
    CpuTimes t;
    for (std::size_t i = 0; i < n; ++i) t.total += fields[i];
    // "cpu 100 0 50 800 50" gives a total of 1000 and an idle time of 850.
    t.idle = fields[3] + (n > 4 ? fields[4] : 0);
    return t;
}

std::optional<double> cpu_busy_between(const CpuTimes& before, const CpuTimes& after) {
    // Checked before the unsigned subtractions below, which would wrap to huge values; it also
    // keeps the division away from zero.
    if (after.idle < before.idle || after.total <= before.total) return std::nullopt;
    const double total = static_cast<double>(after.total - before.total);
    const double idle = static_cast<double>(after.idle - before.idle);
    // Idle can outgrow the total when another counter fell; the share is then 0 rather than
    // negative.
    if (total < idle) return 0.0;
    // A total up by 200 ticks with 150 of them idle gives 25 %.
    return (total - idle) * 100.0 / total;
}

namespace {
std::optional<CpuTimes> read_cpu_times() {
    auto text = platform::read_file("/proc/stat", 1 << 20);
    if (!text) return std::nullopt;
    return parse_proc_stat(*text);
}
}  // namespace

std::optional<double> cpu_busy_percent() {
    const auto before = read_cpu_times();
    if (!before) return std::nullopt;
    // Blocks the calling thread for the whole second.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto after = read_cpu_times();
    if (!after) return std::nullopt;
    return cpu_busy_between(*before, *after);
}

std::vector<std::string> cpu_load_notes(std::optional<double> start, std::optional<double> end) {
    std::vector<std::string> out;
    const std::pair<std::string_view, std::optional<double>> loads[] = {{"start", start}, {"end", end}};
    for (const auto& [label, load] : loads)
        if (load && *load > CPU_LOAD_LIMIT)
            out.push_back(fmt::format("machine CPU load {:.1f} % at {} (above 10 %; measure on an idle machine)", *load, label));
    return out;
}

std::vector<std::string> busy_process_notes(std::span<const std::string> start, std::span<const std::string> end) {
    std::vector<std::string> out;
    const std::pair<std::string_view, std::span<const std::string>> lists[] = {{"start", start}, {"end", end}};
    for (const auto& [label, names] : lists)
        if (!names.empty())
            out.push_back(fmt::format("machine busy at {}: {} (measure on an idle machine)", label, fmt::join(names, ", ")));
    return out;
}

std::optional<MemoryFigures> process_memory_mb() {
    const auto m = platform::process_memory();
    if (!m) return std::nullopt;
    constexpr double MIB = 1048576.0;
    return MemoryFigures{static_cast<double>(m->peak_resident_bytes) / MIB, static_cast<double>(m->resident_bytes) / MIB};
}

}  // namespace client::frametime
