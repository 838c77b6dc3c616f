#pragma once
// Block light at one cell (or the brightest of it and its six face neighbours), flooded over a
// 33-cell window centred on the cell.
#include <array>
#include <cstdint>
#include <type_traits>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/light/block_light.hpp"

namespace voxel_core::light {

// The chunks (U + dx, V + dy, W + dz) at index dx + 2 dy + 4 dz, (U, V, W) = floor((p - 16) / 32);
// null where not loaded.
using PointChunks8 = std::array<const ChunkView*, 8>;

struct PointChunkOrigin {
    std::int32_t x, y, z;  // chunk coordinates (U, V, W)
};

constexpr PointChunkOrigin point_chunk_origin(std::int32_t px, std::int32_t py, std::int32_t pz) {
    return {chunk_coord_of(px - 16), chunk_coord_of(py - 16), chunk_coord_of(pz - 16)};
}

// Largest R, G or B level over the probe cells (0..15).
std::uint8_t block_light_at_point(const PointChunks8& chunks, std::int32_t px, std::int32_t py, std::int32_t pz,
                                  bool with_neighbours, LightFloodScratch& scratch);

// Same, looking the eight chunks up with `lookup(ChunkPos)`, which answers a `const Chunk*` or a
// `const ChunkView*`, null when the chunk is not loaded.
template <class Lookup>
std::uint8_t block_light_at_point(const Lookup& lookup, std::int32_t px, std::int32_t py, std::int32_t pz,
                                  bool with_neighbours, LightFloodScratch& scratch) {
    const PointChunkOrigin o = point_chunk_origin(px, py, pz);
    PointChunks8 chunks{};
    std::array<ChunkView, 8> storage{};
    for (int i = 0; i < 8; ++i) {
        const auto found = lookup(ChunkPos{o.x + (i & 1), o.y + ((i >> 1) & 1), o.z + (i >> 2)});
        const auto slot = static_cast<std::size_t>(i);
        if constexpr (std::is_convertible_v<decltype(found), const Chunk*>) {
            if (found != nullptr) {
                storage[slot] = mesh::view_of(*found);
                chunks[slot] = &storage[slot];
            }
        } else {
            chunks[slot] = found;
        }
    }
    return block_light_at_point(chunks, px, py, pz, with_neighbours, scratch);
}

}  // namespace voxel_core::light
