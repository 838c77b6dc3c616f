#pragma once
// Blocks that come down cell by cell as ordinary block edits: single loose blocks on a free-fall
// curve, and whole falling groups that keep their shape until one of their lowest blocks meets
// the ground. Both are stepped once a tick by `loose_step`.
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "voxel_core/structure/groups.hpp"
#include "voxel_core/structure/support.hpp"

namespace voxel_core::structure {

// The support search's reads plus what the falling blocks need of the running world.
class StructureWorld : public SupportWorld {
public:
    // 0 when the cell holds no fluid.
    virtual std::uint8_t fluid_level_of_cell(BlockPos p) const = 0;
    // The one write path of the world (debris id 0); nothing when the chunk is not loaded.
    virtual void apply_block_edit(BlockPos p, BlockId block) = 0;
    // A player or a debris body stands in the cell.
    virtual bool cell_blocked(BlockPos p) const = 0;
    // The byte estimate of this tick's change record.
    virtual std::uint64_t edit_bytes() const = 0;
};

struct PosHash {
    std::size_t operator()(const BlockPos& p) const noexcept;
};
using CellHashSet = std::unordered_set<BlockPos, PosHash>;

struct LooseBlock {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint32_t ticks = 0;
    std::uint32_t moved = 0;
    bool fell = false;
    bool done = false;
};

struct FallingGroup {
    std::vector<BlockPos> cells;    // by (y, x, z)
    std::vector<BlockPos> bottoms;  // by (x, z, y)
    std::vector<BlockPos> tops;     // by (x, z, y)
    BlockPos min;
    BlockPos max;
    std::uint32_t ticks = 0;
    std::uint32_t moved = 0;
};

struct Landing {
    std::vector<FallingGroup> groups;
    CellHashSet occupied;
};

// A support re-check waiting for the debris admission, or the origin of a search it started.
struct SearchRequest {
    std::uint64_t key = 0;
    std::uint64_t tick = 0;
    std::uint32_t cost = 0;
    friend constexpr bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// The structural work that is not a search: what the cuts handed over and what is falling.
struct StructureState {
    std::vector<DebrisGroup> debris_groups;
    std::vector<LooseBlock> loose;  // by (x, z, y)
    std::vector<BlockPos> loose_candidates;
    std::uint64_t loose_cursor = 0;
    Landing landing;
    std::unordered_set<std::uint64_t> pending_piece_keys;
    std::map<BlockPos, SearchRequest> recheck;
    std::uint64_t loose_moved = 0;
    std::uint64_t loose_landed = 0;
};

// The allowance of collapse work, refilled by the break drain.
struct CollapseBudget {
    std::optional<std::uint64_t> waiting_since;
    std::optional<std::uint64_t> wait_limit;
    std::int64_t debt = 0;
    std::uint64_t ticks = 0;
    std::uint64_t bytes = 0;
    std::uint64_t waits = 0;
};

// The break drain's end of tick: the debt recovers by 128 and the tick count grows.
void collapse_budget_tick(CollapseBudget& budget);

inline constexpr std::uint64_t LOOSE_EDIT_BYTES = 24704;
inline constexpr std::size_t LOOSE_WINDOW = 1024;

bool block_is_loose(BlockId id);
// Metres fallen after t seconds: free fall to 40 m/s.
double fall_distance(double t);
// Whole cells due after `ticks` ticks of falling.
std::uint32_t cells_due(std::uint32_t ticks);

FallingGroup build_group(std::vector<BlockPos> cells);
// Of a list sorted by (x, z, y): the cells whose neighbour at y + offset is not in the list.
std::vector<BlockPos> column_ends(const std::vector<BlockPos>& sorted_xzy, int offset);
void push_group(Landing& landing, FallingGroup group);
FallingGroup take_group(Landing& landing, std::size_t index);
void merge_group(FallingGroup& target, FallingGroup other);

struct LooseStepReport {
    bool ran = false;
    std::uint64_t moved = 0;
    std::uint64_t landed = 0;
    std::uint64_t landed_group_cells = 0;
    std::uint64_t bytes = 0;
    std::vector<BlockPos> dissolved;  // cells of dissolved groups, for the touched cells
};

// One tick of loose blocks and falling groups; the caller adds `dissolved` to the touched cells.
LooseStepReport loose_step(StructureState& state, CollapseBudget& budget, StructureWorld& world);

}  // namespace voxel_core::structure
