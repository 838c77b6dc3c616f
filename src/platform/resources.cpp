#include "platform/resources.hpp"

#include <charconv>
#include <limits>

#include <sys/resource.h>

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
        pos = end + 1;
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':') continue;

        const std::string_view rest = base::trim(line.substr(key.size() + 1));
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        const std::string_view unit =
            base::trim(rest.substr(static_cast<std::size_t>(ptr - rest.data())));
        if (ec != std::errc{} || unit != "kB" || value > std::numeric_limits<std::uint64_t>::max() / 1024)
            return base::fail(base::ErrorKind::Corrupt, "malformed " + std::string(key) + " field");
        return value * 1024;
    }
    return base::fail(base::ErrorKind::Corrupt, "missing " + std::string(key) + " field");
}

std::chrono::nanoseconds to_ns(const timeval& tv) {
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

}  // namespace platform
