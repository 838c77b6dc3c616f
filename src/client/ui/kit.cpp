/*
 * Widgets are built by queuing work on a command buffer: spawn_node creates an entity and queues
 * its parent link, spawn_text and caption add labels, and pressable adds the id, look and
 * interaction state that the clickable widgets share. Each builder returns its outermost entity
 * straight away, so callers can queue more components or children on it before the queue has run.
 * A choice or on/off state lives in a Selected component on the option, row or toggle itself, not
 * on the group around it. The functions that take a World instead of commands act at once and see
 * only what has already been applied.
 */
#include "client/ui/kit.hpp"

#include "client/ui/text_utils.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::ui {

using engine::Entity;
using ui_toolkit::AlignItems;
using ui_toolkit::BackgroundColor;
using ui_toolkit::BorderColor;
using ui_toolkit::BorderRadius;
using ui_toolkit::Color;
using ui_toolkit::FlexDirection;
using ui_toolkit::JustifyContent;
using ui_toolkit::Node;
using ui_toolkit::UiRect;
using ui_toolkit::Val;

namespace {

Node centred() {
    Node n;
    n.justify_content = JustifyContent::Center;
    n.align_items = AlignItems::Center;
    return n;
}


Entity caption(Parent p, const UiFonts& fonts, std::string_view text, std::int8_t size, std::uint16_t weight,
               Color color = Color::white(), std::optional<float> line_height = std::nullopt) {
    // One caps_text call settles the text, font and letter spacing, so all three are passed on
    // together.
    CaptionSpan c = caps_text(fonts, text, size, weight);
    return spawn_text(p, std::move(c.text), c.font, color, c.spacing.px, line_height);
}


// A full-width row with its two ends apart: the nav buttons and list rows.
Node wide_row(float height, float padding, float border) {
    Node n;
    n.width = Val::percent(100);
    n.height = Val::px(height);
    n.padding.left = n.padding.right = Val::px(padding);
    n.border = UiRect::all(Val::px(border));
    n.align_items = AlignItems::Center;
    // With two children the first sits at the left and the second at the right; a single child
    // stays at the left, as in a nav button without an extra.
    n.justify_content = JustifyContent::SpaceBetween;
    return n;
}

// Makes a widget reachable as a menu entry. It is separate from pressable because some pressable
// widgets, such as rows, tabs and disabled nav buttons, are not given these two components.
void menu_focusable(engine::Commands& c, Entity e) {
    c.entity(e).insert(ui_toolkit::TabIndex{0});
    c.entity(e).insert(MenuButton{});
}

}  // namespace

// Expects an entity that already has its Node, and leaves size, border width and corner radius to
// the caller. Both colours start transparent and the transform starts neutral, so the components
// exist from the start without showing anything.
void pressable(engine::Commands& c, Entity e, std::string_view id, Look look, std::uint8_t activation) {
    auto ec = c.entity(e);
    ec.insert(ui_toolkit::Button{});
    ec.insert(ui_toolkit::Interaction::None);
    ec.insert(ui_toolkit::Hovered{false});
    ec.insert(UiId{std::string(id)});
    ec.insert(look);
    ec.insert(Activation{activation});
    ec.insert(BackgroundColor{Color::transparent()});
    ec.insert(BorderColor::all(Color::transparent()));
    ec.insert(ui_toolkit::UiTransform{});
}

// The weight is used twice, to pick the face and in the TextFont itself, so both always agree.
ui_toolkit::TextFont kit_font(const UiFonts& fonts, UiFamily family, std::uint16_t weight, float size) {
    return {ui_toolkit::text::FontSelector::of_face(ui_font(fonts, family, weight)), ui_toolkit::FontSize::px(size), weight};
}

Entity spawn_node(Parent p, Node node) {
    const Entity e = p.commands.spawn(std::move(node));
    // A parent of none leaves the node as a root. Otherwise the link is queued behind the spawn,
    // in call order.
    if (!p.entity.is_none())
        p.commands.add([e, parent = p.entity](engine::World& w) {
            // Either entity may have been despawned by a command that ran earlier in the queue, so
            // both are checked before linking.
            if (w.is_alive(e) && w.is_alive(parent)) w.set_parent(e, parent);
        });
    return e;
}

Entity spawn_text(Parent p, std::string text, ui_toolkit::TextFont font, Color color, float letter_spacing,
                  std::optional<float> line_height) {
    const Entity e = spawn_node(p, Node{});
    auto ec = p.commands.entity(e);
    ec.insert(ui_toolkit::Text{std::move(text)});
    ec.insert(std::move(font));
    ec.insert(ui_toolkit::TextColor{color});
    // No spacing and no line height mean no component at all, which leaves the toolkit's own
    // defaults in force.
    if (letter_spacing != 0.0f) ec.insert(ui_toolkit::LetterSpacing{letter_spacing});
    if (line_height)
        ec.insert(ui_toolkit::TextLineHeight{{ui_toolkit::text::LineHeight::Kind::RelativeToFont, *line_height}});
    // Labels opt out of picking so that the pointer reaches the widget around them. text_field
    // puts a plain Pickable back on its input, which has to be clickable itself.
    ec.insert(ui_toolkit::Pickable::ignore());
    return e;
}

// A button of fixed size with a caps caption. It gets no TabIndex or MenuButton here, unlike
// text_button.
Entity button(Parent p, const UiFonts& fonts, std::string_view id, Look look, std::string_view text, float width) {
    Node n = centred();
    n.width = Val::px(width);
    n.height = Val::px(56);
    n.border = UiRect::all(Val::px(1));
    const Entity e = spawn_node(p, n);
    p.commands.entity(e).insert(BorderRadius::all(14));
    pressable(p.commands, e, id, look, 5);
    caption({p.commands, e}, fonts, text, 18, 700);
    return e;
}

Entity text_button(Parent p, const UiFonts& fonts, ButtonSpec spec, std::string_view text, TextButtonStyle style, bool grow) {
    Node n = centred();
    n.height = Val::px(style.height);
    n.padding.left = n.padding.right = Val::px(style.padding);
    n.border = UiRect::all(Val::px(1));
    // No width is set, so it follows from the label and the padding. With grow the button also
    // takes a share of the row's spare room, and a shrink of 0 keeps a crowded row from squeezing
    // it.
    n.flex_grow = grow ? 1.0f : 0.0f;
    n.flex_shrink = 0.0f;
    const Entity e = spawn_node(p, n);
    p.commands.entity(e).insert(BorderRadius::all(14));
    pressable(p.commands, e, spec.id, spec.look, 5);
    menu_focusable(p.commands, e);
    spawn_text({p.commands, e}, std::string(text), kit_font(fonts, UiFamily::Sans, style.weight, float(style.font_size)),
               Color::white(), 0.0f, 1.3f);
    return e;
}

// Returns the header row, not the button. The button and the title are siblings inside it and are
// found through button_id and title_id.
Entity back_button(Parent p, const UiFonts& fonts, const IconSet* icons, std::string_view button_id, std::string_view title,
                   std::string_view title_id) {
    Node header;
    header.column_gap = Val::px(24);
    header.align_items = AlignItems::Center;
    const Entity row = spawn_node(p, header);
    Node b;
    b.height = Val::px(48);
    b.padding.left = b.padding.right = Val::px(18);
    b.border = UiRect::all(Val::px(1));
    b.column_gap = Val::px(10);
    b.align_items = AlignItems::Center;
    const Entity btn = spawn_node({p.commands, row}, b);
    p.commands.entity(btn).insert(BorderRadius::all(12));
    pressable(p.commands, btn, button_id, Look::Secondary, 5);
    menu_focusable(p.commands, btn);
    // Without an icon set the button shows only its word.
    if (icons) {
        IconBundle ib = icon(*icons, UiIcon::Back, 18.0f, Color::white());
        const Entity ic = spawn_node({p.commands, btn}, ib.node);
        p.commands.entity(ic).insert(ib.image);
        p.commands.entity(ic).insert(ui_toolkit::Pickable::ignore());
    }
    spawn_text({p.commands, btn}, "Back", kit_font(fonts, UiFamily::Sans, 600, 16.0f), Color::white());
    const Entity t = caption({p.commands, row}, fonts, title, 48, 800, Color::srgba(1, 1, 1, 1), 1.574f);
    p.commands.entity(t).insert(UiId{std::string(title_id)});
    return row;
}

Entity nav_button(Parent p, const UiFonts& fonts, ButtonSpec spec, std::string_view label, NavExtra extra) {
    const Entity e = spawn_node(p, wide_row(60, 24, 1));
    p.commands.entity(e).insert(BorderRadius::all(14));
    pressable(p.commands, e, spec.id, spec.look, 5);
    // An entry that is coming soon is disabled and also left out of the menu focus, so keyboard
    // navigation does not stop on it.
    if (extra.kind == NavExtra::Kind::ComingSoon) set_widget_enabled(p.commands, e, false);
    else menu_focusable(p.commands, e);
    spawn_text({p.commands, e}, std::string(label), kit_font(fonts, UiFamily::Sans, 600, 20.0f), Color::white());
    // The extra is spawned after the label, so the row's SpaceBetween moves it to the far end.
    if (extra.kind == NavExtra::Kind::SideText) {
        spawn_text({p.commands, e}, std::string(extra.text), kit_font(fonts, UiFamily::Mono, 500, 14.0f), Color::white());
    } else if (extra.kind == NavExtra::Kind::ComingSoon) {
        Node tag;
        tag.padding = UiRect::axes(Val::px(10), Val::px(4));
        const Entity t = spawn_node({p.commands, e}, tag);
        p.commands.entity(t).insert(BorderRadius::all(10));
        p.commands.entity(t).insert(BackgroundColor{Color::srgba(1, 1, 1, 0.16f)});
        spawn_text({p.commands, t}, "Coming soon", kit_font(fonts, UiFamily::Sans, 700, 13.0f), Color::white());
    }
    return e;
}

Entity list_row(Parent p, const UiFonts& fonts, std::string_view id, std::string_view title, std::string_view subtitle,
                bool selected) {
    Node n = wide_row(48, 16, 2);
    // Rows keep their 48 pixels when a list is taller than its column, instead of being squeezed
    // to fit.
    n.flex_shrink = 0.0f;
    const Entity e = spawn_node(p, n);
    p.commands.entity(e).insert(BorderRadius::all(12));
    pressable(p.commands, e, id, Look::Row, 0);
    p.commands.entity(e).insert(Selected{static_cast<std::uint8_t>(selected ? 1 : 0)});
    spawn_text({p.commands, e}, std::string(title), kit_font(fonts, UiFamily::Sans, 500, 16.0f), Color::white());
    spawn_text({p.commands, e}, std::string(subtitle), kit_font(fonts, UiFamily::Sans, 400, 16.0f), Color::white());
    return e;
}

namespace {

// The id belongs to the group as a whole; each option inside carries its own.
Entity strip(Parent p, std::string_view id, float gap) {
    Node n;
    n.column_gap = Val::px(gap);
    const Entity s = spawn_node(p, n);
    p.commands.entity(s).insert(UiId{std::string(id)});
    return s;
}

// The shared base of tabs, cards and choices. Children stack in a centred column, which puts a
// card's subtitle under its title.
Entity option_node(Parent p, std::string_view id, float width, float height, ui_toolkit::UiRect border, float radius,
                   Look look, std::uint8_t activation, bool selected) {
    Node n = centred();
    n.width = Val::px(width);
    n.height = Val::px(height);
    n.border = border;
    n.flex_direction = FlexDirection::Column;
    const Entity e = spawn_node(p, n);
    // Tabs pass a radius of 0 and so get no BorderRadius component.
    if (radius > 0.0f) p.commands.entity(e).insert(BorderRadius::all(radius));
    pressable(p.commands, e, id, look, activation);
    p.commands.entity(e).insert(Selected{static_cast<std::uint8_t>(selected ? 1 : 0)});
    return e;
}

}  // namespace

Entity tabs(Parent p, const UiFonts& fonts, std::string_view id, std::span<const Item> items, std::size_t selected,
            float width, float height) {
    const Entity s = strip(p, id, 8);
    // Only the bottom edge gets a width, so a tab's border can show only as an underline.
    UiRect bottom;
    bottom.bottom = Val::px(2);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An index past the end, such as items.size(), matches no item and leaves every option
        // unselected. cards and choices work the same way.
        const Entity t = option_node({p.commands, s}, items[i].id, width, height, bottom, 0, Look::Tab, 0, i == selected);
        caption({p.commands, t}, fonts, items[i].label, 16, 600);
    }
    return s;
}

// width and height are those of one card, not of the strip: three cards of 200 with gaps of 12
// need 3 * 200 + 2 * 12 = 624 pixels.
Entity cards(Parent p, const UiFonts& fonts, std::string_view id, std::span<const CardItem> items, std::size_t selected,
             float width, float height) {
    const Entity s = strip(p, id, 12);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Entity c = option_node({p.commands, s}, items[i].id, width, height, UiRect::all(Val::px(2)), 22, Look::Panel,
                                     3, i == selected);
        caption({p.commands, c}, fonts, items[i].title, 18, 700);
        spawn_text({p.commands, c}, std::string(items[i].subtitle), kit_font(fonts, UiFamily::Sans, 400, 14.0f),
                   Color::white());
    }
    return s;
}

Entity choices(Parent p, const UiFonts& fonts, std::string_view id, std::span<const Item> items, std::size_t selected,
               float width, float height) {
    Node n;
    n.column_gap = Val::px(4);
    n.padding = UiRect::all(Val::px(3));
    n.border = UiRect::all(Val::px(1));
    const Entity box = spawn_node(p, n);
    auto ec = p.commands.entity(box);
    // The outer radius of 20 is the options' 16 plus 3 of padding and 1 of border, so the inner
    // and outer corners stay concentric.
    ec.insert(BorderRadius::all(20));
    // The box is not pressable, so it gets its colours here directly; only the options inside
    // react.
    ec.insert(BackgroundColor{swatch::D});
    ec.insert(BorderColor::all(Color::srgba(1, 1, 1, 0.2f)));
    ec.insert(UiId{std::string(id)});
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Entity o = option_node({p.commands, box}, items[i].id, width, height, UiRect::all(Val::px(2)), 16,
                                     Look::Choice, 3, i == selected);
        spawn_text({p.commands, o}, std::string(items[i].label), kit_font(fonts, UiFamily::Sans, 600, 16.0f), Color::white());
    }
    return box;
}

// Returns the track, which holds the id and the state. The knob is a child marked with ToggleKnob
// and always starts at the left, transparent, even when on is true; here on is recorded only in
// Selected.
Entity toggle(Parent p, std::string_view id, bool on) {
    Node n;
    n.width = Val::px(52);
    n.height = Val::px(32);
    n.border = UiRect::all(Val::px(1));
    const Entity e = spawn_node(p, n);
    p.commands.entity(e).insert(BorderRadius::all(16));
    pressable(p.commands, e, id, Look::Switch, 6);
    p.commands.entity(e).insert(Selected{static_cast<std::uint8_t>(on ? 1 : 0)});
    Node k;
    k.position_type = ui_toolkit::PositionType::Absolute;
    k.left = Val::px(3);
    // The track's 32 pixels less two 1 pixel borders leave 30, which is 3 + 24 + 3, so the knob
    // sits centred in height.
    k.top = Val::px(3);
    k.width = Val::px(24);
    k.height = Val::px(24);
    const Entity knob = spawn_node({p.commands, e}, k);
    p.commands.entity(knob).insert(BorderRadius::all(12));
    p.commands.entity(knob).insert(BackgroundColor{Color::transparent()});
    p.commands.entity(knob).insert(ToggleKnob{});
    p.commands.entity(knob).insert(ui_toolkit::Pickable::ignore());
    return e;
}

// Builds two entities: a frame with the id, look and border, and inside it the text that holds the
// editor and takes the focus. The frame is returned, so code that needs the editor has to look
// among its children, as ends_line_on_enter and read_field_text do. The starting text is stored as
// given; neither cap nor filter is applied to it here.
Entity text_field(Parent p, const UiFonts& fonts, std::string_view id, std::string_view text, float width,
                  std::optional<std::size_t> cap, std::function<bool(char32_t)> filter) {
    Node n;
    n.width = Val::px(width);
    n.height = Val::px(48);
    n.padding.left = n.padding.right = Val::px(14);
    n.border = UiRect::all(Val::px(1));
    n.align_items = AlignItems::Center;
    n.overflow = ui_toolkit::Overflow::Clip;
    const Entity frame = spawn_node(p, n);
    p.commands.entity(frame).insert(BorderRadius::all(12));
    pressable(p.commands, frame, id, Look::Input, 0);
    p.commands.entity(frame).insert(ChildFocus{false});
    const Entity input =
        spawn_text({p.commands, frame}, std::string(text), kit_font(fonts, UiFamily::Sans, 400, 16.0f), Color::white());
    // The text may be narrower than itself: beside parts a caller adds to the field it takes
    // the room they leave and scrolls within it, so it never pushes them past the field's edge.
    Node room;
    room.min_width = Val::px(0);
    // Takes the place of the blank Node from spawn_text.
    p.commands.entity(input).insert(room);
    ui_toolkit::EditableText ed;
    ed.text = std::string(text);
    // Both ends at the text's length in bytes mean an empty selection with the caret at the end:
    // "Player one" gives {10, 10}.
    ed.selection = {static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(text.size())};
    ed.filter = std::move(filter);
    auto ec = p.commands.entity(input);
    ec.insert(std::move(ed));
    ec.insert(ui_toolkit::CaretStyle{});
    ec.insert(ui_toolkit::TabIndex{0});
    ec.insert(ui_toolkit::Pickable{});
    // Without a cap the component is absent, so code that looks for FieldCap must expect that.
    if (cap) ec.insert(FieldCap{*cap});
    return frame;
}

// Takes the frame that text_field returned. The work is queued because the input becomes the
// frame's child only when the earlier commands run, so call this after text_field on the same
// commands.
void ends_line_on_enter(engine::Commands& c, Entity field) {
    c.add([field](engine::World& w) {
        if (!w.is_alive(field)) return;
        const auto kids = w.children(field);
        // The children are copied first so that inserting a component cannot disturb the range
        // being walked.
        for (const Entity input : std::vector<Entity>(kids.begin(), kids.end()))
            if (w.has<ui_toolkit::EditableText>(input)) w.insert(input, ui_toolkit::EnterEndsLine{});
    });
}

// Rejects the control characters 0 to 31 and 127 to 159, which include tab and line feed; 32
// (space) and 160 pass. The signature fits text_field's filter.
bool printable_char(char32_t c) { return c >= 32 && !(c >= 127 && c <= 159); }

void set_widget_enabled(engine::Commands& c, Entity e, bool enabled) {
    if (enabled) c.entity(e).remove<ui_toolkit::InteractionDisabled>();
    else c.entity(e).insert(ui_toolkit::InteractionDisabled{});
}

// Normal changes nothing: it neither lifts an earlier pin nor enables a disabled widget. Disabled
// uses the same marker as set_widget_enabled instead of a PinnedState.
void set_pinned_state(engine::Commands& c, Entity e, WidgetState state) {
    if (state == WidgetState::Normal) return;
    if (state == WidgetState::Disabled) set_widget_enabled(c, e, false);
    else c.entity(e).insert(PinnedState{state});
}

// The first entity with the id decides the answer. If neither it nor a direct child has an editor,
// the result is nullopt, even if another entity shares the id. An empty field gives an empty
// string, which callers can tell apart from a missing one.
std::optional<std::string> read_field_text(engine::World& w, std::string_view id) {
    const auto* s = w.storage<UiId>();
    if (!s) return std::nullopt;
    for (Entity e : s->entities())
        if (w.get<UiId>(e)->text == id) {
            // The kit's field keeps its editor on the text inside the frame.
            if (const auto* ed = w.get<ui_toolkit::EditableText>(e)) return ed->text;
            for (Entity c : w.children(e))
                if (const auto* ed = w.get<ui_toolkit::EditableText>(c)) return ed->text;
            return std::nullopt;
        }
    return std::nullopt;
}

// The component is opened for writing only when the string differs, so this can be called every
// frame with the same text. An entity without Text is left alone.
void set_text_if_changed(engine::World& w, Entity e, std::string_view text) {
    const auto* t = w.get<ui_toolkit::Text>(e);
    if (!t || t->text == text) return;
    w.get_mut<ui_toolkit::Text>(e)->text = std::string(text);
}

// The value is not clamped: in a range of 10 to 20, 15 gives 50 and 25 gives 150. An empty or
// reversed range gives 50, which also avoids dividing by zero.
float slider_percent(float value, float min, float max) {
    return min < max ? (value - min) / (max - min) * 100.0f : 50.0f;
}

}  // namespace client::ui
