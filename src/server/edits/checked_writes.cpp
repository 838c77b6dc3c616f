/*
 * Decides whether one of the world's own systems may change a cell, and carries the change out. A
 * write passes the origin's rule, then the tick's byte budget, and only then reaches
 * `apply_block_edit`, the collider refresh, the effect and the counters. The budget and stats
 * belong to the caller and are shared by the writes made through the same context.
 */
#include "server/edits/checked_writes.hpp"

#include <utility>

#include "voxel_core/blocks.hpp"

namespace server::edits {

namespace {

namespace blocks = voxel_core::blocks;

// The ignite check in decide.cpp keeps the same list; a block added to only one of them would burn
// under one rule and not the other.
bool flammable(BlockId b) {
    return b == blocks::PLANKS || b == blocks::LOG || b == blocks::LEAVES || b == blocks::TNT ||
           b == blocks::LEAVES_DRY || b == blocks::BIRCH_LOG;
}

bool water_in(const CheckedWriteContext& ctx, BlockPos cell) { return ctx.water_at && ctx.water_at(cell); }

// Which block the origin may put over which.
bool rule_allows(const CheckedWriteContext& ctx, BlockPos cell, BlockId before, BlockId block, std::uint32_t origin) {
    // The first matching line decides, so the order matters. Spreading fire may enter only dry
    // air; whatever else that origin writes may replace only fire.
    if (block == blocks::FIRE && origin == world::ORIGIN_FIRE_SPREAD) return before == blocks::AIR && !water_in(ctx, cell);
    if (origin == world::ORIGIN_RUBBLE_CLEARING) return before == blocks::RUBBLE;
    if (origin == world::ORIGIN_FIRE_SPREAD) return before == blocks::FIRE;
    if (block == blocks::TNT_LIT) return before == blocks::TNT;
    if (origin == world::ORIGIN_BURNING) return flammable(before);
    // Clearing a cell that is already air or fire is refused here, before it can cost budget.
    if (!voxel_core::block_is_solid(block)) return before != blocks::AIR && before != blocks::FIRE;
    return before != block;
}

// A cell in the chunk's latest record of the same origin costs only its cell entry.
std::uint64_t write_cost(const world::ChunkChanges& changes, ChunkPos chunk, std::uint32_t origin) {
    // For two writes of one origin in a chunk and then one of another, the costs are record plus
    // cell, cell, record plus cell.
    auto it = changes.record_of_chunk.find(chunk);
    const bool same_record = it != changes.record_of_chunk.end() && changes.records[it->second].origin == origin;
    return same_record ? world::CELL_BYTES : world::RECORD_BYTES + world::CELL_BYTES;
}

// The tick's first write always goes through, however large.
bool charge(BreakBudget& budget, std::uint64_t cost, std::uint32_t origin) {
    const bool cannon = origin == world::ORIGIN_CANNON;
    // A cannon write must fit both allowances. With 10 bytes left and a cost of 25, it passes as
    // the tick's first write and leaves 0; later it is turned away with the budget untouched.
    const bool over = cost > budget.remaining || (cannon && cost > budget.cannon_remaining);
    if (over && budget.spent) return false;
    // Stops at 0, since the unsigned subtraction would otherwise wrap to a huge allowance.
    const auto take = [cost](std::uint64_t& left) { left = left > cost ? left - cost : 0; };
    take(budget.remaining);
    if (cannon) take(budget.cannon_remaining);
    budget.spent = true;
    return true;
}

void queue_effect(const CheckedWriteContext& ctx, BlockPos cell, BlockId block, std::uint32_t origin,
                  std::uint64_t cost) {
    // A cost of the cell entry alone means the write joined an existing record, so only a write
    // that opens a record queues an effect.
    if (!ctx.touch_chunk || origin == world::ORIGIN_RUBBLE_CLEARING || cost == world::CELL_BYTES) return;
    if (origin == world::ORIGIN_FIRE_SPREAD) {
        if (block == blocks::FIRE) ctx.touch_chunk(cell, FX_FIRE);
        return;
    }
    ctx.touch_chunk(cell, FX_BLOCK_CHANGE);
}

}  // namespace

CheckedWrite set_block_checked(CheckedWriteContext& ctx, BlockPos cell, BlockId block, std::uint32_t origin) {
    // Fire does not start under water: a blast or a burn that would leave fire in a cell that
    // holds water, or that the water above would fill, leaves air there instead.
    if (block == blocks::FIRE && origin != world::ORIGIN_FIRE_SPREAD &&
        (water_in(ctx, cell) || water_in(ctx, {cell.x, cell.y + 1, cell.z}))) {
        block = blocks::AIR;
    }
    // The rule sees the block after the swap to air above, so a fire turned to air over an air
    // cell is refused. A cell whose block is not available is refused too.
    const std::optional<BlockId> before = ctx.world.block_at(cell);
    if (!before || !rule_allows(ctx, cell, *before, block, origin)) return CheckedWrite::Refused;
    const ChunkPos chunk = voxel_core::chunk_pos_of(cell);
    // Priced from the records as they stand before this write, so it must precede the edit.
    const std::uint64_t cost = write_cost(ctx.changes, chunk, origin);
    if (!charge(ctx.budget, cost, origin)) return CheckedWrite::OverBudget;

    world::apply_block_edit(ctx.world, ctx.changes, cell, block, origin);
    // Runs after the edit, so the hook finds the new block in place.
    if (ctx.refresh_collider) ctx.refresh_collider(chunk);
    queue_effect(ctx, cell, block, origin, cost);
    ++ctx.stats.writes;
    ctx.stats.bytes += cost;
    if (origin == world::ORIGIN_BURNING) ++ctx.stats.burned;
    return CheckedWrite::Written;
}

void apply_pending_cells(std::vector<BlockPos>& blast_cells, CheckedWriteContext& ctx,
                         const std::function<void(BlockPos, BlockId, std::uint32_t)>& break_block) {
    // The list is emptied before the first write, so cells added to it by a callback cannot
    // disturb this loop.
    const std::vector<BlockPos> cells = std::exchange(blast_cells, {});
    for (const BlockPos& cell : cells) {
        // Refused cells are dropped. The loop goes on after an over-budget cell, because a later
        // one may cost less and still fit.
        if (set_block_checked(ctx, cell, blocks::AIR, world::ORIGIN_BLAST_CELLS) == CheckedWrite::OverBudget) {
            break_block(cell, blocks::AIR, world::ORIGIN_BLAST_CELLS);
        }
    }
}

}  // namespace server::edits
