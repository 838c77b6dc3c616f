#include "platform/file_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/os_error.hpp"

namespace platform {

base::Result<FileLock> lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(last_os_error("open " + path.string()));
    // flock locks belong to the open file description, so a second open of the
    // same file in this process conflicts too, unlike POSIX record locks.
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd), path);
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK)
            return base::fail(base::ErrorKind::Busy, path.string() + " is locked by another holder");
        return std::unexpected(last_os_error("flock " + path.string()));
    }
}

}  // namespace platform
