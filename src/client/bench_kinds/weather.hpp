#pragma once
// The weather benchmarks' fixture: a fully overcast, raining sky over the nine tiles around
// the storm camera, taken in through the weather view's own intake as the network would send
// it, and the storm kind's arc of sixteen far storms 10 km ahead of the camera.
#include <cstdint>
#include <vector>

#include "game/mirror/weather_view.hpp"
#include "weather/grid.hpp"
#include "weather/storms.hpp"

namespace client::bench_kinds {

inline constexpr std::int16_t WEATHER_BENCH_WINDOW_X = 0, WEATHER_BENCH_WINDOW_Z = -1;

// The one cell of every fixture tile: cover 1, tau 60, rain 10, 12 degrees, wind (2, 0), wet.
weather::W weather_bench_cell();
// The key of fixture tile (tx, tz) at a step, whole, as sent.
std::vector<std::uint8_t> weather_bench_packet(std::int16_t tx, std::int16_t tz, std::uint32_t step);
// The fixture view: window (0, -1), tiles x -1..1 and z -2..0 at steps 0 and 1 (18 keys).
game::mirror::WeatherView weather_bench_fixture();
// The far storms of the storm kind, ids 1 to 16 along an arc 10 km in front of the camera.
std::vector<weather::PackedStorm> weather_bench_far_storms();
// The arc applied to a view as the storm lists of steps 0 and 1.
void apply_weather_bench_storms(game::mirror::WeatherView& view);

}  // namespace client::bench_kinds
