#include "platform/priority.hpp"

#include <cerrno>

#include <sys/resource.h>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace platform {

base::Status set_process_priority(int nice) {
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

}  // namespace platform
