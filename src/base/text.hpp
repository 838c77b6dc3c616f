#pragma once
// Small text helpers shared by the parsers of options, files and typed input.
#include <string_view>

namespace base {

enum class Spaces {
    Ascii,    // the six C-locale white-space bytes: space, \t, \n, \v, \f, \r
    Unicode,  // those and every other White_Space code point, as well-formed UTF-8
};

// Whether a code point is Unicode White_Space (the Ascii set plus U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
constexpr bool is_white_space(char32_t c) {
    return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without the leading and trailing white space of the given set. Bytes that are not a
// well-formed UTF-8 sequence are never white space.
std::string_view trim(std::string_view text, Spaces spaces = Spaces::Ascii);

}  // namespace base
