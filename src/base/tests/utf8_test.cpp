/*
 * Checks the UTF-8 helpers against tables of byte strings: validation with the offset it reports,
 * truncation at a byte limit, and the escaping of control bytes for a terminal. The rows sit on
 * the borders of the encoding, such as the first and last code point of a length, so an off-by-one
 * in a byte range shows up as a named row.
 */
#include "base/utf8.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace base_utf8_test {

namespace {

TEST(Utf8, ValidationTable) {
    struct Case {
        std::string_view name;
        std::string_view text;
        bool valid;
        // Read for invalid rows alone. It is where the bad sequence starts, not the byte that
        // broke it: E2 82 41 fails at its third byte but reports offset 0.
        std::size_t bad_offset;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"empty", ""sv, true, 0},
        {"ascii with nul", "a\0b"sv, true, 0},
        {"two-byte", "\xc3\xa9"sv, true, 0},
        {"three-byte edges", "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"sv, true, 0},
        {"four-byte edges", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"sv, true, 0},
        {"overlong slash", "a\xc0\xaf"sv, false, 1},
        {"overlong c1", "\xc1\xbf"sv, false, 0},
        {"overlong three-byte", "\xe0\x9f\xbf"sv, false, 0},
        {"overlong four-byte", "\xf0\x8f\xbf\xbf"sv, false, 0},
        {"surrogate low edge", "ok\xed\xa0\x80"sv, false, 2},
        {"surrogate high edge", "\xed\xbf\xbf"sv, false, 0},
        {"above U+10FFFF", "\xf4\x90\x80\x80"sv, false, 0},
        {"f5 lead", "\xf5\x80\x80\x80"sv, false, 0},
        {"stray continuation", "ab\x80"sv, false, 2},
        {"truncated two-byte", "x\xc3"sv, false, 1},
        {"truncated three-byte", "\xe2\x82"sv, false, 0},
        {"truncated four-byte", "\xf0\x9f\x98"sv, false, 0},
        {"bad second continuation", "\xe2\x82\x41"sv, false, 0},
        {"ff byte", "\xff"sv, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::utf8_valid(c.text), c.valid) << c.name;
        const auto st = base::utf8_validate(c.text);
        EXPECT_EQ(st.has_value(), c.valid) << c.name;
        if (!st) {
            EXPECT_EQ(st.error().kind, base::ErrorKind::InvalidArgument) << c.name;
            // Searched for as part of the message, so the wording before the offset is free to
            // change.
            EXPECT_NE(st.error().message.find("offset " + std::to_string(c.bad_offset)), std::string::npos)
                << c.name << ": " << st.error().message;
        }
    }
}

TEST(Utf8, TruncateNeverSplitsACodePoint) {
    // "a" + é (2 bytes) + € (3 bytes) + 😀 (4 bytes) = 10 bytes
    const std::string_view text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    struct Case {
        std::size_t max;
        std::size_t want_len;
    };
    // The code points start at bytes 0, 1, 3 and 6, and the text ends at 10. A limit of 5 falls
    // inside the three-byte character that starts at 3, so 3 bytes remain; limits of 10 and more
    // keep everything.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6},
                          {7, 6}, {8, 6}, {9, 6}, {10, 10}, {100, 10}};
    for (const auto& c : cases) {
        const auto cut = base::utf8_truncate(text, c.max);
        EXPECT_EQ(cut.size(), c.want_len) << "max " << c.max;
        EXPECT_TRUE(base::utf8_valid(cut)) << "max " << c.max;
    }
    // With no continuation bytes in the text, the cut falls exactly on the limit.
    EXPECT_EQ(base::utf8_truncate("abcdef", 3), "abc");
}

TEST(Utf8, TerminalSafeShowsControlBytesAsEscapes) {
    using namespace std::string_view_literals;
    // Some literals are split, as in "\x9b" "31m", because a hex escape takes in all hex digits
    // that follow it. The row with a NUL needs the sv suffix, since a plain literal would become a
    // view that ends at the NUL.
    const struct {
        std::string_view name;
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"plain text with tabs, breaks and non-ASCII", "a\tb\nc \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \\u{1b}",
         "a\tb\nc \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \\u{1b}"},
        {"CSI that clears the screen", "x\x1b[2Jy", "x\\u{1b}[2Jy"},
        {"OSC that retitles the window", "\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}"},
        {"carriage return over the line", "good\rforged", "good\\rforged"},
        {"NUL, backspace and DEL", "a\0b\bc\x7f"sv, "a\\0b\\u{8}c\\u{7f}"},
        {"C1 CSI as a character", "a\xc2\x9b" "31mb", "a\\u{9b}31mb"},
        {"C1 ends before U+00A0", "\xc2\x80\xc2\x9f\xc2\xa0", "\\u{80}\\u{9f}\xc2\xa0"},
        {"a lone 0x9B byte and a cut sequence", "a\x9b" "31m\xe2\x82", "a\xef\xbf\xbd" "31m\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::utf8_terminal_safe(c.text), c.shown) << c.name;
}

}  // namespace

}  // namespace base_utf8_test
