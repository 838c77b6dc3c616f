#pragma once
// What server code outside the weather asks of it at a point: W now with the area's storms, the
// rain and wetness over burning columns (RainCache, for the fire's douse test) and the decoded
// tiles around the players (MoveWind, for the wind that moves them). Every answer is what a
// client sent the same data computes.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/world.hpp"
#include "server/weather/net.hpp"
#include "server/weather/sim.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/movement/step.hpp"
#include "weather/grid.hpp"
#include "weather/wind.hpp"

namespace server::world_weather {

inline constexpr std::string_view BUILD_RAIN_CACHE = "server::weather::build_rain_cache";
inline constexpr std::string_view BUILD_MOVE_WIND = "server::weather::build_move_wind";

struct ColumnRain {
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    float rain = 0.0f;  // mm/h
    float wet = 0.0f;   // 0..1
};

struct RainCache {
    bool built = false;
    std::uint64_t stamp = 0;
    std::vector<ColumnRain> columns;  // sorted by (cx, cz)
    std::vector<std::uint64_t> keys;
    std::vector<weather::PackedTile> tiles;
    std::uint64_t builds = 0;
};

struct MoveWind {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> spare_keys;
    std::vector<weather::PackedTile> tiles;
    bool no_wind = false;
};

// The tiles of the sorted, unique tile-step keys that the tile map keeps full keys of, decoded.
void decode_tile_steps(const WeatherSim& sim, std::span<const std::uint64_t> keys,
                       std::vector<weather::PackedTile>& out);

// W at (x, z) m at weather tick wtick, storms of the steps the clients were sent included.
weather::W weather_at(const WeatherSim& sim, const WeatherNet& net, float x, float z, std::uint64_t wtick);

// The read interface for other features (the fire): (rain mm/h, wetness) of the chunk column
// that holds a block, as of the last rebuild (at most a second old); (0, 0) for an uncached column.
std::pair<float, float> rain_at_column(const RainCache& cache, voxel_core::BlockPos block);
// Whether the last rebuild cached the chunk column that holds the block.
bool rain_cache_holds(const RainCache& cache, voxel_core::BlockPos block);

// The rain cache's rebuild, at most once per 64 ticks, over the columns of the burning blocks.
// The fire calls it before its spread with its burning blocks, gathering them only when the
// rebuild is due.
bool rain_cache_due(const engine::World& world);
void build_rain_cache(engine::World& world, std::span<const voxel_core::BlockPos> burning);
// W at a point now from the world's weather resources; the default W with the weather off.
weather::W weather_now_at(const engine::World& world, float x, float z);
void build_move_wind(engine::World& world);

// The wind on the movement step of input `seq` at (x, y, z): MoveWind's tiles with the storm
// lists and anchors the player's client was sent, as the client computes it; zero under the
// no-wind probe.
weather::Wind player_wind(const MoveWind& wind, const WeatherLink& link, float x, float y, float z,
                            std::uint32_t seq);
// The same for the client on `connection`; zero without its link or MoveWind.
voxel_core::movement::Vec3f connection_wind(const engine::World& world, engine::Entity connection, float x, float y,
                                            float z, std::uint32_t seq);

}  // namespace server::world_weather
