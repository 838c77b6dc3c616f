#pragma once
// What the glider and spring-boots rows share: the HUD gate (play input open
// to the player), the own player's movement state, the window focus, and the
// rows' place above the hotbar.
#include <optional>
#include <string_view>

#include "client/hud/set_if_changed.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "engine/commands.hpp"
#include "engine/world.hpp"
#include "voxel_core/movement/step.hpp"

namespace client::hud::rows {

// Whether the window has the input focus, kept from the focus messages it reads.
class FocusWatch {
public:
    bool update(engine::World& w);

private:
    bool focused_ = true;
};

// Nothing but overlay kinds 8 and 9 open, the chat and the admin panel closed, the screen
// Playing (or no screen state) and the window focused.
bool hud_gate_open(const engine::World& w, bool focused);

// The own player's predicted state, none before the first prediction.
std::optional<voxel_core::movement::MoveState> own_move(const engine::World& w);

// In the air in the ordinary sense: not on the ground, flying, swimming or in a boat.
bool airborne(const voxel_core::movement::MoveState& s);

// The rows' absolutely placed root, 180 px above the bottom, centred, ignored by picking.
engine::Entity spawn_row_root(engine::Commands& c, engine::Entity root, bool column);

// One absolutely placed rectangle of an icon, outside the layout audit.
void icon_bar(engine::Commands& c, engine::Entity icon, float left, float top, float width, float height,
              ui_toolkit::Color colour, std::optional<std::string_view> id = std::nullopt);

// Spawns the row under every HUD root lacking one, or despawns every row, by `wanted`.
template <typename RowMarker, typename Build>
void keep_rows(engine::World& w, bool wanted, Build&& build) {
    engine::Commands c = w.commands();
    if (!wanted) {
        for (engine::Entity row : entities_with<RowMarker>(w)) c.entity(row).despawn();
        return;
    }
    for (engine::Entity root : entities_with<ui::HudRoot>(w)) {
        bool has = false;
        for (engine::Entity child : w.children(root)) has = has || w.has<RowMarker>(child);
        if (!has) build(c, root);
    }
}

}  // namespace client::hud::rows
