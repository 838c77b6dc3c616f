#pragma once
// The agent's hand: the HUD's hotbar read, a slot chosen, a palette item assigned, and the
// selected item used or a block broken along the current view, as a click would.
#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"

namespace client::agent_bridge::hotbar {

// player.hotbar, player.hotbar_select, player.hotbar_assign, player.use.
game::devbridge::MethodTable hotbar_methods();

game::devbridge::MethodResult player_hotbar(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult player_hotbar_select(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult player_hotbar_assign(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult player_use(engine::World& world, const base::json::Value& params);

}  // namespace client::agent_bridge::hotbar
