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

constexpr std::size_t RAW_CELLS_LENGTH = 1 + 2 * CHUNK_CELLS;

void put_u16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint16_t get_u16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

void put_words(std::uint8_t* out, std::span<const std::uint64_t> words) {
    if constexpr (std::endian::native == std::endian::little) {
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

// Word by word: the library's large-copy path (which the compiler would turn this loop into)
// runs several times slower here, on a source that is rarely 8-byte aligned.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void get_words(const std::uint8_t* in, std::span<std::uint64_t> words) {
    if constexpr (std::endian::native == std::endian::little) {
        for (std::uint64_t& w : words) {
            std::memcpy(&w, in, 8);
            in += 8;
        }
    } else {
        for (std::uint64_t& w : words) {
            w = 0;
            for (int i = 0; i < 8; ++i) {
                w |= static_cast<std::uint64_t>(*in++) << (8 * i);
            }
        }
    }
}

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

// True when every packed index is below n. Adding 2^b - n to a field carries out of it exactly
// when the field is n or more; spacing the fields out (even, then odd) keeps carries apart.
template <unsigned B>
bool indices_below_fixed(std::span<const std::uint64_t> words, std::uint32_t n) {
    constexpr std::uint64_t FIELD = (1ULL << B) - 1;
    constexpr std::uint64_t EVEN = even_fields(B, FIELD);
    const std::uint64_t add = even_fields(B, (1ULL << B) - n);
    std::uint64_t over = 0;
    for (std::uint64_t w : words) {
        over |= ((w & EVEN) + add) | (((w >> B) & EVEN) + add);
    }
    return (over & (EVEN << B)) == 0;
}

bool indices_below(std::uint8_t bits, std::span<const std::uint64_t> words, std::uint32_t n) {
    switch (bits) {
        case 1: return indices_below_fixed<1>(words, n);
        case 2: return indices_below_fixed<2>(words, n);
        case 4: return indices_below_fixed<4>(words, n);
        case 8: return indices_below_fixed<8>(words, n);
        case 16: return indices_below_fixed<16>(words, n);
        default: return false;
    }
}

std::vector<std::uint8_t> uniform_cells(std::uint16_t v) {
    return {CELLS_FORM_UNIFORM, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

struct CompactView {
    std::vector<BlockId> palette;
    std::uint8_t bits = 0;
    std::vector<std::uint64_t> words;
};

template <unsigned B>
void mark_used(std::span<const std::uint64_t> words, std::vector<std::uint8_t>& used) {
    constexpr unsigned PER = 64 / B;
    constexpr std::uint64_t FIELD = (1ULL << B) - 1;
    for (std::uint64_t w : words) {
        for (unsigned k = 0; k < PER; ++k) {
            used[(w >> (k * B)) & FIELD] = 1;
        }
    }
}

// Whether every palette slot is referenced by some cell (indices are below the palette length).
bool all_slots_used(const Chunk& chunk) {
    std::vector<std::uint8_t> used(std::size_t{1} << chunk.bits(), 0);
    switch (chunk.bits()) {
        case 1: mark_used<1>(chunk.words(), used); break;
        case 2: mark_used<2>(chunk.words(), used); break;
        case 4: mark_used<4>(chunk.words(), used); break;
        case 8: mark_used<8>(chunk.words(), used); break;
        case 16: mark_used<16>(chunk.words(), used); break;
        default: return false;
    }
    return std::all_of(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(chunk.palette().size()),
                       [](std::uint8_t u) { return u != 0; });
}

// The storage the record is written from: sorted palette of ids in use, minimal bits.
CompactView compact_for_record(const Chunk& chunk) {
    if (chunk.bits() == 0) {
        return {chunk.palette(), 0, {}};
    }
    // Chunks fresh from compaction (generated or decoded ones) are already in that form.
    const auto& pal = chunk.palette();
    const bool sorted = std::adjacent_find(pal.begin(), pal.end(), std::greater_equal<BlockId>()) == pal.end();
    if (sorted && chunk.bits() == bits_for_palette(pal.size()) && all_slots_used(chunk)) {
        return {pal, chunk.bits(), chunk.words()};
    }
    auto indices = unpack_indices(chunk.bits(), chunk.words());
    auto parts = palette_compact(chunk.palette(), indices);
    return {std::move(parts.palette), parts.bits, std::move(parts.words)};
}

}  // namespace

std::vector<std::uint8_t> encode_cells_extension(std::span<const std::uint16_t> cells, bool allow_mode2) {
    assert(cells.size() == CHUNK_CELLS);
    if (std::all_of(cells.begin(), cells.end(), [&](std::uint16_t v) { return v == cells[0]; })) {
        return uniform_cells(cells[0]);
    }
    if (allow_mode2) {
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
    if (payload.is_uniform()) {
        return uniform_cells(payload.uniform_value());
    }
    std::vector<std::uint8_t> out;
    out.reserve(1 + payload.bytes().size());
    out.push_back(CELLS_FORM_MODE2);
    out.insert(out.end(), payload.bytes().begin(), payload.bytes().end());
    return out;
}

std::vector<std::uint8_t> write_chunk_payload(const fluid::FluidCells& store) {
    if (store.compact) {
        return write_chunk_payload(*store.compact);
    }
    return encode_cells_extension(store.dense, true);
}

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
            out.cells.resize(CHUNK_CELLS);
            for (std::size_t i = 0; i < CHUNK_CELLS; ++i) {
                out.cells[i] = get_u16(&data[1 + 2 * i]);
            }
            return out;
        case CELLS_FORM_MODE2: {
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

std::vector<std::uint8_t> encode_chunk_record(const Chunk& chunk, std::optional<std::span<const std::uint8_t>> ext1,
                                              const fluid::QueuedLists* queued, std::uint8_t mode) {
    assert(mode == RECORD_MODE_EXTENDED || (!ext1 && queued == nullptr));
    const CompactView c = compact_for_record(chunk);
    const std::size_t n = c.palette.size();
    const std::size_t queued_len = queued ? fluid::queued_lists_size(*queued) : 0;
    const std::size_t size = 5 + 2 * n + 8 * c.words.size() + (ext1 ? 5 + ext1->size() : 0) +
                             (queued ? 5 + queued_len : 0);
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
    *p++ = static_cast<std::uint8_t>((ext1 ? 1 : 0) + (queued ? 1 : 0));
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
        put_u32(p, static_cast<std::uint32_t>(queued_len));
        const std::size_t header_end = static_cast<std::size_t>(p + 4 - out.data());
        out.resize(header_end);
        fluid::encode_chunk_extension(*queued, out);
        assert(out.size() == size);
    }
    return out;
}

std::vector<std::uint8_t> encode_chunk_record(const Chunk& chunk, std::span<const std::uint16_t> cells,
                                              const fluid::QueuedLists* queued, std::uint8_t mode) {
    const auto ext = encode_cells_extension(cells, false);
    return encode_chunk_record(chunk, std::span<const std::uint8_t>(ext), queued, mode);
}

std::vector<std::uint8_t> compress_blob(std::span<const std::uint8_t> bytes) {
    assert(bytes.size() <= static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE));
    const int src_size = static_cast<int>(bytes.size());
    std::vector<std::uint8_t> out(4 + static_cast<std::size_t>(LZ4_compressBound(src_size)));
    put_u32(out.data(), static_cast<std::uint32_t>(bytes.size()));
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()),
                                             reinterpret_cast<char*>(out.data() + 4), src_size,
                                             static_cast<int>(out.size() - 4));
    assert(written > 0);
    out.resize(4 + static_cast<std::size_t>(written));
    return out;
}

CodecResult<std::vector<std::uint8_t>> decompress_blob(std::span<const std::uint8_t> blob, std::uint32_t limit) {
    if (blob.size() < 4) {
        return codec_fail(CodecErrorKind::Length);
    }
    const std::uint32_t size = get_u32(blob.data());
    if (size >= limit) {
        return codec_fail(CodecErrorKind::TooLarge, size);
    }
    const std::size_t src_size = blob.size() - 4;
    if (src_size > static_cast<std::size_t>(INT_MAX)) {
        return codec_fail(CodecErrorKind::Lz4);
    }
    std::vector<std::uint8_t> out(size);
    // A zero-capacity destination would be passed as a null pointer; give LZ4 a byte to point at.
    std::uint8_t scratch = 0;
    char* dst = size == 0 ? reinterpret_cast<char*>(&scratch) : reinterpret_cast<char*>(out.data());
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(blob.data() + 4), dst,
                                        static_cast<int>(src_size), static_cast<int>(size));
    if (got < 0) {
        return codec_fail(CodecErrorKind::Lz4);
    }
    if (static_cast<std::uint32_t>(got) < size) {
        return codec_fail(CodecErrorKind::Length);
    }
    return out;
}

std::vector<std::uint8_t> encode_region_blob(const Chunk& chunk, std::optional<std::span<const std::uint8_t>> ext1,
                                             const fluid::QueuedLists* queued) {
    return compress_blob(encode_chunk_record(chunk, ext1, queued, RECORD_MODE_EXTENDED));
}

std::vector<std::uint8_t> pack_chunk_payload(const Chunk& chunk) {
    return compress_blob(encode_chunk_record(chunk, std::nullopt, nullptr, RECORD_MODE_EXTENDED));
}

const std::vector<std::uint8_t>& empty_frame_blob() {
    static const std::vector<std::uint8_t> blob = compress_blob(std::vector<std::uint8_t>(128, 0));
    return blob;
}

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
        if ((id & BLOCK_RESERVED_BIT) != 0) {
            return codec_fail(CodecErrorKind::ReservedBit, id);
        }
        if (id >= BLOCK_KIND_COUNT) {
            return codec_fail(CodecErrorKind::UnknownId, id);
        }
        palette[i] = id;
    }
    const std::size_t word_bytes = 4096u * bits;
    if (rec.size() - pos < word_bytes) {
        return short_record;
    }
    std::vector<std::uint64_t> words(512u * bits);
    get_words(&rec[pos], words);
    pos += word_bytes;
    if (rec.size() - pos < 1) {
        return short_record;
    }
    const std::uint8_t ext_count = rec[pos++];
    if (ext_count > (mode == RECORD_MODE_BLOCKS ? 0 : 2)) {
        return codec_fail(CodecErrorKind::Extensions, ext_count);
    }

    std::optional<DecodedCells> cells;
    std::optional<fluid::QueuedLists> queued;
    int last_kind = 0;
    for (std::uint8_t e = 0; e < ext_count; ++e) {
        if (rec.size() - pos < 5) {
            return short_record;
        }
        const std::uint8_t kind = rec[pos];
        const std::uint32_t len = get_u32(&rec[pos + 1]);
        pos += 5;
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
        } else {
            return codec_fail(CodecErrorKind::ExtKind, kind);
        }
        pos += len;
    }
    if (pos != rec.size()) {
        return short_record;
    }
    if (bits > 0 && n < (1u << bits) && !indices_below(bits, words, n)) {
        return codec_fail(CodecErrorKind::Index);
    }
    return DecodedChunk{chunk_from_parts(std::move(palette), bits, std::move(words)), std::move(cells),
                        std::move(queued)};
}

CodecResult<DecodedChunk> decode_chunk_blob(std::span<const std::uint8_t> blob) {
    auto record = decompress_blob(blob, RECORD_SIZE_LIMIT);
    if (!record) {
        return std::unexpected(record.error());
    }
    return decode_chunk_record(*record);
}

}  // namespace voxel_core
