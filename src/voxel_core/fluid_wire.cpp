/*
 * Unpacks compressed fluid frames into the caller's level and current buffers, or answers why a
 * frame was refused. Both decoders pass the payload through open_frame, which bounds the stated
 * size and decompresses into a stack buffer, then check the layout there and write the caller's
 * buffer last. That order keeps the buffer unchanged on refusal, so any new check belongs before
 * the first write.
 */
#include "voxel_core/fluid_wire.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <variant>

#include "voxel_core/codec.hpp"

namespace voxel_core {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

FluidWireError wire_fail(FluidWireErrorKind kind, std::uint32_t stated = 0) { return FluidWireError{kind, stated}; }

// The block behind the u32 prefix into `out` (capacity: the stated size, checked by the caller).
// Answers the decoded size or the error.
std::variant<std::uint32_t, FluidWireError> open_frame(std::span<const std::uint8_t> payload, std::uint32_t limit,
                                                       std::span<std::uint8_t> out) {
    const auto stated = blob_stated_size(payload);
    if (!stated) return wire_fail(FluidWireErrorKind::Length);
    // Must come before out.first, which requires a count within the span; both callers pass a
    // limit no larger than their buffer.
    if (*stated > limit) return wire_fail(FluidWireErrorKind::TooLarge, *stated);
    const auto got = blob_block_into(payload, out.first(*stated));
    if (!got) return wire_fail(FluidWireErrorKind::Lz4);
    return static_cast<std::uint32_t>(*got);
}

std::uint32_t half_bytes(std::uint32_t n) { return (n + 1) / 2; }
std::uint32_t bit_bytes(std::uint32_t n) { return (n + 7) / 8; }

// Joins value k from its nibble and its fifth bit, which lies behind all the nibble bytes. With
// present = 5 there are three nibble bytes, so k = 4 takes the low half of byte 2 and bit 4 of
// byte 3. Nothing is bounds-checked here.
std::uint8_t packed_level(std::span<const std::uint8_t> bytes, std::uint32_t present, std::uint32_t k) {
    const std::uint8_t low = (k % 2 == 0) ? (bytes[k / 2] & 0x0F) : (bytes[k / 2] >> 4);
    const std::uint8_t high = (bytes[half_bytes(present) + k / 8] >> (k % 8)) & 1u;
    return static_cast<std::uint8_t>(low | high << 4);
}

bool map_bit(std::span<const std::uint8_t> map, std::uint32_t i) { return ((map[i / 8] >> (i % 8)) & 1u) != 0; }

}  // namespace

std::string fluid_wire_error_debug(const FluidWireError& e) {
    switch (e.kind) {
        case FluidWireErrorKind::TooLarge: return "TooLarge(" + std::to_string(e.stated) + ")";
        case FluidWireErrorKind::Lz4: return "Lz4";
        case FluidWireErrorKind::Length: return "Length";
    }
    return "Length";
}

bool packed_levels_read(std::span<const std::uint8_t> bytes, std::uint32_t n) {
    const std::uint32_t halves = half_bytes(n);
    // The exact length comes first because packed_level indexes unchecked. With n = 0 an empty
    // record passes, and the n % 8 test below keeps back() from being called on it.
    if (bytes.size() != halves + bit_bytes(n)) return false;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (packed_level(bytes, n, k) > MAX_FLUID_LEVEL) return false;
    }
    // With n = 5 the padding is the high half of the third nibble byte and bits 5 to 7 of the last
    // byte.
    if (n % 2 == 1 && (bytes[halves - 1] >> 4) != 0) return false;
    if (n % 8 != 0 && (bytes.back() >> (n % 8)) != 0) return false;
    return true;
}

FluidWireStatus fluid_levels_unpack(std::span<const std::uint8_t> payload, bool full,
                                    std::span<std::uint8_t, 32768> levels) {
    // Large enough for both forms; the biggest delta is 128 map bytes plus 1024 rows of 4 + 16 + 4
    // bytes, 24704 in all.
    std::array<std::uint8_t, LEVEL_FRAME_DELTA_MAX> buf;
    auto opened = open_frame(payload, full ? LEVEL_FRAME_FULL_BYTES : LEVEL_FRAME_DELTA_MAX, buf);
    if (auto* e = std::get_if<FluidWireError>(&opened)) return *e;
    const std::uint32_t m = std::get<std::uint32_t>(opened);
    const std::span<const std::uint8_t> frame(buf.data(), m);

    if (full) {
        if (m != LEVEL_FRAME_FULL_BYTES) return wire_fail(FluidWireErrorKind::Length);
        // Eight cells at a time: four nibble bytes and one byte of fifth bits. A level above 16
        // is a fifth bit over a non-zero nibble.
        const std::uint8_t* nibbles = frame.data();
        const std::uint8_t* fifths = frame.data() + 16384;
        for (std::uint32_t g = 0; g < 4096; ++g) {
            std::uint8_t nonzero = 0;
            for (std::uint32_t k = 0; k < 4; ++k) {
                const std::uint8_t b = nibbles[g * 4 + k];
                // Bit j stands for cell j of the group, the same order as in the fifths byte, so
                // one AND tests eight cells. Level 16 has nibble 0 and passes; 17 would have
                // nibble 1 and is refused.
                nonzero = static_cast<std::uint8_t>(nonzero | ((b & 0x0F) != 0) << (2 * k) | ((b >> 4) != 0) << (2 * k + 1));
            }
            if ((nonzero & fifths[g]) != 0) return wire_fail(FluidWireErrorKind::Length);
        }
        for (std::uint32_t g = 0; g < 4096; ++g) {
            const std::uint8_t high = fifths[g];
            for (std::uint32_t k = 0; k < 4; ++k) {
                const std::uint8_t b = nibbles[g * 4 + k];
                levels[g * 8 + 2 * k] = static_cast<std::uint8_t>((b & 0x0F) | ((high >> (2 * k)) & 1u) << 4);
                levels[g * 8 + 2 * k + 1] = static_cast<std::uint8_t>((b >> 4) | ((high >> (2 * k + 1)) & 1u) << 4);
            }
        }
        return std::nullopt;
    }

    if (m < FRAME_MAP_BYTES) return wire_fail(FluidWireErrorKind::Length);
    const auto map = frame.first(FRAME_MAP_BYTES);
    std::size_t at = FRAME_MAP_BYTES;
    for (std::uint32_t r = 0; r < 1024; ++r) {
        if (!map_bit(map, r)) continue;
        // Since at never passes m, the unsigned difference cannot wrap.
        if (m - at < 4) return wire_fail(FluidWireErrorKind::Length);
        const std::uint32_t n = static_cast<std::uint32_t>(std::popcount(le32(frame.data() + at)));
        at += 4;
        const std::uint32_t len = half_bytes(n) + bit_bytes(n);
        if (m - at < len) return wire_fail(FluidWireErrorKind::Length);
        if (!packed_levels_read(frame.subspan(at, len), n)) return wire_fail(FluidWireErrorKind::Length);
        at += len;
    }
    if (at != m) return wire_fail(FluidWireErrorKind::Length);

    // The second pass indexes without bounds tests because the first has checked every record's
    // length. Unmapped rows and cells with a clear mask bit keep their old level.
    at = FRAME_MAP_BYTES;
    for (std::uint32_t r = 0; r < 1024; ++r) {
        if (!map_bit(map, r)) continue;
        const std::uint32_t mask = le32(frame.data() + at);
        at += 4;
        const std::uint32_t n = static_cast<std::uint32_t>(std::popcount(mask));
        const auto record = frame.subspan(at, half_bytes(n) + bit_bytes(n));
        std::uint32_t k = 0;
        for (std::uint32_t x = 0; x < 32; ++x) {
            if (((mask >> x) & 1u) == 0) continue;
            // k counts present cells, not x: mask 0b1010 puts value 0 at x = 1 and value 1 at x =
            // 3.
            levels[r * 32 + x] = packed_level(record, n, k++);
        }
        at += record.size();
    }
    return std::nullopt;
}

FluidWireStatus fluid_current_decode(std::span<const std::uint8_t> payload, bool full,
                                     std::span<std::uint8_t, 1024> currents) {
    std::array<std::uint8_t, CURRENT_FRAME_DELTA_MAX> buf;
    const std::uint32_t limit = full ? CURRENT_FRAME_FULL_BYTES : CURRENT_FRAME_DELTA_MAX;
    auto opened = open_frame(payload, limit, buf);
    if (auto* e = std::get_if<FluidWireError>(&opened)) return *e;
    const std::uint32_t stated = *blob_stated_size(payload);
    if (std::get<std::uint32_t>(opened) != stated) return wire_fail(FluidWireErrorKind::Length);
    if (full) {
        if (stated != CURRENT_FRAME_FULL_BYTES) return wire_fail(FluidWireErrorKind::Length);
        std::copy_n(buf.begin(), currents.size(), currents.begin());
        return std::nullopt;
    }
    if (stated < FRAME_MAP_BYTES) return wire_fail(FluidWireErrorKind::Length);
    const std::span<const std::uint8_t> map(buf.data(), FRAME_MAP_BYTES);
    std::uint32_t present = 0;
    for (std::uint8_t b : map) present += static_cast<std::uint32_t>(std::popcount(b));
    // One byte must follow per set map bit, which keeps buf[at++] below inside the decoded bytes:
    // three set bits need a stated size of 131.
    if (present != stated - FRAME_MAP_BYTES) return wire_fail(FluidWireErrorKind::Length);
    std::size_t at = FRAME_MAP_BYTES;
    for (std::uint32_t c = 0; c < currents.size(); ++c) {
        if (map_bit(map, c)) currents[c] = buf[at++];
    }
    return std::nullopt;
}

}  // namespace voxel_core
