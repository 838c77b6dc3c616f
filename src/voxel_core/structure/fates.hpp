#pragma once
// What a detached group becomes: a falling group that drops cell by cell, single loose blocks,
// or debris pieces queued for rigid bodies.
#include <cstdint>
#include <vector>

#include "voxel_core/structure/falling.hpp"

namespace voxel_core::structure {

struct SplitContext {
    const StructureWorld& world;
    StructureState& state;
    std::uint64_t cut_tick = 0;
    std::uint32_t credits = 0;  // pieces already paid for
};

// Free cells straight below `bottom` (0 to 4), or 5 when five are free or the cell that stops
// the count belongs to the group itself.
std::uint32_t free_cells_below(const StructureWorld& world, BlockPos bottom, const std::vector<BlockPos>& group_xyz);

void split_group_into_pieces(SplitContext& ctx, std::vector<BlockPos> group, bool dedup);
void emit_debris_pieces(SplitContext& ctx, const std::vector<BlockPos>& positions, bool dedup);

}  // namespace voxel_core::structure
