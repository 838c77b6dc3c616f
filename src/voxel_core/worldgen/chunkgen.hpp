#pragma once
// Generated chunks as the rest of the program holds them.
#include <cstdint>
#include <optional>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen {

// One id: a one-entry palette with 0 bits; else the ids in use packed at the smallest width.
Chunk chunk_from_blocks(const ChunkBlocks& blocks);

Chunk generate_chunk(std::uint64_t seed, WorldgenKind kind, ChunkPos pos);

struct ChunkWithHeights {
    Chunk chunk;
    std::optional<ColumnHeights> heights;
};
ChunkWithHeights generate_chunk_with_heights(std::uint64_t seed, WorldgenKind kind, ChunkPos pos, bool want_heights);

// The chunk task's result.
struct GeneratedChunk {
    Chunk chunk;
    std::vector<std::uint8_t> payload;
    std::optional<GeneratedWater> water;
    bool all_sea = false;
    std::optional<ColumnHeights> heights;
    std::optional<WaterTable> water_table;
    float total_us = 0;
    float generate_us = 0;
    bool planned_here = false;  // the chunk came from the plan cell and this task filled it
};

// The chunk task body; `cell`, when given, shares one plan among the chunks of a chunk column.
GeneratedChunk generate_chunk_with_water(std::uint64_t seed, WorldgenKind kind, ChunkPos pos, bool want_heights,
                                         const SharedPlanCell& cell);

}  // namespace voxel_core::worldgen
