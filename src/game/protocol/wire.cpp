/*
 * Holds the Cursor reads that are too long for the header, along with the error names. text and
 * byte_list take a varint length, compare it with the bytes left, and only then copy the data out.
 */
#include "game/protocol/wire.hpp"

#include <bit>

#include "base/utf8.hpp"

namespace game::protocol {

std::string_view wire_error_name(WireError error) {
    switch (error) {
        case WireError::Truncated: return "Truncated";
        case WireError::OverlongVarint: return "OverlongVarint";
        case WireError::InvalidBool: return "InvalidBool";
        case WireError::InvalidUtf8: return "InvalidUtf8";
        case WireError::InvalidOptionTag: return "InvalidOptionTag";
        case WireError::InvalidValue: return "InvalidValue";
    }
    return "unknown";
}

// last_max is the largest final byte that fits the width. For u32, four bytes carry 28 bits, so
// the fifth may hold 4 more, at most 15. AC 02 decodes as 44 + (2 << 7) = 300.
std::uint64_t Cursor::varint(int max_bytes, std::uint8_t last_max) {
    if (failed_) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < max_bytes; ++i) {
        if (pos_ >= data_.size()) {
            fail(WireError::Truncated);
            return 0;
        }
        std::uint8_t b = data_[pos_++];
        if (i == max_bytes - 1) {
            // The last permitted byte may carry only the bits left in the width, and no
            // continuation.
            if (b > last_max) {
                fail(WireError::OverlongVarint);
                return 0;
            }
            return value | (std::uint64_t{b} << (7 * i));
        }
        value |= std::uint64_t{static_cast<std::uint8_t>(b & 0x7F)} << (7 * i);
        if ((b & 0x80) == 0) return value;
    }
    return value;
}

std::string Cursor::text() {
    std::uint64_t n = length();
    if (failed_) return {};
    // Compared as 64 bits before the cast to size_t, so a huge length cannot be narrowed into a
    // small one.
    if (n > remaining()) {
        fail(WireError::Truncated);
        return {};
    }
    auto b = data_.subspan(pos_, static_cast<std::size_t>(n));
    std::string_view view(reinterpret_cast<const char*>(b.data()), b.size());
    if (!base::utf8_valid(view)) {
        fail(WireError::InvalidUtf8);
        return {};
    }
    pos_ += b.size();
    return std::string(view);
}

Bytes Cursor::byte_list() {
    std::uint64_t n = length();
    if (failed_) return {};
    if (n > remaining()) {
        fail(WireError::Truncated);
        return {};
    }
    auto b = data_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += b.size();
    return Bytes(b.begin(), b.end());
}

}  // namespace game::protocol
