#pragma once
// A monotonic clock, the calling thread's processor time, and a sleep that wakes close to,
// never before, a deadline.
#include <cstdint>

namespace platform {

// Nanoseconds of CLOCK_MONOTONIC: steady, unaffected by clock changes,
// meaningful only as differences.
std::int64_t monotonic_ns();

// Nanoseconds the calling thread has run on a processor: unlike the monotonic clock, it does
// not count the time the thread waited for one.
std::int64_t thread_cpu_ns();

// Returns once monotonic_ns() >= deadline_ns. Sleeps on the absolute deadline
// (so time lost to wake-up latency does not add up over a loop) until about
// 1 ms before it, with this thread's timer slack lowered, then spins the rest.
void sleep_until(std::int64_t deadline_ns);

}  // namespace platform
