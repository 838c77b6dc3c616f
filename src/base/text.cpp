/*
 * Trims a view from both ends by measuring one white-space character at an edge, dropping its
 * bytes and looking again. The result is a view into the caller's bytes, so it must not outlive
 * them.
 */
#include "base/text.hpp"

#include <array>

namespace base {
namespace {

// False for bytes from 0x80 up whether char is signed or not.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The multi-byte white-space code points, as UTF-8.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Byte length of the white space `text` starts (front) or ends (back) with, or 0.
std::size_t space_at(std::string_view text, bool front, Spaces spaces) {
    // front() and back() need a non-empty text, which trim's loops check before each call.
    if (ascii_space(front ? text.front() : text.back())) return 1;
    if (spaces == Spaces::Ascii) return 0;
    // No entry begins or ends another, so the table's order does not matter.
    for (std::string_view w : WIDE_SPACES) {
        if (front ? text.starts_with(w) : text.ends_with(w)) return w.size();
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view text, Spaces spaces) {
    while (!text.empty()) {
        const std::size_t n = space_at(text, true, spaces);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const std::size_t n = space_at(text, false, spaces);
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace base
