#pragma once
// Drawing a graphics section now, as the settings page's Apply does, without saving it.
#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"

namespace client::agent_bridge::graphics {

// view.graphics.
game::devbridge::MethodTable graphics_methods();
game::devbridge::MethodResult view_graphics(engine::World& world, const base::json::Value& params);

}  // namespace client::agent_bridge::graphics
