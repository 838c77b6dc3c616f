#include "voxel_core/light/planes.hpp"

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"

namespace voxel_core::light {

void dilate_plane(const BitPlane& src, BitPlane& dst, const PlaneWindow& window) {
    for (int r = window.row_begin; r < window.row_end; ++r) {
        const auto& up = src.words[static_cast<std::size_t>(r)];
        const auto& mid = src.words[static_cast<std::size_t>(r + 1)];
        const auto& down = src.words[static_cast<std::size_t>(r + 2)];
        auto& out = dst.words[static_cast<std::size_t>(r + 1)];
        for (int c = window.col_begin + 1; c <= window.col_end; ++c) {
            const auto i = static_cast<std::size_t>(c);
            const std::uint64_t s = mid[i];
            out[i] = s | (s << 1) | (s >> 1) | up[i] | down[i] | mid[i - 1] | mid[i + 1];
        }
    }
}

void build_passability_plane(const ChunkView& chunk, const Neighbours26& nb, int x0, int y0, int z0,
                             const PlaneWindow& window, BitPlane& dst) {
    const int cx0 = chunk_coord_of(x0);
    const int sx = local_coord_of(x0);
    const bool third = sx > 2;
    for (int r = window.row_begin; r < window.row_end; ++r) {
        const int y = y0 + r;
        const int cy = chunk_coord_of(y);
        const auto ly = static_cast<std::uint32_t>(local_coord_of(y));
        const ChunkView* strip[3];
        for (int i = 0; i < 3; ++i) strip[i] = nullptr;
        int last_cz = 1 << 30;
        for (int c = window.col_begin; c < window.col_end; ++c) {
            const int z = z0 + c;
            const int cz = chunk_coord_of(z);
            const auto lz = static_cast<std::uint32_t>(local_coord_of(z));
            if (cz != last_cz) {
                for (int i = 0; i < 3; ++i) strip[i] = chunk_at_offset(chunk, nb, cx0 + i, cy, cz);
                last_cz = cz;
            }
            const std::uint32_t row = ly * 32 + lz;
            auto blocking = [&](int i) -> std::uint64_t {
                const ChunkView* v = strip[i];
                return v == nullptr ? 0xFFFFFFFFull : static_cast<std::uint64_t>(v->solid_row(row));
            };
            // 96-bit strip of blocking bits shifted right by sx.
            const std::uint64_t lo = blocking(0) | (blocking(1) << 32);
            const std::uint64_t hi = third ? blocking(2) : 0;
            const std::uint64_t shifted = sx == 0 ? lo : (lo >> sx) | (hi << (64 - sx));
            dst.at(r, c) = ~shifted & ((std::uint64_t{1} << 62) - 1);
        }
    }
}

}  // namespace voxel_core::light
