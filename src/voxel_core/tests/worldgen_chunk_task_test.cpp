#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/codec.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace vw = voxel_core::worldgen;
using vw::WorldgenKind;

namespace {

TEST(WorldgenChunkTask, SharedPlanCellIsFilledOnce) {
    const std::uint64_t seed = 2024;
    auto cell = std::make_shared<vw::PlanCell>();
    std::vector<vw::GeneratedChunk> results(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] =
                vw::generate_chunk_with_water(seed, WorldgenKind::TerrainV3, {-3, i - 2, 5}, false, cell);
        });
    }
    for (auto& t : threads) t.join();
    int planned = 0;
    for (int i = 0; i < 8; ++i) {
        const auto& r = results[static_cast<std::size_t>(i)];
        planned += r.planned_here;
        EXPECT_EQ(r.chunk, vw::generate_chunk(seed, WorldgenKind::TerrainV3, {-3, i - 2, 5})) << i;
        ASSERT_TRUE(r.heights);
        EXPECT_EQ(*r.heights, vw::chunk_column_heights(seed, WorldgenKind::TerrainV3, -3, 5));
        EXPECT_LE(r.generate_us, r.total_us);
    }
    EXPECT_EQ(planned, 1);
}

TEST(WorldgenChunkTask, PayloadIsTheChunkRecordBlob) {
    for (WorldgenKind kind : {WorldgenKind::Flat, WorldgenKind::FlatRiver, WorldgenKind::TerrainV3}) {
        const auto g = vw::generate_chunk_with_water(9, kind, {3, 1, -1}, false, nullptr);
        EXPECT_FALSE(g.planned_here);
        ASSERT_GE(g.payload.size(), 4u);
        const auto record = voxel_core::decompress_blob(g.payload);
        ASSERT_TRUE(record);
        const std::uint32_t len = static_cast<std::uint32_t>(g.payload[0]) | (static_cast<std::uint32_t>(g.payload[1]) << 8) |
                                  (static_cast<std::uint32_t>(g.payload[2]) << 16) | (static_cast<std::uint32_t>(g.payload[3]) << 24);
        EXPECT_EQ(len, record->size());
        EXPECT_EQ((*record)[0], 2);  // mode 2
        const auto decoded = voxel_core::decode_chunk_blob(g.payload);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->chunk, g.chunk);
        // Heights come with the water kinds even when not asked for.
        EXPECT_EQ(g.heights.has_value(), kind != WorldgenKind::Flat);
    }
}

}  // namespace
