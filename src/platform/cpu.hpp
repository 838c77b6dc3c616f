#pragma once
// How many processors the machine has and how many this process may use.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Processors online on the machine; at least 1.
std::size_t processor_count();

// Processors in this thread's affinity mask (what a container or taskset
// allows); at least 1. Size thread pools from this, not processor_count().
std::size_t available_processors();

// The processors (index below 64) of the highest `cpu_capacity` class under `cpu_root` (a sysfs
// cpu folder holding cpuN/cpu_capacity); 0 when all share one class or nothing can be read.
std::uint64_t performance_core_mask_at(const std::string& cpu_root);

// Keeps the calling thread on those processors of `mask` it may already use; false, leaving the
// thread as it was, when it may use none of them or the system refuses.
bool pin_current_thread(std::uint64_t mask);

}  // namespace platform
