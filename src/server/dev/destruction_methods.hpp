#pragma once
// The developer methods of the destruction work: breaks queued over a box, lit TNT and fire
// set as dev edits, and the world's rules.
#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "server/dev/params.hpp"

namespace server::dev {

MethodResult game_break(engine::World& world, const base::json::Value& params);
MethodResult tnt_ignite(engine::World& world, const base::json::Value& params);
MethodResult fire_ignite(engine::World& world, const base::json::Value& params);
MethodResult world_rules(engine::World& world, const base::json::Value& params);

}  // namespace server::dev
