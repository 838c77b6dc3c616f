#include "voxel_core/world/generated_cells.hpp"

#include "voxel_core/chunk.hpp"

namespace voxel_core::world {

const worldgen::GeneratedWater* generated_water_cell_in(const Chunk& chunk, ChunkPos pos,
                                                        const worldgen::GeneratedWater* water, BlockPos p) {
    if (water == nullptr || chunk_pos_of(p) != pos) {
        return nullptr;
    }
    const LocalPos l = local_pos_of(p);
    const std::size_t col = column_index(l.x, l.z);
    const std::int32_t ly = static_cast<std::int32_t>(l.y);
    // A slot naming a lake or piece the record lacks (a damaged record) is not water.
    if (water->lake_slot && (*water->lake_slot)[col] > water->lakes.size()) return nullptr;
    if (water->piece_slot && (*water->piece_slot)[col] > water->pieces.size()) return nullptr;
    if (ly < water->bottom[col] || ly > worldgen::water_level_at(*water, pos.y, col)) {
        return nullptr;
    }
    switch (chunk.solid_kind()) {
        case SolidMaskKind::AllEmpty:
            return water;
        case SolidMaskKind::AllSolid:
            return nullptr;
        default:
            return chunk.solid_at(l) ? nullptr : water;
    }
}

std::vector<BlockPos> tree_sites(std::uint64_t seed, const worldgen::TreeClimateGrid& grid, std::int32_t cx,
                                 std::int32_t cz, const std::vector<worldgen::StructureSite>& footprints,
                                 const worldgen::TreeSkipFn& skip) {
    // The same site window and filters as the placer; only trunks inside the column count.
    const std::int32_t x0 = chunk_origin(cx);
    const std::int32_t z0 = chunk_origin(cz);
    const auto sites = worldgen::chunk_column_tree_sites(seed, grid, x0, z0, footprints);
    std::vector<BlockPos> out;
    for (const worldgen::TreeSite& site : sites) {
        // In 64 bits: the last column's far edge lies past the end of the block range.
        const std::int64_t lx = std::int64_t{site.x} - x0, lz = std::int64_t{site.z} - z0;
        if (lx < 0 || lx >= CHUNK_SIZE || lz < 0 || lz >= CHUNK_SIZE) continue;
        if (skip && skip(site.x, site.z)) continue;
        const worldgen::Tree tree = worldgen::tree_species(seed, site, grid.at(site.x, site.z), false);
        if (tree.base + 1 > 191 || tree.trunk < 1) continue;
        out.push_back(BlockPos{site.x, tree.base + 1, site.z});
    }
    return out;
}

}  // namespace voxel_core::world
