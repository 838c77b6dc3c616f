#pragma once
// Keeps simulation threads on the fastest cores of machines whose processors differ in capacity.
#include <cstdint>

namespace voxel_core::fluid {

// The performance-core mask of this machine, computed once per process (0: no such distinction).
std::uint64_t performance_core_mask();

// A worker's start hook: pins the calling thread to the performance cores when there are any.
void pin_worker_thread();

}  // namespace voxel_core::fluid
