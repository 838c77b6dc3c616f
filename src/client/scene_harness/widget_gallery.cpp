/*
 * Fills a root entity with a fixed display of the UI kit: an icon strip, four titled cards of
 * widgets, a dialog and a column of toasts. The blocks sit at absolute pixel positions, while
 * inside them flex rows and columns place the widgets in the order they are spawned. Everything is
 * created through the one command queue, parents before their children. Widgets are pinned to
 * hover, pressed and disabled looks, so these show without any input. The string ids name the
 * single widgets and panels.
 */
#include "client/scene_harness/widget_gallery.hpp"

#include <string>

#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/toast.hpp"

namespace client::scene_harness {
namespace {

using engine::Entity;
using ui::Look;
using ui::Parent;
using ui::WidgetState;
using ui_toolkit::Node;
using ui_toolkit::UiRect;
using ui_toolkit::Val;

// right and bottom are left unset, so the box is placed by its top left corner alone.
Node absolute(float left, float top, float width, float height) {
    Node n;
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.left = Val::px(left);
    n.top = Val::px(top);
    n.width = Val::px(width);
    n.height = Val::px(height);
    return n;
}

// Leaves the width and direction at their defaults; the gap is a column gap because the children
// run from left to right.
Entity row(Parent p, float height, float gap) {
    Node n;
    n.height = Val::px(height);
    n.column_gap = Val::px(gap);
    n.align_items = ui_toolkit::AlignItems::Center;
    return ui::spawn_node(p, n);
}

// A titled panel at its reference place: padding 23 and a 1-pixel border, children 12 apart.
Entity card(Parent p, const ui::UiFonts& fonts, std::string_view id, std::string_view title, float left, float top,
            float width, float height) {
    // Padding and border take 24 pixels from each side, so a 600 x 364 card has 552 x 316 for its
    // content. The sizes the callers pass are chosen against that inner box.
    Node n = absolute(left, top, width, height);
    n.padding = UiRect::all(Val::px(23));
    n.border = UiRect::all(Val::px(1));
    n.flex_direction = ui_toolkit::FlexDirection::Column;
    n.row_gap = Val::px(12);
    const Entity e = ui::spawn_node(p, n);
    auto ec = p.commands.entity(e);
    ec.insert(ui_toolkit::BorderRadius::all(16));
    ec.insert(ui_toolkit::BackgroundColor{ui::swatch::D});
    ec.insert(ui_toolkit::BorderColor::all(ui::swatch::W20));
    ec.insert(ui::UiId{std::string(id)});
    // The display face's own line height (1.574 em), so the title takes its 28 reference pixels and the
    // content below it lands on the reference rows at every scale, not only where the rounding hides it.
    ui::CaptionSpan caption = ui::caps_text(fonts, title, 18, 700);
    // Only caption.text is moved from, so the font and spacing read in the same call are intact in
    // whatever order the arguments are evaluated. The title is spawned here, before the caller
    // adds anything, which puts it at the top of the column.
    ui::spawn_text({p.commands, e}, std::move(caption.text), caption.font, ui::swatch::W, caption.spacing.px, 1.574f);
    return e;
}

// A widget in the Normal state gets no pin at all and is left as its own constructor made it.
void pin(engine::Commands& c, Entity e, WidgetState state) {
    if (state != WidgetState::Normal) ui::set_pinned_state(c, e, state);
}

// One row for each look and one button in it for each state. Four buttons of 132 and three gaps of
// 8 make 552, exactly the card's inner width, so a wider button or a fifth state needs a wider
// card.
void buttons_card(Parent p, const ui::UiFonts& fonts) {
    const Entity panel = card(p, fonts, "kit.buttons", "Buttons", 48, 240, 600, 364);
    const struct {
        std::string_view base;
        Look look;
    } looks[] = {{"kit.primary", Look::Primary}, {"kit.secondary", Look::Secondary}, {"kit.danger", Look::Danger},
                 {"kit.warning", Look::Warning}};
    const struct {
        std::string_view suffix, caption;
        WidgetState state;
    } states[] = {{"", "Play", WidgetState::Normal},
                  {".hover", "Hover", WidgetState::Hovered},
                  {".pressed", "Pressed", WidgetState::Pressed},
                  {".disabled", "Disabled", WidgetState::Disabled}};
    for (const auto& l : looks) {
        const Entity r = row({p.commands, panel}, 56, 8);
        for (const auto& s : states) {
            // The look's base and the state's suffix join into the id, as in kit.primary.hover, so
            // a new entry in either table must keep the joined ids distinct.
            const std::string id = std::string(l.base) + std::string(s.suffix);
            pin(p.commands, ui::button({p.commands, r}, fonts, id, l.look, s.caption, 132), s.state);
        }
    }
}

void controls_card(Parent p, const ui::UiFonts& fonts) {
    // The inner width is 560 - 48 = 512, the width given to the full-width field and sliders
    // below.
    const Entity panel = card(p, fonts, "kit.controls", "Controls", 696, 240, 560, 364);
    Parent in{p.commands, panel};
    ui::text_field(in, fonts, "kit.field", "Northern Ridge", 512, std::size_t{32}, ui::printable_char);
    // Shared by the live slider and the disabled one at the end; their values, 1.0 and 1.2, both
    // lie between its first two numbers.
    const ui::SliderSpec range{0.8f, 1.5f, 0.05f};
    ui::slider(in, "kit.slider", range, 1.0f, 512);

    const Entity toggles = row(in, 32, 16);
    ui::toggle({p.commands, toggles}, "kit.toggle.on", true);
    ui::toggle({p.commands, toggles}, "kit.toggle.off", false);
    pin(p.commands, ui::toggle({p.commands, toggles}, "kit.toggle.hover", false), WidgetState::Hovered);
    pin(p.commands, ui::toggle({p.commands, toggles}, "kit.toggle.pressed", false), WidgetState::Pressed);
    pin(p.commands, ui::toggle({p.commands, toggles}, "kit.toggle.disabled", true), WidgetState::Disabled);

    const Entity pills = row(in, 40, 12);
    ui::pill({p.commands, pills}, fonts, "kit.pill.dark", 2, ui::KeyHint{"kit.keycap.esc", "Esc"}, "Pause");
    ui::pill({p.commands, pills}, fonts, "kit.pill", 1, std::nullopt, "Seed 42");
    ui::keycap({p.commands, pills}, fonts, "kit.keycap.f2", "F2");
    ui::keycap({p.commands, pills}, fonts, "kit.keycap.shift", "Shift");

    // Three fields of 162 and two gaps of 12 make 510, just inside the 512 available.
    const Entity fields = row(in, 48, 12);
    pin(p.commands, ui::text_field({p.commands, fields}, fonts, "kit.field.hover", "Ridge", 162, std::size_t{32}, ui::printable_char),
        WidgetState::Hovered);
    const Entity focused = ui::text_field({p.commands, fields}, fonts, "kit.field.focused", "Ridge", 162, std::size_t{32}, ui::printable_char);
    // Focus is shown through a component of its own and not through pin, so this field carries no
    // pinned state.
    p.commands.entity(focused).insert(ui::ChildFocus{true});
    pin(p.commands, ui::text_field({p.commands, fields}, fonts, "kit.field.disabled", "Ridge", 162, std::size_t{32}, ui::printable_char),
        WidgetState::Disabled);

    // Spawned last to stand at the bottom: the column follows the spawn order, so moving this call
    // moves the slider.
    pin(p.commands, ui::slider(in, "kit.slider.disabled", range, 1.2f, 512), WidgetState::Disabled);
}

void choices_card(Parent p, const ui::UiFonts& fonts) {
    // The title's 28, rows of 52, 40, 64 and 64 and four gaps of 12 add up to 296 of the 316
    // pixels inside the card.
    const Entity panel = card(p, fonts, "kit.choices", "Choices", 1304, 240, 568, 364);
    const ui::Item options[] = {{"kit.choice.a", "Low"},  {"kit.choice.b", "High"}, {"kit.choice.c", "Ultra"},
                                {"kit.choice.d", "Epic"}, {"kit.choice.e", "Off"}};
    ui::choices({p.commands, row({p.commands, panel}, 52, 0)}, fonts, "kit.choice", options, 1, 96, 44);
    const ui::Item tab_items[] = {{"kit.tabs.a", "Graphics"}, {"kit.tabs.b", "Controls"}, {"kit.tabs.c", "Game"},
                                  {"kit.tabs.d", "Audio"},    {"kit.tabs.e", "Chat"}};
    ui::tabs({p.commands, row({p.commands, panel}, 40, 0)}, fonts, "kit.tabs", tab_items, 0, 96, 40);
    const ui::CardItem modes[] = {{"kit.cards.a", "Survival", "Gather and build"},
                                  {"kit.cards.b", "Creative", "Every block"},
                                  {"kit.cards.c", "Hardcore", "One life"}};
    ui::cards({p.commands, row({p.commands, panel}, 64, 0)}, fonts, "kit.cards", modes, 1, 160, 64);
    // A second group with no card selected, beside the one above that has a selection. It has its
    // own group id, while the item ids carry on from c to d and e, so none occurs twice.
    const ui::CardItem more[] = {{"kit.cards.d", "Peaceful", "No monsters"}, {"kit.cards.e", "Adventure", "Look only"}};
    ui::cards({p.commands, row({p.commands, panel}, 64, 0)}, fonts, "kit.cards2", more, ui::NONE_SELECTED, 160, 64);
}

void list_card(Parent p, const ui::UiFonts& fonts) {
    const Entity panel = card(p, fonts, "kit.list", "Worlds", 48, 628, 600, 400);
    Node s;
    // The title's 28, one gap of 12 and these 312 fill the card's inner height of 352 exactly.
    // Rows that do not fit are clipped and do not stretch the card.
    s.height = Val::px(312);
    s.flex_direction = ui_toolkit::FlexDirection::Column;
    s.row_gap = Val::px(4);
    s.overflow = ui_toolkit::Overflow::Clip;
    const Entity scroll = ui::spawn_node({p.commands, panel}, s);
    p.commands.entity(scroll).insert(ui::UiId{"kit.scroll"});
    for (int i = 0; i < 10; ++i) {
        const std::string id = "kit.row." + std::to_string(i);
        const std::string title = "World " + std::to_string(i + 1);
        const Entity r = ui::list_row({p.commands, scroll}, fonts, id, title, "2 h ago", i == 0);
        // Rows 1 to 3 take their state straight from the number, so the order of WidgetState
        // decides which row shows which state. Row 0 has the flag set in the call above instead,
        // and rows 4 to 9 stay unpinned.
        if (i > 0 && i < 4) pin(p.commands, r, static_cast<WidgetState>(i));
    }
}

}  // namespace

void build_widget_gallery(engine::Commands& c, const ui::UiFonts& fonts, const ui::IconSet& icons, Entity root) {
    // Inside padding and border this leaves 672 x 32 pixels: one line of 32-pixel icons, up to 17
    // of them with gaps of 8 (17 * 32 + 16 * 8 = 672).
    Node strip = absolute(48, 48, 704, 64);
    strip.padding = UiRect::all(Val::px(15));
    strip.border = UiRect::all(Val::px(1));
    strip.column_gap = Val::px(8);
    strip.align_items = ui_toolkit::AlignItems::Center;
    const Entity icon_strip = ui::spawn_node({c, root}, strip);
    c.entity(icon_strip).insert(ui_toolkit::BorderRadius::all(16));
    c.entity(icon_strip).insert(ui_toolkit::BackgroundColor{ui::swatch::D});
    c.entity(icon_strip).insert(ui_toolkit::BorderColor::all(ui::swatch::W20));
    c.entity(icon_strip).insert(ui::UiId{"kit.icons"});
    // The cast needs the values of UiIcon to run from 0 to ICON_COUNT - 1 without gaps.
    for (std::size_t i = 0; i < ui::ICON_COUNT; ++i) {
        ui::IconBundle ib = ui::icon(icons, static_cast<ui::UiIcon>(i), 32.0f, ui_toolkit::Color::white());
        const Entity e = ui::spawn_node({c, icon_strip}, ib.node);
        c.entity(e).insert(ib.image);
    }

    buttons_card({c, root}, fonts);
    controls_card({c, root}, fonts);
    choices_card({c, root}, fonts);
    list_card({c, root}, fonts);

    // The dialog gets a box of its own as parent, not the root. It covers x 1024 to 1544 and y 708
    // to 948, below the upper cards, which end at 604, and left of the toasts at 1580.
    const Entity stage = ui::spawn_node({c, root}, absolute(1024, 708, 520, 240));
    const ui::DialogButton dialog_buttons[] = {{"kit.dialog.cancel", Look::Secondary, "Cancel"},
                                               {"kit.dialog.ok", Look::Danger, "Delete"}};
    ui::dialog({c, stage}, fonts, "kit.dialog", "Delete world?", "Northern Ridge will be gone for good.", dialog_buttons);

    // absolute() takes sizes in pixels only, so the zeros are replaced at once by automatic sizes,
    // which let the column grow with its toasts.
    Node toasts = absolute(1580, 652, 0, 0);
    toasts.width = Val::automatic();
    toasts.height = Val::automatic();
    toasts.flex_direction = ui_toolkit::FlexDirection::Column;
    toasts.row_gap = Val::px(12);
    const Entity column = ui::spawn_node({c, root}, toasts);
    ui::toast_card({c, column}, fonts, "World saved", ui::ToastKind::Info);
    ui::toast_card({c, column}, fonts, "Server is 3 s behind", ui::ToastKind::Warning);
}

}  // namespace client::scene_harness
