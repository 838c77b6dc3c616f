#pragma once
// One process at a time per world folder, and the counts of warnings and
// errors logged during the run.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <variant>

#include "base/error.hpp"
#include "platform/file_lock.hpp"

namespace server::world_lock {

inline constexpr std::string_view LOCK_FILE_NAME = "session.lock";

struct WorldInUse {};

// Locked (the lock, held while it lives), in use, or an error.
using WorldLock = std::variant<platform::FileLock, WorldInUse, base::Error>;

// Creates the folder and its parents and takes session.lock without waiting.
WorldLock lock_world_folder(const std::filesystem::path& folder);

// There is no stray-packet counter: the transport drops a packet it cannot process into the
// sender's statistics and never logs it as an error, so every error event is a log error.
struct LogCounters {
    std::atomic<std::uint64_t> log_warnings{0};
    std::atomic<std::uint64_t> log_errors{0};
};

LogCounters& log_counters();

// Installs the counting layer into the logging; it keeps no state of its own.
void install_log_counter_layer();

}  // namespace server::world_lock
