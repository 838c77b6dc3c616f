/*
 * Checks base::trim in its Ascii and Unicode modes. A table pins the edge cases byte by byte, and
 * a sweep over the code points below U+3100 then compares trimming of UTF-8 text with
 * is_white_space. The sweep ties the byte table behind trim to the code point predicate, so a
 * change to one without the other fails here.
 */
#include "base/text.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace base_text_test {

namespace {

using namespace std::string_view_literals;

TEST(Trim, BothSetsTable) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view ascii;
        std::string_view unicode;
    };
    // The sv literals carry their length, so the row with NUL bytes is compared whole and does not
    // end at its first NUL.
    const Case cases[] = {
        {"empty", ""sv, ""sv, ""sv},
        {"only spaces", " \t\r\n\v\f"sv, ""sv, ""sv},
        {"inner spaces kept", "  a b\tc \r"sv, "a b\tc"sv, "a b\tc"sv},
        {"no-break space is Unicode only", "\xC2\xA0x\xC2\xA0"sv, "\xC2\xA0x\xC2\xA0"sv, "x"sv},
        {"ideographic and em spaces mixed with ascii", " \xE3\x80\x80\xE2\x80\x83tok\xE2\x80\xA9\n"sv,
         "\xE3\x80\x80\xE2\x80\x83tok\xE2\x80\xA9"sv, "tok"sv},
        {"nul is not space", "\0a\0"sv, "\0a\0"sv, "\0a\0"sv},
        {"a lone continuation byte is not NEL", "\x85x\x85"sv, "\x85x\x85"sv, "\x85x\x85"sv},
        {"zero-width space is not white space", "\xE2\x80\x8Bx"sv, "\xE2\x80\x8Bx"sv, "\xE2\x80\x8Bx"sv},
        {"cut-short sequence stays", "x\xE2\x80"sv, "x\xE2\x80"sv, "x\xE2\x80"sv},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::trim(c.text), c.ascii) << c.name;
        EXPECT_EQ(base::trim(c.text, base::Spaces::Unicode), c.unicode) << c.name;
    }
}

TEST(Trim, WhiteSpaceCodePointsMatchTheUtf8Set) {
    // Every code point the predicate calls space is trimmed as UTF-8, and its neighbours are not.
    for (char32_t cp = 0; cp < 0x3100; ++cp) {
        // Encoded by hand: 0xA0 becomes C2 A0 and 0x3000 becomes E3 80 80. No surrogate lies below
        // the loop's bound, so each string is well formed.
        std::string utf8;
        if (cp < 0x80) {
            utf8 += static_cast<char>(cp);
        } else if (cp < 0x800) {
            utf8 += static_cast<char>(0xC0 | (cp >> 6));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | (cp >> 12));
            utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        }
        // With the code point on both sides, one comparison covers the leading and the trailing
        // trim.
        const std::string text = utf8 + "x" + utf8;
        EXPECT_EQ(base::trim(text, base::Spaces::Unicode) == "x", base::is_white_space(cp)) << std::hex << static_cast<std::uint32_t>(cp);
    }
}

}  // namespace

}  // namespace base_text_test
