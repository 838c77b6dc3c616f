#pragma once
// Writing a box of world cells into the one chunk that is being built: the
// fixture worlds are rules over world cells, and each chunk takes the part of a
// rule's box that falls inside it.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace voxel_core::worldgen::fixture_paint {

struct Span {
    std::int32_t lo = 0, hi = -1;  // inclusive
};

// The part of [lo, hi] inside a chunk's span along one axis.
inline Span clip(std::int32_t lo, std::int32_t hi, std::int32_t chunk) {
    const std::int32_t c0 = chunk_origin(chunk), c1 = c0 + CHUNK_SIZE - 1;
    return {std::max(lo, c0), std::min(hi, c1)};
}

// Writes every cell of the box that lies in the chunk with what `block_at`
// names (none keeps the cell as it is), y outer, z, then x.
template <typename BlockAt>
void paint(Chunk& chunk, ChunkPos pos, Span xs, Span ys, Span zs, BlockAt&& block_at) {
    const Span x = clip(xs.lo, xs.hi, pos.x), y = clip(ys.lo, ys.hi, pos.y), z = clip(zs.lo, zs.hi, pos.z);
    for (std::int32_t wy = y.lo; wy <= y.hi; ++wy) {
        for (std::int32_t wz = z.lo; wz <= z.hi; ++wz) {
            for (std::int32_t wx = x.lo; wx <= x.hi; ++wx) {
                const std::optional<BlockId> block = block_at(wx, wy, wz);
                if (!block) continue;
                chunk_set_block(chunk, local_pos_of(BlockPos{wx, wy, wz}), *block);
            }
        }
    }
}

}  // namespace voxel_core::worldgen::fixture_paint
