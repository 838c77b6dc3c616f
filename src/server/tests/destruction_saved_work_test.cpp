// Destruction work saved with its chunk: queued breaks and marked cells go into the chunk's
// second extension relative to the save tick, come back byte for byte, and are handed back to
// the break queue and the structural state relative to the restore tick.
#include <gtest/gtest.h>

#include "engine/world.hpp"
#include "server/destruction/breaks.hpp"
#include "server/destruction/queued.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/world/chunk_changes.hpp"
#include "voxel_core/blocks.hpp"

namespace server_destruction_saved_work_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace d = server::destruction;
namespace fluid = voxel_core::fluid;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

void add_destruction(engine::World& w) {
    w.insert_resource(d::BreakQueue{});
    w.insert_resource(d::StructuralState{});
    w.insert_resource(server::world::ChunkChanges{});
}

TEST(DestructionSavedWork, BreaksAndMarksRoundTripRelativeToTheSaveTick) {
    engine::World w;
    add_destruction(w);
    auto& queue = w.resource_mut<d::BreakQueue>();
    queue.clock = 1100;  // 100 ticks ahead of the save
    ASSERT_TRUE(queue.break_block({3, 4, 5}, blocks::AIR, d::EDIT_BLAST, 1100, 0));
    ASSERT_TRUE(queue.break_block({1, 4, 5}, blocks::AIR, d::EDIT_EXPIRE, 900, 0));
    auto& state = w.resource_mut<d::StructuralState>();
    state.core.recheck[{7, 8, 9}] = {0, 10, 1};
    state.core.recheck[{2, 2, 2}] = {0, 10, 1};
    state.jobs.queued_cells.insert({7, 8, 9});
    state.jobs.restored_rechecks.insert({5, 5, 5});  // read back earlier, still waiting
    state.jobs.restored_searches.insert({6, 6, 6});
    d::queue_support_search(state.jobs, {2, 2, 2}, {0, 5, 1}, 5);
    server::world::cell_set_insert(w.resource_mut<server::world::ChunkChanges>().support_cells, {2, 2, 2});
    server::world::cell_set_insert(w.resource_mut<server::world::ChunkChanges>().support_cells, {40, 2, 2});

    d::ChunkLists lists;
    d::collect_destruction_work(w, 1000, lists);
    ASSERT_EQ(lists.size(), 2u);
    const fluid::QueuedLists& here = lists.at({0, 0, 0});
    ASSERT_EQ(here.devices.size(), 2u);
    EXPECT_EQ(here.devices[0].cell, static_cast<std::uint16_t>(voxel_core::cell_index(1, 4, 5))) << "ordered by cell";
    EXPECT_EQ(here.devices[1].a, 100u) << "the order stamp, relative";
    // A touched cell is saved as a search to start around it.
    EXPECT_EQ(lists.at({1, 0, 0}).marks,
              (std::vector<fluid::QueuedMark>{{static_cast<std::uint16_t>(voxel_core::cell_index(8, 2, 2)), d::MARK_SEARCH}}));
    // One (cell, mark) pair once; a cell marked both ways twice.
    EXPECT_EQ(here.marks, (std::vector<fluid::QueuedMark>{{static_cast<std::uint16_t>(voxel_core::cell_index(2, 2, 2)), d::MARK_RECHECK},
                                                          {static_cast<std::uint16_t>(voxel_core::cell_index(2, 2, 2)), d::MARK_SEARCH},
                                                          {static_cast<std::uint16_t>(voxel_core::cell_index(5, 5, 5)), d::MARK_RECHECK},
                                                          {static_cast<std::uint16_t>(voxel_core::cell_index(6, 6, 6)), d::MARK_SEARCH},
                                                          {static_cast<std::uint16_t>(voxel_core::cell_index(7, 8, 9)), d::MARK_RECHECK},
                                                          {static_cast<std::uint16_t>(voxel_core::cell_index(7, 8, 9)), d::MARK_SEARCH}}));

    std::vector<std::uint8_t> bytes;
    fluid::encode_chunk_extension(here, bytes);
    EXPECT_EQ(bytes.size(), 17u + 14u * 2 + 3u * 6);
    const auto back = fluid::decode_chunk_extension(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, here);
    std::vector<std::uint8_t> bad = bytes;
    bad[1 + 4 + 4 + 4 + 4] = 0x7F;  // the first break's block id is out of the table
    const auto refused = fluid::decode_chunk_extension(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(static_cast<int>(refused.error().kind), 12);

    engine::World r;
    add_destruction(r);
    d::restore_destruction_work(r, {0, 0, 0}, *back, 5000);
    const auto& restored = r.resource<d::BreakQueue>();
    ASSERT_EQ(restored.schedule.size(), 2u);
    const auto blast = restored.schedule.at(restored.pending.at({3, 4, 5}));
    EXPECT_EQ(restored.pending.at({3, 4, 5}).due, 5100) << "due 100 ticks after the restore";
    EXPECT_EQ(blast.at, 5100u);
    const auto expire = restored.schedule.at(restored.pending.at({1, 4, 5}));
    EXPECT_EQ(expire.queued_at, 5000u) << "an expiry counts its wait from the restore";
    EXPECT_EQ(expire.at, 4900u);
    const auto& rs = r.resource<d::StructuralState>();
    // Read back, the cells wait for the chunks around them before anything searches there.
    EXPECT_TRUE(rs.core.recheck.empty());
    EXPECT_TRUE(rs.jobs.restored_rechecks.contains({7, 8, 9}));
    EXPECT_TRUE(rs.jobs.restored_rechecks.contains({2, 2, 2}));
    EXPECT_TRUE(rs.jobs.restored_rechecks.contains({5, 5, 5}));
    EXPECT_TRUE(rs.jobs.queued_cells.empty());
    EXPECT_TRUE(rs.jobs.restored_searches.contains({2, 2, 2}));
    EXPECT_TRUE(rs.jobs.restored_searches.contains({7, 8, 9}));
    EXPECT_TRUE(rs.jobs.restored_searches.contains({6, 6, 6}));
}

}  // namespace

}  // namespace server_destruction_saved_work_test
