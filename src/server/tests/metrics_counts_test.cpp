// Per-tick counts, their rolling window and the series summary.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "server/creatures/components.hpp"
#include "server/debris/debris.hpp"
#include "server/metrics/counts/counts.hpp"
#include "server/metrics/figures/figures.hpp"
#include "server/metrics/report/document.hpp"

namespace server_metrics_counts_test {

namespace {

using namespace server::metrics;
using namespace server::metrics::counts;
using base::json::Value;

// With the flag true, a series is cut in blocks and not one sample per push. The push that would
// make 1280 entries leaves the newest 640, here the values 640 to 1279, and the next 639 pushes
// grow it back to 1279.
TEST(MetricsCounts, BoundedSeriesKeepsTheNewestWindow) {
    std::vector<float> s;
    for (int i = 0; i < 1279; ++i) push_sample(s, static_cast<float>(i), true);
    EXPECT_EQ(s.size(), 1279u);
    push_sample(s, 1279.0f, true);
    ASSERT_EQ(s.size(), 640u);
    EXPECT_EQ(s.front(), 640.0f);
    EXPECT_EQ(s.back(), 1279.0f);
    for (int i = 0; i < 639; ++i) push_sample(s, 0.0f, true);
    EXPECT_EQ(s.size(), 1279u);

    // With the flag false nothing is dropped: 2000 samples go past the 1280 mark and all stay.
    std::vector<float> run;
    for (int i = 0; i < 2000; ++i) push_sample(run, 1.0f, false);
    EXPECT_EQ(run.size(), 2000u);
}

TEST(MetricsCounts, CellsMovedReadsOnlyActiveRows) {
    // One value per cell of a 32 x 32 x 32 chunk, indexed as x + z * 32 + y * 1024.
    std::vector<std::int32_t> a(32768, 0);
    std::vector<std::int32_t> b(32768, 7);  // every cell moved, but only some rows are active
    a[3 + 5 * 32 + 2 * 1024] = 4;            // row (y 2, z 5)
    a[31 + 5 * 32 + 2 * 1024] = -1;
    a[0 + 6 * 32 + 2 * 1024] = 9;            // row (2, 6): inactive
    FluidChunkWork ra{a, {}};
    // The mask index is y and the bit is z. In row (2, 5) the cells x = 3 and x = 31 count, the
    // second although its value is negative, which makes 2.
    ra.row_masks[2] = 1u << 5;
    FluidChunkWork rb{b, {}};
    // Bits 0 and 31 of the last mask are two full rows of 32 nonzero cells, so 64, and they check
    // both ends of the mask.
    rb.row_masks[31] = (1u << 31) | 1u;
    const std::vector<FluidChunkWork> records = {ra, rb};
    EXPECT_EQ(cells_moved(records), 2u + 64u);
    EXPECT_EQ(cells_moved(std::span(records).first(1)), 2u);
    EXPECT_EQ(cells_moved({}), 0u);
}

// The second argument is the step number. A repeated number adds nothing, so the 9 is ignored, and
// the jump from 1 to 3 leaves no filler entry for step 2.
TEST(MetricsCounts, FluidStepSampledOncePerStep) {
    Counts c;
    note_fluid_step(c, 0, 5);  // no step completed yet
    EXPECT_TRUE(c.cells_moved.empty());
    note_fluid_step(c, 1, 5);
    note_fluid_step(c, 1, 9);
    note_fluid_step(c, 3, 2);
    EXPECT_EQ(c.cells_moved, (std::vector<float>{5.0f, 2.0f}));
    EXPECT_EQ(c.last_fluid_step, 3u);
}

TEST(MetricsCounts, PlayersCountedEveryTick) {
    engine::World world;
    sample_counts(world);  // without Counts nothing happens
    world.insert_resource(Counts{});
    // An empty world still adds a 0 to each series, so the three series stay the same length and
    // index i means the same sample in each.
    sample_counts(world);
    world.spawn(game::protocol::PlayerId{1});
    world.spawn(game::protocol::PlayerId{2});
    world.spawn(server::debris::Debris{});
    for (int i = 0; i < 3; ++i) world.spawn(server::creatures::Creature{});
    sample_counts(world);
    const Counts& c = world.resource<Counts>();
    EXPECT_EQ(c.players, (std::vector<float>{0.0f, 2.0f}));
    EXPECT_EQ(c.debris, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(c.creatures, (std::vector<float>{0.0f, 3.0f}));
    EXPECT_EQ(*entities_section(world).at_pointer("/players/max"), Value(2.0));
    EXPECT_EQ(*entities_section(world).at_pointer("/debris/samples"), Value(2u));
    EXPECT_EQ(*entities_section(world).at_pointer("/creatures/max"), Value(3.0));
}

TEST(MetricsCounts, CountersJson) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> one = {3.0f};
    const std::vector<float> with_nan = {1.0f, nan};
    // An empty series has no maximum or percentile, hence null and not 0, while the sample count
    // is a real 0.
    EXPECT_EQ(report::report_text(counters_json({})),
              "{\n  \"max\": null,\n  \"p50\": null,\n  \"p99\": null,\n  \"samples\": 0\n}");
    EXPECT_EQ(report::report_text(counters_json(one)),
              "{\n  \"max\": 3.0,\n  \"p50\": 3.0,\n  \"p99\": 3.0,\n  \"samples\": 1\n}");
    // NaN sorts last: it reaches max and p99, p50 stays a number.
    const Value v = counters_json(with_nan);
    // JSON has no NaN, so a figure that comes out as NaN is written as null.
    EXPECT_TRUE(v.find("max")->is_null());
    EXPECT_TRUE(v.find("p99")->is_null());
    EXPECT_EQ(*v.find("p50"), Value(1.0));
    // Without Counts every series reads as empty.
    engine::World world;
    EXPECT_EQ(*water_section(world).find("cells_moved"), counters_json({}));
}

}  // namespace

}  // namespace server_metrics_counts_test
