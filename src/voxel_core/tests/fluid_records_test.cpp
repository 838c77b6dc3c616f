// Fluid records: levels, wakes, dense writes over shared compact stores, borders of new records,
// sources and drains, and the mass reader that falls back to generated water.
#include <gtest/gtest.h>

#include "voxel_core/mode2.hpp"
#include "voxel_core/tests/fluid_fixture.hpp"

namespace voxel_core_fluid_records_test {

namespace {

using namespace fluid_fixture;

// The chunk at the origin: local and world positions agree in it, and stepping out of its low
// faces gives negative coordinates.
constexpr ChunkPos A{0, 0, 0};

TEST(FluidRecords, Levels) {
    struct Case {
        std::uint16_t mass;
        std::uint8_t level;
    };
    // Levels count whole steps of 256, so 3839 is still 14 and 3840 is 15, where the scale stops
    // even for masses over a full cell. Masses from 1 to 255 would round to 0 and look empty, so
    // they get the separate value 16.
    for (const Case c : {Case{0, 0}, Case{1, 16}, Case{255, 16}, Case{256, 1}, Case{3839, 14}, Case{3840, 15},
                         Case{4096, 15}, Case{65535, 15}}) {
        EXPECT_EQ(vf::fluid_level(c.mass), c.level) << c.mass;
    }
    EXPECT_EQ(cell(31, 31, 31), 32767u);
}

// Covers one cell's wake, its repetition and the spread to neighbours. The activity record is
// created by the first wake that takes effect, which is why a null pointer proves the owned cell
// was refused.
TEST(FluidRecords, Wakes) {
    vf::FluidWorld world;
    world.insert_chunk(A, vf::SolidMask::empty());
    vf::FluidChunk& c = *world.find_chunk(A);
    c.owned_walls = std::make_unique<vf::OwnedWalls>();
    c.owned_walls->mask = vf::SolidMask::bits(vf::RowWords{});
    // Bit 0 of word 0 marks cell 0 as owned. The mask itself has no walls, so ownership alone must
    // stop the wake.
    c.owned_walls->owned[0] = 1u;
    c.wake(0);
    EXPECT_EQ(c.activity, nullptr);
    c.owned_walls.reset();

    c.wake(5);
    // A cell that is already active has its quiet count set back to 0 when woken again, and it is
    // not counted twice.
    c.activity->quiet[5] = 4;
    c.wake(5);
    EXPECT_EQ(c.activity->active_count, 1u);
    EXPECT_EQ(c.activity->quiet[5], 0);

    std::vector<BlockPos> outside;
    // Cell 0 sits in the chunk's low corner. It and its three inner neighbours join cell 5, which
    // makes five active cells; the three positions beyond the low faces are handed back in world
    // coordinates, in x, y, z order, for the caller to wake.
    c.wake_with_neighbours(A, 0, outside);
    EXPECT_EQ(c.activity->active_count, 5u);
    ASSERT_EQ(outside.size(), 3u);
    EXPECT_EQ(outside[0], (BlockPos{-1, 0, 0}));
    EXPECT_EQ(outside[1], (BlockPos{0, -1, 0}));
    EXPECT_EQ(outside[2], (BlockPos{0, 0, -1}));
}

TEST(FluidRecords, WritesMakeACompactStoreDenseAndLeaveTheSharedPayload) {
    vf::FluidWorld world;
    world.insert_chunk(A, vf::SolidMask::empty());
    std::vector<std::uint16_t> cells(voxel_core::CHUNK_CELLS, 0);
    cells[10] = 700;
    cells[20000] = 4096;
    // The test keeps its own reference to the payload, so it can still read it after the chunk has
    // switched to a dense store.
    auto payload = std::make_shared<const voxel_core::Mode2Payload>(*voxel_core::mode2_encode(cells));
    vf::FluidChunk& c = *world.find_chunk(A);
    c.store.dense.clear();
    c.store.compact = payload;
    // Both status values start nonzero so that the checks after the write can show they were reset
    // to 0.
    c.store.status = {7, 1};
    EXPECT_EQ(world.mass_at({10, 0, 0}), 700);
    // One write has to expand the compact store, keep the masses at cells 10 and 20000, and wake
    // the written cell along with its neighbours. The shared payload must stay as it was, since
    // other holders may read it.
    world.set_mass_at({11, 0, 0}, 99);
    EXPECT_FALSE(c.store.is_compact());
    EXPECT_EQ(c.calm_passes(), 0u);
    EXPECT_EQ(c.compaction_mark(), 0u);
    EXPECT_EQ(world.mass_at({10, 0, 0}), 700);
    EXPECT_EQ(world.mass_at(block_pos_of(A, voxel_core::local_pos_of_cell(20000))), 4096);
    EXPECT_EQ(voxel_core::mode2_block_at(*payload, 11), 0);
    EXPECT_TRUE(active(world, A, 11) && active(world, A, 10) && active(world, A, 12));
    EXPECT_EQ(world.mass_at({0, 0, 40}), 0);  // no record there
}

// The neighbours are filled first and A is inserted last, because it is the insertion that wakes
// water along the new record's border. The cell one step further in shows that filling alone wakes
// nothing.
TEST(FluidRecords, NewRecordsWakeTheWaterAroundThem) {
    vf::FluidWorld world;
    world.insert_chunk({1, 0, 0}, vf::SolidMask::empty());
    put(world, {1, 0, 0}, cell(0, 3, 3), 4096);  // touches A's +x face
    put(world, {1, 0, 0}, cell(1, 3, 3), 4096);  // one cell further in
    world.insert_chunk({1, 1, 0}, walls_at({cell(0, 0, 8)}));
    put(world, {1, 1, 0}, cell(0, 0, 5), 200);  // a film beside the cell above A's top edge
    put(world, {1, 1, 0}, cell(0, 0, 8), 200);  // the same on a wall
    world.insert_chunk(A, vf::SolidMask::empty());
    EXPECT_TRUE(active(world, {1, 0, 0}, cell(0, 3, 3)));
    EXPECT_FALSE(active(world, {1, 0, 0}, cell(1, 3, 3)));
    EXPECT_TRUE(active(world, {1, 1, 0}, cell(0, 0, 5)));
    EXPECT_FALSE(active(world, {1, 1, 0}, cell(0, 0, 8)));
    // Lies on the same edge as the woken film but holds no water, so it stays asleep.
    EXPECT_FALSE(active(world, {1, 1, 0}, cell(0, 0, 6)));
    put(world, A, 0, 1234);
    // Inserting over an existing record discards its water, unlike ensure_chunk, which keeps it.
    world.insert_chunk(A, vf::SolidMask::empty());  // replaces the record
    EXPECT_EQ(world.mass_at({0, 0, 0}), 0);
}

// Sources and drains around (5, 5, 5).
TEST(FluidRecords, SourceShares) {
    struct Case {
        const char* name;
        std::int32_t rate;
        bool fill;
        std::array<std::uint16_t, 6> mass;
        std::array<bool, 6> wall;
        std::array<std::int32_t, 6> out;
    };
    // Leaves the first three directions open and closes the rest.
    const std::array<bool, 6> three_walls = {false, false, false, true, true, true};
    const std::vector<Case> cases = {
        {"three open cells", 256, true, {0, 0, 0, 0, 0, 0}, three_walls, {85, 85, 86, 0, 0, 0}},
        {"a nearly full cell first", 256, true, {4000, 0, 0, 0, 0, 0}, {false, false, true, true, true, true},
         {96, 160, 0, 0, 0, 0}},
        {"rate 2", 2, true, {0, 0, 0, 0, 0, 0}, three_walls, {0, 1, 1, 0, 0, 0}},
        {"drain", 256, false, {100, 0, 0, 0, 0, 0}, three_walls, {100, 0, 0, 0, 0, 0}},
        {"a negative rate", -5, true, {0, 0, 0, 0, 0, 0}, three_walls, {0, 0, 0, 0, 0, 0}},
        {"full cells take nothing", 256, true, {4096, 5000, 0, 0, 0, 0}, three_walls, {0, 0, 256, 0, 0, 0}},
    };
    const BlockPos p{5, 5, 5};
    for (const Case& c : cases) {
        // Builds the wall mask by hand, with 32 cells to a word: i >> 5 picks the word and i & 31
        // the bit.
        vf::RowWords w{};
        for (std::size_t d = 0; d < 6; ++d) {
            if (!c.wall[d]) continue;
            const std::uint32_t i = voxel_core::cell_index(voxel_core::local_pos_of(vf::offset_pos(p, d)));
            w[i >> 5] |= 1u << (i & 31u);
        }
        vf::FluidWorld world;
        world.insert_chunk(A, vf::SolidMask::bits(w));
        for (std::size_t d = 0; d < 6; ++d) world.set_mass_at(vf::offset_pos(p, d), c.mass[d]);
        std::array<std::int32_t, 6> out{};
        // Taken after the starting masses are set, so the difference at the end is the step's own
        // work.
        const std::int64_t before = world.total_mass();
        vf::fluid_source_step(out, world, p, c.rate, c.fill);
        EXPECT_EQ(out, c.out) << c.name;
        std::int64_t moved = 0;
        for (std::size_t d = 0; d < 6; ++d) {
            moved += out[d];
            // The reported amounts are positive for a drain as well, so the sign comes from the
            // fill flag. A 5000 cell must stay at 5000: it has no room, and its excess is not
            // taken away.
            EXPECT_EQ(world.mass_at(vf::offset_pos(p, d)), c.mass[d] + (c.fill ? out[d] : -out[d])) << c.name;
        }
        EXPECT_EQ(world.total_mass(), before + (c.fill ? moved : -moved)) << c.name;
    }
}

TEST(FluidRecords, SpillSourcesAndOpenCells) {
    vf::FluidWorld world;
    world.insert_chunk(A, walls_at({cell(6, 6, 5)}));
    put(world, A, cell(4, 6, 5), 300);
    put(world, A, cell(6, 6, 5), 300);  // a wall: not woken
    // The cells in question are one up and one to the side of the given position. Just one of the
    // three checked has both water and no wall, and it alone is woken.
    world.wake_spill_sources({5, 5, 5});
    EXPECT_TRUE(active(world, A, cell(4, 6, 5)));
    EXPECT_FALSE(active(world, A, cell(6, 6, 5)));
    EXPECT_FALSE(active(world, A, cell(5, 6, 4)));  // no water
    world.wake_open_cell_at({6, 6, 5});
    EXPECT_FALSE(active(world, A, cell(6, 6, 5)));
    world.wake_spill_sources({5, 40, 5});  // no record: nothing
}

// A world of one loaded chunk with generated water up to y = 9 and a wall at (2, 3, 2).
class OneWaterChunk : public vf::FluidWorldChunks {
public:
    // The pieces are out of order and {3, 4, 5} appears twice with different second values, so
    // that collecting them has both sorting and merging to do.
    OneWaterChunk() {
        voxel_core::chunk_set_block(chunk_, cell(2, 3, 2), 1);
        water_.pieces = {{{3, 4, 5}, 0}, {{1, 2, 3}, 0}, {{3, 4, 5}, 1}};
        water_.cy = 0;
        water_.bottom.fill(0);
        table_.level.fill(9);
        table_.kind.fill(1);
    }
    const voxel_core::Chunk* world_chunk(ChunkPos key) const override { return key == ChunkPos{0, 0, 0} ? &chunk_ : nullptr; }
    // The entry points at this object's own members, so it must not be used after the object is
    // gone.
    std::optional<voxel_core::worldgen::FluidWaterView::Entry> generated_water_of(ChunkPos key) const override {
        if (key != ChunkPos{0, 0, 0} || dry) return std::nullopt;
        return voxel_core::worldgen::FluidWaterView::Entry{&water_, &table_};
    }
    bool sea_flag(ChunkPos) const override { return true; }
    // When set, the chunk is still loaded but reports no generated water, which is the case where
    // ensure_chunk creates a record.
    bool dry = false;

private:
    voxel_core::Chunk chunk_;
    voxel_core::worldgen::GeneratedWater water_;
    voxel_core::worldgen::WaterTable table_;
};

TEST(FluidRecords, MassCursorFallsBackToGeneratedWater) {
    const OneWaterChunk world_chunks;
    vf::FluidWorld world;
    // The fluid world has no records, so each mass read here comes from the chunk and its
    // generated water.
    vf::FluidMassCursor cursor(world, world_chunks);
    const std::uint16_t deep = cursor.mass_at({4, 0, 4});
    // The cell is nine blocks under the level, and the added depth lifts its mass above one UNIT.
    EXPECT_GT(deep, vf::UNIT);
    EXPECT_EQ(cursor.mass_at({2, 3, 2}), 0);   // solid
    EXPECT_EQ(cursor.mass_at({4, 20, 4}), 0);  // above the surface
    // Three reads in the same chunk cost one lookup; the step to x 40 enters chunk 1 and costs the
    // second, even though nothing is loaded there.
    EXPECT_EQ(cursor.resolves(), 1u);
    EXPECT_EQ(cursor.mass_at({40, 0, 4}), 0);  // not loaded
    EXPECT_EQ(cursor.resolves(), 2u);
    // Two pieces once each, in key order; unloaded chunks give none.
    const std::vector<ChunkPos> keys = {{0, 0, 0}, {5, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(vf::reach_columns_collect(world_chunks, keys),
              (std::vector<voxel_core::worldgen::ReachId>{{1, 2, 3}, {3, 4, 5}}));
    // ensure_chunk leaves a chunk with generated water alone.
    world.ensure_chunk(world_chunks, {0, 0, 0});
    EXPECT_EQ(world.find_chunk({0, 0, 0}), nullptr);
}

TEST(FluidRecords, EnsureChunkInsertsOnceWithTheChunksWalls) {
    OneWaterChunk world_chunks;
    // Without this the chunk would offer generated water and ensure_chunk would leave it without a
    // record.
    world_chunks.dry = true;
    vf::FluidWorld world;
    world.ensure_chunk(world_chunks, {0, 0, 0});
    ASSERT_NE(world.find_chunk({0, 0, 0}), nullptr);
    EXPECT_TRUE(world.find_chunk({0, 0, 0})->walls.wall(cell(2, 3, 2)));
    // Marks the record, so that the second ensure_chunk call is seen to keep it: a replaced record
    // would read 0 here.
    world.set_mass_at({1, 1, 1}, 77);
    world.ensure_chunk(world_chunks, {0, 0, 0});
    EXPECT_EQ(world.mass_at({1, 1, 1}), 77);
    world.ensure_chunk(world_chunks, {1, 0, 0});  // not loaded
    EXPECT_EQ(world.find_chunk({1, 0, 0}), nullptr);
}

}  // namespace

}  // namespace voxel_core_fluid_records_test
