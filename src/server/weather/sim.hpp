#pragma once
// The weather step on the server: the weather is stepped tile by tile around the players and the
// spawn, two steps ahead of its clock, one background job per tile and step; this keeps the tile
// map and the storm list that every other reader of the weather reads.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "weather/advance.hpp"
#include "weather/grid.hpp"
#include "weather/statics.hpp"
#include "weather/step_key.hpp"
#include "weather/storms.hpp"

namespace server::world_weather {

using weather::TileKey;

inline constexpr std::string_view STEP_WEATHER = "server::weather::step_weather";
inline constexpr std::uint8_t NO_PROBE = 255;

struct WeatherClock {
    std::uint32_t k = 0;
};

struct TileRecord {
    std::array<std::optional<weather::StepKeyPair>, 3> frames;  // step s in slot s mod 3
    std::shared_ptr<const weather::WeatherTile> state;
    std::shared_ptr<const weather::Cells> packed;
    std::uint32_t step = 0;
    // The full key of step s when this record keeps one.
    const weather::StepKey* full_key(std::uint32_t s) const;
    // The same key as a shared holder (empty when there is none).
    weather::SharedKey shared_full_key(std::uint32_t s) const;
};

// A worker makes the batch's job inputs from one snapshot and spawns the tile jobs, so the
// tick thread copies each input once; the inputs are let go on a worker too.
struct BatchJobs {
    std::vector<engine::Task<weather::TileResult>> tiles;
    std::shared_ptr<const std::vector<weather::TileJobInput>> inputs;
};

// What a gather replaced: the next batch's planning job lets it go on a worker, away from the tick.
struct Leftovers {
    std::vector<std::optional<weather::StepKeyPair>> frames;
    std::vector<std::shared_ptr<const weather::WeatherTile>> states;
    std::vector<std::shared_ptr<const weather::Cells>> packed;
    std::vector<weather::TileResult> results;
    std::shared_ptr<const std::vector<weather::TileJobInput>> inputs;
};

struct Batch {
    std::vector<TileKey> keys;  // the tile jobs' order
    mutable engine::Task<BatchJobs> plan;
    mutable BatchJobs jobs;
    std::uint32_t step = 0;
    bool ahead = false;
    // True once the plan ran and every tile job finished.
    bool finished() const;
    void cancel();
};

struct WeatherSim {
    std::vector<weather::Storm> storms;  // oldest first
    std::uint64_t storms_evicted = 0;
    std::uint16_t next_storm_id = 0;
    weather::Residents residents;
    std::vector<weather::FocusPoint> focus;
    std::vector<TileKey> wanted;
    std::vector<TileKey> wanted_statics;
    weather::ResidentChange change;
    std::optional<Batch> batch;
    std::optional<std::uint32_t> last_completed;
    std::map<TileKey, std::shared_ptr<const weather::TileStatics>> statics;
    std::map<TileKey, engine::Task<weather::TileStatics>> statics_jobs;
    std::optional<weather::WeatherForce> force;
    std::map<TileKey, TileRecord> tiles;
    std::uint8_t probe = NO_PROBE;
    // The wanted tiles `wanted_statics` was last built for; unchanged tiles skip the rebuild.
    std::vector<TileKey> statics_for;
    Leftovers leftovers;
};

struct WeatherStats {
    std::uint64_t step = 0;
    std::uint64_t waits = 0;
    std::uint64_t catchup = 0;
    std::uint64_t tiles = 0;
    std::uint64_t spun = 0;
    std::uint64_t dropped = 0;
    std::uint64_t cell_steps = 0;
    double step_ms = 0.0;
    std::uint64_t statics = 0;
    double statics_ms = 0.0;
    std::uint64_t key_bytes = 0;
    std::uint64_t delta_bytes = 0;
};

// What one dispatch needs from outside the weather.
struct StepInputs {
    std::uint64_t wtick = 0;
    double day_fraction = 0.0;
    float day_len_s = 86400.0f;
    std::uint32_t seed = 0;
    std::uint64_t world_seed = 0;
    voxel_core::worldgen::WorldgenKind kind{};
    std::vector<weather::FocusPoint> focus;  // players, then the spawn
};

// The weather step on plain values: gathering, then dispatch; returns the step's join time in
// ms when a batch was gathered. Statics and tile jobs go to `pool`.
std::optional<float> run_weather_step(WeatherSim& sim, WeatherClock& clock, WeatherStats& stats,
                                      engine::TaskPool& pool, const StepInputs& in);

// New storms take ids and join the list; at 300 the oldest goes and is counted.
void adopt_storms(WeatherSim& sim, std::span<const weather::Storm> spawned, std::span<const std::uint16_t> taken);

// The system: reads the clocks, the cloud seed, the world's generator, the spawn and the players.
void step_weather(engine::World& world);

// Keys tx | tz << 16 | step << 32 of the tile steps a reader at (x, z) needs for first..=last.
void push_tile_steps_around(float x, float z, std::uint32_t first, std::uint32_t last, std::vector<std::uint64_t>& out);
std::uint64_t tile_step_key(TileKey key, std::uint32_t step);
TileKey key_of_tile_step(std::uint64_t key);
std::uint32_t step_of_tile_step(std::uint64_t key);

}  // namespace server::world_weather
