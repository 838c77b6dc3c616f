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
    const auto sites = worldgen::tree_sites(seed, grid, x0 - 5, z0 - 5, x0 + 36, z0 + 36, footprints);
    std::vector<BlockPos> out;
    for (const worldgen::TreeSite& site : sites) {
        if (site.x < x0 || site.x >= x0 + 32 || site.z < z0 || site.z >= z0 + 32) continue;
        if (skip && skip(site.x, site.z)) continue;
        const worldgen::Tree tree = worldgen::tree_species(seed, site, grid.at(site.x, site.z), false);
        if (tree.base + 1 > 191 || tree.trunk < 1) continue;
        out.push_back(BlockPos{site.x, tree.base + 1, site.z});
    }
    return out;
}

}  // namespace voxel_core::world
