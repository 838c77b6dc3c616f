#pragma once
// Block writes of the world's own systems (fire spread, burning, collapse work, rubble
// clearing, blast cells): a rule per origin on which block may replace which, a byte budget per
// tick for the changes they cause, then the one write path.
#include <cstdint>
#include <functional>
#include <vector>

#include "server/world/chunk_changes.hpp"

namespace server::edits {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// Refilled and re-armed each tick by its owner, the breaks.
struct BreakBudget {
    std::uint64_t remaining = 0;
    std::uint64_t cannon_remaining = 0;  // charged by cannon breaks as well
    bool spent = false;                  // set by the tick's first write
};

struct BreakStats {
    std::uint64_t writes = 0;  // applied
    std::uint64_t bytes = 0;
    std::uint64_t burned = 0;
};

// Effect kinds queued for a checked write.
inline constexpr std::uint8_t FX_BLOCK_CHANGE = 2;
inline constexpr std::uint8_t FX_FIRE = 4;

struct CheckedWriteContext {
    world::World& world;
    world::ChunkChanges& changes;
    BreakBudget& budget;
    BreakStats& stats;
    // Hooks of the fluids, the colliders and the effects; each may be empty while that
    // subsystem does not exist (then no cell holds water, and nothing is refreshed or queued).
    std::function<bool(BlockPos)> water_at;
    std::function<void(ChunkPos)> refresh_collider;
    std::function<void(BlockPos, std::uint8_t kind)> touch_chunk;
};

enum class CheckedWrite : std::uint8_t { Written = 0, Refused = 1, OverBudget = 2 };

CheckedWrite set_block_checked(CheckedWriteContext& ctx, BlockPos cell, BlockId block, std::uint32_t origin);

// Clears the blast cells (the list is left empty); a cell over the budget goes to `break_block`
// instead, which queues it for a later tick.
void apply_pending_cells(std::vector<BlockPos>& blast_cells, CheckedWriteContext& ctx,
                         const std::function<void(BlockPos, BlockId, std::uint32_t)>& break_block);

}  // namespace server::edits
