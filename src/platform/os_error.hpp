#pragma once
// Turns an errno value into the error value the rest of the system handles.
#include <string_view>

#include "base/error.hpp"

namespace platform {

// kind follows the errno (ENOENT -> NotFound, EEXIST -> AlreadyExists,
// EWOULDBLOCK/EBUSY -> Busy, else Io); the message reads
// "<what>: <description> (os error <n>)".
base::Error os_error(std::string_view what, int err);

// The same, for the errno of the call that just failed.
base::Error last_os_error(std::string_view what);

}  // namespace platform
