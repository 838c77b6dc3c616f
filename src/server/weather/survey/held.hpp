#pragma once
// A warped world waits at its hit: until a player is on, the weather tick and the day fraction
// stay where the warp put them.
#include <cstdint>
#include <string_view>

#include "engine/world.hpp"

namespace server::world_weather::survey {

inline constexpr std::string_view HOLD_WEATHER_CLOCK = "server::weather::survey::hold_weather_clock";

struct Held {
    std::uint64_t tick = 0;
    double fraction = 0.0;
};

void hold_weather_clock(engine::World& world);

}  // namespace server::world_weather::survey
