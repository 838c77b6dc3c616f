// The support-view bit grid and the generated column cache of client runs without a server.
#include <gtest/gtest.h>

#include "voxel_core/occupancy_grid.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/column_cache.hpp"

namespace voxel_core_client_voxel_test {

namespace {

TEST(OccupancyGridMake, ClampsAndSizes) {
    // Sizes are clamped to 1 to 64 and padded by one cell on each side, so the smallest grid has 3
    // * 3 * 3 bits.
    const auto small = voxel_core::OccupancyGrid::make({1, 2, 3}, {0, -5, 1});
    EXPECT_EQ(small.dx, 1);
    EXPECT_EQ(small.first.size(), 1u);  // 27 bits
    const auto big = voxel_core::OccupancyGrid::make({}, {100, 64, 64});
    EXPECT_EQ(big.dx, 64);
    // 66 cubed is 287496 bits, which rounds up to 4493 words of 64.
    EXPECT_EQ(big.first.size(), 4493u);
    EXPECT_EQ(big.second.size(), 4493u);
    EXPECT_EQ(big.bit_index(1, 1, 1), 1u + 66u + 66u * 66u);
}

TEST(GenColumnCacheGet, OnceAndInLayerOrder) {
    voxel_core::worldgen::GenColumnCache cache(7, voxel_core::worldgen::WorldgenKind::Flat);
    const auto& a = cache.get(3, -2);
    const auto& b = cache.get(3, -2);
    // Equal addresses show that the second call returned the stored column.
    EXPECT_EQ(&a, &b);
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(*a[0], voxel_core::worldgen::generate_chunk(7, voxel_core::worldgen::WorldgenKind::Flat, {3, -2, -2}));
    EXPECT_EQ(*a[7], voxel_core::worldgen::generate_chunk(7, voxel_core::worldgen::WorldgenKind::Flat, {3, 5, -2}));
    // Same column, but y 300 is above its top layer, which ends at 191, so the answer is 0.
    EXPECT_EQ(cache.block_at({96, 300, -64}), 0);
}

}  // namespace

}  // namespace voxel_core_client_voxel_test
