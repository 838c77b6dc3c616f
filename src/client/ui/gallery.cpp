/*
 * Builds one static screen that shows the kit's widgets side by side with fixed sample content. A
 * column root holds the back button and title, then a row of buttons, a middle row of two columns,
 * and a bottom row with a dialog beside the icons, toast cards and script sample. Each part is
 * spawned under the entity made just before it, so parents must be created first. The widgets
 * carry fixed kit.* ids by which they can be looked up, so renaming one also affects whatever
 * searches for it.
 */
#include "client/ui/gallery.hpp"

#include "client/ui/toast.hpp"

namespace client::ui {

using engine::Entity;
using ui_toolkit::Color;
using ui_toolkit::FlexDirection;
using ui_toolkit::Node;
using ui_toolkit::UiRect;
using ui_toolkit::Val;

namespace {

// Sets only the gap and centres the children across the row; the direction is left at Node's
// default. Widgets of different heights, such as the toggles, slider and pills, therefore line up
// on their middles.
Entity row(Parent p, float gap) {
    Node n;
    n.column_gap = Val::px(gap);
    n.align_items = ui_toolkit::AlignItems::Center;
    return spawn_node(p, n);
}

}  // namespace

Entity spawn_kit_gallery(engine::Commands& c, const UiFonts& fonts, const IconSet& icons) {
    Node r;
    r.width = Val::percent(100);
    r.height = Val::percent(100);
    r.flex_direction = FlexDirection::Column;
    r.padding = UiRect::all(Val::px(32));
    r.row_gap = Val::px(20);
    // Entity::none() as the parent makes this the top of its own tree. It is returned at the end,
    // so the caller has a handle on the whole screen.
    const Entity root = spawn_node({c, Entity::none()}, r);
    c.entity(root).insert(ui_toolkit::BackgroundColor{swatch::K});
    c.entity(root).insert(UiId{"kit.gallery"});

    back_button({c, root}, fonts, &icons, "kit.back", "Widget kit", "kit.title");

    const Entity buttons = row({c, root}, 16);
    button({c, buttons}, fonts, "kit.primary", Look::Primary, "Play", 200);
    button({c, buttons}, fonts, "kit.secondary", Look::Secondary, "Settings", 200);
    button({c, buttons}, fonts, "kit.danger", Look::Danger, "Delete", 200);
    button({c, buttons}, fonts, "kit.warning", Look::Warning, "Reset", 200);
    const Entity disabled = button({c, buttons}, fonts, "kit.primary.disabled", Look::Primary, "Join", 200);
    // The state is pinned on the entity that button returned, so the disabled look, and the
    // hovered and pressed ones below, show in a still picture with no pointer input.
    set_pinned_state(c, disabled, WidgetState::Disabled);
    const Entity hovered = button({c, buttons}, fonts, "kit.danger.hover", Look::Danger, "Quit", 200);
    set_pinned_state(c, hovered, WidgetState::Hovered);
    const Entity pressed = button({c, buttons}, fonts, "kit.secondary.pressed", Look::Secondary, "Back", 200);
    set_pinned_state(c, pressed, WidgetState::Pressed);

    const Entity middle = row({c, root}, 24);
    Node col;
    col.flex_direction = FlexDirection::Column;
    col.width = Val::px(420);
    col.row_gap = Val::px(10);
    const Entity left = spawn_node({c, middle}, col);
    // This button and the next cover two kinds of extra: side text, which brings its own string,
    // and the coming-soon mark, which is given an empty one.
    nav_button({c, left}, fonts, {"kit.nav", Look::Secondary}, "Singleplayer", {NavExtra::Kind::SideText, "3 worlds"});
    nav_button({c, left}, fonts, {"kit.nav.soon", Look::Secondary}, "Marketplace", {NavExtra::Kind::ComingSoon, {}});
    list_row({c, left}, fonts, "kit.row", "Green valley", "2 days ago", false);
    list_row({c, left}, fonts, "kit.row.selected", "Northern isles", "today", true);
    text_button({c, left}, fonts, {"kit.text_button", Look::Secondary}, "Copy address", {40.0f, 16.0f, 16, 600}, false);
    text_field({c, left}, fonts, "kit.field", "Player one", 420, std::size_t{32}, printable_char);

    // A copy of the left column's node, keeping its direction and 10 px gap. Only the width
    // changes, from a fixed 420 to automatic, so the tabs, choices and cards decide it.
    Node col2 = col;
    col2.width = Val::automatic();
    const Entity right = spawn_node({c, middle}, col2);
    const Item tab_items[] = {{"kit.tab.worlds", "Worlds"}, {"kit.tab.servers", "Servers"}, {"kit.tab.friends", "Friends"}};
    tabs({c, right}, fonts, "kit.tabs", tab_items, 0, 150, 44);
    const Item choice_items[] = {{"kit.choice.easy", "Easy"}, {"kit.choice.normal", "Normal"}, {"kit.choice.hard", "Hard"}};
    choices({c, right}, fonts, "kit.choices", choice_items, 1, 120, 40);
    const CardItem card_items[] = {{"kit.card.creative", "Creative", "Build freely"},
                                   {"kit.card.survival", "Survival", "Gather and craft"},
                                   {"kit.card.flat", "Flat", "An empty plain"}};
    cards({c, right}, fonts, "kit.cards", card_items, 1, 200, 96);
    const Entity controls = row({c, right}, 16);
    toggle({c, controls}, "kit.toggle.on", true);
    toggle({c, controls}, "kit.toggle.off", false);
    slider({c, controls}, "kit.slider", {0.0f, 100.0f, 1.0f}, 35.0f, 240);
    pill({c, controls}, fonts, "kit.pill", 1, KeyHint{"kit.pill.key", "E"}, "Inventory");
    pill({c, controls}, fonts, "kit.pill.dark", 2, std::nullopt, "Creative mode");
    keycap({c, controls}, fonts, "kit.keycap", "Shift");

    const Entity bottom = row({c, root}, 24);
    // Gives the dialog a parent of fixed size, 640 by 330, in the bottom row, instead of hanging
    // it on the root.
    Node stage;
    stage.width = Val::px(640);
    stage.height = Val::px(330);
    const Entity dialog_stage = spawn_node({c, bottom}, stage);
    const DialogButton dialog_buttons[] = {{"kit.dialog.cancel", Look::Secondary, "Cancel"},
                                           {"kit.dialog.ok", Look::Primary, "OK"}};
    dialog({c, dialog_stage}, fonts, "kit.dialog", "Delete world?", "The world and its backups will be removed.",
           dialog_buttons);

    Node side;
    side.flex_direction = FlexDirection::Column;
    side.row_gap = Val::px(16);
    const Entity aside = spawn_node({c, bottom}, side);
    const Entity icon_row = row({c, aside}, 12);
    // The cast relies on the UiIcon values running from 0 to ICON_COUNT - 1 without holes. An icon
    // added within that range shows up here with no further change.
    for (std::size_t i = 0; i < ICON_COUNT; ++i) {
        IconBundle ib = icon(icons, static_cast<UiIcon>(i), 32.0f, Color::white());
        const Entity e = spawn_node({c, icon_row}, ib.node);
        // spawn_node takes only the layout node, so the image half of the bundle is inserted
        // separately; without it the cell would stay empty.
        c.entity(e).insert(ib.image);
    }
    toast_card({c, aside}, fonts, "Copied to the clipboard", ToastKind::Info);
    toast_card({c, aside}, fonts, "Could not copy to the clipboard", ToastKind::Warning);
    // Asks for the Sans face, which the table lists for Latin, Cyrillic and Greek, so the rest of
    // the line depends on the fallback chains. The characters U+65E5, U+672C and U+8A9E are Han,
    // so they belong to the Hani chain, not to Hira or Kana.
    const Entity scripts = spawn_text({c, aside}, std::string(GALLERY_SCRIPTS), kit_font(fonts, UiFamily::Sans, 400, 20.0f),
                                      Color::white());
    // spawn_text is given no id, unlike the widget builders, so it is attached by hand.
    c.entity(scripts).insert(UiId{"kit.scripts"});
    return root;
}

}  // namespace client::ui
