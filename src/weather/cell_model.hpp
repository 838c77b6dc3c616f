#pragma once
// The physics of one weather tile for one 30 s step: advection of vapour, cloud and temperature,
// relaxation toward a climate humidity, condensation and rain, ground wetness, rain cooling and
// the surface wind; and the climatology state a tile starts from.
#include <array>
#include <cstdint>
#include <vector>

#include "weather/grid.hpp"
#include "weather/regime.hpp"
#include "weather/statics.hpp"
#include "weather/storms.hpp"

namespace weather {

struct TileState {
    Plane vapour{};
    Plane cloud{};
    Plane rain{};
    Plane wet{};
    Plane temp_anomaly{};
    Plane cool{};
    Plane wind_u{};
    Plane wind_v{};
    friend bool operator==(const TileState&, const TileState&) = default;
};

struct Budget {
    double relaxed = 0.0;
    double edges = 0.0;
    double altitude_residual = 0.0;
    double rained = 0.0;
};

struct WeatherTile {
    TileState state;
    Plane storm_rain{};
    std::vector<Storm> spawned;
    Budget budget;
};

inline constexpr std::size_t HALO_SIDE = 18;
inline constexpr std::size_t HALO_CELLS = HALO_SIDE * HALO_SIDE;

struct TileHalo {
    std::array<Forcing, HALO_CELLS> forcing{};
    std::array<float, HALO_CELLS> vapour{};
    std::array<float, HALO_CELLS> cloud{};
    std::array<float, HALO_CELLS> temp{};
    std::array<float, HALO_CELLS> cool{};
    std::array<float, HALO_CELLS> height{};
    std::array<float, HALO_CELLS> altitude{};
};

struct StepContext {
    double t = 0.0;
    std::uint32_t seed = 0;
    TileKey tile;
    float sun = 0.0f;    // sine of the sun's elevation
    float delta = 30.0f;  // 2.592e6 / day length
    std::uint32_t k = 0;
    float day_fraction = 0.0f;
};

float base_temperature(float temp_code);
float lifted_temperature(float temp, float height);
float saturation_vapour(float lifted);
// The climate humidity of a cell, before the 0.84 cap is applied it sums the three shares.
float climate_humidity(const TileStatics& statics, std::size_t n);

TileState initial_tile_state(const TileStatics& statics);

// states and statics: the 3 x 3 tiles around (tx, tz), index 3 row + column, centre 4.
TileHalo gather_halo(const std::array<const TileState*, 9>& states, const std::array<const TileStatics*, 9>& statics,
                     const RegimeAt& regime, TileKey tile);

Budget step_tile_physics(TileState& state, const TileStatics& statics, const TileHalo& halo, const Plane& storm_rain,
                         const StepContext& context);

// Raster of the storms, the physics, then the storm spawn of every cell.
void step_tile(WeatherTile& tile, const TileStatics& statics, const TileHalo& halo, std::span<const Storm> storms,
               const StepContext& context);

// The W of cell n packed from the planes and the statics.
W cell_w(const TileState& state, const TileStatics& statics, std::size_t n);
Cells pack_tile(const TileState& state, const TileStatics& statics);

}  // namespace weather
