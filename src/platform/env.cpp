/*
 * Reads and changes this process's environment under one process-wide mutex. Each call checks its
 * arguments first, then copies the views into strings, because the C functions need NUL-terminated
 * text, and only then takes the lock. Code that calls getenv or setenv directly does not take this
 * mutex, so it is not serialised with these functions.
 */
#include "platform/env.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/os_error.hpp"

namespace platform {

namespace {

// getenv/setenv are not safe against each other; serialise our own uses.
std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}

bool valid_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    if (!valid_name(name)) return std::nullopt;
    const std::string key(name);
    std::lock_guard lock(env_mutex());
    const char* value = std::getenv(key.c_str());
    if (!value) return std::nullopt;
    // Copied while the lock is still held: a later setenv or unsetenv may invalidate the pointer
    // getenv returned.
    return std::string(value);
}

base::Status set_env(std::string_view name, std::string_view value) {
    if (!valid_name(name) || value.find('\0') != std::string_view::npos)
        return base::fail(base::ErrorKind::InvalidArgument, "setenv: invalid name or value");
    const std::string key(name);
    const std::string val(value);
    std::lock_guard lock(env_mutex());
    if (::setenv(key.c_str(), val.c_str(), 1) != 0) return std::unexpected(last_os_error("setenv"));
    return {};
}

base::Status unset_env(std::string_view name) {
    if (!valid_name(name)) return base::fail(base::ErrorKind::InvalidArgument, "unsetenv: invalid name");
    const std::string key(name);
    std::lock_guard lock(env_mutex());
    if (::unsetenv(key.c_str()) != 0) return std::unexpected(last_os_error("unsetenv"));
    return {};
}

}  // namespace platform
