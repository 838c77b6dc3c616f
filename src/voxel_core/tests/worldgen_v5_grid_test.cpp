#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core_worldgen_v5_grid_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;

namespace {

// The dense layout of chunk column (0, 0): its grid covers lattice points -4 .. 11 on each axis.
v5::V5Layout chunk_layout(std::uint64_t seed) { return v5::v5_build_layout(seed, -8, -8, 39, 39, true); }

// Stores heights that depend on x only: lattice x index k (world x 4k - 4) gets h[k].
void store_ramp(v5::V5Layout& l, const std::array<double, 11>& h) {
    std::array<double, 121> values{};
    for (std::size_t k = 0; k < 121; ++k) values[k] = h[k % 11];
    v5::v5_grid_store(l, 0, 0, values);
}

TEST(WorldgenV5Grid, StepEdgeThresholds) {
    struct Case {
        double here;  // rise from the column's lattice point to the next one along x
        double next;  // rise of the following lattice cell
        bool edge;
    };
    const Case cases[] = {
        {0, 0, false},          // flat
        {2, 4.8, true},         // edge of 2 over 4 passes; neighbour slope exactly 1.2 counts
        {1.999, 4.8, false},    // too flat to hold a step
        {2, 4.79, false},       // neighbour below 1.2
        {4.8, 8, false},        // own slope exactly 1.2 is outside
        {4.79, 8, true},
    };
    for (const Case& c : cases) {
        v5::V5Layout l = chunk_layout(1);
        // Column at world x 16 is lattice index 5; the cells left of it are flat.
        std::array<double, 11> h{};
        h[6] = c.here;
        for (std::size_t k = 7; k < 11; ++k) h[k] = c.here + c.next;
        store_ramp(l, h);
        EXPECT_EQ(v5::v5_grid_slope(l, 16, 16), c.here * 0.25) << c.here;
        EXPECT_EQ(v5::v5_step_edge_at(l, 16, 16), c.edge) << c.here << " then " << c.next;
    }
}

TEST(WorldgenV5Grid, SlopeInterpolatesTheCornerDifferences) {
    v5::V5Layout l = chunk_layout(1);
    std::array<double, 121> values{};
    for (std::size_t k = 0; k < 121; ++k) values[k] = 64.0 + 2.0 * static_cast<double>(k / 11);  // rises along z
    v5::v5_grid_store(l, 0, 0, values);
    const v5::GridCorners c = v5::v5_grid_corners(l, 13, 6);
    EXPECT_EQ(c.fx, 0.25);
    EXPECT_EQ(c.fz, 0.5);
    EXPECT_EQ(c.h01 - c.h00, 2.0);
    EXPECT_EQ(v5::v5_grid_slope(l, 13, 6), 0.5);
    EXPECT_FALSE(v5::v5_step_edge_at(l, 13, 6));  // an even ramp has no steeper neighbour
}

TEST(WorldgenV5Grid, GridAndDirectPathsAgree) {
    const std::uint64_t seed = 0x5eed;
    v5::V5Layout dense = chunk_layout(seed);
    v5::V5Layout sparse = v5::v5_build_layout(seed, -8, -8, 39, 39, false);
    ASSERT_TRUE(dense.grid.has_value());
    ASSERT_FALSE(sparse.grid.has_value());
    for (std::int32_t z = -16; z <= 48; z += 8)
        for (std::int32_t x = -16; x <= 48; x += 12) {
            EXPECT_EQ(v5::v5_lattice_height(dense, x, z), v5::v5_lattice_height(sparse, x, z)) << x << "," << z;
            EXPECT_EQ(v5::v5_lattice_height(dense, x, z), v5::v5_lattice_height(dense, x, z));  // cached
        }
    // The grid's last lattice column is x 44: its +4 neighbours lie outside and take the slow path.
    for (std::int32_t x : {44, 45, 47, -16, 3}) {
        const v5::GridCorners a = v5::v5_grid_corners(dense, x, 30);
        const v5::GridCorners b = v5::v5_grid_corners(sparse, x, 30);
        EXPECT_EQ(a.h00, b.h00);
        EXPECT_EQ(a.h10, b.h10);
        EXPECT_EQ(a.h01, b.h01);
        EXPECT_EQ(a.h11, b.h11);
        EXPECT_EQ(v5::v5_grid_slope(dense, x, 30), v5::v5_grid_slope(sparse, x, 30));
    }
}

TEST(WorldgenV5Grid, StoreKeepsOnlyThePointsInsideTheGrid) {
    const std::uint64_t seed = 4;
    // Grid of lattice points 0 .. 5 on x (world 0 .. 20) and -2 .. 11 on z.
    v5::V5Layout l = v5::v5_build_layout(seed, 8, 0, 12, 36, true);
    v5::V5Layout plain = v5::v5_build_layout(seed, 8, 0, 12, 36, false);
    std::array<double, 121> values{};
    for (std::size_t k = 0; k < 121; ++k) values[k] = 1000.0 + static_cast<double>(k);
    v5::v5_grid_store(l, 0, 0, values);
    EXPECT_EQ(v5::v5_lattice_height(l, 0, 0), 1012.0);   // k = 1 + 11
    EXPECT_EQ(v5::v5_lattice_height(l, 20, 36), 1000.0 + 6 + 11 * 10);
    // x 24 is beyond the grid: computed, not stored.
    EXPECT_EQ(v5::v5_lattice_height(l, 24, 0), v5::v5_lattice_height(plain, 24, 0));
    EXPECT_EQ(v5::v5_lattice_height(l, -4, 0), v5::v5_lattice_height(plain, -4, 0));
    // Without a grid nothing is stored.
    v5::v5_grid_store(plain, 0, 0, values);
    EXPECT_LT(v5::v5_lattice_height(plain, 0, 0), 177.0);
}

TEST(WorldgenV5Grid, GroundLevelBounds) {
    for (std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{77}}) {
        v5::V5Layout l = v5::v5_build_layout(seed, 0, 0, 0, 0, false);
        int inland = 0;
        for (std::int32_t i = 0; i < 400; ++i) {
            const std::int32_t x = -600000 + 2999 * i;
            const std::int32_t z = 400000 - 1733 * i;
            const vw::V5Sample s = v5::v5_sample(l, x, z);
            const double g = v5::v5_ground_level(s);
            EXPECT_GE(g, 8.0);
            EXPECT_LE(g, 176.0);
            if (s.continental >= -0.15) {
                ++inland;
                EXPECT_GE(g, 63.0) << x << "," << z;
            }
        }
        EXPECT_GT(inland, 50);
    }
}

TEST(WorldgenV5Grid, HeightsOfEightPointsEqualSingleCalls) {
    const std::uint64_t seed = 0xabcdef;
    const std::vector<v5::ColumnXZ> pts = {{0, 0},      {-1, 5},      {4096, -4096}, {1000000, -1000000},
                                           {-999999, 3}, {12345, 678}, {-8, -8},      {7, 1}};
    const std::vector<double> all = v5::v5_heights_at(seed, pts);
    ASSERT_EQ(all.size(), pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const std::vector<double> one = v5::v5_heights_at(seed, std::span(&pts[i], 1));
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(all[i], one[0]) << i;
        v5::V5Layout l = v5::v5_build_layout(seed, pts[i].x, pts[i].z, pts[i].x, pts[i].z, false);
        EXPECT_EQ(all[i], v5::v5_ground_level(v5::v5_sample(l, pts[i].x, pts[i].z)));
    }
}

TEST(WorldgenV5Grid, NoiseTileEqualsValueNoise) {
    struct Layer {
        std::uint64_t layer;
        std::int32_t cell;
    };
    const Layer layers[] = {{22, 128}, {84, 512}, {85, 256}, {86, 128}, {87, 64}, {3, 32}};
    for (const Layer& ly : layers) {
        for (auto [x0, z0] : {std::pair{0, 0}, std::pair{-32, 96}, std::pair{-1000000 & ~31, 999968}}) {
            const v5::NoiseTile t = v5::noise_tile(99, ly.layer, x0, z0, ly.cell);
            for (std::int32_t j = 0; j < 32; ++j)
                for (std::int32_t i = 0; i < 32; ++i)
                    ASSERT_EQ(t.at(i, j), vw::value_noise_2d(99, ly.layer, x0 + i, z0 + j, ly.cell))
                        << ly.layer << " " << x0 + i << "," << z0 + j;
        }
    }
}

TEST(WorldgenV5Grid, FarTrees) {
    EXPECT_TRUE(v5::v5_far_trees(6, 1, 0, 0, 4, 4, 1).empty());
    EXPECT_TRUE(v5::v5_far_trees(7, 1, 0, 0, 0, 4, 1).empty());
    // Dense 8 x 8 grid and single-column calls answer every column alike.
    const std::vector<v5::FarTree> grid = v5::v5_far_trees(7, 21, -40, 100, 8, 8, 3);
    ASSERT_EQ(grid.size(), 64u);
    for (std::size_t i = 0; i < 64; i += 7) {
        const auto x = static_cast<std::int32_t>(-40 + 3 * static_cast<std::int32_t>(i % 8));
        const auto z = static_cast<std::int32_t>(100 + 3 * static_cast<std::int32_t>(i / 8));
        const std::vector<v5::FarTree> one = v5::v5_far_trees(7, 21, x, z, 1, 1, 3);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0], grid[i]) << i;
    }
    const std::vector<v5::FarTree> wide = v5::v5_far_trees(7, 21, -50000, -50000, 32, 32, 512);
    int trees = 0;
    for (const v5::FarTree& t : wide) trees += static_cast<int>(t.tree);
    EXPECT_GT(trees, 0);
    EXPECT_LT(trees, 1024);
}

}  // namespace

}  // namespace voxel_core_worldgen_v5_grid_test
