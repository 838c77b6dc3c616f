/*
 * Exercises the systems that keep the interface in order each frame: text field limits, caret
 * style, fades and tweens, widget looks, overlay cues, the font atlas cap and the interface's time
 * span. Many tests build a small app with just the system under test, and KitApp runs the whole
 * toolkit with the upkeep systems ahead of layout. The usual path is to change a component or
 * resource, run one update and read what the systems wrote. Widgets are spawned through queued
 * commands, so nothing can be read from them before the next update. Tests of movement set the
 * time themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "client/spans/frame_spans.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/plugin.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "ui_toolkit/ui_layout.hpp"

namespace client::ui::ui_upkeep_test {
namespace {

using engine::Entity;
using ui_toolkit::Color;
using ui_toolkit::EditableText;

// One row of the trimming test: the text as it stands after an input, the caret, the composed
// range if there is one, the cap, and the text and caret expected after one update. The caret, the
// range and the cap all count bytes, not letters.
struct CapCase {
    const char* name;
    std::string text;
    std::uint32_t caret;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> composition;
    std::size_t cap;
    std::string want;
    std::uint32_t want_caret;
};

// cap_inserts shortens the waiting inserts before they reach the text, so the field does not grow
// past its limit and nothing typed earlier is pushed out.
TEST(FieldCaps, InsertsStopAtTheLimitBeforeTheyAreApplied) {
    namespace edit = ui_toolkit::edit;
    // Refuses control characters: those below 32, and 127 to 159. The tab in one of the cases
    // below is refused by it.
    const auto chat_rule = [](char32_t c) { return c >= 32 && (c < 127 || c > 159); };
    struct Case {
        const char* name;
        std::string text;
        ui_toolkit::Selection selection;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> composition;
        std::size_t limit;
        std::vector<ui_toolkit::TextEdit> pending;
        std::vector<std::string> want;  // the inserts' texts after, in order
    };
    const std::string ten(10, 'a');
    // Free bytes are the limit less the text, with the selection and the composed text not
    // counted. Ten letters of 16 leave 6, so "bcdefg" fits; with bytes 2 to 5 selected 9 are free.
    // Inserts in a row share what is left: of 4 bytes "abc" takes 3 and "def" keeps its "d". An
    // insert that the filter refuses uses up nothing. After an edit of another kind the length is
    // no longer known, so later inserts are left alone.
    const Case cases[] = {
        {"ten letters into 10 of 16", ten, {10, 10}, std::nullopt, 16, {edit::Insert{"bcdefghijk"}}, {"bcdefg"}},
        {"the selection is replaced", ten, {2, 5}, std::nullopt, 16, {edit::Insert{"bcdefghijk"}}, {"bcdefghij"}},
        {"at the limit", std::string(16, 'a'), {16, 16}, std::nullopt, 16, {edit::Insert{"b"}}, {""}},
        {"a two-byte letter in one free byte", std::string(15, 'a'), {15, 15}, std::nullopt, 16, {edit::Insert{"\u00E9"}}, {""}},
        {"two inserts share the free bytes", "", {0, 0}, std::nullopt, 4, {edit::Insert{"abc"}, edit::Insert{"def"}}, {"abc", "d"}},
        {"a refused insert takes no share", "", {0, 0}, std::nullopt, 4, {edit::Insert{"a\tb"}, edit::Insert{"cdefg"}},
         {"a\tb", "cdef"}},
        {"not past an edit of another kind", ten, {10, 10}, std::nullopt, 12, {edit::DeleteBackward{}, edit::Insert{"bcd"}},
         {"bcd"}},
        {"the composed text does not count", "abcd\u304B", {7, 7}, std::pair<std::uint32_t, std::uint32_t>{4, 7}, 6,
         {edit::Insert{"xyz"}}, {"xy"}},
        {"already past the limit", ten, {10, 10}, std::nullopt, 4, {edit::Insert{"b"}, edit::Insert{"c"}}, {"", ""}},
    };
    for (const Case& c : cases) {
        EditableText field;
        field.text = c.text;
        field.selection = c.selection;
        field.composition = c.composition;
        field.pending = c.pending;
        // The filter has to be set before the call, since cap_inserts uses it to tell which
        // inserts will be refused and take no bytes.
        field.filter = chat_rule;
        cap_inserts(field, c.limit);
        std::vector<std::string> got;
        for (const auto& e : field.pending)
            if (const auto* insert = std::get_if<edit::Insert>(&e)) got.push_back(insert->text);
        EXPECT_EQ(got, c.want) << c.name;
        // An insert with no room left is emptied, not erased, so the queue keeps its length and
        // its order.
        EXPECT_EQ(field.pending.size(), c.pending.size()) << c.name << ": an edit was removed";
    }
}

// Here the text is already too long, and enforce_field_caps cuts the excess just before the caret,
// where the last input went. If there is too little text before the caret, it keeps a prefix
// instead.
TEST(FieldCaps, TrimBeforeTheCaretOrFallBackToAPrefix) {
    // The pasted case has 14 bytes for a cap of 8, so the 6 bytes before the caret at 12 go,
    // leaving "ab0123" and "cd" with the caret at 6. When a cut would fall inside a letter, the
    // whole letter goes: "abc" plus a two-byte letter is one byte over, yet loses two. A field
    // with a composition is left over its cap, since trimming would break the input method's text.
    const CapCase cases[] = {
        {"typed into a full field", "abcdX", 5, std::nullopt, 4, "abcd", 4},
        {"typed in the middle", "abXcd", 3, std::nullopt, 4, "abcd", 2},
        {"pasted ten bytes with four free", std::string("ab") + "0123456789" + "cd", 12, std::nullopt, 8, "ab0123cd", 6},
        {"two-byte letter straddling the cap", "abc\u00E9", 5, std::nullopt, 4, "abc", 3},
        {"three-byte letter", "ab\u65E5", 5, std::nullopt, 4, "ab", 2},
        {"composition keeps the excess", "abcd\u304B", 7, std::pair<std::uint32_t, std::uint32_t>{4, 7}, 4, "abcd\u304B", 7},
        {"set programmatically, caret at 0", "abcdef", 0, std::nullopt, 4, "abcd", 0},
        {"prefix drops a cut letter whole", "a\u00E9\u00E9", 0, std::nullopt, 4, "a\u00E9", 0},
        {"within the cap", "abc", 3, std::nullopt, 4, "abc", 3},
    };
    for (const CapCase& c : cases) {
        engine::App app;
        app.add_systems(engine::Update, engine::system("caps", enforce_field_caps));
        EditableText f;
        f.text = c.text;
        f.selection = {c.caret, c.caret};
        f.composition = c.composition;
        const Entity e = app.world().spawn(std::move(f), FieldCap{c.cap});
        app.update();
        const EditableText& got = *app.world().get<EditableText>(e);
        EXPECT_EQ(got.text, c.want) << c.name;
        EXPECT_EQ(got.selection.focus, c.want_caret) << c.name;
        // The caret is a byte offset into the text, so it must never lie past the new end.
        EXPECT_LE(got.selection.focus, got.text.size()) << c.name;
    }
    engine::App app;
    app.add_systems(engine::Update, engine::system("caps", enforce_field_caps));
    EditableText f;
    // A field without a FieldCap is not trimmed at all.
    f.text = "way beyond any cap";
    const Entity uncapped = app.world().spawn(std::move(f));
    app.update();
    EXPECT_EQ(app.world().get<EditableText>(uncapped)->text, "way beyond any cap");
}

// Two window pixels wide at any font size; blinking only under full motion, and a change of
// motion reaches fields styled before it. A field sized in rem is left alone.
TEST(CaretStyle, WidthFollowsTheWindowAndBlinkFollowsMotion) {
    engine::App app;
    engine::World& w = app.world();
    app.add_systems(engine::Update, engine::system("caret", style_caret));
    w.insert_resource(UiWindowSize{720, 1.5f});
    w.insert_resource(Motion::Full);
    const auto field = [&](ui_toolkit::FontSize size) {
        return w.spawn(ui_toolkit::CaretStyle{}, ui_toolkit::TextFont{ui_toolkit::text::FontSelector{}, size, 400});
    };
    const Entity small = field(ui_toolkit::FontSize::px(16)), big = field(ui_toolkit::FontSize::px(40));
    const Entity rem = field(ui_toolkit::FontSize{ui_toolkit::FontSize::Unit::Rem, 1.0f});
    app.update();
    // The caret width is stored as a share of the font size. To stay 3 px wide it is 0.1875 at 16
    // px and 0.075 at 40 px, so multiplying back must give the same number for both fields.
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::CaretStyle>(small)->width * 16.0f, 3.0f);
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::CaretStyle>(big)->width * 40.0f, 3.0f);
    EXPECT_EQ(w.get<ui_toolkit::CaretStyle>(small)->blink_period, std::optional(CARET_BLINK_S));
    // The rem-sized field keeps the values it was spawned with, a width of 0 and no blink period.
    EXPECT_EQ(w.get<ui_toolkit::CaretStyle>(rem)->width, 0.0f);
    EXPECT_FALSE(w.get<ui_toolkit::CaretStyle>(rem)->blink_period);
    for (const Motion m : {Motion::Reduced, Motion::Off}) {
        w.insert_resource(m);
        app.update();
        EXPECT_FALSE(w.get<ui_toolkit::CaretStyle>(small)->blink_period) << int(m);
    }
    // Motion changes while the fields exist, so style_caret has to look again at fields it has
    // already styled.
    w.insert_resource(Motion::Full);
    app.update();
    EXPECT_TRUE(w.get<ui_toolkit::CaretStyle>(big)->blink_period);
}

// The tests' time zero lies 100 seconds after the clock's epoch, which leaves room for moments
// before it, such as the one 5 seconds earlier used below.
engine::Instant t0() { return engine::Instant{} + std::chrono::seconds(100); }
engine::Instant at(float s) { return t0() + std::chrono::duration_cast<engine::Duration>(std::chrono::duration<float>(s)); }

TEST(Motion, TracksWaitFinishAndMixPremultiplied) {
    // A track's timing is its start, delay, duration and easing, followed by the two end values.
    // At 0.25 s the delay of 0.5 s is still running, so the value is the starting 2. At 1.0 s half
    // of the duration has passed, which gives 3. At 1.5 s the track is finished and the flag turns
    // true.
    const ScalarTrack delayed{{t0(), 0.5f, 1.0f, Easing::Linear}, 2.0f, 4.0f};
    EXPECT_EQ(sample_scalar_track(delayed, at(0.25f)), std::pair(2.0f, false));
    EXPECT_EQ(sample_scalar_track(delayed, at(1.0f)), std::pair(3.0f, false));
    EXPECT_EQ(sample_scalar_track(delayed, at(1.5f)), std::pair(4.0f, true));
    // A time before the start gives the starting value, not one extrapolated backwards.
    EXPECT_EQ(sample_scalar_track(delayed, t0() - std::chrono::seconds(5)).first, 2.0f);
    // With no duration the track is finished at its very start. Progress cannot be a division by
    // the duration here.
    const ScalarTrack instant{{t0(), 0.0f, 0.0f, Easing::Linear}, 0.0f, 1.0f};
    EXPECT_EQ(sample_scalar_track(instant, t0()), std::pair(1.0f, true));
    const Vec2Track v{{t0(), 0.0f, 2.0f, Easing::Linear}, {0, 0}, {10, -10}};
    EXPECT_EQ(sample_vec2_track(v, at(1.0f)).first, glm::vec2(5, -5));

    // Colours are mixed with their alpha multiplied in. Halfway, red is 1 * 1 * 0.5 and blue 1 * 0
    // * 0.5; dividing by the mixed alpha of 0.5 gives pure red. A plain mix would show half of the
    // invisible blue.
    std::optional<ColorTrack> c = ColorTrack{{t0(), 0.0f, 1.0f, Easing::Linear}, Color::srgba(0, 0, 1, 0), Color::srgba(1, 0, 0, 1)};
    const auto mid = sample_color_track(c, at(0.5f));
    ASSERT_TRUE(mid);
    EXPECT_FLOAT_EQ(mid->r, 1.0f);  // red at half alpha, not purple
    EXPECT_FLOAT_EQ(mid->b, 0.0f);
    EXPECT_FLOAT_EQ(mid->a, 0.5f);
    EXPECT_TRUE(c);
    // Both ends are fully transparent, so the mixed alpha is 0 and cannot be divided by. The
    // target colour is returned as it is.
    std::optional<ColorTrack> clear = ColorTrack{{t0(), 0.0f, 1.0f, Easing::Linear}, Color::transparent(), Color::srgba(0, 1, 0, 0)};
    EXPECT_EQ(*sample_color_track(clear, at(0.5f)), Color::srgba(0, 1, 0, 0));
    EXPECT_EQ(*sample_color_track(c, at(2.0f)), Color::srgba(1, 0, 0, 1));
    EXPECT_FALSE(c);  // a finished colour track clears itself
}

// Runs apply_motion alone on a clock that the test sets by hand, so that opacities can be compared
// with exact values.
struct MotionApp : ::testing::Test {
    engine::App app;
    engine::World& w = app.world();
    engine::Instant now = t0();
    void SetUp() override {
        // The clock reads the fixture's own time through this pointer, so whatever asks for the
        // time sees the moment that step has set.
        w.insert_resource(engine::Clock{[this] { return now; }});
        w.insert_resource(engine::RealTime(t0()));
        app.add_systems(engine::Update, engine::system("motion", apply_motion));
    }
    // The argument is the time since t0, not the length of the step, so calls must go forwards.
    // RealTime is moved before the update, because the systems read it there.
    void step(float seconds) {
        now = at(seconds);
        w.resource_mut<engine::RealTime>().update_with_instant(now);
        app.update();
    }
};

TEST_F(MotionApp, NestedFadesMultiplyAndRestoreExactBases) {
    const Entity outer = w.spawn(ui_toolkit::BackgroundColor{Color::srgba(1, 1, 1, 0.8f)});
    const Entity inner = w.spawn(ui_toolkit::TextColor{Color::srgba(1, 1, 1, 1.0f)});
    w.set_parent(inner, outer);
    ui_toolkit::BackgroundGradient g;
    g.gradients.push_back({});
    // Ten stops are two more than a fade handles. The eighth is faded and the ninth keeps its own
    // alpha.
    for (int i = 0; i < 10; ++i) g.gradients[0].stops.push_back({Color::srgba(1, 0, 0, 1), float(i) / 9.0f});
    w.insert(inner, g);
    w.insert(outer, Fade{{{t0(), 0.0f, 1.0f, Easing::Linear}, 1.0f, 0.5f}, std::nullopt, 1.0f, 0, 0});
    w.insert(inner, Fade{{{t0(), 0.0f, 1.0f, Easing::Linear}, 1.0f, 0.5f}, std::nullopt, 1.0f, 0, 0});
    // Halfway from 1 to 0.5 each fade stands at 0.75. The outer alpha is 0.8 * 0.75 = 0.6, and the
    // inner one takes both fades, 0.75 * 0.75 = 0.5625.
    step(0.5f);  // both at 0.75
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::BackgroundColor>(outer)->color.a, 0.8f * 0.75f);
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::TextColor>(inner)->color.a, 0.75f * 0.75f);
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::BackgroundGradient>(inner)->gradients[0].stops[7].color.a, 0.5625f);
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::BackgroundGradient>(inner)->gradients[0].stops[8].color.a, 1.0f);  // past the eighth
    ASSERT_TRUE(w.has<FadeBase>(inner));
    // Someone else changes the colour mid-fade: its alpha becomes the base.
    w.get_mut<ui_toolkit::BackgroundColor>(outer)->color.a = 0.4f;
    // A frame is run while the old fades are still active, so that apply_motion can see the
    // foreign 0.4 and keep it as the new base.
    step(0.6f);
    // New fades of no length at full opacity end at once and bring back the bases. The values must
    // match exactly, as they come from the stored base and not from dividing a faded alpha.
    w.insert(outer, Fade{{{at(0.6f), 0.0f, 0.0f, Easing::Linear}, 1.0f, 1.0f}, std::nullopt, 1.0f, 0, 0});
    w.insert(inner, Fade{{{at(0.6f), 0.0f, 0.0f, Easing::Linear}, 1.0f, 1.0f}, std::nullopt, 1.0f, 0, 0});
    step(0.7f);
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::BackgroundColor>(outer)->color.a, 0.4f);
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::TextColor>(inner)->color.a, 1.0f);
    // The stored base goes with the last fade over the node. If it stayed, a later fade would
    // start from an old alpha.
    EXPECT_FALSE(w.has<FadeBase>(inner));
    EXPECT_FALSE(w.has<Fade>(outer));  // finished and not despawned: removed
}

TEST_F(MotionApp, FadeToZeroKeepsATraceAndDespawnsWhenAsked) {
    const Entity e = w.spawn(ui_toolkit::BackgroundColor{Color::srgba(1, 1, 1, 1)}, ui_toolkit::UiTransform{});
    const Entity child = w.spawn(ui_toolkit::TextColor{Color::white()});
    w.set_parent(child, e);
    // The fade also carries a slide of 20 px down, and its fourth field is 1 where the earlier
    // fades have 0: the node is to be despawned when the fade is over.
    w.insert(e, Fade{{{t0(), 0.0f, 1.0f, Easing::Linear}, 1.0f, 0.0f},
                     Vec2Track{{t0(), 0.0f, 1.0f, Easing::Linear}, {0, 0}, {0, 20}}, 1.0f, 1, 0});
    // Just before the end the opacity is about 0.0001. It must still be above zero, and the slide
    // nearly complete.
    step(0.9999f);
    EXPECT_GT(w.get<ui_toolkit::BackgroundColor>(e)->color.a, 0.0f);
    EXPECT_LE(w.get<ui_toolkit::BackgroundColor>(e)->color.a, 0.0002f);
    EXPECT_GT(w.get<ui_toolkit::UiTransform>(e)->translation.y, 19.9f);
    step(1.5f);
    EXPECT_FALSE(w.is_alive(e));
    // The child goes with its parent, although it had no fade of its own.
    EXPECT_FALSE(w.is_alive(child));
}

TEST_F(MotionApp, TweenWritesOnlyWhatDiffersAndRetires) {
    const Entity e = w.spawn(ui_toolkit::BackgroundColor{}, ui_toolkit::UiTransform{}, ui_toolkit::BorderColor{});
    Tween t;
    t.scale = ScalarTrack{{t0(), 0.0f, 1.0f, Easing::Linear}, 0.96f, 1.0f};
    // The second colour slot drives the border. Its track has no duration, so the border is red on
    // the first frame while the scale is still halfway, 0.98 between 0.96 and 1.
    t.colors[1] = ColorTrack{{t0(), 0.0f, 0.0f, Easing::Linear}, Color::white(), Color::srgba(1, 0, 0, 1)};
    w.insert(e, std::move(t));
    step(0.5f);
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::UiTransform>(e)->scale.x, 0.98f);
    EXPECT_EQ(w.get<ui_toolkit::BorderColor>(e)->bottom, Color::srgba(1, 0, 0, 1));
    step(1.0f);
    // One more frame after the scale has reached 1 gives the system time to remove the finished
    // Tween. The final scale stays on the node.
    step(1.1f);
    EXPECT_FALSE(w.has<Tween>(e));
    EXPECT_EQ(w.get<ui_toolkit::UiTransform>(e)->scale, glm::vec2(1.0f));
}

// A world with the complete toolkit and the kit's upkeep systems.
struct KitApp : ::testing::Test {
    engine::App app;
    engine::World& w = app.world();
    void SetUp() override {
        app.add_plugin(ui_toolkit::UiToolkitPlugin{});
        // Upkeep runs before layout is computed, so a size or position that it writes is laid out
        // in the same update. After layout, the parts would trail their values by a frame.
        app.add_systems(engine::PostUpdate, widget_upkeep_systems().before(ui_toolkit::LAYOUT_COMPUTE));
    }
    // Searches the tree below a node, each child before its own children, and returns the first
    // one with the component. The marker's value is not used, only its type. The result is
    // Entity::none() when nothing is found, so callers that may miss must check it.
    Entity child_with(Entity parent, auto marker) {
        for (Entity c : w.children(parent)) {
            if (w.has<decltype(marker)>(c)) return c;
            if (Entity d = child_with(c, marker); !d.is_none()) return d;
        }
        return Entity::none();
    }
};

// The knob stands left while off and right while on, in the look's
// foreground colour; with full motion it slides over by its transform, with
// motion off it jumps.
TEST_F(KitApp, ToggleKnobFollowsTheStateAndSlidesUnderFullMotion) {
    engine::Instant now = std::chrono::steady_clock::now();
    w.insert_resource(engine::RealTime(now));
    // Unlike the step of MotionApp, this one takes the length of the step and adds it to the time
    // so far.
    auto step = [&](float seconds) {
        now += std::chrono::duration_cast<engine::Duration>(std::chrono::duration<float>(seconds));
        w.resource_mut<engine::RealTime>().update_with_instant(now);
        app.update();
    };
    engine::Commands cmd = w.commands();
    const Entity off = toggle({cmd, Entity::none()}, "off", false);
    const Entity on = toggle({cmd, Entity::none()}, "on", true);
    // A step of no length is enough to apply the queued toggles, style them and lay them out.
    step(0.0f);
    const Entity knob_off = child_with(off, ToggleKnob{}), knob_on = child_with(on, ToggleKnob{});
    EXPECT_EQ(w.get<ui_toolkit::Node>(knob_off)->left, ui_toolkit::Val::px(3));
    EXPECT_EQ(w.get<ui_toolkit::Node>(knob_on)->left, ui_toolkit::Val::px(23));  // 52 less the borders, 3 and 24
    EXPECT_FALSE(w.has<ui_toolkit::UiTransform>(knob_on));  // placed, not moved
    const Color off_colour = w.get<ui_toolkit::BackgroundColor>(knob_off)->color;
    const Color on_colour = w.get<ui_toolkit::BackgroundColor>(knob_on)->color;
    EXPECT_EQ(off_colour, look_style(Look::Switch, WidgetState::Normal).text);
    EXPECT_EQ(on_colour, look_style(Look::Switch, WidgetState::Selected).text);
    EXPECT_FALSE(off_colour == on_colour);
    // Laid out where it stands: right against the toggle's inner edge, 3 px in.
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::ComputedNode>(knob_on)->size.x, 24.0f);

    w.insert_resource(Motion::Full);
    w.get_mut<Selected>(off)->value = 1;
    step(0.0f);
    // The node takes its final place at once, and the transform makes up the difference: it starts
    // at 3 - 23 = -20 and runs to 0. Layout and clicks therefore use the end position from the
    // first frame.
    EXPECT_EQ(w.get<ui_toolkit::Node>(knob_off)->left, ui_toolkit::Val::px(23));
    EXPECT_EQ(w.get<ui_toolkit::BackgroundColor>(knob_off)->color, on_colour);
    step(0.05f);
    const float mid = w.get<ui_toolkit::UiTransform>(knob_off)->translation.x;
    EXPECT_LT(mid, 0.0f);  // still on its way from the left
    EXPECT_GT(mid, -20.0f);
    // A quarter of a second after the change the slide is over, and no remainder of the offset may
    // be left.
    step(0.2f);
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::UiTransform>(knob_off)->translation.x, 0.0f);

    w.insert_resource(Motion::Off);
    w.get_mut<Selected>(on)->value = 0;
    step(0.0f);
    EXPECT_EQ(w.get<ui_toolkit::Node>(knob_on)->left, ui_toolkit::Val::px(3));
    // With motion off no offset is written at all, so the knob is at its new place in the same
    // frame.
    EXPECT_FALSE(w.has<ui_toolkit::UiTransform>(knob_on));
}

TEST_F(KitApp, SliderPartsFollowTheValueAndDimWhenDisabled) {
    engine::Commands cmd = w.commands();
    // The three numbers are the smallest value, the largest value and the step, here with no range
    // between the first two.
    const Entity s = slider({cmd, Entity::none()}, "s", {5.0f, 5.0f, 0.0f}, 5.0f, 200);
    app.update();
    const Entity fill = child_with(s, SliderFill{});
    const Entity thumb = child_with(s, ui_toolkit::SliderThumb{});
    // A range of zero length would mean dividing by zero, so the parts stand in the middle.
    EXPECT_EQ(w.get<ui_toolkit::Node>(fill)->width, ui_toolkit::Val::percent(50));  // min = max
    // Only the slider's own numbers change here. The fill and the thumb are children that upkeep
    // moves: 5 in a range of 0 to 5 is 100 percent.
    w.get_mut<ui_toolkit::Slider>(s)->min = 0.0f;
    w.get_mut<ui_toolkit::Slider>(s)->max = 5.0f;
    app.update();
    EXPECT_EQ(w.get<ui_toolkit::Node>(fill)->width, ui_toolkit::Val::percent(100));
    EXPECT_EQ(w.get<ui_toolkit::Node>(thumb)->left, ui_toolkit::Val::percent(100));
    w.insert(s, ui_toolkit::InteractionDisabled{});
    app.update();
    // The disabled look lowers the alpha of the parts to 0.8, and taking the marker away brings it
    // back to 1.
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::BackgroundColor>(fill)->color.a, 0.8f);
    w.remove<ui_toolkit::InteractionDisabled>(s);
    app.update();
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::BackgroundColor>(thumb)->color.a, 1.0f);
}

// The kit's slider at the interface scales the window may take: a press on its thumb where it
// stands keeps the value, at either end of the range too, and a drag past either end of the
// track stops at that end of the range.
TEST_F(KitApp, APressOnTheSlidersThumbKeepsItsValueAtEveryScale) {
    w.insert_resource(ui_toolkit::UiViewport{{1600.0f, 900.0f}});
    // Moves the cursor first and then sends the button, so the press lands where the cursor now
    // is. Without a value for press there is only the move, which continues a drag already begun.
    const auto pointer = [&](glm::vec2 at, std::optional<bool> press = std::nullopt) {
        w.send(ui_toolkit::CursorMoved{at, {0, 0}});
        if (press) w.send(ui_toolkit::MouseButtonInput{ui_toolkit::MouseButton::Left, *press, at});
        app.update();
    };
    for (const float scale : {1.0f, 2.0f, 3.0f}) {
        w.resource_mut<ui_toolkit::UiScale>().factor = scale;
        for (const float value : {0.25f, 1.0f, 2.5f, 4.0f}) {
            SCOPED_TRACE(::testing::Message() << value << " at " << scale);
            engine::Commands cmd = w.commands();
            // The mouse sensitivity's range.
            const Entity s = slider({cmd, Entity::none()}, "s", {0.25f, 4.0f, 0.05f}, value, 300);
            // The thumb's position is read from the laid-out transform, so the new slider gets two
            // updates before it is used.
            app.update();
            app.update();
            const glm::vec2 at = w.get<ui_toolkit::UiGlobalTransform>(child_with(s, ui_toolkit::SliderThumb{}))->translation;
            // A press and release on the middle of the thumb must not move it, even when the value
            // does not sit in the middle of the track.
            pointer(at, true);
            pointer(at, false);
            EXPECT_FLOAT_EQ(w.get<ui_toolkit::Slider>(s)->value, value);
            const glm::vec2 centre = w.get<ui_toolkit::UiGlobalTransform>(s)->translation;
            pointer(centre, true);
            // The slider is 300 wide, so its ends are 150 * scale from the centre. A drag of 400 *
            // scale is past them at every scale, and the value must stop at 0.25 or 4.
            pointer(centre + glm::vec2(-400.0f * scale, 0.0f));
            EXPECT_FLOAT_EQ(w.get<ui_toolkit::Slider>(s)->value, 0.25f);
            pointer(centre + glm::vec2(400.0f * scale, 0.0f));
            pointer(centre + glm::vec2(400.0f * scale, 0.0f), false);
            EXPECT_FLOAT_EQ(w.get<ui_toolkit::Slider>(s)->value, 4.0f);
            // The next slider would be spawned at the same place, so this one is removed to keep
            // it from taking the presses.
            ASSERT_TRUE(w.despawn(s));
        }
    }
}

TEST_F(KitApp, LooksFollowStatesPinsAndTheDisabledMarker) {
    const UiFonts fonts;
    engine::Commands cmd = w.commands();
    const Entity b = button({cmd, Entity::none()}, fonts, "b", Look::Danger, "Go", 120);
    app.update();
    EXPECT_EQ(w.get<ui_toolkit::BackgroundColor>(b)->color, swatch::D);
    EXPECT_EQ(w.get<ui_toolkit::BorderColor>(b)->left, swatch::R60);
    engine::Commands cmd2 = w.commands();
    // A pinned state takes the place of the one from the pointer, so the hovered look appears with
    // no cursor over the button. Hovering also enlarges it to 1.02.
    set_pinned_state(cmd2, b, WidgetState::Hovered);
    app.update();
    EXPECT_EQ(w.get<ui_toolkit::BackgroundColor>(b)->color, swatch::D86);
    EXPECT_FLOAT_EQ(w.get<ui_toolkit::UiTransform>(b)->scale.x, 1.02f);
    engine::Commands cmd3 = w.commands();
    set_widget_enabled(cmd3, b, false);
    app.update();
    // Disabled wins over the pinned hover: the border is gone and the label is dimmed, although
    // the pin was never taken off.
    EXPECT_EQ(w.get<ui_toolkit::BorderColor>(b)->top, swatch::NONE);
    const Entity text = w.children(b).front();
    EXPECT_EQ(w.get<ui_toolkit::TextColor>(text)->color, swatch::W80);
    const auto before = w.get<ui_toolkit::BackgroundColor>(b)->color;
    engine::Commands cmd4 = w.commands();
    set_pinned_state(cmd4, b, WidgetState::Normal);  // queues nothing
    app.update();
    EXPECT_EQ(w.get<ui_toolkit::BackgroundColor>(b)->color, before);
}

TEST_F(KitApp, DialogsFadeInUnlessMotionIsOff) {
    const UiFonts fonts;
    for (Motion m : {Motion::Off, Motion::Reduced, Motion::Full}) {
        w.insert_resource(m);
        engine::Commands cmd = w.commands();
        const Entity d = dialog({cmd, Entity::none()}, fonts, "d", "T", "B", {});
        app.update();
        // Off gives no fade, Reduced gives the fade alone, and Full adds a Tween on the card. Each
        // pass looks at the entity it has just made, so dialogs left from earlier passes do not
        // disturb it.
        EXPECT_EQ(w.has<Fade>(d), m != Motion::Off);
        const Entity card = w.children(d).front();
        EXPECT_EQ(w.has<Tween>(card), m == Motion::Full);
        if (m == Motion::Reduced) {
            EXPECT_FLOAT_EQ(w.get<Fade>(d)->opacity.timing.duration, 0.15f);
        }
        // The empty button row is still there.
        EXPECT_EQ(w.children(card).size(), 3u);
    }
}

// A dialog's first frame, and a button that appears inside it while it fades in, are drawn
// at the fade's opacity, not one frame at full strength before the fade takes them.
TEST_F(KitApp, WhatAppearsInsideAFadeIsFadedFromItsFirstFrame) {
    const UiFonts fonts;
    w.insert_resource(Motion::Full);
    engine::Commands cmd = w.commands();
    const Entity d = dialog({cmd, Entity::none()}, fonts, "d", "T", "B", {});
    app.update();
    const Entity card = w.children(d).front();
    ASSERT_TRUE(w.has<Fade>(d));
    // On the first frame the fade has barely begun. A card drawn at full strength here would show
    // as a flash before the fade took hold.
    EXPECT_LT(w.get<ui_toolkit::BackgroundColor>(card)->color.a, 0.05f);
    engine::Commands cmd2 = w.commands();
    const Entity b = button({cmd2, card}, fonts, "b", Look::Danger, "Go", 120);
    app.update();
    ASSERT_TRUE(w.has<Fade>(d));
    // The button's own fill is translucent, so the limit is multiplied by its alpha. The label is
    // opaque and is held to 0.05 as it stands.
    EXPECT_LT(w.get<ui_toolkit::BackgroundColor>(b)->color.a, 0.05f * swatch::D.a);
    EXPECT_LT(w.get<ui_toolkit::TextColor>(w.children(b).front())->color.a, 0.05f);
}

TEST_F(KitApp, ChildFocusScaleCompensationAndHitPads) {
    const Entity frame = w.spawn(ui_toolkit::Node{}, ChildFocus{false}, ui_toolkit::UiTransform{});
    const Entity input = w.spawn(ui_toolkit::Node{});
    const Entity other = w.spawn(ui_toolkit::Node{}, ScaleCompensated{});
    w.set_parent(input, frame);
    w.set_parent(other, frame);
    app.update();
    w.resource_mut<ui_toolkit::InputFocus>().entity = input;
    // The frame is scaled by 2 and 0.5, so the compensated child must get 0.5 and 2. The two
    // multiply to 1 and the child keeps its size on screen.
    w.get_mut<ui_toolkit::UiTransform>(frame)->scale = {2.0f, 0.5f};
    app.update();
    // The flag is on the parent while the focus is on its child, so a frame can show the focus of
    // the input inside it.
    EXPECT_TRUE(w.get<ChildFocus>(frame)->value);
    EXPECT_EQ(w.get<ui_toolkit::UiTransform>(other)->scale, glm::vec2(0.5f, 2.0f));
    w.resource_mut<ui_toolkit::InputFocus>().entity = Entity::none();
    app.update();
    EXPECT_FALSE(w.get<ChildFocus>(frame)->value);
    ui_toolkit::Node padded;
    padded.padding = ui_toolkit::UiRect::all(ui_toolkit::Val::px(6));
    const Entity n = w.spawn(padded, WantsHitPad{});
    app.update();
    const Entity pad = child_with(n, HitPad{});
    ASSERT_FALSE(pad.is_none());
    // The pad is a child that starts 6 px outside the content box, so the padding around the node
    // takes clicks as well.
    EXPECT_EQ(w.get<ui_toolkit::Node>(pad)->left, ui_toolkit::Val::px(-6));
}

TEST(UiUpkeep, CuesAtlasCapAndTheUiSpan) {
    engine::App app;
    engine::World& w = app.world();
    w.add_messages<UiCue>();
    w.insert_resource(Overlays{});
    w.insert_resource(UiClock{});
    w.init_resource<ui_toolkit::TextContext>();
    // The chain fixes the order: overlay cues first, then the atlas check.
    app.add_systems(engine::Update, engine::chain(engine::system("cues", cue_overlays), engine::system("atlas", cap_font_atlases)));
    app.add_systems(engine::Last, engine::system("take", take_ui_time));
    // An empty system in the interface's set gives the timer something to wrap. It must be added
    // before wrap_ui_span, which counts the systems it finds.
    app.add_systems(engine::Update, engine::system("timed", [](engine::World&) {}).in_set(UI_SET));
    wrap_ui_span(w);
    EXPECT_EQ(w.resource<UiClock>().systems, 1u);
    auto cues = [&] {
        std::vector<int> out;
        for (const UiCue& c : w.read<UiCue>()) out.push_back(c.value);
        return out;
    };
    app.update();
    EXPECT_TRUE(cues().empty());
    w.resource_mut<Overlays>().kinds = {1, 2};
    app.update();
    EXPECT_EQ(cues(), std::vector<int>{1});  // two open together: one cue
    // Kind 1 has closed and kind 3 has opened, so both cues are sent in one frame, the closing cue
    // 2 before the opening cue 1. Kind 2 stayed open and adds nothing.
    w.resource_mut<Overlays>().kinds = {2, 3};
    app.update();
    EXPECT_EQ(cues(), (std::vector<int>{2, 1}));
    // Two overlays close together and give a single cue, as two opening together did.
    w.resource_mut<Overlays>().kinds = {};
    app.update();
    EXPECT_EQ(cues(), std::vector<int>{2});
    EXPECT_GT(w.resource<UiFrameTime>().ui.count(), 0);

    engine::log::Capture log;
    auto& atlas = *w.resource<ui_toolkit::TextContext>().atlas;
    ui_toolkit::text::FontCollection fc;
    auto data = ui_toolkit::text::read_font_file("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
    ASSERT_TRUE(data);
    const auto font = *fc.add_font(std::move(*data), "NotoSans");
    // Big glyphs fill pages quickly: about 4.2 MB each.
    for (std::uint32_t g = 1; atlas.bytes() < 60'000'000; ++g) (void)atlas.get(fc, font, g, 300.0f);
    app.update();
    EXPECT_NEAR(w.resource<AtlasStats>().current_mb, double(atlas.bytes()) / 1e6, 1e-9);
    // Glyphs are asked for at sizes of 301 and up, so none of them is already in the atlas from
    // the loop at 300. Going past 97 MB puts the total above the cap before the update.
    for (std::uint32_t g = 2000; atlas.bytes() <= 97'000'000; ++g) (void)atlas.get(fc, font, g % 3000 + 1, 301.0f + float(g / 3000));
    app.update();
    EXPECT_EQ(atlas.bytes(), 0u);
    EXPECT_EQ(w.resource<AtlasStats>().current_mb, 0.0);
    // The peak is recorded before the atlas is emptied, so it keeps the size that led to clearing.
    EXPECT_GT(w.resource<AtlasStats>().peak_mb, 96.0);
    EXPECT_EQ(w.resource<AtlasStats>().clears, 1u);
    int warn = 0, cleared = 0;
    for (const auto& t : log.texts()) {
        warn += t.starts_with("ui: font atlases ") && t.ends_with(" MB > 48 MB");
        cleared += t.starts_with("ui: font atlases ") && t.ends_with(" MB > cap 96 MB: cleared");
    }
    // The atlas was over 48 MB at both updates, but the cap line ends differently and the warning
    // is not repeated.
    EXPECT_EQ(warn, 1);
    EXPECT_EQ(cleared, 1);
}

// The interface's time reaches the frame trace's slot, where the frame-time report reads "ui",
// and the slot holds each frame's own time, not a running sum.
TEST(UiUpkeep, TheUiSpanFillsItsFrameSpanSlot) {
    engine::App app;
    engine::World& w = app.world();
    w.insert_resource(UiClock{});
    w.insert_resource(spans::FrameSpans{});
    app.add_systems(engine::Last, engine::system("take", take_ui_time));
    // Busy for a measurable while, so that the span cannot read 0 by rounding.
    app.add_systems(engine::Update, engine::system("timed", [](engine::World&) {
                                        const auto from = std::chrono::steady_clock::now();
                                        while (std::chrono::steady_clock::now() - from < std::chrono::microseconds(200)) {
                                        }
                                    }).in_set(UI_SET));
    wrap_ui_span(w);
    ASSERT_EQ(w.resource<UiClock>().systems, 1u);
    for (int frame = 0; frame < 3; ++frame) {
        app.update();
        const std::chrono::nanoseconds slot = w.resource<spans::FrameSpans>().spans[spans::SPAN_UI];
        // The system waits 200 microseconds in each frame, so the slot can never read less than
        // that.
        EXPECT_GE(slot, std::chrono::microseconds(200)) << "frame " << frame;
        EXPECT_EQ(slot, w.resource<UiFrameTime>().ui) << "frame " << frame;
        // take_ui_time runs in the last stage and resets the counter as it reads it, so the next
        // frame starts from nothing.
        EXPECT_EQ(w.resource<UiClock>().time->load(), 0u) << "the counter starts each frame at 0";
    }
}

}  // namespace
}  // namespace client::ui::ui_upkeep_test

namespace client::ui::ui_upkeep_test {
namespace {

// Follows the connection message from its spawn to the keyboard: the dialog, the HUD root and a
// text field outside it share one world.
TEST_F(KitApp, MessageDialogHudRootAndWidgetOperations) {
    const UiFonts fonts;
    engine::Commands cmd = w.commands();
    message_dialog(cmd, fonts, "lost.dialog", "Connection lost", "The connection to the server was lost.", 255);
    const Entity hud = spawn_hud_root(cmd, std::nullopt);
    engine::Commands cmd2 = w.commands();
    const Entity field = text_field({cmd2, Entity::none()}, fonts, "name", "Ada", 200, std::nullopt);
    app.update();
    // The dialog's entities are kept in a resource, which can be read only once the update has
    // applied the queued commands.
    const LostDialog& lost = w.resource<LostDialog>();
    EXPECT_EQ(lost.tag, 255);
    EXPECT_EQ(w.get<ui_toolkit::GlobalZIndex>(lost.overlay)->value, 200);
    EXPECT_TRUE(w.has<DialogRoot>(lost.backdrop));
    Entity back = Entity::none();
    // There may be no storage for a component that was never used, so the pointer is checked
    // before the search by id.
    if (const auto* s = w.storage<UiId>())
        for (Entity e : s->entities())
            if (w.get<UiId>(e)->text == "lost.back") back = e;
    ASSERT_FALSE(back.is_none());
    // The keyboard reaches its one button, and only it: the field outside the dialog waits.
    EXPECT_EQ(ui_toolkit::next_in_tab_order(w, Entity::none(), false), back);
    EXPECT_EQ(ui_toolkit::next_in_tab_order(w, back, false), back);
    // The HUD root covers the game but lets the pointer through to what lies below.
    EXPECT_FALSE(w.get<ui_toolkit::Pickable>(hud)->should_block_lower);
    EXPECT_TRUE(w.has<Unbuilt>(hud));
    EXPECT_EQ(read_field_text(w, "name"), "Ada");
    EXPECT_EQ(read_field_text(w, "Name"), std::nullopt);  // ids match byte for byte
    // This id exists but belongs to a dialog, not to a text field, so there is no text to return.
    EXPECT_EQ(read_field_text(w, "lost.dialog"), std::nullopt);
    const Entity label = w.children(field).front();
    app.update();
    const auto* texts = w.storage<ui_toolkit::Text>();
    // The tick records when the component was last written. Comparing it before and after shows
    // whether a write took place, which the text alone could not tell.
    const auto tick = texts->changed_tick(texts->position(label.index));
    // Setting the same text must not count as a change, or systems that watch for changed text
    // would do their work again for nothing.
    set_text_if_changed(w, label, "Ada");
    EXPECT_EQ(texts->changed_tick(texts->position(label.index)), tick);
    set_text_if_changed(w, label, "Grace");
    EXPECT_EQ(w.get<ui_toolkit::Text>(label)->text, "Grace");
}

}  // namespace
}  // namespace client::ui::ui_upkeep_test
