/*
 * Checks that generating a chunk together with its water agrees with the simpler functions that
 * give the chunk, the column heights and the water cells on their own. Most tests pass one
 * PlanCell to the layers of a chunk column: the call that finds it empty makes the plan and says
 * so in planned_here, and the others reuse it. Further tests cover the compressed payload, the
 * size limit of column grids and generation at the ends of the coordinate range.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/codec.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace voxel_core_worldgen_chunk_task_test {

namespace vw = voxel_core::worldgen;
using vw::WorldgenKind;

namespace {

TEST(WorldgenChunkTask, SharedPlanCellIsFilledOnce) {
    struct Case {
        WorldgenKind kind;
        std::uint64_t seed;
        std::int32_t cx, cz;
    };
    for (const Case& c : {Case{WorldgenKind::TerrainV3, 2024, -3, 5}, Case{WorldgenKind::TerrainV5, 2, -3, 4}}) {
        auto cell = std::make_shared<vw::PlanCell>();
        // Sized before the threads start, so each one writes its own slot without a lock and the
        // vector never moves underneath them.
        std::vector<vw::GeneratedChunk> results(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // i is copied because the loop changes it while threads run; the rest is captured by
            // reference and outlives the joins below.
            threads.emplace_back([&, i] {
                // The eight threads make layers -2 to 5 of one chunk column, each passing the same
                // cell.
                results[static_cast<std::size_t>(i)] = vw::generate_chunk_with_water(c.seed, c.kind, {c.cx, i - 2, c.cz}, false, cell);
            });
        }
        // The results and the cell's plan are read only after all threads have ended.
        for (auto& t : threads) t.join();
        int planned = 0;
        for (int i = 0; i < 8; ++i) {
            const auto& r = results[static_cast<std::size_t>(i)];
            planned += r.planned_here;
            EXPECT_EQ(r.chunk, vw::generate_chunk(c.seed, c.kind, {c.cx, i - 2, c.cz})) << i;
            ASSERT_TRUE(r.heights);
            EXPECT_EQ(*r.heights, vw::chunk_column_heights(c.seed, c.kind, c.cx, c.cz));
            EXPECT_LE(r.generate_us, r.total_us);
        }
        // Whichever thread came first made the plan; a sum of 2 would mean that two of them did
        // the work.
        EXPECT_EQ(planned, 1);
        ASSERT_TRUE(cell->plan);
        // terrain-v5 plans always carry their rock layering.
        EXPECT_EQ(cell->plan->ext.has_value(), c.kind == WorldgenKind::TerrainV5);
    }
}

TEST(WorldgenChunkTask, PayloadIsTheChunkRecordBlob) {
    for (WorldgenKind kind : {WorldgenKind::Flat, WorldgenKind::FlatRiver, WorldgenKind::TerrainV3}) {
        // No cell is passed, so there is nowhere to share a plan and planned_here must stay false.
        const auto g = vw::generate_chunk_with_water(9, kind, {3, 1, -1}, false, nullptr);
        EXPECT_FALSE(g.planned_here);
        // The length prefix read below takes the first four bytes, so a shorter payload has to
        // stop the test here.
        ASSERT_GE(g.payload.size(), 4u);
        const auto record = voxel_core::decompress_blob(g.payload);
        ASSERT_TRUE(record);
        const std::uint32_t len = static_cast<std::uint32_t>(g.payload[0]) | (static_cast<std::uint32_t>(g.payload[1]) << 8) |
                                  (static_cast<std::uint32_t>(g.payload[2]) << 16) | (static_cast<std::uint32_t>(g.payload[3]) << 24);
        // The prefix is the size of the record after decompression, low byte first: 2C 01 00 00
        // would stand for 300 bytes.
        EXPECT_EQ(len, record->size());
        EXPECT_EQ((*record)[0], 2);  // mode 2
        const auto decoded = voxel_core::decode_chunk_blob(g.payload);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->chunk, g.chunk);
        // Heights come with the water kinds even when not asked for.
        EXPECT_EQ(g.heights.has_value(), kind != WorldgenKind::Flat);
    }
}

TEST(WorldgenChunkTask, TerrainV4ChunksCarryTheirWater) {
    // A chunk column on a river of seed 1 (segment from (532, 196) to (164, 200)).
    const std::uint64_t seed = 1;
    // Chunk column 10, 6 covers x from 320 to 351 and z from 192 to 223; the segment passes
    // through it at z of about 198.
    auto cell = std::make_shared<vw::PlanCell>();
    bool any_water = false;
    for (std::int32_t cy = -2; cy <= 5; ++cy) {
        const auto g = vw::generate_chunk_with_water(seed, WorldgenKind::TerrainV4, {10, cy, 6}, false, cell);
        // The layers run one after another from the lowest, so the first call fills the cell and
        // the later ones find it filled.
        EXPECT_EQ(g.planned_here, cy == -2);
        EXPECT_EQ(g.chunk, vw::generate_chunk(seed, WorldgenKind::TerrainV4, {10, cy, 6}));
        ASSERT_TRUE(g.heights && g.water_table);
        // Works the water out again from the table and the heights. Whether there is any must
        // agree before either optional is read.
        const auto cells = vw::water_cells_from_table(g.water_table, *g.heights, cy);
        EXPECT_EQ(g.water.has_value(), cells.has_value());
        if (cells) {
            EXPECT_EQ(*g.water, cells->water);
            EXPECT_EQ(g.all_sea, cells->all_sea);
        }
        any_water = any_water || g.water.has_value();
        // Generated water fills only air of the chunk.
        if (!g.water) continue;
        for (std::uint32_t i = 0; i < 1024; ++i) {
            const std::uint8_t b = g.water->bottom[i];
            // This value marks a column without water in this layer and is no height, so it must
            // not reach the position below.
            if (b == vw::NO_WATER_BOTTOM) continue;
            const voxel_core::LocalPos p{static_cast<std::uint8_t>(i % 32), b, static_cast<std::uint8_t>(i / 32)};
            EXPECT_EQ(g.chunk.block_at(p), 0) << i;
        }
    }
    // A column that had gone dry would skip the block checks above and still pass.
    EXPECT_TRUE(any_water);
}

TEST(WorldgenChunkTask, ColumnGridsAreCapped) {
    // The request is for 2^60 columns, more than memory could hold, so the size must be cut before
    // anything is allocated. A negative width gives an empty grid instead.
    const auto big = vw::column_sample_grid(0, WorldgenKind::Flat, 0, 0, 1 << 30, 1 << 30, 1);
    EXPECT_EQ(static_cast<std::int64_t>(big.size()), vw::COLUMN_GRID_MAX_SAMPLES);
    EXPECT_TRUE(vw::column_sample_grid(0, WorldgenKind::Flat, 0, 0, -5, 3, 1).empty());
}

TEST(WorldgenChunkTask, EveryKindGeneratesAtTheEndsOfTheCoordinateRange) {
    // Chunk columns whose generation margins cross an end of the i32 block range (chunks
    // -2^26 .. 2^26-1 per axis), at both ends of each axis, the corners and a middle of the
    // other axis: coordinates wrap, nothing fails. No stored chunk lies past the range: a region
    // file naming one is refused.
    struct Column {
        std::int32_t cx, cz;
    };
    // In blocks, lo * 32 is -2^31 and hi * 32 + 31 is 2^31 - 1, the two ends of the i32 range.
    constexpr std::int32_t lo = -(1 << 26);
    constexpr std::int32_t hi = (1 << 26) - 1;
    const Column columns[] = {{lo, lo}, {lo, hi}, {hi, lo}, {hi, hi}, {lo, 0},         {hi, 0},
                              {0, lo},  {0, hi},  {lo, 5},  {hi, 40}, {hi, 3},
                              {hi - 63, 1 << 20}, {1 << 25, -(1 << 25)}};
    for (int k = 0; k < vw::WORLDGEN_KIND_COUNT; ++k) {
        // Relies on the kinds being numbered from 0 without gaps, since the optional is read
        // unchecked.
        const auto kind = *vw::worldgen_kind_from_u8(static_cast<std::uint8_t>(k));
        for (const std::uint64_t seed : {std::uint64_t{7}, std::uint64_t{42}, ~std::uint64_t{0}}) {
            for (const Column& c : columns) {
                // A fresh cell for each seed, kind and column, because a plan describes one chunk
                // column and must not carry over to the next.
                auto cell = std::make_shared<vw::PlanCell>();
                for (std::int32_t cy = -2; cy <= 5; ++cy) {
                    const auto where = ::testing::Message() << vw::worldgen_kind_name(kind) << " seed " << seed << " at "
                                                            << c.cx << "," << cy << "," << c.cz;
                    vw::GeneratedChunk g;
                    EXPECT_NO_THROW(g = vw::generate_chunk_with_water(seed, kind, {c.cx, cy, c.cz}, false, cell)) << where;
                    EXPECT_FALSE(g.payload.empty()) << where;
                }
            }
        }
    }
}

}  // namespace

}  // namespace voxel_core_worldgen_chunk_task_test
