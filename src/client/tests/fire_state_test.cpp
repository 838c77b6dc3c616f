// The fire clock, the cell heat, the burning-cell merge and the fire plugin's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/fire/clusters.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/light/light_plugin.hpp"
#include "engine/default_plugins.hpp"

namespace client_fire_state_test {

using namespace client::fire;
using client::light::LightClock;

namespace {

// Burnout of a cell that still has fuel: the merge test expects exactly this value on a newly seen
// fuelled cell.
constexpr float INF = std::numeric_limits<float>::infinity();

// The default fuel of 2 makes a cell that keeps burning; a test passes 0 to get one whose fuel is
// gone, which is what makes the merge set a burnout.
FlameCell flame(std::int32_t x, std::int32_t y, std::int32_t z, std::uint8_t fuel = 2) {
    FlameCell c;
    c.x = x;
    c.y = y;
    c.z = z;
    c.fuel = fuel;
    c.around = 0x41;
    return c;
}

// Builds a cell directly, without the merge, so a row can pair any start, flags and burnout. With
// the default infinite burnout no fade enters the heat.
BurningCell burning(float start, std::uint8_t flags, float burnout = INF, std::uint32_t seed = 7) {
    BurningCell c;
    c.start = start;
    c.flags = flags;
    c.burnout = burnout;
    c.seed = seed;
    return c;
}

// Restates the steady heat that cell_heat should give. The noise lies between -1 and 1, so the
// result stays within 0.9 to 1.1, and the factor 0.1 on t puts the noise knots 10 s apart.
float flicker(std::uint32_t seed, float t) { return 1.0f + 0.1f * vnoise(seed ^ 0x57414e44U, 0.1f * t); }

}  // namespace

TEST(FireClock, LiveFrozenAndAbsent) {
    const LightClock live = LightClock::live();
    // The clock wraps every 3600 s: 3725.5 - 3600 = 125.5.
    EXPECT_FLOAT_EQ(fire_clock(&live, 3725.5), 125.5f);
    const LightClock pinned = LightClock::pinned(-10.0f);
    // A pinned clock ignores the time passed in. Negative times wrap upward, -10 + 3600 = 3590,
    // and more than one turn is taken off where needed, as 7200.25 gives 0.25 below.
    EXPECT_FLOAT_EQ(fire_clock(&pinned, 99.0), 3590.0f);
    const LightClock late = LightClock::pinned(7200.25f);
    EXPECT_FLOAT_EQ(fire_clock(&late, 99.0), 0.25f);
    EXPECT_EQ(fire_clock(nullptr, 500.0), 0.0f);
    // A hair below zero never wraps onto 3600 itself.
    EXPECT_LT(wrap_fire(-1e-9f), 3600.0f);
}

// wrapdiff gives the shorter signed way round the 3600 s circle: 1 - 3599 = -3598, plus 3600 is 2.
// Exactly half a turn counts as negative, so 1800 - 0 gives -1800.
TEST(FireClock, WrappedDifference) {
    struct Row {
        float a, b, want;
    } rows[] = {{10, 5, 5}, {5, 10, -5}, {1, 3599, 2}, {3599, 1, -2}, {1800, 0, -1800}, {0, 1799, -1799}};
    for (const Row& r : rows) EXPECT_FLOAT_EQ(wrapdiff(r.a, r.b), r.want) << r.a << " - " << r.b;
}

TEST(FireClock, NoiseStaysInRangeAndMeetsItsKnots) {
    // The odd multiplier spreads the small counter over all 32 bits, so the range check doesn't
    // see just low inputs.
    for (std::uint32_t h = 0; h < 2000; ++h) {
        const float s = signed_hash(h * 2654435761u);
        ASSERT_GE(s, -1.0f);
        ASSERT_LT(s, 1.0f);
    }
    // At a whole t the noise equals the hash of seed ^ t, with nothing mixed in from the
    // neighbouring knot.
    EXPECT_FLOAT_EQ(vnoise(99, 4.0f), signed_hash(99 ^ 4));
    EXPECT_FLOAT_EQ(vnoise(99, 5.0f), signed_hash(99 ^ 5));
    // Halfway between knots the value is their plain average. A linear blend and a symmetric
    // smooth one both pass, so this doesn't fix the shape of the curve.
    const float mid = vnoise(99, 4.5f);
    EXPECT_FLOAT_EQ(mid, 0.5f * (signed_hash(99 ^ 4) + signed_hash(99 ^ 5)));
}

// The flare climbs in a straight line from 0.4 to 1.5 over 1.25 s, so one second in it is 0.4 +
// 1.1 * 0.8 = 1.28. A burnt-out cell keeps 18 % of its flicker; one second after burnout it is
// halfway there, at 0.59.
TEST(CellHeat, FlareSettleFlickerAndFade) {
    struct Row {
        const char* what;
        BurningCell cell;
        float t;
        float want;  // < -1: the flicker at t times -want - 1
    } rows[] = {
        {"igniting at its start", burning(100, CELL_IGNITING), 100.0f, 0.4f},
        {"one second in", burning(100, CELL_IGNITING), 101.0f, 1.28f},
        {"flare peak", burning(100, 0), 101.25f, 1.5f},
        {"settling", burning(100, 0), 102.5f, 1.3f},
        {"not begun", burning(100, CELL_IGNITING), 99.0f, 0.0f},
        {"start 1799 s ahead across the wrap", burning(1.0f, CELL_IGNITING), 3402.0f, 0.0f},
        {"steady: flicker", burning(100, CELL_STEADY), 200.0f, -2.0f},
        {"settled after 3.75 s", burning(100, 0), 104.0f, -2.0f},
        {"burnt out 1 s ago", burning(100, CELL_STEADY, 199.0f), 200.0f, -1.59f},
        {"burnt out long ago: 18 %", burning(100, CELL_STEADY, 150.0f), 200.0f, -1.18f},
        {"burnout ahead: no fade", burning(100, CELL_STEADY, 250.0f), 200.0f, -2.0f},
        {"NaN burnout: no fade", burning(100, CELL_STEADY, std::nanf("")), 200.0f, -2.0f},
    };
    for (const Row& r : rows) {
        // Decodes the table: -1.59 becomes flicker * 0.59 and -2 the full flicker, while values
        // from -1 up are compared as they stand.
        const float want = r.want < -1.0f ? flicker(r.cell.seed, r.t) * (-r.want - 1.0f) : r.want;
        EXPECT_NEAR(cell_heat(r.cell, r.t), want, 1e-5f) << r.what;
        if (r.want < -1.0f) {
            // Bounds the heat without the flicker helper, so a mistake shared by the helper and
            // cell_heat would still show if it left the 10 % band.
            EXPECT_GE(cell_heat(r.cell, r.t), 0.9f * (-r.want - 1.0f) - 1e-5f) << r.what;
            EXPECT_LE(cell_heat(r.cell, r.t), 1.1f * (-r.want - 1.0f) + 1e-5f) << r.what;
        }
    }
}

TEST(BurningCellsMerge, RescanKeepsSeedStartAndBurnout) {
    BurningCells bc;
    const ChunkPos c{1, 0, -2};
    const FlameCell first[] = {flame(1, 0, 0), flame(2, 0, 0, 0), flame(0, 1, 0)};
    bc.replace_chunk_cells(c, first, 10.0f);
    ASSERT_EQ(bc.total, 3u);
    // A copy, not a reference: the next scan replaces the chunk's cells, and the old ones are
    // needed for comparison.
    const auto before = bc.chunks.at(c);
    EXPECT_EQ(before[0].flags, CELL_IGNITING);
    EXPECT_EQ(before[0].burnout, INF);
    EXPECT_EQ(before[1].burnout, 10.0f) << "a new cell without fuel burns out at its start";
    EXPECT_EQ(before[1].start, 10.0f);
    // Emptied so that the check after the second scan sees just what that scan listed.
    bc.changed.clear();

    // The same cells later: seeds and starts kept, the fuel-less burnout kept, flags moved on.
    const FlameCell again[] = {flame(1, 0, 0, 0), flame(2, 0, 0, 0), flame(0, 1, 0)};
    bc.replace_chunk_cells(c, again, 75.0f);
    EXPECT_EQ(bc.total, 3u);
    EXPECT_EQ(bc.changed, std::vector<ChunkPos>{c});
    const auto& after = bc.chunks.at(c);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i].seed, before[i].seed);
        EXPECT_EQ(after[i].start, 10.0f);
        EXPECT_EQ(after[i].flags, CELL_STEADY) << "65 s in: steady, no longer igniting";
    }
    EXPECT_EQ(after[0].burnout, 75.0f) << "fuel gone at this scan";
    EXPECT_EQ(after[1].burnout, 10.0f) << "an earlier burnout is kept";
    // Two cells drop out of this scan, so the total falls to 1. The remaining one has no fuel for
    // the second time and keeps burnout 75 instead of moving to 80.
    const FlameCell later[] = {flame(1, 0, 0, 0)};
    bc.replace_chunk_cells(c, later, 80.0f);
    EXPECT_EQ(bc.chunks.at(c)[0].burnout, 75.0f);
    EXPECT_EQ(bc.total, 1u);

    // A cell that vanished and comes back is new.
    const FlameCell back[] = {flame(1, 0, 0), flame(0, 1, 0)};
    bc.replace_chunk_cells(c, back, 90.0f);
    EXPECT_EQ(bc.chunks.at(c)[1].start, 90.0f);
    EXPECT_EQ(bc.chunks.at(c)[0].start, 10.0f);
}

TEST(BurningCellsMerge, EmptyScansForgetAndSettle) {
    BurningCells bc;
    const ChunkPos c{0, 0, 0};
    bc.replace_chunk_cells(c, {}, 1.0f);
    EXPECT_TRUE(bc.chunks.empty());
    EXPECT_EQ(bc.changed, std::vector<ChunkPos>{c}) << "an empty scan still lists the chunk";
    // Emptied again, so that an entry found after forget_chunk could only come from that call.
    bc.changed.clear();
    bc.forget_chunk(c);
    EXPECT_TRUE(bc.changed.empty()) << "forgetting a chunk without entry changes nothing";

    const FlameCell cells[] = {flame(4, 4, 4)};
    bc.replace_chunk_cells(c, cells, 5.0f);
    bc.replace_chunk_cells(c, cells, 5.0f);
    EXPECT_EQ(bc.changed.size(), 1u) << "each chunk at most once";
    // Settling at the cell's own start time skips the flare: with age 0 an igniting cell would
    // give 0.4, but the steady flag leads straight to the flicker.
    bc.settle_cells_at(c, 5.0f);
    EXPECT_EQ(bc.chunks.at(c)[0].flags, CELL_STEADY);
    EXPECT_NEAR(cell_heat(bc.chunks.at(c)[0], 5.0f), flicker(bc.chunks.at(c)[0].seed, 5.0f), 1e-6f)
        << "settled under a frozen clock: the flicker at once";
    bc.forget_chunk(c);
    EXPECT_EQ(bc.total, 0u);
    EXPECT_TRUE(bc.chunks.empty());
}

TEST(BurningCellsMerge, SeedDependsOnTheWorldPositionOnly) {
    BurningCells bc;
    const FlameCell one[] = {flame(3, 4, 5)};
    bc.replace_chunk_cells({0, 0, 0}, one, 0.0f);
    // The same local cell in the next chunk: chunks are 32 wide, so its world x is 32 + 3 = 35.
    // Below, local 31 in chunk -1 is world x -32 + 31 = -1.
    bc.replace_chunk_cells({1, 0, 0}, one, 0.0f);
    EXPECT_NE(bc.chunks.at({0, 0, 0})[0].seed, bc.chunks.at({1, 0, 0})[0].seed);
    EXPECT_EQ(bc.chunks.at({1, 0, 0})[0].seed, cell_seed(35, 4, 5));
    const FlameCell neg[] = {flame(31, 0, 0)};
    bc.replace_chunk_cells({-1, 0, 0}, neg, 0.0f);
    EXPECT_EQ(bc.chunks.at({-1, 0, 0})[0].seed, cell_seed(-1, 0, 0));
    EXPECT_NE(bc.find({1, 0, 0}, 3, 4, 5), nullptr);
    EXPECT_EQ(bc.find({1, 0, 0}, 3, 4, 6), nullptr);
}

TEST(FirePluginState, KeepsHarnessDebugReplacesQualityAndResetsTheSpanEachFrame) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{{1, 2, 1}});
    FireDebug dbg;
    dbg.sync = true;
    dbg.wind = 3.0f;
    app.insert_resource(dbg);
    // Differs from q in its values, so the equality check further down fails if the plugin leaves
    // an existing quality in place.
    app.insert_resource(FireQuality{0.5f, 1, 1, false});
    FireQuality q;
    q.detail = 0.33333334f;
    q.cube_budget = 8000;
    q.haze_limit = 0;
    q.haze_on = false;
    app.add_plugin(FirePlugin{q});
    app.finish();
    app.cleanup();
    auto& w = app.world();
    EXPECT_TRUE(w.resource<FireDebug>().sync);
    EXPECT_EQ(w.resource<FireDebug>().wind, 3.0f);
    EXPECT_EQ(w.resource<FireQuality>(), q);
    ASSERT_TRUE(w.has_resource<FireClusters>());
    // An hour is planted in the span before the frame. If the fire systems added to it without a
    // reset, it would stay far above the 10 s limit, which is itself loose enough for a slow
    // machine.
    w.resource_mut<client::spans::FrameSpans>().spans[client::spans::SPAN_FIRE] = std::chrono::hours(1);
    // Two cells side by side, which the clustering joins: the stats must show 2 cells but 1
    // cluster after a single update.
    const FlameCell cells[] = {flame(1, 1, 1), flame(2, 1, 1)};
    w.resource_mut<BurningCells>().replace_chunk_cells({0, 0, 0}, cells, 0.0f);
    app.update();
    EXPECT_LT(w.resource<client::spans::FrameSpans>().spans[client::spans::SPAN_FIRE], std::chrono::seconds(10))
        << "the span holds only this frame's fire work";
    EXPECT_EQ(w.resource<FireStats>().cells, 2u);
    EXPECT_EQ(w.resource<FireStats>().clusters, 1u);
    EXPECT_TRUE(w.resource<BurningCells>().changed.empty()) << "the clusters took the changed chunks";
}

}  // namespace client_fire_state_test
