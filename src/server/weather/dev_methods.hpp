#pragma once
// The developer methods of the weather: weather.get samples W at a point, weather.force overrides
// the sky and rain of the steps ahead, weather.storm places a laboratory thunderstorm; and the
// digest of the weather for the region hash.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/world.hpp"
#include "game/devbridge/registry.hpp"

namespace server::world_weather {

// The catalogue's weather slice: empty with the weather off.
std::span<const game::devbridge::MethodRecord> weather_methods(bool weather_on);

game::devbridge::MethodResult weather_get(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult weather_force(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult weather_storm(engine::World& world, const base::json::Value& params);

// FNV-1a over step k and the full keys of step k of every held tile in key order; none when off.
std::optional<std::uint64_t> hash_weather_state(const engine::World& world);

}  // namespace server::world_weather
