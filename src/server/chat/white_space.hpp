#pragma once
// Unicode white space in UTF-8 text: chat lines made of nothing else are blank, and chat
// commands split into words at it.
#include <cstddef>
#include <string_view>
#include <vector>

namespace server::chat {

// The byte length of the white-space character at `pos`, or 0 when another character is there.
std::size_t white_space_at(std::string_view text, std::size_t pos);

bool is_blank(std::string_view text);

// The runs of characters between white space, in order; none for a blank text.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace server::chat
