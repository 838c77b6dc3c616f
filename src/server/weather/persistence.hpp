#pragma once
// weather.bin in the world folder: read once when the weather starts (any failure leaves the
// weather at climatology with one warning, and a file that does not load is renamed
// weather.bin.bad), written in the background on autosave and once more at shutdown, one write
// in flight at a time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "server/weather/sim.hpp"
#include "weather/save_file.hpp"

namespace server::world_weather {

inline constexpr std::string_view WEATHER_FILE = "weather.bin";
inline constexpr std::string_view LOAD_WEATHER = "server::weather::load_weather";
inline constexpr std::string_view SAVE_WEATHER_ON_AUTOSAVE = "server::weather::save_weather_on_autosave";
inline constexpr std::string_view SAVE_WEATHER_AT_SHUTDOWN = "server::weather::save_weather_at_shutdown";
inline constexpr std::string_view FINISH_WEATHER_SAVE = "server::weather::finish_weather_save";

// The world folder that holds weather.bin; none: the weather is not saved.
struct WeatherFolder {
    std::optional<std::filesystem::path> world;
};

struct WeatherWrites {
    engine::Task<base::Status> in_flight;
    bool final_pending = false;
    std::uint64_t failures = 0;
};

weather::WeatherSnapshot snapshot_of(const WeatherSim& sim, std::uint32_t seed);
// Installs a read snapshot: storms, tiles with their keys, the newest step and the residents.
void install_snapshot(WeatherSim& sim, weather::WeatherSnapshot snapshot);
// The load of a file's bytes for a world's seed: the installed state or the warning's text.
std::optional<std::string> load_weather_bytes(WeatherSim& sim, const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes, std::uint32_t seed);

void load_weather(engine::World& world);
void save_weather_on_autosave(engine::World& world);
void save_weather_at_shutdown(engine::World& world);
void finish_weather_save(engine::World& world);

}  // namespace server::world_weather
