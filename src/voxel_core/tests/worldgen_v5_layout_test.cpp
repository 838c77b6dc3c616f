/*
 * Checks that terrain cells and column samples depend on the seed and position alone, not on how a
 * layout was built or used. Some tests call the cell functions directly and check land kinds,
 * jittered points, blend weights, islands and climate frames. The others build layouts over
 * different areas, run v5_compute_sample on them and compare the results bit for bit through
 * expect_same. A sample may fill the layout's island table as it runs, so the tests that look at
 * that table start from a fresh layout.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/v5_shape.hpp"

namespace voxel_core_worldgen_v5_layout_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;

namespace {

// The second seed needs more than 32 bits, so narrowing it on one path would show up as a
// mismatch. The island table test searches for its cells with SEEDS[0], so changing that value
// changes which cells it finds.
constexpr std::array<std::uint64_t, 3> SEEDS = {1, 0xdeadbeefcafef00dULL, 977};

// Bitwise equality of every field, so a NaN or a last-bit drift shows.
void expect_same(const vw::V5Sample& a, const vw::V5Sample& b) {
    // Both lists must keep the same order, because a failure names a field just by its index. A
    // field added to V5Sample goes unchecked until it is added to both. Comparing bytes also tells
    // 0.0 from -0.0 and accepts two identical NaNs, which == would not.
    const std::array<double, 15> fa = {a.relief_gain, a.lift, a.range_lift, a.terrace_mix, a.terrace_step,
                                       a.shore_steepness, a.inland_hills, a.sink, a.temp_a, a.moist_a,
                                       a.temp_b, a.moist_b, a.continental, a.relief, a.ridge};
    const std::array<double, 15> fb = {b.relief_gain, b.lift, b.range_lift, b.terrace_mix, b.terrace_step,
                                       b.shore_steepness, b.inland_hills, b.sink, b.temp_a, b.moist_a,
                                       b.temp_b, b.moist_b, b.continental, b.relief, b.ridge};
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(std::memcmp(&fa[i], &fb[i], sizeof(double)), 0) << "field " << i;
}

TEST(WorldgenV5Layout, LandKindsComeInBlocksOfTwoLandOneCoastOneSea) {
    for (std::uint64_t seed : SEEDS) {
        // The seed picks one of four phases: the low bit shifts the blocks along x, the high bit
        // along z. With ph = 3, block (0, 0) covers cells -1 .. 0 on both axes. The constant must
        // match the one land_kind_at uses, or the counted squares would straddle two blocks.
        const std::int64_t ph = static_cast<std::int64_t>(std::floor(4.0 * vw::unit(seed ^ 0xbceffec85ca8186bULL)));
        for (std::int64_t gz = -6; gz <= 6; ++gz) {
            for (std::int64_t gx = -6; gx <= 6; ++gx) {
                std::array<int, 3> count{};
                for (std::int64_t k = 0; k < 4; ++k) {
                    const std::int64_t cx = 2 * gx + (k & 1) - (ph & 1);
                    const std::int64_t cz = 2 * gz + (k >> 1) - (ph >> 1);
                    ++count[static_cast<std::size_t>(v5::land_kind_at(seed, cx, cz))];
                }
                // The counts are indexed by the numeric value of LandKind, so reordering that enum
                // breaks this expectation even if the mix is unchanged.
                EXPECT_EQ(count, (std::array<int, 3>{2, 1, 1})) << seed << " block " << gx << "," << gz;
            }
        }
    }
}

TEST(WorldgenV5Layout, JitteredPointsStayInTheirCellOnTheFourBlockLattice) {
    struct Case {
        std::int64_t cell, jitter;
        std::uint64_t salt;
    };
    // With jitter 128 in steps of 4 there are 2 x 128 / 4 + 1 = 65 possible offsets per axis, and
    // each case draws 66 points. More than 20 distinct offsets is therefore a loose bound that
    // still rejects a stuck hash.
    for (const Case& c : {Case{4096, 768, 200}, Case{1536, 256, 203}, Case{768, 128, 206}}) {
        std::set<std::int64_t> offsets;
        for (std::int64_t cz = -5; cz <= 5; ++cz) {
            // For 4096-block cells the two extreme indices lie at the ends of the 32-bit world:
            // cell -524288 starts at x = -2^31, and cell 524287 ends at 2^31.
            for (std::int64_t cx : {std::int64_t{-524288}, std::int64_t{-3}, std::int64_t{-1}, std::int64_t{0},
                                    std::int64_t{2}, std::int64_t{524287}}) {
                const v5::CellPoint p = v5::jittered_cell_point(7, c.cell, c.jitter, c.salt, cx, cz);
                const std::int64_t ox = p.x - (cx * c.cell + c.cell / 2);
                const std::int64_t oz = p.z - (cz * c.cell + c.cell / 2);
                EXPECT_LE(std::abs(ox), c.jitter);
                EXPECT_LE(std::abs(oz), c.jitter);
                // Cell centres and jitters are multiples of 4, so this puts the point itself on
                // the lattice. Cell -1 of size 1536 has its centre at -768 and its point somewhere
                // in -1024, -1020 .. -512.
                EXPECT_EQ((ox + c.jitter) % 4, 0);
                EXPECT_EQ((oz + c.jitter) % 4, 0);
                offsets.insert(ox);
            }
        }
        EXPECT_GT(offsets.size(), 20u);  // the jitter really moves points
    }
}

TEST(WorldgenV5Layout, SoftCellWeights) {
    struct Case {
        std::array<std::int64_t, 9> d2;
        std::array<double, 9> want;
    };
    const double n = 1.0 / 9.0;
    const std::int64_t far = 2000 * 2000;
    // Inputs are squared distances, while the width is in plain blocks. In the last case the
    // distances 0, 1024 and 512 give raw weights 1, 0 and 1/2; dividing by their sum 1.5 yields
    // 2/3, 0 and 1/3.
    const Case cases[] = {
        {{5, 5, 5, 5, 5, 5, 5, 5, 5}, {n, n, n, n, n, n, n, n, n}},
        // Every other cell more than the width farther: the nearest takes it all.
        {{far, far, far, far, 100 * 100, far, far, far, far}, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
        // Exactly the width farther still gets 0; half the width farther gets 1/2 before normalising.
        {{0, 1024 * 1024, 512 * 512, far, far, far, far, far, far}, {2.0 / 3.0, 0, 1.0 / 3.0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::array<double, 9> w = v5::soft_cell_weights(c.d2, 1024.0);
        for (std::size_t i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(w[i], c.want[i]) << i;
    }
    // Equal distances must give exactly the double 1.0 / 9.0, a stricter check than
    // EXPECT_DOUBLE_EQ above, which lets the last bits differ.
    const std::array<double, 9> eq = v5::soft_cell_weights({3, 3, 3, 3, 3, 3, 3, 3, 3}, 512.0);
    for (double w : eq) EXPECT_EQ(w, 1.0 / 9.0);
}

TEST(WorldgenV5Layout, SampleDoesNotDependOnTheLayoutsArea) {
    struct Col {
        std::int32_t x, z;
    };
    const Col cols[] = {{0, 0}, {-4, 12}, {4097, -8191}, {-1000000, 1000000}, {1000004, 999996}, {-77777, -3}};
    for (std::uint64_t seed : SEEDS) {
        for (const Col& c : cols) {
            v5::V5Layout holding = v5::v5_build_layout(seed, c.x - 20, c.z - 20, c.x + 20, c.z + 20, true);
            // Far enough that none of the column's cells are in this layout's tables.
            v5::V5Layout elsewhere = v5::v5_build_layout(seed, 40000, -40000, 40031, -39969, false);
            // Confirms the premise of the comparison: the lookup misses, so the second sample has
            // to get its land cells without the table.
            ASSERT_EQ(elsewhere.land_cells.find(c.x / 4096, c.z / 4096), nullptr);
            expect_same(v5::v5_compute_sample(holding, c.x, c.z), v5::v5_compute_sample(elsewhere, c.x, c.z));
        }
    }
}

TEST(WorldgenV5Layout, SeaCellPointsRaiseAnIsland) {
    for (std::uint64_t seed : SEEDS) {
        int seas = 0;
        for (std::int64_t cz = -4; cz <= 4; ++cz) {
            for (std::int64_t cx = -4; cx <= 4; ++cx) {
                const v5::LandCell lc = v5::land_cell_at(seed, cx, cz);
                if (lc.kind != v5::LandKind::Sea) continue;
                ++seas;
                // Island cells are 768 blocks wide. The division must round down, not towards
                // zero: a point at x = -100 lies in cell -1, where integer division would give 0.
                const std::int64_t ix = voxel_core::worldgen::floor_to_i32(static_cast<double>(lc.point.x) / 768.0);
                const std::int64_t iz = voxel_core::worldgen::floor_to_i32(static_cast<double>(lc.point.z) / 768.0);
                EXPECT_TRUE(v5::island_cell_at(seed, ix, iz).active) << seed << " " << cx << "," << cz;
            }
        }
        // Nine cells in a row hold at least four whole pairs whatever the phase, so the square
        // holds at least 16 blocks with one sea cell each.
        EXPECT_GT(seas, 10);
    }
    for (std::int64_t c = -50; c < 50; ++c) {
        const v5::IslandCell ic = v5::island_cell_at(3, c, -c);
        // The squared radius must be a perfect square, so the root is exact and the cast loses
        // nothing. The radius is checked whether or not the cell is active.
        const std::int64_t r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(ic.radius_sq)));
        EXPECT_EQ(r * r, ic.radius_sq);
        EXPECT_GE(r, 160);
        EXPECT_LE(r, 400);
    }
}

TEST(WorldgenV5Layout, DeepInlandSampleNeverBuildsTheIslandTable) {
    // At a land cell's own point the nearest sea point is over 1024 blocks farther.
    int found = 0;
    for (std::int64_t cx = -6; cx <= 6 && found < 3; ++cx) {
        const v5::LandCell lc = v5::land_cell_at(SEEDS[0], cx, 1);
        if (lc.kind != v5::LandKind::Land) continue;
        const auto x = static_cast<std::int32_t>(lc.point.x);
        const auto z = static_cast<std::int32_t>(lc.point.z);
        v5::V5Layout l = v5::v5_build_layout(SEEDS[0], x, z, x, z, false);
        const vw::V5Sample s = v5::v5_compute_sample(l, x, z);
        if (s.continental < 0.3) continue;  // warped towards a coast cell
        ++found;
        // The table is an optional that sampling fills on demand, so this has to be read after the
        // sample and from the same layout object.
        EXPECT_FALSE(l.island_cells.has_value());
    }
    // Without this the test would pass if each land cell had been skipped above.
    EXPECT_GT(found, 0);
    // Near a sea cell's point the island table is built once.
    for (std::int64_t cx = -6; cx <= 6; ++cx) {
        const v5::LandCell lc = v5::land_cell_at(SEEDS[0], cx, 1);
        if (lc.kind != v5::LandKind::Sea) continue;
        const auto x = static_cast<std::int32_t>(lc.point.x);
        const auto z = static_cast<std::int32_t>(lc.point.z);
        v5::V5Layout l = v5::v5_build_layout(SEEDS[0], x, z, x, z, false);
        (void)v5::v5_compute_sample(l, x, z);
        EXPECT_TRUE(l.island_cells.has_value());
        break;
    }
}

TEST(WorldgenV5Layout, ClimateFrameAndBands) {
    std::set<std::pair<double, double>> axes;
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        const v5::ClimateFrame f = v5::v5_layout_frame(seed);
        EXPECT_NEAR(f.axis_x * f.axis_x + f.axis_z * f.axis_z, 1.0, 1e-15);
        EXPECT_EQ(f.across_x, -f.axis_z);
        EXPECT_EQ(f.across_z, f.axis_x);
        EXPECT_GE(f.offset_x, 0.0);
        EXPECT_LT(f.offset_x, 8192.0);
        EXPECT_LT(f.offset_z, 6144.0);
        axes.insert({f.axis_x, f.axis_z});
    }
    // The set compares doubles exactly, so one direction computed with different rounding for two
    // seeds would count as an extra entry.
    EXPECT_EQ(axes.size(), 16u);
    // Axis (1, 0), no offsets: along = (x + warp) / 8192, so away from the warp's reach the band
    // is -1 at the half period and +1 at whole periods.
    v5::ClimateFrame f;
    f.axis_x = 1;
    f.across_z = 1;
    f.seed = 5;
    for (std::int32_t z : {0, 300, -9000}) {
        // The warp spans -768 .. 768 blocks. Rounding it down leaves at_half + warp in 4096 ..
        // 4097, for example 3996 + 100.5 = 4096.5, so the column lands close to the half period
        // but rarely on it. The tolerances below absorb that.
        const double warp = 768.0 * (2.0 * vw::value_noise_2d(5, 220, 4096, z, 4096) - 1.0);
        const std::int32_t at_half = 4096 - static_cast<std::int32_t>(std::floor(warp));
        const v5::ClimateBands b = v5::v5_climate_bands(f, at_half, z);
        EXPECT_GE(b.temp_b, -1.0);
        EXPECT_LT(b.temp_b, -0.99);
        EXPECT_GE(b.temp_a, -0.03);
        EXPECT_LE(b.temp_a, 0.03);
    }
}

TEST(WorldgenV5Layout, NoOtherLayoutStateChangesASample) {
    // Sampling order and earlier samples (island table, tables) do not change a result.
    const std::uint64_t seed = SEEDS[1];
    v5::V5Layout a = v5::v5_build_layout(seed, -5000, -5000, 5000, 5000, false);
    v5::V5Layout b = v5::v5_build_layout(seed, -5000, -5000, 5000, 5000, false);
    std::array<vw::V5Sample, 40> first{};
    for (std::int32_t i = 0; i < 40; ++i) first[static_cast<std::size_t>(i)] = v5::v5_compute_sample(a, -4900 + 250 * i, 37 * i);
    // Layout b is walked backwards, so the column that a sampled last is the first one b sees,
    // before any other sample could have filled its state.
    for (std::int32_t i = 39; i >= 0; --i)
        expect_same(v5::v5_compute_sample(b, -4900 + 250 * i, 37 * i), first[static_cast<std::size_t>(i)]);
}

}  // namespace

namespace {

TEST(WorldgenV5Layout, HugeAreaKeepsItsTablesEmptyAndItsSamples) {
    // The area spans about 977 land cells per axis, close to a million in total. The layout then
    // leaves its tables empty and drops the grid although one was requested, so code must test
    // grid before using it.
    v5::V5Layout huge = v5::v5_build_layout(5, -2000000, -2000000, 2000000, 2000000, true);
    EXPECT_TRUE(huge.land_cells.cells.empty());
    EXPECT_TRUE(huge.terrain_cells.cells.empty());
    EXPECT_FALSE(huge.grid.has_value());
    v5::V5Layout small = v5::v5_build_layout(5, 1000, 1000, 1000, 1000, false);
    EXPECT_FALSE(small.land_cells.cells.empty());
    expect_same(v5::v5_compute_sample(huge, 1000, 1000), v5::v5_compute_sample(small, 1000, 1000));
}

}  // namespace

}  // namespace voxel_core_worldgen_v5_layout_test
