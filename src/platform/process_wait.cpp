/*
 * Waits for a process to end by opening a pidfd for it and polling that descriptor, which turns
 * readable when the process exits. The deadline is fixed once, so a retry after a signal waits
 * only for what is left of the timeout.
 */
#include "platform/process_wait.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace platform {

base::Result<bool> wait_for_process_exit(pid_t pid, std::chrono::milliseconds timeout) {
    if (pid <= 0) return base::fail(base::ErrorKind::InvalidArgument, "wait: not a process id");
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) {
        if (errno == ESRCH) return true;
        return std::unexpected(last_os_error("pidfd_open"));
    }
    UniqueFd pidfd(static_cast<int>(fd));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up, so 0.4 ms left becomes 1 and poll does not return before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd.get(), POLLIN, 0};
        // A negative count would make poll wait without limit; a passed deadline becomes 0, a
        // single check.
        const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 1 << 30))));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return std::unexpected(last_os_error("poll pidfd"));
    }
}

}  // namespace platform
