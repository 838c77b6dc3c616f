/*
 * Turns an errno value into an error kind plus a message, so "open x" with ENOENT gives NotFound
 * and "open x: No such file or directory (os error 2)".
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform {

namespace {

base::ErrorKind kind_of(int err) {
    switch (err) {
        case ENOENT: return base::ErrorKind::NotFound;
        case EEXIST: return base::ErrorKind::AlreadyExists;
        case EWOULDBLOCK:  // == EAGAIN on Linux
        case EBUSY: return base::ErrorKind::Busy;
        case EINVAL: return base::ErrorKind::InvalidArgument;
        case ENOSYS:
        case EOPNOTSUPP: return base::ErrorKind::Unsupported;
        default: return base::ErrorKind::Io;
    }
}

}  // namespace

base::Error os_error(std::string_view what, int err) {
    // strerrordesc_np is thread-safe, unlike strerror.
    const char* desc = ::strerrordesc_np(err);
    // desc is null for a number the C library does not know; the number is still printed.
    return base::Error{kind_of(err),
                       fmt::format("{}: {} (os error {})", what, desc ? desc : "unknown error", err)};
}

// Reads errno on entry, so call it before another system call can overwrite it.
base::Error last_os_error(std::string_view what) { return os_error(what, errno); }

}  // namespace platform
