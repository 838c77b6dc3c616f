#pragma once
// The cannon: each tick every flying cannon ball sweeps the cells its next tick crosses and
// breaks what its kinetic energy pays for (at most 8 blocks), slowing by what it paid; TNT it
// meets is lit. The plugin also decides the players' cannon and wrecking-ball edits (their
// cooldowns, tool slots and start checks) and reports the "balls" section.
#include <string_view>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"
#include "server/edits/tool_edits.hpp"

namespace server::cannon {

inline constexpr std::uint32_t SWEEP_BREAKS_MAX = 8;

void cannon_step(engine::World& world);

// A player's Cannon or Wreck edit past the common checks.
edits::ToolVerdict decide_tool_edit(engine::World& world, const edits::ToolEditCall& call);

// The hook on a cannon ball's Ball going away, despawn included: whatever ended its life (rest,
// age, leaving the world, a non-finite body), the ball counts as spent.
void count_spent_ball(engine::World& world, engine::Entity e);

base::json::Value balls_section(const engine::World& world);

inline constexpr std::string_view CANNON_STEP = "server::cannon::cannon_step";

struct CannonPlugin {
    std::string_view name() const { return "server::cannon::CannonPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::cannon
