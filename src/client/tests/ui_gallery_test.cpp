/*
 * Runs the layout audit over the kit gallery and over small hand-placed nodes. The gallery must
 * pass at two window sizes, and then single faults are added to it to show that the audit names
 * them. The last test pins the audit's arithmetic: scaling of anchors, the tolerance at the window
 * edge, the order of issues and the contrast of layered backgrounds. An audit reads the world as
 * it stands, so a spawned or removed node needs an app update first.
 */
#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "client/ui/testing/ui_test_app.hpp"
#include "client/ui/upkeep.hpp"

namespace client::ui::ui_gallery_test {
namespace {

using engine::Entity;

// Holds a running app with the gallery spawned in it. The order in the constructor matters: fonts
// settle and icons are baked before the spawn, which takes both resources as arguments, and the
// updates then apply the queued commands and lay the nodes out.
struct Gallery {
    testing::UiTestApp t;
    Entity root;
    explicit Gallery(glm::vec2 viewport) : t(viewport) {
        // A constructor cannot use the ASSERT macros, since they return from the function, so a
        // failure here is recorded and set-up carries on.
        EXPECT_TRUE(t.settle_fonts());
        bake_icons(t.w);
        engine::Commands cmd = t.w.commands();
        root = spawn_kit_gallery(cmd, t.w.resource<UiFonts>(), t.w.resource<IconSet>());
        t.app.update();
        t.app.update();
    }
    LayoutReport audit(std::span<const AnchorSpec> anchors = {}) {
        const auto vp = t.w.resource<ui_toolkit::UiViewport>().size;
        return audit_layout(t.w, anchors, vp.x, vp.y);
    }
};

// The stand-in fonts have no Japanese or emoji faces; the game's own do.
std::uint64_t expected_tofu() { return testing::real_fonts_present() ? 0 : 4; }

TEST(KitGallery, AuditPassesAtBothSizes) {
    for (glm::vec2 vp : {glm::vec2{1920, 1080}, glm::vec2{1280, 720}}) {
        Gallery g(vp);
        // The anchor is given in design pixels, so one rectangle serves both sizes. At 1280 x 720
        // the interface scale is 2/3, and 1920 x 1080 becomes the full window again.
        const AnchorSpec anchors[] = {{"kit.gallery", 0, 0, 1920, 1080}};
        const LayoutReport r = g.audit(anchors);
        // An empty gallery would leave every list below empty and pass, so the node count is
        // checked first.
        EXPECT_GT(r.nodes, 100u);
        // The message after << is evaluated only on failure, so front() is never called on an
        // empty list.
        EXPECT_TRUE(r.overflow.empty()) << r.overflow.front();
        EXPECT_TRUE(r.overlap.empty()) << r.overlap.front();
        EXPECT_TRUE(r.outside.empty()) << r.outside.front();
        EXPECT_TRUE(r.contrast.empty()) << r.contrast.front();
        EXPECT_TRUE(r.small.empty()) << r.small.front();
        EXPECT_EQ(r.tofu, expected_tofu()) << vp.x;
        if (expected_tofu() == 0) {
            EXPECT_FALSE(first_layout_issue(r)) << *first_layout_issue(r);
        }
        const std::string json = base::json::to_json_text(layout_report_json(r), base::json::Style::compact());
        EXPECT_NE(json.find("\"anchors\""), std::string::npos);
        EXPECT_NE(json.find("\"ok\":true"), std::string::npos) << json.substr(0, 300);
        // Every builder is there.
        for (const char* id : {"kit.primary", "kit.primary.disabled", "kit.danger.hover", "kit.nav.soon", "kit.row.selected",
                               "kit.tabs", "kit.choices", "kit.cards", "kit.toggle.on", "kit.slider", "kit.pill", "kit.pill.dark",
                               "kit.keycap", "kit.dialog", "kit.field", "kit.back", "kit.title"})
            EXPECT_TRUE(find_node_by_id(g.t.w, id)) << id;
    }
}

TEST(KitGallery, InjectedFaultsAreTheFirstIssue) {
    using ui_toolkit::Node;
    using ui_toolkit::Val;
    Gallery g({1920, 1080});
    // Two painted siblings laid over each other.
    {
        Node a;
        a.position_type = ui_toolkit::PositionType::Absolute;
        a.left = Val::px(1500);
        a.top = Val::px(900);
        a.width = Val::px(50);
        a.height = Val::px(50);
        const Entity x = g.t.w.spawn(a, ui_toolkit::BackgroundColor{swatch::D}, UiId{"fault.a"});
        // The first box spans 1500 to 1550 and the second 1520 to 1570, so they share a strip 30
        // px wide.
        a.left = Val::px(1520);
        const Entity y = g.t.w.spawn(a, ui_toolkit::BackgroundColor{swatch::D}, UiId{"fault.b"});
        g.t.w.set_parent(x, g.root);
        g.t.w.set_parent(y, g.root);
        g.t.app.update();
        EXPECT_EQ(first_layout_issue(g.audit()), "fault.a \u00D7 fault.b");
        // Each fault is taken out again before the next is added, because only the first issue is
        // compared.
        g.t.w.despawn(x);
        g.t.w.despawn(y);
        g.t.app.update();
    }
    // A 12.9 px text on the dark page.
    const UiFonts& fonts = g.t.w.resource<UiFonts>();
    engine::Commands cmd = g.t.w.commands();
    const Entity tiny = spawn_text({cmd, g.root}, "tiny", kit_font(fonts, UiFamily::Sans, 400, 12.9f), swatch::W);
    g.t.app.update();
    // A text that is too small is named by its node label and its quoted text. The contrast issue
    // further down adds the ratio.
    EXPECT_EQ(first_layout_issue(g.audit()), std::string(node_label(g.t.w, tiny)) + " \"tiny\"");
    g.t.w.despawn(tiny);
    g.t.app.update();
    // A text over nothing: a top-level white text with no background under it.
    engine::Commands cmd2 = g.t.w.commands();
    const Entity bare = spawn_text({cmd2, Entity::none()}, "bare", kit_font(fonts, UiFamily::Sans, 400, 16.0f), swatch::W);
    g.t.app.update();
    // With nothing behind the text the contrast ratio counts as 1, the lowest there is.
    EXPECT_EQ(first_layout_issue(g.audit()), std::string(node_label(g.t.w, bare)) + " \"bare\" 1.00");
    // The marker exempts a text from the contrast check. It goes straight into the world, so the
    // audit sees it without another update.
    g.t.w.insert(bare, OverWorld{});
    const auto r = g.audit();
    EXPECT_TRUE(r.contrast.empty());
}

TEST(KitGallery, AuditEdgeCases) {
    using ui_toolkit::Node;
    using ui_toolkit::Val;
    testing::UiTestApp t({200, 100});
    // Two physical pixels to each logical one: the 200 x 100 window is 100 x 50 in the units the
    // nodes use.
    t.w.insert_resource(ui_toolkit::UiScale{2.0f});
    Node a;
    a.position_type = ui_toolkit::PositionType::Absolute;
    a.left = Val::px(10);
    a.top = Val::px(20);
    a.width = Val::px(50);
    a.height = Val::px(20);
    const Entity n = t.w.spawn(a, UiId{"anchor"}, ui_toolkit::BackgroundColor{swatch::D});
    t.w.spawn(a, UiId{"twice"});
    t.w.spawn(a, UiId{"twice"});
    Node edge = a;
    // 50.25 + 50 is 100.25 logical, or 200.5 physical, which is still accepted. The node after it
    // ends at 200.6 and is reported.
    edge.left = Val::px(100 - 50 + 0.25f);  // right edge at width + 0.5 physical
    const Entity inside = t.w.spawn(edge);
    edge.left = Val::px(100 - 50 + 0.3f);
    const Entity out = t.w.spawn(edge);
    (void)inside;
    t.app.update();
    const AnchorSpec specs[] = {{"anchor", 10, 20, 50, 20}, {"twice", 10, 20, 50, 20}, {"absent", 0, 0, 1, 1}};
    const LayoutReport r = audit_layout(t.w, specs, 200, 100);
    const std::string json = base::json::to_json_text(layout_report_json(r), base::json::Style::compact());
    // An anchor found exactly once has its expected rectangle scaled to physical pixels: 10, 20,
    // 50, 20 becomes 20, 40, 100, 40.
    EXPECT_NE(json.find("{\"count\":1,\"expected\":[20,40,100,40],\"id\":\"anchor\",\"ok\":true,\"rect\":[20,40,100,40]}"),
              std::string::npos)
        << json;
    // A duplicate id has no single rectangle to compare, so the anchor fails, its rect is null and
    // the expected numbers stay unscaled.
    EXPECT_NE(json.find("{\"count\":2,\"expected\":[10,20,50,20],\"id\":\"twice\",\"ok\":false,\"rect\":null}"), std::string::npos);
    EXPECT_NE(json.find("\"id\":\"absent\",\"ok\":false"), std::string::npos);
    EXPECT_EQ(r.outside, std::vector<std::string>{node_label(t.w, out)});
    // Anchors are reported ahead of nodes outside the window, and in the order of the specs, so
    // the absent one is not named yet.
    EXPECT_EQ(first_layout_issue(r), "anchor twice");
    // Shared edges do not overlap; the painted anchor and the edge node are apart.
    EXPECT_TRUE(r.overlap.empty());
    EXPECT_FLOAT_EQ(contrast_ratio(ui_toolkit::Color::white(), {}), 1.0f);
    const ui_toolkit::Color panel[] = {swatch::K};
    EXPECT_NEAR(contrast_ratio(ui_toolkit::Color::white(), panel), 17.96f, 0.01f);
    // A gradient counts by its worst stop: white over a dark-to-white scrim fails, over dark stops passes.
    EXPECT_NEAR(worst_contrast(ui_toolkit::Color::white(), {{swatch::K, ui_toolkit::Color::white()}}), 1.0f, 1e-4f);
    const ui_toolkit::Color over_a[] = {swatch::K, swatch::ink(0.7f)}, over_b[] = {swatch::K, swatch::ink(0.86f)};
    // The layers are listed from the bottom up, each with its stops. Every stop of the upper layer
    // is blended over the dark base, and the lowest ratio of the two counts.
    EXPECT_FLOAT_EQ(worst_contrast(ui_toolkit::Color::white(), {{swatch::K}, {swatch::ink(0.7f), swatch::ink(0.86f)}}),
                    std::min(contrast_ratio(ui_toolkit::Color::white(), over_a), contrast_ratio(ui_toolkit::Color::white(), over_b)));
    (void)n;
}

}  // namespace
}  // namespace client::ui::ui_gallery_test
