/*
 * Checks how herds are seeded cell by cell over made-up ground. The meadow sampler gives every
 * cell the same land, so differences between cells come from the seed and the cell alone. One
 * group of tests looks at whole candidates, another asks column_eligible about single columns of a
 * hand-built grid, and the last uses the real generator for a flat world.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "life/spawn_cells.hpp"
#include "voxel_core/blocks.hpp"

namespace life_spawn_cells_test {

namespace {

using voxel_core::worldgen::ColumnSample;

// Level grass at 70 of ground class 3 everywhere.
life::GridSampler meadow(std::uint16_t block = voxel_core::blocks::GRASS, std::uint8_t cls = 3) {
    // The 25 samples form a 5 by 5 grid around which the column rules look at neighbours. The
    // coordinates are ignored.
    return [=](std::int32_t, std::int32_t) { return std::vector<ColumnSample>(25, ColumnSample{0, 0, 70, block, cls}); };
}

TEST(SpawnCells, SameSeedAndCellGiveTheSameCandidates) {
    const auto a = life::spawn_cells_task(42, meadow(), {3, -2}, false);
    const auto b = life::spawn_cells_task(42, meadow(), {3, -2}, false);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].members[0].dx, b[i].members[0].dx);
    }
    // Over many cells both species appear, ids have bit 63 clear, herds respect the sizes.
    int deer = 0, foxes = 0;
    for (int c = 0; c < 40; ++c) {
        for (const auto& cand : life::spawn_cells_task(42, meadow(), {c, c * 3}, false)) {
            EXPECT_EQ(cand.id >> 63, 0u);
            EXPECT_GE(cand.x, c * 128.0f);
            EXPECT_LT(cand.x, c * 128.0f + 128.0f);
            // Creatures stand one above the ground height of 70.
            EXPECT_EQ(cand.y, 71.0f);
            int calves = 0;
            for (int j = 0; j < cand.count; ++j) calves += cand.members[static_cast<std::size_t>(j)].calf;
            if (cand.species == life::SPECIES_RED_DEER) {
                ++deer;
                EXPECT_GE(cand.count, 3);
                EXPECT_LE(cand.count, 7);
                // At least two adults remain: a herd of 3 may have one calf, and larger ones no
                // more than two.
                EXPECT_LE(calves, std::min(2, cand.count - 2));
            } else {
                ++foxes;
                EXPECT_EQ(cand.count, 1);
            }
        }
    }
    // Without these the checks in the loop could pass for a species that never appeared.
    EXPECT_GT(deer, 0);
    EXPECT_GT(foxes, 0);
}

TEST(SpawnCells, StressFillsToTheCellCapAndRefusedGroundGivesNothing) {
    for (int c = 0; c < 10; ++c) {
        const auto cands = life::spawn_cells_task(7, meadow(), {c, 0}, true);
        std::uint32_t n = 0;
        for (const auto& cand : cands) n += cand.count;
        EXPECT_LE(n, life::CELL_CAP);
        EXPECT_GE(cands.size(), 3u);  // 7 + 7 + 7, then foxes fill what fits
    }
    // Stress mode does not override the ground rules: neither planks nor ground class 255 yields a
    // candidate.
    EXPECT_TRUE(life::spawn_cells_task(7, meadow(voxel_core::blocks::PLANKS), {0, 0}, true).empty());
    EXPECT_TRUE(life::spawn_cells_task(7, meadow(voxel_core::blocks::GRASS, 255), {0, 0}, true).empty());
}

TEST(SpawnCells, ColumnRulesWaterSeaAndSlope) {
    const life::SpawnRule& deer = life::species_at(0)->spawn_rules[0];
    // Index 12 is the middle of the grid and 13 its direct neighbour. Each step below changes one
    // thing and expects the answer to follow.
    std::vector<ColumnSample> grid(25, ColumnSample{0, 0, 70, voxel_core::blocks::GRASS, 3});
    EXPECT_TRUE(life::column_eligible(grid, 12, deer));
    grid[12] = ColumnSample{1, 71, 70, voxel_core::blocks::GRASS, 3};  // water above ground
    EXPECT_FALSE(life::column_eligible(grid, 12, deer));
    grid[12] = ColumnSample{0, 0, 61, voxel_core::blocks::GRASS, 3};  // dry below the sea
    EXPECT_FALSE(life::column_eligible(grid, 12, deer));
    // Restores the middle column, so that only the neighbour's height can cause the next refusal.
    grid[12] = ColumnSample{0, 0, 70, voxel_core::blocks::GRASS, 3};
    grid[13].height = 72;  // a step of 2 is too steep for deer, not for foxes
    EXPECT_FALSE(life::column_eligible(grid, 12, deer));
    EXPECT_TRUE(life::column_eligible(grid, 12, life::species_at(1)->spawn_rules[0]));
    EXPECT_TRUE(life::column_eligible(grid, 0, deer));  // neighbours outside the grid are not asked
}

TEST(SpawnCells, FlatWorldsSeedNoHerd) {
    const auto flat = life::generator_grid(5, voxel_core::worldgen::WorldgenKind::Flat);
    // Stress mode is on, so an empty result comes from the flat ground and not from a low chance
    // of spawning.
    for (int c = -2; c < 2; ++c) EXPECT_TRUE(life::spawn_cells_task(5, flat, {c, c}, true).empty());
}

}  // namespace

}  // namespace life_spawn_cells_test
