#pragma once
// Waiting for a process that is not our child to end (the program that started us, say).
#include <chrono>

#include <sys/types.h>

#include "base/error.hpp"

namespace platform {

// True once the process has ended (or was never there), false when the timeout passed first.
// Waits on a pidfd, so it needs no polling and no parent-child relation.
base::Result<bool> wait_for_process_exit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace platform
