// The kit gallery drawn by the UI pass on Mesa's llvmpipe through EGL, read
// back, written as a PNG and probed.
#include <gtest/gtest.h>

#include "../../tests/ui_capture.hpp"
#include "../../tests/ui_test_app.hpp"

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

TEST(GalleryCapture, PrimaryFillDangerBorderAndGlyphs) {
    testing::UiTestApp t({float(W), float(H)});
    ASSERT_TRUE(t.settle_fonts());
    bake_icons(t.w);
    engine::Commands cmd = t.w.commands();
    spawn_kit_gallery(cmd, t.w.resource<UiFonts>(), t.w.resource<IconSet>());
    t.app.update();
    t.app.update();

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

}  // namespace
}  // namespace client::ui
