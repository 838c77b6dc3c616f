#pragma once
// Names of threads as debuggers, top and the logs show them.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace platform {

// The system keeps at most this many bytes of a name.
inline constexpr std::size_t THREAD_NAME_MAX = 15;

// name cut to THREAD_NAME_MAX bytes without splitting a UTF-8 sequence, and
// at the first NUL.
std::string_view thread_name_prefix(std::string_view name);

// Names the calling thread with thread_name_prefix(name).
base::Status set_thread_name(std::string_view name);
base::Result<std::string> current_thread_name();

}  // namespace platform
