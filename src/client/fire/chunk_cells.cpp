/*
 * Searches a chunk for a block by looking up its palette places first and then comparing each
 * cell's palette index with them.
 */
#include "client/fire/chunk_cells.hpp"

#include <algorithm>

namespace client::fire {

// Looks at the palette alone, so true does not prove that a cell uses the entry.
bool palette_holds(const voxel_core::Chunk& chunk, voxel_core::BlockId id) {
    const auto& p = chunk.palette();
    return std::find(p.begin(), p.end(), id) != p.end();
}

std::vector<std::array<std::int32_t, 3>> find_cells_of_kind(const voxel_core::Chunk& chunk, voxel_core::BlockId id) {
    std::vector<std::array<std::int32_t, 3>> out;
    const auto& palette = chunk.palette();
    // Palette entries are unique in a well-formed chunk, but a repeated id is matched too.
    std::vector<std::uint32_t> wanted;
    for (std::uint32_t i = 0; i < palette.size(); ++i) {
        if (palette[i] == id) wanted.push_back(i);
    }
    // A chunk whose palette lacks the block is done here, without the walk over all its cells.
    if (wanted.empty()) return out;
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
        const std::uint32_t idx = chunk.palette_index(cell);
        if (std::find(wanted.begin(), wanted.end(), idx) == wanted.end()) continue;
        const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(cell);
        out.push_back({l.x, l.y, l.z});
    }
    return out;
}

}  // namespace client::fire
