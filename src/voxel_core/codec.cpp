/*
 * Turns chunks into byte records and LZ4 blobs, and parses them back with checks. On the way out a
 * chunk is first brought to its compact palette form, then written as header, palette, packed
 * words and extensions in one buffer of precomputed size, which compress_blob wraps. On the way in
 * the declared size is checked before allocation, the block is decompressed, and
 * decode_chunk_record walks the bytes with a length check ahead of the reads. Multi-byte values
 * are stored low byte first on any host. Encoders assert their preconditions, while decoders
 * report bad input as a CodecResult error.
 */
#include "voxel_core/codec.hpp"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

namespace voxel_core {
namespace {

// One form byte, then two bytes per cell: 65537 bytes for 32768 cells.
constexpr std::size_t RAW_CELLS_LENGTH = 1 + 2 * CHUNK_CELLS;

void put_u16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

// Low byte first: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint16_t get_u16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }

// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t get_u32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

void put_words(std::uint8_t* out, std::span<const std::uint64_t> words) {
    if constexpr (std::endian::native == std::endian::little) {
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!words.empty()) {
            std::memcpy(out, words.data(), words.size() * 8);
        }
    } else {
        for (std::uint64_t w : words) {
            for (int i = 0; i < 8; ++i) {
                *out++ = static_cast<std::uint8_t>(w >> (8 * i));
            }
        }
    }
}

// The nonzero widths all divide 64, so an index never straddles two words. Passing this check also
// bounds the later shift by `bits`.
bool valid_bits(std::uint8_t bits) {
    return bits == 0 || bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// A b-bit pattern repeated in every second field of a word (fields 0, 2, 4, ...).
constexpr std::uint64_t even_fields(unsigned b, std::uint64_t pattern) {
    std::uint64_t out = 0;
    for (unsigned shift = 0; shift < 64; shift += 2 * b) {
        out |= pattern << shift;
    }
    return out;
}

// Goes through memcpy or single bytes because `in` may have any alignment; a direct 64-bit read
// would need an aligned address.
std::uint64_t load_u64(const std::uint8_t* in) {
    std::uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&w, in, 8);
    } else {
        for (int i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    }
    return w;
}

// Copies the packed words out of the record and tells whether every index is below n, in one
// pass. Adding 2^b - n to a field carries out of it exactly when the field is n or more; spacing
// the fields out (even, then odd) keeps carries apart. Word by word: the library's large-copy
// path (which the compiler would turn this loop into) runs several times slower here, on a
// source that is rarely 8-byte aligned.
template <unsigned B>
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
bool read_words_fixed(const std::uint8_t* in, std::span<std::uint64_t> words, std::uint32_t n) {
    constexpr std::uint64_t FIELD = (1ULL << B) - 1;
    constexpr std::uint64_t EVEN = even_fields(B, FIELD);
    // With B = 4 and n = 10 the addend is 6: index 9 gives 15 and stays in its field, index 10
    // gives 16 and sets the lowest bit of the field above. When n fills the whole range of B bits
    // no index can be too large, so adding 0 leaves the carry bits clear.
    const std::uint64_t add = n < (1u << B) ? even_fields(B, (1ULL << B) - n) : 0;
    std::uint64_t over = 0;
    for (std::uint64_t& w : words) {
        const std::uint64_t v = load_u64(in);
        in += 8;
        w = v;
        // The odd fields are shifted down onto the even positions, so both halves share one addend
        // and one carry mask. Failures are gathered with OR instead of leaving early: the words
        // are copied in full even when the answer is false, and the caller must then discard them.
        over |= ((v & EVEN) + add) | (((v >> B) & EVEN) + add);
    }
    return (over & (EVEN << B)) == 0;
}

// Picks the fixed-width reader so that masks and shifts are compile-time constants. `in` must hold
// 8 bytes for each element of `words`.
bool read_words(std::uint8_t bits, const std::uint8_t* in, std::span<std::uint64_t> words, std::uint32_t n) {
    switch (bits) {
        case 1: return read_words_fixed<1>(in, words, n);
        case 2: return read_words_fixed<2>(in, words, n);
        case 4: return read_words_fixed<4>(in, words, n);
        case 8: return read_words_fixed<8>(in, words, n);
        case 16: return read_words_fixed<16>(in, words, n);
        default: return true;  // 0 bits: no words, the one index is 0
    }
}

// The three-byte form: 0x0102 becomes the form byte, then 02, 01.
std::vector<std::uint8_t> uniform_cells(std::uint16_t v) {
    return {CELLS_FORM_UNIFORM, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

// The storage a record is written from. Chunks already in record form are referenced, not copied.
struct CompactView {
    // The spans point either into the chunk, which must then outlive the view, or into `owned`.
    std::span<const BlockId> palette;
    std::uint8_t bits = 0;
    std::span<const std::uint64_t> words;
    CompactedParts owned;  // holds the compacted storage when the chunk needed it
};

// Whether every one of the first `n` palette slots is referenced by some cell. Runs of equal words
// (whole rows of stone or air) are looked at once, and the walk ends as soon as all are seen.
template <unsigned B>
bool slots_used_fixed(std::span<const std::uint64_t> words, std::size_t n) {
    constexpr unsigned PER = 64 / B;
    constexpr std::uint64_t FIELD = (1ULL << B) - 1;
    // The complement differs from the first word, so that word is not skipped as a repeat. `words`
    // must not be empty.
    std::uint64_t previous = ~words[0];
    if constexpr (B <= 4) {
        // At most 16 slots: the seen set lives in a register.
        const std::uint32_t all = static_cast<std::uint32_t>((1ULL << n) - 1);
        std::uint32_t seen = 0;
        for (std::uint64_t w : words) {
            if (w == previous) continue;
            previous = w;
            for (unsigned k = 0; k < PER; ++k) seen |= 1u << ((w >> (k * B)) & FIELD);
            if ((seen & all) == all) return true;
        }
        return false;
    } else {
        // Wider indices need a table of 2^B flags. Counting first sightings lets the walk stop at
        // the n-th distinct slot without rescanning the flags.
        std::vector<std::uint8_t> used(std::size_t{1} << B, 0);
        std::size_t seen_count = 0;
        for (std::uint64_t w : words) {
            if (w == previous) continue;
            previous = w;
            for (unsigned k = 0; k < PER; ++k) {
                const auto slot = static_cast<std::size_t>((w >> (k * B)) & FIELD);
                if (slot < n && used[slot] == 0) {
                    used[slot] = 1;
                    if (++seen_count == n) return true;
                }
            }
        }
        return false;
    }
}

// Zero bits falls to the default and gives false; compact_for_record handles that width before
// asking.
bool all_slots_used(const Chunk& chunk) {
    const std::size_t n = chunk.palette().size();
    switch (chunk.bits()) {
        case 1: return slots_used_fixed<1>(chunk.words(), n);
        case 2: return slots_used_fixed<2>(chunk.words(), n);
        case 4: return slots_used_fixed<4>(chunk.words(), n);
        case 8: return slots_used_fixed<8>(chunk.words(), n);
        case 16: return slots_used_fixed<16>(chunk.words(), n);
        default: return false;
    }
}

// The sorted palette of ids in use with the fewest bits: chunks fresh from compaction (generated
// or decoded ones) are already in that form.
CompactView compact_for_record(const Chunk& chunk) {
    const auto& pal = chunk.palette();
    // A chunk of zero bits has no index words, so its palette is written as it stands.
    if (chunk.bits() == 0) {
        return {pal, 0, {}, {}};
    }
    // Looks for a neighbour pair that is not strictly ascending, so a duplicate counts as unsorted
    // too: 3, 3, 7 fails just as 7, 3 does.
    const bool sorted = std::adjacent_find(pal.begin(), pal.end(), std::greater_equal<BlockId>()) == pal.end();
    // The cheap tests come first, as all_slots_used may have to walk all the words. All three must
    // hold: an unused id or a wider index than needed also sends the chunk through
    // palette_compact.
    if (sorted && chunk.bits() == bits_for_palette(pal.size()) && all_slots_used(chunk)) {
        return {pal, chunk.bits(), chunk.words(), {}};
    }
    CompactView view;
    view.owned = palette_compact(pal, unpack_indices(chunk.bits(), chunk.words()));
    view.palette = view.owned.palette;
    view.bits = view.owned.bits;
    view.words = view.owned.words;
    return view;
}

}  // namespace

// `cells` must hold exactly CHUNK_CELLS values. Forms are tried from the smallest, and raw is the
// fallback that can hold any values.
std::vector<std::uint8_t> encode_cells_extension(std::span<const std::uint16_t> cells, bool allow_mode2) {
    assert(cells.size() == CHUNK_CELLS);
    if (std::all_of(cells.begin(), cells.end(), [&](std::uint16_t v) { return v == cells[0]; })) {
        return uniform_cells(cells[0]);
    }
    if (allow_mode2) {
        // An empty result means the values do not fit the column dictionary, and control falls
        // through to the raw form.
        if (auto payload = mode2_encode(cells)) {
            std::vector<std::uint8_t> out;
            out.reserve(1 + payload->bytes().size());
            out.push_back(CELLS_FORM_MODE2);
            out.insert(out.end(), payload->bytes().begin(), payload->bytes().end());
            return out;
        }
    }
    std::vector<std::uint8_t> out(RAW_CELLS_LENGTH);
    out[0] = CELLS_FORM_RAW;
    for (std::size_t i = 0; i < CHUNK_CELLS; ++i) {
        put_u16(&out[1 + 2 * i], cells[i]);
    }
    return out;
}

std::vector<std::uint8_t> write_chunk_payload(const Mode2Payload& payload) {
    // A uniform payload takes the short form here, so the same values give the same three bytes as
    // encode_cells_extension.
    if (payload.is_uniform()) {
        return uniform_cells(payload.uniform_value());
    }
    std::vector<std::uint8_t> out;
    out.reserve(1 + payload.bytes().size());
    out.push_back(CELLS_FORM_MODE2);
    out.insert(out.end(), payload.bytes().begin(), payload.bytes().end());
    return out;
}

// The compact form wins when present; only without it is `dense` read, and it must then hold the
// full CHUNK_CELLS values.
std::vector<std::uint8_t> write_chunk_payload(const fluid::FluidCells& store) {
    if (store.compact) {
        return write_chunk_payload(*store.compact);
    }
    return encode_cells_extension(store.dense, true);
}

// The first byte selects the form. Uniform and raw data must have their exact length, so surplus
// bytes are refused just like missing ones. Every failure gives ExtData.
CodecResult<DecodedCells> decode_cells_extension(std::span<const std::uint8_t> data) {
    const auto bad = codec_fail(CodecErrorKind::ExtData);
    if (data.empty()) {
        return bad;
    }
    DecodedCells out;
    switch (data[0]) {
        case CELLS_FORM_UNIFORM:
            if (data.size() != 3) {
                return bad;
            }
            out.cells.assign(CHUNK_CELLS, get_u16(&data[1]));
            out.uniform = true;
            return out;
        case CELLS_FORM_RAW:
            if (data.size() != RAW_CELLS_LENGTH) {
                return bad;
            }
            // `uniform` stays false for raw data even if the values happen to be equal, so such a
            // result does not compare equal to the same cells decoded from the uniform form.
            out.cells.resize(CHUNK_CELLS);
            for (std::size_t i = 0; i < CHUNK_CELLS; ++i) {
                out.cells[i] = get_u16(&data[1 + 2 * i]);
            }
            return out;
        case CELLS_FORM_MODE2: {
            // mode2_parse gets the data without the form byte, mirroring the encoders, which put
            // that byte in front of the payload.
            auto payload = mode2_parse(data.subspan(1));
            if (!payload) {
                return bad;
            }
            out.cells = mode2_decode(*payload);
            out.uniform = payload->is_uniform();
            return out;
        }
        default:
            return bad;
    }
}

// Sizes the whole record first, then fills it through the running pointer `p`. Any change to the
// layout has to be made in the size formula, in the writes below and in decode_chunk_record
// together.
std::vector<std::uint8_t> encode_chunk_record(const Chunk& chunk, std::optional<std::span<const std::uint8_t>> ext1,
                                              const fluid::QueuedLists* queued, std::uint8_t mode,
                                              const EditMarks* edits) {
    assert(mode == RECORD_MODE_EXTENDED || (!ext1 && queued == nullptr && edits == nullptr));
    const std::vector<std::uint8_t> marks = edits != nullptr ? encode_edit_marks(*edits) : std::vector<std::uint8_t>{};
    const CompactView c = compact_for_record(chunk);
    const std::size_t n = c.palette.size();
    const std::size_t queued_len = queued ? fluid::queued_lists_size(*queued) : 0;
    // The 5 fixed bytes are mode, bits, the two-byte palette length and the extension count; each
    // extension adds a kind byte and a four-byte length to its data. A chunk of one id without
    // extensions takes 5 + 2 = 7 bytes; 16 ids at 4 bits take 5 + 32 + 16384 = 16421.
    const std::size_t size = 5 + 2 * n + 8 * c.words.size() + (ext1 ? 5 + ext1->size() : 0) +
                             (queued ? 5 + queued_len : 0) + (edits != nullptr ? 5 + marks.size() : 0);
    std::vector<std::uint8_t> out(size);
    std::uint8_t* p = out.data();
    *p++ = mode;
    *p++ = c.bits;
    put_u16(p, static_cast<std::uint16_t>(n));
    p += 2;
    for (BlockId id : c.palette) {
        put_u16(p, id);
        p += 2;
    }
    put_words(p, c.words);
    p += 8 * c.words.size();
    *p++ = static_cast<std::uint8_t>((ext1 ? 1 : 0) + (queued ? 1 : 0) + (edits != nullptr ? 1 : 0));
    // Extensions go out in ascending kind order, 1, 2, 3, because the decoder refuses any other
    // order.
    if (ext1) {
        *p++ = 1;
        put_u32(p, static_cast<std::uint32_t>(ext1->size()));
        p += 4;
        if (!ext1->empty()) {
            std::memcpy(p, ext1->data(), ext1->size());
        }
        p += ext1->size();
    }
    if (queued) {
        *p++ = 2;
        // The length is written before the lists are encoded, so queued_lists_size must agree with
        // what encode_chunk_extension appends.
        put_u32(p, static_cast<std::uint32_t>(queued_len));
        const std::size_t header_end = static_cast<std::size_t>(p + 4 - out.data());
        // encode_chunk_extension appends to the vector, so the vector is cut back to end right
        // after the length field. Afterwards it is restored to full size, and `p` is taken afresh
        // from data() since appending and resizing may move the buffer.
        out.resize(header_end);
        fluid::encode_chunk_extension(*queued, out);
        // The lists were appended; the marks follow them.
        const std::size_t lists_end = out.size();
        out.resize(size);
        p = out.data() + lists_end;
    }
    if (edits != nullptr) {
        *p++ = 3;
        put_u32(p, static_cast<std::uint32_t>(marks.size()));
        p += 4;
        std::memcpy(p, marks.data(), marks.size());
        p += marks.size();
    }
    // Catches a size formula that disagrees with the bytes written.
    assert(p == out.data() + out.size());
    return out;
}

std::vector<std::uint8_t> encode_chunk_record(const Chunk& chunk, std::span<const std::uint16_t> cells,
                                              const fluid::QueuedLists* queued, std::uint8_t mode) {
    // `ext` is a local that the record only borrows as a span; it lives until the bytes have been
    // copied in.
    const auto ext = encode_cells_extension(cells, false);
    return encode_chunk_record(chunk, std::span<const std::uint8_t>(ext), queued, mode);
}

std::vector<std::uint8_t> compress_blob(std::span<const std::uint8_t> bytes) {
    assert(bytes.size() <= static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE));
    const int src_size = static_cast<int>(bytes.size());
    // LZ4_compressBound is the worst-case output for this input size, so the block cannot run out
    // of room. The unused tail is cut off below.
    std::vector<std::uint8_t> out(4 + static_cast<std::size_t>(LZ4_compressBound(src_size)));
    put_u32(out.data(), static_cast<std::uint32_t>(bytes.size()));
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()),
                                             reinterpret_cast<char*>(out.data() + 4), src_size,
                                             static_cast<int>(out.size() - 4));
    assert(written > 0);
    out.resize(4 + static_cast<std::size_t>(written));
    return out;
}

namespace {

// The declared size of a blob, checked against `limit` before anything is allocated.
CodecResult<std::uint32_t> blob_size(std::span<const std::uint8_t> blob, std::uint32_t limit) {
    if (blob.size() < 4) {
        return codec_fail(CodecErrorKind::Length);
    }
    const std::uint32_t size = get_u32(blob.data());
    // The limit itself is refused too: with a limit of 100, a declared 99 is the largest accepted.
    if (size >= limit) {
        return codec_fail(CodecErrorKind::TooLarge, size);
    }
    // LZ4 takes lengths as int, so a longer block could not be passed on.
    if (blob.size() - 4 > static_cast<std::size_t>(INT_MAX)) {
        return codec_fail(CodecErrorKind::Lz4);
    }
    return size;
}

// Decompresses into `out`, which holds exactly the declared size.
CodecResult<void> decompress_into(std::span<const std::uint8_t> blob, std::span<std::uint8_t> out) {
    // A zero-capacity destination would be passed as a null pointer; give LZ4 a byte to point at.
    std::uint8_t scratch = 0;
    char* dst = out.empty() ? reinterpret_cast<char*>(&scratch) : reinterpret_cast<char*>(out.data());
    // The capacity is the declared size, so a block that would produce more fails inside LZ4 with
    // a negative result. One that produces less comes back as a smaller count and is caught
    // separately below.
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(blob.data() + 4), dst,
                                        static_cast<int>(blob.size() - 4), static_cast<int>(out.size()));
    if (got < 0) {
        return codec_fail(CodecErrorKind::Lz4);
    }
    if (static_cast<std::size_t>(got) < out.size()) {
        return codec_fail(CodecErrorKind::Length);
    }
    return {};
}

}  // namespace

CodecResult<std::vector<std::uint8_t>> decompress_blob(std::span<const std::uint8_t> blob, std::uint32_t limit) {
    const auto size = blob_size(blob, limit);
    if (!size) return std::unexpected(size.error());
    // The declared size is below `limit` by now, which bounds this allocation whatever the prefix
    // says.
    std::vector<std::uint8_t> out(*size);
    if (auto ok = decompress_into(blob, out); !ok) return std::unexpected(ok.error());
    return out;
}

// The number is returned as stored, with no limit applied; a caller has to bound it before
// allocating from it.
std::optional<std::uint32_t> blob_stated_size(std::span<const std::uint8_t> blob) {
    if (blob.size() < 4) return std::nullopt;
    return get_u32(blob.data());
}

// Unlike decompress_blob, this ignores the stated size: filling only part of `out` is a success,
// and the returned count tells how much of it is valid.
std::optional<std::size_t> blob_block_into(std::span<const std::uint8_t> blob, std::span<std::uint8_t> out) {
    const std::size_t src = blob.size() < 4 ? 0 : blob.size() - 4;
    if (blob.size() < 4 || src > static_cast<std::size_t>(INT_MAX) || out.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    // With no room to write, the answer is 0 and the block is not looked at, so a broken one goes
    // unnoticed here.
    if (out.empty()) return std::size_t{0};
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(blob.data() + 4), reinterpret_cast<char*>(out.data()),
                                        static_cast<int>(src), static_cast<int>(out.size()));
    if (got < 0) return std::nullopt;
    return static_cast<std::size_t>(got);
}

std::vector<std::uint8_t> encode_region_blob(const Chunk& chunk, std::optional<std::span<const std::uint8_t>> ext1,
                                             const fluid::QueuedLists* queued, const EditMarks* edits) {
    return compress_blob(encode_chunk_record(chunk, ext1, queued, RECORD_MODE_EXTENDED, edits));
}

std::vector<std::uint8_t> pack_chunk_payload(const Chunk& chunk) {
    return compress_blob(encode_chunk_record(chunk, std::nullopt, nullptr, RECORD_MODE_EXTENDED));
}

const std::vector<std::uint8_t>& empty_frame_blob() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the returned reference stays valid while the program runs.
    static const std::vector<std::uint8_t> blob = compress_blob(std::vector<std::uint8_t>(128, 0));
    return blob;
}

// Parses front to back with `pos` never beyond the end, so `rec.size() - pos` cannot wrap. The
// order of the checks decides which error a record with several faults reports.
CodecResult<DecodedChunk> decode_chunk_record(std::span<const std::uint8_t> rec) {
    const auto short_record = codec_fail(CodecErrorKind::Length);
    if (rec.empty()) {
        return short_record;
    }
    const std::uint8_t mode = rec[0];
    if (mode != RECORD_MODE_BLOCKS && mode != RECORD_MODE_EXTENDED) {
        return codec_fail(CodecErrorKind::Format, mode);
    }
    if (rec.size() < 2) {
        return short_record;
    }
    const std::uint8_t bits = rec[1];
    if (!valid_bits(bits)) {
        return codec_fail(CodecErrorKind::Bits, bits);
    }
    if (rec.size() < 4) {
        return short_record;
    }
    const std::uint32_t n = get_u16(&rec[2]);
    // Zero bits allows one id, 4 bits allows 16. At 16 bits the cap is 32768 rather than 65536, as
    // a chunk has no more cells than that to refer to ids.
    const std::uint32_t max_n = std::min<std::uint32_t>(1u << bits, 32768u);
    if (n == 0 || n > max_n) {
        return codec_fail(CodecErrorKind::PaletteLen, n);
    }
    std::size_t pos = 4;
    std::vector<BlockId> palette(n);
    for (std::uint32_t i = 0; i < n; ++i, pos += 2) {
        if (rec.size() - pos < 2) {
            return short_record;
        }
        const BlockId id = get_u16(&rec[pos]);
        // Tested ahead of the range check so that an id with this bit set is reported as
        // ReservedBit, whatever its size.
        if ((id & BLOCK_RESERVED_BIT) != 0) {
            return codec_fail(CodecErrorKind::ReservedBit, id);
        }
        if (id >= BLOCK_KIND_COUNT) {
            return codec_fail(CodecErrorKind::UnknownId, id);
        }
        palette[i] = id;
    }
    // 32768 indices of `bits` bits are 4096 * bits bytes, or 512 * bits words: 16384 bytes and
    // 2048 words at 4 bits.
    const std::size_t word_bytes = 4096u * bits;
    if (rec.size() - pos < word_bytes) {
        return short_record;
    }
    std::vector<std::uint64_t> words(512u * bits);
    // The verdict on the indices is kept for the end, so a truncated record or a bad extension is
    // reported before an index out of range.
    const bool indices_ok = read_words(bits, &rec[pos], words, n);
    pos += word_bytes;
    if (rec.size() - pos < 1) {
        return short_record;
    }
    const std::uint8_t ext_count = rec[pos++];
    if (ext_count > (mode == RECORD_MODE_BLOCKS ? 0 : 3)) {
        return codec_fail(CodecErrorKind::Extensions, ext_count);
    }

    std::optional<DecodedCells> cells;
    std::optional<fluid::QueuedLists> queued;
    std::optional<EditMarks> edits;
    // Starting at 0 and demanding a strictly greater kind refuses kind 0, repeats and wrong order
    // in one test: 1, 3 passes, while 3, 1 and 2, 2 fail.
    int last_kind = 0;
    for (std::uint8_t e = 0; e < ext_count; ++e) {
        if (rec.size() - pos < 5) {
            return short_record;
        }
        const std::uint8_t kind = rec[pos];
        const std::uint32_t len = get_u32(&rec[pos + 1]);
        pos += 5;
        // Compares against the bytes left instead of computing pos + len, which could wrap where
        // size_t has 32 bits.
        if (rec.size() - pos < len) {
            return short_record;
        }
        if (kind <= last_kind) {
            return codec_fail(CodecErrorKind::ExtKind, kind);
        }
        last_kind = kind;
        const auto data = rec.subspan(pos, len);
        if (kind == 1) {
            auto decoded = decode_cells_extension(data);
            if (!decoded) return std::unexpected(decoded.error());
            cells = std::move(*decoded);
        } else if (kind == 2) {
            auto decoded = fluid::decode_chunk_extension(data);
            if (!decoded) return std::unexpected(decoded.error());
            queued = std::move(*decoded);
        } else if (kind == 3) {
            auto decoded = decode_edit_marks(data);
            if (!decoded) return std::unexpected(decoded.error());
            edits = std::move(*decoded);
        } else {
            return codec_fail(CodecErrorKind::ExtKind, kind);
        }
        pos += len;
    }
    // Bytes left over after the last extension are an error too, reported as Length.
    if (pos != rec.size()) {
        return short_record;
    }
    if (!indices_ok) {
        return codec_fail(CodecErrorKind::Index);
    }
    // Reached only with indices below the palette length and known ids.
    return DecodedChunk{chunk_from_parts(std::move(palette), bits, std::move(words)), std::move(cells),
                        std::move(queued), std::move(edits)};
}

// A declared size of 0 still allocates one byte, and the empty span then makes decode_chunk_record
// answer with Length.
CodecResult<DecodedChunk> decode_chunk_blob(std::span<const std::uint8_t> blob) {
    const auto size = blob_size(blob, RECORD_SIZE_LIMIT);
    if (!size) return std::unexpected(size.error());
    // The record lives only until it is parsed: LZ4 writes every byte, so it needs no zero fill.
    const auto record = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(*size, 1));
    const std::span<std::uint8_t> bytes(record.get(), *size);
    if (auto ok = decompress_into(blob, bytes); !ok) return std::unexpected(ok.error());
    return decode_chunk_record(bytes);
}

}  // namespace voxel_core
