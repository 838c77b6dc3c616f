#pragma once
// The wrecking ball after it is hung: each tick a ball whose anchor block stopped being solid
// lets go of its rope (counted as cut) and flies on as an ordinary body. However a ball ends
// (its minute, leaving the world, a non-finite body), its clients are sent one rope-gone effect
// where it was. The plugin reports the "wreck" section.
#include <string_view>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"

namespace server::wreck {

void wreck_step(engine::World& world);
// The hook on a wrecking ball's Wreck going away, despawn included: unties a rope still held
// and queues the rope-gone effect at the ball.
void release_removed_wreck(engine::World& world, engine::Entity e);

base::json::Value wreck_section(const engine::World& world);

inline constexpr std::string_view WRECK_STEP = "server::wreck::wreck_step";

struct WreckPlugin {
    std::string_view name() const { return "server::wreck::WreckPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::wreck
