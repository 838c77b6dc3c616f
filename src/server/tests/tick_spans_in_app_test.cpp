// The timing series of the whole server in the process: the pieces of the tick that are timed
// on their own get their samples in the ticks that run them.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "server/impact/impacts.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server_tick_spans_in_app_test {

namespace {

using server::runtime::Span;

class TickSpansInApp : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = server::testing::ServerHarness::start();
        ASSERT_TRUE(started) << started.error().message;
        h.emplace(std::move(*started));
        h->step();
    }

    std::size_t samples(Span s) {
        return h->resource<server::runtime::SimTimings>().phase_ms[server::runtime::span_index(s)].size();
    }

    std::optional<server::testing::ServerHarness> h;
};

// Phases that run in every tick (the colliders' sync, the rebuild of the simulation regions) or
// every frame (the poll of the load tasks) are timed each time; the harness runs one tick a frame.
TEST_F(TickSpansInApp, EveryColliderSyncRegionRebuildAndPollOfTheLoadsIsTimed) {
    constexpr std::size_t FRAMES = 5;
    const std::vector<Span> spans = {Span::Colliders, Span::CollidersInsert, Span::CollidersSeams, Span::CollidersCover,
                                     Span::ChunkPoll, Span::SimRegions};
    std::vector<std::size_t> before;
    for (const Span s : spans) before.push_back(samples(s));
    h->step(FRAMES);
    for (std::size_t i = 0; i < spans.size(); ++i)
        EXPECT_EQ(samples(spans[i]) - before[i], FRAMES) << server::runtime::span_name(spans[i]);
}

// The drain of cells that earlier impacts left waiting is timed in the ticks that drain some,
// and adds nothing in a tick without any.
TEST_F(TickSpansInApp, TheDrainOfWaitingImpactCellsIsTimedWhenCellsWait) {
    auto& impacts = h->resource<server::impact::Impacts>();
    ASSERT_TRUE(impacts.waiting.empty());
    const std::size_t idle = samples(Span::ImpactWait);
    const std::size_t ticks = samples(Span::Impacts);
    h->step(3);
    EXPECT_EQ(samples(Span::ImpactWait), idle) << "nothing waited";
    EXPECT_EQ(samples(Span::Impacts), ticks + 3) << "the impact system ran";
    // Cells far outside the loaded world: the drain takes them and finds no block.
    for (std::int32_t i = 0; i < 3; ++i) {
        const voxel_core::BlockPos cell{100000 + i, 10, 100000};
        impacts.waiting.push_back({cell, voxel_core::blocks::PLANKS});
        impacts.waiting_cells.insert(cell);
    }
    const std::uint64_t stale = impacts.stale;
    h->step();
    EXPECT_EQ(samples(Span::ImpactWait), idle + 1);
    EXPECT_TRUE(h->resource<server::impact::Impacts>().waiting.empty());
    EXPECT_EQ(h->resource<server::impact::Impacts>().stale, stale + 3);
    h->step();
    EXPECT_EQ(samples(Span::ImpactWait), idle + 1) << "the queue is empty again";
}

}  // namespace

}  // namespace server_tick_spans_in_app_test
