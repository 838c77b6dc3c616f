#pragma once
// Scheduling priority of this process.
#include "base/error.hpp"

namespace platform {

inline constexpr int NICE_MIN = -20;  // most favoured
inline constexpr int NICE_MAX = 19;

// A favoured priority for programs whose ticks or frames must not stall.
inline constexpr int NICE_ABOVE_NORMAL = -5;

// Sets the nice value (NICE_MIN..=NICE_MAX). Linux keeps it per thread: this
// sets the calling thread's, which threads started later inherit, so call it
// at start-up before any other thread exists. Raising priority without the
// privilege is refused with an error value; the program goes on as it was.
base::Status set_process_priority(int nice);

// The calling thread's nice value.
base::Result<int> process_priority();

// Marks the calling thread as background work (SCHED_BATCH, its nice value kept): when it
// wakes it does not preempt the thread running on that core, so a tick thread that hands a
// sleeping worker a job keeps running. No privilege is needed.
base::Status set_thread_batch_scheduling();

// Whether the calling thread is marked so.
bool thread_batch_scheduled();

}  // namespace platform
