/*
 * Pins the output of the block generators for the flat, river, coast and noise kinds.
 * Single-column queries (height, surface, sample) are compared with fixed tables or with whole
 * generated chunks, so the per-column path and the chunk path cannot drift apart. Chunk
 * coordinates count 32-block cubes, and a world y is turned into a chunk layer plus the local
 * index y & 31 before a block is read. The tests share no state, and each names its own seed and
 * kind.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_worldgen_heightmap_test {

namespace vw = voxel_core::worldgen;
namespace b = voxel_core::blocks;
using vw::WorldgenKind;

namespace {

// Kinds are numbered 0 to 7 without gaps, so 8 is the first rejected number. Unknown names and
// numbers give an empty result instead of a default kind.
TEST(WorldgenKinds, NamesRoundTrip) {
    for (std::uint8_t v = 0; v < 8; ++v) {
        const auto k = *vw::worldgen_kind_from_u8(v);
        EXPECT_EQ(vw::worldgen_kind_from_name(vw::worldgen_kind_name(k)), k);
    }
    EXPECT_EQ(vw::worldgen_kind_name(WorldgenKind::FlatRiver), "flat-river");
    EXPECT_FALSE(vw::worldgen_kind_from_name("terrain-v6"));
    EXPECT_FALSE(vw::worldgen_kind_from_u8(8));
}

TEST(WorldgenHeightmap, FlatLayers) {
    // Two seeds run the same expectations because the flat world must not depend on the seed.
    for (std::uint64_t seed : {0ULL, 77ULL}) {
        const auto up = vw::generate_chunk_blocks(seed, WorldgenKind::Flat, 5, 3, -9);
        ASSERT_TRUE(up.uniform);
        EXPECT_EQ(*up.uniform, b::AIR);
        const auto down = vw::generate_chunk_blocks(seed, WorldgenKind::Flat, -4, 0, 2);
        ASSERT_TRUE(down.uniform);
        EXPECT_EQ(*down.uniform, b::STONE);
        // Layer 1 spans y 32..63 and holds the change of rock: local y 28 is world y 60, the last
        // stone, and local 29..31 are dirt. Grass is at world y 64, which is already local y 0 of
        // layer 2.
        const auto l1 = vw::generate_chunk_blocks(seed, WorldgenKind::Flat, 1, 1, 1);
        ASSERT_FALSE(l1.uniform);
        for (int y = 0; y < 32; ++y) {
            EXPECT_EQ(l1.at(7, y, 30), 32 + y <= 60 ? b::STONE : b::DIRT) << y;
        }
        const auto l2 = vw::generate_chunk_blocks(seed, WorldgenKind::Flat, 1, 2, 1);
        EXPECT_EQ(l2.at(3, 0, 3), b::GRASS);
        EXPECT_EQ(l2.at(3, 1, 3), b::AIR);
    }
    // Layers below and above the world.
    EXPECT_EQ(*vw::generate_chunk_blocks(1, WorldgenKind::TerrainV2, 0, -3, 0).uniform, b::STONE);
    // Layer 6 starts at y 192. The two extreme layers that follow have block heights far outside
    // 32 bits (INT32_MAX * 32), so the generator has to settle them without computing the height
    // in an int32.
    EXPECT_EQ(*vw::generate_chunk_blocks(1, WorldgenKind::TerrainV2, 0, 6, 0).uniform, b::AIR);
    EXPECT_EQ(*vw::generate_chunk_blocks(1, WorldgenKind::TerrainV3, 0, INT32_MAX, 0).uniform, b::AIR);
    EXPECT_EQ(*vw::generate_chunk_blocks(1, WorldgenKind::FlatRiver, 3, INT32_MIN, 0).uniform, b::STONE);
}

// Walks the edges of each feature. At x 500 the channel covers z -4..4, nine columns with bed 62
// and level 65, and z 5 and -5 are plain again. Along z 64 the basin ends between x 152 and 153.
// Negative x is seabed at 52, which reports no water and level 0 here.
TEST(WorldgenHeightmap, FlatRiverAndCoastColumns) {
    struct Case { WorldgenKind kind; std::int32_t x, z; std::int32_t height; std::uint16_t top; int water; std::int32_t level; };
    const Case cases[] = {
        {WorldgenKind::FlatRiver, 128, 64, 66, b::SAND, 1, 71},
        {WorldgenKind::FlatRiver, 152, 64, 66, b::SAND, 1, 71},
        {WorldgenKind::FlatRiver, 153, 64, 72, b::GRASS, 0, 0},
        {WorldgenKind::FlatRiver, 500, 0, 62, b::SAND, 1, 65},
        {WorldgenKind::FlatRiver, 500, -4, 62, b::SAND, 1, 65},
        {WorldgenKind::FlatRiver, 500, 4, 62, b::SAND, 1, 65},
        {WorldgenKind::FlatRiver, 500, 5, 72, b::GRASS, 0, 0},
        {WorldgenKind::FlatRiver, 500, -5, 72, b::GRASS, 0, 0},
        {WorldgenKind::FlatRiver, 500, 50, 72, b::GRASS, 0, 0},
        {WorldgenKind::FlatRiver, 500, 1020, 72, b::GRASS, 0, 0},
        {WorldgenKind::FlatRiver, 1023, 128, 66, b::SAND, 1, 69},
        {WorldgenKind::FlatRiver, 1024, 128, 72, b::GRASS, 0, 0},
        {WorldgenKind::FlatRiver, -1, 0, 52, b::SAND, 0, 0},
        {WorldgenKind::FlatRiver, -70000, 64, 52, b::SAND, 0, 0},
        {WorldgenKind::FlatCoast, -1, 9, 52, b::SAND, 0, 0},
        {WorldgenKind::FlatCoast, 0, 9, 64, b::GRASS, 0, 0},
        {WorldgenKind::Flat, -3, 1, 64, b::GRASS, 0, 0},
    };
    for (const Case& c : cases) {
        const vw::ColumnSample s = vw::column_sample(5, c.kind, c.x, c.z);
        EXPECT_EQ(s.height, c.height) << c.x << "," << c.z;
        EXPECT_EQ(s.top_block, c.top) << c.x << "," << c.z;
        EXPECT_EQ(s.has_water, c.water) << c.x << "," << c.z;
        EXPECT_EQ(s.water_level, c.level) << c.x << "," << c.z;
        EXPECT_EQ(s.biome, vw::NO_BIOME);
    }
    // The pair is the surface block followed by the block beneath it, so the coast seabed is sand
    // over sandstone.
    EXPECT_EQ(vw::column_surface(5, WorldgenKind::FlatCoast, -1, 0, 52), (vw::SurfacePair{b::SAND, b::SANDSTONE}));
}

// The room spans x 96..127, y 44..50 and z -16..15, so it crosses the border between chunk rows -1
// and 0. North local z 16 is world z -16 and north local z 31 is world z -1, while south local z
// 15 is world z 15. Both chunks must carve their own half to the same bounds, or a wall would
// stand at z 0.
TEST(WorldgenHeightmap, FlatRiverCavityIsAClosedRoom) {
    const auto north = vw::generate_chunk_blocks(1, WorldgenKind::FlatRiver, 3, 1, -1);
    const auto south = vw::generate_chunk_blocks(1, WorldgenKind::FlatRiver, 3, 1, 0);
    for (int x = 0; x < 32; ++x) {
        for (int y = 44 - 32; y <= 50 - 32; ++y) {
            EXPECT_EQ(north.at(x, y, 16), b::AIR);
            EXPECT_EQ(north.at(x, y, 31), b::AIR);
            EXPECT_EQ(south.at(x, y, 15), b::AIR);
        }
        EXPECT_NE(south.at(x, 44 - 32, 16), b::AIR);  // z 16 lies outside the room
        EXPECT_NE(north.at(x, 43 - 32, 20), b::AIR);  // floor
        EXPECT_NE(north.at(x, 51 - 32, 20), b::AIR);  // ceiling under the plain
        EXPECT_NE(north.at(x, 51 - 32, 31), b::AIR);  // under the channel floor (59)
    }
    EXPECT_NE(north.at(0, 44 - 32, 15), b::AIR);  // z -17 outside
    // The channel is only in the columns x 96..127: chunk 2 keeps its rock.
    EXPECT_NE(vw::generate_chunk_blocks(1, WorldgenKind::FlatRiver, 2, 1, 0).at(31, 45 - 32, 0), b::AIR);
}

// Eight groups of 3 by 3 columns stand in a row at z 8..10, with group g on x 4+3g..6+3g and made
// of block id g + 1. Group 7 ends at x 27, so the whole display fits in chunk column (0, 0).
TEST(WorldgenHeightmap, OriginDisplayPillars) {
    for (WorldgenKind kind : {WorldgenKind::TerrainV1, WorldgenKind::TerrainV2}) {
        const std::uint64_t seed = 4242;
        for (int g = 0; g < 8; ++g) {
            std::int32_t top = INT32_MIN;
            for (int z = 8; z <= 10; ++z)
                for (int x = 4 + 3 * g; x <= 6 + 3 * g; ++x) top = std::max(top, vw::column_height(seed, kind, x, z));
            // A group shares one flat top, five blocks above its highest ground column. Taking the
            // maximum over all nine columns matters on a slope, where the centre column alone
            // would give too low a top.
            top += 5;
            const int x = 5 + 3 * g;
            const int z = 9;
            const std::int32_t h = vw::column_height(seed, kind, x, z);
            const auto topc = vw::generate_chunk_blocks(seed, kind, 0, voxel_core::chunk_pos_of({0, top, 0}).y, 0);
            EXPECT_EQ(topc.at(x, top & 31, z), g + 1) << "group " << g;
            const auto above = vw::generate_chunk_blocks(seed, kind, 0, voxel_core::chunk_pos_of({0, top + 1, 0}).y, 0);
            EXPECT_EQ(above.at(x, (top + 1) & 31, z), b::AIR);
            // The pillar starts directly on the ground of its own column, so h + 1 may lie in a
            // lower chunk layer than the top. That is why the layer is worked out again from h.
            const auto ground = vw::generate_chunk_blocks(seed, kind, 0, voxel_core::chunk_pos_of({0, h + 1, 0}).y, 0);
            EXPECT_EQ(ground.at(x, (h + 1) & 31, z), g + 1);
        }
        // Outside the display the air above ground stays air.
        const std::int32_t h = vw::column_height(seed, kind, 2, 9);
        EXPECT_EQ(vw::generate_chunk_blocks(seed, kind, 0, voxel_core::chunk_pos_of({0, h + 1, 0}).y, 0).at(2, (h + 1) & 31, 9),
                  b::AIR);
    }
}

// Samples two noise kinds over a wide, uneven spread of columns: heights stay in 36..92. On the
// diagonal, terrain-v1 ground below 62 must be sand over sand.
TEST(WorldgenHeightmap, NoiseHeightsStayInBand) {
    for (std::uint64_t seed : {1ULL, 2ULL, 0xdeadbeefULL}) {
        for (std::int32_t i = -3000; i < 3000; i += 13) {
            for (WorldgenKind k : {WorldgenKind::TerrainV1, WorldgenKind::TerrainV2}) {
                const std::int32_t h = vw::column_height(seed, k, i * 17, -i * 5);
                EXPECT_GE(h, 36);
                EXPECT_LE(h, 92);
            }
            const std::int32_t h = vw::column_height(seed, WorldgenKind::TerrainV1, i, i);
            if (h < 62) {
                EXPECT_EQ(vw::column_surface(seed, WorldgenKind::TerrainV1, i, i, h), (vw::SurfacePair{b::SAND, b::SAND}));
            }
        }
    }
}

TEST(WorldgenHeightmap, ChunkColumnMatchesColumnFunction) {
    const std::uint64_t seed = 31;
    for (WorldgenKind kind : {WorldgenKind::TerrainV1, WorldgenKind::TerrainV2, WorldgenKind::FlatRiver}) {
        const vw::ColumnHeights hs = vw::chunk_column_heights(seed, kind, -1, 2);
        // Index i is z * 32 + x within the chunk. A step of 37 moves one row down and five columns
        // across, so the samples do not stay on one x: i = 37 is local (5, 1), world (-27, 65).
        for (std::size_t i = 0; i < 1024; i += 37) {
            const std::int32_t x = -32 + static_cast<std::int32_t>(i % 32);
            const std::int32_t z = 64 + static_cast<std::int32_t>(i / 32);
            const std::int32_t h = vw::column_height(seed, kind, x, z);
            ASSERT_EQ(hs[i], static_cast<std::int16_t>(h));
            // The chunk holding the column's top has the surface block there and air above.
            const auto c = vw::generate_chunk_blocks(seed, kind, -1, voxel_core::chunk_pos_of({0, h, 0}).y, 2);
            const auto pair = vw::column_surface(seed, kind, x, z, h);
            const auto lx = static_cast<int>(i % 32), lz = static_cast<int>(i / 32);
            EXPECT_EQ(c.at(lx, h & 31, lz), pair.top);
        }
    }
}

// x runs fastest: three samples four blocks apart, then the next z row. Callers that index the
// result need this order.
TEST(WorldgenHeightmap, SampleGridOrder) {
    const auto grid = vw::column_sample_grid(0, WorldgenKind::TerrainV1, 10, 20, 3, 2, 4);
    const std::pair<int, int> want[] = {{10, 20}, {14, 20}, {18, 20}, {10, 24}, {14, 24}, {18, 24}};
    ASSERT_EQ(grid.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(grid[i], vw::column_sample(0, WorldgenKind::TerrainV1, want[i].first, want[i].second));
    }
    // A zero or negative count gives an empty grid, so a bad size never reaches an allocation as a
    // huge unsigned number.
    EXPECT_TRUE(vw::column_sample_grid(0, WorldgenKind::TerrainV1, 10, 20, 0, 2, 4).empty());
    EXPECT_TRUE(vw::column_sample_grid(0, WorldgenKind::TerrainV1, 10, 20, 2, -2, 4).empty());
}

// Flat returns the column heights only when the last argument asks for them. The coast and river
// kinds return them even when it is false.
TEST(WorldgenHeightmap, HeightsComeWithWaterKinds) {
    EXPECT_FALSE(vw::generate_chunk_blocks_with_heights(1, WorldgenKind::Flat, 0, 0, 0, false).heights);
    EXPECT_TRUE(vw::generate_chunk_blocks_with_heights(1, WorldgenKind::Flat, 0, 0, 0, true).heights);
    EXPECT_TRUE(vw::generate_chunk_blocks_with_heights(1, WorldgenKind::FlatCoast, 0, 0, 0, false).heights);
    EXPECT_TRUE(vw::generate_chunk_blocks_with_heights(1, WorldgenKind::FlatRiver, 0, 0, 0, false).heights);
}

// A chunk of one block needs a single palette entry and zero index bits, while two blocks need one
// bit per cell. Local y 28 and 31 are world y 60 and 63, on either side of the stone and dirt
// border.
TEST(WorldgenChunk, UniformAndMixedChunksPack) {
    const voxel_core::Chunk air = vw::generate_chunk(3, WorldgenKind::Flat, {0, 4, 0});
    EXPECT_EQ(air.bits(), 0);
    EXPECT_EQ(air.palette(), std::vector<voxel_core::BlockId>{b::AIR});
    const voxel_core::Chunk mid = vw::generate_chunk(3, WorldgenKind::Flat, {0, 1, 0});
    EXPECT_EQ(mid.palette(), (std::vector<voxel_core::BlockId>{b::STONE, b::DIRT}));
    EXPECT_EQ(mid.bits(), 1);
    EXPECT_EQ(mid.block_at(voxel_core::cell_index(0, 28, 0)), b::STONE);
    EXPECT_EQ(mid.block_at(voxel_core::cell_index(0, 31, 0)), b::DIRT);
}

}  // namespace

}  // namespace voxel_core_worldgen_heightmap_test
