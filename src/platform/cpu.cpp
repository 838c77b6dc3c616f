#include "platform/cpu.hpp"

#include <cerrno>

#include <sched.h>
#include <unistd.h>

namespace platform {

std::size_t processor_count() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::size_t available_processors() {
    // Machines with more processors than a fixed cpu_set_t holds need a
    // larger dynamic set; grow it until the kernel accepts it.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int r = ::sched_getaffinity(0, size, set);
        const int err = errno;
        const int count = r == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (r == 0) return count > 0 ? static_cast<std::size_t>(count) : 1;
        if (err != EINVAL) break;
    }
    return processor_count();
}

}  // namespace platform
