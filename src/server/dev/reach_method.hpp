#pragma once
// game.reach: the river piece under a map column and its reach record.
#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "server/dev/params.hpp"

namespace server::dev {

MethodResult game_reach(engine::World& world, const base::json::Value& params);

}  // namespace server::dev
