#pragma once
// Locks on single bytes of a shared file, owned by the open file itself (not the process), so
// two handles in one process exclude each other; and whether a process id names a live process.
#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace platform {

// Opens an existing regular file for reading and writing; a missing file, a symbolic link or
// anything but a regular file is refused. Never creates it.
base::Result<UniqueFd> open_existing_lock_file(const std::filesystem::path& path);

// An exclusive lock on the byte at `offset`, without waiting: false when another handle holds it.
base::Result<bool> try_lock_byte(int fd, std::uint64_t offset);
void unlock_byte(int fd, std::uint64_t offset);

// True for the id of a process that exists and has not ended (a zombie has ended). Zero,
// negative ids, ids above the system's largest and the ids of a process's other threads are
// never running.
bool process_running(std::int64_t pid);

}  // namespace platform
