// The chunk side of a save pass: the regions a pass takes, the snapshots of their chunks, the
// queued-chunk set and what a failed write leaves behind.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "server/fluids/bodies/sea_revert.hpp"
#include "server/persistence/region_jobs.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_saving_regions_test {

namespace {

using server::persistence::QueuedWorkList;
using server::persistence::RegionSaves;
using voxel_core::ChunkPos;
using voxel_core::RegionKey;

constexpr auto FLAT = voxel_core::worldgen::WorldgenKind::Flat;

struct Chunks {
    server::world::World world{42, FLAT, std::make_shared<server::world::WorldgenColumns>()};

    void load(ChunkPos p) {
        server::world::ChunkLoad load;
        load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(42, FLAT, p));
        load.generated = 1;
        world.insert_chunk(p, std::move(load), 1);
    }
    void edit(ChunkPos p) {
        load(p);
        world.set_block(voxel_core::block_pos_of(p, {1, 2, 3}), voxel_core::blocks::BRICKS);
    }
};

QueuedWorkList queued_at(ChunkPos p) {
    QueuedWorkList out;
    out[p].work.push_back({0, 9, 50, 0, 0});
    return out;
}

TEST(SavingRegions, ARegionBeingWrittenStaysDirtyAndOutOfTheBatch) {
    Chunks c;
    c.edit({0, 0, 0});
    c.edit({-1, 0, 8});
    RegionSaves saves;
    saves.in_flight[RegionKey{0, 0, 0}];
    saves.queued_chunks = {ChunkPos{16, 0, 0}, ChunkPos{3, 0, 3}};
    const auto batch = server::persistence::autosave_batch(c.world, saves, queued_at({0, 0, 17}));
    const server::persistence::RegionBatch expected{{-1, 0, 1}, {0, 0, 2}, {2, 0, 0}};
    EXPECT_EQ(batch, expected);
    EXPECT_EQ(c.world.dirty_regions, (voxel_core::RegionSet{{0, 0, 0}}));
    EXPECT_EQ(voxel_core::region_file_path("w", {-1, 0, 1}), std::filesystem::path("w/region/r.-1.0.1.bin"));

    const auto last = server::persistence::final_batch(c.world, saves, {});
    EXPECT_TRUE(last.contains(RegionKey{0, 0, 0})) << "at shutdown nothing is in flight any more";
    EXPECT_TRUE(c.world.dirty_regions.empty());
}

TEST(SavingRegions, JobsHoldEditedChunksAndQueuedOnesAndEmptyRegions) {
    Chunks c;
    c.edit({1, 0, 1});
    c.load({2, 0, 2});  // unedited, with queued work
    c.load({3, 0, 3});  // unedited, nothing queued
    c.edit({9, 0, 0});  // edited, but its region is not in the batch
    QueuedWorkList queued = queued_at({2, 0, 2});
    auto jobs = server::persistence::collect_region_jobs(c.world, {{0, 0, 0}, {5, 5, 5}}, queued);
    ASSERT_EQ(jobs.jobs.size(), 2u);
    EXPECT_TRUE(jobs.jobs.at({5, 5, 5}).chunks.empty()) << "a region without chunks is written empty";
    const auto& items = jobs.jobs.at({0, 0, 0}).chunks;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].pos, (ChunkPos{1, 0, 1}));
    EXPECT_FALSE(items[0].queued);
    EXPECT_EQ(items[0].chunk, c.world.chunk_at({1, 0, 1})->chunk) << "a snapshot shares the blocks";
    EXPECT_EQ(items[1].pos, (ChunkPos{2, 0, 2}));
    ASSERT_TRUE(items[1].queued);
    EXPECT_EQ(items[1].queued->work.size(), 1u);
    EXPECT_TRUE(queued.empty()) << "the queued work moved into the job";
    EXPECT_TRUE(c.world.chunk_at({1, 0, 1})->clean);
    // Each snapshot carries the cells its chunk's edits wrote, and the file reads them back.
    ASSERT_TRUE(items[0].edits);
    EXPECT_TRUE(items[0].edits->marked(voxel_core::cell_index(voxel_core::LocalPos{1, 2, 3})));
    EXPECT_FALSE(items[0].edits->marked(0u));
    EXPECT_EQ(items[1].edits, voxel_core::EditMarks{}) << "an unedited chunk is saved with none marked";
    const auto bytes = voxel_core::encode_region_file(items);
    ASSERT_TRUE(bytes.has_value());
    const auto read = voxel_core::decode_region_file({0, 0, 0}, *bytes);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].edits, items[0].edits);
    EXPECT_EQ((*read)[1].edits, items[1].edits);

    // Written regions drop their chunks from the set, then the chunks saved with work join it.
    server::world::ChunkSet set{{3, 0, 3}, {9, 0, 0}};
    server::persistence::sync_queued_chunk_set(set, jobs);
    EXPECT_EQ(set, (server::world::ChunkSet{{2, 0, 2}, {9, 0, 0}}));

    // The writer copies blocks it shares before the world writes them again.
    c.world.set_block(voxel_core::block_pos_of({1, 0, 1}, {0, 0, 0}), voxel_core::blocks::SAND);
    EXPECT_NE(items[0].chunk->block_at(0u), voxel_core::blocks::SAND);
}

// A region file lists its chunks by their place in the region, so the same edits give the same
// bytes whatever order they were made in and however many other chunks the world holds (a
// long-running world picks a small batch's chunks by place, a small one walks its table).
TEST(SavingRegions, ARegionFileHasTheSameBytesWhateverElseTheWorldHolds) {
    const std::vector<ChunkPos> edited{{7, 1, 0}, {0, 0, 0}, {3, 0, 5}, {0, 2, 1}, {6, 0, 6}, {1, 1, 1}};
    const auto shared = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(42, FLAT, {8, 0, 0}));
    const auto bytes_of = [&](bool reversed, int others) {
        Chunks c;
        for (int i = 0; i < others; ++i) {
            server::world::ChunkLoad load;
            load.chunk = shared;
            load.generated = 1;
            c.world.insert_chunk({8 + i % 16, (i / 16) % 4, i / 64}, std::move(load), 1);
        }
        std::vector<ChunkPos> order = edited;
        if (reversed) std::reverse(order.begin(), order.end());
        for (const ChunkPos p : order) c.edit(p);
        QueuedWorkList queued;
        auto jobs = server::persistence::collect_region_jobs(c.world, {{0, 0, 0}}, queued);
        const auto& items = jobs.jobs.at({0, 0, 0}).chunks;
        EXPECT_EQ(items.size(), edited.size());
        for (std::size_t i = 1; i < items.size(); ++i)
            EXPECT_LT(voxel_core::region_local_index(items[i - 1].pos), voxel_core::region_local_index(items[i].pos));
        auto bytes = voxel_core::encode_region_file(items);
        EXPECT_TRUE(bytes.has_value());
        return bytes.value_or(std::vector<std::uint8_t>{});
    };
    const auto expected = bytes_of(false, 0);
    ASSERT_FALSE(expected.empty());
    struct Case {
        bool reversed;
        int others;
    };
    for (const Case k : {Case{true, 0}, Case{false, 40}, Case{true, 40}, Case{false, 1200}, Case{true, 1200}}) {
        EXPECT_EQ(bytes_of(k.reversed, k.others), expected) << "reversed " << k.reversed << ", " << k.others << " others";
    }
}

TEST(SavingRegions, AFailedWriteMakesItsRegionDirtyAgainAndCounts) {
    server::persistence::testing::LogCapture log;
    Chunks c;
    c.edit({0, 0, 0});
    c.world.release_chunk({0, 0, 0});
    c.world.dirty_regions.clear();
    server::persistence::WorldPersistStats stats;
    const server::persistence::DirtyMarks marks{{{0, 0, 0}, c.world.chunk_at({0, 0, 0})->dirty_mark}};
    EXPECT_FALSE(server::persistence::on_region_write_result(c.world, stats, "w/region/r.0.0.0.bin", {0, 0, 0}, marks,
                                                             base::fail(base::ErrorKind::Io, "disk full")));
    EXPECT_EQ(stats.save_errors, 1u);
    EXPECT_TRUE(c.world.dirty_regions.contains(RegionKey{0, 0, 0}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"server::persist: saving w/region/r.0.0.0.bin failed: disk full"});
    EXPECT_TRUE(c.world.chunk_at({0, 0, 0})->dirty);

    EXPECT_TRUE(server::persistence::on_region_write_result(c.world, stats, "p", {0, 0, 0}, marks, {}));
    ASSERT_NE(c.world.chunk_at({0, 0, 0}), nullptr) << "an edited chunk stays after its save, viewed or not";
    EXPECT_FALSE(c.world.chunk_at({0, 0, 0})->dirty);
}

// A chunk whose blocks went back to the generated ones (the fluid side retires a quiet sea chunk)
// is no longer edited but still has its change to save: the write of its region, which leaves it
// out, saves that change, and a chunk no viewer holds then unloads.
TEST(SavingRegions, AChunkRevertedToItsGeneratedBlocksUnloadsOnceItsRegionIsWritten) {
    Chunks c;
    const ChunkPos p{2, 0, 2};
    c.edit(p);
    server::fluids::FluidSim fluid;
    server::fluids::fluid_chunk_retire(
        {fluid.wire, fluid.snapshot_stale, fluid.step, fluid.bodies, fluid.devices}, c.world, p);
    ASSERT_FALSE(c.world.chunk_at(p)->edited);
    c.world.release_chunk(p);
    ASSERT_NE(c.world.chunk_at(p), nullptr) << "its change waits for the region write";

    RegionSaves saves;
    QueuedWorkList queued;
    const auto batch = server::persistence::autosave_batch(c.world, saves, queued);
    ASSERT_TRUE(batch.contains(RegionKey{0, 0, 0}));
    const auto jobs = server::persistence::collect_region_jobs(c.world, batch, queued);
    const auto& job = jobs.jobs.at({0, 0, 0});
    EXPECT_TRUE(job.chunks.empty()) << "the file no longer holds the chunk";
    server::persistence::WorldPersistStats stats;
    EXPECT_TRUE(server::persistence::on_region_write_result(c.world, stats, "p", {0, 0, 0}, job.marks, {}));
    EXPECT_EQ(c.world.chunk_at(p), nullptr);
    EXPECT_TRUE(c.world.dirty_chunks.empty());
}

}  // namespace

}  // namespace server_saving_regions_test
