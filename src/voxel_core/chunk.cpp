/*
 * Stores the cells of a chunk as palette slots packed 0, 1, 2, 4, 8 or 16 bits wide into 64-bit
 * words, next to a mask with one bit per solid cell. chunk_from_parts derives the mask from the
 * palette and words, choosing among several builders that must agree bit for bit. After that
 * chunk_set_block keeps palette, words and mask in step, one cell at a time. The mask vector is
 * empty whenever the chunk is wholly solid or wholly empty, and both functions restore that form.
 * The remaining functions look up blocks in a map of chunks, copy a shared chunk before it is
 * written, and mark chunks as changed.
 */
#include "voxel_core/chunk.hpp"

#include <algorithm>
#include <cassert>

#include "base/sole_owner.hpp"
#include "voxel_core/solid_rows.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace voxel_core {
namespace {

constexpr std::uint32_t FULL_ROW = 0xFFFFFFFFu;
// One mask word covers a row of 32 cells: cell >> 5 picks the word and cell & 31 the bit.
constexpr std::size_t MASK_WORDS = CHUNK_COLUMNS;

// Each nonzero width divides 64, so a field never crosses from one word into the next. Used in
// assertions only, hence the attribute for builds without them.
[[maybe_unused]] bool valid_bits(std::uint8_t bits) {
    return bits == 0 || bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Gives up a mask whose rows are all 0 or all ones and records that in the kind instead. The mask
// must not be empty on entry. Looking at the first row before scanning makes the common mixed case
// cheap.
void collapse_if_uniform(std::vector<std::uint32_t>& mask, SolidMaskKind& kind) {
    const std::uint32_t first = mask[0];
    if (first != 0 && first != FULL_ROW) {
        return;
    }
    if (!std::all_of(mask.begin(), mask.end(), [first](std::uint32_t w) { return w == first; })) {
        return;
    }
    kind = first == 0 ? SolidMaskKind::AllEmpty : SolidMaskKind::AllSolid;
    // Swapping with a new vector also releases the memory, which clear() would keep.
    std::vector<std::uint32_t>().swap(mask);
}

// The first cell sits in the lowest bits: at 4 bits a word ending in 0x21 yields slot 1, then slot
// 2. It writes 64 / B entries for every word, so the output needs room for all of them.
template <unsigned B>
void unpack_fixed(std::span<const std::uint64_t> words, std::uint16_t* out) {
    constexpr unsigned PER = 64 / B;
    constexpr std::uint64_t FIELD = (1ULL << B) - 1;
    for (std::uint64_t w : words) {
        for (unsigned k = 0; k < PER; ++k) {
            *out++ = static_cast<std::uint16_t>((w >> (k * B)) & FIELD);
        }
    }
}

// Packs map[indices[i]] (or indices[i] itself when map is null) at B bits.
template <unsigned B>
void pack_fixed(std::span<const std::uint16_t> indices, const std::uint16_t* map, std::span<std::uint64_t> words) {
    constexpr unsigned PER = 64 / B;
    std::size_t i = 0;
    for (std::uint64_t& w : words) {
        std::uint64_t acc = 0;
        // Stops at the last index, leaving the unused high fields of the last word at zero. At 4
        // bits the indices 1, 2, 3 pack to 0x321.
        const std::size_t end = std::min(indices.size(), i + PER);
        for (unsigned k = 0; i < end; ++i, ++k) {
            const std::uint64_t v = map != nullptr ? map[indices[i]] : indices[i];
            acc |= v << (k * B);
        }
        w = acc;
    }
}

// Turns the run-time width into a template constant, so the shifts in the loops are fixed. Width 0
// has no words to fill, and callers deal with it before they get here.
void pack_dispatch(std::uint8_t bits, std::span<const std::uint16_t> indices, const std::uint16_t* map,
                   std::span<std::uint64_t> words) {
    switch (bits) {
        case 1: pack_fixed<1>(indices, map, words); break;
        case 2: pack_fixed<2>(indices, map, words); break;
        case 4: pack_fixed<4>(indices, map, words); break;
        case 8: pack_fixed<8>(indices, map, words); break;
        case 16: pack_fixed<16>(indices, map, words); break;
        default: assert(false);
    }
}

// `pattern` (b bits) in every field of a word.
constexpr std::uint64_t every_field(unsigned b, std::uint64_t pattern) {
    // every_field(4, 1) is 0x1111111111111111. The pattern must fit in b bits or neighbouring
    // fields would mix, and b must not be 0 or the loop would never end.
    std::uint64_t out = 0;
    for (unsigned shift = 0; shift < 64; shift += b) {
        out |= pattern << shift;
    }
    return out;
}

// Every step halves the number of separate groups, so STEPS is the base-2 logarithm of the 64 / B
// fields in a word: 3 for the eight fields of 8 bits.
template <unsigned B>
struct Gather {
    // Masks for gathering the low bit of every B-bit field into consecutive bits.
    static constexpr unsigned STEPS = B == 1 ? 0 : B == 2 ? 5 : B == 4 ? 4 : B == 8 ? 3 : 2;
    // Mask k keeps groups of 2 * width bits that start every 2 * spacing bits. For B = 8 the masks
    // are 0x0003000300030003, 0x0000000F0000000F and 0xFF.
    static constexpr std::array<std::uint64_t, 6> masks() {
        std::array<std::uint64_t, 6> out{};
        unsigned width = 1;
        unsigned spacing = B;
        for (unsigned k = 0; k < STEPS; ++k, width *= 2, spacing *= 2) {
            const std::uint64_t group = 2 * width >= 64 ? ~0ULL : (1ULL << (2 * width)) - 1;
            std::uint64_t m = 0;
            for (unsigned at = 0; at < 64; at += 2 * spacing) {
                m |= group << at;
            }
            out[k] = m;
        }
        return out;
    }
    static constexpr std::array<std::uint64_t, 6> MASKS = masks();
};

// Gathers the low bit of every B-bit field into consecutive bits.
template <unsigned B>
constexpr std::uint64_t gather_low_bits(std::uint64_t flags) {
    // Expects only the lowest bit of each field to be set. Each step slides every second group
    // down beside its neighbour and masks off the leftovers. With B = 8, 0x0101 shifted right by 7
    // is 2; OR gives 0x0103 and the mask leaves 3, two adjacent bits.
    unsigned width = 1;
    unsigned spacing = B;
    for (unsigned k = 0; k < Gather<B>::STEPS; ++k, width *= 2, spacing *= 2) {
        flags = (flags | (flags >> (spacing - width))) & Gather<B>::MASKS[k];
    }
    return flags;
}

// The plain definition, to check the shifted form against (machines with BMI2 never run it).
template <unsigned B>
constexpr std::uint64_t gather_low_bits_slow(std::uint64_t flags) {
    std::uint64_t out = 0;
    for (unsigned f = 0; f < 64 / B; ++f) {
        out |= ((flags >> (f * B)) & 1ULL) << f;
    }
    return out;
}

template <unsigned B>
constexpr bool gather_agrees() {
    // The patterns are cut down with LOW because the shifted form only works on words that have no
    // other bits set.
    constexpr std::uint64_t LOW = every_field(B, 1);
    const std::uint64_t patterns[] = {LOW, 0x8000000000000001ULL & LOW, 0x0123456789ABCDEFULL & LOW,
                                      0xF0F0F0F00F0F0F0FULL & LOW, 0xAAAAAAAA55555555ULL & LOW, 1};
    for (std::uint64_t p : patterns) {
        if (gather_low_bits<B>(p) != gather_low_bits_slow<B>(p)) {
            return false;
        }
    }
    return true;
}
static_assert(gather_agrees<1>() && gather_agrees<2>() && gather_agrees<4>() && gather_agrees<8>() &&
              gather_agrees<16>());

#if defined(__x86_64__)
// One instruction does the whole gathering. The function is compiled for BMI2 whatever the rest of
// the build targets, so it may run only where has_bmi2() is true.
template <unsigned B>
__attribute__((target("bmi2"))) inline std::uint64_t gather_low_bits_bmi2(std::uint64_t flags) {
    return _pext_u64(flags, every_field(B, 1));
}
#endif

#if defined(__x86_64__)
// The 4-bit form (the usual one for terrain) four words at a time: each nibble's flag is spread to
// a byte of its own (low and high nibbles interleaved, so bytes follow the cells) and collected with
// movemask. Unpacking works within 128-bit lanes, so one mask holds words 0 and 2, the other 1 and 3;
// four words are two rows.
template <std::size_t COUNT>
__attribute__((target("avx2"))) void solid_rows_4bit_avx2(std::span<const std::uint64_t> words,
                                                          const std::array<std::uint64_t, 4>& reps,
                                                          std::uint64_t invert, std::span<std::uint32_t> rows) {
    const __m256i low = _mm256_set1_epi64x(static_cast<long long>(every_field(4, 1)));
    const __m256i flip = _mm256_set1_epi64x(static_cast<long long>(invert));
    const __m256i nibble_flag = _mm256_set1_epi8(1);
    __m256i rep[4] = {};
    for (std::size_t i = 0; i < COUNT; ++i) rep[i] = _mm256_set1_epi64x(static_cast<long long>(reps[i]));
    // Takes 64 cells per round, so the word count must be a multiple of four, which the 2048 words
    // of a 4-bit chunk are.
    for (std::size_t wi = 0, r = 0; wi < words.size(); wi += 4, r += 2) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words.data() + wi));
        __m256i hit = _mm256_setzero_si256();
        for (std::size_t i = 0; i < COUNT; ++i) {
            // XOR leaves a zero nibble exactly where the cell holds this slot. The two shifts fold
            // all four bits of a nibble into its lowest bit, so a lowest bit still clear means a
            // match. Bits that spill in from the next nibble reach only the upper three and are
            // dropped by `low`.
            __m256i y = _mm256_xor_si256(w, rep[i]);
            y = _mm256_or_si256(y, _mm256_srli_epi64(y, 1));
            y = _mm256_or_si256(y, _mm256_srli_epi64(y, 2));
            hit = _mm256_or_si256(hit, _mm256_andnot_si256(y, low));
        }
        // From here on a set flag means solid, whichever group the odd slots belong to.
        hit = _mm256_xor_si256(hit, flip);
        const __m256i even = _mm256_and_si256(hit, nibble_flag);
        // The 16-bit shift also drags in bits of the neighbouring byte; the mask removes them.
        const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(hit, 4), nibble_flag);
        // movemask reads the top bit of each byte, so the flag is first shifted from bit 0 to bit
        // 7.
        const auto words_0_2 = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_slli_epi16(_mm256_unpacklo_epi8(even, odd), 7)));
        const auto words_1_3 = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_slli_epi16(_mm256_unpackhi_epi8(even, odd), 7)));
        // The first row joins the cells of word 0 with those of word 1 above them; the second does
        // the same with words 2 and 3, whose bits are in the upper halves.
        rows[r] = (words_0_2 & 0xFFFFu) | (words_1_3 << 16);
        rows[r + 1] = (words_0_2 >> 16) | (words_1_3 & 0xFFFF0000u);
    }
}

// The processor is asked once and the answer is kept for later calls.
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Solid rows when few slots differ from the rest: fields equal to one of `odd_slots` are found
// with word-wide bit tricks instead of a lookup per cell. `odd_solid` says what those slots are.
// No target of its own: the BMI2 form gets one from its wrapper below, so the plain form stays
// runnable on processors without BMI2.
template <unsigned B, std::size_t COUNT, bool BMI2>
[[gnu::always_inline]] inline void build_solid_rows_swar(std::span<const std::uint64_t> words,
                                                         std::span<const std::uint16_t> odd_slots, bool odd_solid,
                                                         bool avx2, std::span<std::uint32_t> rows) {
    constexpr std::uint64_t LOW = every_field(B, 1);
    constexpr unsigned PER_WORD = 64u / B;
    std::array<std::uint64_t, 4> reps{};
    for (std::size_t i = 0; i < COUNT; ++i) {
        reps[i] = every_field(B, odd_slots[i]);
    }
    // If the odd slots are the empty ones, a match means not solid and every flag has to be
    // flipped. With no odd slots nothing matches, so all rows come out solid when odd_solid is
    // false and empty when it is true.
    const std::uint64_t invert = odd_solid ? 0 : LOW;
#if defined(__x86_64__)
    if constexpr (B == 4) {
        // The AVX2 form writes the finished rows itself, so both passes below are skipped.
        if (avx2) {
            solid_rows_4bit_avx2<COUNT>(words, reps, invert, rows);
            return;
        }
    }
#endif
    // Two passes: per-word flags (no dependency between words), then packing them into rows.
    std::array<std::uint64_t, 512 * B> flags_of;
    // flags_of starts uninitialised and the second pass reads all of it, so words must hold
    // exactly 512 * B entries.
    for (std::size_t wi = 0; wi < words.size(); ++wi) {
        const std::uint64_t w = words[wi];
        std::uint64_t hit = 0;
        for (std::size_t i = 0; i < COUNT; ++i) {
            std::uint64_t y = w ^ reps[i];
            // Doubling the shift folds a whole field into its lowest bit: at 8 bits the shifts 1,
            // 2 and 4 cover all eight. After that the bit is clear only where the cell equals the
            // slot.
            for (unsigned sh = 1; sh < B; sh <<= 1) {
                y |= y >> sh;
            }
            hit |= ~y & LOW;
        }
#if defined(__x86_64__)
        if constexpr (BMI2) {
            flags_of[wi] = gather_low_bits_bmi2<B>(hit ^ invert);
        } else {
            flags_of[wi] = gather_low_bits<B>(hit ^ invert);
        }
#else
        flags_of[wi] = gather_low_bits<B>(hit ^ invert);
#endif
    }
    // B words fill 64 cells, that is two rows.
    for (std::size_t o = 0; o < 512; ++o) {
        // At 4 bits, four words of 16 flags each fill acc; its low half is the even row and its
        // high half the odd one.
        std::uint64_t acc = 0;
        for (unsigned j = 0; j < B; ++j) {
            acc |= flags_of[o * B + j] << (j * PER_WORD);
        }
        rows[2 * o] = static_cast<std::uint32_t>(acc);
        rows[2 * o + 1] = static_cast<std::uint32_t>(acc >> 32);
    }
}

bool has_bmi2() {
#if defined(__x86_64__)
    static const bool yes = __builtin_cpu_supports("bmi2");
    return yes;
#else
    return false;
#endif
}

#if defined(__x86_64__)
// Gives the inlined body a BMI2 target, without which the compiler would refuse to inline the pext
// helper. Call it only after has_bmi2() has said yes.
template <unsigned B, std::size_t COUNT>
__attribute__((target("bmi2"))) void build_solid_rows_swar_bmi2(std::span<const std::uint64_t> words,
                                                                std::span<const std::uint16_t> odd_slots,
                                                                bool odd_solid, bool avx2,
                                                                std::span<std::uint32_t> rows) {
    build_solid_rows_swar<B, COUNT, true>(words, odd_slots, odd_solid, avx2, rows);
}
#endif

template <unsigned B, std::size_t COUNT>
void build_solid_rows_swar_plain(std::span<const std::uint64_t> words, std::span<const std::uint16_t> odd_slots,
                                 bool odd_solid, bool avx2, std::span<std::uint32_t> rows) {
    build_solid_rows_swar<B, COUNT, false>(words, odd_slots, odd_solid, avx2, rows);
}

// `way` is an upper limit, not a demand: what the processor lacks is replaced by a slower form
// with the same result. The AVX2 form exists only for 4 bits, so other widths use BMI2 or plain
// code even when AVX2 is asked for.
template <unsigned B, std::size_t COUNT>
void build_solid_rows_swar_pick(SolidRowsWay way, std::span<const std::uint64_t> words,
                                std::span<const std::uint16_t> odd_slots, bool odd_solid,
                                std::span<std::uint32_t> rows) {
#if defined(__x86_64__)
    const bool avx2 = way == SolidRowsWay::Avx2 && has_avx2();
    if (way != SolidRowsWay::Plain && has_bmi2()) {
        build_solid_rows_swar_bmi2<B, COUNT>(words, odd_slots, odd_solid, avx2, rows);
        return;
    }
#else
    const bool avx2 = false;
#endif
    build_solid_rows_swar_plain<B, COUNT>(words, odd_slots, odd_solid, avx2, rows);
}

// Makes the number of odd slots a template constant, so the loop over them has a fixed length.
// More than four is a caller's error and writes no rows.
template <unsigned B>
void build_solid_rows_swar_count(SolidRowsWay way, std::span<const std::uint64_t> words,
                                 std::span<const std::uint16_t> odd_slots, bool odd_solid,
                                 std::span<std::uint32_t> rows) {
    switch (odd_slots.size()) {
        case 0: build_solid_rows_swar_pick<B, 0>(way, words, odd_slots, odd_solid, rows); break;
        case 1: build_solid_rows_swar_pick<B, 1>(way, words, odd_slots, odd_solid, rows); break;
        case 2: build_solid_rows_swar_pick<B, 2>(way, words, odd_slots, odd_solid, rows); break;
        case 3: build_solid_rows_swar_pick<B, 3>(way, words, odd_slots, odd_solid, rows); break;
        case 4: build_solid_rows_swar_pick<B, 4>(way, words, odd_slots, odd_solid, rows); break;
        default: assert(false);
    }
}

// Solid rows from packed words: for widths up to 8 bits one table lookup covers a whole byte.
void build_solid_rows(std::uint8_t bits, std::span<const std::uint64_t> words, std::span<const std::uint8_t> slot_solid,
                      std::span<std::uint32_t> rows) {
    // At this width a byte is only half a slot, so the byte table below cannot serve and each cell
    // is looked up directly. Every stored slot must lie within slot_solid.
    if (bits == 16) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::uint32_t acc = 0;
            for (unsigned q = 0; q < 8; ++q) {  // 8 words of 4 cells per row
                const std::uint64_t w = words[r * 8 + q];
                for (unsigned k = 0; k < 4; ++k) {
                    acc |= static_cast<std::uint32_t>(slot_solid[(w >> (16 * k)) & 0xFFFF]) << (q * 4 + k);
                }
            }
            rows[r] = acc;
        }
        return;
    }
    const unsigned per_byte = 8u / bits;
    const std::uint32_t field = (1u << bits) - 1;
    // Maps each possible byte to the solid bits of the cells in it. At 4 bits the byte 0x21 holds
    // slots 1 and 2; if only slot 2 is solid, the entry is binary 10.
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint8_t v = 0;
        for (unsigned k = 0; k < per_byte; ++k) {
            const unsigned slot = (b >> (k * bits)) & field;
            // The table covers byte values that name slots beyond the palette, so the bound has to
            // be tested; such slots count as solid.
            v |= static_cast<std::uint8_t>((slot < slot_solid.size() ? slot_solid[slot] : 1u) << k);
        }
        table[b] = v;
    }
    // One row of 32 cells is 4*bits bytes, that is bits/2 words.
    const unsigned row_words = bits / 2u;
    // The integer division 1 / 2 gives 0, so the loop over whole words per row further down would
    // read nothing at this width.
    if (row_words == 0) {  // bits 1: two rows per word
        for (std::size_t w = 0; w < words.size(); ++w) {
            std::uint64_t acc = 0;
            for (unsigned k = 0; k < 8; ++k) {
                acc |= static_cast<std::uint64_t>(table[(words[w] >> (8 * k)) & 0xFF]) << (8 * k);
            }
            rows[2 * w] = static_cast<std::uint32_t>(acc);
            rows[2 * w + 1] = static_cast<std::uint32_t>(acc >> 32);
        }
        return;
    }
    const unsigned per_word = 8u * per_byte;  // cells per word
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::uint32_t acc = 0;
        for (unsigned q = 0; q < row_words; ++q) {
            const std::uint64_t w = words[r * row_words + q];
            // Joins the table entries of one word, which then shift to their place in the row. At
            // 8 bits a word gives 8 cells and four words land at bits 0, 8, 16 and 24; at 2 bits
            // one word fills the row.
            std::uint64_t cells = 0;
            for (unsigned k = 0; k < 8; ++k) {
                cells |= static_cast<std::uint64_t>(table[(w >> (8 * k)) & 0xFF]) << (k * per_byte);
            }
            acc |= static_cast<std::uint32_t>(cells << (q * per_word));
        }
        rows[r] = acc;
    }
}

}  // namespace

// Reports what the processor supports. build_solid_rows_few falls back without telling, so a
// caller that needs to know whether a way is really available has to ask here.
bool solid_rows_way_runs(SolidRowsWay way) {
    switch (way) {
#if defined(__x86_64__)
        case SolidRowsWay::Avx2: return has_avx2();
#else
        case SolidRowsWay::Avx2: return false;
#endif
        case SolidRowsWay::Bmi2: return has_bmi2();
        case SolidRowsWay::Plain: return true;
    }
    return false;
}

// Slots not listed in odd_slots are taken as the opposite of odd_solid. At most four may be
// listed, words must hold 512 * bits entries, and rows must have room for all 1024 rows.
void build_solid_rows_few(SolidRowsWay way, std::uint8_t bits, std::span<const std::uint64_t> words,
                          std::span<const std::uint16_t> odd_slots, bool odd_solid, std::span<std::uint32_t> rows) {
    switch (bits) {
        case 1: build_solid_rows_swar_count<1>(way, words, odd_slots, odd_solid, rows); break;
        case 2: build_solid_rows_swar_count<2>(way, words, odd_slots, odd_solid, rows); break;
        case 4: build_solid_rows_swar_count<4>(way, words, odd_slots, odd_solid, rows); break;
        case 8: build_solid_rows_swar_count<8>(way, words, odd_slots, odd_solid, rows); break;
        case 16: build_solid_rows_swar_count<16>(way, words, odd_slots, odd_solid, rows); break;
        default: assert(false);
    }
}

Chunk::Chunk() : Chunk(blocks::AIR) {}

// A uniform chunk has one palette entry and width 0, so it stores neither words nor a mask: every
// cell is slot 0 and the kind alone answers for solidity.
Chunk::Chunk(BlockId id)
    : palette_{id}, bits_(0), solid_kind_(block_is_solid(id) ? SolidMaskKind::AllSolid : SolidMaskKind::AllEmpty) {}

// Compares the stored form, not the blocks it stands for. Two chunks with equal cells differ if
// their palettes are ordered differently or one has a wider field.
bool operator==(const Chunk& a, const Chunk& b) {
    return a.bits_ == b.bits_ && a.palette_ == b.palette_ && a.words_ == b.words_ &&
           a.solid_kind_ == b.solid_kind_ && a.solid_mask_ == b.solid_mask_;
}

// Takes over the palette and words and derives the solid mask from them. The size follows from
// 32768 cells times bits over 64: at 4 bits that is 2048 words and at most 16 palette entries. The
// requirements are assertions, so the caller must meet them in builds that leave those out.
Chunk chunk_from_parts(std::vector<BlockId> palette, std::uint8_t bits, std::vector<std::uint64_t> words) {
    assert(valid_bits(bits));
    assert(!palette.empty() && palette.size() <= (std::size_t{1} << bits));
    assert(words.size() == 512u * bits);

    Chunk chunk;
    chunk.palette_ = std::move(palette);
    chunk.bits_ = bits;
    chunk.words_ = std::move(words);

    const auto& pal = chunk.palette_;
    const bool any_solid = std::any_of(pal.begin(), pal.end(), block_is_solid);
    const bool all_solid = std::all_of(pal.begin(), pal.end(), block_is_solid);
    // If the palette is all of one sort, the cells need not be read at all.
    if (all_solid) {
        chunk.solid_kind_ = SolidMaskKind::AllSolid;
        return chunk;
    }
    if (!any_solid) {
        chunk.solid_kind_ = SolidMaskKind::AllEmpty;
        return chunk;
    }

    std::vector<std::uint8_t> slot_solid(pal.size());
    for (std::size_t i = 0; i < pal.size(); ++i) {
        slot_solid[i] = block_is_solid(pal[i]) ? 1 : 0;
    }
    chunk.solid_mask_.assign(MASK_WORDS, 0);
    std::vector<std::uint16_t> solid_slots;
    std::vector<std::uint16_t> empty_slots;
    // Stops once both lists have five entries, because then neither short form applies and the
    // lists are no longer used.
    for (std::size_t i = 0; i < pal.size() && (solid_slots.size() <= 4 || empty_slots.size() <= 4); ++i) {
        (slot_solid[i] != 0 ? solid_slots : empty_slots).push_back(static_cast<std::uint16_t>(i));
    }
    // Only three ids are not solid, so a palette without repeated ids always takes this branch.
    if (empty_slots.size() <= 4) {
        build_solid_rows_few(SolidRowsWay::Avx2, chunk.bits_, chunk.words_, empty_slots, false, chunk.solid_mask_);
    } else if (solid_slots.size() <= 4) {
        build_solid_rows_few(SolidRowsWay::Avx2, chunk.bits_, chunk.words_, solid_slots, true, chunk.solid_mask_);
    } else {
        build_solid_rows(chunk.bits_, chunk.words_, slot_solid, chunk.solid_mask_);
    }
    chunk.solid_kind_ = SolidMaskKind::Mixed;
    // The palette may name blocks that no cell uses. With air and stone listed but every cell
    // stone, the mask comes out full and is dropped here.
    collapse_if_uniform(chunk.solid_mask_, chunk.solid_kind_);
    return chunk;
}

// Writes one cell and returns the block that was there. An id with the reserved bit, or one equal
// to the present block, changes nothing.
BlockId chunk_set_block(Chunk& chunk, std::uint32_t cell, BlockId id) {
    assert(cell < CHUNK_CELLS);
    const BlockId prev = chunk.block_at(cell);
    if ((id & BLOCK_RESERVED_BIT) != 0 || id == prev) {
        return prev;
    }

    auto& pal = chunk.palette_;
    auto found = std::find(pal.begin(), pal.end(), id);
    const auto slot = static_cast<std::uint32_t>(found - pal.begin());
    if (found == pal.end()) {
        // The new id gets the slot number computed above, which is the old palette size. Entries
        // are not removed here when their last cell goes; palette_compact does that on separate
        // data.
        pal.push_back(id);
        // A fifth entry does not fit in 2 bits, so the width doubles to 4 and all cells are
        // repacked. Existing slots keep their numbers, so no map is needed.
        if (pal.size() > (std::size_t{1} << chunk.bits_)) {
            const std::uint8_t new_bits = chunk.bits_ == 0 ? 1 : static_cast<std::uint8_t>(chunk.bits_ * 2);
            const auto indices = unpack_indices(chunk.bits_, chunk.words_);
            std::vector<std::uint64_t> wider(512u * new_bits, 0);
            pack_dispatch(new_bits, indices, nullptr, wider);
            chunk.words_ = std::move(wider);
            chunk.bits_ = new_bits;
        }
    }

    // Must come after the widening, since it uses the new width. That width is at least 1: a chunk
    // of width 0 holds only prev, so any other id has just widened it. At 4 bits, cell 100 starts
    // at bit 400, which is word 6, shift 16.
    const std::uint32_t bit = cell * chunk.bits_;
    const std::uint64_t field = (1ULL << chunk.bits_) - 1;
    std::uint64_t& word = chunk.words_[bit >> 6];
    word = (word & ~(field << (bit & 63u))) | (static_cast<std::uint64_t>(slot) << (bit & 63u));

    const bool was_solid = block_is_solid(prev);
    const bool now_solid = block_is_solid(id);
    if (was_solid != now_solid) {
        // A uniform chunk has no mask yet, so it is first written out in full from the old kind;
        // the kind may change only after that.
        if (chunk.solid_kind_ != SolidMaskKind::Mixed) {
            chunk.solid_mask_.assign(MASK_WORDS, chunk.solid_kind_ == SolidMaskKind::AllSolid ? FULL_ROW : 0u);
            chunk.solid_kind_ = SolidMaskKind::Mixed;
        }
        std::uint32_t& row = chunk.solid_mask_[cell >> 5];
        const std::uint32_t b = 1u << (cell & 31u);
        if (now_solid) {
            row |= b;
            // The mask can have become uniform only if the row just changed is, so the full scan
            // is left out in other cases.
            if (row == FULL_ROW) {
                collapse_if_uniform(chunk.solid_mask_, chunk.solid_kind_);
            }
        } else {
            row &= ~b;
            if (row == 0) {
                collapse_if_uniform(chunk.solid_mask_, chunk.solid_kind_);
            }
        }
    }
    return prev;
}

void unpack_indices(std::uint8_t bits, std::span<const std::uint64_t> words, std::span<std::uint16_t, CHUNK_CELLS> out) {
    // Width 0 has no words to read; every cell is slot 0.
    if (bits == 0) {
        std::fill(out.begin(), out.end(), std::uint16_t{0});
        return;
    }
    assert(words.size() == 512u * bits);
    switch (bits) {
        case 1: unpack_fixed<1>(words, out.data()); break;
        case 2: unpack_fixed<2>(words, out.data()); break;
        case 4: unpack_fixed<4>(words, out.data()); break;
        case 8: unpack_fixed<8>(words, out.data()); break;
        case 16: unpack_fixed<16>(words, out.data()); break;
        default: assert(false);
    }
}

std::vector<std::uint16_t> unpack_indices(std::uint8_t bits, std::span<const std::uint64_t> words) {
    std::vector<std::uint16_t> out(CHUNK_CELLS);
    unpack_indices(bits, words, std::span<std::uint16_t, CHUNK_CELLS>(out.data(), CHUNK_CELLS));
    return out;
}

// Picks the smallest supported width that can number all entries: 3 needs 2 bits, 5 needs 4, 17
// needs 8 and 257 needs 16.
std::uint8_t bits_for_palette(std::size_t count) {
    if (count <= 1) return 0;
    if (count == 2) return 1;
    if (count <= 4) return 2;
    if (count <= 16) return 4;
    if (count <= 256) return 8;
    return 16;
}

std::vector<std::uint64_t> pack_indices(std::uint8_t bits, std::span<const std::uint16_t> indices) {
    if (bits == 0) {
        return {};
    }
    const std::uint32_t per = 64u / bits;
    // Rounds up so that a partly filled last word is counted: 33 indices at 4 bits give 48 / 16 =
    // 3 words.
    std::vector<std::uint64_t> words((indices.size() + per - 1) / per, 0);
    pack_dispatch(bits, indices, nullptr, words);
    return words;
}

// Drops unused entries, sorts the rest and merges repeats, so equal cells give equal parts
// whatever the palette order was. With palette 5, 1, 5, 3 and indices 0, 1, 2 the new palette is
// 1, 5, the indices become 1, 0, 1 and the single word is binary 101.
CompactedParts palette_compact(std::span<const BlockId> palette, std::span<const std::uint16_t> indices) {
    std::vector<std::uint8_t> used(palette.size(), 0);
    for (std::uint16_t idx : indices) {
        assert(idx < palette.size());
        used[idx] = 1;
    }
    CompactedParts out;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (used[i] != 0) {
            out.palette.push_back(palette[i]);
        }
    }
    std::sort(out.palette.begin(), out.palette.end());
    out.palette.erase(std::unique(out.palette.begin(), out.palette.end()), out.palette.end());

    // Unused slots keep 0 here, which is never read because no index refers to them.
    std::vector<std::uint16_t> remap(palette.size(), 0);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (used[i] != 0) {
            auto it = std::lower_bound(out.palette.begin(), out.palette.end(), palette[i]);
            remap[i] = static_cast<std::uint16_t>(it - out.palette.begin());
        }
    }
    out.bits = bits_for_palette(out.palette.size());
    if (out.bits == 0) {
        return out;
    }
    const std::uint32_t per = 64u / out.bits;
    out.words.assign((indices.size() + per - 1) / per, 0);
    pack_dispatch(out.bits, indices, remap.data(), out.words);
    return out;
}

// If the chunk is shared, the caller's pointer is moved to a private copy and the other holders
// keep the old one. References taken before the call may therefore belong to the old chunk; use
// the returned one for writing.
Chunk& make_chunk_mut(std::shared_ptr<Chunk>& chunk) {
    assert(chunk != nullptr);
    if (!base::sole_owner(chunk)) {
        chunk = std::make_shared<Chunk>(*chunk);
    }
    return *chunk;
}

// A position with no map entry and one whose entry has no chunk give the same answer, nothing, so
// callers can tell unknown from air.
std::optional<BlockId> world_block_at(const ChunkMap& chunks, BlockPos p) {
    auto it = chunks.find(chunk_pos_of(p));
    if (it == chunks.end() || it->second.chunk == nullptr) {
        return std::nullopt;
    }
    return it->second.chunk->block_at(local_pos_of(p));
}

// Gives a definite answer everywhere: solid below the lowest layer, empty above the highest, and
// solid where a chunk between them is absent. The layer tests come first, so positions outside the
// height range never reach the map.
bool world_solid_at(const ChunkMap& chunks, BlockPos p) {
    const std::int32_t layer = voxel_core::chunk_coord_of(p.y);
    if (layer < MIN_CHUNK_Y) {
        return true;
    }
    if (layer > MAX_CHUNK_Y) {
        return false;
    }
    auto it = chunks.find(chunk_pos_of(p));
    if (it == chunks.end() || it->second.chunk == nullptr) {
        return true;
    }
    return it->second.chunk->solid_at(local_pos_of(p));
}

// A position that is not in the map is ignored and leaves dirty_regions untouched as well.
void mark_chunk_dirty(ChunkWorld& world, ChunkPos pos) {
    auto it = world.chunks.find(pos);
    if (it == world.chunks.end()) {
        return;
    }
    it->second.changed = true;
    it->second.clean_stamp = 0;
    world.dirty_regions.insert(region_key_of(pos));
}

// Remembers the last chunk looked up, so neighbouring reads skip the map search; an absent chunk
// is remembered too. The pointer is plain and does not keep the chunk alive. After the map
// changes, or make_chunk_mut swaps in a copy, the cursor must be reset before it is used again.
const Chunk* cursor_chunk_at(ChunkCursor& cursor, BlockPos p) {
    const ChunkPos cp = chunk_pos_of(p);
    if (cursor.valid && cursor.last == cp) {
        return cursor.chunk;
    }
    auto it = cursor.chunks->find(cp);
    cursor.valid = true;
    cursor.last = cp;
    cursor.chunk = it == cursor.chunks->end() ? nullptr : it->second.chunk.get();
    return cursor.chunk;
}

std::optional<BlockId> cursor_block_at(ChunkCursor& cursor, BlockPos p) {
    const Chunk* chunk = cursor_chunk_at(cursor, p);
    if (chunk == nullptr) {
        return std::nullopt;
    }
    return chunk->block_at(local_pos_of(p));
}

}  // namespace voxel_core
