// The kit gallery drawn by the UI pass on Mesa's llvmpipe through EGL, read
// back, written as a PNG and probed.
#include <gtest/gtest.h>

#include "client/ui/gpu_tests/ui_capture.hpp"
#include "client/ui/testing/ui_test_app.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::ui {
namespace {

using engine::Entity;

constexpr std::uint32_t W = 1280, H = 720;

struct Px {
    int r, g, b;
};

Px at(const renderer::image::Rgba8Image& img, float x, float y) {
    const auto ix = static_cast<std::size_t>(x), iy = static_cast<std::size_t>(y);
    const std::uint8_t* p = img.pixels.data() + (iy * img.width + ix) * 4;
    return {p[0], p[1], p[2]};
}

// The kit gallery laid out with its fonts and icons.
void show_gallery(testing::UiTestApp& t) {
    ASSERT_TRUE(t.settle_fonts());
    bake_icons(t.w);
    engine::Commands cmd = t.w.commands();
    spawn_kit_gallery(cmd, t.w.resource<UiFonts>(), t.w.resource<IconSet>());
    t.app.update();
    t.app.update();
}

TEST(GalleryCapture, PrimaryFillDangerBorderAndGlyphs) {
    testing::UiTestApp t({float(W), float(H)});
    ASSERT_NO_FATAL_FAILURE(show_gallery(t));

    client::ui_capture::CaptureShot shot{W, H, {0.0f, 0.0f, 0.0f, 1.0f}, "kit_gallery.png", [](const ui_toolkit::UiDrawList& list) {
                                          EXPECT_GT(list.glyphs, 300u);
                                          EXPECT_EQ(list.missing_glyphs, testing::real_fonts_present() ? 0u : 4u);
                                      }};
    const auto image = client::ui_capture::capture_ui(t.w, shot);
    ASSERT_TRUE(image);

    auto rect = [&](std::string_view id) {
        const auto n = find_node_by_id(t.w, id);
        EXPECT_TRUE(n) << id;
        return n ? std::pair(n->transform.translation, n->node.size) : std::pair(glm::vec2(0), glm::vec2(0));
    };
    // The Primary button's fill: white, left of its caption.
    const auto [pc, ps] = rect("kit.primary");
    const Px fill = at(*image, pc.x - ps.x / 2 + 12, pc.y);
    EXPECT_GT(fill.r, 240);
    EXPECT_GT(fill.g, 240);
    EXPECT_GT(fill.b, 240);
    // The Danger button's rose border over the dark page, and its dark fill inside.
    const auto [dc, ds] = rect("kit.danger");
    const Px border = at(*image, dc.x - ds.x / 2 + 0.5f, dc.y);
    EXPECT_GT(border.r, 150);
    EXPECT_GT(border.r, border.g + 30);
    EXPECT_GT(border.g, border.b);
    const Px inner = at(*image, dc.x - ds.x / 2 + 8, dc.y);
    EXPECT_LT(inner.r, 60);
    // Glyphs of the scripts line: bright pixels among the dark page.
    const auto [sc, ss] = rect("kit.scripts");
    int lit = 0;
    for (float y = sc.y - ss.y / 2; y < sc.y + ss.y / 2; y += 1)
        for (float x = sc.x - ss.x / 2; x < sc.x + ss.x / 2; x += 1) lit += at(*image, x, y).g > 200;
    EXPECT_GT(lit, 100);
    // The Arabic word runs right to left.
    const Entity scripts = t.by_id("kit.scripts");
    const auto& lay = t.w.get<ui_toolkit::TextLayoutInfo>(scripts)->layout;
    const std::uint32_t arabic_begin = 6, arabic_end = 6 + 14;
    std::vector<const ui_toolkit::text::PositionedGlyph*> ar;
    for (const auto& g : lay.glyphs)
        if (g.byte >= arabic_begin && g.byte < arabic_end) ar.push_back(&g);
    ASSERT_GE(ar.size(), 4u);
    EXPECT_GT(ar.front()->byte, ar.back()->byte);
    for (const auto* g : ar) EXPECT_NE(g->glyph, 0u);
}

// The toggles' knobs (left and dark while off, right while on), a focused
// field's selection behind its glyphs, and a strip of three stops that is
// dark in its middle and clear at both ends.
TEST(GalleryCapture, KnobsSelectionAndAThreeStopStrip) {
    testing::UiTestApp t({float(W), float(H)});
    ASSERT_NO_FATAL_FAILURE(show_gallery(t));
    const Entity field = t.by_id("kit.field");
    Entity editable = Entity::none();
    for (Entity e = field; editable.is_none();) {
        if (t.w.has<ui_toolkit::EditableText>(e)) editable = e;
        else if (auto kids = t.w.children(e); kids.begin() != kids.end()) e = *kids.begin();
        else break;
    }
    ASSERT_FALSE(editable.is_none());
    t.w.get_mut<ui_toolkit::EditableText>(editable)->selection = {7, 10};  // "one"
    t.w.resource_mut<ui_toolkit::InputFocus>().entity = editable;
    ui_toolkit::Node strip;
    strip.position_type = ui_toolkit::PositionType::Absolute;
    strip.left = ui_toolkit::Val::px(880);
    strip.top = ui_toolkit::Val::px(620);
    strip.width = ui_toolkit::Val::px(360);
    strip.height = ui_toolkit::Val::px(40);
    ui_toolkit::BackgroundGradient g;
    g.gradients.push_back({90.0f,
                           {{ui_toolkit::Color::srgba(1, 1, 1, 0), 0.0f},
                            {ui_toolkit::Color::srgba(1, 1, 1, 0.9f), 0.5f},
                            {ui_toolkit::Color::srgba(1, 1, 1, 0), 1.0f}}});
    t.w.spawn(strip, g);
    t.app.update();
    t.app.update();
    const auto image = client::ui_capture::capture_ui(t.w, {W, H, {0.0f, 0.0f, 0.0f, 1.0f}, "kit_details.png", {}});
    ASSERT_TRUE(image);

    const float scale = t.w.resource<ui_toolkit::UiScale>().factor;
    auto centre = [&](std::string_view id) { return find_node_by_id(t.w, id)->transform.translation; };
    // The on toggle's knob sits right of its centre and is dark on the white track.
    const glm::vec2 on = centre("kit.toggle.on");
    const Px right_of_on = at(*image, on.x + 10 * scale, on.y), left_of_on = at(*image, on.x - 10 * scale, on.y);
    EXPECT_LT(right_of_on.r, 90);
    EXPECT_GT(left_of_on.r, 200);
    // The strip: brightest in its middle (first and last stop alone would leave it clear),
    // falling off alike towards both ends.
    auto along = [&](float x) { return at(*image, x * scale, 640 * scale).r; };
    EXPECT_GT(along(1060), along(970) + 30);
    EXPECT_GT(along(970), along(890) + 30);
    EXPECT_LT(std::abs(along(970) - along(1150)), 12);
    EXPECT_LT(std::abs(along(890) - along(1230)), 12);
    // The selection lights the pixels between the glyphs of "one" more than those of "Player".
    const auto& lay = t.w.get<ui_toolkit::TextLayoutInfo>(editable)->layout;
    const auto* cn = t.w.get<ui_toolkit::ComputedNode>(editable);
    const glm::vec2 text_lo = t.w.get<ui_toolkit::UiGlobalTransform>(editable)->translation - cn->size / 2.0f +
                              glm::vec2(cn->border.left + cn->padding.left, cn->border.top + cn->padding.top);
    auto background = [&](std::uint32_t from, std::uint32_t to) {
        // The darkest pixel along the text's upper band: the gaps between glyphs.
        int darkest = 255;
        for (float x = text_lo.x + lay.caret_x(from) * scale + 1; x < text_lo.x + lay.caret_x(to) * scale - 1; x += 1)
            darkest = std::min(darkest, at(*image, x, text_lo.y + 2 * scale).g);
        return darkest;
    };
    EXPECT_GT(background(7, 10), background(0, 6) + 25);
}

// Three stops at 45°: bright along the diagonal through the middle, where the
// gradient is at its middle stop (the first and last stop alone would leave the
// strip clear), falling off alike to both ends, and even along the lines
// across the gradient's direction.
TEST(GalleryCapture, ASlantedGradientUsesAllItsStops) {
    testing::UiTestApp t({float(W), float(H)});
    ui_toolkit::Node strip;
    strip.position_type = ui_toolkit::PositionType::Absolute;
    strip.left = ui_toolkit::Val::px(200);
    strip.top = ui_toolkit::Val::px(200);
    strip.width = ui_toolkit::Val::px(360);
    strip.height = ui_toolkit::Val::px(40);
    ui_toolkit::BackgroundGradient g;
    g.gradients.push_back({45.0f,
                           {{ui_toolkit::Color::srgba(1, 1, 1, 0), 0.0f},
                            {ui_toolkit::Color::srgba(1, 1, 1, 0.9f), 0.5f},
                            {ui_toolkit::Color::srgba(1, 1, 1, 0), 1.0f}}});
    const Entity e = t.w.spawn(strip, g);
    t.w.init_resource<ui_toolkit::UiImages>();  // no pictures, but the pass reads the store
    t.app.update();
    t.app.update();
    const auto image = client::ui_capture::capture_ui(t.w, {W, H, {0.0f, 0.0f, 0.0f, 1.0f}, "slanted_gradient.png", {}});
    ASSERT_TRUE(image);
    const float scale = t.w.resource<ui_toolkit::UiScale>().factor;
    const glm::vec2 c = t.w.get<ui_toolkit::UiGlobalTransform>(e)->translation;
    auto red = [&](float dx, float dy) { return at(*image, c.x + dx * scale, c.y + dy * scale).r; };
    EXPECT_GT(red(0, 0), 200);
    EXPECT_LT(red(100, 0), red(0, 0) - 50);
    EXPECT_GT(red(100, 0), red(170, 0) + 25);
    EXPECT_GT(red(170, 0), 10);
    EXPECT_LT(std::abs(red(100, 0) - red(-100, 0)), 12);
    EXPECT_LT(std::abs(red(170, 0) - red(-170, 0)), 12);
    // Across the direction (up and to the right) the gradient stands still.
    EXPECT_LT(std::abs(red(12, 12) - red(0, 0)), 8);
    EXPECT_LT(std::abs(red(-12, -12) - red(0, 0)), 8);
    EXPECT_LT(std::abs(red(112, 12) - red(100, 0)), 8);
}

}  // namespace
}  // namespace client::ui
