/*
 * Checks the data a World keeps per column, such as heights, water table and stamp, as chunks
 * enter through ensure_column and leave through release_chunk. A counting generator replaces the
 * real one in most tests, so a repeated computation shows up as a higher call count. Its heights
 * repeat the column's x and its single heights are x minus z, which lets a test tell from a value
 * whether it came from the cache or from a fresh call.
 */
#include <gtest/gtest.h>

#include <memory>

#include "server/world/columns.hpp"

namespace server::world::world_columns_test {
namespace {

using voxel_core::Chunk;
using voxel_core::worldgen::WorldgenKind;

// Counts every generator call so the once-per-column cache can be proven.
class CountingGenerator final : public ColumnGenerator {
public:
    int heights_calls = 0;
    int table_calls = 0;
    int height_calls = 0;
    int cells_calls = 0;
    int cells_with_table = 0;
    bool with_water = true;

    ColumnHeights heights(std::uint64_t, WorldgenKind, std::int32_t cx, std::int32_t) override {
        ++heights_calls;
        ColumnHeights h{};
        // Filled with cx, so a cached value shows which column it was computed for.
        h.fill(static_cast<std::int16_t>(cx));
        return h;
    }
    std::optional<WaterTable> water_table(std::uint64_t, WorldgenKind, std::int32_t, std::int32_t,
                                          const ColumnHeights&) override {
        ++table_calls;
        if (!with_water) {
            return std::nullopt;
        }
        WaterTable t;
        t.level.fill(40);
        t.kind.fill(1);
        return t;
    }
    std::int32_t column_height(std::uint64_t, WorldgenKind, std::int32_t x, std::int32_t z) override {
        ++height_calls;
        // Depends on both coordinates, so swapped or shifted arguments give a different result.
        return x - z;
    }
    InitialFluid water_cells(const WaterTable* table, const ColumnHeights&, std::int32_t) override {
        ++cells_calls;
        // Counts the calls that received a table, to show that the cached one is handed on to
        // later chunks of the column.
        cells_with_table += table != nullptr ? 1 : 0;
        if (table == nullptr) {
            return std::nullopt;
        }
        return voxel_core::worldgen::ChunkWater{{}, true};
    }
};

struct Fixture {
    std::shared_ptr<CountingGenerator> gen = std::make_shared<CountingGenerator>();
    World world{7, WorldgenKind::Flat, gen};
    // Enters a chunk without any viewer, so its reference count is 0 and a single release unloads
    // it.
    void enter(ChunkPos p, std::vector<ColumnRecord> records = {}) {
        world.ensure_column(p, std::make_shared<Chunk>(), std::move(records));
    }
};

TEST(WorldColumnsTest, ColumnDataOncePerCachedColumn) {
    Fixture f;
    f.enter({3, 0, -2});
    f.enter({3, 1, -2});
    f.enter({3, -2, -2});
    EXPECT_EQ(f.gen->heights_calls, 1);
    EXPECT_EQ(f.gen->table_calls, 1);
    // Heights and table are made once for the column, but water cells once for each of its three
    // layers.
    EXPECT_EQ(f.gen->cells_calls, 3);
    EXPECT_EQ(f.gen->cells_with_table, 3);
    EXPECT_TRUE(f.world.chunks.at({3, 1, -2}).fluid.has_value());
    EXPECT_EQ(f.world.chunks.at({3, 1, -2}).refs, 0);

    // Releasing all but one chunk keeps the data; the last one drops it.
    f.world.release_chunk({3, 0, -2});
    f.world.release_chunk({3, 1, -2});
    EXPECT_NE(f.world.cached_heights(3, -2), nullptr);
    f.world.release_chunk({3, -2, -2});
    EXPECT_EQ(f.world.cached_heights(3, -2), nullptr);
    EXPECT_EQ(f.world.cached_water_table(3, -2), nullptr);
    EXPECT_TRUE(f.world.column_stamps.empty());
    f.enter({3, 0, -2});
    EXPECT_EQ(f.gen->heights_calls, 2) << "computed again after the drop";

    // A chunk of a neighbouring column does not keep this column alive.
    f.enter({4, 0, -2});
    // The third computation belongs to column 4, -2, which shares nothing with its neighbour.
    EXPECT_EQ(f.gen->heights_calls, 3);
}

TEST(WorldColumnsTest, NoWaterAndPrecomputedData) {
    Fixture f;
    f.gen->with_water = false;
    f.enter({0, 0, 0});
    EXPECT_NE(f.world.cached_heights(0, 0), nullptr);
    // Having no water is a valid result: the heights are still cached and water_cells gets a null
    // table.
    EXPECT_EQ(f.world.cached_water_table(0, 0), nullptr);
    EXPECT_EQ(f.gen->cells_with_table, 0);
    EXPECT_FALSE(f.world.chunks.at({0, 0, 0}).fluid.has_value());

    ColumnHeights other{};
    other.fill(99);
    // The column is cached already, so the 99s and the offered table must both be ignored; the
    // height stays 0, the column's x.
    f.world.column_data(0, 0, other, WaterTable{});
    EXPECT_EQ((*f.world.cached_heights(0, 0))[0], 0) << "cached data is kept";
    EXPECT_EQ(f.world.cached_water_table(0, 0), nullptr);

    f.world.column_data(5, 5, other, std::nullopt);
    EXPECT_EQ((*f.world.cached_heights(5, 5))[7], 99);
    // The one call dates from entering column 0, 0; column 5, 5 took the given heights without
    // asking the generator.
    EXPECT_EQ(f.gen->heights_calls, 1) << "precomputed data is used as it is";
}

TEST(WorldColumnsTest, EntriesRecordsAndStamps) {
    Fixture f;
    f.world.stored_records[{1, 2, 3}] = 42;
    // Both records bring their own value, but the world has stored 42 for the first, which
    // replaces its 0. Nothing is stored for the second, so it keeps 7.
    f.enter({0, 0, 0}, {{{1, 2, 3}, 0}, {{5, 5, 5}, 7}});
    const auto& e = f.world.chunks.at({0, 0, 0});
    EXPECT_EQ(e.records[0].value, 42) << "a stored value is re-applied";
    EXPECT_EQ(e.records[1].value, 7);
    EXPECT_EQ(f.world.record_index.at({1, 2, 3}), (std::vector<ChunkPos>{{0, 0, 0}}));

    const auto first = f.world.column_stamps.at(voxel_core::world::column_key({0, 0}));
    // Entering another column moves the counter on, so the first column must get a new stamp to be
    // the latest again.
    f.enter({9, 0, 9});
    // Replacing the entry at a position releases the old one and keeps one index entry.
    f.enter({0, 0, 0}, {{{1, 2, 3}, 0}});
    EXPECT_EQ(f.world.chunks.size(), 2u);
    EXPECT_EQ(f.world.record_index.at({1, 2, 3}).size(), 1u);
    // The new entry lacks this record, so the chunk leaves its list; the key itself remains with
    // an empty list.
    EXPECT_TRUE(f.world.record_index.at({5, 5, 5}).empty());
    const auto again = f.world.column_stamps.at(voxel_core::world::column_key({0, 0}));
    EXPECT_GT(again, first);
    EXPECT_EQ(again, f.world.stamp_counter) << "the most recently entered column has the largest stamp";
}

TEST(WorldColumnsTest, RealGeneratorsCacheTheirColumn) {
    World world(12345, WorldgenKind::FlatRiver, std::make_shared<WorldgenColumns>());
    world.ensure_column({0, 1, 0}, std::make_shared<Chunk>(), {});
    ASSERT_NE(world.cached_heights(0, 0), nullptr);
    const auto expect = voxel_core::worldgen::chunk_column_heights(12345, WorldgenKind::FlatRiver, 0, 0);
    EXPECT_EQ(*world.cached_heights(0, 0), expect);
    const auto table = voxel_core::worldgen::generated_water_table(12345, WorldgenKind::FlatRiver, 0, 0, expect);
    // Compares presence alone: the cached pointer is null exactly when the generator reports no
    // water.
    EXPECT_EQ(world.cached_water_table(0, 0) != nullptr, table.has_value());
}

TEST(WorldColumnsTest, ColumnTopsAndSingleColumnHeight) {
    Fixture f;
    const auto generated = column_tops(f.world, -1, 2);
    // One call for each of the 32 by 32 block columns.
    EXPECT_EQ(f.gen->height_calls, 1024);
    // Chunk column -1, 2 begins at x = -32 and z = 64. Index 31 + 32 * 1 is 31 steps along x and
    // one along z, so x = -1 and z = 65.
    EXPECT_EQ(generated[0], -32 - 64);
    EXPECT_EQ(generated[31 + 32 * 1], -1 - 65);
    f.enter({-1, 0, 2});
    const auto cached = column_tops(f.world, -1, 2);
    EXPECT_EQ(f.gen->height_calls, 1024) << "cached columns need no generator";
    EXPECT_EQ(cached[5], -1);
    // x = -5 must round down to chunk column -1, and z = 70 falls in 2, so the cached -1 is
    // returned. Rounding toward zero would pick column 0 and miss the cache.
    EXPECT_EQ(f.world.cached_column_info(-5, 70), -1);
    // Column 1, 0 is not cached, so the generator answers with 40 - 1 = 39.
    EXPECT_EQ(f.world.cached_column_info(40, 1), 39);
}

}  // namespace
}  // namespace server::world::world_columns_test
