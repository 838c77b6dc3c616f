/*
 * Checks the scheduler that holds due items per chunk and hands them out tick by tick. Block
 * events become items with hashed delays, and each chunk keeps them in a map that is authoritative
 * and a heap that may hold outdated entries. A tick picks due items up to a budget shared between
 * player groups, slows or parks distant chunks, and lets rubble break through the hooks. The row
 * tests cover saving and restoring, where due ticks are stored relative to the current tick. Many
 * expected numbers depend on seed 12345 and fixed positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "voxel_core/schedule/delay_hash.hpp"
#include "voxel_core/schedule/drr.hpp"
#include "voxel_core/schedule/rows.hpp"
#include "voxel_core/schedule/schedule.hpp"

namespace voxel_core::schedule::schedule_test {
namespace {

using world::ColumnPos;

// Saved due ticks are recomputed from these values; they must never change.
TEST(ScheduleTest, DelayHashValuesArePinned) {
    EXPECT_EQ(event_delay_hash(0, 0, 0), 0x238275bc38fcbe91ULL);
    EXPECT_EQ(event_delay_hash(12345, 10, 64, -7, TAG_RUBB), 0xa855ebbf338d63c8ULL);
    EXPECT_EQ(event_delay_hash(0xdeadbeef, -1, -64, 31, TAG_RUBB), 0xa1613b82514f5323ULL);
    // This delay comes from seed and position alone. The same 4040 appears as the rubble delay in
    // EventsScheduleTheirDelays.
    EXPECT_EQ(rubble_delay(12345, BlockPos{10, 64, -7}), 4040u);
    EXPECT_EQ(rubble_delay(0, BlockPos{0, 0, 0}), 3932u);
    // 12345 ^ 1000 combines the seed and the tick that EventsScheduleTheirDelays passes to
    // push_events.
    EXPECT_EQ(event_delay_hash(12345 ^ 1000, 10, 64, -7, TAG_FUSE), 0x10cbf635b3e1972bULL);
    EXPECT_EQ(event_delay_hash(12345 ^ 1000, 10, 64, -7, TAG_FINT), 0x0571e28a05838d7eULL);
    EXPECT_EQ(slow_ring_phase(ChunkPos{0, 0, 0}), 0xe186c084c8e19fd3ULL);
    // Negative coordinates are pinned too, since a change in how they are widened before hashing
    // would move only those chunks.
    EXPECT_EQ(slow_ring_phase(ChunkPos{-1, 2, 3}), 0xa32a1a1981bdb28fULL);
}

// Reads the item map and not the heap, so outdated heap entries cannot influence the answer. It
// gives nullopt both when the chunk has no entry and when the cell has no item of that kind.
std::optional<std::uint64_t> due_of(Schedule& s, BlockPos p, DueItemKind kind) {
    ScheduleChunk* e = s.find(chunk_pos_of(p));
    if (e == nullptr) {
        return std::nullopt;
    }
    auto it = e->items.find(ItemKey{static_cast<std::uint16_t>(cell_index(local_pos_of(p))),
                                    static_cast<std::uint8_t>(kind)});
    if (it == e->items.end()) {
        return std::nullopt;
    }
    return it->second;
}

TEST(ScheduleTest, EventsScheduleTheirDelays) {
    const BlockPos p{10, 64, -7};
    struct Case {
        BlockId block;
        std::uint32_t flag;
        DueItemKind kind;
        std::uint64_t due;
    };
    // With seed 12345 and tick 1000 the delays are 256 for a fuse with flag 0, 93 with flag 7, 126
    // for fire and 4040 for rubble.
    const Case cases[] = {
        {blocks::TNT_LIT, 0, DueItemKind::Fuse, 1256},
        {blocks::TNT_LIT, 7, DueItemKind::Fuse, 1093},
        {blocks::FIRE, 0, DueItemKind::Fire, 1126},
        {blocks::RUBBLE, 0, DueItemKind::Rubble, 1000 + 4040},
    };
    for (const auto& c : cases) {
        Schedule s;
        std::vector<BlockEvent> events{{p.x, p.y, p.z, c.block, c.flag}};
        s.push_events(events, nullptr, 12345, 1000);
        // push_events consumes the list, so the same events cannot be scheduled again by the next
        // call.
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(due_of(s, p, c.kind), c.due) << c.block;
        EXPECT_EQ(s.fires_started.size(), c.block == blocks::FIRE ? 1u : 0u);
    }
    // Rubble ignores the tick; the others stay inside their windows at any tick.
    for (std::uint64_t now : {0ULL, 77ULL, 123456789ULL}) {
        Schedule s;
        // The three kinds are scheduled at the same cell and do not replace each other, because
        // the kind is part of the item key.
        s.schedule_event(12345, p, blocks::RUBBLE, 0, now);
        EXPECT_EQ(due_of(s, p, DueItemKind::Rubble), now + 4040);
        s.schedule_event(12345, p, blocks::FIRE, 0, now);
        const auto fire = *due_of(s, p, DueItemKind::Fire) - now;
        EXPECT_TRUE(fire >= 96 && fire <= 127) << fire;
        // A nonzero flag selects the hashed fuse, between 32 and 96 ticks. Flag 0 gave 256 above,
        // outside this window.
        s.schedule_event(12345, p, blocks::TNT_LIT, 1, now);
        const auto fuse = *due_of(s, p, DueItemKind::Fuse) - now;
        EXPECT_TRUE(fuse >= 32 && fuse <= 96) << fuse;
    }
    Schedule s;
    // A block without a delay must not even create a chunk entry, and no counter moves.
    s.schedule_event(1, p, blocks::STONE, 1, 5);
    EXPECT_TRUE(s.chunks.empty());
    EXPECT_EQ(s.kind_stats[0].scheduled + s.kind_stats[1].scheduled + s.kind_stats[2].scheduled, 0u);
}

TEST(ScheduleTest, ReplacedItemLeavesStaleHeapEntry) {
    Schedule s;
    const ChunkPos c{0, 0, 0};
    s.push(c, 5, DueItemKind::Fire, 100);
    // The second push overwrites the item in the map, but the heap still holds the entry for tick
    // 100. Pending therefore stays 1 while the heap has 2 entries.
    s.push(c, 5, DueItemKind::Fire, 200);
    ScheduleChunk& e = *s.find(c);
    EXPECT_EQ(e.item_heap.size(), 2u);
    EXPECT_EQ(s.kind_stats[1].replaced, 1u);
    EXPECT_EQ(s.kind_stats[1].pending, 1u);
    // peek_live compares the top of the heap with the map. The entry for 100 no longer matches the
    // stored 200, so it is dropped, and the heap shrinks to 1.
    EXPECT_EQ(e.peek_live(), (HeapItem{200, 5, 1}));
    EXPECT_EQ(e.item_heap.size(), 1u);
    // Compaction bounds the stale entries.
    for (std::uint64_t t = 0; t < 100; ++t) {
        s.push(c, 5, DueItemKind::Fire, 300 + t);
    }
    // There is one item, so the limit is 2 * 1 + 33 = 35. Without compaction the heap would hold
    // 101 entries.
    EXPECT_LE(e.item_heap.size(), 2 * e.items.size() + 33);
}

TEST(ScheduleTest, ResumeGivesCreditForPausedDueTime) {
    Schedule s;
    const ChunkPos c{3, 0, 3};
    s.push(c, 1, DueItemKind::Fire, 120);
    s.push(c, 2, DueItemKind::Fire, 160);
    EXPECT_EQ(s.pause_chunk(c, 100), 2u);
    EXPECT_EQ(s.paused_items[1], 2u);
    s.resume_chunk(c, 150);
    ScheduleChunk& e = *s.find(c);
    // Credit counts the ticks an item was due while its chunk was paused: 150 - 120 = 30. The item
    // due at 160 was not yet due at the resume and gets none.
    EXPECT_EQ(e.credit.at(ItemKey{1, 1}), 30u);
    EXPECT_FALSE(e.credit.contains(ItemKey{2, 1}));
    EXPECT_EQ(s.paused_items[1], 0u);
    // The longest pause is measured from pause to resume, 150 - 100, whatever the due ticks of the
    // items.
    EXPECT_EQ(s.max_paused, 50u);
    EXPECT_EQ(e.state, ChunkArm::Armed);
    // The chunk is armed for its earliest item even though tick 120 has already passed, so that
    // item is picked at the next chance.
    EXPECT_EQ(e.armed_tick, 120u);
    s.resume_chunk(c, 999);  // not paused: nothing
    EXPECT_EQ(e.credit.at(ItemKey{1, 1}), 30u);
    // Re-timing an item forgets the wait it carried; contains sees items, parked or not.
    EXPECT_TRUE(s.contains(c, 1, DueItemKind::Fire));
    s.push(c, 1, DueItemKind::Fire, 400);
    EXPECT_FALSE(e.credit.contains(ItemKey{1, 1}));
    EXPECT_TRUE(s.contains(c, 1, DueItemKind::Fire));
    EXPECT_FALSE(s.contains(c, 1, DueItemKind::Fuse));
    EXPECT_FALSE(s.contains({9, 9, 9}, 1, DueItemKind::Fire));
    EXPECT_EQ(s.pause_chunk(c, 500), 2u);
    EXPECT_TRUE(s.contains(c, 2, DueItemKind::Fire));
}

TEST(ScheduleTest, SpareEntriesAreBounded) {
    Schedule s;
    for (std::int32_t i = 0; i < 257; ++i) {
        s.push(ChunkPos{i, 0, 0}, 0, DueItemKind::Fuse, 1);
    }
    for (std::int32_t i = 0; i < 257; ++i) {
        s.remove_chunk(ChunkPos{i, 0, 0});
    }
    // 257 removed entries meet a limit of 256, so the last one is not kept.
    EXPECT_EQ(s.spare.size(), 256u);
    EXPECT_TRUE(s.chunks.empty());
    s.push(ChunkPos{9, 9, 9}, 0, DueItemKind::Fuse, 1);
    EXPECT_EQ(s.spare.size(), 255u) << "new entries reuse spares";
}

class FakeBreaks : public BreakHooks {
public:
    std::map<BlockPos, BlockId> blocks;
    std::vector<std::pair<BlockPos, std::uint64_t>> broken;
    std::vector<BlockPos> released;
    void release_held_at(BlockPos p) override { released.push_back(p); }
    // Records the call and checks the two constant arguments. The blocks map is left alone, so a
    // broken block still reads as present afterwards.
    void break_block(BlockPos p, std::int32_t a, std::int32_t b, std::uint64_t since) override {
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, -251);
        broken.emplace_back(p, since);
    }
    std::optional<BlockId> block_at(BlockPos p) const override {
        auto it = blocks.find(p);
        return it == blocks.end() ? std::nullopt : std::optional<BlockId>(it->second);
    }
};

// Bundles a schedule with the buffers a tick needs. The out list holds the picks of the latest run
// only, so a test must read it before calling run again.
struct Ticker {
    Schedule s;
    std::vector<BlockEvent> events;
    std::vector<DueItem> out;
    ScheduleLevels levels;
    TickReport run(std::uint64_t now, BreakHooks* breaks = nullptr) {
        return s.tick(events, breaks, levels, 12345, now, out);
    }
};

TEST(ScheduleTest, PickIsCappedAndFollowsTheItemHeap) {
    Ticker t;
    for (std::uint16_t cell = 0; cell < 5000; ++cell) {
        // The cells are pushed from 4999 down to 0 with equal due ticks. Coming out in ascending
        // order shows that ties are settled by cell and not by insertion.
        t.s.push(ChunkPos{0, 0, 0}, static_cast<std::uint16_t>(4999 - cell), DueItemKind::Fire, 10);
    }
    t.run(10);
    ASSERT_EQ(t.out.size(), 4096u);
    for (std::size_t i = 0; i < t.out.size(); ++i) {
        EXPECT_EQ(t.out[i].cell, i) << i;
    }
    EXPECT_EQ(t.s.backlog_ticks, 1u);
    // 5000 - 4096 = 904 items stay behind. They run one tick later, which is where max_late = 1
    // comes from.
    EXPECT_EQ(t.s.kind_stats[1].pending, 904u);
    t.run(11);
    ASSERT_EQ(t.out.size(), 904u);
    EXPECT_EQ(t.out.front().cell, 4096u);
    EXPECT_EQ(t.s.max_late, 1u);
    t.run(12);
    EXPECT_TRUE(t.out.empty());
    EXPECT_EQ(t.s.backlog_ticks, 1u) << "an empty heap is no backlog tick";
    // A chunk entry disappears once its last item has been taken.
    EXPECT_TRUE(t.s.chunks.empty());
}

TEST(ScheduleTest, RegionsShareTheBudget) {
    Ticker t;
    const std::vector<ColumnPos> anchors{{0, 0}, {100, 0}};
    const std::vector<std::uint32_t> labels{0, 1};
    t.levels = {true, 8, anchors, labels};
    for (std::int32_t i = 0; i < 10000; ++i) {
        // Spreads the items over four chunks with 2500 cells each, so no two share a key and none
        // is replaced.
        t.s.push(ChunkPos{i % 4, 0, 0}, static_cast<std::uint16_t>(i / 4), DueItemKind::Fire, 5);
    }
    for (std::uint16_t i = 0; i < 10; ++i) {
        t.s.push(ChunkPos{100, 1, 0}, i, DueItemKind::Rubble, 5);
    }
    t.run(5);
    std::size_t near = 0, far = 0;
    for (const DueItem& d : t.out) {
        (d.chunk.x == 100 ? far : near) += 1;
    }
    // The far group needs only 10 of the 4096 picks and gets all of them. The crowded group takes
    // the rest, 4096 - 10 = 4086.
    EXPECT_EQ(near, 4086u);
    EXPECT_EQ(far, 10u);
    EXPECT_EQ(t.s.stale_rubble, 10u) << "no hooks: the rubble found no block";
}

TEST(ScheduleTest, OlderLabelGoesFirst) {
    Ticker t;
    const std::vector<ColumnPos> anchors{{0, 0}, {100, 0}};
    const std::vector<std::uint32_t> labels{0, 1};
    t.levels = {true, 8, anchors, labels};
    t.s.drr.sync_labels(labels);
    // Both labels carry full credit, so the deficit phase alone can spend the budget.
    t.s.drr.grow_to(0).deficit = 4096;
    t.s.drr.grow_to(1).deficit = 4096;
    // The higher age is the only advantage of label 1: its chunk is 5 columns from its anchor,
    // while the chunk of label 0 sits right on its own.
    t.s.drr.grow_to(1).age = 3;
    for (std::uint16_t i = 0; i < 4096; ++i) {
        t.s.push(ChunkPos{0, 0, 0}, i, DueItemKind::Fire, 0);
        t.s.push(ChunkPos{105, 0, 0}, i, DueItemKind::Fire, 0);
    }
    t.run(1);
    ASSERT_EQ(t.out.size(), 4096u);
    EXPECT_TRUE(std::all_of(t.out.begin(), t.out.end(), [](const DueItem& d) { return d.chunk.x == 105; }))
        << "the label that waited longest is served first although it is farther away";
    // A label passed over for a whole tick ages by one, and a served label starts again at zero.
    // This keeps either one from waiting forever.
    EXPECT_EQ(t.s.drr.age_of(0), 1u);
    EXPECT_EQ(t.s.drr.age_of(1), 0u);
}

TEST(ScheduleTest, LevelsHoldSlowAndParkFarChunks) {
    Ticker t;
    const std::vector<ColumnPos> anchors{{0, 0}};
    const std::vector<std::uint32_t> labels{0};
    t.levels = {true, 8, anchors, labels};
    // With a distance limit of 8 the four chunks cover the cases: 6 runs each tick, 7 and 8 are in
    // the slow ring, and 9 is beyond the limit.
    for (std::int32_t d : {6, 7, 8, 9}) {
        t.s.push(ChunkPos{d, 0, 0}, 0, DueItemKind::Fire, 100);
    }
    std::map<std::int32_t, std::vector<std::uint64_t>> runs;
    std::uint64_t paused = 0;
    for (std::uint64_t now = 100; now < 108; ++now) {
        paused += t.run(now).paused_items;
        for (const DueItem& d : t.out) {
            runs[d.chunk.x].push_back(now);
            // Putting the item back for the next tick keeps it constantly due, so the number of
            // runs shows how often the chunk was allowed to run.
            t.s.push(d.chunk, 0, DueItemKind::Fire, now + 1);
        }
    }
    EXPECT_EQ(runs[6].size(), 8u);
    EXPECT_EQ(runs[7].size(), 2u);
    EXPECT_EQ(runs[8].size(), 2u);
    for (std::uint64_t tick : runs[7]) {
        // A slow chunk runs when the low 32 bits of its phase plus the tick divide by 4. Any 8
        // consecutive ticks contain two such ticks, whatever the phase.
        EXPECT_EQ(((slow_ring_phase(ChunkPos{7, 0, 0}) & 0xffffffffULL) + tick) % 4, 0u);
    }
    EXPECT_TRUE(runs[9].empty());
    // The sum over all ticks is 1, so the far chunk is parked once and not counted again on later
    // ticks.
    EXPECT_EQ(paused, 1u);
    EXPECT_EQ(t.s.paused_items[1], 1u);
    ASSERT_NE(t.s.find(ChunkPos{9, 0, 0}), nullptr);
    EXPECT_TRUE(t.s.find(ChunkPos{9, 0, 0})->paused);

    // A player comes back: the parked item runs with its owed credit.
    const std::vector<ColumnPos> back{{9, 0}};
    t.levels.anchors = back;
    t.s.resume_chunk(ChunkPos{9, 0, 0}, 150);
    t.run(150);
    const auto it = std::find_if(t.out.begin(), t.out.end(), [](const DueItem& d) { return d.chunk.x == 9; });
    ASSERT_NE(it, t.out.end());
    // The item was due at 100 and the chunk resumed at 150, so 50 ticks are owed. The original due
    // tick is kept.
    EXPECT_EQ(it->credit, 50u);
    EXPECT_EQ(it->due, 100u);
}

TEST(ScheduleTest, UnlimitedLevelsUseFirstLabel) {
    Ticker t;
    const std::vector<std::uint32_t> labels{4};
    t.levels = {false, 0, {}, labels};
    t.s.push(ChunkPos{1000, 0, 1000}, 0, DueItemKind::Fuse, 3);
    t.run(3);
    ASSERT_EQ(t.out.size(), 1u);
    // The table is indexed by label, so label 4 needs five slots. The chunk is far from the origin
    // but still runs, because no distance limit applies in this mode.
    ASSERT_EQ(t.s.drr.labels.size(), 5u) << "not in anchor mode every chunk takes labels[0]";
    EXPECT_EQ(t.s.drr.labels[4].served, 1u);
}

TEST(ScheduleTest, RubbleFollowUpBreaksOnlyRubble) {
    Ticker t;
    FakeBreaks breaks;
    const BlockPos live{10, 64, -7};
    const BlockPos gone{11, 64, -7};
    breaks.blocks[live] = blocks::RUBBLE;
    breaks.blocks[gone] = blocks::STONE;
    t.events = {{live.x, live.y, live.z, blocks::RUBBLE, 0}, {gone.x, gone.y, gone.z, blocks::RUBBLE, 0}};
    t.run(1000, &breaks);
    EXPECT_EQ(breaks.released.size(), 2u);
    const std::uint64_t due_live = 1000 + rubble_delay(12345, live);
    const std::uint64_t due_gone = 1000 + rubble_delay(12345, gone);
    // Using the later of the two due ticks makes both items due in the same run.
    t.run(std::max(due_live, due_gone), &breaks);
    ASSERT_EQ(breaks.broken.size(), 1u);
    EXPECT_EQ(breaks.broken[0].first, live);
    // The item stores only its due tick. As the rubble delay does not depend on the tick,
    // subtracting it gives the start: 5040 - 4040 = 1000.
    EXPECT_EQ(breaks.broken[0].second, 1000u) << "the scheduling tick is recomputed from the due tick";
    EXPECT_EQ(t.s.stale_rubble, 1u);
}

TEST(ScheduleTest, BacklogCountsOnlyUnpausedDueItems) {
    Schedule s;
    s.push(ChunkPos{0, 0, 0}, 0, DueItemKind::Fire, 10);
    s.push(ChunkPos{0, 0, 0}, 1, DueItemKind::Fire, 11);
    s.push(ChunkPos{5, 0, 0}, 0, DueItemKind::Fire, 5);
    s.pause_chunk(ChunkPos{5, 0, 0}, 6);
    // The item due at 10 counts because the bound is inclusive. The one due at 11 is too early,
    // and the one due at 5 belongs to a paused chunk.
    EXPECT_EQ(s.pending_due(10), 1u);
}

TEST(ScheduleRowsTest, OffsetsCreditAndOrder) {
    Schedule s;
    const ChunkPos c{1, 2, 3};
    s.push(c, 9, DueItemKind::Rubble, 210);
    s.push(c, 9, DueItemKind::Fuse, 150);
    s.push(c, 3, DueItemKind::Fire, 100);
    // At tick 200 the offset would be 2147483948, too large for a signed 32-bit value, so the row
    // holds the maximum 2147483647.
    s.push(c, 4, DueItemKind::Fire, (1ULL << 31) + 500);
    std::vector<ScheduleRow> rows{{0, 0, 77, 0, 0}};
    schedule_rows_of_chunk(s, c, 200, rows);
    // A chunk without an entry adds no rows, so the total stays at one earlier row plus four
    // items.
    schedule_rows_of_chunk(s, ChunkPos{9, 9, 9}, 200, rows);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].label, 77u) << "earlier rows are kept";
    // The offset is due tick minus current tick, 100 - 200 = -100. Rows are ordered by cell and
    // then kind, not by due tick, and the third field, named label, holds the cell.
    EXPECT_EQ(rows[1], (ScheduleRow{-100, 0, 3, 1, 0}));
    EXPECT_EQ(rows[2], (ScheduleRow{2147483647, 0, 4, 1, 0}));
    EXPECT_EQ(rows[3], (ScheduleRow{-50, 0, 9, 0, 0}));
    EXPECT_EQ(rows[4], (ScheduleRow{10, 0, 9, 2, 0}));

    // Held since tick 150: the item due since 100 has accrued 50.
    s.pause_chunk(c, 150);
    rows.clear();
    schedule_rows_of_chunk(s, c, 200, rows);
    // While the chunk is still paused, credit is worked out as the current tick minus the later of
    // due tick and pause tick: 200 - 150 = 50. The last field marks the row as paused.
    EXPECT_EQ(rows[0], (ScheduleRow{-100, 50, 3, 1, 1}));
    EXPECT_EQ(rows[1].credit, 0u) << "not due yet";
    EXPECT_EQ(rows[2].credit, 50u) << "due at the pause: accrues from the pause";
    EXPECT_EQ(rows[3].credit, 0u);
}

TEST(ScheduleRowsTest, RestoreRelativeToNewTick) {
    {
        Schedule s;
        const std::vector<ScheduleRow> rows{{-5, 7, 3, 1, 0}, {10, 0, 4, 2, 0}};
        // Offsets are added to the new tick, so -5 becomes 995 and 10 becomes 1010. The saved
        // credit of 7 comes back unchanged.
        schedule_restore_rows(s, ChunkPos{0, 0, 0}, 1000, rows);
        ScheduleChunk& e = *s.find(ChunkPos{0, 0, 0});
        EXPECT_FALSE(e.paused);
        EXPECT_EQ(e.state, ChunkArm::Armed);
        EXPECT_EQ(e.items.at(ItemKey{3, 1}), 995u);
        EXPECT_EQ(e.items.at(ItemKey{4, 2}), 1010u);
        EXPECT_EQ(e.credit.at(ItemKey{3, 1}), 7u);
    }
    {
        Schedule s;
        const std::vector<ScheduleRow> rows{{-2000, 0, 3, 1, 1}, {5, 0, 4, 0, 0}};
        // Only the first row carries the paused flag, yet the whole chunk is parked and both items
        // count as paused. The pause starts at the restore tick, and the chunk stays out of the
        // timed heap.
        schedule_restore_rows(s, ChunkPos{0, 0, 0}, 1000, rows);
        ScheduleChunk& e = *s.find(ChunkPos{0, 0, 0});
        EXPECT_TRUE(e.paused);
        EXPECT_EQ(e.paused_since, 1000u);
        EXPECT_EQ(e.items.at(ItemKey{3, 1}), 0u) << "no wrap below tick 0";
        EXPECT_EQ(s.paused_items[1] + s.paused_items[0], 2u);
        EXPECT_TRUE(s.timed_heap.empty());
    }
}

}  // namespace
}  // namespace voxel_core::schedule::schedule_test
