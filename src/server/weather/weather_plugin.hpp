#pragma once
// The weather in the server: with the weather on, its resources and systems in their places in
// the tick; with it off, nothing at all, so that no weather byte is computed, stored or sent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/app.hpp"
#include "server/input/input.hpp"
#include "server/weather/sim.hpp"

namespace server::world_weather {

// The probe's byte; NO_PROBE without one.
inline std::uint8_t probe_byte(std::optional<input::WeatherProbe> probe) {
    return probe ? static_cast<std::uint8_t>(*probe) : NO_PROBE;
}

struct WeatherPlugin {
    bool on = true;
    std::uint8_t probe = NO_PROBE;
    std::optional<std::filesystem::path> world;  // the folder of weather.bin
    std::string_view name() const { return "server::weather::WeatherPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::world_weather
