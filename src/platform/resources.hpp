#pragma once
// Memory and processor time of this process, and memory of the host.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace platform {

struct ProcessMemory {
    std::uint64_t resident_bytes = 0;       // VmRSS
    std::uint64_t peak_resident_bytes = 0;  // VmHWM
};

struct HostMemory {
    std::uint64_t total_bytes = 0;      // MemTotal
    std::uint64_t available_bytes = 0;  // MemAvailable
};

struct CpuTime {
    std::chrono::nanoseconds user{0};
    std::chrono::nanoseconds system{0};
    std::chrono::nanoseconds total() const { return user + system; }
};

// Parsers of the text of /proc/<pid>/status and /proc/meminfo. A missing or
// malformed field is ErrorKind::Corrupt.
base::Result<ProcessMemory> parse_process_status(std::string_view text);
base::Result<HostMemory> parse_meminfo(std::string_view text);

base::Result<ProcessMemory> process_memory();
base::Result<HostMemory> host_memory();
// User and system time of all threads of this process so far.
base::Result<CpuTime> process_cpu_time();
std::uint32_t process_id();
// Wall time since this process was created, from its start tick and the system's uptime.
base::Result<std::chrono::nanoseconds> process_age();

}  // namespace platform
