#pragma once
// Pieces the front end's panels and dialogs share: a node over the whole
// parent, the glass look of panels, and a modal dialog's scrim and panel.
#include <string_view>

#include "client/ui/fonts.hpp"
#include "engine/commands.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::frontend {

// Absolutely placed at 100 % by 100 %.
ui_toolkit::Node full_node();
// Card fill, a 1 px border of white at 0.2, corner radius 20.
void glass(engine::Commands& c, engine::Entity e);

struct DialogNodes {
    engine::Entity root;   // the scrim, a DialogRoot
    engine::Entity panel;  // 520 px wide, the title inside
};
// The scrim centring the panel under the parent (none: top level), the panel
// with its id and the title in capitals.
DialogNodes spawn_dialog(engine::Commands& c, engine::Entity parent, const ui::UiFonts& fonts, std::string_view id,
                         std::string_view title);

}  // namespace client::frontend
