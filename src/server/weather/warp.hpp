#pragma once
// A new world started at a survey role's hit: the survey's weather at that step, the day clock
// at that time and the spawn on the hit's column, the clock held until a player is on.
#include <expected>
#include <string>

#include "engine/world.hpp"
#include "server/input/weather_warp.hpp"

namespace server::world_weather {

// The survey area the warp would re-simulate, checked before the world is made: the report's
// area or centre is refused with the message the warp itself would give once the world exists.
std::expected<void, std::string> check_weather_warp_area(const input::WarpTarget& warp);
std::expected<void, std::string> apply_weather_warp(engine::World& world, const input::WarpTarget& warp);

}  // namespace server::world_weather
