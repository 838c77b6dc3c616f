#pragma once
// UTF-8 checks for text that arrives from outside (names, chat, files).
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// Length of the well-formed sequence starting at `pos` (1..4), or 0 when the bytes there are not
// one: overlong forms, surrogates, values above U+10FFFF, stray continuation bytes and
// sequences cut short by the end of `text` are all refused.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

bool utf8_valid(std::string_view text);

// Same check; the error names the byte offset of the first bad sequence.
Status utf8_validate(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The text as it may reach a terminal: every control character but tab and line feed (C0, DEL
// and C1, which move the cursor, retitle the window or rewrite the line) written as an escape,
// \r, \0 or \u{1b}, and every byte that starts no well-formed sequence (a lone 0x9B is a
// terminal's CSI) as U+FFFD. Text with none of them comes back unchanged.
std::string utf8_terminal_safe(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not end inside a code point.
std::string_view utf8_truncate(std::string_view text, std::size_t max_bytes);

}  // namespace base
