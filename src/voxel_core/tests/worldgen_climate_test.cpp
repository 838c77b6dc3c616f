/*
 * Checks the climate functions behind the terrain, from noise samples through ground height to
 * biome. Samples are taken on a lattice of every fourth block and blended in between, and the
 * tests compare the one-column path with the grid path for both the v3 and the v5 samples. The
 * remaining tests feed hand-made samples into the height and biome rules, mostly right at or
 * beside a bound, where a changed comparison would show. Equality is exact, since neighbouring
 * chunks must compute the same ground.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/climate.hpp"

namespace voxel_core_worldgen_climate_test {

namespace vw = voxel_core::worldgen;

namespace {

// No tolerance: both ways to a sample have to do the same arithmetic in the same order, or the
// last bits would differ.
void expect_same(const vw::ClimateSample& a, const vw::ClimateSample& b) {
    EXPECT_EQ(a.temperature, b.temperature);
    EXPECT_EQ(a.moisture, b.moisture);
    EXPECT_EQ(a.continental, b.continental);
    EXPECT_EQ(a.relief, b.relief);
    EXPECT_EQ(a.ridge, b.ridge);
}

TEST(WorldgenClimate, LatticeBlendAndGridAgree) {
    const std::uint64_t seed = 8;
    // Both coordinates are multiples of 4, so the column is a lattice point and takes the noise
    // unblended.
    expect_same(vw::climate_sample_at_column(seed, -8, 12), vw::climate_noise_at(seed, -8, 12));
    // x = -1 blends the lattice points -4 and 0 with fx = 0.75.
    const auto a = vw::climate_noise_at(seed, -4, 0);
    const auto b = vw::climate_noise_at(seed, 0, 0);
    // fx is (-1 - -4) / 4 = 0.75, and z = 0 lies on the lattice, so nothing is blended along z.
    EXPECT_EQ(vw::climate_sample_at_column(seed, -1, 0).continental, a.continental + (b.continental - a.continental) * 0.75);
    // The grid's columns are the column function's values, bit for bit.
    for (std::int32_t m : {1, 6}) {
        const vw::ClimateSampleGrid g = vw::climate_sample_grid(seed, -3, 2, m);
        // The margin m is added on both sides of the chunk's 32 columns: 34 for m = 1 and 44 for m
        // = 6.
        EXPECT_EQ(g.side, 32 + 2 * m);
        for (std::int32_t z = g.z0; z < g.z0 + g.side; z += 5)
            for (std::int32_t x = g.x0; x < g.x0 + g.side; x += 3) expect_same(g.column(x, z), vw::climate_sample_at_column(seed, x, z));
    }
    // With margin 1 the columns run from -1 to 32. Blending them needs lattice points from -4 to
    // 36, which is 40 / 4 + 1 = 11 per axis.
    EXPECT_EQ(vw::climate_sample_grid(seed, 0, 0, 1).d, 11);
}

TEST(WorldgenClimate, SplineAndCoastBreakpoints) {
    // A value equal to a breakpoint takes the upper piece at t = 0.
    EXPECT_EQ(vw::continental_base(-0.35), 55.0);
    // Far outside the breakpoints the curve holds its end values instead of running on.
    EXPECT_EQ(vw::continental_base(-5.0), 30.0);
    EXPECT_EQ(vw::continental_base(5.0), 88.0);
    EXPECT_EQ(vw::coast_factor(-0.35), 0.0);
    EXPECT_EQ(vw::coast_factor(-0.2), 1.0);  // -0.2 is at or above the one-step-away bound
    // Records the double right next to -0.2, so the bound one step away is told apart from -0.2
    // itself.
    EXPECT_EQ(std::nextafter(-0.2, 0.0), -0.19999999999999998);
    EXPECT_LT(vw::coast_factor(-0.3), 1.0);
    EXPECT_GT(vw::coast_factor(-0.3), 0.0);
    EXPECT_EQ(vw::fold_of(2.0 / 3.0), 1.0);
    EXPECT_EQ(vw::fold_of(0.0), -1.0);
}

TEST(WorldgenClimate, BiomeRules) {
    vw::ClimateSample s;
    s.continental = -0.35;  // not Ocean by the first rule
    EXPECT_EQ(vw::biome_v3(s, 63.0, false), vw::Biome::Shore);
    // The same sample turns to Ocean through its low ground; the next case gets there through
    // continental alone, even at height 100.
    EXPECT_EQ(vw::biome_v3(s, 59.9, false), vw::Biome::Ocean);
    s.continental = -0.36;
    EXPECT_EQ(vw::biome_v3(s, 100.0, false), vw::Biome::Ocean);
    s.continental = -0.25;  // the bound lies one step above -0.25
    EXPECT_EQ(vw::biome_v3(s, 63.0, false), vw::Biome::Shore);
    s.continental = -0.24999999999999997;
    EXPECT_NE(vw::biome_v3(s, 63.0, false), vw::Biome::Shore);
    s.continental = 0.5;
    // The river flag wins here although the sample lies well inland.
    EXPECT_EQ(vw::biome_v3(s, 61.0, true), vw::Biome::RiverBank);
    // Equidistant from Plains (0, -0.2) and Forest (0.1, 0.5) in a plane far from the others: Plains wins.
    s.temperature = 0.05;
    // Temperature is 0.05 from both centres and moisture 0.35 from both, so the order of the
    // biomes settles the tie.
    s.moisture = 0.15;
    s.relief = 0.0;
    // Written as a difference so that rounding gives a fold of exactly 0, which the next check
    // confirms; a tiny remainder could break the tie.
    s.ridge = 2.0 / 3.0 - 1.0 / 3.0;  // fold 0
    EXPECT_EQ(vw::fold_of(s.ridge), 0.0);
    EXPECT_EQ(vw::biome_v3(s, 70.0, false), vw::Biome::Plains);
    s.temperature = 0.8;
    s.moisture = -0.6;
    EXPECT_EQ(vw::biome_v3(s, 70.0, false), vw::Biome::Desert);
}

TEST(WorldgenClimate, GroundHeightBoundsAndValleys) {
    for (std::int32_t i = -4000; i < 4000; i += 9) {
        const vw::ClimateSample s = vw::climate_noise_at(0xabc, i * 31, -i * 17);
        const vw::GroundHeight g = vw::v3_ground_height(s);
        EXPECT_GE(g.height, 8.0);
        EXPECT_LE(g.height, 176.0);
        vw::ClimateSample flat = s;
        // Changes nothing but the ridge, so the comparison isolates the valley rule.
        flat.ridge = 0.5;  // |ridge| >= 0.3: never a valley
        const vw::GroundHeight plain = vw::v3_ground_height(flat);
        EXPECT_FALSE(plain.valley);
        if (g.valley) {
            EXPECT_LT(g.height, 86.0);
        }
    }
    vw::ClimateSample v;
    v.continental = 0.5;
    v.relief = 0.0;
    v.ridge = 0.1;
    const vw::GroundHeight with = vw::v3_ground_height(v);
    EXPECT_TRUE(with.valley);
    // Rebuilds the height without the valley step: the continental curve plus the relief amplitude
    // times the shaped fold.
    const double unvalleyed = vw::continental_base(0.5) + vw::relief_amplitude(0.0) * vw::fold_shape(vw::fold_of(0.1));
    EXPECT_LT(with.height, unvalleyed);  // the valley only lowers the ground
}

TEST(WorldgenClimate, V5LatticeBlendMatchesGrid) {
    // A synthetic layout whose samples vary per lattice point.
    const vw::V5LatticeFn lattice = [](std::int32_t x, std::int32_t z) {
        vw::V5Sample s;
        // Simple formulas stand in for noise. The ridge jumps at every third lattice point along
        // x, so a blend with the wrong neighbour shows up.
        s.continental = 0.01 * x - 0.003 * z;
        s.temp_a = 0.001 * x * z;
        s.ridge = (x % 12 == 0) ? 0.5 : -0.25;
        return s;
    };
    const vw::V5SampleGrid g = vw::climate_grid(lattice, -1, 0, 6);
    ASSERT_EQ(g.side, 44);
    for (std::int32_t j = 0; j < g.side; j += 3) {
        for (std::int32_t i = 0; i < g.side; i += 5) {
            // Rows follow z, and entry 0 is the column x0, z0 at the corner of the margin, not the
            // chunk's first column.
            const vw::V5Sample a = g.columns[static_cast<std::size_t>(j * g.side + i)];
            const vw::V5Sample b = vw::climate_at_column(lattice, g.x0 + i, g.z0 + j);
            EXPECT_EQ(a.continental, b.continental);
            EXPECT_EQ(a.temp_a, b.temp_a);
            EXPECT_EQ(a.ridge, b.ridge);
        }
    }
    // A lattice point must come back unblended.
    EXPECT_EQ(vw::climate_at_column(lattice, -8, 4).continental, lattice(-8, 4).continental);
}

TEST(WorldgenClimate, V5BandsAndBiomes) {
    // NaN fails every ordered comparison, yet the band must still be a definite one: 0.
    EXPECT_EQ(vw::temperature_band(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(vw::moisture_band(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(vw::temperature_band(-0.6), 1);
    EXPECT_EQ(vw::temperature_band(0.5), 4);
    EXPECT_EQ(vw::moisture_band(0.3), 3);
    vw::V5Sample s;
    s.continental = 0.5;
    s.temp_a = 0.3;
    s.temp_b = 0.3;  // band 4
    s.moist_a = 0.2;
    s.moist_b = 0.2;  // band 3: Swamp
    EXPECT_EQ(vw::biome_v5(s, 67.0), vw::Biome::Swamp);
    // The climate is the same as in the line above; height 68 alone ends the Swamp.
    EXPECT_EQ(vw::biome_v5(s, 68.0), vw::Biome::Forest);
    s.moist_a = -0.3;
    s.moist_b = -0.3;  // band 0: Desert while the lapsed temperature stays >= 0.3
    EXPECT_EQ(vw::biome_v5(s, 70.0), vw::Biome::Desert);
    // The two temperature parts add up to 0.6 and fall by 0.0065 per block above 62. This height
    // takes off 0.31, which leaves 0.29, just under the Desert bound of 0.3.
    EXPECT_EQ(vw::biome_v5(s, 62.0 + 0.31 / 0.0065), vw::Biome::Plains);
    // No clamp on the v5 height.
    s.lift = 500.0;
    // 176 is the ceiling that v3_ground_height keeps to in the test above.
    EXPECT_GT(vw::v5_base_height(s).height, 176.0);
}

}  // namespace

}  // namespace voxel_core_worldgen_climate_test
