#include <gtest/gtest.h>

#include <SDL_keycode.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/app.hpp"
#include "engine/time.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/draw/ui_pass.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/plugin.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "ui_toolkit/timing.hpp"
#include "ui_toolkit/ui_layout.hpp"

namespace ui_toolkit::ui_world_test {
namespace {

using engine::Entity;

// A key pressed and let go, as one keystroke of a frame.
void strike(engine::World& w, std::int32_t key) {
    w.send(KeyboardInput{0, key, true, false, 0});
    w.send(KeyboardInput{0, key, false, false, 0});
}

// A key that types `text`, its text between its press and its release.
void type_key(engine::World& w, std::int32_t key, const char* text) {
    w.send(KeyboardInput{0, key, true, false, 0});
    w.send(TextInput{text, w.resource<engine::Messages<KeyboardInput>>().end_cursor()});
    w.send(KeyboardInput{0, key, false, false, 0});
}

Node sized(float w, float h) {
    Node n;
    n.width = Val::px(w);
    n.height = Val::px(h);
    return n;
}

struct UiApp : ::testing::Test {
    engine::App app;
    engine::World& w = app.world();
    void SetUp() override {
        app.add_plugin(UiToolkitPlugin{});
        w.insert_resource(UiViewport{{800.0f, 600.0f}});
    }
    Entity spawn(Node n, Entity parent = Entity::none()) {
        const Entity e = w.spawn(std::move(n));
        if (!parent.is_none()) w.set_parent(e, parent);
        return e;
    }
    void pointer(glm::vec2 at, std::optional<bool> press = std::nullopt) {
        w.send(CursorMoved{at, {0, 0}});
        if (press) w.send(MouseButtonInput{MouseButton::Left, *press, at});
        app.update();
    }
    glm::vec2 centre(Entity e) { return w.get<UiGlobalTransform>(e)->translation; }
    // Two buttons of 200 x 100 side by side in a 400 x 100 root, laid out once.
    std::pair<Entity, Entity> two_buttons() {
        const Entity root = spawn(sized(400, 100));
        const Entity a = spawn(sized(200, 100), root), b = spawn(sized(200, 100), root);
        for (const Entity e : {a, b}) {
            w.insert(e, Button{});
            w.insert(e, Interaction::None);
        }
        app.update();
        return {a, b};
    }
    // One frame of pointer moves and left-button presses (true) or releases (false), in order.
    using Struck = std::vector<std::pair<glm::vec2, std::optional<bool>>>;
    std::vector<Entity> frame_fires(const Struck& events) {
        for (const auto& [at, press] : events) {
            if (press) w.send(MouseButtonInput{MouseButton::Left, *press, at});
            else w.send(CursorMoved{at, {0, 0}});
        }
        app.update();
        std::vector<Entity> fired;
        for (const Activate& e : w.read<Activate>()) fired.push_back(e.entity);
        return fired;
    }
    // Two nodes of `width` x `height` side by side in a 400 x 100 root, each with `C` and a place
    // in the tab order, laid out once.
    template <typename C>
    std::pair<Entity, Entity> two_in_tab_order(float width, float height) {
        const Entity root = spawn(sized(400, 100));
        const Entity a = spawn(sized(width, height), root), b = spawn(sized(width, height), root);
        for (Entity e : {a, b}) {
            w.insert(e, C{});
            w.insert(e, TabIndex{0});
        }
        app.update();
        return {a, b};
    }
    // A clipped column of 200 x 100 that scrolls, inside `edge` of border and `padding`, holding
    // five rows 40 high and `row_width` wide that keep their height; `wrapped`, they sit in a
    // column of their own inside it, as a page sits in its pane.
    struct ScrollTable {
        Entity area;
        Entity column;  // the area itself unless wrapped
        std::vector<Entity> rows;
    };
    ScrollTable scroll_table(float row_width, float edge, float padding, bool wrapped = false) {
        Node area = sized(200, 100);
        area.flex_direction = FlexDirection::Column;
        area.overflow = Overflow::Clip;
        area.border = UiRect::all(Val::px(edge));
        area.padding = UiRect::all(Val::px(padding));
        ScrollTable out{spawn(area), {}, {}};
        w.insert(out.area, ScrollPosition{});
        out.column = out.area;
        if (wrapped) {
            Node column;
            column.flex_direction = FlexDirection::Column;
            column.flex_shrink = 0.0f;
            out.column = spawn(column, out.area);
        }
        for (int i = 0; i < 5; ++i) {
            Node r = sized(row_width, 40);
            r.flex_shrink = 0.0f;
            out.rows.push_back(spawn(r, out.column));
        }
        return out;
    }
};

TEST_F(UiApp, LayoutWritesPhysicalSizesCentresAndTheTransformMovesOnlyDrawing) {
    w.insert_resource(UiScale{2.0f});
    Node root = sized(300, 200);
    root.padding = UiRect::all(Val::px(10));
    const Entity r = spawn(root);
    const Entity c = spawn(sized(50, 40), r);
    app.update();
    EXPECT_EQ(w.get<ComputedNode>(c)->size, glm::vec2(100, 80));
    EXPECT_FLOAT_EQ(w.get<ComputedNode>(c)->inverse_scale_factor, 0.5f);
    EXPECT_EQ(centre(c), glm::vec2(20 + 50, 20 + 40));
    w.insert(r, UiTransform{{5.0f, 0.0f}, {1.0f, 1.0f}});
    app.update();
    EXPECT_EQ(centre(c), glm::vec2(80, 60));          // moved by 5 logical = 10 physical
    EXPECT_EQ(w.get<ComputedNode>(c)->size, glm::vec2(100, 80));  // layout untouched
}

TEST_F(UiApp, TextsAreLaidOutAgainOnlyWhenTheyChange) {
    const Entity root = spawn(sized(400, 100));
    const Entity label = spawn(Node{}, root);
    w.insert(label, Text{"abcd"});
    w.insert(label, TextFont{text::FontSelector{}, FontSize::px(20), 400});
    app.update();
    // No face is loaded: each letter is a missing glyph half the size wide.
    EXPECT_FLOAT_EQ(w.get<ComputedNode>(label)->size.x, 40.0f);
    w.insert(root, UiTransform{{1.0f, 0.0f}, {1.0f, 1.0f}});  // a relayout that leaves the text alone
    app.update();
    EXPECT_FLOAT_EQ(w.get<ComputedNode>(label)->size.x, 40.0f);
    w.get_mut<Text>(label)->text = "abcdef";
    app.update();
    EXPECT_FLOAT_EQ(w.get<ComputedNode>(label)->size.x, 60.0f);
    w.get_mut<TextFont>(label)->size = FontSize::px(10);
    app.update();
    EXPECT_FLOAT_EQ(w.get<ComputedNode>(label)->size.x, 30.0f);
    // A text that comes back takes its earlier layouts, at the size it has now.
    w.get_mut<Text>(label)->text = "abcd";
    app.update();
    EXPECT_FLOAT_EQ(w.get<ComputedNode>(label)->size.x, 20.0f);
    w.get_mut<TextFont>(label)->size = FontSize::px(20);
    app.update();
    EXPECT_FLOAT_EQ(w.get<ComputedNode>(label)->size.x, 40.0f);
    EXPECT_FLOAT_EQ(w.get<TextLayoutInfo>(label)->size.x, 40.0f);
}

// Two panels of labels. Changing one label's text lays out its panel again
// and leaves the other panel's computed nodes and text layouts unwritten
// (their change ticks stand); the result equals a world laid out fresh.
TEST_F(UiApp, AChangedTextRelaysOutOnlyItsPanelAndMatchesAFreshLayout) {
    struct Changes {
        std::set<Entity> computed, texts;
    };
    auto build = [](engine::App& a, std::vector<Entity>& labels) {
        engine::World& world = a.world();
        Node root;
        root.width = Val::percent(100);
        root.column_gap = Val::px(20);
        root.align_items = AlignItems::Start;
        const Entity r = world.spawn(root);
        for (int p = 0; p < 2; ++p) {
            Node panel;
            panel.flex_direction = FlexDirection::Column;
            panel.padding = UiRect::all(Val::px(6));
            panel.align_items = AlignItems::Start;  // labels keep their own widths
            const Entity pe = world.spawn(panel);
            world.set_parent(pe, r);
            for (int i = 0; i < 3; ++i) {
                const Entity l = world.spawn(Node{});
                world.set_parent(l, pe);
                world.insert(l, Text{"label " + std::to_string(p * 3 + i)});
                world.insert(l, TextFont{text::FontSelector{}, FontSize::px(20), 400});
                labels.push_back(l);
            }
        }
    };
    std::vector<Entity> labels;
    build(app, labels);
    Changes seen;
    app.add_systems(engine::PostUpdate, engine::system("test::changes", [&seen](engine::World& world) {
                                            world.query<const ComputedNode>().changed<ComputedNode>().each(
                                                [&](Entity e, const ComputedNode&) { seen.computed.insert(e); });
                                            world.query<const TextLayoutInfo>().changed<TextLayoutInfo>().each(
                                                [&](Entity e, const TextLayoutInfo&) { seen.texts.insert(e); });
                                        }).in_set(LAYOUT_FINISH));
    app.update();
    EXPECT_EQ(seen.texts.size(), labels.size());
    seen = {};
    app.update();  // nothing changed: nothing written
    EXPECT_TRUE(seen.computed.empty());
    EXPECT_TRUE(seen.texts.empty());

    // The first panel's middle label gets longer: that panel widens, the second moves right.
    w.get_mut<Text>(labels[1])->text = "a much longer label";
    app.update();
    EXPECT_EQ(seen.texts, std::set<Entity>{labels[1]});
    for (int i = 3; i < 6; ++i) {
        // The second panel's labels keep their size; only the panel's position changed,
        // and centres move with it.
        EXPECT_FALSE(seen.texts.contains(labels[std::size_t(i)]));
    }
    EXPECT_TRUE(seen.computed.contains(labels[1]));
    EXPECT_FALSE(seen.computed.contains(labels[0]));
    EXPECT_FALSE(seen.computed.contains(labels[4]));

    engine::App fresh;
    fresh.add_plugin(UiToolkitPlugin{});
    fresh.world().insert_resource(UiViewport{{800.0f, 600.0f}});
    std::vector<Entity> fresh_labels;
    build(fresh, fresh_labels);
    fresh.world().get_mut<Text>(fresh_labels[1])->text = "a much longer label";
    fresh.update();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(*w.get<ComputedNode>(labels[i]), *fresh.world().get<ComputedNode>(fresh_labels[i]));
        EXPECT_EQ(*w.get<UiGlobalTransform>(labels[i]), *fresh.world().get<UiGlobalTransform>(fresh_labels[i]));
        EXPECT_EQ(w.get<TextLayoutInfo>(labels[i])->size, fresh.world().get<TextLayoutInfo>(fresh_labels[i])->size);
    }
}

// A change of the font collection keeps the layouts of texts whose faces it leaves alone (their
// layouts are not written again) and lays out anew, with the new faces, the texts it re-faces,
// including a text that comes back after the change. Every layout equals one made fresh.
TEST_F(UiApp, AFontChangeReshapesOnlyTheTextsWhoseFacesItChanges) {
    text::FontCollection& fonts = *w.resource<TextContext>().fonts;
    for (const char* file : {"NotoSans-Regular.ttf", "NotoSansHebrew-Regular.ttf"}) {
        auto data = text::read_font_file(std::string("/usr/share/fonts/truetype/noto/") + file);
        ASSERT_TRUE(data) << file;
        ASSERT_TRUE(fonts.add_font(std::move(*data), file));
    }
    const auto sans = *fonts.family("Noto Sans"), hebrew = *fonts.family("Noto Sans Hebrew");
    fonts.set_fallbacks("Latn", {sans});
    fonts.set_fallbacks("Hebr", {hebrew});
    ASSERT_TRUE(fonts.set_generic(text::Generic::SansSerif, "Noto Sans"));

    struct Label {
        const char* text;
        text::FontSelector font;
    };
    const std::vector<Label> kinds = {
        {"Hello", text::FontSelector{}},                            // the generic sans
        {"\u05E9\u05DC\u05D5\u05DD", text::FontSelector::of_family("Noto Sans")},  // Hebrew by fallback
        {"Hello", text::FontSelector::of_family("Noto Sans")},      // named, Latin
    };
    const Entity root = spawn(sized(600, 100));
    std::vector<Entity> labels;
    for (const Label& k : kinds) {
        labels.push_back(spawn(Node{}, root));
        w.insert(labels.back(), Text{k.text});
        w.insert(labels.back(), TextFont{k.font, FontSize::px(20), 400});
    }
    std::set<Entity> written;
    app.add_systems(engine::PostUpdate, engine::system("test::texts", [&written](engine::World& world) {
                                            world.query<const TextLayoutInfo>().changed<TextLayoutInfo>().each(
                                                [&](Entity e, const TextLayoutInfo&) { written.insert(e); });
                                        }).in_set(LAYOUT_FINISH));
    const auto spans_of = [&](Entity e) {
        const TextFont& f = *w.get<TextFont>(e);
        return std::vector<text::TextSpan>{{w.get<Text>(e)->text, {f.font, f.size.pixels(), f.weight, 0.0f}}};
    };
    const auto faces_of = [&](Entity e) { return text::resolve_faces(fonts, spans_of(e)); };
    const auto matches_fresh = [&](Entity e) {
        const auto spans = spans_of(e);
        const text::TextLayout fresh = text::layout_text(fonts, nullptr, spans, {}, std::nullopt);
        const text::TextLayout& kept = w.get<TextLayoutInfo>(e)->layout;
        ASSERT_EQ(kept.glyphs.size(), fresh.glyphs.size());
        for (std::size_t g = 0; g < fresh.glyphs.size(); ++g) {
            EXPECT_EQ(kept.glyphs[g].font, fresh.glyphs[g].font) << g;
            EXPECT_EQ(kept.glyphs[g].glyph, fresh.glyphs[g].glyph) << g;
            EXPECT_EQ(kept.glyphs[g].position, fresh.glyphs[g].position) << g;  // the metrics face's baseline
        }
        EXPECT_EQ(kept.size, fresh.size);
        EXPECT_EQ(kept.first_baseline, fresh.first_baseline);
        EXPECT_EQ(w.get<ComputedNode>(e)->size.x, fresh.size.x);  // stretched to the row in height
    };
    app.update();
    ASSERT_EQ(written.size(), labels.size());

    struct Step {
        const char* what;
        std::function<void()> change;
        std::set<std::size_t> reshaped;  // indices into labels
        bool faces_move = true;          // the change alone moves the faces of the reshaped
    };
    const std::vector<Step> steps = {
        {"the sans named again", [&] { ASSERT_TRUE(fonts.set_generic(text::Generic::SansSerif, "Noto Sans")); }, {}},
        {"the sans becomes the Hebrew face",
         [&] { ASSERT_TRUE(fonts.set_generic(text::Generic::SansSerif, "Noto Sans Hebrew")); }, {0}},
        {"Hebrew falls back to the Latin face", [&] { fonts.set_fallbacks("Hebr", {sans}); }, {1}},
        {"an unused chain", [&] { fonts.set_fallbacks("Thai", {hebrew}); }, {}},
        // The label leaves its text, the sans moves back, the text returns: not with the old faces.
        {"a text away over a change",
         [&] {
             w.get_mut<Text>(labels[0])->text = "Bye";
             app.update();
             ASSERT_TRUE(fonts.set_generic(text::Generic::SansSerif, "Noto Sans"));
             app.update();
             written.clear();
             w.get_mut<Text>(labels[0])->text = "Hello";
         },
         {0},
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::vector<text::ResolvedFaces> before;
        for (Entity e : labels) before.push_back(faces_of(e));
        written.clear();
        step.change();
        app.update();
        std::set<Entity> expected;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            SCOPED_TRACE(i);
            // The case itself: the faces move exactly where a new layout is expected.
            if (step.faces_move) {
                EXPECT_EQ(faces_of(labels[i]) != before[i], step.reshaped.contains(i));
            }
            if (step.reshaped.contains(i)) expected.insert(labels[i]);
            matches_fresh(labels[i]);
        }
        EXPECT_EQ(written, expected);
    }
}

TEST_F(UiApp, PickingHonoursClipsStackingIgnoreAndDisabledButtons) {
    Node clipper = sized(100, 100);
    clipper.overflow = Overflow::Clip;
    const Entity root = spawn(clipper);
    Node big = sized(300, 50);
    const Entity inside = spawn(big, root);
    w.insert(inside, Button{});
    w.insert(inside, Interaction::None);
    Node overlay = sized(100, 100);
    overlay.position_type = PositionType::Absolute;
    const Entity top = spawn(overlay);
    w.insert(top, GlobalZIndex{10});
    app.update();
    EXPECT_EQ(pick(w, {50, 20}), std::vector<Entity>{top});
    w.insert(top, Pickable::ignore());
    EXPECT_EQ(pick(w, {50, 20}).front(), inside);
    EXPECT_TRUE(pick(w, {250, 20}).empty());  // clipped away

    std::vector<Entity> activated;
    pointer({50, 20}, true);
    EXPECT_EQ(*w.get<Interaction>(inside), Interaction::Pressed);
    pointer({50, 20}, false);
    for (const Activate& a : w.read<Activate>()) activated.push_back(a.entity);
    EXPECT_EQ(activated, std::vector<Entity>{inside});
    EXPECT_EQ(*w.get<Interaction>(inside), Interaction::Hovered);

    w.insert(inside, InteractionDisabled{});
    pointer({50, 20}, true);
    pointer({50, 20}, false);
    EXPECT_EQ(*w.get<Interaction>(inside), Interaction::None);
    EXPECT_TRUE(w.read<Activate>().empty());
}

// A slow frame can hold a click and the pointer's move on after it: the click is the button's it
// was made on, pressed where the button went down and fired where it came up, never the one the
// pointer went on to.
TEST_F(UiApp, AClickInASlowFrameIsTheButtonsItWasMadeOn) {
    const auto [a, b] = two_buttons();
    const glm::vec2 on_a{100, 50}, on_b{300, 50};
    const struct {
        const char* what;
        Struck events;
        std::vector<Entity> fired;
    } cases[] = {
        {"a click on a, then on to b", {{on_a, {}}, {on_a, true}, {on_a, false}, {on_b, {}}}, {a}},
        {"pressed on a, released on b", {{on_a, {}}, {on_a, true}, {on_b, {}}, {on_b, false}}, {}},
        {"pressed on b, released on a", {{on_b, {}}, {on_b, true}, {on_a, {}}, {on_a, false}}, {}},
        {"a click on b", {{on_b, {}}, {on_b, true}, {on_b, false}}, {b}},
        // Each click of the frame is judged on its own, a button clicked twice firing once.
        {"a click on a, then one on b", {{on_a, true}, {on_a, false}, {on_b, true}, {on_b, false}}, {a, b}},
        {"two clicks on a", {{on_a, true}, {on_a, false}, {on_a, true}, {on_a, false}}, {a}},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_fires(c.events), c.fired) << c.what;
    // Held across frames, the press stays the button's it went down on.
    w.send(CursorMoved{on_a, {0, 0}});
    w.send(MouseButtonInput{MouseButton::Left, true, on_a});
    w.send(CursorMoved{on_b, {0, 0}});
    app.update();
    EXPECT_EQ(*w.get<Interaction>(a), Interaction::Pressed);
    EXPECT_EQ(*w.get<Interaction>(b), Interaction::Hovered);
    pointer(on_a, false);
    std::vector<Entity> fired;
    for (const Activate& e : w.read<Activate>()) fired.push_back(e.entity);
    EXPECT_EQ(fired, std::vector<Entity>{a});
}

// A slow frame can hold the release of a press made before it and a press that follows: each is
// judged in the order struck, so the held click fires and the new press stays down for its own
// release, which fires it in turn.
TEST_F(UiApp, AReleaseAndAPressInOneFrameAreJudgedInTheOrderStruck) {
    const auto [a, b] = two_buttons();
    const glm::vec2 on_a{100, 50}, on_b{300, 50};
    const struct {
        const char* what;
        bool held_on_a;  // pressed on a in a frame before
        Struck events;
        std::vector<Entity> fired;
    } cases[] = {
        {"held on a, released there, pressed on b", true, {{on_a, false}, {on_b, {}}, {on_b, true}}, {a}},
        {"held on a, released there, pressed on a again", true, {{on_a, false}, {on_a, true}}, {a}},
        {"a click on a, then a press on b", false, {{on_a, {}}, {on_a, true}, {on_a, false}, {on_b, {}}, {on_b, true}}, {a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.held_on_a) {
            ASSERT_TRUE(frame_fires({{on_a, {}}, {on_a, true}}).empty());
        }
        EXPECT_EQ(frame_fires(c.events), c.fired);
        // The last press is still down, on the button it was made on, and its release fires it.
        const glm::vec2 last = c.events.back().first;
        const Entity under = last == on_a ? a : b;
        EXPECT_EQ(*w.get<Interaction>(under), Interaction::Pressed);
        EXPECT_EQ(frame_fires({{last, false}}), std::vector<Entity>{under});
    }
}

TEST_F(UiApp, SliderFollowsThePointerAndReversedRangesKeepTheValue) {
    const Entity s = spawn(sized(200, 20));
    w.insert(s, Slider{0.0f, 0.0f, 10.0f, 1.0f});
    app.update();
    pointer({150, 10}, true);
    EXPECT_FLOAT_EQ(w.get<Slider>(s)->value, 8.0f);  // 7.5 snapped to the step
    // The button comes up at 40 and the pointer goes on to 190 within one frame: the slider
    // stops where it was let go.
    w.send(MouseButtonInput{MouseButton::Left, false, {40, 10}});
    w.send(CursorMoved{{190, 10}, {150, 0}});
    app.update();
    EXPECT_FLOAT_EQ(w.get<Slider>(s)->value, 2.0f);
    pointer({100, 10});
    EXPECT_FLOAT_EQ(w.get<Slider>(s)->value, 2.0f) << "released";
    EXPECT_FLOAT_EQ(slider_value_at({3.0f, 5.0f, 1.0f, 0.0f}, 0.5f), 3.0f);
    EXPECT_FLOAT_EQ(slider_value_at({0.0f, 0.0f, 1.0f, 0.0f}, NAN), 0.0f);
}

// A thumb stands inside the slider's ends, its centre half its width in from each: the pointer
// maps over that travel, so a press on the thumb where it stands keeps the value.
TEST_F(UiApp, APressOnTheThumbKeepsTheValueItShows) {
    const struct {
        float value, x;  // the thumb's centre for value over 0..10 is 10 + value * 18
        float expected;
    } cases[] = {{10.0f, 190.0f, 10.0f}, {0.0f, 10.0f, 0.0f}, {5.0f, 100.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {10.0f, 200.0f, 10.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const Entity s = spawn(sized(200, 20));
        w.insert(s, Slider{c.value, 0.0f, 10.0f, 0.5f});
        Node th = sized(20, 20);
        th.position_type = PositionType::Absolute;
        const Entity thumb = spawn(th, s);
        w.insert(thumb, SliderThumb{});
        w.insert(thumb, Pickable::ignore());
        app.update();
        pointer({c.x, 10}, true);
        EXPECT_FLOAT_EQ(w.get<Slider>(s)->value, c.expected);
        pointer({c.x, 10}, false);
        ASSERT_TRUE(w.despawn(s));
    }
}

// The window forgets a held button when it loses the focus, and the release may come after the
// loss: the press ends with the loss, so nothing drags on or fires when the player comes back.
TEST_F(UiApp, APressEndsWhenTheWindowLosesTheFocus) {
    const Entity root = spawn(sized(400, 20));
    const Entity s = spawn(sized(200, 20), root);
    w.insert(s, Slider{0.0f, 0.0f, 10.0f, 1.0f});
    const Entity b = spawn(sized(200, 20), root);
    w.insert(b, Button{});
    w.insert(b, Interaction::None);
    app.update();
    pointer({150, 10}, true);
    ASSERT_FLOAT_EQ(w.get<Slider>(s)->value, 8.0f);
    w.send(WindowFocused{false});
    app.update();
    pointer({40, 10}, false);
    w.send(WindowFocused{true});
    pointer({100, 10});
    EXPECT_FLOAT_EQ(w.get<Slider>(s)->value, 8.0f) << "the slider followed a pointer no longer pressed";

    pointer(centre(b), true);
    ASSERT_EQ(*w.get<Interaction>(b), Interaction::Pressed);
    w.send(WindowFocused{false});
    app.update();
    pointer(centre(b), false);
    w.send(WindowFocused{true});
    pointer(centre(b));
    EXPECT_TRUE(w.read<Activate>().empty());
    EXPECT_EQ(*w.get<Interaction>(b), Interaction::Hovered);
}

TEST_F(UiApp, TabOrderFollowsIndexThenStackingAndSkipsDisabled) {
    const Entity root = spawn(sized(400, 100));
    const Entity a = spawn(sized(10, 10), root), b = spawn(sized(10, 10), root), c = spawn(sized(10, 10), root);
    w.insert(a, TabIndex{1});
    w.insert(b, TabIndex{0});
    w.insert(c, TabIndex{0});
    app.update();
    EXPECT_EQ(next_in_tab_order(w, Entity::none(), false), b);
    EXPECT_EQ(next_in_tab_order(w, b, false), c);
    EXPECT_EQ(next_in_tab_order(w, c, false), a);
    EXPECT_EQ(next_in_tab_order(w, b, true), a);
    w.insert(c, InteractionDisabled{});
    EXPECT_EQ(next_in_tab_order(w, b, false), a);
}

TEST_F(UiApp, AShownModalGroupHoldsTabAndEnterUntilItGoes) {
    // A screen's button and field, and over them a dialog with a field and two buttons.
    const Entity screen = spawn(sized(800, 600));
    const Entity back = spawn(sized(10, 10), screen), address = spawn(sized(10, 10), screen);
    Node over = sized(800, 600);
    over.position_type = PositionType::Absolute;
    const Entity dialog = spawn(over, screen);
    w.insert(dialog, ModalTabGroup{});
    const Entity name = spawn(sized(10, 10), dialog), cancel = spawn(sized(10, 10), dialog), save = spawn(sized(10, 10), dialog);
    for (Entity e : {back, cancel, save}) w.insert(e, Button{});
    for (Entity e : {back, address, name, cancel, save}) w.insert(e, TabIndex{0});
    app.update();
    ASSERT_EQ(keyboard_scope(w), dialog);
    const auto key = [&](std::int32_t code, std::uint16_t mods = 0) {
        w.send(KeyboardInput{0, code, true, false, mods});
        app.update();
        return w.resource<InputFocus>().entity;
    };
    // Forwards and backwards the focus wraps inside the dialog, from wherever it was.
    for (const Entity from : {Entity::none(), back, address}) {
        w.resource_mut<InputFocus>().entity = from;
        EXPECT_EQ(key(SDLK_TAB), name);
        EXPECT_EQ(key(SDLK_TAB), cancel);
        EXPECT_EQ(key(SDLK_TAB), save);
        EXPECT_EQ(key(SDLK_TAB), name);
        EXPECT_EQ(key(SDLK_TAB, KMOD_LSHIFT), save);
    }
    // A button behind the dialog that still had the focus does not act on Enter; one inside does.
    const auto activated = [&] {
        std::vector<Entity> got;
        for (const Activate& a : w.read<Activate>()) got.push_back(a.entity);
        return got;
    };
    w.resource_mut<InputFocus>().entity = back;
    key(SDLK_RETURN);
    EXPECT_TRUE(activated().empty());
    w.resource_mut<InputFocus>().entity = cancel;
    key(SDLK_RETURN);
    EXPECT_EQ(activated(), std::vector<Entity>{cancel});
    // Hidden or gone, it lets go: the screen's nodes are in the order again.
    for (const bool gone : {false, true}) {
        if (gone) w.despawn(dialog);
        else w.get_mut<Node>(dialog)->display = Display::None;
        app.update();
        EXPECT_TRUE(keyboard_scope(w).is_none());
        w.resource_mut<InputFocus>().entity = Entity::none();
        EXPECT_EQ(key(SDLK_TAB), back);
        EXPECT_EQ(key(SDLK_TAB), address);
        if (!gone) w.get_mut<Node>(dialog)->display = Display::Flex;
    }
}

TEST_F(UiApp, EnterOrSpaceActivatesTheFocusedEnabledVisibleButtonOncePerPress) {
    const Entity root = spawn(sized(400, 100));
    const Entity b = spawn(sized(10, 10), root);
    const Entity plain = spawn(sized(10, 10), root);  // focusable, but no button
    w.insert(b, Button{});
    w.insert(b, TabIndex{0});
    w.insert(plain, TabIndex{0});
    app.update();
    const auto press = [&](std::int32_t key, bool repeat = false) {
        w.send(KeyboardInput{0, key, true, repeat, 0});
        app.update();
        std::size_t n = 0;
        for (const Activate& a : w.read<Activate>()) n += a.entity == b ? 1 : 100;
        return n;
    };
    EXPECT_EQ(press(SDLK_RETURN), 0u);  // nothing has focus yet
    w.resource_mut<InputFocus>().entity = b;
    struct Case {
        std::int32_t key;
        bool repeat;
        std::size_t activations;
    };
    for (const Case& k : {Case{SDLK_RETURN, false, 1}, Case{SDLK_KP_ENTER, false, 1}, Case{SDLK_SPACE, false, 1},
                          Case{SDLK_RETURN, true, 0}, Case{SDLK_a, false, 0}})
        EXPECT_EQ(press(k.key, k.repeat), k.activations) << k.key << " repeat " << k.repeat;
    w.insert(b, InteractionDisabled{});
    EXPECT_EQ(press(SDLK_RETURN), 0u);
    w.remove<InteractionDisabled>(b);
    w.insert(root, VisibilityC{Visibility::Hidden});
    app.update();
    EXPECT_EQ(press(SDLK_RETURN), 0u);
    w.insert(root, VisibilityC{Visibility::Inherited});
    w.resource_mut<InputFocus>().entity = plain;
    EXPECT_EQ(press(SDLK_SPACE), 0u);
    w.resource_mut<InputFocus>().entity = b;
    w.despawn(b);
    EXPECT_EQ(press(SDLK_RETURN), 0u);
}

// Tab and Enter that one slow frame carries act in the order they were struck: Enter on the
// focused Cancel and then Tab presses Cancel, not the button Tab goes on to.
TEST_F(UiApp, TabAndEnterInOneFrameActInTheOrderTheyWereStruck) {
    const auto [cancel, ok] = two_in_tab_order<Button>(10, 10);
    const KeyboardInput tab{0, SDLK_TAB, true, false, 0}, back{0, SDLK_TAB, true, false, KMOD_LSHIFT},
        enter{0, SDLK_RETURN, true, false, 0}, space{0, SDLK_SPACE, true, false, 0};
    const struct {
        const char* what;
        std::vector<KeyboardInput> keys;
        std::vector<Entity> activated;
        Entity focus;
    } cases[] = {{"enter, tab", {enter, tab}, {cancel}, ok},
                 {"tab, enter", {tab, enter}, {ok}, ok},
                 {"enter, tab, space, shift-tab, enter", {enter, tab, space, back, enter}, {cancel, ok, cancel}, cancel}};
    for (const auto& k : cases) {
        w.resource_mut<InputFocus>().entity = cancel;
        for (const KeyboardInput& key : k.keys) w.send(key);
        app.update();
        std::vector<Entity> got;
        for (const Activate& a : w.read<Activate>()) got.push_back(a.entity);
        EXPECT_EQ(got, k.activated) << k.what;
        EXPECT_EQ(w.resource<InputFocus>().entity, k.focus) << k.what;
    }
}

// Each key is struck on the focus it came to, and a held key's repeats on its press's: one held
// on a button that then lost the focus to a field (a dialog opening over it) is no key of the
// field's, nor is one held through a lost window focus; Tab's repeats follow where Tab took it.
TEST_F(UiApp, EachKeyIsStruckOnTheFocusItCameToAndARepeatOnItsPresss) {
    const auto [a, b] = two_in_tab_order<Button>(10, 10);
    const KeyboardInput tab{0, SDLK_TAB, true, false, 0}, tab_repeat{0, SDLK_TAB, true, true, 0},
        enter{0, SDLK_RETURN, true, false, 0}, enter_repeat{0, SDLK_RETURN, true, true, 0},
        enter_up{0, SDLK_RETURN, false, false, 0};
    const Entity none = Entity::none();
    const struct {
        const char* what;
        std::vector<KeyboardInput> before;  // a frame earlier, on a
        bool focus_to_b;                    // then the focus goes to b by other means
        bool window_lost;
        std::vector<KeyboardInput> keys;
        std::vector<Entity> struck_on;
    } cases[] = {
        {"enter, tab, enter", {}, false, false, {enter, tab, enter_up, enter}, {a, a, b, b}},
        {"tab held", {}, false, false, {tab, tab_repeat, tab_repeat}, {a, b, a}},
        {"enter held on a", {enter}, false, false, {enter_repeat}, {a}},
        {"enter held as the focus moves", {enter}, true, false, {enter_repeat, enter_up, enter, enter_repeat}, {none, b, b, b}},
        {"enter held through a lost window", {enter}, false, true, {enter_repeat}, {none}},
        {"a repeat with no press", {}, false, false, {enter_repeat}, {none}},
    };
    struct Probe {
        std::vector<Entity> got;
    };
    w.insert_resource(Probe{});
    app.add_systems(engine::Update, engine::system("test::probe", [](engine::World& world) {
                        for (const StruckKey& k : read_struck_keys(world)) world.resource_mut<Probe>().got.push_back(k.on);
                    }));
    for (const auto& c : cases) {
        w.resource_mut<InputFocus>().entity = a;
        for (const KeyboardInput& k : c.before) w.send(k);
        app.update();
        if (c.focus_to_b) w.resource_mut<InputFocus>().entity = b;
        if (c.window_lost) w.send(WindowFocused{false, w.resource<engine::Messages<KeyboardInput>>().end_cursor()});
        w.resource_mut<Probe>().got.clear();
        for (const KeyboardInput& k : c.keys) w.send(k);
        app.update();
        EXPECT_EQ(w.resource<Probe>().got, c.struck_on) << c.what;
        // Every key let go, for the next case.
        for (const std::int32_t code : {SDLK_TAB, SDLK_RETURN}) w.send(KeyboardInput{0, code, false, false, 0});
        app.update();
    }
}

TEST(EditableText, EditsSelectionCompositionFilterAndClipboard) {
    Clipboard clip = Clipboard::memory();
    EditableText f;
    f.filter = [](char32_t cp) { return cp != U'!'; };
    struct Step {
        TextEdit edit;
        const char* text;
        std::uint32_t caret;
    };
    const Step steps[] = {
        {edit::Insert{"h\u00E9llo"}, "h\u00E9llo", 6},
        {edit::Insert{"a!b"}, "h\u00E9llo", 6},  // refused whole
        {edit::Move{edit::Move::To::Home, false}, "h\u00E9llo", 0},
        {edit::Move{edit::Move::To::Right, false}, "h\u00E9llo", 1},
        {edit::Move{edit::Move::To::Right, false}, "h\u00E9llo", 3},  // over the two-byte letter
        {edit::DeleteBackward{}, "hllo", 1},
        {edit::Compose{"\u304B", 3}, "h\u304Bllo", 4},
        {edit::Compose{"\u304B\u3093", 6}, "h\u304B\u3093llo", 7},
        {edit::Insert{"\u6F22"}, "h\u6F22llo", 4},  // the commit replaces the pre-edit
        {edit::SelectAll{}, "h\u6F22llo", 7},
        {edit::Cut{}, "", 0},
        {edit::Paste{}, "h\u6F22llo", 7},
        {edit::Move{edit::Move::To::Left, true}, "h\u6F22llo", 6},
        {edit::DeleteForward{}, "h\u6F22ll", 6},
        // A letter with its marks and a flag's two letters are one step each.
        {edit::Insert{"q\u0301\u0302\U0001F1E9\U0001F1EA"}, "h\u6F22llq\u0301\u0302\U0001F1E9\U0001F1EA", 19},
        {edit::Move{edit::Move::To::Left, false}, "h\u6F22llq\u0301\u0302\U0001F1E9\U0001F1EA", 11},
        {edit::Move{edit::Move::To::Left, false}, "h\u6F22llq\u0301\u0302\U0001F1E9\U0001F1EA", 6},
        {edit::Move{edit::Move::To::Right, true}, "h\u6F22llq\u0301\u0302\U0001F1E9\U0001F1EA", 11},
        // Delete takes what the caret steps over: the letter with its marks, the whole flag.
        {edit::Move{edit::Move::To::Left, false}, "h\u6F22llq\u0301\u0302\U0001F1E9\U0001F1EA", 6},
        {edit::DeleteForward{}, "h\u6F22ll\U0001F1E9\U0001F1EA", 6},
        {edit::DeleteForward{}, "h\u6F22ll", 6},
        // Backspace takes a code point, a mark alone, but a symbol whole where a part of it would
        // be left broken: a flag, an emoji with its skin tone, joined figures, a keycap.
        {edit::Insert{"q\u0301\u0302"}, "h\u6F22llq\u0301\u0302", 11},
        {edit::DeleteBackward{}, "h\u6F22llq\u0301", 9},
        {edit::Insert{"\U0001F1E9\U0001F1EA"}, "h\u6F22llq\u0301\U0001F1E9\U0001F1EA", 17},
        {edit::DeleteBackward{}, "h\u6F22llq\u0301", 9},
        {edit::Insert{"\U0001F44D\U0001F3FD"}, "h\u6F22llq\u0301\U0001F44D\U0001F3FD", 17},
        {edit::DeleteBackward{}, "h\u6F22llq\u0301", 9},
        {edit::Insert{"\U0001F469\u200D\U0001F467"}, "h\u6F22llq\u0301\U0001F469\u200D\U0001F467", 20},
        {edit::DeleteBackward{}, "h\u6F22llq\u0301", 9},
        {edit::Insert{"1\uFE0F\u20E3"}, "h\u6F22llq\u0301" "1\uFE0F\u20E3", 16},
        {edit::DeleteBackward{}, "h\u6F22llq\u0301", 9},
        // A skin tone or a variation selector typed after a letter is a symbol of its own: it goes
        // alone and the letter stays.
        {edit::Insert{"a\U0001F3FD"}, "h\u6F22llq\u0301a\U0001F3FD", 14},
        {edit::DeleteBackward{}, "h\u6F22llq\u0301a", 10},
        {edit::Insert{"\uFE0F"}, "h\u6F22llq\u0301a\uFE0F", 13},
        {edit::DeleteBackward{}, "h\u6F22llq\u0301a", 10},
        {edit::DeleteBackward{}, "h\u6F22llq\u0301", 9},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        (void)apply_edit(f, steps[i].edit, &clip);
        EXPECT_EQ(f.text, steps[i].text) << "step " << i;
        EXPECT_EQ(f.selection.focus, steps[i].caret) << "step " << i;
    }
    EXPECT_FALSE(f.composition);
}

// Keys that reach the field while an input method composes (a paste, a cut, a delete) leave the
// text to the input method: the composition's byte range must keep matching the text, or ending
// it cuts the text after it or splits a character.
TEST(EditableText, EditsDuringACompositionLeaveTheTextWhole) {
    const TextEdit keys[] = {edit::Paste{}, edit::Cut{}, edit::DeleteBackward{}, edit::DeleteForward{}};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        Clipboard clip = Clipboard::memory();
        ASSERT_TRUE(clip.set("x"));
        EditableText f;
        f.text = "abcd";
        f.selection = {1, 2};
        (void)apply_edit(f, edit::Compose{"\u304B\u306A", 3}, &clip);
        (void)apply_edit(f, edit::Move{edit::Move::To::Left, true}, &clip);  // a selection inside it, for the cut
        (void)apply_edit(f, keys[i], &clip);
        (void)apply_edit(f, edit::Compose{"", 0}, &clip);
        EXPECT_EQ(f.text, "acd") << "edit " << i;
        EXPECT_FALSE(f.composition) << "edit " << i;
        (void)apply_edit(f, edit::Insert{"\u6F22"}, &clip);
        EXPECT_EQ(f.text, "a\u6F22cd") << "edit " << i;
    }
}

// An input method can end a composition that never began in the field (it resets as the window
// loses the focus): the selected text stays.
TEST(EditableText, AnEndOfACompositionThatNeverBeganLeavesTheSelection) {
    EditableText f;
    f.text = "abcd";
    f.selection = {1, 3};
    EXPECT_FALSE(apply_edit(f, edit::Compose{"", 0}, nullptr));
    EXPECT_EQ(f.text, "abcd");
    EXPECT_EQ(f.selection, (Selection{1, 3}));
}

// A field the focus leaves while an input method composes in it (a Tab, here in the frame the
// composition began) keeps none of the pre-edit, which goes on in the field the focus went to,
// and takes deletes again.
TEST_F(UiApp, AFieldLeftMidCompositionDropsThePreEdit) {
    const auto [first, second] = two_in_tab_order<EditableText>(200, 30);
    w.resource_mut<InputFocus>().entity = first;
    w.send(TextInput{"ab"});
    app.update();
    const auto cursor = [&] { return w.resource<engine::Messages<KeyboardInput>>().end_cursor(); };
    w.send(TextComposition{"\u304B\u306A", 6, cursor()});
    w.send(KeyboardInput{0, SDLK_TAB, true, false, 0});
    w.send(KeyboardInput{0, SDLK_TAB, false, false, 0});
    w.send(TextComposition{"\u304B\u306A", 6, cursor()});
    app.update();
    w.send(TextInput{"\u4EEE\u540D"});
    app.update();
    EXPECT_EQ(w.get<EditableText>(first)->text, "ab");
    EXPECT_FALSE(w.get<EditableText>(first)->composition);
    EXPECT_EQ(w.get<EditableText>(second)->text, "\u4EEE\u540D");
    EXPECT_FALSE(w.get<EditableText>(second)->composition);
    w.resource_mut<InputFocus>().entity = first;
    w.send(KeyboardInput{0, SDLK_BACKSPACE, true, false, 0});
    app.update();
    EXPECT_EQ(w.get<EditableText>(first)->text, "a");
}

TEST_F(UiApp, FocusedFieldTakesTypedTextInOneStep) {
    Node framed = sized(300, 40);
    framed.padding = UiRect::all(Val::px(5));
    const Entity frame = spawn(framed);
    w.insert(frame, Button{});
    const Entity field = spawn(sized(200, 30), frame);
    w.insert(field, EditableText{});
    w.insert(field, TabIndex{0});
    app.update();
    pointer({290, 20}, true);  // on the frame beside the text: the field inside takes the focus
    pointer({290, 20}, false);
    EXPECT_EQ(w.resource<InputFocus>().entity, field);
    w.send(TextInput{"ab"});
    w.send(TextInput{"c"});
    app.update();
    EXPECT_EQ(w.get<EditableText>(field)->text, "abc");
    EXPECT_EQ(w.get<Text>(field)->text, "abc");
}

// Text and Tab that one slow frame carries go where the focus was as each was typed: what was
// typed before a Tab stays in the field it left, what came after goes to the one it went to.
TEST_F(UiApp, TextTypedAroundATabInOneFrameGoesToTheFieldFocusedThen) {
    const auto [name, seed] = two_in_tab_order<EditableText>(200, 30);
    w.resource_mut<InputFocus>().entity = name;
    app.update();
    const auto typed = [&](std::int32_t key, const char* text) {
        w.send(KeyboardInput{0, key, true, false, 0});
        w.send(TextInput{text, w.resource<engine::Messages<KeyboardInput>>().end_cursor()});
    };
    typed(SDLK_b, "b");
    w.send(KeyboardInput{0, SDLK_TAB, true, false, 0});
    typed(SDLK_c, "c");
    w.send(KeyboardInput{0, SDLK_TAB, true, false, KMOD_LSHIFT});
    typed(SDLK_d, "d");
    app.update();
    EXPECT_EQ(w.get<EditableText>(name)->text, "bd");
    EXPECT_EQ(w.get<EditableText>(seed)->text, "c");
    EXPECT_EQ(w.resource<InputFocus>().entity, name);
}

// A slow frame can carry a line, the Enter that ends it and the next keys' text: a field whose
// Enter ends its line keeps what came before that Enter, and takes the rest a frame later only
// if it still has the focus (the line stayed open), never the field that took the focus since.
TEST_F(UiApp, TextTypedAfterAnEnterThatEndsTheLineWaitsAFrame) {
    struct Case {
        const char* what;
        bool ends_line;
        bool keeps_focus;
        const char* at_enter;
        const char* after;
    };
    for (const Case& c : {Case{"a field whose Enter does not end a line", false, true, "abc", "abc"},
                          Case{"the line stays open", true, true, "ab", "abc"},
                          Case{"the line ended and the focus moved on", true, false, "ab", "ab"}}) {
        SCOPED_TRACE(c.what);
        const Entity field = spawn(sized(200, 30));
        const Entity other = spawn(sized(200, 30));
        w.insert(field, EditableText{});
        w.insert(other, EditableText{});
        if (c.ends_line) w.insert(field, EnterEndsLine{});
        w.resource_mut<InputFocus>().entity = field;
        app.update();
        const auto typed = [&](std::int32_t key, const char* text) { type_key(w, key, text); };
        typed(SDLK_a, "a");
        typed(SDLK_b, "b");
        strike(w, SDLK_RETURN);
        typed(SDLK_c, "c");
        app.update();
        EXPECT_EQ(w.get<EditableText>(field)->text, c.at_enter);
        if (!c.keeps_focus) w.resource_mut<InputFocus>().entity = other;
        app.update();
        EXPECT_EQ(w.get<EditableText>(field)->text, c.after);
        EXPECT_EQ(w.get<EditableText>(other)->text, "");
    }
}

// An Enter that the field's owner refuses (a chat line over the rate, a name it will not take)
// leaves the line open: what a slow frame brought after it stays the field's even when a Tab
// later in that frame, or first in the next, took the focus on, or came back to it; and it
// follows the Enter, never going into the line the Enter took. A Tab with nothing in the order
// takes the focus to nothing, which tells no open line from a closed one: the keys go.
TEST_F(UiApp, TextAfterAnEnterThenATabStaysWithTheLineItWasTypedIn) {
    struct Case {
        const char* what;
        bool alone;        // the only field in the tab order: Tab comes back to it
        bool tab_later;    // the Tab and what follows it come in the next frame
        bool line_closed;  // the Enter's owner took the line and moved the focus away
        const char* at_enter;
        const char* after;
        const char* other;
        bool in_order = true;  // the line itself is in the tab order
    };
    for (const Case& c : {Case{"refused, Tab to the next field", false, false, false, "b", "bc", "d"},
                          Case{"refused, Tab back to the same field", true, false, false, "b", "bcd", ""},
                          Case{"refused, Tab to the next field a frame later", false, true, false, "b", "bc", "d"},
                          Case{"taken, Tab to the next field", false, false, true, "b", "b", "d"},
                          Case{"taken, Tab back to the same field", true, false, true, "b", "b", ""},
                          Case{"Tab to nothing", true, false, false, "b", "b", "", false}}) {
        SCOPED_TRACE(c.what);
        const Entity root = spawn(sized(400, 100));
        const Entity line = spawn(sized(200, 30), root), next = spawn(sized(200, 30), root);
        w.insert(line, EditableText{});
        w.insert(next, EditableText{});
        w.insert(line, EnterEndsLine{});
        if (c.in_order) w.insert(line, TabIndex{0});
        if (!c.alone) w.insert(next, TabIndex{0});
        app.update();
        w.resource_mut<InputFocus>().entity = line;
        app.update();
        const auto typed = [&](std::int32_t key, const char* text) { type_key(w, key, text); };
        const auto tab_then_d = [&] {
            strike(w, SDLK_TAB);
            typed(SDLK_d, "d");
        };
        typed(SDLK_b, "b");
        strike(w, SDLK_RETURN);
        typed(SDLK_c, "c");
        if (!c.tab_later) tab_then_d();
        app.update();
        EXPECT_EQ(w.get<EditableText>(line)->text, c.at_enter);
        if (c.line_closed) w.resource_mut<InputFocus>().entity = Entity::none();
        if (c.tab_later) tab_then_d();
        app.update();
        EXPECT_EQ(w.get<EditableText>(line)->text, c.after);
        EXPECT_EQ(w.get<EditableText>(next)->text, c.other);
        (void)w.despawn(root);
        app.update();
    }
}

// A field that takes the focus while a character key is down (the key that opened it) does not
// type that key's character, nor its repeats, even when they come frames later; the next key
// pressed anew types, and so does a field opened by Enter.
TEST_F(UiApp, TheCharacterKeyDownWhenAFieldTookTheFocusDoesNotType) {
    const Entity field = spawn(sized(200, 30));
    w.insert(field, EditableText{});
    app.update();
    const auto frame = [&](std::vector<KeyboardInput> keys, std::vector<std::string> texts) {
        for (const KeyboardInput& k : keys) w.send(k);
        for (std::string& t : texts) w.send(TextInput{std::move(t)});
        app.update();
        return w.get<EditableText>(field)->text;
    };
    const KeyboardInput t_down{0, SDLK_t, true, false, 0}, t_repeat{0, SDLK_t, true, true, 0},
        t_up{0, SDLK_t, false, false, 0}, x_down{0, SDLK_x, true, false, 0}, x_up{0, SDLK_x, false, false, 0},
        enter_down{0, SDLK_RETURN, true, false, 0}, enter_up{0, SDLK_RETURN, false, false, 0};
    EXPECT_EQ(frame({t_down}, {"t"}), "");
    w.resource_mut<InputFocus>().entity = field;
    EXPECT_EQ(frame({}, {"t"}), "");
    EXPECT_EQ(frame({t_repeat}, {"t"}), "");
    EXPECT_EQ(frame({t_up}, {"t"}), "");
    EXPECT_EQ(frame({x_down}, {"x"}), "x");
    EXPECT_EQ(frame({x_up, t_down}, {"t"}), "xt");
    EXPECT_EQ(frame({t_repeat}, {"t"}), "xtt");
    EXPECT_EQ(frame({t_up}, {}), "xtt");
    // Held while the focus moves on and back: its repeats still type nothing until a fresh key.
    w.resource_mut<InputFocus>().entity = Entity::none();
    EXPECT_EQ(frame({t_down}, {"t"}), "xtt");
    w.resource_mut<InputFocus>().entity = field;
    EXPECT_EQ(frame({t_repeat}, {"t"}), "xtt");
    EXPECT_EQ(frame({t_up, x_down}, {"x"}), "xttx");
    EXPECT_EQ(frame({x_up}, {}), "xttx");
    // Enter types no character, so a field it opens takes the text at once.
    w.resource_mut<InputFocus>().entity = Entity::none();
    EXPECT_EQ(frame({enter_down}, {}), "xttx");
    w.resource_mut<InputFocus>().entity = field;
    EXPECT_EQ(frame({}, {"y"}), "xttxy");
    EXPECT_EQ(frame({enter_up}, {}), "xttxy");
}

// Ctrl with A, C, X or V selects, copies, cuts or pastes on every layout: by the letter the
// layout types there when it is ASCII, else by the key's place; and the letter a layout without
// Latin letters still hands over for the key is not typed. Ctrl with Alt (AltGr) still types.
TEST_F(UiApp, EditShortcutsWorkOnEveryLayoutAndTypeNothing) {
    w.insert_resource(Clipboard::memory());
    const Entity field = spawn(sized(200, 30));
    w.insert(field, EditableText{});
    app.update();
    w.resource_mut<InputFocus>().entity = field;
    constexpr std::uint16_t CTRL = KMOD_LCTRL;
    struct Stroke {
        std::int32_t scancode, keycode;
        std::uint16_t modifiers;
        const char* text;  // what the window hands over for it, or none
    };
    struct Case {
        const char* name;
        std::vector<Stroke> strokes;
        const char* field;
    };
    // Each case starts from "ab" with the caret at the end.
    const Case cases[] = {
        {"US: select all, cut, paste twice",
         {{SDL_SCANCODE_A, SDLK_a, CTRL, nullptr}, {SDL_SCANCODE_X, SDLK_x, CTRL, nullptr},
          {SDL_SCANCODE_V, SDLK_v, CTRL, nullptr}, {SDL_SCANCODE_V, SDLK_v, CTRL, nullptr}},
         "abab"},
        {"Russian: the same places, which hand over Cyrillic letters",
         {{SDL_SCANCODE_A, 0x444, CTRL, "\u0444"}, {SDL_SCANCODE_C, 0x441, CTRL, "\u0441"},
          {SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, nullptr}, {SDL_SCANCODE_V, 0x43C, CTRL, "\u043C"}},
         "abab"},
        {"Dvorak: the keys marked A and X, at the A and B places",
         {{SDL_SCANCODE_A, SDLK_a, CTRL, nullptr}, {SDL_SCANCODE_B, SDLK_x, CTRL, nullptr}},
         ""},
        {"Dvorak: Ctrl at the C place types j, no copy",
         {{SDL_SCANCODE_A, SDLK_a, CTRL, nullptr}, {SDL_SCANCODE_C, SDLK_j, CTRL, nullptr},
          {SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, nullptr}, {SDL_SCANCODE_V, SDLK_k, CTRL, nullptr},
          {SDL_SCANCODE_PERIOD, SDLK_v, CTRL, nullptr}},
         "ab"},
        {"Russian: a letter typed after the shortcut",
         {{SDL_SCANCODE_V, 0x43C, CTRL, "\u043C"}, {SDL_SCANCODE_V, 0x43C, 0, "\u043C"}},
         "ab\u043C"},
        {"Ctrl with AltGr types",
         {{SDL_SCANCODE_Q, SDLK_q, KMOD_LCTRL | KMOD_RALT, "@"}},
         "ab@"},
    };
    for (const Case& c : cases) {
        EditableText& f = *w.get_mut<EditableText>(field);
        f.text = "ab";
        f.selection = {2, 2};
        ASSERT_TRUE(w.resource_mut<Clipboard>().set(""));
        app.update();
        // The window may hand a key's letter over a frame later, with its release.
        for (const Stroke& k : c.strokes) {
            w.send(KeyboardInput{k.scancode, k.keycode, true, false, k.modifiers});
            app.update();
            w.send(KeyboardInput{k.scancode, k.keycode, false, false, k.modifiers});
            if (k.text) w.send(TextInput{k.text});
            app.update();
        }
        EXPECT_EQ(w.get<EditableText>(field)->text, c.field) << c.name;
    }
}

TEST(TimingHook, MembersOfTheSetAddTheirTimeOnce) {
    engine::App app;
    static constexpr engine::SystemSet SET{"test::Timed"};
    static constexpr engine::SystemSet INNER{"test::Inner"};
    app.configure_sets(engine::Update, engine::sets(INNER).in_set(SET));
    app.add_systems(engine::Update, engine::system("a", [](engine::World&) {
                                        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
                                        while (std::chrono::steady_clock::now() < until) {
                                        }
                                    }).in_set(SET).in_set(INNER));
    app.add_systems(engine::Update, engine::system("b", [](engine::World&) {}).in_set(INNER));
    app.add_systems(engine::Update, engine::system("c", [](engine::World&) {}));
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    EXPECT_EQ(time_set_systems(&app.schedule(engine::Update), SET, counter), 2u);
    EXPECT_EQ(time_set_systems(nullptr, SET, counter), 0u);
    app.update();
    EXPECT_GE(counter->load(), 2'000'000u);
}

TEST_F(UiApp, DrawListHoldsBoxesBordersAndClipsInStackingOrder) {
    Node n = sized(100, 50);
    n.border = UiRect::all(Val::px(2));
    const Entity a = spawn(n);
    w.insert(a, BackgroundColor{Color::srgb_u8(255, 0, 0)});
    w.insert(a, BorderColor::all(Color::white()));
    w.insert(a, BorderRadius::all(8));
    Node m = sized(20, 20);
    m.position_type = PositionType::Absolute;
    const Entity b = spawn(m);
    w.insert(b, BackgroundColor{Color::srgb_u8(0, 0, 255)});
    w.insert(b, ZIndex{0});
    w.insert(b, GlobalZIndex{-1});
    app.update();
    const UiDrawList list = build_ui_draw_list(w);
    ASSERT_EQ(list.instances.size(), 2u);
    EXPECT_FLOAT_EQ(list.instances[0].fill.b, 1.0f);  // the lower global index first
    EXPECT_EQ(list.instances[1].border_width, glm::vec4(2.0f));
    EXPECT_EQ(list.instances[1].radius, glm::vec4(8.0f));
    EXPECT_EQ(list.instances[1].rect, glm::vec4(0, 0, 100, 50));
    // A tree aimed at another camera is left out of this camera's list.
    const Entity cam = w.spawn();
    w.insert(b, UiTargetCamera{w.spawn()});
    EXPECT_EQ(build_ui_draw_list(w, cam).instances.size(), 1u);
    EXPECT_EQ(build_ui_draw_list(w).instances.size(), 2u);
}

// Three stops left to right: two bands, each running between its stops, cut
// at the middle. A focused field's selection lies behind its glyphs.
TEST_F(UiApp, DrawListBandsManyStopGradientsAndHighlightsTheSelection) {
    const Entity strip = spawn(sized(300, 28));
    BackgroundGradient g;
    g.gradients.push_back({90.0f,
                           {{Color::srgba(0, 0, 0, 0), 0.0f}, {Color::srgba(0, 0, 0, 0.28f), 0.5f}, {Color::srgba(0, 0, 0, 0), 1.0f}}});
    w.insert(strip, g);
    app.update();
    UiDrawList list = build_ui_draw_list(w);
    ASSERT_EQ(list.instances.size(), 2u);
    const UiInstance& left = list.instances[0];
    const UiInstance& right = list.instances[1];
    EXPECT_FLOAT_EQ(left.clip.x, 0.0f);
    EXPECT_FLOAT_EQ(left.clip.z, 150.0f);
    EXPECT_FLOAT_EQ(right.clip.x, 150.0f);
    EXPECT_FLOAT_EQ(right.clip.z, 300.0f);
    // Across the whole box each band's two colours would run 0 → 0.56 and 0.56 → 0: at the cut both give 0.28.
    EXPECT_NEAR(left.fill.a, 0.0f, 1e-6f);
    EXPECT_NEAR((left.fill.a + left.fill_end.a) / 2.0f, 0.28f, 1e-5f);
    EXPECT_NEAR((right.fill.a + right.fill_end.a) / 2.0f, 0.28f, 1e-5f);
    EXPECT_NEAR(right.fill_end.a, 0.0f, 1e-6f);
    for (const UiInstance& in : list.instances) EXPECT_EQ(in.rect, glm::vec4(0, 0, 300, 28));
    // At an angle off the axes the bands are cut by the gradient's position: the whole box each,
    // drawing only their stretch (the outer ends open past the corners), meeting at 0.28.
    w.get_mut<BackgroundGradient>(strip)->gradients[0].angle = 45.0f;
    list = build_ui_draw_list(w);
    ASSERT_EQ(list.instances.size(), 2u);
    const UiInstance& low = list.instances[0];
    const UiInstance& high = list.instances[1];
    for (const UiInstance& in : list.instances) {
        EXPECT_FLOAT_EQ(in.params.y, 3.0f);
        EXPECT_EQ(in.clip, glm::vec4(-1e9f, -1e9f, 1e9f, 1e9f));
    }
    EXPECT_LT(low.uv.x, -1e8f);
    EXPECT_FLOAT_EQ(low.uv.y, 0.5f);
    EXPECT_FLOAT_EQ(high.uv.x, 0.5f);
    EXPECT_GT(high.uv.y, 1e8f);
    EXPECT_NEAR(low.fill.a, 0.0f, 1e-6f);
    EXPECT_NEAR((low.fill.a + low.fill_end.a) / 2.0f, 0.28f, 1e-5f);
    EXPECT_NEAR((high.fill.a + high.fill_end.a) / 2.0f, 0.28f, 1e-5f);
    EXPECT_NEAR(high.fill_end.a, 0.0f, 1e-6f);
    // Two stops stay one instance at any angle.
    w.get_mut<BackgroundGradient>(strip)->gradients[0].stops.pop_back();
    EXPECT_EQ(build_ui_draw_list(w).instances.size(), 1u);
    w.despawn(strip);

    const Entity field = spawn(sized(200, 30));
    EditableText text;
    text.text = "hello world";
    text.selection = {6, 11};
    w.insert(field, text);
    w.insert(field, TextColor{Color::white()});
    app.update();
    w.resource_mut<InputFocus>().entity = field;
    list = build_ui_draw_list(w);
    ASSERT_FALSE(list.instances.empty());
    const UiInstance& band = list.instances.front();
    EXPECT_EQ(band.params.z, float(InstanceKind::Box));
    EXPECT_NEAR(band.fill.a, 0.3f, 1e-6f);
    const auto& layout = w.get<TextLayoutInfo>(field)->layout;
    EXPECT_NEAR(band.rect.x, layout.caret_x(6), 1e-4f);
    EXPECT_NEAR(band.rect.z, layout.caret_x(11), 1e-4f);
    EXPECT_GT(band.rect.z, band.rect.x);
    // With nothing selected the band goes and the caret stays; unfocused, both go.
    w.get_mut<EditableText>(field)->selection = {4, 4};
    EXPECT_EQ(build_ui_draw_list(w).instances.size(), list.instances.size() - 1);
    w.resource_mut<InputFocus>().entity = Entity::none();
    EXPECT_EQ(build_ui_draw_list(w).instances.size(), list.instances.size() - 2);
}

// A focused field's caret is as wide as its style says and blinks on the real-time clock:
// lit for the first half of each period, lit again at once when the caret moves, steady
// without a period.
TEST_F(UiApp, TheCaretTakesItsStyledWidthAndBlinksFromItsLastMove) {
    w.insert_resource(engine::RealTime(engine::Instant{}));
    const auto at = [&](double s) {
        w.resource_mut<engine::RealTime>().elapsed = std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(s));
        app.update();
    };
    const Entity field = spawn(sized(200, 30));
    EditableText text;
    text.text = "abc";
    text.selection = {3, 3};
    w.insert(field, text);
    w.insert(field, TextFont{text::FontSelector{}, FontSize::px(16), 400});
    w.insert(field, CaretStyle{2.0f / 16.0f, 1.0});
    w.resource_mut<InputFocus>().entity = field;
    UiDrawList list;
    const auto caret = [&]() -> std::optional<UiInstance> {
        build_ui_draw_list(w, list);
        for (const UiInstance& in : list.instances)
            if (in.params.z == float(InstanceKind::Box) && in.rect.w > in.rect.y && in.rect.z - in.rect.x < 10.0f) return in;
        return std::nullopt;
    };
    at(0.0);
    auto lit = caret();
    ASSERT_TRUE(lit);
    EXPECT_FLOAT_EQ(lit->rect.z - lit->rect.x, 2.0f);
    const struct {
        double t;
        bool lit;
    } phases[] = {{0.3, true}, {0.6, false}, {0.99, false}, {1.1, true}, {1.7, false}};
    for (const auto& p : phases) {
        at(p.t);
        EXPECT_EQ(caret().has_value(), p.lit) << "at " << p.t << " s";
    }
    // Typing relights it and counts the period from there.
    w.get_mut<EditableText>(field)->pending.emplace_back(edit::Insert{"d"});
    at(1.75);
    EXPECT_TRUE(caret()) << "right after an edit";
    at(2.3);
    EXPECT_FALSE(caret()) << "half a period after the edit";
    // Without a period it never goes out.
    w.get_mut<CaretStyle>(field)->blink_period.reset();
    for (double t : {2.4, 2.9, 3.3}) {
        at(t);
        EXPECT_TRUE(caret()) << "steady at " << t << " s";
    }
}


// A one-line field keeps its caret inside the box it shows in: typing past the right edge
// scrolls the text left, moving back before the shown part scrolls it right, a text that fits
// again stands at 0, and a press lands the caret where it is in the scrolled text. The text is
// cut to that box, so nothing of it is drawn over the padding. Alone in its frame the box is
// the frame's content box; beside another part of the frame, a text that may shrink takes the
// room that part leaves, keeps to one line in it and leaves the part in place.
TEST_F(UiApp, AFieldScrollsItsTextToKeepTheCaretInsideItsContentBox) {
    const struct Room {
        const char* what;
        float part;  // the width of a part after the text; 0 for none
    } rooms[] = {{"alone", 0.0f}, {"beside a part", 60.0f}};
    for (const Room& room : rooms) {
        Node framed = sized(200, 40);
        framed.padding.left = framed.padding.right = Val::px(14);
        framed.border = UiRect::all(Val::px(1));
        framed.align_items = AlignItems::Center;
        framed.overflow = Overflow::Clip;
        const Entity frame = spawn(framed);
        Node text;
        if (room.part > 0.0f) text.min_width = Val::px(0);
        const Entity field = spawn(text, frame);
        Entity part = Entity::none();
        if (room.part > 0.0f) {
            Node n = sized(room.part, 24);
            n.flex_shrink = 0.0f;
            n.margin.left = Val::automatic();  // at the frame's right end
            part = spawn(n, frame);
        }
        w.insert(field, EditableText{});
        w.insert(field, TextFont{text::FontSelector{}, FontSize::px(16), 400});
        w.insert(field, CaretStyle{2.0f / 16.0f});
        w.insert(field, TabIndex{0});
        w.resource_mut<InputFocus>().entity = field;
        app.update();
        // The frame less its border and padding, and the part.
        const float inner_lo = 15.0f, inner_hi = 185.0f - room.part;
        UiDrawList list;
        const auto caret = [&]() {
            build_ui_draw_list(w, list);
            std::optional<glm::vec4> r;
            for (const UiInstance& in : list.instances)
                if (in.params.z == float(InstanceKind::Box) && in.rect.z - in.rect.x < 3.0f && in.rect.w > in.rect.y) r = in.rect;
            return r;
        };
        const auto key = [&](std::int32_t k, int times = 1) {
            for (int i = 0; i < times; ++i) w.send(KeyboardInput{0, k, true, false, 0});
        };
        const std::string long_text = "the quick brown fox jumps over the lazy dog";
        enum class At : std::uint8_t { Text, Left, Right };  // where the caret should stand in the box
        const struct Step {
            const char* what;
            std::function<void()> act;
            bool scrolled;
            At at;
        } steps[] = {
            {"a short text fits", [&] { w.send(TextInput{"abc"}); }, false, At::Text},
            {"typing past the right edge", [&] { w.send(TextInput{" " + long_text}); }, true, At::Right},
            {"Home", [&] { key(SDLK_HOME); }, false, At::Left},
            {"End", [&] { key(SDLK_END); }, true, At::Right},
            {"Left back past the shown start", [&] { key(SDLK_LEFT, 30); }, true, At::Left},
            {"Right stays inside the shown part", [&] { key(SDLK_RIGHT, 2); }, true, At::Text},
            {"End, then deleting back until it fits", [&] { key(SDLK_END); key(SDLK_BACKSPACE, 36); }, false, At::Text},
        };
        for (const Step& st : steps) {
            st.act();
            app.update();
            const std::string what = std::string(room.what) + ": " + st.what;
            const EditableText& ed = *w.get<EditableText>(field);
            const auto& layout = w.get<TextLayoutInfo>(field)->layout;
            EXPECT_EQ(ed.scroll_x > 0.0f, st.scrolled) << what << ": scroll " << ed.scroll_x;
            EXPECT_EQ(layout.lines.size(), 1u) << what;
            const auto r = caret();
            ASSERT_TRUE(r) << what;
            EXPECT_GE(r->x, inner_lo - 0.01f) << what;
            EXPECT_LE(r->z, inner_hi + 0.01f) << what;
            const float want = st.at == At::Left    ? inner_lo
                               : st.at == At::Right ? inner_hi - 2.0f
                                                    : inner_lo + layout.caret_x(ed.selection.focus) - ed.scroll_x;
            EXPECT_NEAR(r->x, want, 0.01f) << what;
            for (const UiInstance& in : list.instances)
                if (in.params.z == float(InstanceKind::Glyph)) {
                    EXPECT_GE(in.clip.x, inner_lo - 0.01f) << what;
                    EXPECT_LE(in.clip.z, inner_hi + 0.01f) << what;
                }
            // The clip its glyphs are drawn (and it is picked) in: the room once the text is wider
            // than it, the frame's content box while it fits.
            const auto* clip = w.get<CalculatedClip>(field);
            ASSERT_TRUE(clip) << what;
            EXPECT_NEAR(clip->min.x, inner_lo, 0.01f) << what;
            EXPECT_NEAR(clip->max.x, layout.size.x > inner_hi - inner_lo ? inner_hi : 185.0f, 0.01f) << what;
            if (!part.is_none()) {
                EXPECT_NEAR(centre(part).x, inner_hi + room.part / 2.0f, 0.01f) << what;
            }
        }
        EXPECT_EQ(w.get<EditableText>(field)->text, "abc the qui") << room.what;

        // A press in the scrolled text puts the caret at the stop nearest it, which the caret then shows.
        w.send(TextInput{" " + long_text});
        app.update();
        const float scroll = w.get<EditableText>(field)->scroll_x;
        ASSERT_GT(scroll, 0.0f) << room.what;
        const auto& layout = w.get<TextLayoutInfo>(field)->layout;
        const glm::vec2 at{100.0f, 20.0f};
        const text::CaretStop* nearest = &layout.carets.front();
        for (const text::CaretStop& c : layout.carets)
            if (std::abs(c.x - (at.x - inner_lo + scroll)) < std::abs(nearest->x - (at.x - inner_lo + scroll))) nearest = &c;
        ASSERT_GT(nearest->x, inner_hi - inner_lo) << room.what << ": the stop lies in the part scrolled into view";
        pointer(at, true);
        pointer(at, false);
        EXPECT_EQ(w.resource<InputFocus>().entity, field) << room.what;
        EXPECT_EQ(w.get<EditableText>(field)->selection, (Selection{nearest->byte, nearest->byte})) << room.what;
        EXPECT_EQ(w.get<EditableText>(field)->scroll_x, scroll) << room.what << ": a caret in view does not scroll";
        const auto r = caret();
        ASSERT_TRUE(r) << room.what;
        EXPECT_NEAR(r->x, inner_lo + nearest->x - scroll, 0.01f) << room.what;
        EXPECT_LT(std::abs(r->x - at.x), 8.0f) << room.what;
        w.despawn(frame);
    }
}

// The layout writes again only the subtrees an edit can reach; what sits behind an edit still
// moves with it, and a restyled node deep in a quiet subtree is still written.
TEST_F(UiApp, AnEditMovesWhatFollowsItAndRestylesReachDeepNodes) {
    Node col;
    col.flex_direction = FlexDirection::Column;
    const Entity root = spawn(col);
    const Entity row = spawn(Node{}, root);
    const Entity label = spawn(Node{}, row);
    w.insert(label, Text{"ab"});
    w.insert(label, TextFont{text::FontSelector{}, FontSize::px(20), 400});
    const Entity box = spawn(sized(20, 20), row);
    const Entity inner = spawn(sized(10, 10), box);
    const Entity other = spawn(Node{}, root);
    const Entity lone = spawn(sized(30, 30), other);
    const Entity deep = spawn(sized(5, 5), lone);
    app.update();
    const glm::vec2 box_at = centre(box), inner_at = centre(inner), lone_at = centre(lone);
    const std::uint32_t deep_stack = w.get<ComputedNode>(deep)->stack_index;
    w.get_mut<Text>(label)->text = "abcd";  // two missing glyphs of 10 px more
    app.update();
    EXPECT_EQ(centre(box), box_at + glm::vec2(20, 0));
    EXPECT_EQ(centre(inner), inner_at + glm::vec2(20, 0));
    EXPECT_EQ(centre(lone), lone_at);
    EXPECT_EQ(w.get<ComputedNode>(deep)->stack_index, deep_stack);
    // A transform on a quiet row reaches its descendants; a radius deep in a quiet subtree is written.
    w.insert(other, UiTransform{{0.0f, 0.0f}, {2.0f, 2.0f}});
    w.insert(deep, BorderRadius::all(2));
    app.update();
    EXPECT_EQ(w.get<UiGlobalTransform>(deep)->scale, glm::vec2(2.0f));
    EXPECT_EQ(w.get<ComputedNode>(deep)->border_radius.top_left, 2.0f);
    EXPECT_EQ(w.get<UiGlobalTransform>(inner)->scale, glm::vec2(1.0f));
    w.insert(deep, BorderRadius::all(3));
    app.update();
    EXPECT_EQ(w.get<ComputedNode>(deep)->border_radius.top_left, 3.0f);
    // A new stacking level among the root's children reorders them; the walk follows.
    w.insert(row, ZIndex{1});
    app.update();
    EXPECT_GT(w.get<ComputedNode>(inner)->stack_index, w.get<ComputedNode>(deep)->stack_index);
}

// A row taken out of the layout draws nothing of its own nor of its children, whether it was laid
// out before or never was, neither takes the pointer, and comes back whole when put back; a kept
// list follows each step as a fresh one would.
TEST_F(UiApp, ANodeOutOfTheLayoutDrawsNothingOfItsSubtree) {
    Node column = sized(400, 300);
    column.flex_direction = FlexDirection::Column;
    const Entity root = spawn(column);
    const auto row_with_label = [&](const char* label) {
        const Entity row = spawn(sized(200, 40), root);
        w.insert(row, BackgroundColor{Color::srgb_u8(30, 30, 30)});
        const Entity text = spawn(Node{}, row);
        w.insert(text, Text{label});
        w.insert(text, TextFont{text::FontSelector{}, FontSize::px(20), 400});
        w.insert(text, BackgroundColor{Color::white()});
        return row;
    };
    const Entity kept_row = row_with_label("kept");
    const Entity gone_row = row_with_label("gone");
    UiDrawList kept;
    const auto draws = [&] {
        app.update();
        build_ui_draw_list(w, kept);
        const UiDrawList fresh = build_ui_draw_list(w);
        EXPECT_EQ(kept.instances.size(), fresh.instances.size());
        EXPECT_EQ(kept.glyphs, fresh.glyphs);
        return fresh;
    };
    const UiDrawList both = draws();
    ASSERT_EQ(both.instances.size(), 4u);  // each row's box and its label's box
    EXPECT_EQ(both.glyphs, 8u);

    w.get_mut<Node>(gone_row)->display = Display::None;
    UiDrawList one = draws();
    ASSERT_EQ(one.instances.size(), 2u);
    EXPECT_EQ(one.glyphs, 4u);
    EXPECT_FALSE(w.get<ComputedNode>(gone_row)->in_layout);
    EXPECT_FALSE(w.get<ComputedNode>(w.children(gone_row)[0])->in_layout);
    // The first row moved up into the place of none: what is drawn is the kept row at the top.
    EXPECT_EQ(one.instances[0].rect, glm::vec4(0, 0, 200, 40));
    // Its label's stale box lies at the column's corner, stacked over the kept row's label: the
    // pointer finds the kept label there.
    EXPECT_EQ(pick(w, {5.0f, 5.0f}), std::vector<Entity>{w.children(kept_row)[0]});

    // A row made while out of the layout was never laid out: its label would sit at the corner.
    const Entity late = row_with_label("late");
    w.get_mut<Node>(late)->display = Display::None;
    one = draws();
    EXPECT_EQ(one.instances.size(), 2u);
    EXPECT_EQ(one.glyphs, 4u);

    w.get_mut<Node>(gone_row)->display = Display::Flex;
    w.get_mut<Node>(late)->display = Display::Flex;
    const UiDrawList all = draws();
    ASSERT_EQ(all.instances.size(), 6u);
    EXPECT_EQ(all.glyphs, 12u);
    EXPECT_EQ(all.instances[2].rect, glm::vec4(0, 40, 200, 80));
    EXPECT_TRUE(w.get<ComputedNode>(w.children(late)[0])->in_layout);
}

// A draw list kept from frame to frame builds only the nodes that changed: after every kind of
// edit it equals a list built afresh, a removed component included (a removal leaves no change
// tick, and this one is older than the world keeps removals).
TEST_F(UiApp, AKeptDrawListEqualsOneBuiltAfresh) {
    const Entity root = spawn(sized(400, 300));
    std::vector<Entity> boxes;
    for (int i = 0; i < 6; ++i) {
        const Entity b = spawn(sized(40, 30), root);
        w.insert(b, BackgroundColor{Color::srgb_u8(static_cast<std::uint8_t>(40 * i), 90, 200)});
        boxes.push_back(b);
    }
    const Entity field = spawn(sized(200, 30), root);
    EditableText text;
    text.text = "hello";
    text.selection = {1, 3};
    w.insert(field, text);
    UiDrawList kept;
    const auto same_as_fresh = [&](const char* step) {
        app.update();
        build_ui_draw_list(w, kept);
        const UiDrawList fresh = build_ui_draw_list(w);
        SCOPED_TRACE(step);
        ASSERT_EQ(kept.instances.size(), fresh.instances.size());
        EXPECT_EQ(std::memcmp(kept.instances.data(), fresh.instances.data(), fresh.instances.size() * sizeof(UiInstance)), 0);
        ASSERT_EQ(kept.batches.size(), fresh.batches.size());
        for (std::size_t i = 0; i < fresh.batches.size(); ++i) {
            EXPECT_EQ(kept.batches[i].first, fresh.batches[i].first);
            EXPECT_EQ(kept.batches[i].count, fresh.batches[i].count);
        }
        EXPECT_EQ(kept.glyphs, fresh.glyphs);
    };
    same_as_fresh("first");
    same_as_fresh("nothing changed");
    w.get_mut<BackgroundColor>(boxes[2])->color = Color::white();
    same_as_fresh("a colour");
    w.insert(boxes[3], Outline{2.0f, 1.0f, Color::white()});
    same_as_fresh("an outline added");
    w.insert(boxes[1], VisibilityC{Visibility::Hidden});
    same_as_fresh("hidden");
    w.get_mut<Node>(boxes[0])->width = Val::px(90);
    same_as_fresh("a wider box moves the rest");
    w.resource_mut<InputFocus>().entity = field;
    same_as_fresh("focus");
    w.get_mut<EditableText>(field)->selection = {0, 5};
    same_as_fresh("selection");
    w.insert(boxes[4], ZIndex{3});
    same_as_fresh("restacked");
    w.despawn(boxes[5]);
    w.insert(spawn(sized(10, 10), root), BackgroundColor{Color::white()});
    same_as_fresh("one node goes, another comes");
    w.remove<BackgroundColor>(boxes[2]);
    for (int i = 0; i < 4; ++i) app.update();
    same_as_fresh("a colour removed long ago");
    // A caller that empties the list between builds gets it whole again, changed or not.
    kept.instances.clear();
    kept.batches.clear();
    same_as_fresh("emptied by the caller");
    ASSERT_FALSE(kept.instances.empty());
}


// A clipped column of five 40 px rows in 100 px scrolls by the wheel over any of its rows, up
// to the 100 px its rows overflow it, and the pointer then picks the row that is there.
TEST_F(UiApp, TheWheelScrollsTheAreaUnderThePointerWithinItsContent) {
    const ScrollTable made = scroll_table(200, 0, 0);
    const Entity table = made.area;
    const std::vector<Entity>& rows = made.rows;
    app.update();
    EXPECT_EQ(w.get<ComputedNode>(table)->scroll_max, glm::vec2(0, 100));
    EXPECT_EQ(centre(rows[1]), glm::vec2(100, 60));
    const auto wheel = [&](MouseWheel m) {
        w.send(CursorMoved{{100, 50}, {0, 0}});
        w.send(m);
        app.update();
        app.update();  // the layout places what the wheel moved
    };
    wheel({MouseWheel::Unit::Line, {0, -1}});  // towards the user: down the content
    EXPECT_EQ(w.get<ScrollPosition>(table)->offset, glm::vec2(0, SCROLL_LINE));
    EXPECT_EQ(centre(rows[1]), glm::vec2(100, 60 - SCROLL_LINE));
    wheel({MouseWheel::Unit::Pixel, {0, -500}});
    EXPECT_EQ(w.get<ScrollPosition>(table)->offset, glm::vec2(0, 100));
    EXPECT_EQ(centre(rows[4]), glm::vec2(100, 80));
    ASSERT_FALSE(w.resource<PointerState>().hits.empty());
    EXPECT_EQ(w.resource<PointerState>().hits.front(), rows[3]);  // y 50 is row 3 now
    wheel({MouseWheel::Unit::Line, {0, 5}});
    EXPECT_EQ(w.get<ScrollPosition>(table)->offset, glm::vec2(0, 0));
    // A wheel away from any scroll area moves nothing.
    w.get_mut<ScrollPosition>(table)->offset = {0, 30};
    app.update();
    w.send(CursorMoved{{500, 500}, {0, 0}});
    w.send(MouseWheel{MouseWheel::Unit::Line, {0, -1}});
    app.update();
    EXPECT_EQ(w.get<ScrollPosition>(table)->offset, glm::vec2(0, 30));
    EXPECT_EQ(centre(rows[0]), glm::vec2(100, -10));
}

// Content that shrinks under a scrolled area shows it at its new reach; the next wheel line goes
// on from there, a whole line, and not from the stored offset past the content.
TEST_F(UiApp, TheWheelScrollsFromWhereShrunkContentShowsIt) {
    const ScrollTable made = scroll_table(200, 0, 0);
    w.insert(made.area, ScrollPosition{{0, 100}});
    app.update();
    w.despawn(made.rows[4]);
    app.update();
    ASSERT_EQ(w.get<ComputedNode>(made.area)->scroll_max, glm::vec2(0, 60));
    EXPECT_EQ(centre(made.rows[0]).y, 20.0f - 60.0f);
    w.send(CursorMoved{{100, 50}, {0, 0}});
    w.send(MouseWheel{MouseWheel::Unit::Line, {0, 1}});  // away from the user: back up
    app.update();
    app.update();
    EXPECT_EQ(w.get<ScrollPosition>(made.area)->offset, glm::vec2(0, 60 - SCROLL_LINE));
    EXPECT_EQ(centre(made.rows[0]).y, 20.0f - (60.0f - SCROLL_LINE));
}


// Tab to a node scrolled out of its area scrolls the area just so far that the node shows, at
// any scale and inside the area's border and padding; two presses in one frame scroll for where
// the focus ends, once.
TEST_F(UiApp, TabScrollsTheFocusIntoItsScrollArea) {
    w.resource_mut<UiScale>().factor = 2.0f;
    const Entity outside = spawn(sized(10, 10), spawn(sized(300, 300)));
    const ScrollTable made = scroll_table(190, 2, 3);
    const Entity table = made.area;
    const std::vector<Entity>& rows = made.rows;
    for (const Entity row : rows) w.insert(row, TabIndex{1});
    w.insert(outside, TabIndex{0});
    app.update();
    ASSERT_EQ(w.get<ComputedNode>(table)->scroll_max, glm::vec2(0, 110));
    const auto tab = [&](int presses, bool back = false) {
        for (int i = 0; i < presses; ++i) w.send(KeyboardInput{0, SDLK_TAB, true, false, std::uint16_t(back ? KMOD_LSHIFT : 0)});
        app.update();
        app.update();  // the layout places what the focus moved
        return w.get<ScrollPosition>(table)->offset.y;
    };
    // Rows at 5, 45, 85, 125 and 165 in a window from 5 to 95, logical pixels.
    EXPECT_EQ(tab(1), 0.0f);  // the node outside any area
    for (const float want : {0.0f, 0.0f, 30.0f, 70.0f, 110.0f}) EXPECT_EQ(tab(1), want);
    for (const float want : {110.0f, 80.0f, 40.0f, 0.0f}) EXPECT_EQ(tab(1, true), want);
    EXPECT_EQ(w.resource<InputFocus>().entity, rows[0]);
    EXPECT_EQ(tab(2), 30.0f);
    EXPECT_EQ(w.resource<InputFocus>().entity, rows[2]);
    // The focus drawn at the foot of the area's content box.
    EXPECT_EQ(centre(rows[2]).y + 40.0f, centre(table).y + w.get<ComputedNode>(table)->size.y / 2.0f - 10.0f);
}

// A transform between the area and the focus (a page's entrance still rising into place, list
// rows staggering in, a hovered button's swell) moves only where it is drawn: Tab scrolls the
// area to where the node comes to rest, as if nothing moved it.
TEST_F(UiApp, TabScrollsToWhereTheFocusRestsNotWhereAMotionDrawsIt) {
    w.resource_mut<UiScale>().factor = 2.0f;
    const ScrollTable made = scroll_table(190, 2, 3, true);
    for (const Entity row : made.rows) w.insert(row, TabIndex{0});
    const struct {
        const char* what;
        bool on_rows;
        UiTransform moved;
    } cases[] = {{"the page rising", false, {{0, 12}, {1, 1}}},
                 {"the page falling", false, {{0, -12}, {1, 1}}},
                 {"each row rising", true, {{0, 12}, {1, 1}}},
                 {"each row swelled", true, {{0, 0}, {1.1f, 1.1f}}}};
    for (const auto& k : cases) {
        for (const Entity e : made.rows) w.insert(e, UiTransform{});
        w.insert(made.column, UiTransform{});
        if (k.on_rows)
            for (const Entity e : made.rows) w.insert(e, k.moved);
        else
            w.insert(made.column, k.moved);
        w.insert(made.area, ScrollPosition{});
        w.resource_mut<InputFocus>().entity = Entity::none();
        app.update();
        const auto tab = [&](bool back) {
            w.send(KeyboardInput{0, SDLK_TAB, true, false, std::uint16_t(back ? KMOD_LSHIFT : 0)});
            app.update();
            app.update();
            return w.get<ScrollPosition>(made.area)->offset.y;
        };
        // The offsets of the rows at rest, going down and back up.
        for (const float want : {0.0f, 0.0f, 30.0f, 70.0f, 110.0f}) EXPECT_EQ(tab(false), want) << k.what;
        for (const float want : {110.0f, 80.0f, 40.0f, 0.0f}) EXPECT_EQ(tab(true), want) << k.what;
    }
}

// A circular gradient is drawn as rings between its stops about its centre, in percent of the
// node; a stretch whose two colours are clear draws nothing, and the last colour holds past
// the last stop.
TEST_F(UiApp, DrawListRingsACircularGradientBetweenItsStops) {
    w.insert_resource(UiScale{2.0f});
    const Entity glow = spawn(sized(400, 200));
    BackgroundGradient g;
    g.radials.push_back({{50.0f, 25.0f},
                         100.0f,
                         {{Color::srgba(1, 1, 1, 0.4f), 0.0f}, {Color::srgba(1, 1, 1, 0.1f), 0.25f}, {Color::srgba(1, 1, 1, 0.0f), 1.0f}}});
    w.insert(glow, g);
    app.update();
    UiDrawList list = build_ui_draw_list(w);
    ASSERT_EQ(list.instances.size(), 2u);
    for (const UiInstance& in : list.instances) {
        EXPECT_EQ(in.params.y, 2.0f);
        EXPECT_EQ(in.rect, glm::vec4(0, 0, 800, 400));
        EXPECT_EQ(glm::vec2(in.uv), glm::vec2(400, 100));  // physical pixels
    }
    EXPECT_EQ(glm::vec2(list.instances[0].uv.z, list.instances[0].uv.w), glm::vec2(0, 50));
    EXPECT_EQ(glm::vec2(list.instances[1].uv.z, list.instances[1].uv.w), glm::vec2(50, 200));
    EXPECT_NEAR(list.instances[0].fill.a, 0.4f, 1e-6f);
    EXPECT_NEAR(list.instances[1].fill_end.a, 0.0f, 1e-6f);
    // An opaque last stop holds beyond the radius.
    w.get_mut<BackgroundGradient>(glow)->radials[0].stops[2].color = Color::white();
    app.update();
    list = build_ui_draw_list(w);
    ASSERT_EQ(list.instances.size(), 3u);
    EXPECT_EQ(list.instances[2].uv.z, 200.0f);
    EXPECT_EQ(list.instances[2].fill, list.instances[2].fill_end);
}

}  // namespace
}  // namespace ui_toolkit::ui_world_test

#include <SDL.h>

namespace ui_toolkit::ui_world_test {
namespace {

TEST(WindowInput, SdlEventsBecomeMessagesAndPressedState) {
    engine::App app;
    add_input(app.world());
    app.add_systems(engine::PreUpdate, engine::system("state", update_input_state));
    engine::World& w = app.world();
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_A;
    key.key.keysym.sym = SDLK_q;  // a layout where the A position types q
    translate_sdl_event(w, key);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 2;
    wheel.wheel.preciseY = 2.0f;
    translate_sdl_event(w, wheel);
    SDL_Event fine = wheel;
    fine.wheel.y = 0;
    fine.wheel.preciseY = 0.25f;
    translate_sdl_event(w, fine);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "\u00E9");
    translate_sdl_event(w, text);
    SDL_Event edit{};
    edit.type = SDL_TEXTEDITING;
    std::strcpy(edit.edit.text, "ka");
    edit.edit.start = 2;
    translate_sdl_event(w, edit);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 40;
    motion.motion.y = 30;
    translate_sdl_event(w, motion);
    app.update();
    const auto key_span = w.read<KeyboardInput>();
    std::vector<KeyboardInput> keys(key_span.begin(), key_span.end());
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].scancode, SDL_SCANCODE_A);
    EXPECT_EQ(keys[0].keycode, SDLK_q);
    EXPECT_TRUE(w.resource<ButtonInput<KeyCode>>().is_pressed({SDLK_a}));  // the held key is the place
    const auto wheel_span = w.read<MouseWheel>();
    std::vector<MouseWheel> wheels(wheel_span.begin(), wheel_span.end());
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(wheels[0].unit, MouseWheel::Unit::Line);
    EXPECT_EQ(wheels[1].unit, MouseWheel::Unit::Line);
    EXPECT_EQ(wheels[1].amount, glm::vec2(0.0f, 0.25f));
    const auto texts = w.read<TextInput>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts.begin()->text, "\u00E9");
    const auto comps = w.read<TextComposition>();
    ASSERT_EQ(comps.size(), 1u);
    EXPECT_EQ(comps.begin()->cursor, 2u);
    EXPECT_EQ(w.resource<CursorPosition>().position, glm::vec2(40, 30));
    SDL_Event lost{};
    lost.type = SDL_WINDOWEVENT;
    lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    translate_sdl_event(w, lost);
    app.update();
    EXPECT_FALSE(w.resource<ButtonInput<KeyCode>>().is_pressed({SDLK_a}));  // nothing stays held across a focus loss
}

// The window hands over the move to where the pointer crossed its edge and the leave together:
// whatever the frame held before, the pointer is outside after a leave, and inside again only
// after a later move.
TEST(WindowInput, APointerThatLeftTheWindowIsNowhereTillItMovesIn) {
    const struct {
        const char* what;
        std::vector<std::optional<glm::vec2>> events;  // a move to the point, or the leave (none)
        std::optional<glm::vec2> after;
    } cases[] = {
        {"a move, then the leave", {glm::vec2(40, 30), std::nullopt}, std::nullopt},
        {"moves, the leave, a move back in", {glm::vec2(40, 30), std::nullopt, glm::vec2(5, 6)}, glm::vec2(5, 6)},
        {"the leave alone", {std::nullopt}, std::nullopt},
        {"a move alone", {glm::vec2(7, 8)}, glm::vec2(7, 8)},
    };
    for (const auto& c : cases) {
        engine::App app;
        add_input(app.world());
        app.add_systems(engine::PreUpdate, engine::system("state", update_input_state));
        engine::World& w = app.world();
        SDL_Event in{};
        in.type = SDL_MOUSEMOTION;
        in.motion.x = 100;
        in.motion.y = 100;
        translate_sdl_event(w, in);
        app.update();
        ASSERT_EQ(w.resource<CursorPosition>().position, glm::vec2(100, 100)) << c.what;
        for (const auto& e : c.events) {
            SDL_Event ev{};
            if (e) {
                ev.type = SDL_MOUSEMOTION;
                ev.motion.x = static_cast<Sint32>(e->x);
                ev.motion.y = static_cast<Sint32>(e->y);
            } else {
                ev.type = SDL_WINDOWEVENT;
                ev.window.event = SDL_WINDOWEVENT_LEAVE;
            }
            translate_sdl_event(w, ev);
        }
        app.update();
        EXPECT_EQ(w.resource<CursorPosition>().position, c.after) << c.what;
    }
}

// A touchpad's fine steps are fractions of a notch: however SDL splits a scroll, the lines sent
// add up to the notches scrolled, on each axis apart. SDL's whole fields carry its running sum
// of the fractions (a 1 on the tenth of ten tenths), which must not be counted on top.
TEST(WindowInput, TouchpadWheelStepsAddUpToTheNotchesScrolled) {
    struct Step {
        int x, y;
        float precise_x, precise_y;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        glm::vec2 lines;
    };
    std::vector<Step> tenths(10, Step{0, 0, 0.0f, -0.1f});
    tenths.back().y = -1;
    const std::vector<Case> cases = {
        {"ten tenths down", tenths, {0.0f, -1.0f}},
        {"one flick of ten notches", {{0, 10, 0.0f, 10.0f}}, {0.0f, 10.0f}},
        {"sideways only", {{0, 0, 0.5f, 0.0f}, {1, 0, 0.5f, 0.0f}}, {1.0f, 0.0f}},
        {"up and back in one frame", {{0, 0, 0.0f, 0.75f}, {0, 0, 0.0f, -0.5f}}, {0.0f, 0.25f}},
    };
    for (const Case& c : cases) {
        engine::App app;
        add_input(app.world());
        engine::World& w = app.world();
        for (const Step& s : c.steps) {
            SDL_Event ev{};
            ev.type = SDL_MOUSEWHEEL;
            ev.wheel.x = s.x;
            ev.wheel.y = s.y;
            ev.wheel.preciseX = s.precise_x;
            ev.wheel.preciseY = s.precise_y;
            translate_sdl_event(w, ev);
        }
        app.update();
        glm::vec2 lines{0.0f};
        for (const MouseWheel& m : w.read<MouseWheel>()) {
            EXPECT_EQ(m.unit, MouseWheel::Unit::Line) << c.name;
            lines += m.amount;
        }
        EXPECT_NEAR(lines.x, c.lines.x, 1e-5f) << c.name;
        EXPECT_NEAR(lines.y, c.lines.y, 1e-5f) << c.name;
    }
}

// A held key is found by its place whatever the layout types there, so the bound keys are there
// on a layout without Latin letters too, and a key pressed before the layout changed is released
// by its own release, which comes with the new layout's keycode.
TEST(WindowInput, HeldKeysFollowThePlaceOnEveryLayout) {
    struct Case {
        const char* name;
        std::int32_t scancode, down_keycode, up_keycode;
        std::int32_t held;
    };
    const Case cases[] = {
        {"US W", SDL_SCANCODE_W, SDLK_w, SDLK_w, SDLK_w},
        {"AZERTY: the W place types z", SDL_SCANCODE_W, SDLK_z, SDLK_z, SDLK_w},
        {"Dvorak: the E place types a full stop", SDL_SCANCODE_E, SDLK_PERIOD, SDLK_PERIOD, SDLK_e},
        {"Russian: the T place types Cyrillic ie", SDL_SCANCODE_T, 0x435, 0x435, SDLK_t},
        {"German: the Z place types y", SDL_SCANCODE_Z, SDLK_y, SDLK_y, SDLK_z},
        {"AZERTY digit row", SDL_SCANCODE_0, SDLK_0, SDLK_0, SDLK_0},
        {"a dead key has no letter of its own", SDL_SCANCODE_LEFTBRACKET, SDLK_SCANCODE_MASK, SDLK_SCANCODE_MASK,
         SDLK_LEFTBRACKET},
        {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, SDLK_ESCAPE, SDLK_ESCAPE},
        {"Delete", SDL_SCANCODE_DELETE, SDLK_DELETE, SDLK_DELETE, SDLK_DELETE},
        {"right Alt as AltGr", SDL_SCANCODE_RALT, SDLK_RALT, SDLK_RALT, SDLK_RALT},
        {"switched from US to Russian with W held", SDL_SCANCODE_W, SDLK_w, 0x446, SDLK_w},
        {"switched from Russian to US with W held", SDL_SCANCODE_W, 0x446, SDLK_w, SDLK_w},
        {"no place given: the keycode", SDL_SCANCODE_UNKNOWN, SDLK_g, SDLK_g, SDLK_g},
    };
    for (const Case& c : cases) {
        engine::App app;
        add_input(app.world());
        app.add_systems(engine::PreUpdate, engine::system("state", update_input_state));
        engine::World& w = app.world();
        const auto send = [&](bool down, std::int32_t keycode) {
            SDL_Event ev{};
            ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            ev.key.keysym.scancode = static_cast<SDL_Scancode>(c.scancode);
            ev.key.keysym.sym = keycode;
            translate_sdl_event(w, ev);
            app.update();
        };
        const auto& keys = w.resource<ButtonInput<KeyCode>>();
        send(true, c.down_keycode);
        EXPECT_TRUE(keys.is_pressed({c.held})) << c.name;
        EXPECT_TRUE(keys.just_pressed.contains({c.held})) << c.name;
        EXPECT_EQ(keys.pressed.size(), 1u) << c.name;
        send(false, c.up_keycode);
        EXPECT_TRUE(keys.pressed.empty()) << c.name;
        EXPECT_TRUE(keys.just_released.contains({c.held})) << c.name;
    }
}

// The window counts the composition cursor in characters; the field needs a byte offset that
// never splits one, and a word too long for the fixed buffer comes through the extended event.
TEST(WindowInput, CompositionCursorBecomesAByteOffsetOnACharacter) {
    struct Case {
        const char* name;
        std::string text;
        Sint32 start;
        bool extended;
        std::uint32_t cursor;
    };
    const std::string long_word = "\u3053\u3093\u306B\u3061\u306F\u305B\u304B\u3044\u306E\u307F\u306A\u3055\u3093";
    const Case cases[] = {
        {"ascii", "ka", 2, false, 2},
        {"after two kana", "\u304B\u3093\u3058", 2, false, 6},
        {"accented then plain", "e\u0301a", 2, false, 3},
        {"past the end", "\u304B\u3093", 9, false, 6},
        {"negative", "\u304B", -1, false, 0},
        {"stops before a malformed byte", "\u304B\xFF\u3093", 3, false, 3},
        {"long word, extended", long_word, 13, true, 39},
        {"long word, cursor inside", long_word, 5, true, 15},
    };
    for (const Case& c : cases) {
        engine::App app;
        add_input(app.world());
        engine::World& w = app.world();
        SDL_Event ev{};
        std::string owned = c.text;
        if (c.extended) {
            ev.type = SDL_TEXTEDITING_EXT;
            ev.editExt.text = owned.data();
            ev.editExt.start = c.start;
        } else {
            ev.type = SDL_TEXTEDITING;
            ASSERT_LT(c.text.size(), sizeof(ev.edit.text)) << c.name;
            std::strcpy(ev.edit.text, c.text.c_str());
            ev.edit.start = c.start;
        }
        translate_sdl_event(w, ev);
        app.update();
        const auto comps = w.read<TextComposition>();
        ASSERT_EQ(comps.size(), 1u) << c.name;
        EXPECT_EQ(comps.begin()->text, c.text) << c.name;
        EXPECT_EQ(comps.begin()->cursor, c.cursor) << c.name;
    }
}

// The window reports a quick switch away and back within one update as key up, focus lost, focus
// gained, key down: what is pressed after the loss counts, what was held before it does not.
TEST(WindowInput, FocusLossEmptiesOnlyWhatWasPressedBeforeIt) {
    enum Ev { KeyDown, KeyUp, ButtonDown, Lost, Gained };
    struct Case {
        const char* name;
        std::vector<Ev> before, update;
        bool key, button;
    };
    const Case cases[] = {
        {"switched away and back with W held", {KeyDown}, {KeyUp, Lost, Gained, KeyDown}, true, false},
        {"clicked back into the window", {}, {Lost, Gained, ButtonDown}, false, true},
        {"button held through a quick switch", {ButtonDown}, {Lost, Gained}, false, false},
        {"pressed just before the loss", {}, {KeyDown, ButtonDown, Lost}, false, false},
        {"lost and back twice, W last", {KeyDown}, {KeyUp, Lost, Gained, Lost, Gained, KeyDown}, true, false},
    };
    for (const Case& c : cases) {
        engine::App app;
        add_input(app.world());
        app.add_systems(engine::PreUpdate, engine::system("state", update_input_state));
        engine::World& w = app.world();
        const auto send = [&](const std::vector<Ev>& evs) {
            for (Ev e : evs) {
                SDL_Event ev{};
                if (e == KeyDown || e == KeyUp) {
                    ev.type = e == KeyDown ? SDL_KEYDOWN : SDL_KEYUP;
                    ev.key.keysym.sym = SDLK_w;
                } else if (e == ButtonDown) {
                    ev.type = SDL_MOUSEBUTTONDOWN;
                    ev.button.button = SDL_BUTTON_LEFT;
                } else {
                    ev.type = SDL_WINDOWEVENT;
                    ev.window.event = e == Lost ? SDL_WINDOWEVENT_FOCUS_LOST : SDL_WINDOWEVENT_FOCUS_GAINED;
                }
                translate_sdl_event(w, ev);
            }
            app.update();
        };
        send(c.before);
        send(c.update);
        EXPECT_EQ(w.resource<ButtonInput<KeyCode>>().is_pressed({SDLK_w}), c.key) << c.name;
        EXPECT_EQ(w.resource<ButtonInput<MouseButton>>().is_pressed(MouseButton::Left), c.button) << c.name;
    }
}

// A slow frame, key repeat or a pasting tool hands over many keys and their characters in one
// update; the field must take them in the order they were typed.
TEST_F(UiApp, KeysAndTheirCharactersInOneUpdateEditInTypingOrder) {
    struct Ev {
        SDL_Keycode key = SDLK_UNKNOWN;  // a key press, or else
        const char* text = nullptr;      // the character a key typed
        Uint16 mod = 0;
    };
    const auto send = [&](const std::vector<Ev>& evs) {
        for (const Ev& e : evs) {
            SDL_Event ev{};
            if (e.text) {
                ev.type = SDL_TEXTINPUT;
                std::strcpy(ev.text.text, e.text);
            } else {
                ev.type = SDL_KEYDOWN;
                ev.key.keysym.sym = e.key;
                ev.key.keysym.mod = e.mod;
            }
            translate_sdl_event(w, ev);
        }
        app.update();
    };
    const auto typed = [](SDL_Keycode key, const char* text) { return std::vector<Ev>{{key}, {SDLK_UNKNOWN, text}}; };
    const auto join = [](std::initializer_list<std::vector<Ev>> parts) {
        std::vector<Ev> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<Ev> update;
        const char* text;
    };
    const Case cases[] = {
        {"rubbed out between characters", join({typed(SDLK_a, "a"), typed(SDLK_b, "b"), {{SDLK_BACKSPACE}}, typed(SDLK_c, "c")}), "ac"},
        {"the caret moved between characters", join({typed(SDLK_a, "a"), typed(SDLK_b, "b"), {{SDLK_LEFT}}, typed(SDLK_c, "c")}), "acb"},
        {"all selected, then typed over", join({typed(SDLK_a, "a"), {{SDLK_a, nullptr, KMOD_LCTRL}}, typed(SDLK_c, "c")}), "c"},
    };
    for (const Case& c : cases) {
        const Entity field = spawn(sized(200, 30));
        w.insert(field, EditableText{});
        w.resource_mut<InputFocus>().entity = field;
        app.update();
        send(c.update);
        EXPECT_EQ(w.get<EditableText>(field)->text, c.text) << c.name;
    }
    // The opening key's character, late, comes before the next key pressed anew: only that one types.
    const Entity field = spawn(sized(200, 30));
    w.insert(field, EditableText{});
    w.resource_mut<InputFocus>().entity = Entity::none();
    send({{SDLK_t}});
    w.resource_mut<InputFocus>().entity = field;
    send(join({{{SDLK_UNKNOWN, "t"}}, typed(SDLK_x, "x")}));
    EXPECT_EQ(w.get<EditableText>(field)->text, "x");
}

// A picture's levels as the pass uploads them: the whole chain when its bytes hold it, else the
// top level alone, and nothing for a picture short of its top level.
TEST(UiImageLevels, OffsetsOfEachLevelOrNone) {
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        std::vector<std::size_t> offsets;
    };
    const Case cases[] = {
        {4, 4, 84, {0, 64, 80, 84}},
        {4, 2, 44, {0, 32, 40, 44}},  // 4 x 2, 2 x 1, 1 x 1
        {4, 4, 64, {0, 64}},
        {4, 4, 80, {0, 64}},          // a chain cut short: the top level
        {1, 1, 4, {0, 4}},
        {4, 4, 63, {}},               // a byte short
        {0, 4, 64, {}},
    };
    for (const Case& c : cases) {
        UiImage img;
        img.width = c.w;
        img.height = c.h;
        img.rgba.assign(c.bytes, 0);
        EXPECT_EQ(level_offsets(img), c.offsets) << c.w << " x " << c.h << ", " << c.bytes << " bytes";
    }
}

}  // namespace
}  // namespace ui_toolkit::ui_world_test
