/*
 * Takes exclusive flock locks on a file or a folder and hands them out as FileLock objects. Both
 * functions open a descriptor of their own, try the lock without waiting and move the descriptor
 * into the result, so the lock lasts while that descriptor stays open. Releasing it leaves the
 * lock file on disk.
 */
#include "platform/file_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/os_error.hpp"

namespace platform {

namespace {

// flock locks belong to the open file description, so a second open of the
// same file in this process conflicts too, unlike POSIX record locks.
base::Status lock_without_waiting(const UniqueFd& fd, const std::filesystem::path& path) {
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK)
            return base::fail(base::ErrorKind::Busy, path.string() + " is locked by another holder");
        return std::unexpected(last_os_error("flock " + path.string()));
    }
}

}  // namespace

base::Result<FileLock> lock_file(const std::filesystem::path& path, LockLinks links) {
    const int no_follow = links == LockLinks::Refuse ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | no_follow, 0644));
    // O_NOFOLLOW concerns only the last part of the path; links among the folders above it are
    // still followed.
    if (!fd && errno == ELOOP && no_follow != 0)
        return base::fail(base::ErrorKind::Io, path.string() + " is a link, not a lock file of its own");
    if (!fd) return std::unexpected(last_os_error("open " + path.string()));
    // On failure the local UniqueFd closes the descriptor, but a file just created by the open
    // remains.
    if (auto locked = lock_without_waiting(fd, path); !locked) return std::unexpected(locked.error());
    return FileLock(std::move(fd), path);
}

base::Result<FileLock> lock_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error("open " + folder.string()));
    if (auto locked = lock_without_waiting(fd, folder); !locked) return std::unexpected(locked.error());
    return FileLock(std::move(fd), folder);
}

}  // namespace platform
