/*
 * Reads and sets the calling thread's nice value and its batch scheduling through the system's
 * scheduler calls.
 */
#include "platform/priority.hpp"

#include <cerrno>

#include <sched.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace platform {

base::Status set_process_priority(int nice) {
    // The system would silently clamp an out-of-range value, 20 becoming 19, so it is refused here
    // instead.
    if (nice < NICE_MIN || nice > NICE_MAX)
        return base::fail(base::ErrorKind::InvalidArgument,
                          fmt::format("priority {} is outside {}..={}", nice, NICE_MIN, NICE_MAX));
    if (::setpriority(PRIO_PROCESS, 0, nice) != 0) return std::unexpected(last_os_error("setpriority"));
    return {};
}

base::Result<int> process_priority() {
    // -1 is also a valid value, so only errno tells failure apart.
    errno = 0;
    const int v = ::getpriority(PRIO_PROCESS, 0);
    if (v == -1 && errno != 0) return std::unexpected(last_os_error("getpriority"));
    return v;
}

base::Status set_thread_batch_scheduling() {
    // SCHED_BATCH accepts only a static priority of 0, which the empty braces give.
    const sched_param param{};
    // 0 is the calling thread, not the process.
    if (::sched_setscheduler(0, SCHED_BATCH, &param) != 0) return std::unexpected(last_os_error("sched_setscheduler"));
    return {};
}

// A failed query returns -1, which is not SCHED_BATCH, and so reads as false.
bool thread_batch_scheduled() { return ::sched_getscheduler(0) == SCHED_BATCH; }

}  // namespace platform
