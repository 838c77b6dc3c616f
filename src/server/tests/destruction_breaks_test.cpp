// The break queue's rules: one change per cell, which of two changes for a cell stays and what
// it writes, and the texts of the break method's checks.
#include <gtest/gtest.h>

#include "server/destruction/breaks.hpp"
#include "voxel_core/blocks.hpp"

namespace server_destruction_breaks_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace d = server::destruction;
using d::BreakCause;
using d::BreakQueue;
using voxel_core::BlockPos;

// The three coordinates differ, so a key that mixed up its axes would not give this cell back
// through `cell_of`.
constexpr BlockPos CELL{5, 6, 7};

// Follows the queue's two maps: `pending` gives the key for a cell, `schedule` the entry for that
// key. Both lookups use `at`, so a cell missing from either one throws instead of yielding an
// empty entry.
const d::BreakEntry& entry_of(const BreakQueue& q, BlockPos cell) { return q.schedule.at(q.pending.at(cell)); }

TEST(BreakQueue, TwoChangesForOneCell) {
    // `cause` and `block` are what must be left after both changes. They are checked apart because
    // they can come from different changes: a burn to air followed by an impact that lights TNT
    // keeps the impact's cause but the burn's air.
    struct Case {
        const char* name;
        std::uint8_t first_kind;
        voxel_core::BlockId first_block;
        std::uint8_t second_kind;
        voxel_core::BlockId second_block;
        BreakCause cause;
        voxel_core::BlockId block;
    };
    const std::vector<Case> cases{
        {"an impact after a blast replaces it", d::EDIT_BLAST, blocks::AIR, d::EDIT_IMPACT, blocks::AIR,
         BreakCause::Impact, blocks::AIR},
        {"a blast after an impact stays behind it", d::EDIT_IMPACT, blocks::AIR, d::EDIT_BLAST, blocks::AIR,
         BreakCause::Impact, blocks::AIR},
        {"a blast over a pending lighting keeps the key but writes air", d::EDIT_IMPACT, blocks::TNT_LIT, d::EDIT_BLAST,
         blocks::AIR, BreakCause::Impact, blocks::AIR},
        {"an impact lighting over a pending burn to air writes air", d::EDIT_BURN, blocks::AIR, d::EDIT_IMPACT,
         blocks::TNT_LIT, BreakCause::Impact, blocks::AIR},
        {"an expiry never stays behind a burn", d::EDIT_BURN, blocks::AIR, d::EDIT_EXPIRE, blocks::AIR,
         BreakCause::Expire, blocks::AIR},
        {"an expiry stays behind a blast", d::EDIT_BLAST, blocks::AIR, d::EDIT_EXPIRE, blocks::AIR, BreakCause::Blast,
         blocks::AIR},
        {"an expiry replaces a blast that writes rubble", d::EDIT_BLAST, blocks::RUBBLE, d::EDIT_EXPIRE, blocks::AIR,
         BreakCause::Expire, blocks::AIR},
        {"a fire going out replaces a fire catching", d::EDIT_FIRE, blocks::FIRE, d::EDIT_FIRE, blocks::AIR,
         BreakCause::Fire, blocks::AIR},
    };
    for (const Case& c : cases) {
        BreakQueue q;
        ASSERT_TRUE(q.break_block(CELL, c.first_block, c.first_kind, 0, 0)) << c.name;
        // The second change comes three ticks after the first, so the two are not queued at the
        // same clock.
        q.clock = 3;
        ASSERT_TRUE(q.break_block(CELL, c.second_block, c.second_kind, 3, 0)) << c.name;
        ASSERT_EQ(q.pending.size(), 1u) << c.name;
        // A replaced change has to leave `schedule` too; its old key left there would make this 2
        // while `pending` still held one.
        ASSERT_EQ(q.schedule.size(), 1u) << c.name;
        EXPECT_EQ(q.pending.at(CELL).cause, c.cause) << c.name;
        EXPECT_EQ(entry_of(q, CELL).block, c.block) << c.name;
        // In the last case the queued fire raises the count to 1, and the air that replaces it
        // must bring it back to 0.
        EXPECT_EQ(q.fire_count, c.block == blocks::FIRE ? 1u : 0u) << c.name;
    }
}

TEST(BreakQueue, OrderAndRemoval) {
    BreakQueue q;
    EXPECT_FALSE(q.break_block(CELL, blocks::AIR, d::EDIT_PLAYER, 0, 0)) << "player edits pay edit credit";
    EXPECT_TRUE(q.schedule.empty());
    // A far chunk's change sorts behind a near one of the same cause queued later.
    ASSERT_TRUE(q.break_block({100, 6, 7}, blocks::AIR, d::EDIT_BLAST, 0, 2));
    q.clock = 20;
    ASSERT_TRUE(q.break_block(CELL, blocks::FIRE, d::EDIT_BLAST, 20, 0));
    EXPECT_EQ(d::cell_of(q.schedule.begin()->first), CELL);
    // Queued at 0 but due at 32, the far change goes after one queued at 20: the order of queueing
    // alone does not decide.
    EXPECT_EQ(q.schedule.rbegin()->first.due, 32);
    EXPECT_EQ(q.fire_count, 1u);
    EXPECT_TRUE(q.remove_break(q.pending.at(CELL)));
    EXPECT_EQ(q.fire_count, 0u);
    EXPECT_FALSE(q.pending.contains(CELL));
    // A restored change for a cell that has one already is dropped.
    q.restore_break({100, 6, 7}, BreakCause::Impact, 0, 0, 0, blocks::AIR);
    EXPECT_EQ(q.schedule.size(), 1u);
    // Through `break_block` an impact would replace this blast; a restored one must not.
    EXPECT_EQ(q.schedule.begin()->first.cause, BreakCause::Blast);
    // The one change left counts 22, although the clock stands at 20 and it is due at 32.
    EXPECT_EQ(d::due_backlog(q), 16u + 6u);
}

TEST(BreakQueue, TheBoxChecksOfTheBreakMethod) {
    // With chunks of 32 cells this is 8 x 1 x 8 = 64, so the limit itself is allowed.
    EXPECT_EQ(d::check_box_chunk_limit("break", {0, 0, 0}, {255, 31, 255}), std::nullopt) << "64 chunks";
    // One cell more in x reaches a ninth chunk: 9 x 1 x 8 = 72.
    EXPECT_EQ(d::check_box_chunk_limit("break", {0, 0, 0}, {256, 31, 255}),
              "break 257x32x256 touches 72 chunks, over 64; narrow min/max or split it");
    // Cell -1 lies in chunk -1, so x spans chunks -1 to 7, nine again. Rounding toward zero would
    // put it in chunk 0 and let the box pass with 64.
    EXPECT_EQ(d::check_box_chunk_limit("break", {-1, 0, 0}, {255, 31, 254}),
              "break 257x32x255 touches 72 chunks, over 64; narrow min/max or split it");
    // Player is not among the causes, in line with `break_block` refusing `EDIT_PLAYER`.
    EXPECT_EQ(d::CAUSE_PARAM_ERROR, "`cause` must be one of impact, blast, burn, fire, expire");
}

}  // namespace

}  // namespace server_destruction_breaks_test
