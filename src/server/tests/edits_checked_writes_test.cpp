// Checked block writes of the world's own systems: the rule per origin, the byte budget with its
// first-write grace, the effects, and the blast cells that overflow into the break queue.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "edits_fixture.hpp"
#include "server/edits/checked_writes.hpp"

namespace server_edits_checked_writes_test {

namespace {

using namespace edits_fixture;
using ed::CheckedWrite;

// The two cells lie in different chunks: y 1 is in the air chunk and y -1 is the top layer of the
// stone chunk. A write to one therefore cannot share a change record with a write to the other.
constexpr BlockPos AIR_CELL{2, 1, 2};
constexpr BlockPos STONE_CELL{2, -1, 2};

// State for checked writes on top of the two-chunk world. Water is only what a test puts in `wet`,
// and the effect and collider callbacks append to vectors, so a test can compare which calls came
// and in what order. The default budget is wide enough that only tests which lower it run into it.
struct Writes : EditsWorld {
    ed::BreakBudget budget{1000, 1000, false};
    ed::BreakStats stats;
    std::set<BlockPos> wet;
    std::vector<std::pair<BlockPos, std::uint8_t>> effects;
    std::vector<ChunkPos> colliders;

    // The callbacks capture `this`, so a context must not outlive its Writes object. Budget and
    // stats are reached through the context as well, which is why a test can read them from the
    // fixture after a write.
    ed::CheckedWriteContext context() {
        return {world,
                changes,
                budget,
                stats,
                [this](BlockPos p) { return wet.contains(p); },
                [this](ChunkPos c) { colliders.push_back(c); },
                [this](BlockPos p, std::uint8_t kind) { effects.emplace_back(p, kind); }};
    }
    // Builds a fresh context for each write. Nothing is lost by that, because the budget, the
    // stats and the change records live in the fixture and carry over from one write to the next.
    CheckedWrite write(BlockPos p, BlockId block, std::uint32_t origin) {
        auto ctx = context();
        return ed::set_block_checked(ctx, p, block, origin);
    }
};

TEST(CheckedWrites, RulePerOrigin) {
    struct Case {
        std::string name;
        BlockId before;
        BlockId block;
        std::uint32_t origin;
        bool wet;
        CheckedWrite result;
    };
    // The same pair of blocks can be allowed for one origin and refused for another: fire spread
    // may turn fire to air, while a cannon's air over fire is refused. Rows therefore need both
    // the old block and the origin to be read correctly.
    const Case cases[] = {
        {"fire spreads into dry air", blocks::AIR, blocks::FIRE, server::world::ORIGIN_FIRE_SPREAD, false, CheckedWrite::Written},
        {"fire spreads not into water", blocks::AIR, blocks::FIRE, server::world::ORIGIN_FIRE_SPREAD, true, CheckedWrite::Refused},
        {"fire spreads not onto planks", blocks::PLANKS, blocks::FIRE, server::world::ORIGIN_FIRE_SPREAD, false,
         CheckedWrite::Refused},
        {"fire spread takes fire out", blocks::FIRE, blocks::AIR, server::world::ORIGIN_FIRE_SPREAD, false, CheckedWrite::Written},
        {"fire spread takes nothing else", blocks::PLANKS, blocks::AIR, server::world::ORIGIN_FIRE_SPREAD, false,
         CheckedWrite::Refused},
        {"burning consumes planks", blocks::PLANKS, blocks::AIR, server::world::ORIGIN_BURNING, false, CheckedWrite::Written},
        {"burning leaves stone", blocks::STONE, blocks::AIR, server::world::ORIGIN_BURNING, false, CheckedWrite::Refused},
        {"rubble clearing takes rubble", blocks::RUBBLE, blocks::AIR, server::world::ORIGIN_RUBBLE_CLEARING, false,
         CheckedWrite::Written},
        {"rubble clearing leaves stone", blocks::STONE, blocks::AIR, server::world::ORIGIN_RUBBLE_CLEARING, false,
         CheckedWrite::Refused},
        {"tnt is lit", blocks::TNT, blocks::TNT_LIT, server::world::ORIGIN_EDIT, false, CheckedWrite::Written},
        {"only tnt is lit", blocks::STONE, blocks::TNT_LIT, server::world::ORIGIN_EDIT, false, CheckedWrite::Refused},
        {"air over air", blocks::AIR, blocks::AIR, server::world::ORIGIN_CANNON, false, CheckedWrite::Refused},
        {"air over fire", blocks::FIRE, blocks::AIR, server::world::ORIGIN_CANNON, false, CheckedWrite::Refused},
        {"air over stone", blocks::STONE, blocks::AIR, server::world::ORIGIN_BLAST_CELLS, false, CheckedWrite::Written},
        {"stone over stone", blocks::STONE, blocks::STONE, server::world::ORIGIN_EDIT, false, CheckedWrite::Refused},
        {"stone over air", blocks::AIR, blocks::STONE, 12, false, CheckedWrite::Written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row keeps the counters below at exactly 0 or 1 and stops an earlier
        // row's record or spent budget from touching this one.
        Writes w;
        // The starting block is put without a change record, so everything counted afterwards
        // comes from the checked write alone.
        w.put(AIR_CELL, c.before);
        if (c.wet) w.wet.insert(AIR_CELL);
        EXPECT_EQ(w.write(AIR_CELL, c.block, c.origin), c.result);
        const bool written = c.result == CheckedWrite::Written;
        EXPECT_EQ(w.block(AIR_CELL), written ? c.block : c.before);
        EXPECT_EQ(w.stats.writes, written ? 1u : 0u);
        EXPECT_EQ(w.stats.burned, written && c.origin == server::world::ORIGIN_BURNING ? 1u : 0u);
        // The collider callback runs once for a write that went through and not at all for a
        // refused one, whose cell is unchanged.
        EXPECT_EQ(w.colliders.size(), written ? 1u : 0u);
    }
    // x 40 falls in the chunk covering x 32 to 63, which the fixture does not load.
    Writes w;
    EXPECT_EQ(w.write({40, 0, 0}, blocks::STONE, server::world::ORIGIN_EDIT), CheckedWrite::Refused);  // not loaded
}

// A blast or a burn does not leave fire under water: where the cell or the one above it holds
// water the cell is cleared to air instead.
TEST(CheckedWrites, FireIsNotLeftUnderWater) {
    // `wet` names the one water cell of the row, if there is one, and `after` is the block the
    // cell holds once fire was written to it.
    struct Case {
        std::string name;
        BlockId before;
        std::uint32_t origin;
        std::optional<BlockPos> wet;
        BlockId after;
    };
    const BlockPos above{AIR_CELL.x, AIR_CELL.y + 1, AIR_CELL.z};
    const BlockPos beside{AIR_CELL.x + 1, AIR_CELL.y, AIR_CELL.z};
    // Only the cell itself and the one above count. Water beside the cell leaves the fire burning,
    // which is what the third row pins down.
    const Case cases[] = {
        {"blast fire on dry ground", blocks::STONE, server::world::ORIGIN_BLAST_CELLS, std::nullopt, blocks::FIRE},
        {"blast fire under a lake", blocks::STONE, server::world::ORIGIN_BLAST_CELLS, above, blocks::AIR},
        {"blast fire beside water", blocks::STONE, server::world::ORIGIN_BLAST_CELLS, beside, blocks::FIRE},
        {"burning planks under water", blocks::PLANKS, server::world::ORIGIN_BURNING, above, blocks::AIR},
        {"burning planks in water", blocks::PLANKS, server::world::ORIGIN_BURNING, AIR_CELL, blocks::AIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writes w;
        w.put(AIR_CELL, c.before);
        if (c.wet) w.wet.insert(*c.wet);
        // The result is Written even where air was stored in place of the fire. That differs from
        // fire spreading into a wet cell, which is refused and leaves the cell alone.
        EXPECT_EQ(w.write(AIR_CELL, blocks::FIRE, c.origin), CheckedWrite::Written);
        EXPECT_EQ(w.block(AIR_CELL), c.after);
    }
}

TEST(CheckedWrites, BudgetLetsTheFirstWriteThrough) {
    Writes w;
    // Smaller than the 22 bytes that a first write costs, so only the grace can let it through.
    w.budget = {10, 1000, false};
    EXPECT_EQ(w.write(STONE_CELL, blocks::AIR, server::world::ORIGIN_EDIT), CheckedWrite::Written);
    // The remainder stops at zero: 10 - 22 in unsigned arithmetic would otherwise wrap to a huge
    // budget. The stats still count the full 22 bytes.
    EXPECT_EQ(w.budget.remaining, 0u);
    EXPECT_EQ(w.stats.bytes, 22u);
    // Same chunk and origin, so this would cost just 6 bytes, but 0 are left and the grace is used
    // up. The cell stays stone and no change is recorded.
    EXPECT_EQ(w.write({3, -1, 2}, blocks::AIR, server::world::ORIGIN_EDIT), CheckedWrite::OverBudget);
    EXPECT_EQ(w.block({3, -1, 2}), blocks::STONE);
    EXPECT_EQ(w.changes.changed_cells.size(), 1u);

    // Cannon breaks are held to their own budget as well.
    Writes cannon;
    // The general budget is ample here, so the cannon's 30 bytes are the limit that bites: 30 - 22
    // = 8, then 8 - 6 = 2, and the third write needs 6.
    cannon.budget = {1000, 30, false};
    EXPECT_EQ(cannon.write(STONE_CELL, blocks::AIR, server::world::ORIGIN_CANNON), CheckedWrite::Written);
    EXPECT_EQ(cannon.write({3, -1, 2}, blocks::AIR, server::world::ORIGIN_CANNON), CheckedWrite::Written);  // 6 of 8
    EXPECT_EQ(cannon.write({4, -1, 2}, blocks::AIR, server::world::ORIGIN_CANNON), CheckedWrite::OverBudget);  // 6 of 2
    EXPECT_EQ(cannon.budget.cannon_remaining, 2u);
    // Accepted cannon writes are charged to both budgets, and the refused third one to neither:
    // 1000 - 28 = 972.
    EXPECT_EQ(cannon.budget.remaining, 1000u - 22 - 6);
}

TEST(CheckedWrites, EffectsForNewRecordsOnly) {
    Writes w;
    w.write(STONE_CELL, blocks::AIR, server::world::ORIGIN_EDIT);
    w.write({3, -1, 2}, blocks::AIR, server::world::ORIGIN_EDIT);                   // same record: costs 6, no effect
    w.write(AIR_CELL, blocks::FIRE, server::world::ORIGIN_FIRE_SPREAD);              // other chunk, fire: kind 4
    w.write({5, -1, 5}, blocks::AIR, server::world::ORIGIN_BURNING);                 // stone does not burn
    // Placed directly, so it opens no record of its own and the clearing below is charged as the
    // first write of its origin.
    w.put({6, -1, 6}, blocks::RUBBLE);
    w.write({6, -1, 6}, blocks::AIR, server::world::ORIGIN_RUBBLE_CLEARING);         // new record, but no effect
    // One effect for each record opened, at the cell that opened it and in write order. The rubble
    // clearing opens a record too, since its origin differs from the edit's in the same chunk, yet
    // it adds no entry here.
    const std::vector<std::pair<BlockPos, std::uint8_t>> expected = {{STONE_CELL, ed::FX_BLOCK_CHANGE},
                                                                      {AIR_CELL, ed::FX_FIRE}};
    EXPECT_EQ(w.effects, expected);
    // Together 72 bytes. The refused burning of stone adds nothing.
    EXPECT_EQ(w.stats.bytes, 22u + 6 + 22 + 22);
}

TEST(CheckedWrites, BlastCellsBeyondTheBudgetGoToTheBreakQueueOnce) {
    Writes w;
    // Exactly enough for two cells of one chunk, 22 + 6 = 28, so the third stone cell is the first
    // to find nothing left.
    w.budget = {28, 1000, false};
    std::vector<BlockPos> blast = {{1, -1, 1}, {2, -1, 1}, {3, -1, 1}, {4, -1, 1}, {5, 1, 1}};
    std::vector<BlockPos> queued;
    // One context serves the whole batch, so all five cells draw on the same budget.
    auto ctx = w.context();
    ed::apply_pending_cells(blast, ctx, [&](BlockPos p, BlockId block, std::uint32_t origin) {
        EXPECT_EQ(block, blocks::AIR);
        EXPECT_EQ(origin, server::world::ORIGIN_BLAST_CELLS);
        queued.push_back(p);
    });
    // The list is emptied although two cells were not written. Those now belong to the break
    // queue, and leaving them here as well would have them handled twice.
    EXPECT_TRUE(blast.empty());
    // 22 + 6 fit; the air cell is refused by the rule and needs nothing more.
    EXPECT_EQ(queued, (std::vector<BlockPos>{{3, -1, 1}, {4, -1, 1}}));
    EXPECT_EQ(w.block({2, -1, 1}), blocks::AIR);
    EXPECT_EQ(w.block({3, -1, 1}), blocks::STONE);
}

}  // namespace

}  // namespace server_edits_checked_writes_test
