// The one block write path and the tick's record of changes; the developer edits that use it.
#include <gtest/gtest.h>

#include "edits_fixture.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/streaming/stream_edits.hpp"
#include "streaming_fixture.hpp"

namespace server_edits_chunk_changes_test {

namespace {

using namespace edits_fixture;

// The top layer of the stone chunk. Its y of -1 becomes 31 within the chunk, so the tests also
// cover the conversion of negative coordinates.
constexpr BlockPos CELL{2, -1, 3};  // stone
// Used as the origin of a write, in the place where the other tests pass a named ORIGIN constant.
constexpr std::uint32_t DEBRIS_BODY = 77;

TEST(ChunkChanges, AWriteMarksTheChunkAndIsRecordedOnce) {
    EditsWorld w;
    // A second owner of the chunk, as a save in progress would be. The write must then copy the
    // chunk, or this holder would see its blocks change underneath it.
    const auto held_by_save = w.world.chunk_at(STONE_CHUNK)->chunk;
    // The vector is empty but the pointer is set, so the check below shows that the write dropped
    // the pointer. A payload kept past an edit would still describe the old blocks.
    w.world.chunks[STONE_CHUNK].payload = std::make_shared<const std::vector<std::uint8_t>>();

    server::world::apply_block_edit(w.world, w.changes, CELL, blocks::AIR, server::world::ORIGIN_EDIT);
    const auto& entry = *w.world.chunk_at(STONE_CHUNK);
    EXPECT_EQ(w.block(CELL), blocks::AIR);
    EXPECT_EQ(held_by_save->block_at(voxel_core::local_pos_of(CELL)), blocks::STONE);  // copy on write
    EXPECT_EQ(entry.edit_stamp, 1u);
    EXPECT_FALSE(entry.payload);
    // The flag on the chunk and the world's set of dirty chunks are two records of one fact, and a
    // write has to update both.
    EXPECT_TRUE(entry.dirty);
    EXPECT_TRUE(w.world.dirty_chunks.contains(STONE_CHUNK));

    ASSERT_EQ(w.changes.records.size(), 1u);
    const server::world::ChunkChangeRecord& r = w.changes.records[0];
    EXPECT_EQ(r.chunk, STONE_CHUNK);
    ASSERT_EQ(r.cells.size(), 1u);
    EXPECT_EQ(r.cells[0].cell, voxel_core::cell_index(voxel_core::local_pos_of(CELL)));
    EXPECT_EQ(r.cells[0].kind, blocks::AIR);
    EXPECT_EQ(w.changes.changed_cells, std::vector<BlockPos>{CELL});
    EXPECT_EQ(w.changes.estimated_bytes, server::world::RECORD_BYTES + server::world::CELL_BYTES);
}

TEST(ChunkChanges, WritesThatChangeNothingLeaveNoTrace) {
    EditsWorld w;
    // Stone over stone in a loaded chunk. Unlike the checked write, this path returns no result to
    // look at, so the test can only show that no record, stamp or dirty flag appeared.
    server::world::apply_block_edit(w.world, w.changes, CELL, blocks::STONE, server::world::ORIGIN_EDIT);
    server::world::apply_block_edit(w.world, w.changes, {40, 0, 0}, blocks::STONE, server::world::ORIGIN_EDIT);  // not loaded
    EXPECT_TRUE(w.changes.records.empty());
    EXPECT_TRUE(w.changes.changed_cells.empty());
    EXPECT_EQ(w.world.chunk_at(STONE_CHUNK)->edit_stamp, 0u);
    EXPECT_FALSE(w.world.chunk_at(STONE_CHUNK)->dirty);
}

TEST(ChunkChanges, ACellUndoneWithinTheTickLeavesItsRecord) {
    EditsWorld w;
    const BlockPos other{5, -1, 5};
    // CELL takes slot 0 of the record and `other` slot 1. The third write finds CELL again and
    // replaces its kind in place, so the record still holds two cells.
    server::world::apply_block_edit(w.world, w.changes, CELL, blocks::AIR, server::world::ORIGIN_EDIT);
    server::world::apply_block_edit(w.world, w.changes, other, blocks::DIRT, server::world::ORIGIN_EDIT);
    server::world::apply_block_edit(w.world, w.changes, CELL, blocks::SAND, server::world::ORIGIN_EDIT);
    ASSERT_EQ(w.changes.records[0].cells.size(), 2u);
    EXPECT_EQ(w.changes.records[0].cells[0].kind, blocks::SAND);

    // Back to stone: the cell goes, the last one takes its slot and stays findable.
    server::world::apply_block_edit(w.world, w.changes, CELL, blocks::STONE, server::world::ORIGIN_EDIT);
    ASSERT_EQ(w.changes.records.size(), 1u);
    ASSERT_EQ(w.changes.records[0].cells.size(), 1u);
    EXPECT_EQ(w.changes.records[0].cells[0].kind, blocks::DIRT);
    EXPECT_EQ(w.changes.estimated_bytes, server::world::RECORD_BYTES + server::world::CELL_BYTES);
    // This undo works only if the lookup followed `other` from slot 1 to slot 0 when CELL was
    // removed. With a stale slot the cell would not be found and would stay in the record.
    server::world::apply_block_edit(w.world, w.changes, other, blocks::STONE, server::world::ORIGIN_EDIT);
    // The record itself remains with no cells in it, and its fixed size stays in the estimate.
    // Code that walks the records has to accept an empty one.
    EXPECT_TRUE(w.changes.records[0].cells.empty());
    EXPECT_EQ(w.changes.estimated_bytes, server::world::RECORD_BYTES);
    // All five writes changed a block, so each is listed, the two undos and the repeats of CELL
    // included. This list is not reduced the way the record is.
    EXPECT_EQ(w.changes.changed_cells.size(), 5u);
}

TEST(ChunkChanges, EachOriginGetsItsOwnRecord) {
    EditsWorld w;
    // Two writes to one cell by different origins. The second does not overwrite the first's
    // entry, so the first record still says air while the world holds dirt.
    server::world::apply_block_edit(w.world, w.changes, CELL, blocks::AIR, server::world::ORIGIN_EDIT);
    server::world::apply_block_edit(w.world, w.changes, CELL, blocks::DIRT, DEBRIS_BODY);
    ASSERT_EQ(w.changes.records.size(), 2u);
    EXPECT_EQ(w.changes.records[1].origin, DEBRIS_BODY);
    EXPECT_EQ(w.changes.records[0].cells[0].kind, blocks::AIR);
    EXPECT_EQ(w.changes.records[1].cells[0].kind, blocks::DIRT);

    // One message comes out for each record, in the same order, with the origin as its `seq`. The
    // order matters: applied in turn, the two messages leave the cell as dirt, and swapped they
    // would leave it as air.
    const auto sent = server::streaming::stream_edits(w.changes);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].chunk, STONE_CHUNK);
    EXPECT_EQ(sent[1].seq, DEBRIS_BODY);
    EXPECT_EQ(sent[1].changes, w.changes.records[1].cells);

    // Clearing also resets the byte estimate; otherwise the next tick would start with this tick's
    // bytes already counted.
    w.changes.clear();
    EXPECT_TRUE(w.changes.records.empty());
    EXPECT_EQ(w.changes.estimated_bytes, 0u);
}

TEST(ChunkChanges, OpenedCellsAwaitTheSupportSearch) {
    struct Case {
        BlockId block;
        std::uint32_t origin;
        bool searched;
    };
    // Both the block and the origin decide. Fire in place of stone opens the cell just as air
    // does, while dirt keeps it filled. With the two numeric origins even air starts no search.
    const Case cases[] = {
        {blocks::AIR, server::world::ORIGIN_EDIT, true},         {blocks::AIR, server::world::ORIGIN_RUBBLE_CLEARING, true},
        {blocks::AIR, 1, false},                      {blocks::AIR, 0xFFFFFEFF, false},
        {blocks::FIRE, server::world::ORIGIN_EDIT, true},        {blocks::DIRT, server::world::ORIGIN_EDIT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.block << " by " << c.origin);
        EditsWorld w;
        server::world::apply_block_edit(w.world, w.changes, CELL, c.block, c.origin);
        EXPECT_EQ(w.changes.support_cells.count, c.searched ? 1u : 0u);
    }

    // Four inserts with {5, 0, 0} given twice, so three cells remain. The result is sorted
    // whatever the order of insertion.
    server::world::CellSet set;
    for (const BlockPos p : {BlockPos{5, 0, 0}, BlockPos{-1, 0, 0}, BlockPos{1, 0, 0}, BlockPos{5, 0, 0}})
        server::world::cell_set_insert(set, p);
    EXPECT_EQ(set.count, 3u);
    // By the 4-cube first: -1 lies in the cube below 0..3, 5 in the one above.
    EXPECT_EQ(std::vector<BlockPos>(set.cells.begin(), set.cells.end()),
              (std::vector<BlockPos>{{-1, 0, 0}, {1, 0, 0}, {5, 0, 0}}));
}

TEST(ChunkChanges, FireLitTntAndRubbleAreNoted) {
    EditsWorld w;
    server::world::apply_block_edit(w.world, w.changes, {1, 0, 1}, blocks::FIRE, server::world::ORIGIN_EDIT);
    server::world::apply_block_edit(w.world, w.changes, {2, 0, 1}, blocks::TNT_LIT, server::world::ORIGIN_EDIT);
    server::world::apply_block_edit(w.world, w.changes, {3, 0, 1}, blocks::RUBBLE, DEBRIS_BODY);
    server::world::apply_block_edit(w.world, w.changes, {4, 0, 1}, blocks::STONE, server::world::ORIGIN_EDIT);
    // The plain stone is the one write left out. The list keeps write order, so index 2 is the
    // rubble, with the origin that placed it.
    ASSERT_EQ(w.changes.placed_specials.size(), 3u);
    EXPECT_EQ(w.changes.placed_specials[2].block, blocks::RUBBLE);
    EXPECT_EQ(w.changes.placed_specials[2].origin, DEBRIS_BODY);
    // Only the fire is counted here; lit TNT is noted as a special but is not a fire.
    EXPECT_EQ(w.changes.fires_placed, 1u);
}

TEST(ChunkChanges, TheStreamSendsEachRecordToTheChunksHolders) {
    streaming_fixture::StreamWorld stream;
    stream.load(STONE_CHUNK, blocks::STONE);
    server::world::ChunkChanges changes;
    server::world::apply_block_edit(stream.world, changes, CELL, blocks::AIR, server::world::ORIGIN_EDIT);
    // Set before the passes below, because this is where they take the tick's edits from.
    stream.chunk_edits = server::streaming::stream_edits(changes);

    // What a client receives depends on its `known_chunks`. The second client knows only the air
    // chunk, so the change in the stone chunk must not reach it.
    auto holder = stream.client({});
    holder.known_chunks = {STONE_CHUNK};
    auto elsewhere = stream.client({});
    elsewhere.known_chunks = {AIR_CHUNK};
    const auto sent = streaming_fixture::of_kind<game::protocol::world_msg::BlockChanges>(stream.pass(holder));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].pos, STONE_CHUNK);
    EXPECT_EQ(sent[0].changes, changes.records[0].cells);
    EXPECT_TRUE(streaming_fixture::of_kind<game::protocol::world_msg::BlockChanges>(stream.pass(elsewhere)).empty());
}

TEST(DevEdits, AppliedWithoutPlayerRulesExceptPlacedObjects) {
    EditsWorld w;
    // The crate stands in the cell that the first two queued edits aim at.
    ASSERT_TRUE(game::objects::place_object_checked(w.objects, {1, 0, {2, 0, 2}, 0, 0}));
    ed::DevEdits dev;
    // Order matters for the first two entries: the stone is skipped and the fire then goes into
    // the same cell, so that cell ends as fire.
    dev.dev_queue = {
        {{2, 0, 2}, true, blocks::STONE},   // in the crate: skipped
        {{2, 0, 2}, true, blocks::FIRE},    // fire is never skipped
        {{9, 9, 9}, true, blocks::STONE},   // mid-air and far away
        {{9, 9, 8}, false, blocks::AIR},    // a pour, for the fluid world
    };
    ed::apply_dev_edits(w.world, w.changes, dev, w.objects, &w.bodies);
    EXPECT_TRUE(dev.dev_queue.empty());
    // Only the stone in the crate counts as skipped. The pour leaves the queue too, but it is
    // neither counted as skipped nor listed among the changed cells.
    EXPECT_EQ(dev.dev_edits_skipped, 1u);
    EXPECT_EQ(w.block({2, 0, 2}), blocks::FIRE);
    EXPECT_EQ(w.block({9, 9, 9}), blocks::STONE);
    EXPECT_EQ(w.changes.changed_cells.size(), 2u);
}

TEST(DevEdits, SolidBlocksAreKeptOutOfDebrisBodies) {
    struct Case {
        const char* name;
        sim::UserValue tag;
        sim::Vec3 centre;
        BlockId block;
        bool applied;
    };
    // The edits target the cell from x 2 to 3, and a body reaches 0.5 each way. Centred at 2.9 it
    // spans 2.4 to 3.4 and overlaps the cell; at 3.51 it starts at 3.01 and just clears it.
    const Case cases[] = {
        {"stone into a debris piece", {41, 0}, {2.9f, 0.5f, 2.5f}, blocks::STONE, false},
        {"an unknown id counts as solid", {41, 0}, {2.5f, 0.5f, 2.5f}, 200, false},
        {"stone beside the piece", {41, 0}, {3.51f, 0.5f, 2.5f}, blocks::STONE, true},
        {"a torch may be set into it", {41, 0}, {2.5f, 0.5f, 2.5f}, blocks::TORCH, true},
        {"fire may be set into it", {41, 0}, {2.5f, 0.5f, 2.5f}, blocks::FIRE, true},
        {"a body without an id is no debris", {0, 0}, {2.5f, 0.5f, 2.5f}, blocks::STONE, true},
        {"a tag past 2^64 is no debris", {0, 1}, {2.5f, 0.5f, 2.5f}, blocks::STONE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row, so the body of an earlier row cannot block a later one.
        EditsWorld w;
        w.body_at(c.centre, c.tag);
        ed::DevEdits dev;
        dev.dev_queue = {{{2, 0, 2}, true, c.block}};
        ed::apply_dev_edits(w.world, w.changes, dev, w.objects, &w.bodies);
        EXPECT_EQ(dev.dev_edits_skipped, c.applied ? 0u : 1u);
        EXPECT_EQ(w.block({2, 0, 2}), c.applied ? c.block : blocks::AIR);
    }
    // Without a rigid-body world no debris lies anywhere.
    EditsWorld w;
    ed::DevEdits dev;
    dev.dev_queue = {{{2, 0, 2}, true, blocks::STONE}};
    // The null pointer must be accepted: the debris check is then passed over and the stone is
    // placed.
    ed::apply_dev_edits(w.world, w.changes, dev, w.objects, nullptr);
    EXPECT_EQ(w.block({2, 0, 2}), blocks::STONE);
}

}  // namespace

}  // namespace server_edits_chunk_changes_test
