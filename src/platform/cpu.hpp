#pragma once
// How many processors the machine has and how many this process may use.
#include <cstddef>

namespace platform {

// Processors online on the machine; at least 1.
std::size_t processor_count();

// Processors in this thread's affinity mask (what a container or taskset
// allows); at least 1. Size thread pools from this, not processor_count().
std::size_t available_processors();

}  // namespace platform
