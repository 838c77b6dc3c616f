// The worker start hook: many workers starting at once all see one mask.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/tasks.hpp"
#include "voxel_core/fluid/affinity.hpp"

namespace voxel_core_fluid_affinity_test {

namespace {

TEST(FluidAffinity, SixteenWorkersStartingAtOnceShareOneMask) {
    // Declared outside the pool's block, so the counter and the slots outlive the pool even when
    // the assertion returns early.
    std::atomic<int> started{0};
    std::vector<std::uint64_t> seen(16, 1);
    {
        engine::TaskPool pool("pin-test", 16, [&](std::size_t index) {
            voxel_core::fluid::pin_worker_thread();
            seen[index] = voxel_core::fluid::performance_core_mask();
            // Counted only after the slot is written, so a count of 16 means every slot can be
            // read.
            started.fetch_add(1);
        });
        // A hook that never runs fails the assertion instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started.load() < 16 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(started.load(), 16);
    }
    for (const std::uint64_t m : seen) EXPECT_EQ(m, voxel_core::fluid::performance_core_mask());
}

}  // namespace

}  // namespace voxel_core_fluid_affinity_test
