/*
 * Recognises white space by comparing UTF-8 bytes with a table of encodings. is_blank and
 * split_words both walk the text through white_space_at and advance by the length it returns, so a
 * multi-byte space is skipped whole.
 */
#include "server/chat/white_space.hpp"

#include <array>

namespace server::chat {

namespace {

// The characters of the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> WHITE_SPACE{
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

}  // namespace

// `pos` may equal the text's size, which gives 0; beyond that substr throws.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    const std::string_view rest = text.substr(pos);
    for (std::string_view ws : WHITE_SPACE) {
        if (rest.starts_with(ws)) return ws.size();
    }
    return 0;
}

// An empty text never enters the loop and counts as blank.
bool is_blank(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = white_space_at(text, pos);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t n = white_space_at(text, pos);
        if (n == 0) {
            // One byte is enough: no table entry begins with a UTF-8 continuation byte, so
            // stopping inside a character cannot match.
            ++pos;
            continue;
        }
        // The test drops empty words between adjacent spaces. The words are views into `text`,
        // which must outlive them.
        if (pos > start) words.push_back(text.substr(start, pos - start));
        pos += n;
        start = pos;
    }
    if (pos > start) words.push_back(text.substr(start, pos - start));
    return words;
}

}  // namespace server::chat
