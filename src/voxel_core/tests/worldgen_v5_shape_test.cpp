/*
 * Checks how terrain cells are chosen and how they shape a column. The first tests count terrain
 * kinds per block and collect the ridge directions that cells receive. The next one runs
 * terrain_stage at cell points, where one cell decides the result, and compares the fields with
 * values worked out from that cell's kind and r. The last one samples ridged directly to check its
 * range and its stretch along the cell's direction.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/v5_shape.hpp"

namespace voxel_core_worldgen_v5_shape_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;

namespace {

TEST(WorldgenV5Shape, TerrainKindsComeInBlocksOfNine) {
    for (std::uint64_t seed : {std::uint64_t{2}, std::uint64_t{0x1234567890abcdefULL}, std::uint64_t{31337}}) {
        // The phase 0 .. 8 holds two shifts: ph % 3 along x and ph / 3 along z. With ph = 5, block
        // (0, 0) covers cx -2 .. 0 and cz -1 .. 1.
        const std::int64_t ph = static_cast<std::int64_t>(std::floor(9.0 * vw::unit(seed ^ 0x41aafaf18fb61124ULL)));
        for (std::int64_t gz = -4; gz <= 4; ++gz) {
            for (std::int64_t gx = -4; gx <= 4; ++gx) {
                std::array<int, 5> count{};
                for (std::int64_t k = 0; k < 9; ++k) {
                    const std::int64_t cx = 3 * gx + k % 3 - ph % 3;
                    const std::int64_t cz = 3 * gz + k / 3 - ph / 3;
                    ++count[static_cast<std::size_t>(v5::terrain_kind_at(seed, cx, cz))];
                }
                // Indexed by the numeric value of TerrainKind and adding up to 9. Reordering the
                // enum breaks this even if the mix stays the same.
                EXPECT_EQ(count, (std::array<int, 5>{2, 3, 1, 2, 1})) << seed << " block " << gx << "," << gz;
            }
        }
    }
}

TEST(WorldgenV5Shape, RidgeDirectionsAreTheSixteenQuarterTurns) {
    // (1,0), (2,1), (1,1), (1,2) and their turns by (x, z) -> (-z, x): (2,1) gives (-1,2), (-2,-1), (1,-2).
    const std::set<std::pair<std::int64_t, std::int64_t>> want = {
        {1, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 1}, {-1, 2}, {-1, 1}, {-2, 1},
        {-1, 0}, {-2, -1}, {-1, -1}, {-1, -2}, {0, -1}, {1, -2}, {1, -1}, {2, -1},
    };
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    for (std::int64_t cz = -20; cz < 20; ++cz)
        for (std::int64_t cx = -20; cx < 20; ++cx) {
            const v5::TerrainCell c = v5::terrain_cell_at(9, cx, cz);
            seen.insert({c.dir_x, c.dir_z});
            EXPECT_GE(c.r, 0.0);
            EXPECT_LT(c.r, 1.0);
        }
    // Comparing whole sets catches a missing direction as well as one outside the sixteen. The
    // 1600 cells give each direction many chances to appear.
    EXPECT_EQ(seen, want);
}

TEST(WorldgenV5Shape, ColumnAtACellPointTakesThatCellAlone) {
    // Other cells' points are at least 1536 - 2 x 256 blocks away, beyond the 512 blend width.
    const std::uint64_t seed = 44;
    std::array<bool, 5> seen{};
    for (std::int64_t cz = -6; cz <= 6; ++cz) {
        for (std::int64_t cx = -6; cx <= 6; ++cx) {
            const v5::TerrainCell cell = v5::terrain_cell_at(seed, cx, cz);
            const auto x = static_cast<std::int32_t>(cell.point.x);
            const auto z = static_cast<std::int32_t>(cell.point.z);
            const v5::V5Layout l = v5::v5_build_layout(seed, x, z, x, z, false);
            // The position is passed twice, as the column and as the cell's own point. They are
            // equal here, so nothing shifts the lookup away from this cell.
            const v5::TerrainFields f = v5::terrain_stage(l, x, z, cell.point.x, cell.point.z, 0.5);
            const v5::TerrainFields coast = v5::terrain_stage(l, x, z, cell.point.x, cell.point.z, -0.25);
            EXPECT_EQ(coast.inland_hills, 0.0);  // -0.25 itself is not inland
            seen[static_cast<std::size_t>(cell.kind)] = true;
            const double r = cell.r;
            switch (cell.kind) {
                case v5::TerrainKind::Plains:
                case v5::TerrainKind::Lowland:
                    EXPECT_EQ(f.range_lift, 0.0);
                    EXPECT_EQ(f.terrace_mix, 0.0);
                    EXPECT_EQ(f.shore_steepness, 0.0);
                    EXPECT_EQ(f.terrace_step, 8.0);
                    break;
                case v5::TerrainKind::Plateau:
                    // Exact equality holds if the same expression, start + (end - start) * r, is
                    // evaluated on both sides; a rearranged formula could differ in the last bit.
                    // For r = 0.5 the step is 8.5.
                    EXPECT_EQ(f.terrace_step, 10.0 + (7.0 - 10.0) * r);
                    EXPECT_EQ(f.shore_steepness, 1.0);
                    EXPECT_EQ(f.range_lift, 0.0);
                    EXPECT_GE(f.lift, 22.0);
                    EXPECT_LE(f.lift, 34.0);
                    EXPECT_LE(f.terrace_mix, 0.9);
                    break;
                case v5::TerrainKind::Mountains:
                    EXPECT_EQ(f.shore_steepness, 0.5);
                    // The gain runs from 1.1 at r = 0 towards 1.7, so r = 0.5 gives 1.4.
                    EXPECT_EQ(f.relief_gain, 1.1 + (1.7 - 1.1) * r);
                    EXPECT_GT(f.range_lift, 0.0);
                    EXPECT_LE(f.range_lift, 0.7);
                    break;
                case v5::TerrainKind::Hills:
                    EXPECT_EQ(f.lift, 4.0 + (18.0 - 4.0) * r);
                    EXPECT_LE(std::fabs(f.inland_hills), 5.0);
                    break;
            }
        }
    }
    // Makes sure each branch of the switch has run. Thirteen cells per axis hold at least three
    // whole blocks of three, and a block contains all five kinds.
    for (bool s : seen) EXPECT_TRUE(s);
}

TEST(WorldgenV5Shape, RidgedNoiseStaysInRangeAndFollowsTheDirection) {
    v5::TerrainCell c;
    c.dir_x = 2;
    c.dir_z = 1;
    // The extremes start at the opposite ends of the allowed range, so samples within it can only
    // pull them apart.
    double lo = 1, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        const double x = -30000.0 + 31.0 * i;
        const double z = 17.0 * i - 9000.0;
        const double v = v5::ridged(3, c, x, z);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    EXPECT_GT(hi - lo, 0.5);
    // The lattice is three times longer along the direction, so ranges change slowly along it.
    double along = 0, across = 0;
    for (int i = 0; i < 2000; ++i) {
        const double x = 97.0 * i, z = -53.0 * i;
        const double v = v5::ridged(3, c, x, z);
        // The steps (32, 16) and (-16, 32) are perpendicular and equally long, about 35.8 blocks,
        // so the two sums differ by direction alone.
        along += std::fabs(v5::ridged(3, c, x + 2 * 16, z + 16) - v);
        across += std::fabs(v5::ridged(3, c, x - 16, z + 2 * 16) - v);
    }
    // A factor of 2 leaves slack below the threefold stretch, because the noise does not change in
    // strict proportion to distance.
    EXPECT_LT(along * 2, across);
}

}  // namespace

}  // namespace voxel_core_worldgen_v5_shape_test
