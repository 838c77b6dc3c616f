/*
 * Pins the fixed tables and pure functions behind the kit: widget colours by look and state,
 * number and caption text, icon strokes, the interface scale and the drawn block thumbnails.
 * Hardly any of it needs a running app, so the tests call the functions directly and compare exact
 * numbers or single pixels. Pictures are square RGBA byte arrays, row by row, so the byte of a
 * channel is (y * width + x) * 4 plus the channel.
 */
#include <gtest/gtest.h>

#include "client/ui/icons.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/thumbs.hpp"
#include "client/ui/upkeep.hpp"

namespace client::ui::ui_kit_tables_test {
namespace {

using namespace swatch;

TEST(Looks, TheTableKeepsItsRegularities) {
    struct Case {
        Look look;
        WidgetState state;
        LookStyle want;
    };
    // The three colours of each row are the fill, the border and the text.
    const Case cases[] = {
        {Look::Primary, WidgetState::Disabled, {D, NONE, W80}},
        {Look::Primary, WidgetState::Selected, {W, NONE, K}},
        {Look::Danger, WidgetState::Pressed, {D90, R60, R}},
        {Look::Danger, WidgetState::Disabled, {D, NONE, W80}},
        {Look::Warning, WidgetState::Hovered, {D86, A60, A}},
        {Look::Tab, WidgetState::Hovered, {NONE, NONE, W}},
        {Look::Tab, WidgetState::Selected, {NONE, W, W}},
        {Look::Switch, WidgetState::Disabled, {W08, W20, W80}},
        {Look::Switch, WidgetState::Selected, {W, W, K}},
        {Look::Input, WidgetState::Pressed, {W08, W80, W}},
        {Look::Choice, WidgetState::Disabled, {NONE, NONE, W80}},
    };
    for (const Case& c : cases) EXPECT_EQ(look_style(c.look, c.state), c.want) << int(c.look) << "/" << int(c.state);
    // These rules hold between looks in all five states, so a change to Panel or Row must be made
    // to Secondary or Choice as well, and a tab never gets a fill.
    for (WidgetState s : {WidgetState::Normal, WidgetState::Hovered, WidgetState::Pressed, WidgetState::Disabled, WidgetState::Selected}) {
        EXPECT_EQ(look_style(Look::Secondary, s), look_style(Look::Panel, s));
        EXPECT_EQ(look_style(Look::Choice, s), look_style(Look::Row, s));
        EXPECT_EQ(look_style(Look::Tab, s).fill, NONE);
    }
    EXPECT_EQ(look_style(Look::Switch, WidgetState::Hovered), look_style(Look::Switch, WidgetState::Pressed));
    EXPECT_NE(NONE, Color::srgba(0, 0, 0, 0));  // transparent is told apart from a transparent black
    EXPECT_EQ(W20.r, 1.0f);
    EXPECT_EQ(D.g, 18.0f / 255.0f);
}

TEST(TextUtils, GroupedNumbers) {
    struct Case {
        std::uint64_t n;
        const char* sep;
        const char* want;
    };
    // The rows cover zero, the last number without a separator, zeros inside a group, a separator
    // of more than one byte and the largest 64-bit value.
    const Case cases[] = {{0, ",", "0"},         {999, ",", "999"},          {1005, ",", "1,005"},
                          {1234567, ",", "1,234,567"}, {1000, "\u00A0", "1\u00A0000"}, {18446744073709551615u, ",", "18,446,744,073,709,551,615"}};
    for (const Case& c : cases) {
        std::string s;
        format_grouped_number(s, c.n, c.sep);
        EXPECT_EQ(s, c.want);
    }
}

TEST(TextUtils, CaptionsUpperCaseAndWithholdSpacingFromJoiningScripts) {
    const UiFonts none;
    const CaptionSpan play = caps_text(none, "Play", 18, 700);
    EXPECT_EQ(play.text, "PLAY");
    // The spacing follows the font size: 18 * 0.04 is 0.72.
    EXPECT_FLOAT_EQ(play.spacing.px, 0.72f);
    EXPECT_EQ(play.font.size.value, 18.0f);
    // Upper-casing may lengthen the text, as one sharp s turns into two letters.
    EXPECT_EQ(caps_text(none, "stra\u00DFe", 16, 600).text, "STRASSE");
    // One Arabic letter is enough to drop the spacing of the whole caption, because gaps would
    // break the joins between such letters.
    EXPECT_EQ(caps_text(none, "go \u0645 now", 16, 600).spacing.px, 0.0f);
    EXPECT_EQ(caps_text(none, "\u0915", 16, 600).spacing.px, 0.0f);  // Devanagari
    EXPECT_TRUE(caps_text(none, "x", 16, 600).font.font.face.is_default());  // nothing loaded yet
}

TEST(Icons, SegmentCounts) {
    const auto back = icon_segments(UiIcon::Back);
    ASSERT_EQ(back.size(), 3u);
    // Coordinates are for a 64-pixel picture drawn from a 24-unit grid, so each is multiplied by
    // 8/3: 19 gives 50.67, 5 gives 13.33, 6 gives 16 and 18 gives 48.
    EXPECT_NEAR(back[0].x0, 50.67f, 0.01f);
    EXPECT_NEAR(back[0].x1, 13.33f, 0.01f);
    EXPECT_NEAR(back[1].y0, 16.0f, 0.01f);
    EXPECT_NEAR(back[2].y1, 48.0f, 0.01f);
    const auto search = icon_segments(UiIcon::Search);
    EXPECT_EQ(search.size(), 37u);  // a circle of 36 and the handle
    // The last of the 36 circle segments must end where the first began, or the ring would show a
    // gap.
    EXPECT_NEAR(search[35].x1, search[0].x0, 1e-4f);
    EXPECT_NEAR(search[35].y1, search[0].y0, 1e-4f);
    EXPECT_EQ(icon_segments(UiIcon::Dice).size(), 148u);
    EXPECT_EQ(icon_segments(UiIcon::Globe).size(), 73u);
    // An icon gets its size from the argument, even from a set in which nothing was baked.
    const IconSet set{};
    const IconBundle b = icon(set, UiIcon::Check, 18.0f, ui_toolkit::Color::white());
    EXPECT_EQ(b.node.width, ui_toolkit::Val::px(18));
    EXPECT_EQ(b.node.height, ui_toolkit::Val::px(18));
    const ui_toolkit::UiImage img = paint_icon(UiIcon::Square);
    EXPECT_EQ(img.rgba.size(), 64u * 64u * 4u);
    EXPECT_EQ(img.rgba[(16 * 64 + 16) * 4 + 3], 255);  // on the stroke at (6, 6) x 8/3
    EXPECT_EQ(img.rgba[(32 * 64 + 32) * 4 + 3], 0);    // the empty middle
}

TEST(UiScale, FitsTheWindowHeightTimesTheUserScale) {
    struct Case {
        float height, factor, user, want;
    };
    // Height over factor is measured against 1080 and multiplied by the user's scale. That scale
    // is held between 0.8 and 1.5, so 2.0 acts as 1.5 and 0.5 as 0.8. The result has bounds too:
    // 300 gives 0.5 rather than 0.28, and 4320 at 1.5 gives 3 rather than 6.
    const Case cases[] = {{1080, 1, 1, 1.0f}, {2160, 2, 1, 1.0f}, {1080, 1, 2.0f, 1.5f}, {1080, 1, 0.5f, 0.8f},
                          {300, 1, 1, 0.5f},  {720, 1, 1, 0.6666667f}, {4320, 1, 1.5f, 3.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(fit_scale(c.height, c.factor, c.user), c.want) << c.height;
}

// Builds an n x n picture of a single RGBA colour, so that any variation in a drawn thumbnail
// comes from the drawing.
std::vector<std::uint8_t> flat(std::uint32_t n, std::array<std::uint8_t, 4> px) {
    std::vector<std::uint8_t> v(std::size_t{n} * n * 4);
    for (std::size_t i = 0; i < v.size(); i += 4) std::copy(px.begin(), px.end(), v.begin() + std::ptrdiff_t(i));
    return v;
}

TEST(Thumbnails, CubeFacesShadeAndTheOutlineIsCoveredByQuarters) {
    const auto face = flat(1, {200, 100, 50, 255});
    auto cube = draw_cube_thumbnail({face, face, face}, 1);
    ASSERT_TRUE(cube);
    ASSERT_EQ(cube->size(), 256u * 256u * 4u);
    // Gives a pointer to the four bytes of a pixel. The size was asserted above, so coordinates
    // from 0 to 255 stay inside the picture.
    auto px = [&](int x, int y) { return &(*cube)[(std::size_t(y) * 256 + std::size_t(x)) * 4]; };
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(128, 60)[0], 200);  // top face at full brightness, far from the edges
    EXPECT_EQ(px(128, 60)[3], 255);
    EXPECT_LT(px(60, 150)[0], 200);  // left side darker than the top
    EXPECT_GT(px(60, 150)[0], px(200, 150)[0]);  // and lighter than the right
    bool quarters = false;
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) {
            const int a = px(x, y)[3];
            // Alpha is the covered quarters of a pixel times 255 / 4, rounded down: 63, 127, 191
            // or 255.
            EXPECT_TRUE(a == 0 || a == 63 || a == 127 || a == 191 || a == 255);
            quarters = quarters || a == 63 || a == 191;
        }
    EXPECT_TRUE(quarters);
    // The vertical inner edge darkens columns 126 to 129 below the centre vertex, not 125 or 130.
    EXPECT_LT(px(127, 200)[0], px(125, 200)[0]);
    EXPECT_EQ(px(125, 200)[0], px(124, 200)[0]);
    EXPECT_EQ(px(130, 200)[0], px(131, 200)[0]);
    // A 1 x 1 face takes four bytes, so three are refused instead of being read past the end.
    EXPECT_FALSE(draw_cube_thumbnail({face, face, std::span<const std::uint8_t>(face).first(3)}, 1));
}

TEST(Thumbnails, TorchIsTransparentOutsideItsRectangles) {
    const auto stick = flat(16, {120, 80, 40, 255});
    auto t = draw_torch_thumbnail(stick, 16);
    ASSERT_TRUE(t);
    auto a = [&](int x, int y) { return (*t)[(std::size_t(y) * 256 + std::size_t(x)) * 4 + 3]; };
    for (int y = 0; y < 256; ++y) {
        EXPECT_EQ(a(91, y), 0);
        EXPECT_EQ(a(164, y), 0);
    }
    for (int x = 0; x < 256; ++x) EXPECT_EQ(a(x, 9), 0);
    EXPECT_EQ(a(128, 200), 255);  // the stick
    EXPECT_GT(a(128, 80), 0);     // the flame
    // A 16 x 16 picture takes 1024 bytes, so a span of 100 is refused.
    EXPECT_FALSE(draw_torch_thumbnail(std::span<const std::uint8_t>(stick).first(100), 16));
}

TEST(Thumbnails, BleedTakesTheNearestOpaqueNeighbourTiesLeft) {
    std::vector<std::uint8_t> four = {10, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 255};
    // A 4 x 4 picture whose first row is A _ _ B and the rest transparent.
    std::vector<std::uint8_t> pic(64, 0);
    std::copy(four.begin(), four.end(), pic.begin());
    ASSERT_TRUE(bleed_transparent_texels(pic, 4));
    // The second texel is one step from A and two from B, so it takes 10. The third is nearer to B
    // and takes 20.
    EXPECT_EQ(pic[4], 10);
    EXPECT_EQ(pic[8], 20);
    EXPECT_EQ(pic[7], 0);  // alpha stays
    // A row is 16 bytes, so this is the second texel of the last row, which had no opaque texel of
    // its own to copy from.
    EXPECT_EQ(pic[16 * 3 + 4], 10);  // the column pass carries the filled row down
    std::vector<std::uint8_t> three = {10, 0, 0, 255, 0, 0, 0, 0, 20, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0,  0, 0, 0,   0, 0, 0, 0, 0,  0, 0, 0};
    ASSERT_TRUE(bleed_transparent_texels(three, 3));
    // The gap is equally far from both opaque texels, and the left one wins.
    EXPECT_EQ(three[4], 10);
    // With no opaque texel there is no colour to spread. The call still succeeds and leaves the
    // bytes as they were.
    std::vector<std::uint8_t> empty(16, 7);
    for (std::size_t i = 3; i < 16; i += 4) empty[i] = 0;
    const auto before = empty;
    ASSERT_TRUE(bleed_transparent_texels(empty, 2));
    EXPECT_EQ(empty, before);
    EXPECT_FALSE(bleed_transparent_texels(std::span(empty).first(15), 2));
    // Coordinates outside the picture stay at its edge: -0.5 reads the first texel, and 1.0, which
    // would land on index 4, reads the last.
    EXPECT_EQ(sample_texel_nearest(four, 4, 1, -0.5f, 0.0f)[0], 10);
    EXPECT_EQ(sample_texel_nearest(four, 4, 1, 1.0f, 0.0f)[0], 20);
}

}  // namespace
}  // namespace client::ui::ui_kit_tables_test
