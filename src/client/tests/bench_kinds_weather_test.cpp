/*
 * Checks the fixed weather that the rain and storm benchmarks use: nine tiles filled with one cell
 * code at two time steps, and sixteen far storms that apply_weather_bench_storms adds to the same
 * view.
 */
#include <gtest/gtest.h>

#include "client/bench_kinds/weather.hpp"

namespace client_bench_kinds_weather_test {

namespace {

using namespace client::bench_kinds;

TEST(BenchWeather, FixtureHoldsNineRainingTilesAtTwoSteps) {
    const game::mirror::WeatherView v = weather_bench_fixture();
    ASSERT_TRUE(v.origin.has_value());
    EXPECT_EQ(*v.origin, (game::mirror::WeatherView::Origin{0, -1}));
    ASSERT_EQ(v.tiles.size(), 9u);
    const weather::CellCode cell = weather::pack_w(weather_bench_cell());
    for (const auto& t : v.tiles) {
        // The nine tiles are the origin tile (0, -1) and its neighbours, one step out on either
        // axis.
        EXPECT_TRUE(t.tx >= -1 && t.tx <= 1 && t.tz >= -2 && t.tz <= 0) << t.tx << " " << t.tz;
        ASSERT_EQ(t.steps.size(), 2u);
        EXPECT_EQ(t.steps[0].step, 0u);
        EXPECT_EQ(t.steps[1].step, 1u);
        for (std::size_t i = 0; i < weather::TILE_CELLS; ++i)
            for (std::size_t b = 0; b < weather::CELL_BYTES; ++b)
                ASSERT_EQ(t.steps[1].cells[i * weather::CELL_BYTES + b], cell[b]) << i;
    }
    // These values come back out of the packed bytes, so they are compared within margins, not
    // exactly.
    const auto c = v.cell_at(0, -1, 0, 0.5f);
    EXPECT_NEAR(c.cover, 1.0f, 1e-6f);
    EXPECT_NEAR(c.wind_x, 2.0f, 0.25f);
    EXPECT_NEAR(c.temp, 12.0f, 0.5f);
    EXPECT_GT(c.rain, 0.0f);
}

TEST(BenchWeather, FarStormsStandOnAnArcAheadOfTheCamera) {
    const auto storms = weather_bench_far_storms();
    ASSERT_EQ(storms.size(), 16u);
    EXPECT_EQ(storms[0].x, -8414);
    EXPECT_EQ(storms[0].z, 5381);
    EXPECT_EQ(storms[15].x, 8415);
    EXPECT_EQ(storms[15].z, 5381);
    for (std::size_t i = 0; i < storms.size(); ++i) {
        EXPECT_EQ(storms[i].id, i + 1);
        EXPECT_EQ((std::array<int, 6>{storms[i].vx, storms[i].vz, storms[i].radius, storms[i].top, storms[i].phase,
                                      storms[i].strength}),
                  (std::array<int, 6>{0, 0, 50, 100, 5, 200}));
    }
    game::mirror::WeatherView v = weather_bench_fixture();
    apply_weather_bench_storms(v);
    ASSERT_EQ(v.storms.size(), 2u);
    // The storms are filed under the same two steps as the tiles, 0 and 1.
    EXPECT_EQ(v.storms[0].step, 0u);
    EXPECT_EQ(v.storms[1].step, 1u);
    EXPECT_EQ(v.storms[1].storms, storms);
}

}  // namespace

}  // namespace client_bench_kinds_weather_test
