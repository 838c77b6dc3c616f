/*
 * Wraps two single-step renames, one swapping two paths and one moving a path onto another, with
 * failures given as error values.
 */
#include "platform/path_swap.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

#include "platform/os_error.hpp"

namespace platform {

base::Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    const int err = errno;
    // A file system without exchange support may answer EINVAL, which os_error would class as
    // InvalidArgument; the kind is set here so that callers see Unsupported.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)
        return base::fail(base::ErrorKind::Unsupported, os_error("exchange " + a.string(), err).message);
    return std::unexpected(os_error("exchange " + a.string() + " and " + b.string(), err));
}

base::Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::unexpected(last_os_error("rename " + from.string() + " to " + to.string()));
}

}  // namespace platform
