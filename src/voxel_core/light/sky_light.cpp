#include "voxel_core/light/sky_light.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "voxel_core/chunk.hpp"

namespace voxel_core::light {
namespace {

constexpr int CHUNK_LO = 15;
constexpr int CHUNK_END = 47;

// Bit j of a byte moved to bit 4 j: eight cells' bits of one counter plane as nibble lanes.
constexpr std::array<std::uint32_t, 256> make_nibble_spread() {
    std::array<std::uint32_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned j = 0; j < 8; ++j)
            if ((v >> j) & 1u) t[v] |= 1u << (4 * j);
    return t;
}
constexpr std::array<std::uint32_t, 256> NIBBLE_SPREAD = make_nibble_spread();

// Bit x set where level[x] <= row.
std::uint64_t seeds_at_row(const std::array<std::int8_t, 64>& level, int row) {
#if defined(__SSE2__)
    const __m128i r = _mm_set1_epi8(static_cast<char>(row));
    std::uint64_t above = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(level.data() + 16 * i));
        above |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, r)))} << (16 * i);
    }
    return ~above;
#else
    std::uint64_t seeds = 0;
    for (unsigned x = 0; x < 64; ++x) seeds |= std::uint64_t{level[x] <= row} << x;
    return seeds;
#endif
}

}  // namespace

SkyUniform sky_light_uniform(std::int32_t cy, const TopTables9& tops) {
    assert(tops[4] != nullptr);
    const ColumnTopTable& centre = *tops[4];
    const std::int16_t highest = *std::max_element(centre.begin(), centre.end());
    if (chunk_origin(cy) >= highest) {
        return {true, 15};
    }
    std::int16_t lowest = INT16_MAX;
    for (const ColumnTopTable* t : tops) {
        assert(t != nullptr);
        lowest = std::min(lowest, *std::min_element(t->begin(), t->end()));
    }
    if (chunk_origin(cy) + 46 < lowest) {
        return {true, 0};
    }
    return {false, 0};
}

void sky_light_columns(std::int32_t cy, const ChunkView& chunk, const Neighbours26& neighbours,
                       const TopTables9& tops, SkyFloodScratch& s, std::span<std::uint8_t, 16384> out) {
    const SkyUniform u = sky_light_uniform(cy, tops);
    if (u.uniform) {
        std::fill(out.begin(), out.end(), u.level == 15 ? std::uint8_t{0xFF} : std::uint8_t{0});
        return;
    }
    const PlaneWindow full{0, WINDOW_SIZE, 0, WINDOW_SIZE};
    build_passability_plane(chunk, neighbours, -15, -15, -15, full, s.passable);

    // Open sky by columns: every cell of a block column at or above its top, where it passes light.
    // The window level of each top (62: none in the window) along x, as bytes, by column; bits
    // 62 and 63 never pass light, so their levels do not matter.
    alignas(16) std::array<std::array<std::int8_t, 64>, WINDOW_SIZE> level{};
    std::array<std::array<int, 2>, WINDOW_SIZE> spread{};  // per column: the lowest and highest level
    for (int col = 0; col < WINDOW_SIZE; ++col) {
        const int lz = col - 15;
        const int dz = chunk_coord_of(lz);
        const auto ez = static_cast<std::size_t>(local_coord_of(lz));
        auto& lv = level[static_cast<std::size_t>(col)];
        lv[62] = lv[63] = WINDOW_SIZE;
        // Window x [0, 15) lies in the column to the west, [15, 47) in this one, [47, 62) to the east.
        static constexpr int SEGMENT[3][3] = {{0, 15, 17}, {15, 47, -15}, {47, 62, -47}};
        for (int dx = -1; dx <= 1; ++dx) {
            const auto& seg = SEGMENT[dx + 1];
            const std::int16_t* t = tops[static_cast<std::size_t>(4 + dx + 3 * dz)]->data() + ez * CHUNK_SIZE;
            for (int x = seg[0]; x < seg[1]; ++x)
                lv[static_cast<std::size_t>(x)] =
                    static_cast<std::int8_t>(std::clamp(t[x + seg[2]] - chunk_origin(cy) + 15, 0, WINDOW_SIZE));
        }
        const auto [lowest, highest] = std::minmax_element(lv.begin(), lv.begin() + WINDOW_SIZE);
        spread[static_cast<std::size_t>(col)] = {*lowest, *highest};
    }
    for (int row = 0; row < WINDOW_SIZE; ++row) {
        for (int col = 0; col < WINDOW_SIZE; ++col) {
            const auto [lo, hi] = spread[static_cast<std::size_t>(col)];
            const std::uint64_t seeds = row < lo ? 0 : row >= hi ? ~std::uint64_t{0} : seeds_at_row(level[static_cast<std::size_t>(col)], row);
            s.lit.at(row, col) = seeds & s.passable.at(row, col);
        }
    }
    for (auto& plane : s.counters) plane.fill(0);

    // Chunk cells of word (r, c) in `bits` take `level`; each cell is given its level once.
    auto assign = [&](int r, int c, std::uint64_t bits, unsigned level) {
        if (r < CHUNK_LO || r >= CHUNK_END || c < CHUNK_LO || c >= CHUNK_END) return;
        const std::uint64_t v = (bits >> CHUNK_LO & 0xFFFFFFFFull) << (32 * ((c - CHUNK_LO) & 1));
        if (v == 0) return;
        const auto i = static_cast<std::size_t>((r - CHUNK_LO) * 16 + (c - CHUNK_LO) / 2);
        for (unsigned p = 0; p < 4; ++p)
            if ((level >> p) & 1u) s.counters[p][i] |= v;
    };

    // Level 15: the open sky and the blocking cells beside it. `lit` becomes the set of cells
    // given a level so far, `front` the passable cells one step from the sky.
    dilate_plane(s.lit, s.next, full);
    PlaneWindow box{WINDOW_SIZE, 0, WINDOW_SIZE, 0};
    for (int r = 0; r < WINDOW_SIZE; ++r) {
        for (int c = 0; c < WINDOW_SIZE; ++c) {
            const std::uint64_t lit = s.lit.at(r, c), near = s.next.at(r, c), pass = s.passable.at(r, c);
            const std::uint64_t blocked = near & ~pass;
            const std::uint64_t front = near & pass & ~lit;
            assign(r, c, lit | blocked, 15);
            assign(r, c, front, 14);
            s.lit.at(r, c) = lit | blocked | front;
            s.front.at(r, c) = front;
            if (front != 0) {
                box.row_begin = std::min(box.row_begin, r);
                box.row_end = std::max(box.row_end, r + 1);
                box.col_begin = std::min(box.col_begin, c);
                box.col_end = std::max(box.col_end, c + 1);
            }
        }
    }
    // The rest, where light goes under overhangs and into caves: one step at a time from the
    // front, over the box around it only; a front cell at step d has level 15 - d.
    for (unsigned d = 1; d <= 14 && !box.empty(); ++d) {
        const PlaneWindow grown = clipped_window(box.row_begin - 1, box.row_end + 1, box.col_begin - 1, box.col_end + 1);
        dilate_plane(s.front, s.next, grown);
        PlaneWindow next_box{WINDOW_SIZE, 0, WINDOW_SIZE, 0};
        for (int r = grown.row_begin; r < grown.row_end; ++r) {
            for (int c = grown.col_begin; c < grown.col_end; ++c) {
                const std::uint64_t fresh = s.next.at(r, c) & ~s.lit.at(r, c), pass = s.passable.at(r, c);
                assign(r, c, fresh & ~pass, 15 - d);
                const std::uint64_t front = d < 14 ? fresh & pass : 0;
                assign(r, c, front, 14 - d);
                s.lit.at(r, c) |= (fresh & ~pass) | front;
                s.front.at(r, c) = front;
                if (front != 0) {
                    next_box.row_begin = std::min(next_box.row_begin, r);
                    next_box.row_end = std::max(next_box.row_end, r + 1);
                    next_box.col_begin = std::min(next_box.col_begin, c);
                    next_box.col_end = std::max(next_box.col_end, c + 1);
                }
            }
        }
        box = next_box;
    }
    // Leave the front plane zero for the next flood.
    for (int r = box.row_begin; r < box.row_end; ++r)
        for (int c = box.col_begin; c < box.col_end; ++c) s.front.at(r, c) = 0;

    for (std::size_t i = 0; i < 512; ++i) {
        const std::size_t y = i / 16, z0 = (i % 16) * 2;
        for (std::size_t half = 0; half < 2; ++half) {
            std::uint8_t* dst = out.data() + cell_index(0, std::uint32_t(y), std::uint32_t(z0 + half)) / 2;
            for (unsigned x = 0; x < 32; x += 8) {
                std::uint32_t nibbles = 0;
                for (unsigned p = 0; p < 4; ++p)
                    nibbles |= NIBBLE_SPREAD[(s.counters[p][i] >> (32 * half + x)) & 0xFFu] << p;
                for (unsigned b = 0; b < 4; ++b) dst[x / 2 + b] = static_cast<std::uint8_t>(nibbles >> (8 * b));
            }
        }
    }
}

}  // namespace voxel_core::light
