#pragma once
// Hiding the ordinary HUD for the agent that holds the lease, and putting it back as it was
// once that agent's lease or the Playing screen ends.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::agent_bridge::hud {

// Resource.
struct HudOverride {
    std::vector<std::pair<engine::Entity, ui_toolkit::Visibility>> saved;
    std::optional<std::string> holder;
};

// view.hud.
game::devbridge::MethodTable hud_methods();
game::devbridge::MethodResult view_hud(engine::World& world, const base::json::Value& params);

void hud_override_system(engine::World& world);
void restore_hud(engine::World& world);

}  // namespace client::agent_bridge::hud
