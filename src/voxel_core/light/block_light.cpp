/*
 * Computes the four-channel block light of one chunk from the emitters in it and its 26
 * neighbours. flood_chunk_block_light gathers emitter cells as bit masks per kind, builds one
 * passability plane, floods the channels and packs their counters into 16-bit cells. A plane word
 * is a row of cells along x, and rows and columns are y and z in a window where the chunk occupies
 * 15 to 46 on each axis. The planes live in LightFloodScratch and carry over between calls, so the
 * clearing steps must keep their order: they erase only the windows recorded in the slots or
 * derived from them.
 */
#include "voxel_core/light/block_light.hpp"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace voxel_core::light {
namespace {

constexpr unsigned CHANNEL_F = 3;
constexpr int CHUNK_LO = 15;   // first window row/column/bit of the lit chunk
constexpr int CHUNK_END = 47;  // one past its last

#if !defined(__SSE2__)
// Bit j of a nibble moved to bit 16 j: the four cells of one nibble as four 16-bit lanes.
constexpr std::array<std::uint64_t, 16> make_spread() {
    // For v = 5, bits 0 and 2 are set, so the entry has bits 0 and 32 set: cells 0 and 2 of the
    // nibble.
    std::array<std::uint64_t, 16> t{};
    for (unsigned v = 0; v < 16; ++v)
        for (unsigned j = 0; j < 4; ++j)
            if ((v >> j) & 1u) t[v] |= std::uint64_t{1} << (16 * j);
    return t;
}
constexpr std::array<std::uint64_t, 16> SPREAD = make_spread();
#endif

// The 32 packed values of one row of cells from the sixteen counter planes (bit p of channel k
// goes to bit 4 k + p): a 16 x 32 bit transpose. Non-zero when some value is.
std::uint32_t pack_row(const LightFloodScratch& s, std::uint32_t row, std::uint16_t* dst) {
    std::uint32_t any = 0;
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned p = 0; p < 4; ++p) any |= s.counters[k][p][row];
    // With no counter bit set in the row, all 32 values are zero and the transpose can be skipped.
    if (any == 0) {
        std::fill(dst, dst + 32, std::uint16_t{0});
        return 0;
    }
#if defined(__SSE2__)
    // Each plane's word as four bytes of eight cells; gathered so that vector g holds byte g of
    // all sixteen planes, byte 4 k + p. The sign bits of its bytes are then the value of the
    // cell at the top of the byte, and doubling the bytes brings up the next cell.
    __m128i u[4];
    for (unsigned k = 0; k < 4; ++k) {
        const auto& c = s.counters[k];
        // The two unpacks regroup the four plane words by byte: first planes 0 and 2 are
        // interleaved with each other, as are 1 and 3, then the two halves are merged into the
        // order 0, 1, 2, 3.
        const __m128i a = _mm_setr_epi32(static_cast<int>(c[0][row]), static_cast<int>(c[1][row]),
                                         static_cast<int>(c[2][row]), static_cast<int>(c[3][row]));
        const __m128i t = _mm_unpacklo_epi8(a, _mm_srli_si128(a, 8));
        u[k] = _mm_unpacklo_epi8(t, _mm_srli_si128(t, 8));  // dword g: byte g of planes p = 0..3
    }
    // A 4 x 4 transpose of dwords: v[g] collects dword g of u[0] to u[3], so its bytes run through
    // the channels in order and movemask yields channel k in bits 4 k to 4 k + 3.
    const __m128i lo01 = _mm_unpacklo_epi32(u[0], u[1]), hi01 = _mm_unpackhi_epi32(u[0], u[1]);
    const __m128i lo23 = _mm_unpacklo_epi32(u[2], u[3]), hi23 = _mm_unpackhi_epi32(u[2], u[3]);
    const __m128i v[4] = {_mm_unpacklo_epi64(lo01, lo23), _mm_unpackhi_epi64(lo01, lo23),
                          _mm_unpacklo_epi64(hi01, hi23), _mm_unpackhi_epi64(hi01, hi23)};
    for (unsigned g = 0; g < 4; ++g) {
        __m128i b = v[g];
        // The loop runs downwards because the sign bit belongs to the highest cell of the byte:
        // the first mask is cell 8 g + 7 and the last is cell 8 g.
        for (int x = 7; x >= 0; --x) {
            dst[8 * g + static_cast<unsigned>(x)] = static_cast<std::uint16_t>(_mm_movemask_epi8(b));
            b = _mm_add_epi8(b, b);
        }
    }
#else
    for (unsigned x = 0; x < 32; x += 4) {
        // Each lane gathers one cell's value. For x = 8, k = 2 and p = 1, bits 8 to 11 of the
        // plane word land on bit 9 of the lanes for cells 8 to 11.
        std::uint64_t lanes = 0;
        for (unsigned k = 0; k < 4; ++k)
            for (unsigned p = 0; p < 4; ++p) lanes |= SPREAD[(s.counters[k][p][row] >> x) & 15u] << (4 * k + p);
        for (unsigned j = 0; j < 4; ++j) dst[x + j] = static_cast<std::uint16_t>(lanes >> (16 * j));
    }
#endif
    return any;
}

// Looks at the palette and not at the cells, so true does not prove that an emitter is placed or
// near enough to matter. flood_chunk_block_light therefore still checks for an empty result after
// gathering.
bool palette_has_emitter(const ChunkView& chunk) {
    return std::any_of(chunk.palette.begin(), chunk.palette.end(), is_emitter_id);
}

// The channel flood's word loops widen to whatever vectors the body is compiled for.
[[gnu::always_inline]] inline void flood_channel_body(LightFloodScratch& s, unsigned k) {
    // The flood runs from the brightest level down to 1. At level u the emitters of that level
    // join the lit set, the chunk's newly reached cells get the value u, and the set then grows by
    // one cell for level u - 1. Without an emitter for this channel the counters keep the zeros
    // the caller wrote.
    const auto bucket = next_flood_bucket(s, k);
    if (!bucket) {
        return;
    }
    const int l0 = static_cast<int>(bucket->level);
    const PlaneWindow& u_win = bucket->window;
    // The area this channel can touch: the emitters' window grown by the top level, cut to the
    // cells within that distance of the chunk. The passes below stay inside it, so clearing it is
    // enough.
    const PlaneWindow channel = clipped_window(
        std::max(u_win.row_begin - l0, CHUNK_LO - l0), std::min(u_win.row_end + l0, CHUNK_END + l0),
        std::max(u_win.col_begin - l0, CHUNK_LO - l0), std::min(u_win.col_end + l0, CHUNK_END + l0));
    flood_planes_clear_window(s, channel);
    auto& counters = s.counters[k];
    // First counts are tracked per channel, so marks left by the previous channel must go.
    s.seen.fill(0);
    for (int u = l0; u >= 1; --u) {
        const int g = l0 - u;
        // An emitter of level u more than u cells from the chunk cannot affect it. At distance u
        // it can still light a blocking cell at the chunk's edge, through a neighbour of level 1.
        const PlaneWindow seed = clipped_window(CHUNK_LO - u, CHUNK_END + u, CHUNK_LO - u, CHUNK_END + u);
        flood_queue_push(s, k, static_cast<unsigned>(u), seed);
        // The next level is u - 1 and matters only within u - 1 cells of the chunk, hence 15 - (u
        // - 1) = 16 - u and 47 + (u - 1) = 46 + u. For u = 14 that is 2 to 60. After g earlier
        // steps the light has spread at most g + 1 cells from the emitters' window.
        const PlaneWindow active = clipped_window(
            std::max(u_win.row_begin - (g + 1), 16 - u), std::min(u_win.row_end + g + 1, 46 + u),
            std::max(u_win.col_begin - (g + 1), 16 - u), std::min(u_win.col_end + g + 1, 46 + u));
        const BitPlane& lit = s.lit_plane();
        BitPlane& next = s.next_plane();
        // The lit cells of the next level, in one pass the compiler can widen.
        for (int r = active.row_begin; r < active.row_end; ++r) {
            const auto& up = lit.words[static_cast<std::size_t>(r)];
            const auto& mid = lit.words[static_cast<std::size_t>(r + 1)];
            const auto& down = lit.words[static_cast<std::size_t>(r + 2)];
            const auto& pass = s.working.words[static_cast<std::size_t>(r + 1)];
            auto& out = next.words[static_cast<std::size_t>(r + 1)];
            for (int c = active.col_begin + 1; c <= active.col_end; ++c) {
                const auto i = static_cast<std::size_t>(c);
                const std::uint64_t m = mid[i];
                // The shifts reach the x neighbours, up and down the y neighbours, and the words
                // at i - 1 and i + 1 the z neighbours. Masking with pass keeps light out of
                // blocking cells.
                out[i] = (m | (m << 1) | (m >> 1) | up[i] | down[i] | mid[i - 1] | mid[i + 1]) & pass[i];
            }
        }
        const int rb = std::max(active.row_begin, CHUNK_LO), re = std::min(active.row_end, CHUNK_END);
        const int cb = std::max(active.col_begin, CHUNK_LO), ce = std::min(active.col_end, CHUNK_END);
        // A cell counted at this level is counted at every level below (the lit set only grows
        // and the windows with it), so its count is the level at which it is first counted:
        // a passable cell when lit, a blocking one when a face neighbour is.
        const auto uu = static_cast<std::uint32_t>(u);
        // Each binary digit of the level becomes a full mask, so a level is written without a
        // branch. Level 13 is 1101 in binary, which fills planes 0, 2 and 3 and leaves plane 1
        // alone.
        const std::uint32_t bit[4] = {0u - (uu & 1u), 0u - ((uu >> 1) & 1u), 0u - ((uu >> 2) & 1u), 0u - ((uu >> 3) & 1u)};
        for (int r = rb; r < re; ++r) {
            for (int c = cb; c < ce; ++c) {
                const std::uint64_t m = lit.at(r, c);
                const std::uint64_t grown =
                    m | (m << 1) | (m >> 1) | lit.at(r - 1, c) | lit.at(r + 1, c) | lit.at(r, c - 1) | lit.at(r, c + 1);
                // Blocking cells take light from a lit neighbour without passing it on: a wall
                // beside a cell of level 9 is counted at 9, and the cell behind it gets nothing
                // through the wall.
                const std::uint64_t lit_bits = (grown & ~s.working.at(r, c)) | m;
                const auto i = static_cast<std::size_t>((r - CHUNK_LO) * 32 + (c - CHUNK_LO));
                // The shift puts window bits 15 to 46 at x = 0 to 31. Dropping cells already seen
                // keeps the first and highest level, and lets the planes be filled by OR, as a
                // cell is written once per channel.
                const std::uint32_t fresh = static_cast<std::uint32_t>(lit_bits >> CHUNK_LO) & ~s.seen[i];
                s.seen[i] |= fresh;
                for (unsigned p = 0; p < 4; ++p) counters[p][i] |= fresh & bit[p];
            }
        }
        // The swap comes last, because both the growing pass and the counting read the lit plane
        // of the current level.
        s.swap_lit_next();
    }
}

#if defined(__x86_64__)
// The body is forced inline so that this function gets its own copy compiled with AVX2. An
// ordinary call would run code built for the baseline target.
__attribute__((target("avx2"))) void flood_channel_avx2(LightFloodScratch& s, unsigned k) { flood_channel_body(s, k); }
#endif

void flood_channel(LightFloodScratch& s, unsigned k) {
#if defined(__x86_64__)
    // The processor is asked once, on the first call. Setting without_avx2 in the scratch selects
    // the baseline copy, which runs the same source.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !s.without_avx2) {
        flood_channel_avx2(s, k);
        return;
    }
#endif
    flood_channel_body(s, k);
}

}  // namespace

// Pairs the palette index, which is what the packed cells hold, with the kind, which selects the
// row in EMITTER_LIGHT and the scratch slot. Stopping at EMITTER_KINDS keeps the writes within the
// arrays.
PaletteEmitters palette_emitters(const ChunkView& chunk) {
    PaletteEmitters out;
    for (std::size_t i = 0; i < chunk.palette.size() && out.count < EMITTER_KINDS; ++i) {
        const std::uint16_t id = chunk.palette[i];
        if (is_emitter_id(id)) {
            out.index[out.count] = static_cast<std::uint32_t>(i);
            out.kind[out.count] = static_cast<std::uint8_t>(id - FIRST_EMITTER_ID);
            ++out.count;
        }
    }
    return out;
}

// Mask i has bit x set where cell x of the column holds indices[i]. Entries past n stay zero.
// Cells are packed 64 / bits to a word, so bits must be 0 or a power of two, and an index must fit
// in one field or it would spill into the next.
std::array<std::uint32_t, EMITTER_KINDS> column_emitter_masks(const ChunkView& chunk,
                                                              std::span<const std::uint32_t> indices,
                                                              std::uint32_t column) {
    std::array<std::uint32_t, EMITTER_KINDS> masks{};
    const std::size_t n = std::min<std::size_t>(indices.size(), EMITTER_KINDS);
    const unsigned bits = chunk.bits;
    if (bits == 0) {
        // With zero bits nothing is stored per cell and the chunk is uniform, so the column
        // matches as a whole. The indices are not compared here.
        for (std::size_t i = 0; i < n; ++i) masks[i] = ~std::uint32_t{0};
        return masks;
    }
    // Cells are ordered x first, so a column is 32 cells in a row. With 4 bits, 16 cells fit in a
    // word, and column 3 starts at cell 96, which is word 6.
    const std::uint32_t first = column * 32;
    if (bits == 1) {
        // The column is one half of a word: index 1 cells are the set bits.
        const std::uint64_t word = chunk.words[first / 64] >> (first % 64);
        for (std::size_t i = 0; i < n; ++i) masks[i] = static_cast<std::uint32_t>(indices[i] != 0 ? word : ~word);
        return masks;
    }
    const unsigned lb = static_cast<unsigned>(std::countr_zero(bits));
    const unsigned per_word = 64 / bits;
    const std::uint32_t word0 = first / per_word;
    const std::uint64_t ones = ~std::uint64_t{0} / ((std::uint64_t{1} << bits) - 1);  // 1 in every field
    // For 4-bit fields ones is 1 in every hex digit, low is 7 and top is 8.
    const std::uint64_t low = ones * ((std::uint64_t{1} << (bits - 1)) - 1);
    const std::uint64_t top = ones << (bits - 1);
    for (unsigned w = 0; w < bits / 2; ++w) {
        const std::uint64_t word = chunk.words[word0 + w];
        for (std::size_t i = 0; i < n; ++i) {
            // A field of d is zero exactly where the entry equals the index.
            const std::uint64_t d = word ^ (ones * indices[i]);
            // Adding low to the low bits of a field sets its top bit when one of them is set, and
            // OR with d covers the top bit itself. The sum cannot carry into the next field: for 4
            // bits it is at most 7 + 7 = 14. So a top bit survives the inversion only in a field
            // that is zero.
            std::uint64_t zero = ~(((d & low) + low) | d) & top;
            std::uint32_t m = 0;
            while (zero != 0) {
                const unsigned t = static_cast<unsigned>(std::countr_zero(zero));
                // With 4 bits, t = 11 lies in field 11 >> 2 = 2. In the second word that is cell
                // 16 + 2 = 18.
                m |= std::uint32_t{1} << (w * per_word + (t >> lb));
                zero &= zero - 1;
            }
            masks[i] |= m;
        }
    }
    return masks;
}

namespace {

// Bit c of word c / 64 is set when column c = z + 32 y holds one of the emitter indices: one
// pass over the packed words, so that only those columns are looked at cell by cell.
std::array<std::uint64_t, 16> emitter_columns(const ChunkView& chunk, const PaletteEmitters& pe) {
    std::array<std::uint64_t, 16> columns{};
    const unsigned bits = chunk.bits;
    if (bits == 0) {
        // A uniform chunk holds its one palette entry everywhere. The caller has already found an
        // emitter in the palette, so every column qualifies.
        columns.fill(~std::uint64_t{0});
        return columns;
    }
    if (bits == 1) {
        // A word holds two columns, index 1 cells as its set bits.
        for (std::uint32_t w = 0; w < 512; ++w) {
            const std::uint64_t word = chunk.words[w];
            std::uint64_t hit = 0;
            for (unsigned i = 0; i < pe.count; ++i) hit |= pe.index[i] != 0 ? word : ~word;
            // Word w holds columns 2 w and 2 w + 1. Word 33 covers columns 66 and 67, which are
            // bits 2 and 3 of columns[1].
            const std::uint64_t two = ((hit & 0xFFFFFFFFull) != 0 ? 1u : 0u) | ((hit >> 32) != 0 ? 2u : 0u);
            columns[w / 32] |= two << (2 * (w % 32));
        }
        return columns;
    }
    const std::uint64_t ones = ~std::uint64_t{0} / ((std::uint64_t{1} << bits) - 1);  // 1 in every field
    const std::uint64_t low = ones * ((std::uint64_t{1} << (bits - 1)) - 1);
    const std::uint64_t top = ones << (bits - 1);
    std::array<std::uint64_t, EMITTER_KINDS> pattern{};
    for (unsigned i = 0; i < pe.count; ++i) pattern[i] = ones * pe.index[i];
    // A column is 32 * bits / 64 words long and the chunk has 1024 columns. With 4 bits that makes
    // 2 words per column and 2048 in all, and word 7 belongs to column 3.
    const unsigned words_per_column = bits / 2;
    const std::uint32_t words = 512u * bits;
    for (std::uint32_t w = 0; w < words; ++w) {
        const std::uint64_t word = chunk.words[w];
        std::uint64_t zero = 0;
        for (unsigned i = 0; i < pe.count; ++i) {
            const std::uint64_t d = word ^ pattern[i];
            zero |= ~(((d & low) + low) | d) & top;
        }
        if (zero != 0) {
            const std::uint32_t column = w / words_per_column;
            columns[column / 64] |= std::uint64_t{1} << (column % 64);
        }
    }
    return columns;
}

}  // namespace

// Adds one chunk's emitters to the masks and windows in the scratch, without clearing what other
// chunks put there. x0, y0 and z0 are the chunk's origin in window coordinates and may be
// negative; the bounds of box are inclusive.
void gather_chunk_emitters(LightFloodScratch& s, const ChunkView& chunk, int x0, int y0, int z0,
                           const TargetBox& box, int width) {
    const PaletteEmitters pe = palette_emitters(chunk);
    if (pe.count == 0) {
        return;
    }
    const std::array<std::uint64_t, 16> with_emitters = emitter_columns(chunk, pe);
    // Light spans at most 15 cells, so rows and columns farther than that from the box are left
    // out at once.
    const int y_lo = std::max(box.min_y - 15 - y0, 0), y_hi = std::min(box.max_y + 15 - y0, CHUNK_SIZE - 1);
    const int z_lo = std::max(box.min_z - 15 - z0, 0), z_hi = std::min(box.max_z + 15 - z0, CHUNK_SIZE - 1);
    for (int y = y_lo; y <= y_hi; ++y) {
        const int row = y0 + y;
        const int dy = row < box.min_y ? box.min_y - row : row > box.max_y ? row - box.max_y : 0;
        for (int z = z_lo; z <= z_hi; ++z) {
            const int col = z0 + z;
            const int dz = col < box.min_z ? box.min_z - col : col > box.max_z ? col - box.max_z : 0;
            // Light travels through faces, so distances on the three axes add up and q is what
            // remains for x. Row 10 and column 12 lie 5 and 3 cells outside a box starting at 15,
            // leaving q = 7, so x from 8 to 53 is kept for a box of 15 to 46.
            const int q = 15 - dy - dz;
            if (q < 0) {
                continue;
            }
            const int xa = std::max(box.min_x - q, 0);
            const int xb = std::min(box.max_x + q, width - 1);
            if (xa > xb) {
                continue;
            }
            // Sets bits xa to xb. The case for xb = 63 is separate because a shift by 64 is
            // undefined.
            const std::uint64_t range = (xb >= 63 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (xb + 1)) - 1)) &
                                        ~((std::uint64_t{1} << xa) - 1);
            const auto column = static_cast<std::uint32_t>(z + 32 * y);
            if (((with_emitters[column / 64] >> (column % 64)) & 1u) == 0) {
                continue;
            }
            const auto masks = column_emitter_masks(chunk, std::span(pe.index.data(), pe.count), column);
            for (unsigned i = 0; i < pe.count; ++i) {
                if (masks[i] == 0) {
                    continue;
                }
                const std::uint64_t m64 = masks[i];
                // Moves the chunk's x bits into window position. With x0 = -17, cell 17 lands on
                // bit 0 and lower cells fall off. The tests against 64 avoid undefined shifts.
                const std::uint64_t placed = (x0 >= 0 ? (x0 >= 64 ? 0 : m64 << x0) : (-x0 >= 64 ? 0 : m64 >> -x0)) & range;
                if (placed == 0) {
                    continue;
                }
                const unsigned kind = pe.kind[i];
                s.emitters[kind].at(row, col) |= placed;
                EmitterSlot& slot = s.slots[kind];
                // The slot's window must cover every word that received a bit: the flood looks for
                // emitters only inside it, and flood_mask_clear_rows erases nothing outside it.
                // Its ends are exclusive.
                if (!slot.present) {
                    slot = EmitterSlot{true, row, row + 1, col, col + 1};
                } else {
                    slot.row_begin = std::min(slot.row_begin, row);
                    slot.row_end = std::max(slot.row_end, row + 1);
                    slot.col_begin = std::min(slot.col_begin, col);
                    slot.col_end = std::max(slot.col_end, col + 1);
                }
            }
        }
    }
}

// Merges the kinds that shine in this channel into their highest level and one window around them.
// Nothing is consumed, so repeated calls agree as long as the slots stay the same. Kinds of level
// 14 and 9 give level 14, and the weaker one joins later through flood_queue_push.
std::optional<FloodBucket> next_flood_bucket(const LightFloodScratch& s, unsigned channel) {
    std::optional<FloodBucket> out;
    for (unsigned kind = 0; kind < EMITTER_KINDS; ++kind) {
        const EmitterSlot& slot = s.slots[kind];
        const unsigned level = EMITTER_LIGHT[kind].level[channel];
        if (!slot.present || level == 0) {
            continue;
        }
        if (!out) {
            out = FloodBucket{level, {slot.row_begin, slot.row_end, slot.col_begin, slot.col_end}};
            continue;
        }
        out->level = std::max(out->level, level);
        out->window.row_begin = std::min(out->window.row_begin, slot.row_begin);
        out->window.row_end = std::max(out->window.row_end, slot.row_end);
        out->window.col_begin = std::min(out->window.col_begin, slot.col_begin);
        out->window.col_end = std::max(out->window.col_end, slot.col_end);
    }
    return out;
}

// Adds the emitters of exactly this level to the current lit plane. It must run before that level
// is grown or counted, or their own cells would miss it.
void flood_queue_push(LightFloodScratch& s, unsigned channel, unsigned level, const PlaneWindow& window) {
    BitPlane& lit = s.lit_plane();
    for (unsigned kind = 0; kind < EMITTER_KINDS; ++kind) {
        const EmitterSlot& slot = s.slots[kind];
        if (!slot.present || EMITTER_LIGHT[kind].level[channel] != level) {
            continue;
        }
        const PlaneWindow w = intersect(window, {slot.row_begin, slot.row_end, slot.col_begin, slot.col_end});
        const BitPlane& e = s.emitters[kind];
        // A solid emitter blocks light until its own level comes up. It is then opened in the
        // working plane, as the mask with pass would otherwise drop it from the next lit set.
        // Light entering it afterwards is no brighter than its own.
        const bool solid = EMITTER_LIGHT[kind].solid;
        for (int r = w.row_begin; r < w.row_end; ++r) {
            for (int c = w.col_begin; c < w.col_end; ++c) {
                lit.at(r, c) |= e.at(r, c);
                if (solid) {
                    s.working.at(r, c) |= e.at(r, c);
                }
            }
        }
    }
}

// Erases the emitter masks of the previous call, using the windows in the slots, so the slots can
// be reset only after the loop. It must run before gathering, or old emitters would shine in the
// new chunk.
void flood_mask_clear_rows(LightFloodScratch& s) {
    for (unsigned kind = 0; kind < EMITTER_KINDS; ++kind) {
        EmitterSlot& slot = s.slots[kind];
        if (slot.present) {
            for (int r = slot.row_begin; r < slot.row_end; ++r)
                for (int c = slot.col_begin; c < slot.col_end; ++c) s.emitters[kind].at(r, c) = 0;
        }
        slot = EmitterSlot{};
    }
}

void flood_planes_clear_window(LightFloodScratch& s, const PlaneWindow& window) {
    if (window.empty()) {
        return;
    }
    // Both lit planes are cleared one cell beyond the window, because the flood reads the
    // neighbours of cells on its edge.
    for (int r = window.row_begin - 1; r <= window.row_end; ++r) {
        for (int c = window.col_begin - 1; c <= window.col_end; ++c) {
            s.lit_next[0].at(r, c) = 0;
            s.lit_next[1].at(r, c) = 0;
        }
    }
    // Copying the base again closes the solid emitters that the previous channel opened.
    for (int r = window.row_begin; r < window.row_end; ++r)
        for (int c = window.col_begin; c < window.col_end; ++c) s.working.at(r, c) = s.base.at(r, c);
}

// Returns whether a lit value was found. The early returns leave out untouched, so after false its
// contents must not be relied on; false at the end comes with out filled.
bool flood_chunk_block_light(const ChunkView& chunk, const Neighbours26& neighbours, LightFloodScratch& s,
                             std::span<std::uint16_t, 32768> out) {
    bool any = palette_has_emitter(chunk);
    for (const ChunkView* n : neighbours) {
        any = any || (n != nullptr && palette_has_emitter(*n));
    }
    if (!any) {
        return false;
    }
    flood_mask_clear_rows(s);
    const TargetBox box{CHUNK_LO, CHUNK_LO, CHUNK_LO, CHUNK_END - 1, CHUNK_END - 1, CHUNK_END - 1};
    for (int n = 0; n < 27; ++n) {
        // n counts through x, then y, then z. n = 13 gives offset (0, 0, 0), the chunk itself.
        const int dx = n % 3 - 1, dy = (n / 3) % 3 - 1, dz = n / 9 - 1;
        const ChunkView* c = chunk_at_offset(chunk, neighbours, dx, dy, dz);
        if (c != nullptr && palette_has_emitter(*c)) {
            gather_chunk_emitters(s, *c, chunk_origin(dx) + 15, chunk_origin(dy) + 15, chunk_origin(dz) + 15, box, WINDOW_SIZE);
        }
    }
    std::optional<PlaneWindow> uni;
    bool solid_kind_present = false;
    for (unsigned kind = 0; kind < EMITTER_KINDS; ++kind) {
        const EmitterSlot& slot = s.slots[kind];
        if (!slot.present) continue;
        solid_kind_present = solid_kind_present || EMITTER_LIGHT[kind].solid;
        if (!uni) {
            uni = PlaneWindow{slot.row_begin, slot.row_end, slot.col_begin, slot.col_end};
        } else {
            uni = PlaneWindow{std::min(uni->row_begin, slot.row_begin), std::max(uni->row_end, slot.row_end),
                              std::min(uni->col_begin, slot.col_begin), std::max(uni->col_end, slot.col_end)};
        }
    }
    // Palettes can name emitters that are not placed or are out of reach, which leaves every slot
    // empty.
    if (!uni) {
        return false;
    }
    // One plane serves all channels: 15 is the longest reach, so the area covers whatever window a
    // single channel floods.
    build_passability_plane(chunk, neighbours, -15, -15, -15,
                            clipped_window(uni->row_begin - 15, uni->row_end + 15, uni->col_begin - 15,
                                           uni->col_end + 15),
                            s.base);
    // The chunk rows (y) and columns (z) a channel can count in: its emitters' window grown by
    // its level. Only they are cleared, counted and packed; the other cells are dark.
    PlaneWindow counted{CHUNK_END, CHUNK_LO, CHUNK_END, CHUNK_LO};
    // The starting window is inside out, so the first channel replaces its bounds. If no channel
    // has an emitter it stays empty, and the loops over it do nothing.
    for (unsigned k = 0; k < 4; ++k) {
        const auto bucket = next_flood_bucket(s, k);
        if (!bucket) continue;
        const int l0 = static_cast<int>(bucket->level);
        const PlaneWindow& w = bucket->window;
        counted = {std::min(counted.row_begin, std::max(w.row_begin - l0, CHUNK_LO)),
                   std::max(counted.row_end, std::min(w.row_end + l0, CHUNK_END)),
                   std::min(counted.col_begin, std::max(w.col_begin - l0, CHUNK_LO)),
                   std::max(counted.col_end, std::min(w.col_end + l0, CHUNK_END))};
    }
    // Chunk z range of the counted columns, half open. The clamps keep an empty window from
    // turning negative before the conversion to an unsigned type.
    const auto zb = static_cast<std::size_t>(std::max(counted.col_begin - CHUNK_LO, 0));
    const auto ze = static_cast<std::size_t>(std::max(counted.col_end - CHUNK_LO, 0));
    for (int r = counted.row_begin; r < counted.row_end; ++r) {
        const auto row0 = static_cast<std::size_t>(r - CHUNK_LO) * 32;
        // The flood only sets counter bits, so values left by the last chunk have to be cleared
        // first.
        for (auto& channel : s.counters)
            for (auto& plane : channel) std::fill(plane.begin() + row0 + zb, plane.begin() + row0 + ze, 0u);
    }
    // Fire and torch have F equal to R; with no steady emitter around F is a copy of R.
    for (unsigned k = 0; k < 4; ++k) {
        // The copy needs channel 0 to be finished, which the ascending order of k ensures. It
        // holds only while every kind that is not solid has the same level in both channels; a new
        // kind that differs would need its own flood here.
        if (k == CHANNEL_F && !solid_kind_present) {
            for (int r = counted.row_begin; r < counted.row_end; ++r) {
                const auto row0 = static_cast<std::size_t>(r - CHUNK_LO) * 32;
                for (unsigned p = 0; p < 4; ++p)
                    std::copy(s.counters[0][p].begin() + row0 + zb, s.counters[0][p].begin() + row0 + ze,
                              s.counters[CHANNEL_F][p].begin() + row0 + zb);
            }
            continue;
        }
        flood_channel(s, k);
    }

    std::uint32_t seen = 0;
    for (std::uint32_t y = 0; y < CHUNK_SIZE; ++y) {
        const int r = static_cast<int>(y) + CHUNK_LO;
        std::uint16_t* layer = out.data() + cell_index(0, y, 0);
        // Rows outside the window were neither cleared nor counted, so their counters may hold old
        // values and must not be packed.
        if (r < counted.row_begin || r >= counted.row_end) {
            std::fill(layer, layer + CHUNK_COLUMNS, std::uint16_t{0});
            continue;
        }
        std::fill(layer, layer + zb * CHUNK_SIZE, std::uint16_t{0});
        for (std::size_t z = zb; z < ze; ++z) seen |= pack_row(s, static_cast<std::uint32_t>(y * 32 + z), layer + z * CHUNK_SIZE);
        std::fill(layer + ze * CHUNK_SIZE, layer + CHUNK_COLUMNS, std::uint16_t{0});
    }
    // The flood may have given a solid emitter's cell the level of a brighter neighbour, counted
    // while the cell still blocked. Its own levels are written over that, so this has to follow
    // the packing.
    for (unsigned kind = 0; kind < EMITTER_KINDS; ++kind) {
        const EmitterSlot& slot = s.slots[kind];
        if (!slot.present || !EMITTER_LIGHT[kind].solid) continue;
        const auto& lv = EMITTER_LIGHT[kind].level;
        const std::uint16_t packed = pack_block_light(lv[0], lv[1], lv[2], lv[3]);
        for (int r = std::max(slot.row_begin, CHUNK_LO); r < std::min(slot.row_end, CHUNK_END); ++r) {
            for (int c = std::max(slot.col_begin, CHUNK_LO); c < std::min(slot.col_end, CHUNK_END); ++c) {
                // Shifting and narrowing to 32 bits leaves just the emitters inside the chunk,
                // with bit x standing for cell x.
                auto bits = static_cast<std::uint32_t>(s.emitters[kind].at(r, c) >> CHUNK_LO);
                while (bits != 0) {
                    const unsigned x = static_cast<unsigned>(std::countr_zero(bits));
                    out[cell_index(x, static_cast<unsigned>(r - CHUNK_LO), static_cast<unsigned>(c - CHUNK_LO))] = packed;
                    bits &= bits - 1;
                }
            }
        }
    }
    return seen != 0;
}

}  // namespace voxel_core::light
