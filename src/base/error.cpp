/*
 * Gives error kinds their readable names and ends the process when a failure that was ruled out
 * happens after all.
 */
#include "base/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace base {

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InvalidArgument: return "invalid argument";
        case ErrorKind::OutOfRange: return "out of range";
        case ErrorKind::Truncated: return "truncated";
        case ErrorKind::Corrupt: return "corrupt";
        case ErrorKind::NotFound: return "not found";
        case ErrorKind::AlreadyExists: return "already exists";
        case ErrorKind::Busy: return "busy";
        case ErrorKind::Io: return "i/o";
        case ErrorKind::Unsupported: return "unsupported";
        case ErrorKind::Internal: return "internal";
    }
    // Reached only by a value that is no enumerator, such as one cast from an integer.
    return "unknown";
}

void failed_unexpectedly(const Error& error, std::string_view why) {
    // The precision bounds each text, as a string_view need not end in a zero byte.
    std::fprintf(stderr, "internal error: %.*s, yet: %.*s\n", static_cast<int>(why.size()), why.data(),
                 static_cast<int>(error.message.size()), error.message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace base
