/*
 * Checks the cell physics and the tile job on ground with no variation in height or climate, so
 * that expected values can be worked out by hand. Jobs run without earlier state, continue from a
 * previous result, or run under forced and dry weather. Returned keys are decoded again and
 * compared with the packed cells.
 */
#include "weather/advance.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace weather::advance_test {
namespace {

// All samples share one height and one climate pair, so a tile's cells start alike and cell 0, 17
// or 40 can stand for the rest.
std::shared_ptr<const TileStatics> flat_statics() {
    std::vector<ColumnSample> samples(4096, ColumnSample{64.0f, 0, 0});
    std::vector<ClimatePair> climate(4096, ClimatePair{0.0f, 0.12f});
    return std::make_shared<const TileStatics>(statics_from_samples(samples, climate));
}

// The job has no state of its own, no storms and the same statics in every slot; a test that needs
// a warm start sets `own` afterwards.
TileJobInput job_for(std::uint32_t next) {
    TileJobInput in;
    const auto s = flat_statics();
    in.statics.fill(s);
    in.storms = std::make_shared<const std::vector<Storm>>();
    in.day_len_s = 3600.0f;
    in.seed = 7;
    in.next = next;
    in.regime = make_regime(7);
    return in;
}

TEST(CellModel, ClimatologyAndStillAirKeepAdvectionNeutral) {
    const auto s = flat_statics();
    const TileState st = initial_tile_state(*s);
    EXPECT_FLOAT_EQ(st.temp_anomaly[0], 0.0f);
    // Moisture 0.12 is class 2 (0.65); 64 blocks lift the air by 0.325 degrees.
    EXPECT_FLOAT_EQ(st.vapour[17], 0.65f * saturation_vapour(12.0f - 0.325f));
    EXPECT_FLOAT_EQ(s->altitude[0], std::exp(-0.0104f * 2.0f));

    TileHalo halo;  // no wind anywhere
    std::array<const TileState*, 9> states;
    std::array<const TileStatics*, 9> statics;
    states.fill(&st);
    statics.fill(s.get());
    RegimeAt calm;
    halo = gather_halo(states, statics, calm, TileKey{0, 0});
    // Clearing the gathered forcing leaves still air, in which nothing may cross the tile's edges,
    // so the edge budget has to be exactly zero.
    for (auto& f : halo.forcing) f = Forcing{};
    TileState stepped = st;
    const Budget b = step_tile_physics(stepped, *s, halo, Plane{}, StepContext{});
    EXPECT_EQ(b.edges, 0.0);
    // Vapour sits at the climate humidity, far below condensation: it neither rains nor clouds.
    EXPECT_FLOAT_EQ(stepped.rain[40], 0.0f);
    EXPECT_FLOAT_EQ(stepped.cloud[40], 0.0f);
    EXPECT_NEAR(stepped.vapour[40], st.vapour[40], 1e-5f);
}

TEST(CellModel, DayFractionWrapsAndSunIsHighestAtNoon) {
    // 0.02 + 0.99 wraps to 0.01, and -0.01 + 0.005 has to come out as 0.995, not -0.005.
    EXPECT_NEAR(day_fraction_at(0.02 * 3600.0, 0.0, 0.99, 3600.0f), 0.01f, 1e-6f);
    EXPECT_NEAR(day_fraction_at(-0.01 * 3600.0, 0.0, 0.005, 3600.0f), 0.995f, 1e-6f);
    EXPECT_NEAR(sun_elevation_sine(0.5f), 0.70710677f, 1e-6f);
    EXPECT_LT(sun_elevation_sine(0.0f), 0.0f);
}

TEST(AdvanceTile, ColdStartsAndCatchUp) {
    struct Case {
        std::uint32_t next;
        std::uint32_t steps;
        std::vector<std::uint64_t> key_steps;
        std::vector<bool> deltas;
    };
    // For step 100 a cold start runs 20 steps, 81 to 100, and returns keys for the last three.
    // Step 98 has a delta since 97 was run too; step 1 has none, with no earlier step to refer to.
    for (const Case& c : {Case{1, 1, {1}, {false}}, Case{2, 2, {1, 2}, {false, true}},
                          Case{100, 20, {98, 99, 100}, {true, true, true}}}) {
        const TileResult r = advance_tile(job_for(c.next));
        EXPECT_EQ(r.steps, c.steps) << c.next;
        ASSERT_EQ(r.pairs.size(), c.key_steps.size()) << c.next;
        for (std::size_t i = 0; i < r.pairs.size(); ++i) {
            EXPECT_EQ(r.pairs[i].step, c.key_steps[i]);
            EXPECT_EQ(r.pairs[i].delta.has_value(), c.deltas[i]);
            EXPECT_EQ(r.pairs[i].key->step, c.key_steps[i]);
        }
        EXPECT_EQ(decode_step_key(*r.pairs.back().key).value(), *r.packed);
    }
}

TEST(AdvanceTile, OwnStateOneStepOldGivesOneDeltaAgainstIt) {
    const TileResult first = advance_tile(job_for(10));
    TileJobInput in = job_for(11);
    // State from step 10 leaves a single step to 11, so the delta names step 10 as its base and is
    // decoded against that step's packed cells.
    in.own = OwnState{first.tile, 10, first.packed};
    const TileResult r = advance_tile(in);
    EXPECT_EQ(r.steps, 1u);
    ASSERT_EQ(r.pairs.size(), 1u);
    ASSERT_TRUE(r.pairs[0].delta);
    EXPECT_EQ((*r.pairs[0].delta)->base_step, 10u);
    EXPECT_EQ(decode_step_key(**r.pairs[0].delta, first.packed.get()).value(), *r.packed);
    // The same input gives the same bytes.
    EXPECT_EQ(advance_tile(in).pairs[0].key->payload, r.pairs[0].key->payload);
}

TEST(AdvanceTile, ForceAndDryProbe) {
    TileJobInput in = job_for(30);
    in.force = WeatherForce{ForceKind::Rain, 2.0f, 40};
    const TileResult rain = advance_tile(in);
    const W w = unpack_w(std::span<const std::uint8_t, 7>(rain.packed->data(), 7));
    EXPECT_FLOAT_EQ(w.rain, rain_table()[23]);  // the code nearest 2 mm/h
    EXPECT_NEAR(w.tau, 150.0f, 150.0f * 0.03f);
    in.force = WeatherForce{ForceKind::Overcast, 0.0f, 40};
    const W over = unpack_w(std::span<const std::uint8_t, 7>(advance_tile(in).packed->data(), 7));
    EXPECT_NEAR(over.tau, 27.0f, 1.0f);
    in.force = WeatherForce{ForceKind::Rain, 5.0f, 40};
    // The dry probe wins over the forced rain of 5.
    in.probe = PROBE_DRY;
    const W dry = unpack_w(std::span<const std::uint8_t, 7>(advance_tile(in).packed->data(), 7));
    EXPECT_FLOAT_EQ(dry.rain, 0.0f);
}

}  // namespace
}  // namespace weather::advance_test
