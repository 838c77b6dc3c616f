#pragma once
// The fire worlds of the scene runs: the plank hut with its fires, the fire
// field of the forest, and the chunks of the fire scene worlds, each the flat
// world with its box of rules on top.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace voxel_core::worldgen {

// The plank hut with fires on its roof, in its front wall and on the ground
// beside it: footprint x 0..4, z -8..-4 (door side +z), walls y 65..68, roof
// 69, roof fires 70. None where the hut has nothing to say. Integer comparisons
// only: checks call it for every sampled pixel.
std::optional<BlockId> fire_fixture_block(std::int32_t x, std::int32_t y, std::int32_t z);
// The hut's fire cells inside the box lo..hi (both ends in), y outermost, then z, then x, each
// ascending.
std::vector<BlockPos> fixture_fire_cells(BlockPos lo, BlockPos hi);
// The top solid block of a column of the hut world: the roof over the
// footprint, else the ground.
std::int32_t fire_hut_column_top(std::int32_t x, std::int32_t z);
// The tie-break hash of cells that stand at the same distance.
std::uint64_t fire_cell_hash(std::int32_t x, std::int32_t y, std::int32_t z);

// The 300 cells the forest world sets on fire beside its front row of trees
// (trunks at x -9, -3, 3, 9 on z -6), nearest the front first, then by cell
// hash. Built once, on first use.
std::span<const BlockPos> forest_fire_cells();
bool is_forest_fire_cell(BlockPos p);

// The fire world chunks by variant: 0 the hut beside a wall, a post and a
// plank, 1 the forest with its fire field, 2 a torch and a lantern on a ledge,
// 3 a magma pool between two trees, 4 the plain flat world, 5 a magma bed in a
// stone rim. Another variant is the plain flat world.
Chunk fire_world_chunk(std::uint8_t variant, std::uint64_t seed, ChunkPos pos);
// The world of the "fire" scene: the flat world with the hut on it.
Chunk fire_hut_chunk(std::uint64_t seed, ChunkPos pos);

}  // namespace voxel_core::worldgen
