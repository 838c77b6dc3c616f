/*
 * Pins down the cell codes, the tile arithmetic, which tiles are wanted and kept, the blending and
 * the hash. The expected values sit mostly at limits: table ends, ties, negative cells, saturated
 * keys and absent tiles.
 */
#include "weather/grid.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace weather::grid_test {
namespace {

TEST(CellCode, TablesHoldTheirFormulaEndsAndTiesGoDown) {
    EXPECT_FLOAT_EQ(tau_table()[128], 39.317474f);
    EXPECT_FLOAT_EQ(tau_table()[255], 1578.2239f);
    EXPECT_FLOAT_EQ(rain_table()[128], 64.0f);
    EXPECT_FLOAT_EQ(rain_table()[255], 254.00391f);

    struct Case {
        float tau;
        std::uint8_t byte;
    };
    // The midpoint may not be exact in floats, so tau is tried just to either side of it. Past the
    // table's end the code sticks at 255, and negative or NaN input gives 0.
    const float mid = (tau_table()[10] + tau_table()[11]) / 2.0f;
    for (const Case c : {Case{tau_table()[10], 10}, Case{mid - 1e-4f, 10}, Case{mid + 1e-4f, 11},
                         Case{2000.0f, 255}, Case{-1.0f, 0}, Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        W w;
        w.tau = c.tau;
        EXPECT_EQ(pack_w(w)[1], c.byte) << c.tau;
    }
    W rain;
    rain.rain = (rain_table()[3] + rain_table()[4]) / 2.0f;
    EXPECT_EQ(pack_w(rain)[2], 3);
    rain.rain = -5.0f;
    EXPECT_EQ(pack_w(rain)[2], 0);
}

// 63.5 and 31.75 are 127 steps of 0.5 and 0.25, so the signed range is symmetric: winds of 40 and
// -40 come back as 31.75 and -31.75.
TEST(CellCode, SignedFieldsClampAndRoundTrip) {
    W w;
    w.temp = -70.0f;
    w.wind_u = 40.0f;
    w.wind_v = -40.0f;
    w.cover = 0.5f;
    w.wet = 1.5f;
    const W back = unpack_w(pack_w(w));
    EXPECT_FLOAT_EQ(back.temp, -63.5f);
    EXPECT_FLOAT_EQ(back.wind_u, 31.75f);
    EXPECT_FLOAT_EQ(back.wind_v, -31.75f);
    EXPECT_FLOAT_EQ(back.cover, 128.0f / 255.0f);  // 127.5 rounds away from zero
    EXPECT_FLOAT_EQ(back.wet, 1.0f);
}

TEST(TileGrid, KeysIndicesAndSaturation) {
    EXPECT_EQ(tile_of_cell(-1, -1), (TileKey{-1, -1}));
    // Cell -1 is the last of tile -1 along both axes: 15 * 16 + 15 = 255.
    EXPECT_EQ(cell_index(-1, -1), 255u);
    EXPECT_EQ(tile_of_cell(16, 0), (TileKey{1, 0}));
    EXPECT_EQ(cell_index(16, 0), 0u);
    EXPECT_EQ(tile_of_cell(16 * 40000, 0).tx, 32767);
    // This tick would be step 2^32, one past what 32 bits hold; it has to give NO_STEP instead of
    // wrapping to 0.
    EXPECT_EQ(step_of_tick(1920ull * 4294967296ull), NO_STEP);
    EXPECT_EQ(step_of_tick(1920ull * 5 + 3), 5u);
}

TEST(TileGrid, ResidentsStay600SecondsAndAreEvictedAfter) {
    Residents residents;
    ResidentChange change;
    const TileKey a{0, 0}, b{1, 0};
    const TileKey both[] = {b, a};
    touch_residents(residents, both, 0, change);
    EXPECT_EQ(change.added.size(), 2u);
    ASSERT_EQ(residents.size(), 2u);
    EXPECT_EQ(residents[0].key, a);
    const TileKey only_b[] = {b};
    // Tile a was last touched at 0, so its age is exactly 600 here and it stays; one second later
    // it goes.
    touch_residents(residents, only_b, 600, change);
    EXPECT_TRUE(change.evicted.empty());
    touch_residents(residents, only_b, 601, change);
    ASSERT_EQ(change.evicted.size(), 1u);
    EXPECT_EQ(change.evicted[0], a);
    EXPECT_EQ(residents.size(), 1u);
}

TEST(TileGrid, WantedTilesSkipNonFiniteAndReachFortyKilometres) {
    const FocusPoint bad[] = {{std::numeric_limits<double>::quiet_NaN(), 0.0}, {0.0, INFINITY}};
    EXPECT_TRUE(tiles_around(bad).empty());
    const FocusPoint corner[] = {{0.0, 0.0}};
    const auto keys = tiles_around(corner);
    // 40 km reaches 2.5 tiles: -3..2 along each axis, the far corners cut by the circle.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Tile -3 begins 32 km from the point, inside the reach. Tile (-3, -3) is 32 km off along both
    // axes, about 45 km in all, and (3, 0) is 48 km off.
    EXPECT_NE(std::find(keys.begin(), keys.end(), TileKey{-3, -1}), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), TileKey{2, 0}), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), TileKey{-3, -3}), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), TileKey{3, 0}), keys.end());
}

TEST(TileGrid, BlendsInTimeAndSpace) {
    PackedTile t1;
    t1.step = 6;
    W warm;
    warm.temp = 20.0f;
    const CellCode code = pack_w(warm);
    for (std::size_t n = 0; n < TILE_CELLS; ++n) std::copy(code.begin(), code.end(), t1.cells.begin() + n * 7);
    const PackedTile tiles[] = {t1};
    // Only k + 1 present: its values unblended.
    EXPECT_FLOAT_EQ(packed_cell_blend(tiles, 3, 3, 5, 0.5f).temp, 20.0f);
    // No tile: the default sample.
    EXPECT_FLOAT_EQ(packed_cell_blend(tiles, 100, 3, 5, 0.5f).temp, 12.0f);
    PackedTile t0 = t1;
    t0.step = 5;
    W cold;
    cold.temp = 10.0f;
    const CellCode c0 = pack_w(cold);
    for (std::size_t n = 0; n < TILE_CELLS; ++n) std::copy(c0.begin(), c0.end(), t0.cells.begin() + n * 7);
    // The cells are 10 at step 5 and 20 at step 6, so a quarter of the way gives 12.5. The blend
    // in space further down mixes 10 with the default 12, halfway: 11.
    const PackedTile both[] = {t0, t1};
    EXPECT_FLOAT_EQ(packed_cell_blend(both, 3, 3, 5, 0.25f).temp, 12.5f);
    // The last step reads no step beyond it.
    t1.step = NO_STEP;
    const PackedTile last[] = {t1};
    EXPECT_FLOAT_EQ(packed_cell_blend(last, 3, 3, NO_STEP, 0.5f).temp, 20.0f);
    // Cell 15 of tile 0 blends toward cell 16, which lies in an absent tile.
    EXPECT_FLOAT_EQ(blend_w_cells(both, 15, 0.5f, 3, 0.0f, 5, 0.0f).temp, 11.0f);
}

TEST(WeatherHash, MatchesTheSplitMixStep) {
    // This is the first SplitMix64 output for seed 0. The mixing alone maps 0 to 0, so the value
    // also shows that the increment is added first.
    EXPECT_EQ(whash_s(0), 0xE220A8397B1DCDAFull);
    const float u = whash_unit(12345, 7);
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
}

}  // namespace
}  // namespace weather::grid_test
