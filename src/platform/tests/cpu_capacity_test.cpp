// The performance-core mask read from a fake sysfs cpu folder.
#include <sched.h>

#include <bit>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cpu.hpp"
#include "platform/tests/temp_dir.hpp"

namespace platform_cpu_capacity_test {

namespace {

// A null capacity makes the processor's folder without its cpu_capacity file.
void write_cpus(const std::filesystem::path& root, const std::vector<std::pair<int, const char*>>& cpus) {
    for (const auto& [index, capacity] : cpus) {
        const auto dir = root / ("cpu" + std::to_string(index));
        std::filesystem::create_directories(dir);
        if (capacity != nullptr) std::ofstream(dir / "cpu_capacity") << capacity << "\n";
    }
    std::filesystem::create_directories(root / "cpufreq");  // not a processor
}

TEST(CpuCapacity, HighestClassBelowSixtyFour) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, const char*>> cpus;
        std::uint64_t mask;
    };
    // Bit i stands for cpu i: with 1024 on cpus 2 and 3 the mask is 0b1100. Equal capacities give
    // 0, and so does one missing or malformed value. Cpu 64 does not even raise the maximum, so
    // cpu 1 still wins with 0b10.
    const std::vector<Case> cases = {
        {"uniform", {{0, "1024"}, {1, "1024"}, {2, "1024"}}, 0},
        {"two classes", {{0, "512"}, {1, "512"}, {2, "1024"}, {3, "1024"}}, 0b1100},
        {"three classes", {{0, "300"}, {1, "1024"}, {2, "700"}, {5, "1024"}}, 0b100010},
        {"a processor past 63 is left out", {{0, "512"}, {1, "1024"}, {64, "2048"}}, 0b10},
        {"unreadable", {{0, "512"}, {1, nullptr}}, 0},
        {"garbage", {{0, "512"}, {1, "fast"}}, 0},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so no processor of an earlier one lingers.
        platform_test::TempDir dir;
        write_cpus(dir.path(), c.cpus);
        EXPECT_EQ(platform::performance_core_mask_at(dir.path().string()), c.mask) << c.name;
    }
    EXPECT_EQ(platform::performance_core_mask_at("/nonexistent/cpu/root"), 0u);
}

// Pid 0 means the calling thread, so the answer depends on where this is called. Processors from
// 64 up are dropped.
std::uint64_t allowed_mask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(0, sizeof(set), &set), 0);
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        if (CPU_ISSET(i, &set)) mask |= std::uint64_t{1} << i;
    }
    return mask;
}

TEST(CpuCapacity, PinningToEveryAllowedProcessorWorks) {
    const std::uint64_t mask = allowed_mask();
    // Affinity belongs to a thread; pinning a short-lived one leaves the test runner's own mask
    // alone.
    std::thread t([mask] { EXPECT_TRUE(platform::pin_current_thread(mask)); });
    t.join();
}

// A host's narrower mask (taskset) holds: the pin never adds processors the thread may not use.
TEST(CpuCapacity, PinningStaysInsideTheThreadsMask) {
    const std::uint64_t all = allowed_mask();
    if (std::popcount(all) < 2) GTEST_SKIP() << "needs two processors in the mask";
    // Adding 1 to the complement negates, which leaves the lowest set bit: 0b1100 gives 0b0100,
    // and others becomes 0b1000.
    const std::uint64_t mine = all & (~all + 1);  // the lowest allowed processor
    const std::uint64_t others = all & ~mine;
    std::thread t([&] {
        ASSERT_TRUE(platform::pin_current_thread(mine));
        // Succeeds because the masks overlap, yet the thread keeps its one processor.
        EXPECT_TRUE(platform::pin_current_thread(all));
        EXPECT_EQ(allowed_mask(), mine) << "pinned to a mask holding its processor and others";
        // No overlap is left here, so the pin fails and the mask stays as it was.
        EXPECT_FALSE(platform::pin_current_thread(others));
        EXPECT_EQ(allowed_mask(), mine) << "pinned to a mask without its processor";
        // Asked inside the pinned thread, the count follows its mask, not the machine.
        EXPECT_EQ(platform::available_processors(), 1u);
    });
    t.join();
}

}  // namespace

}  // namespace platform_cpu_capacity_test
