/*
 * Helpers shared by HUD rows: tests of when a row may show, a read of the player's predicted
 * movement, and builders for a row's root node and the bars of its icons. FocusWatch keeps the
 * window's focus between frames, and hud_gate_open takes such a flag from its caller.
 */
#include "client/hud/play_rows.hpp"

#include <algorithm>

#include "client/hud/chat.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "game/client_net/prediction.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::hud::rows {

bool FocusWatch::update(engine::World& w) {
    // Events arrive only on a change: the last one read wins, and a frame without one keeps the
    // earlier answer.
    for (const ui_toolkit::WindowFocused& f : w.read<ui_toolkit::WindowFocused>()) focused_ = f.focused;
    return focused_;
}

bool hud_gate_open(const engine::World& w, bool focused) {
    if (const auto* o = w.get_resource<ui::Overlays>()) {
        // An empty overlay list passes, as all_of is true for no elements.
        if (!std::all_of(o->kinds.begin(), o->kinds.end(), [](std::uint8_t k) { return k == 8 || k == 9; })) return false;
    }
    const auto* chat = w.get_resource<chat::ChatInput>();
    return !(chat && chat->open()) && !admin_panel_open(w) && screen_playing(w) && focused;
}

std::optional<voxel_core::movement::MoveState> own_move(const engine::World& w) {
    const auto* p = w.get_resource<game::client_net::PredictedPlayer>();
    // No predicted player gives no state, which callers must tell apart from standing still.
    if (!p) return std::nullopt;
    return p->current;
}

bool airborne(const voxel_core::movement::MoveState& s) {
    return !s.grounded && !s.flying && !s.swimming && !s.in_boat;
}

engine::Entity spawn_row_root(engine::Commands& c, engine::Entity root, bool column) {
    ui_toolkit::Node n;
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.bottom = ui_toolkit::Val::px(180);
    n.width = ui_toolkit::Val::percent(100);
    n.justify_content = ui_toolkit::JustifyContent::Center;
    n.align_items = ui_toolkit::AlignItems::Center;
    // By default the children sit side by side; column stacks them 8 px apart.
    if (column) {
        n.flex_direction = ui_toolkit::FlexDirection::Column;
        n.row_gap = ui_toolkit::Val::px(8);
    }
    const engine::Entity e = ui::spawn_node({c, root}, n);
    // The root spans the full width, so it must not catch the pointer over what lies beneath it.
    c.entity(e).insert(ui_toolkit::Pickable::ignore());
    return e;
}

void icon_bar(engine::Commands& c, engine::Entity icon, float left, float top, float width, float height,
              ui_toolkit::Color colour, std::optional<std::string_view> id) {
    ui_toolkit::Node n;
    // Absolute placement measures left and top from the icon's box, so bars may overlap without
    // pushing each other.
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.left = ui_toolkit::Val::px(left);
    n.top = ui_toolkit::Val::px(top);
    n.width = ui_toolkit::Val::px(width);
    n.height = ui_toolkit::Val::px(height);
    const engine::Entity bar = ui::spawn_node({c, icon}, n);
    c.entity(bar).insert(ui_toolkit::BackgroundColor{colour});
    c.entity(bar).insert(ui::LayoutOverlay{});
    if (id) c.entity(bar).insert(ui::UiId{std::string(*id)});
}

}  // namespace client::hud::rows
