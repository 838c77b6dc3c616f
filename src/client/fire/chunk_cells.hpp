#pragma once
// Cells of one block kind in a chunk, found from its palette and packed words.
#include <array>
#include <cstdint>
#include <vector>

#include "voxel_core/chunk.hpp"

namespace client::fire {

// Chunk-local cells whose block is `id`, in ascending cell index (y, then z, then x).
std::vector<std::array<std::int32_t, 3>> find_cells_of_kind(const voxel_core::Chunk& chunk, voxel_core::BlockId id);
bool palette_holds(const voxel_core::Chunk& chunk, voxel_core::BlockId id);

}  // namespace client::fire
