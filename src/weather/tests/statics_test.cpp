/*
 * Checks how column samples become the per-cell fields of a tile, and how those columns are
 * sampled. The first case feeds hand-made samples, 4096 to a tile, so each expected field follows
 * from one known column, then builds a tile through a generator. The second compares a block of
 * samples with single-column calls.
 */
#include "weather/statics.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/worldgen.hpp"

namespace weather::statics_test {
namespace {

using voxel_core::worldgen::WorldgenKind;

TEST(TileStatics, SeaAndHighGround) {
    std::vector<ColumnSample> sea(4096, ColumnSample{SEA_LEVEL, 1, 0});
    const TileStatics s = statics_from_samples(sea, std::vector<ClimatePair>(4096, ClimatePair{0.0f, 0.12f}));
    EXPECT_EQ(s.water[100], 1.0f);
    EXPECT_EQ(s.surface[100], 62.0f);
    EXPECT_EQ(s.altitude[100], 1.0f);
    std::vector<ColumnSample> high(4096, ColumnSample{462.0f, 0, 1});
    const TileStatics h = statics_from_samples(high, std::vector<ClimatePair>(4096, ClimatePair{0.0f, 0.12f}));
    // The surface of 462 lies 400 above the sea's 62, where altitude is exp(0) = 1, so 4.16 is
    // 0.0104 per unit of height.
    EXPECT_FLOAT_EQ(h.altitude[7], std::exp(-4.16f));
    EXPECT_EQ(h.cover_class[7], 1.0f);
    // A generator other than terrain-v5: temperature code 0 (12 degrees), moisture 0.12.
    const TileStatics flat = build_statics(7, WorldgenKind::Flat, TileKey{0, 0});
    EXPECT_EQ(flat.temp_code[0], 0.0f);
    EXPECT_FLOAT_EQ(flat.moisture[255], 0.12f);
}

TEST(TileStatics, TerrainV5SamplesInLayoutBlocksMatchEachColumnAlone) {
    const auto grid = sample_columns(7, WorldgenKind::TerrainV5, 125, 16125, 20, 2, 250);
    ASSERT_EQ(grid.size(), 40u);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // Samples run along x first: i = 21 is x = 375, z = 16375.
        const auto x = 125 + 250 * static_cast<std::int32_t>(i % 20);
        const auto z = 16125 + 250 * static_cast<std::int32_t>(i / 20);
        const auto alone = sample_columns(7, WorldgenKind::TerrainV5, x, z, 1, 1, 250);
        EXPECT_EQ(grid[i].surface, alone[0].surface) << i;
        EXPECT_EQ(grid[i].under_water, alone[0].under_water) << i;
        EXPECT_EQ(grid[i].cover_class, alone[0].cover_class) << i;
    }
}

}  // namespace
}  // namespace weather::statics_test
