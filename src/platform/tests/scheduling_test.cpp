/*
 * Checks clocks, nice values, batch scheduling and thread names against the running kernel. What
 * alters a thread is done in a throwaway thread or a death-test child, so the runner's own
 * priority, policy and name stay as they were for later tests.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/priority.hpp"
#include "platform/thread_name.hpp"

namespace platform_scheduling_test {

namespace {

TEST(Clock, SleepUntilNeverWakesBeforeTheDeadline) {
    // The offsets run from a second in the past to 10 ms ahead and lie close together around 1 ms,
    // where sleeping gives way to spinning.
    const std::int64_t offsets_ns[] = {-1'000'000'000, -1, 0, 1, 50'000, 999'999, 1'000'000, 1'500'000,
                                       3'000'000, 10'000'000};
    for (const auto offset : offsets_ns) {
        const std::int64_t deadline = platform::monotonic_ns() + offset;
        platform::sleep_until(deadline);
        EXPECT_GE(platform::monotonic_ns(), deadline) << offset;
    }
    platform::sleep_until(0);  // long past: returns at once
    // Working out deadline minus now would overflow here, since now is above zero; the call must
    // still return.
    platform::sleep_until(std::numeric_limits<std::int64_t>::min());
}

TEST(Clock, MonotonicNeverGoesBack) {
    std::int64_t last = platform::monotonic_ns();
    EXPECT_GT(last, 0);
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t now = platform::monotonic_ns();
        // Equal readings are accepted, as two calls may fall on the same clock value.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(Priority, LoweringIsAllowedAndOutOfRangeRefused) {
    // Nice values are per thread on Linux: change a throwaway thread's only.
    std::thread t([] {
        const int start = platform::process_priority().value();
        // At NICE_MAX there is no room to go lower, so the same value is set again. Raising the
        // number needs no privilege; going back down may, which is why nothing is restored.
        const int lower = start < platform::NICE_MAX ? start + 1 : start;
        ASSERT_TRUE(platform::set_process_priority(lower));
        EXPECT_EQ(platform::process_priority().value(), lower);

        for (const int bad : {platform::NICE_MIN - 1, platform::NICE_MAX + 1, 1000}) {
            const auto r = platform::set_process_priority(bad);
            ASSERT_FALSE(r) << bad;
            EXPECT_EQ(r.error().kind, base::ErrorKind::InvalidArgument);
        }
        // The refused values must leave the nice value where the accepted call put it.
        EXPECT_EQ(platform::process_priority().value(), lower);
    });
    t.join();
}

TEST(Priority, BatchSchedulingIsPerThreadAndKeepsTheNiceValue) {
    // Read first, because the runner itself may have been started under batch scheduling.
    const bool main_before = platform::thread_batch_scheduled();
    std::thread t([] {
        const int nice = platform::process_priority().value();
        ASSERT_TRUE(platform::set_thread_batch_scheduling());
        EXPECT_TRUE(platform::thread_batch_scheduled());
        EXPECT_EQ(platform::process_priority().value(), nice);
    });
    t.join();
    EXPECT_EQ(platform::thread_batch_scheduled(), main_before) << "the calling thread only";
}

TEST(Clock, ThreadProcessorTimeLeavesOutSleep) {
    const std::int64_t cpu0 = platform::thread_cpu_ns();
    const std::int64_t wall0 = platform::monotonic_ns();
    platform::sleep_until(wall0 + 20'000'000);
    const std::int64_t slept_cpu = platform::thread_cpu_ns() - cpu0;
    // The sleep spins its last millisecond, so a little processor time is counted.
    EXPECT_LT(slept_cpu, 10'000'000);
    volatile std::uint64_t sink = 0;
    // The loop runs on processor time, not elapsed time, so a loaded machine makes it longer
    // without failing the check.
    const std::int64_t busy0 = platform::thread_cpu_ns();
    while (platform::thread_cpu_ns() - busy0 < 5'000'000) sink = sink + 1;
    EXPECT_GE(platform::thread_cpu_ns() - cpu0, slept_cpu + 5'000'000);
}

TEST(PriorityDeathTest, RaisingWithoutPrivilegeIsAnErrorNotACrash) {
    // This style starts the test program anew for the child instead of only forking, which matters
    // once threads have been in use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process: give up root if we have it, then ask for the top priority.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);  // cannot drop: nothing to check
            const auto r = platform::set_process_priority(platform::NICE_MIN);
            std::_Exit(!r && r.error().message.find("setpriority") != std::string::npos ? 0 : 1);
        },
        [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2); },
        "");
}

TEST(ThreadName, PrefixCutsAtFifteenBytesOnACharacterBoundary) {
    struct Case {
        std::string_view name, want;
    };
    // The kernel keeps 16 bytes for a thread name with its closing zero, hence 15. Fourteen
    // letters and a 2-byte character make 16, so the whole character goes and 14 bytes remain.
    const Case cases[] = {
        {"main", "main"},
        {"", ""},
        {"exactly-15-byte", "exactly-15-byte"},
        {"sixteen-bytes-xx", "sixteen-bytes-x"},
        {"aaaaaaaaaaaaaa\xc3\xa9", "aaaaaaaaaaaaaa"},           // 2-byte char straddles the cut
        {"aaaaaaaaaaaaa\xe2\x82\xac", "aaaaaaaaaaaaa"},         // 3-byte char straddles the cut
        {"aaaaaaaaaaaa\xe2\x82\xac", "aaaaaaaaaaaa\xe2\x82\xac"},  // ends exactly at 15
        {"aaaaaaaaaaaa\xf0\x9f\x8c\xb2x", "aaaaaaaaaaaa"},      // 4-byte char straddles the cut
        {std::string_view("io\0pool", 7), "io"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::thread_name_prefix(c.name), c.want) << c.name;
}

TEST(ThreadName, SetsTheCallingThreadsName) {
    std::string got;
    std::thread t([&] {
        // "compute-worker-" is exactly 15 bytes, so the accented letter after it is dropped whole.
        ASSERT_TRUE(platform::set_thread_name("compute-worker-\xc3\xa9-12"));
        got = platform::current_thread_name().value();
    });
    t.join();
    EXPECT_EQ(got, "compute-worker-");
    std::thread u([&] {
        // Two accented letters of 2 bytes each bring this name to 10 bytes, so it comes back
        // uncut.
        ASSERT_TRUE(platform::set_thread_name("io \xc3\xa9t\xc3\xa9 1"));
        got = platform::current_thread_name().value();
    });
    u.join();
    EXPECT_EQ(got, "io \xc3\xa9t\xc3\xa9 1");
}

}  // namespace

}  // namespace platform_scheduling_test
