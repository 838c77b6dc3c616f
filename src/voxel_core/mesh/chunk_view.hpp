#pragma once
// A borrowed, read-only view of one chunk's storage: the raw palette, packed index words and
// solid summary that the meshers and light floods read in their inner loops.
#include <bit>
#include <cassert>
#include <cstdint>
#include <span>

#include "voxel_core/chunk.hpp"

namespace voxel_core::mesh {

enum class SolidKind : std::uint8_t { Empty, Full, Mixed };

struct ChunkView {
    std::span<const std::uint16_t> palette;
    const std::uint64_t* words = nullptr;  // 512 * bits words; unused when bits is 0
    std::uint8_t bits = 0;                 // 0, 1, 2, 4, 8 or 16
    SolidKind solid = SolidKind::Empty;
    const std::uint32_t* solid_words = nullptr;  // 1024 words (y * 32 + z, bit x) when Mixed

    // Solid bits of the 32 cells (0..31, y, z); row = y * 32 + z.
    std::uint32_t solid_row(std::uint32_t row) const {
        switch (solid) {
            case SolidKind::Empty: return 0;
            case SolidKind::Full: return ~std::uint32_t{0};
            case SolidKind::Mixed: return solid_words[row];
        }
        return 0;
    }

    // Palette index of cell entry n = x + z * 32 + y * 1024.
    std::uint32_t palette_index(std::uint32_t n) const {
        if (bits == 0) {
            return 0;
        }
        const unsigned lb = static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(bits)));
        const unsigned per_shift = 6 - lb;
        const std::uint64_t word = words[n >> per_shift];
        const unsigned offset = (n & ((1u << per_shift) - 1)) << lb;
        const std::uint32_t index = static_cast<std::uint32_t>((word >> offset) & ((std::uint64_t{1} << bits) - 1));
        assert(index < palette.size());
        return index;
    }

    std::uint16_t block_at(std::uint32_t n) const { return palette[palette_index(n)]; }
};

inline ChunkView view_of(const Chunk& chunk) {
    const SolidMaskKind k = chunk.solid_kind();
    const SolidKind solid = k == SolidMaskKind::AllEmpty  ? SolidKind::Empty
                            : k == SolidMaskKind::AllSolid ? SolidKind::Full
                                                           : SolidKind::Mixed;
    return ChunkView{chunk.palette(), chunk.words().data(), chunk.bits(), solid, chunk.solid_words().data()};
}

}  // namespace voxel_core::mesh
