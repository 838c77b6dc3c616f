#include <gtest/gtest.h>

#include "ui_toolkit/text/font_collection.hpp"
#include "ui_toolkit/text/text_layout.hpp"

namespace ui_toolkit::text::text_test {
namespace {

constexpr const char* NOTO = "/usr/share/fonts/truetype/noto/";

FontId load(FontCollection& fc, const std::string& file) {
    auto data = read_font_file(std::string(NOTO) + file);
    EXPECT_TRUE(data) << file;
    if (!data) return {};
    auto id = fc.add_font(std::move(*data), file);
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : FontId{};
}

struct Fonts : ::testing::Test {
    FontCollection fc;
    void SetUp() override {
        load(fc, "NotoSans-Regular.ttf");
        load(fc, "NotoSans-Bold.ttf");
        load(fc, "NotoSansArabic-Regular.ttf");
        load(fc, "NotoSansSymbols2-Regular.ttf");
        load(fc, "NotoSansDevanagari-Regular.ttf");
        fc.set_fallbacks("Latn", {*fc.family("Noto Sans")});
        fc.set_fallbacks("Deva", {*fc.family("Noto Sans Devanagari")});
        fc.set_fallbacks("Arab", {*fc.family("Noto Sans Arabic"), *fc.family("Noto Sans")});
        fc.set_fallbacks("Zyyy", {*fc.family("Noto Sans Symbols2")});
    }
    TextLayout lay(std::string s, std::optional<float> width = std::nullopt, RunCache* cache = nullptr,
                   bool break_words = false) {
        TextSpan span{std::move(s), {FontSelector::of_family("Noto Sans"), 20.0f, 400, 0.0f}};
        span.style.break_words = break_words;
        return layout_text(fc, cache, std::span(&span, 1), {}, width);
    }
};

TEST_F(Fonts, FamiliesComeFromTheFilesAndWeightsMatchNearest) {
    const auto fam = fc.family("Noto Sans");
    ASSERT_TRUE(fam);
    EXPECT_EQ(fc.face_weight(*fc.match(*fam, 650)), 700);
    EXPECT_EQ(fc.face_weight(*fc.match(*fam, 550)), 400);  // 150 and 150: the first added wins
    EXPECT_FALSE(fc.family("noto sans"));
    auto bad = fc.add_font({1, 2, 3, 4}, "junk.ttf");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("junk.ttf"), std::string::npos);
}

TEST_F(Fonts, MixedLatinAndArabicShapeWithoutMissingGlyphsAndArabicRunsRightToLeft) {
    const std::string latin = "Hello ";
    const TextLayout l = lay(latin + "\u0645\u0631\u062D\u0628\u0627");
    EXPECT_EQ(l.missing, 0u);
    ASSERT_EQ(l.lines.size(), 1u);
    std::vector<const PositionedGlyph*> arabic;
    for (const auto& g : l.glyphs)
        if (g.byte >= latin.size()) arabic.push_back(&g);
    ASSERT_GE(arabic.size(), 3u);
    // Left to right on screen, the Arabic clusters come in falling byte order.
    for (std::size_t i = 1; i < arabic.size(); ++i) {
        EXPECT_LE(arabic[i]->byte, arabic[i - 1]->byte);
        EXPECT_GE(arabic[i]->position.x, arabic[i - 1]->position.x);
        EXPECT_TRUE(arabic[i]->rtl);
    }
}

TEST_F(Fonts, MissingScriptCountsGlyphZeroAndSymbolsFallBack) {
    EXPECT_EQ(lay("").missing, 0u);
    EXPECT_EQ(lay("\u65E5\u672C").missing, 2u);  // no CJK face loaded
    EXPECT_EQ(lay("\u2B50 ok").missing, 0u);     // from the symbols face through the common chain
}

TEST_F(Fonts, WrapsAtBreakOpportunitiesAndHardBreaks) {
    const TextLayout one = lay("alpha beta gamma");
    const TextLayout wrapped = lay("alpha beta gamma", one.size.x * 0.6f);
    EXPECT_EQ(one.lines.size(), 1u);
    EXPECT_EQ(wrapped.lines.size(), 2u);
    EXPECT_LE(wrapped.size.x, one.size.x * 0.6f);
    EXPECT_FLOAT_EQ(wrapped.size.y, 2 * 24.0f);  // line height 1.2 x 20
    const TextLayout hard = lay("a\nb");
    EXPECT_EQ(hard.lines.size(), 2u);
    EXPECT_EQ(hard.missing, 0u);  // the line feed draws nothing
}

// A word wider than the line runs past it unless its span allows cutting it; cut, every line
// fits, the lines cover the whole text in order, and a word that fits is never cut.
TEST_F(Fonts, AWordWiderThanTheLineIsCutOnlyWhereTheSpanAllowsIt) {
    const std::string word(60, 'w');
    const float width = lay(word).size.x / 4.0f;
    struct Case {
        std::string text;
        bool break_words;
        std::size_t min_lines, max_lines;
        bool fits;
    };
    for (const Case& c : {Case{word, false, 1, 1, false}, Case{word, true, 4, 5, true},
                          Case{"ok " + word, true, 5, 6, true},
                          Case{"\u05E9\u05DC\u05D5\u05DD " + word, true, 5, 6, true}}) {
        SCOPED_TRACE(c.text.substr(0, 12) + (c.break_words ? " cut" : " whole"));
        const TextLayout l = lay(c.text, width, nullptr, c.break_words);
        EXPECT_GE(l.lines.size(), c.min_lines);
        EXPECT_LE(l.lines.size(), c.max_lines);
        EXPECT_EQ(l.size.x <= width + 0.01f, c.fits);
        std::uint32_t at = 0;
        for (const TextLine& line : l.lines) {
            EXPECT_EQ(line.begin, at);
            EXPECT_LE(line.width, c.fits ? width + 0.01f : l.size.x);
            at = line.end;
        }
        EXPECT_EQ(at, c.text.size());
    }
    // "ok" keeps a line of its own: the long word starts the next line rather than being cut after it.
    const TextLayout mixed = lay("ok " + word, width, nullptr, true);
    ASSERT_GE(mixed.lines.size(), 2u);
    EXPECT_EQ(mixed.lines[1].begin, 3u);
    // Words that fit a line wrap between words as before.
    const float narrow = lay("alpha beta gamma").size.x * 0.6f;
    const TextLayout plain = lay("alpha beta gamma", narrow), cuttable = lay("alpha beta gamma", narrow, nullptr, true);
    ASSERT_EQ(cuttable.lines.size(), plain.lines.size());
    for (std::size_t i = 0; i < plain.lines.size(); ++i) EXPECT_EQ(cuttable.lines[i].begin, plain.lines[i].begin);
}

// The space a wrapped line ends in stands before the words of a right-to-left line: it must take
// no room there, or the words move right by its width and run past the width the line was
// filled to.
TEST_F(Fonts, WrappedRightToLeftLinesStartAtTheLeftEdgeAndKeepTheirWidth) {
    const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD", arabic = "\u0645\u0631\u062D\u0628\u0627";
    for (const std::string& word : {hebrew, arabic}) {
        const float width = lay(word).size.x + 1.0f;
        for (const std::string& text : {word + " " + word + " " + word, "ab " + word + " " + word + " cd"}) {
            SCOPED_TRACE(text);
            const TextLayout l = lay(text, width);
            ASSERT_GE(l.lines.size(), 3u);
            EXPECT_LE(l.size.x, width);
            for (const TextLine& line : l.lines) {
                EXPECT_LE(line.width, width);
                float left = width;
                for (const PositionedGlyph& g : l.glyphs)
                    if (g.byte >= line.begin && g.byte < line.end && text[g.byte] != ' ') left = std::min(left, g.position.x);
                EXPECT_FLOAT_EQ(left, 0.0f) << "line from byte " << line.begin;
            }
        }
    }
}

// A caret stop or a cut inside a letter with its marks would let typing move the marks onto
// another letter, or start a line with a vowel sign torn from its consonant.
TEST_F(Fonts, CaretStopsAndLongWordCutsFallBetweenWholeGraphemes) {
    struct Case {
        std::string text;
        std::vector<std::uint32_t> stops;
    };
    for (const Case& c : {Case{"q\u0301\u0302x", {0, 5, 6}}, Case{"\u0915\u093E\u0915\u093F", {0, 6, 12}},
                          Case{"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {0, 8, 16}}}) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint32_t> stops, begins;
        for (const CaretStop& s : lay(c.text).carets) stops.push_back(s.byte);
        EXPECT_EQ(stops, c.stops);
        for (const TextLine& line : lay(c.text, 1.0f, nullptr, true).lines) begins.push_back(line.begin);
        EXPECT_EQ(begins, std::vector<std::uint32_t>(c.stops.begin(), c.stops.end() - 1));
    }
}

TEST_F(Fonts, RunCacheServesRepeatsAtAnySize) {
    RunCache cache;
    lay("cached words", std::nullopt, &cache);
    const auto misses = cache.misses;
    const TextLayout again = lay("cached words", std::nullopt, &cache);
    EXPECT_EQ(cache.misses, misses);
    EXPECT_GT(cache.hits, 0u);
    EXPECT_EQ(again.glyphs.size(), lay("cached words").glyphs.size());
}

TEST(TextCase, FullUpperCaseMapping) {
    EXPECT_EQ(to_upper("stra\u00DFe play"), "STRASSE PLAY");
    EXPECT_EQ(script_code(U'a'), "Latn");
    EXPECT_EQ(script_code(U'\u0645'), "Arab");
    EXPECT_EQ(script_code(U' '), "Zyyy");
}

}  // namespace
}  // namespace ui_toolkit::text::text_test
