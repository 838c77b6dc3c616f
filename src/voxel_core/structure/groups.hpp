#pragma once
// What a finished support search found detached: the sets confirmed against the world as it is
// now, gathered into sorted groups, cut into face-connected parts and into debris pieces.
#include <cstdint>
#include <vector>

#include "voxel_core/structure/support.hpp"

namespace voxel_core::structure {

using Group = std::vector<BlockPos>;  // sorted by (x, y, z), no duplicates

struct PieceCell {
    BlockPos pos;
    BlockId block = 0;
    friend constexpr bool operator==(const PieceCell&, const PieceCell&) = default;
};

struct DebrisPiece {
    std::vector<PieceCell> cells;
    std::uint64_t key = 0;
    BlockPos ref_cell;
    bool reserved = false;
};

struct DebrisGroup {
    std::vector<DebrisPiece> pieces;
    std::uint64_t cut_tick = 0;
    std::uint64_t seq = 0;
    bool touched = false;
};

inline bool xyz_less(const BlockPos& a, const BlockPos& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

// On a complete search after `Detached`: grounds, joins or extends the detached sets by what the
// world holds now. True when anything changed, so that the caller probes again.
bool confirm_detached_sets(SupportGrid& grid, const SupportWorld& world);
// The detached sets whose floods ended, as groups sorted by their first position; split into
// face-connected parts when blocks were taken out of the grid.
std::vector<Group> collect_unsupported_groups(SupportGrid& grid);
std::vector<Group> split_connected(std::vector<BlockPos> positions);

bool fits_debris_shape(const std::vector<PieceCell>& cells);
// Cuts cells along aligned tiles of edge `edge` (a power of two up to 16), halving the edge for
// a part that still does not fit one body; the parts are appended to `out`.
void pieces_apart(std::vector<PieceCell> cells, std::int32_t edge, std::vector<std::vector<PieceCell>>& out);
// SipHash-1-3 (zero key) over the cell count and every cell's position and block.
std::uint64_t debris_piece_key(const std::vector<PieceCell>& cells);
// The lowest cell by (y, x, z), the first such in list order.
BlockPos piece_ref_cell(const std::vector<PieceCell>& cells);

}  // namespace voxel_core::structure
