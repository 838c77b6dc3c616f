#pragma once
// "game.hash": 64-bit digests of the world's parts, over the chunks a box overlaps or the
// whole world, and one that combines them.
#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"

namespace server::dev {

game::devbridge::MethodResult game_hash(engine::World& world, const base::json::Value& params);

}  // namespace server::dev
