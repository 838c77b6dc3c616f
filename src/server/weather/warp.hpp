#pragma once
// A new world started at a survey role's hit: the survey's weather at that step, the day clock
// at that time and the spawn on the hit's column, the clock held until a player is on.
#include <expected>
#include <string>

#include "engine/world.hpp"
#include "server/input/weather_warp.hpp"

namespace server::world_weather {

std::expected<void, std::string> apply_weather_warp(engine::World& world, const input::WarpTarget& warp);

}  // namespace server::world_weather
