/*
 * Reads memory and time figures from proc files and system calls and converts them to bytes and
 * nanoseconds. The memory functions read a whole file and hand its text to a parser, which looks
 * up each key with its own scan from the top, so the order of lines does not matter. The process
 * age combines two files: the start tick counted from boot and the uptime in seconds. The first
 * read or parse that fails ends the call with its error.
 */
#include "platform/resources.hpp"

#include <charconv>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

#include "base/text.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace platform {

namespace {

// The value of a "Key:   1234 kB" line, in bytes. Keys match whole names at
// line starts only, so "VmRSS" never matches "VmRSSx" or "XVmRSS".
base::Result<std::uint64_t> kib_field(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        // For a last line without a newline this lands one past the end, which stops the loop.
        pos = end + 1;
        // The length test comes first because line[key.size()] must exist when the colon is
        // checked.
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':') continue;

        const std::string_view rest = base::trim(line.substr(key.size() + 1));
        std::uint64_t value = 0;
        // Parsing stops at the first character that is not a digit: "1234 kB" gives 1234 and
        // leaves ptr at " kB", which trims to the unit. Text without leading digits sets ec.
        const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        const std::string_view unit =
            base::trim(rest.substr(static_cast<std::size_t>(ptr - rest.data())));
        // The upper bound keeps the multiplication by 1024 from wrapping round.
        if (ec != std::errc{} || unit != "kB" || value > std::numeric_limits<std::uint64_t>::max() / 1024)
            return base::fail(base::ErrorKind::Corrupt, "malformed " + std::string(key) + " field");
        return value * 1024;
    }
    return base::fail(base::ErrorKind::Corrupt, "missing " + std::string(key) + " field");
}

std::chrono::nanoseconds to_ns(const timeval& tv) {
    // The two parts add up in nanoseconds: 2 s and 500000 us give 2500000000 ns.
    return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

}  // namespace

base::Result<ProcessMemory> parse_process_status(std::string_view text) {
    auto rss = kib_field(text, "VmRSS");
    if (!rss) return std::unexpected(rss.error());
    auto hwm = kib_field(text, "VmHWM");
    if (!hwm) return std::unexpected(hwm.error());
    return ProcessMemory{*rss, *hwm};
}

base::Result<HostMemory> parse_meminfo(std::string_view text) {
    auto total = kib_field(text, "MemTotal");
    if (!total) return std::unexpected(total.error());
    auto available = kib_field(text, "MemAvailable");
    if (!available) return std::unexpected(available.error());
    return HostMemory{*total, *available};
}

base::Result<ProcessMemory> process_memory() {
    auto text = read_file("/proc/self/status", 1 << 20);
    if (!text) return std::unexpected(text.error());
    return parse_process_status(*text);
}

base::Result<HostMemory> host_memory() {
    auto text = read_file("/proc/meminfo", 1 << 20);
    if (!text) return std::unexpected(text.error());
    return parse_meminfo(*text);
}

base::Result<CpuTime> process_cpu_time() {
    rusage ru{};
    if (::getrusage(RUSAGE_SELF, &ru) != 0) return std::unexpected(last_os_error("getrusage"));
    return CpuTime{to_ns(ru.ru_utime), to_ns(ru.ru_stime)};
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

base::Result<std::chrono::nanoseconds> process_age() {
    auto stat = read_file("/proc/self/stat", 1 << 16);
    if (!stat) return std::unexpected(stat.error());
    auto uptime = read_file("/proc/uptime", 1 << 12);
    if (!uptime) return std::unexpected(uptime.error());
    // The command name may hold spaces: the fields after it start behind the last ')'.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::unexpected(base::Error{base::ErrorKind::Corrupt, "/proc/self/stat"});
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    // starttime is field 22; the state (field 3) is the first after the name.
    std::uint64_t start_ticks = 0;
    // Each round takes one token off the front. For "7 (a b) S 1 ..." the text left is " S 1 ...",
    // so field 3 is "S" and field 4 is "1".
    for (int field = 3; field <= 22; ++field) {
        rest = base::trim(rest);
        const std::size_t end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        if (field == 22) {
            const auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), start_ticks);
            if (ec != std::errc()) return std::unexpected(base::Error{base::ErrorKind::Corrupt, "/proc/self/stat starttime"});
        }
        // Only field 22 may be the last token; text that ends sooner has no start time.
        if (end == std::string_view::npos && field < 22) {
            return std::unexpected(base::Error{base::ErrorKind::Corrupt, "/proc/self/stat"});
        }
        // The separating space stays in front and is trimmed at the top of the next round.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    double up = 0.0;
    const std::string_view up_text = base::trim(*uptime);
    const std::string_view up_num = up_text.substr(0, up_text.find(' '));
    const auto [p, ec] = std::from_chars(up_num.data(), up_num.data() + up_num.size(), up);
    if (ec != std::errc()) return std::unexpected(base::Error{base::ErrorKind::Corrupt, "/proc/uptime"});
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::unexpected(last_os_error("sysconf"));
    // Ticks become seconds since boot: at 100 ticks a second, a start tick of 5000 is 50 s, and an
    // uptime of 62.5 s gives an age of 12.5 s. Both sources are rounded, so a very young process
    // could come out just below zero; that is raised to 0.
    const double age_s = up - static_cast<double>(start_ticks) / static_cast<double>(ticks);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(age_s, 0.0) * 1e9));
}

}  // namespace platform
