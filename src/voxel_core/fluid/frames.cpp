/*
 * Turns per-cell levels and per-column currents into compressed byte frames and back. Writers
 * build a plain payload and hand it to current_codec_compress; receivers unwrap it with open_frame
 * and check its layout before touching the caller's grid. A delta payload opens with a 128-byte
 * bitmap, and its records follow in ascending bit order without an index of their own, so writer
 * and reader must walk the bits alike. No state is kept between calls, so a level delta fits a
 * grid that equals the one it was made from.
 */
#include "voxel_core/fluid/frames.hpp"

#include <lz4.h>

#include <bit>
#include <cstring>

#include "voxel_core/fluid/fluid_chunk.hpp"

namespace voxel_core::fluid {

namespace {

__extension__ typedef unsigned __int128 U128;

// Assembled byte by byte, so p needs no alignment and the result does not depend on the host's
// byte order.
std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The payload of a frame, checked against the limit of its kind before anything is allocated.
std::expected<std::vector<std::uint8_t>, FrameError> open_frame(std::span<const std::uint8_t> frame,
                                                                std::uint32_t limit) {
    if (frame.size() < 4) return std::unexpected(FrameError{FrameErrorKind::Length, 0});
    const std::uint32_t n = get_u32(frame.data());
    if (n > limit) return std::unexpected(FrameError{FrameErrorKind::TooLarge, n});
    const auto block = frame.subspan(4);
    // LZ4 takes its sizes as int, so a block too large for the cast below is refused first.
    if (block.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
        return std::unexpected(FrameError{FrameErrorKind::Lz4, n});
    }
    std::vector<std::uint8_t> payload(n);
    // An empty vector may have a null data(), so a zero-length payload gives the decoder a real
    // address with capacity 0.
    char empty = 0;
    char* dst = n == 0 ? &empty : reinterpret_cast<char*>(payload.data());
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), dst,
                                        static_cast<int>(block.size()), static_cast<int>(n));
    if (got < 0) return std::unexpected(FrameError{FrameErrorKind::Lz4, n});
    // A block that decodes to fewer bytes than declared is refused, so callers can take
    // payload.size() as the declared length.
    if (static_cast<std::uint32_t>(got) != n) return std::unexpected(FrameError{FrameErrorKind::Length, n});
    return payload;
}

// Byte b's two nibbles as two bytes, low nibble first.
constexpr std::array<std::uint16_t, 256> NIBBLE_PAIR = [] {
    std::array<std::uint16_t, 256> t{};
    // For b = 0xA3 the entry is 0x0A03: 3 in the low byte, 10 in the high one.
    for (std::uint32_t b = 0; b < 256; ++b) t[b] = static_cast<std::uint16_t>((b & 15u) | ((b >> 4) << 8));
    return t;
}();
// Bit k of a byte as byte k of a word (0 or 1).
constexpr std::array<std::uint64_t, 256> SPREAD_BITS = [] {
    std::array<std::uint64_t, 256> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        // For b = 5, bits 0 and 2 are set and the entry is 0x10001.
        for (std::uint32_t k = 0; k < 8; ++k) t[b] |= static_cast<std::uint64_t>((b >> k) & 1u) << (8 * k);
    }
    return t;
}();
// The memcpy loads in differing_bytes and the memcpy store in fluid_levels_receive both depend on
// this order.
static_assert(std::endian::native == std::endian::little, "cell i + k is byte k of the word");

// Reads 4 bytes at 4 * w, so the payload must hold the full 128-byte bitmap; the receivers check n
// < 128 before calling it.
std::uint32_t bitmap_word(const std::uint8_t* bitmap, std::uint32_t w) { return get_u32(bitmap + 4 * w); }

// Bit x: byte x of the 32 at a and b differs; eight bytes at a time.
std::uint32_t differing_bytes(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint32_t mask = 0;
    for (std::uint32_t at = 0; at < 32; at += 8) {
        std::uint64_t va = 0;
        std::uint64_t vb = 0;
        std::memcpy(&va, a + at, 8);
        std::memcpy(&vb, b + at, 8);
        const std::uint64_t x = va ^ vb;
        // The top bit of each byte that is not 0, then those eight bits gathered into one byte.
        const std::uint64_t high = (x | ((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL)) & 0x8080808080808080ULL;
        // After the shift each byte is 0 or 1, and the multiplication moves the flag of byte j to
        // bit 56 + j. Differences in bytes 0 and 3 give 9, which then lands at bits at to at + 7
        // of the mask.
        mask |= static_cast<std::uint32_t>(((high >> 7) * 0x0102040810204080ULL) >> 56) << at;
    }
    return mask;
}

void put_bitmap(std::uint8_t* dst, const RowBitmap& bits) {
    for (std::uint32_t w = 0; w < 32; ++w) put_u32(dst + 4 * w, bits[w]);
}

}  // namespace

// out is resized and given its length prefix before payload is read, so payload must not view
// out's memory.
void current_codec_compress(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    // The capacity stays above LZ4's worst case of n + n / 255 + 16, even after 4 bytes go to the
    // prefix. For n = 1152 it is 1291, leaving 1287 where 1172 are enough.
    const std::size_t cap = static_cast<std::size_t>(n) * 110 / 100 + 24;
    out.resize(cap);
    put_u32(out.data(), n);
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(payload.data()),
                                             reinterpret_cast<char*>(out.data() + 4), static_cast<int>(n),
                                             static_cast<int>(cap - 4));
    fluid_check(written > 0, "maximum output capacity");
    out.resize(4 + static_cast<std::size_t>(written));
}

// Each differing row adds a record: a 4-byte mask of changed cells, their low nibbles two to a
// byte, then their fifth bits eight to a byte. Three changed cells take 4 + 2 + 1 = 7 bytes. A row
// takes at most 24, so 1024 rows and the bitmap reach exactly LEVEL_DELTA_LIMIT.
bool fluid_levels_pack_into(const LevelGrid& prev, const LevelGrid& next, const RowBitmap& dirty,
                            std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& frame) {
    // Room for the bitmap is reserved now and filled at the end, once it is known which dirty rows
    // really differ.
    payload.assign(128, 0);
    RowBitmap rows{};
    for (std::uint32_t w = 0; w < 32; ++w) {
        for (std::uint32_t bits = dirty[w]; bits != 0; bits &= bits - 1) {
            const std::uint32_t r = w * 32 + static_cast<std::uint32_t>(std::countr_zero(bits));
            const std::uint8_t* a = prev.data() + r * CHUNK_SIZE;
            const std::uint8_t* b = next.data() + r * CHUNK_SIZE;
            const std::uint32_t mask = differing_bytes(a, b);
            if (mask == 0) continue;
            rows[w] |= 1u << (r & 31u);
            const auto n = static_cast<std::uint32_t>(std::popcount(mask));
            const std::size_t at = payload.size();
            const std::uint32_t nib = (n + 1) / 2;
            payload.resize(at + 4 + nib + (n + 7) / 8, 0);
            // Taken after the resize, which may move the payload; the new bytes are zero, as the
            // or-ing below needs.
            std::uint8_t* rec = payload.data() + at;
            put_u32(rec, mask);
            std::uint32_t k = 0;
            for (std::uint32_t m = mask; m != 0; m &= m - 1, ++k) {
                // Levels must be at most 16: v >> 4 goes in unmasked, and a larger value would
                // spill into the bits of later cells.
                const std::uint8_t v = b[std::countr_zero(m)];
                rec[4 + (k >> 1)] |= static_cast<std::uint8_t>((v & 15u) << (4 * (k & 1u)));
                rec[4 + nib + (k >> 3)] |= static_cast<std::uint8_t>((v >> 4) << (k & 7u));
            }
        }
    }
    // Every differing row appends at least 6 bytes, so a bare bitmap means nothing changed.
    if (payload.size() == 128) return false;
    put_bitmap(payload.data(), rows);
    current_codec_compress(payload, frame);
    return true;
}

std::optional<std::vector<std::uint8_t>> fluid_levels_pack(const LevelGrid& prev, const LevelGrid& next,
                                                           const RowBitmap& dirty) {
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> frame;
    if (!fluid_levels_pack_into(prev, next, dirty, payload, frame)) return std::nullopt;
    return frame;
}

// Writes 16384 bytes of nibbles followed by 4096 bytes of fifth bits, with no bitmap or masks.
// Levels 16 and 3 in cells 0 and 1 give a first byte of 0x30 and set bit 0 of byte 16384.
std::vector<std::uint8_t> fluid_levels_pack_full(const LevelGrid& grid) {
    std::vector<std::uint8_t> payload(LEVEL_FULL_LIMIT, 0);
    // Eight cells at a time: four nibble bytes and one byte of fifth bits.
    for (std::uint32_t i = 0; i < grid.size(); i += 8) {
        const std::uint8_t* g = grid.data() + i;
        std::uint8_t fifth = 0;
        for (std::uint32_t k = 0; k < 8; ++k) fifth |= static_cast<std::uint8_t>(((g[k] >> 4) & 1u) << k);
        for (std::uint32_t k = 0; k < 4; ++k) {
            payload[(i >> 1) + k] = static_cast<std::uint8_t>((g[2 * k] & 15u) | ((g[2 * k + 1] & 15u) << 4));
        }
        payload[16384 + (i >> 3)] = fifth;
    }
    std::vector<std::uint8_t> frame;
    current_codec_compress(payload, frame);
    return frame;
}

std::expected<void, FrameError> fluid_levels_receive(std::span<const std::uint8_t> frame, bool full, LevelGrid& grid) {
    auto opened = open_frame(frame, full ? LEVEL_FULL_LIMIT : LEVEL_DELTA_LIMIT);
    if (!opened) return std::unexpected(opened.error());
    const std::vector<std::uint8_t>& p = *opened;
    const auto n = static_cast<std::uint32_t>(p.size());
    const FrameError bad{FrameErrorKind::Length, n};
    if (full) {
        if (n != LEVEL_FULL_LIMIT) return std::unexpected(bad);
        // Eight cells at a time: their nibbles as eight bytes, the fifth bits spread to bit 4 of
        // each; a level above 16 is a fifth bit over a nibble that is not 0.
        LevelGrid levels;
        for (std::uint32_t i = 0; i < CHUNK_CELLS; i += 8) {
            std::uint64_t nibbles = 0;
            for (std::uint32_t k = 0; k < 4; ++k) nibbles |= static_cast<std::uint64_t>(NIBBLE_PAIR[p[(i >> 1) + k]]) << (16 * k);
            const std::uint64_t fifth = SPREAD_BITS[p[16384 + (i >> 3)]];
            // fifth * 0x0F puts 0x0F in each byte whose fifth bit is set, so one test finds a
            // level above 16 among the eight cells.
            if ((nibbles & (fifth * 0x0F)) != 0) return std::unexpected(bad);
            const std::uint64_t v = nibbles | (fifth << 4);
            std::memcpy(levels.data() + i, &v, 8);
        }
        // Assigned after all cells have passed, so a rejected full frame leaves the grid as it
        // was.
        grid = levels;
        return {};
    }
    if (n < 128) return std::unexpected(bad);
    // Check every record before the first cell changes.
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t at = 128;
        for (std::uint32_t w = 0; w < 32; ++w) {
            for (std::uint32_t bits = bitmap_word(p.data(), w); bits != 0; bits &= bits - 1) {
                const std::uint32_t r = w * 32 + static_cast<std::uint32_t>(std::countr_zero(bits));
                // at never exceeds n here, which keeps these unsigned subtractions from wrapping;
                // both length checks must come before the reads they cover.
                if (n - at < 4) return std::unexpected(bad);
                const std::uint32_t mask = get_u32(&p[at]);
                const auto cnt = static_cast<std::uint32_t>(std::popcount(mask));
                const std::uint32_t nib = (cnt + 1) / 2;
                const std::uint32_t fifth = (cnt + 7) / 8;
                if (n - at - 4 < nib + fifth) return std::unexpected(bad);
                const std::uint8_t* rec = &p[at + 4];
                // Unused bits of the last nibble byte and the last fifth-bit byte must be 0. With
                // 3 cells, the high nibble of the second byte and bits 3 to 7 of the fifth-bit
                // byte are padding.
                if ((cnt & 1u) && (rec[nib - 1] >> 4) != 0) return std::unexpected(bad);
                if ((cnt & 7u) && (rec[nib + fifth - 1] >> (cnt & 7u)) != 0) return std::unexpected(bad);
                std::uint32_t k = 0;
                for (std::uint32_t m = mask; m != 0; m &= m - 1, ++k) {
                    const std::uint32_t v =
                        ((rec[k >> 1] >> (4 * (k & 1u))) & 15u) + 16u * ((rec[nib + (k >> 3)] >> (k & 7u)) & 1u);
                    if (v > 16) return std::unexpected(bad);
                    if (pass == 1) grid[r * CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(m))] = static_cast<std::uint8_t>(v);
                }
                at += 4 + nib + fifth;
            }
        }
        // Bytes left over after the last record reject the frame too.
        if (at != n) return std::unexpected(bad);
    }
    return {};
}

// Packs a direction in sixteenths of a turn into the high nibble and a strength of 0 to 15 into
// the low one. Direction 0 is +x, 4 is +z, 8 is -x and 12 is -z. For (0, -100) the direction is 12
// and the strength 2, giving 194.
std::uint8_t current_quantise(std::int32_t x, std::int32_t z) {
    // Widened and negated as unsigned, so the lowest int32 value has a magnitude as well.
    const std::uint64_t ax = x < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(x))
                                   : static_cast<std::uint64_t>(x);
    const std::uint64_t az = z < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(z))
                                   : static_cast<std::uint64_t>(z);
    const std::uint64_t s = ax * ax + az * az;
    if (s < 1024) return 0;
    // The strength is the length divided by 64, rounded to nearest and capped at 15, found by
    // comparing squares without a root. Length 100 passes the bound 96 but not 160, so c is 2.
    std::uint32_t c = 1;
    while (c < 15) {
        const std::uint64_t next = 64 * static_cast<std::uint64_t>(c + 1) - 32;
        if (s < next * next) break;
        ++c;
    }
    // Bounds on az / ax with 48 fraction bits, about 0.199, 0.668, 1.497 and 5.027; m counts those
    // reached, from 0 near the x axis to 4 near the z axis.
    static constexpr std::array<std::uint64_t, 4> T = {0x32EBEBC0AA62ULL, 0xAB0DC155BFCCULL, 0x17F218E25A746ULL,
                                                       0x506FFB89091DBULL};
    std::uint32_t m = 0;
    for (const std::uint64_t t : T) {
        // Cross-multiplied in 128 bits because az << 48 can need 80; with ax = 0 every bound is
        // reached and m is 4.
        if ((static_cast<U128>(az) << 48) >= static_cast<U128>(ax) * t) ++m;
    }
    std::uint32_t d = 0;
    if (x >= 0) {
        // The modulo folds m = 0 with a negative z back to direction 0 instead of 16.
        d = z >= 0 ? m : (16 - m) % 16;
    } else {
        d = z >= 0 ? 8 - m : 8 + m;
    }
    return static_cast<std::uint8_t>(d * 16 + c);
}

// Sends every column marked in changed without comparing values, so an empty bitmap still yields a
// frame. With all 1024 bits set the payload fills scratch exactly.
void fluid_current_encode(const RowBitmap& changed, const CurrentGrid& grid, std::vector<std::uint8_t>& out) {
    std::array<std::uint8_t, CURRENT_DELTA_LIMIT> scratch{};
    put_bitmap(scratch.data(), changed);
    std::size_t n = 128;
    for (std::uint32_t w = 0; w < 32; ++w) {
        for (std::uint32_t bits = changed[w]; bits != 0; bits &= bits - 1) {
            scratch[n++] = grid[w * 32 + static_cast<std::uint32_t>(std::countr_zero(bits))];
        }
    }
    current_codec_compress(std::span<const std::uint8_t>(scratch.data(), n), out);
}

std::expected<void, FrameError> fluid_current_receive(std::span<const std::uint8_t> frame, bool full,
                                                      CurrentGrid& grid) {
    auto opened = open_frame(frame, full ? CURRENT_FULL_LIMIT : CURRENT_DELTA_LIMIT);
    if (!opened) return std::unexpected(opened.error());
    const std::vector<std::uint8_t>& p = *opened;
    const auto n = static_cast<std::uint32_t>(p.size());
    const FrameError bad{FrameErrorKind::Length, n};
    if (full) {
        if (n != CURRENT_FULL_LIMIT) return std::unexpected(bad);
        std::memcpy(grid.data(), p.data(), grid.size());
        return {};
    }
    if (n < 128) return std::unexpected(bad);
    std::uint32_t set = 0;
    for (std::uint32_t w = 0; w < 32; ++w) set += static_cast<std::uint32_t>(std::popcount(bitmap_word(p.data(), w)));
    // Each set bit owns one byte, so this count settles the whole layout before the first write.
    // Any byte value is accepted as a current.
    if (set != n - 128) return std::unexpected(bad);
    std::size_t at = 128;
    for (std::uint32_t w = 0; w < 32; ++w) {
        for (std::uint32_t bits = bitmap_word(p.data(), w); bits != 0; bits &= bits - 1) {
            grid[w * 32 + static_cast<std::uint32_t>(std::countr_zero(bits))] = p[at++];
        }
    }
    return {};
}

}  // namespace voxel_core::fluid
