#pragma once
// Convective storms: travelling discs of rain that grow, mature and decay, spawned by chance on
// warm, humid, sunlit ground; their rain raster over a tile, their 16-byte record for clients and
// queries, their ids, the lightning strikes of a thunderstorm in one step and strike ignition.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "weather/grid.hpp"

namespace weather {

inline constexpr std::size_t STORMS_MAX = 300;
inline constexpr std::size_t STRIKES_PER_STORM_MAX = 16;
inline constexpr std::uint16_t DEV_STORM_ID = 65535;

enum class StormPhase : std::uint8_t { Growing = 0, Mature = 1, Decaying = 2, Dead = 3 };

struct Storm {
    double x = 0.0;
    double z = 0.0;
    float vx = 0.0f;
    float vz = 0.0f;
    float age = 0.0f;
    float hold = 0.0f;
    float strength = 0.0f;
    std::uint16_t id = 0;
    std::uint8_t thunder = 0;
    std::uint8_t phase = 0;
    friend bool operator==(const Storm&, const Storm&) = default;
};

struct StormLife {
    StormPhase phase = StormPhase::Dead;
    float envelope = 0.0f;
};

StormLife storm_life(float age, float hold);
float storm_radius(float strength, float age);
float storm_top(float strength, bool thunder);

struct PackedStorm {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint16_t id = 0;
    std::int8_t vx = 0;
    std::int8_t vz = 0;
    std::uint8_t radius = 0;
    std::uint8_t top = 0;
    std::uint8_t phase = 0;  // phase + 4 * thunder flag
    std::uint8_t strength = 0;
    friend bool operator==(const PackedStorm&, const PackedStorm&) = default;
};

inline constexpr std::size_t PACKED_STORM_BYTES = 16;
std::array<std::uint8_t, PACKED_STORM_BYTES> encode_packed_storm(const PackedStorm& s);
PackedStorm decode_packed_storm(std::span<const std::uint8_t, PACKED_STORM_BYTES> bytes);

struct SpawnInputs {
    float surface_temp = 0.0f;
    float humidity = 0.0f;
    float cover = 0.0f;
    float cool_excess = 0.0f;
};

struct Sun {
    float elevation_sine = 0.0f;
    float day_fraction = 0.0f;
};

std::optional<Storm> try_spawn_storm(std::uint32_t seed, std::int32_t cx, std::int32_t cz, std::uint32_t k,
                                     const SpawnInputs& inputs, const Sun& sun, float drift_u, float drift_v);

std::array<float, TILE_CELLS> storm_rain_raster(std::span<const Storm> storms, TileKey tile);

// The live storms in list order encoded, then sorted by id.
std::vector<PackedStorm> pack_storms(std::span<const Storm> storms);

// The first free id from the counter on, past the taken ids and the list's ids.
std::uint16_t next_storm_id(std::uint16_t& counter, std::span<const Storm> storms, std::span<const std::uint16_t> taken);

struct StrikePoint {
    double x = 0.0;
    double z = 0.0;
    std::uint32_t tick_offset = 0;
};

// The strikes of one storm in step k; only a mature thunderstorm strikes.
void storm_strikes(std::uint32_t seed, const Storm& storm, std::uint32_t k, float radius, std::vector<StrikePoint>& out);

struct Ignition {
    std::uint8_t kind = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
};

std::optional<Ignition> strike_ignition(std::uint32_t seed, std::uint64_t key, std::int32_t x, std::int32_t y,
                                        std::int32_t z, std::uint16_t block, float wetness);

float smoothstep_unit(float e);

}  // namespace weather
