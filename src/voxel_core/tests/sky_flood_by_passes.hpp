/*
 * Computes the sky light of one 32 x 32 x 32 chunk as packed 4-bit levels by flooding bit planes
 * over the chunk and a border around it. Column tops seed the lit cells, each pass grows them by
 * one step, and four counter planes record in how many passes a cell was reached. That count is
 * the light level, which the last loop packs two to a byte. The scratch buffers are overwritten,
 * so one scratch must not serve two calls at once.
 */
#pragma once
// The sky flood as it was first built, fifteen passes over the whole window, kept as the
// reference the faster flood must equal and as the floor its benchmark prints beside it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "voxel_core/light/sky_light.hpp"

namespace voxel_core::light {
namespace by_passes {

// The chunk occupies positions 15 to 46 of the window. Light falls from 15 by one per step, so
// sources beyond this border cannot reach the chunk.
constexpr int CHUNK_LO = 15;
constexpr int CHUNK_END = 47;

// Moves bit j to bit 4 * j, one bit per nibble: 5 (binary 101) becomes 0x101.
constexpr std::array<std::uint32_t, 256> make_spread() {
    std::array<std::uint32_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned j = 0; j < 8; ++j)
            if ((v >> j) & 1u) t[v] |= 1u << (4 * j);
    return t;
}
inline constexpr std::array<std::uint32_t, 256> SPREAD_BY_PASSES = make_spread();

}  // namespace by_passes

inline void sky_light_columns_by_passes(std::int32_t cy, const ChunkView& chunk, const Neighbours26& neighbours,
                       const TopTables9& tops, SkyFloodScratch& s, std::span<std::uint8_t, 16384> out) {
    const SkyUniform u = sky_light_uniform(cy, tops);
    if (u.uniform) {
        std::fill(out.begin(), out.end(), u.level == 15 ? std::uint8_t{0xFF} : std::uint8_t{0});
        return;
    }
    const PlaneWindow full{0, WINDOW_SIZE, 0, WINDOW_SIZE};
    build_passability_plane(chunk, neighbours, -15, -15, -15, full, s.passable);

    for (int col = 0; col < WINDOW_SIZE; ++col) {
        // The extra last slot collects columns that open only above the window. The row loop never
        // reads it, so they add no light.
        std::array<std::uint64_t, WINDOW_SIZE + 1> starts{};
        const int lz = col - 15;
        const int dz = chunk_coord_of(lz);
        const auto ez = static_cast<std::size_t>(local_coord_of(lz));
        for (int x = 0; x < WINDOW_SIZE; ++x) {
            const int lx = x - 15;
            const int dx = chunk_coord_of(lx);
            const ColumnTopTable& t = *tops[static_cast<std::size_t>(4 + dx + 3 * dz)];
            const int top = t[ez * 32 + static_cast<std::size_t>(local_coord_of(lx))];
            // This is the first window row open to the sky: a top 5 above the chunk origin gives
            // row 20.
            const int level = std::clamp(top - chunk_origin(cy) + 15, 0, WINDOW_SIZE);
            starts[static_cast<std::size_t>(level)] |= std::uint64_t{1} << x;
        }
        std::uint64_t acc = 0;
        for (int row = 0; row < WINDOW_SIZE; ++row) {
            acc |= starts[static_cast<std::size_t>(row)];
            s.lit.at(row, col) = acc & s.passable.at(row, col);
        }
    }
    // The passes add to these planes, so counts from an earlier call must be cleared first.
    for (auto& plane : s.counters) plane.fill(0);

    BitPlane* lit = &s.lit;
    BitPlane* next = &s.next;
    for (int n = 15; n >= 1; --n) {
        dilate_plane(*lit, *next, full);
        for (int r = by_passes::CHUNK_LO; r < by_passes::CHUNK_END; ++r) {
            for (int c = by_passes::CHUNK_LO; c < by_passes::CHUNK_END; c += 2) {
                auto word = [&](int cc) {
                    // Opaque cells next to light are counted too, so a surface takes the level of
                    // its brightest neighbour.
                    return ((next->at(r, cc) & ~s.passable.at(r, cc)) | lit->at(r, cc)) >> by_passes::CHUNK_LO & 0xFFFFFFFFull;
                };
                std::uint64_t v = word(c) | (word(c + 1) << 32);
                const auto i = static_cast<std::size_t>((r - by_passes::CHUNK_LO) * 16 + (c - by_passes::CHUNK_LO) / 2);
                // Adds one to 64 counters at once, with v as the carry: 3 (planes 0 and 1) becomes
                // 4 (plane 2). Fifteen passes cannot overflow four bits.
                for (unsigned p = 0; p < 4 && v != 0; ++p) {
                    const std::uint64_t old = s.counters[p][i];
                    s.counters[p][i] = old ^ v;
                    v &= old;
                }
            }
        }
        if (n == 1) {
            break;
        }
        // Opaque cells are removed before the next pass, so they receive light but never pass it
        // on.
        for (int r = 0; r < WINDOW_SIZE; ++r)
            for (int c = 0; c < WINDOW_SIZE; ++c) next->at(r, c) &= s.passable.at(r, c);
        std::swap(lit, next);
    }

    for (std::size_t i = 0; i < 512; ++i) {
        const std::size_t y = i / 16, z0 = (i % 16) * 2;
        for (std::size_t half = 0; half < 2; ++half) {
            std::uint8_t* dst = out.data() + (y * 1024 + (z0 + half) * 32) / 2;
            for (unsigned x = 0; x < 32; x += 8) {
                std::uint32_t nibbles = 0;
                for (unsigned p = 0; p < 4; ++p)
                    nibbles |= by_passes::SPREAD_BY_PASSES[(s.counters[p][i] >> (32 * half + x)) & 0xFFu] << p;
                // Writing byte by byte puts even x in the low nibble on any host byte order.
                for (unsigned b = 0; b < 4; ++b) dst[x / 2 + b] = static_cast<std::uint8_t>(nibbles >> (8 * b));
            }
        }
    }
}

inline void sky_light_columns_by_passes(std::int32_t cy, const Chunk& chunk, const ChunkNeighbours26& neighbours,
                                        const TopTables9& tops, SkyFloodScratch& scratch,
                                        std::span<std::uint8_t, 16384> out) {
    std::array<ChunkView, 26> storage{};
    sky_light_columns_by_passes(cy, mesh::view_of(chunk), neighbour_views(neighbours, storage), tops, scratch, out);
}

}  // namespace voxel_core::light
