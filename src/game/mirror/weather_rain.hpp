#pragma once
// How hard it rains at a world position at a weather tick, from the mirrored weather: the four
// cells around it and the two steps around the tick, with the storms moving over the grid.
#include <cstdint>

#include "game/mirror/weather_view.hpp"

namespace game::mirror {

// Millimetres an hour at (x, z); rain falls only where the cover reaches 0.6 (full at 0.7)
// and tau 20 (full at 30).
float rain_at_view(const WeatherView& view, std::uint64_t tick, float x, float z);

}  // namespace game::mirror
