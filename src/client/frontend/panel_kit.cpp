/*
 * Builds the node trees shared by the front end's panels and dialogs. Spawning goes through the
 * command queue: the entities returned can be named in later commands at once, but their
 * components are there to read only after the queue has run.
 */
#include "client/frontend/panel_kit.hpp"

#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/text_utils.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend {

using ui_toolkit::Val;

ui_toolkit::Node full_node() {
    ui_toolkit::Node n;
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.width = Val::percent(100);
    n.height = Val::percent(100);
    return n;
}

// Sets the border's colour but not its width, so the caller's Node has to carry a border itself or
// none shows.
void glass(engine::Commands& c, engine::Entity e) {
    c.entity(e).insert(ui_toolkit::BorderRadius::all(20));
    c.entity(e).insert(ui_toolkit::BackgroundColor{ui::swatch::D});
    c.entity(e).insert(ui_toolkit::BorderColor::all(ui::swatch::W20));
}

DialogNodes spawn_dialog(engine::Commands& c, engine::Entity parent, const ui::UiFonts& fonts, std::string_view id,
                         std::string_view title) {
    ui_toolkit::Node rn = full_node();
    rn.justify_content = ui_toolkit::JustifyContent::Center;
    rn.align_items = ui_toolkit::AlignItems::Center;
    DialogNodes d;
    d.root = ui::spawn_node({c, parent}, rn);
    c.entity(d.root).insert(ui_toolkit::BackgroundColor{ui::swatch::ink(0.55f)});
    // The servers screen looks for this marker before it acts on Escape: while a dialog has it,
    // the key does not leave the screen.
    c.entity(d.root).insert(ui::DialogRoot{});
    // Tab and Enter stay in the dialog: the screen behind it waits for its answer.
    c.entity(d.root).insert(ui_toolkit::ModalTabGroup{});
    c.entity(d.root).insert(ui::LayoutOverlay{});
    ui_toolkit::Node pn;
    pn.width = Val::px(520);
    pn.padding = ui_toolkit::UiRect::all(Val::px(24));
    pn.border = ui_toolkit::UiRect::all(Val::px(1));
    pn.flex_direction = ui_toolkit::FlexDirection::Column;
    pn.row_gap = Val::px(12);
    d.panel = ui::spawn_node({c, d.root}, pn);
    c.entity(d.panel).insert(ui_toolkit::BorderRadius::all(16));
    c.entity(d.panel).insert(ui_toolkit::BackgroundColor{ui::swatch::D});
    c.entity(d.panel).insert(ui_toolkit::BorderColor::all(ui::swatch::W20));
    c.entity(d.panel).insert(ui::UiId{std::string(id)});
    ui::CaptionSpan cap = ui::caps_text(fonts, title, 28, 700);
    ui::spawn_text({c, d.panel}, std::move(cap.text), cap.font, ui_toolkit::Color::white(), cap.spacing.px);
    // The title is the panel's first child. Whatever the caller spawns under d.panel follows below
    // it in the column, 12 px apart.
    return d;
}

}  // namespace client::frontend
