#include "platform/cpu.hpp"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <sched.h>
#include <unistd.h>

namespace platform {

std::size_t processor_count() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

namespace {

// Calls fn(set, size) with the calling thread's affinity set and returns its result; none when the
// kernel refuses. Machines with more processors than a fixed cpu_set_t holds need a larger
// dynamic set: it grows until the kernel accepts it.
template <typename F>
auto with_affinity(F&& fn) -> std::optional<decltype(fn(static_cast<const cpu_set_t*>(nullptr), std::size_t{}))> {
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int r = ::sched_getaffinity(0, size, set);
        const int err = errno;
        if (r == 0) {
            auto out = fn(static_cast<const cpu_set_t*>(set), size);
            CPU_FREE(set);
            return out;
        }
        CPU_FREE(set);
        if (err != EINVAL) break;
    }
    return std::nullopt;
}

}  // namespace

std::size_t available_processors() {
    const auto count = with_affinity([](const cpu_set_t* set, std::size_t size) { return CPU_COUNT_S(size, set); });
    if (!count) return processor_count();
    return *count > 0 ? static_cast<std::size_t>(*count) : 1;
}

std::uint64_t performance_core_mask_at(const std::string& cpu_root) {
    std::error_code ec;
    std::map<std::uint64_t, std::uint64_t> by_capacity;  // capacity -> processors
    std::filesystem::directory_iterator it(cpu_root, ec);
    if (ec) return 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) continue;
        unsigned index = 0;
        const auto [end, err] = std::from_chars(name.data() + 3, name.data() + name.size(), index);
        if (err != std::errc{} || end != name.data() + name.size() || index >= 64) continue;
        std::ifstream in(entry.path() / "cpu_capacity");
        std::uint64_t capacity = 0;
        if (!(in >> capacity)) return 0;
        by_capacity[capacity] |= std::uint64_t{1} << index;
    }
    return by_capacity.size() < 2 ? 0 : by_capacity.rbegin()->second;
}

bool pin_current_thread(std::uint64_t mask) {
    // Only within the processors the thread may already use: setting the affinity would
    // otherwise widen it past a mask the host gave the process (taskset, a service's CPU list).
    const auto allowed = with_affinity([](const cpu_set_t* set, std::size_t size) {
        std::uint64_t low = 0;
        for (int i = 0; i < 64; ++i)
            if (CPU_ISSET_S(i, size, set)) low |= std::uint64_t{1} << i;
        return low;
    });
    if (!allowed) return false;
    mask &= *allowed;
    if (mask == 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i) {
        if ((mask >> i) & 1u) CPU_SET(i, &set);
    }
    return ::sched_setaffinity(0, sizeof(set), &set) == 0;
}

}  // namespace platform
