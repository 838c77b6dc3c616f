/*
 * Decides which byte sequences are well-formed UTF-8 and builds validation, repair and terminal
 * escaping on that one decision. Those functions walk the text with utf8_sequence_length, moving
 * on by the length it returns and treating 0 as a bad byte at that position. Truncation does not
 * validate: it only steps back over continuation bytes.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace base {
namespace {

constexpr bool is_continuation(std::uint8_t b) { return (b & 0xc0U) == 0x80U; }

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return 0;
    }
    // Reads bytes as unsigned, since a signed char would make those from 0x80 up negative and
    // break the range checks.
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    const std::uint8_t b0 = at(0);
    if (b0 < 0x80U) {
        return 1;
    }
    std::size_t len = 0;
    // The allowed range of the second byte is what rules out overlongs, surrogates and > U+10FFFF.
    std::uint8_t lo = 0x80U;
    std::uint8_t hi = 0xbfU;
    // C0 and C1 could only start overlong forms, and leads from F5 up only values above U+10FFFF,
    // so they fall through to the refusal below.
    if (b0 >= 0xc2U && b0 <= 0xdfU) {
        len = 2;
    } else if (b0 >= 0xe0U && b0 <= 0xefU) {
        len = 3;
        // E0 80..9F would encode values below U+0800, and ED A0..BF the surrogates from U+D800.
        if (b0 == 0xe0U) lo = 0xa0U;
        if (b0 == 0xedU) hi = 0x9fU;
    } else if (b0 >= 0xf0U && b0 <= 0xf4U) {
        len = 4;
        // F0 80..8F would encode values below U+10000, and F4 90 starts at U+110000.
        if (b0 == 0xf0U) lo = 0x90U;
        if (b0 == 0xf4U) hi = 0x8fU;
    } else {
        return 0;
    }
    // Must come before at(1) and the loop, which read up to len bytes from pos.
    if (text.size() - pos < len) {
        return 0;
    }
    const std::uint8_t b1 = at(1);
    if (b1 < lo || b1 > hi) {
        return 0;
    }
    for (std::size_t i = 2; i < len; ++i) {
        if (!is_continuation(at(i))) {
            return 0;
        }
    }
    return len;
}

bool utf8_valid(std::string_view text) { return utf8_validate(text).has_value(); }

Status utf8_validate(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<std::uint8_t>(text[pos]) < 0x80U) {
            ++pos;
            continue;
        }
        const std::size_t len = utf8_sequence_length(text, pos);
        if (len == 0) {
            return fail(ErrorKind::InvalidArgument, "invalid UTF-8 at byte offset " + std::to_string(pos));
        }
        pos += len;
    }
    return {};
}

// A bad byte moves the walk on by one, not by the length its lead promised, so a cut-short E2 82
// becomes two replacement characters.
std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string utf8_terminal_safe(std::string_view text) {
    // Code points 0x80..=0x9F are the two-byte sequences C2 80..C2 9F.
    const auto unsafe = [&](std::size_t i, std::size_t n) {
        // Reading text[i + 1] is in bounds because n is a length that utf8_sequence_length has
        // already confirmed.
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (n == 1) return (b < 0x20U && b != '\t' && b != '\n') || b == 0x7FU;
        return n == 2 && b == 0xC2U && static_cast<std::uint8_t>(text[i + 1]) <= 0x9FU;
    };
    std::size_t i = 0;
    // Looks for the first place that needs a change; text without one is copied whole.
    while (i < text.size()) {
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0 || unsafe(i, n)) break;
        i += n;
    }
    if (i == text.size()) return std::string(text);
    // The break leaves i at the start of a sequence, so the second walk resumes there.
    std::string out(text.substr(0, i));
    out.reserve(text.size() + 16);
    while (i < text.size()) {
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (unsafe(i, n)) {
            const auto b = static_cast<std::uint8_t>(text[i]);
            // After the lead C2 the second byte equals the code point: C2 9B is U+009B.
            const unsigned c = n == 1 ? b : static_cast<std::uint8_t>(text[i + 1]);
            if (c == '\r') out += "\\r";
            else if (c == 0) out += "\\0";
            else out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string_view utf8_truncate(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t cut = max_bytes;
    // text[cut] is the first byte left out and is in bounds, as cut stays below the size. While it
    // is a continuation byte, its character would be split, so the cut moves back to the lead
    // byte.
    while (cut > 0 && is_continuation(static_cast<std::uint8_t>(text[cut]))) {
        --cut;
    }
    return text.substr(0, cut);
}

}  // namespace base
