#include "platform/clock.hpp"

#include <cerrno>
#include <ctime>

#include <sys/prctl.h>

namespace platform {

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr std::int64_t SPIN_NS = 1'000'000;

timespec to_timespec(std::int64_t ns) {
    return timespec{static_cast<time_t>(ns / NS_PER_S), static_cast<long>(ns % NS_PER_S)};
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

std::int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

std::int64_t thread_cpu_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

void sleep_until(std::int64_t deadline_ns) {
    // Slack is per thread; the default 50 us lets the kernel wake us late.
    thread_local bool slack_lowered = false;
    if (!slack_lowered) {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slack_lowered = true;
    }
    // now + SPIN_NS cannot overflow, unlike deadline_ns - SPIN_NS for a far-past deadline.
    if (deadline_ns > monotonic_ns() + SPIN_NS) {
        const timespec ts = to_timespec(deadline_ns - SPIN_NS);
        // Absolute: a restart after a signal keeps the same deadline.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    while (monotonic_ns() < deadline_ns) cpu_relax();
}

}  // namespace platform
