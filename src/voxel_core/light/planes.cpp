/*
 * Works on light windows a whole row of cells at a time, as 64-bit masks along x. One step turns
 * the solid bits of the chunks around a window into a mask of cells that let light through; the
 * other spreads set bits to their face neighbours within the plane. The spreading ignores blocking
 * cells, so its result has to be ANDed with the passability mask. Both write only the window's
 * words of dst and leave the rest as they were.
 */
#include "voxel_core/light/planes.hpp"

#include <array>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"

namespace voxel_core::light {

// src and dst must be different planes: row r + 1 reads row r of src as `up`, so working in place
// would carry light down many rows in one call.
void dilate_plane(const BitPlane& src, BitPlane& dst, const PlaneWindow& window) {
    for (int r = window.row_begin; r < window.row_end; ++r) {
        const auto& up = src.words[static_cast<std::size_t>(r)];
        const auto& mid = src.words[static_cast<std::size_t>(r + 1)];
        const auto& down = src.words[static_cast<std::size_t>(r + 2)];
        auto& out = dst.words[static_cast<std::size_t>(r + 1)];
        for (int c = window.col_begin + 1; c <= window.col_end; ++c) {
            const auto i = static_cast<std::size_t>(c);
            const std::uint64_t s = mid[i];
            // Bit 61 spreads into bit 62, outside the window; a passability mask has that bit
            // clear and drops it.
            out[i] = s | (s << 1) | (s >> 1) | up[i] | down[i] | mid[i - 1] | mid[i + 1];
        }
    }
}

namespace {

// The solid rows of a chunk that is empty, and of one that is full or not loaded, so that every
// chunk of a strip is read through a row pointer.
constexpr std::array<std::uint32_t, 1024> NO_SOLID_ROWS{};
constexpr std::array<std::uint32_t, 1024> ALL_SOLID_ROWS = [] {
    std::array<std::uint32_t, 1024> rows{};
    rows.fill(~std::uint32_t{0});
    return rows;
}();

const std::uint32_t* solid_rows(const ChunkView* v) {
    if (v == nullptr) return ALL_SOLID_ROWS.data();
    switch (v->solid) {
        case SolidKind::Empty: return NO_SOLID_ROWS.data();
        case SolidKind::Full: return ALL_SOLID_ROWS.data();
        case SolidKind::Mixed: return v->solid_words;
    }
    return ALL_SOLID_ROWS.data();
}

}  // namespace

void build_passability_plane(const ChunkView& chunk, const Neighbours26& nb, int x0, int y0, int z0,
                             const PlaneWindow& window, BitPlane& dst) {
    const int cx0 = chunk_coord_of(x0);
    const int sx = local_coord_of(x0);
    // The window needs strip bits sx to sx + 61 and two chunks supply bits 0 to 63, so sx = 3 is
    // the first to need a third (bit 64).
    const bool third = sx > 2;
    for (int r = window.row_begin; r < window.row_end; ++r) {
        const int y = y0 + r;
        const int cy = chunk_coord_of(y);
        const auto ly = static_cast<std::uint32_t>(local_coord_of(y));
        auto& out = dst.words[static_cast<std::size_t>(r + 1)];
        // The columns of one chunk layer along z at a time: the strip's three chunks stay.
        for (int c = window.col_begin; c < window.col_end;) {
            const int z = z0 + c;
            const int cz = chunk_coord_of(z);
            // Stops at the chunk border along z: from local z 30 the run is two columns.
            const int c_end = std::min(window.col_end, c + (CHUNK_SIZE - local_coord_of(z)));
            const std::uint32_t* s0 = solid_rows(chunk_at_offset(chunk, nb, cx0, cy, cz)) + ly * 32;
            const std::uint32_t* s1 = solid_rows(chunk_at_offset(chunk, nb, cx0 + 1, cy, cz)) + ly * 32;
            const std::uint32_t* s2 = solid_rows(third ? chunk_at_offset(chunk, nb, cx0 + 2, cy, cz) : nullptr) + ly * 32;
            const std::uint32_t lz0 = static_cast<std::uint32_t>(local_coord_of(z));
            for (std::uint32_t lz = lz0; c < c_end; ++c, ++lz) {
                // 96-bit strip of blocking bits shifted right by sx.
                const std::uint64_t lo = std::uint64_t{s0[lz]} | (std::uint64_t{s1[lz]} << 32);
                const std::uint64_t hi = third ? std::uint64_t{s2[lz]} : 0;
                // With sx = 5, lo fills bits 0 to 58 and hi the bits from 59 up. sx = 0 is kept
                // apart because shifting a 64-bit value by 64 is undefined.
                const std::uint64_t shifted = sx == 0 ? lo : (lo >> sx) | (hi << (64 - sx));
                out[static_cast<std::size_t>(c + 1)] = ~shifted & ((std::uint64_t{1} << 62) - 1);
            }
        }
    }
}

}  // namespace voxel_core::light
