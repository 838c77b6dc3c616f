#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "client/scene_harness/fonts_scene.hpp"
#include "client/ui/testing/ui_test_app.hpp"
#include "client/ui/text_utils.hpp"
#include "engine/log.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "test_paths.hpp"

namespace client::ui::ui_fonts_test {
namespace {

using ui_toolkit::text::FontId;

TEST(UiFonts, PathsAndNearestWeight) {
    EXPECT_EQ(font_path(1, 400), "fonts/ibm-plex-sans/IBMPlexSans-Regular.ttf");
    EXPECT_EQ(font_path(34, 400), "fonts/fallback/noto-emoji/NotoEmoji-Regular.ttf");
    EXPECT_EQ(font_path(32, 400), "fonts/fallback/noto-sans-symbols-2/NotoSansSymbols2-Regular.ttf");
    EXPECT_EQ(font_path(0, 600), "fonts/saira-semi-condensed/SairaSemiCondensed-SemiBold.ttf");
    EXPECT_EQ(font_file_count(), 71u);
    UiFonts fonts;
    EXPECT_TRUE(ui_font(fonts, UiFamily::Caps, 600).is_default());
    // Each entry is a table row, a weight and an id, with Caps on row 0 and Mono on row 2. Asking
    // Caps for 400 gives the 600 face, because 200 away beats 300.
    fonts.faces = {{0, 600, FontId{1}}, {0, 700, FontId{2}}, {2, 400, FontId{3}}, {2, 500, FontId{4}}, {3, 400, FontId{5}}};
    EXPECT_EQ(ui_font(fonts, UiFamily::Caps, 400), FontId{1});
    EXPECT_EQ(ui_font(fonts, UiFamily::Caps, 650), FontId{1});  // a tie keeps the first
    EXPECT_EQ(ui_font(fonts, UiFamily::Caps, 800), FontId{2});
    // The two Mono faces are 300 and 200 away from 700, so the 500 one wins even though no bold
    // was loaded.
    EXPECT_EQ(ui_font(fonts, UiFamily::Mono, 700), FontId{4});
    EXPECT_TRUE(ui_font(fonts, UiFamily::Sans, 400).is_default());  // row 3 is not a UI face
}

TEST(UiFonts, FallbackChainsFollowTheTable) {
    ui_toolkit::text::FontCollection empty;
    // The capture must exist before the fallbacks are applied, or the emoji warning looked for
    // below would be missed.
    engine::log::Capture log;
    const auto missing = apply_font_fallbacks(empty);
    EXPECT_EQ(missing.size(), 33u);
    EXPECT_EQ(missing.front(), "IBM Plex Sans Arabic");
    bool warned = false;
    for (const auto& t : log.texts()) warned = warned || t == "ui: no Noto Emoji family for the emoji generic";
    EXPECT_TRUE(warned);
    // A script whose families are all missing still gets a chain, only an empty one. The assertion
    // guards the dereference on the next line.
    ASSERT_TRUE(empty.fallbacks("Hani"));
    EXPECT_TRUE(empty.fallbacks("Hani")->empty());

    ui_toolkit::text::FontCollection fc;
    const auto noto = std::filesystem::path("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
    // One font file is registered under seven family names. The chains are built from names, so
    // this is enough to check their order without the real fonts.
    for (const char* family : {"IBM Plex Sans", "IBM Plex Mono", "Noto Sans SC", "Noto Sans TC", "Noto Sans Symbols",
                               "Noto Emoji", "Noto Sans"}) {
        auto data = ui_toolkit::text::read_font_file(noto.string());
        ASSERT_TRUE(data);
        ASSERT_TRUE(fc.add_font(std::move(*data), family, std::string(family)));
    }
    apply_font_fallbacks(fc);
    auto names = [&](const char* script) {
        std::vector<std::string> out;
        for (auto f : *fc.fallbacks(script)) out.emplace_back(fc.family_name(f));
        return out;
    };
    // Every chain ends in the Mono UI face, after the generic rows.
    EXPECT_EQ(names("Latn"),
              (std::vector<std::string>{"IBM Plex Sans", "Noto Sans Symbols", "Noto Emoji", "Noto Sans", "IBM Plex Mono"}));
    // The script's own rows come first, Simplified before Traditional, then the generic rows.
    // Families of the table that are not in this collection are left out of the chain.
    EXPECT_EQ(names("Hani"), (std::vector<std::string>{"Noto Sans SC", "Noto Sans TC", "Noto Sans Symbols", "Noto Emoji",
                                                       "Noto Sans", "IBM Plex Mono"}));
    // Zyyy is the code for characters common to all scripts. It has no rows of its own here, so
    // its chain starts at the generic ones.
    EXPECT_EQ(names("Zyyy"), (std::vector<std::string>{"Noto Sans Symbols", "Noto Emoji", "Noto Sans", "IBM Plex Mono"}));
    EXPECT_TRUE(fc.generic(ui_toolkit::text::Generic::Emoji));
}

// Start-up through the loader: every face requested, readiness once all
// settled, the start-up line; one missing file fails alone.
TEST(UiFonts, LoaderSettlesEveryFaceAndOneMissingFileFailsAlone) {
    const auto dir = testing::make_stand_in_root(test_scratch::own_folder(TZN_TEST_SCRATCH, "ui-fonts-missing"));
    // The file has to go before the app is built, since the app requests its faces at start-up.
    // The folder belongs to this test alone, so no other test loses the font.
    std::filesystem::remove(dir / font_path(7, 700));
    engine::log::Capture log;
    testing::UiTestApp t({1280, 720}, dir);
    ASSERT_TRUE(t.settle_fonts());
    // The failed face keeps its entry, so the count stays at 71 and the start-up line below
    // reports the same number.
    EXPECT_EQ(t.w.resource<UiFonts>().faces.size(), 71u);
    int failed = 0, startup = 0;
    for (const auto& line : log.texts()) {
        if (line.find("failed to load") != std::string::npos) {
            ++failed;
            EXPECT_EQ(line, "ui: font fonts/fallback/ibm-plex-sans-jp/IBMPlexSansJP-Bold.ttf failed to load");
        }
        if (line.starts_with("startup: fonts_ms=")) {
            ++startup;
            EXPECT_NE(line.find("(71 faces, "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(startup, 1);
    EXPECT_FALSE(ui_font(t.w.resource<UiFonts>(), UiFamily::Sans, 500).is_default());
}

TEST(UiFonts, WatchPhaseRestoresLostChains) {
    testing::UiTestApp t({1280, 720});
    ASSERT_TRUE(t.settle_fonts());
    // Capturing starts after the fonts have settled, so only lines from the restored chains are
    // counted.
    engine::log::Capture log;
    t.w.resource<ui_toolkit::TextContext>().fonts->clear_fallbacks();
    t.app.update();
    EXPECT_TRUE(t.w.resource<ui_toolkit::TextContext>().fonts->fallbacks("Latn"));
    int warnings = 0;
    for (const auto& line : log.texts()) warnings += line == "ui: font collection rebuilt; fallbacks re-applied";
    EXPECT_EQ(warnings, 1);
    t.app.update();
}

// With the game's own fonts in the asset folder: all 71 files load.
TEST(UiFonts, GameFontsLoadWithoutFailures) {
    if (!testing::real_fonts_present()) GTEST_SKIP() << "the game's font files are not in " << testing::game_asset_root();
    engine::log::Capture log;
    testing::UiTestApp t({1280, 720}, testing::game_asset_root());
    ASSERT_TRUE(t.settle_fonts());
    for (const auto& line : log.texts()) {
        EXPECT_EQ(line.find("failed to load"), std::string::npos) << line;
        EXPECT_EQ(line.find("not in the collection"), std::string::npos) << line;
        EXPECT_EQ(line.find("declares family"), std::string::npos) << line;
    }
}

// With the game's own fonts, no glyph of the fonts scene's lines, nor of the whole box-drawing
// block (which only the Mono face carries), is drawn as the missing-glyph box.
TEST(UiFonts, GameFontsLeaveNoTofu) {
    if (!testing::real_fonts_present()) GTEST_SKIP() << "the game's font files are not in " << testing::game_asset_root();
    testing::UiTestApp t({1280, 720}, testing::game_asset_root());
    ASSERT_TRUE(t.settle_fonts());
    const auto& ctx = t.w.resource<ui_toolkit::TextContext>();
    std::string box;
    for (char32_t cp = 0x2500; cp <= 0x257F; ++cp) {
        // Encodes the code point as three UTF-8 bytes, which fits this whole range. U+2500 becomes
        // E2 94 80 and U+257F becomes E2 95 BF.
        box += static_cast<char>(0xE0 | (cp >> 12));
        box += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        box += static_cast<char>(0x80 | (cp & 0x3F));
    }
    // The text asks for the Sans family, so these glyphs can only be found by following the
    // fallback chain to Mono. Both weights are tried.
    EXPECT_EQ(count_missing_glyphs(*ctx.fonts, nullptr, "IBM Plex Sans", 400, box), 0u);
    EXPECT_EQ(count_missing_glyphs(*ctx.fonts, nullptr, "IBM Plex Sans", 700, box), 0u);
    for (const std::string_view line : scene_harness::font_sample_lines())
        EXPECT_EQ(count_missing_glyphs(*ctx.fonts, nullptr, "IBM Plex Sans", 400, line), 0u) << line;
}

}  // namespace
}  // namespace client::ui::ui_fonts_test
