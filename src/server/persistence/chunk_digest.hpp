#pragma once
// The fingerprint of edited chunks: the same blocks and fluid cells give the same hash text on
// every run, whatever order the chunks were loaded in, so a save can be checked against a load.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/region.hpp"

namespace server::persistence {

// Continues `h` over the chunk's position and its compressed record (with the fluid cells when
// any is not 0).
std::uint64_t chunk_hash(std::uint64_t h, voxel_core::ChunkPos pos, const voxel_core::Chunk& chunk,
                         std::span<const std::uint16_t> cells);

// The 32768 cells of a saved cell store; empty for none.
std::vector<std::uint16_t> dense_cells(const voxel_core::RegionCells& cells);

struct HashedChunk {
    voxel_core::ChunkPos pos;
    const voxel_core::Chunk* chunk = nullptr;
    const voxel_core::RegionCells* cells = nullptr;  // may be null
};

// Sorts the chunks by position and folds chunk_hash over them from the FNV offset basis.
std::uint64_t edited_chunks_hash(std::vector<HashedChunk> chunks);

// 16 lowercase hexadecimal digits.
std::string hash_text(std::uint64_t h);

}  // namespace server::persistence
