#pragma once
// World cell queries over what world generation left in a chunk: its generated water and the
// trees its tree placer set.
#include <cstdint>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/trees.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core::world {

// The record when the cell lies in the chunk's generated water: between the column's floor and
// its level at this layer, and not solid in the chunk's mask. Null otherwise or without a record.
const worldgen::GeneratedWater* generated_water_cell_in(const Chunk& chunk, ChunkPos pos,
                                                        const worldgen::GeneratedWater* water, BlockPos p);

// The chunk map does not carry generated water; water_of(ChunkPos) gives a loaded chunk's
// record, or null when it has none.
template <typename WaterOf>
const worldgen::GeneratedWater* generated_water_cell_at(const ChunkMap& chunks, WaterOf&& water_of, BlockPos p) {
    const ChunkPos pos = chunk_pos_of(p);
    const auto it = chunks.find(pos);
    if (it == chunks.end() || it->second.chunk == nullptr) {
        return nullptr;
    }
    const worldgen::GeneratedWater* water = water_of(pos);
    return water == nullptr ? nullptr : generated_water_cell_in(*it->second.chunk, pos, water, p);
}

// The trees build_tree_stamps sets in chunk column (cx, cz), in its order: each tree whose trunk
// stands in the column and is not skipped, at its lowest trunk cell. Trees whose trunk would
// start above the world top set nothing and are left out.
std::vector<BlockPos> tree_sites(std::uint64_t seed, const worldgen::TreeClimateGrid& grid, std::int32_t cx,
                                 std::int32_t cz, const std::vector<worldgen::StructureSite>& footprints,
                                 const worldgen::TreeSkipFn& skip = {});

}  // namespace voxel_core::world
