#pragma once
// The survey's own weather: a square of tiles around a point stepped on its own clock, without a
// server, inside a ring of fixed climatology tiles; the storms are born and tracked as the
// server's are, and each step's tiles run on scoped threads.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voxel_core/worldgen/kind.hpp"
#include "weather/cell_model.hpp"
#include "weather/grid.hpp"
#include "weather/regime.hpp"
#include "weather/statics.hpp"
#include "weather/storms.hpp"

namespace weather::survey {

inline constexpr std::uint32_t STEPS_PER_HOUR = 120;
inline constexpr std::uint32_t AREA_KM_MAX = 256;

struct SurveyParams {
    double centre_x = 0.0;
    double centre_z = 0.0;
    double fraction = 0.375;
    std::uint32_t k0 = 0;
    float day_len_s = 3600.0f;
    std::uint64_t threads = 1;
    std::uint32_t seed = 0;
    std::uint32_t area_km = 64;
    std::uint32_t hours = 200;
    bool storms = true;
};

struct SurveyArea {
    std::vector<TileKey> tiles;  // sorted by (tx, tz)
    TileKey lowest;              // (e, f)
    std::uint32_t side = 0;      // b tiles along each axis
    double window_min_x = 0.0;
    double window_min_z = 0.0;
    double window_max_x = 0.0;
    double window_max_z = 0.0;
    // Index of the tile in `tiles`, none outside the square.
    std::optional<std::size_t> index_of(TileKey key) const;
};

std::expected<SurveyArea, std::string> survey_area_tiles(const SurveyParams& params);

using SharedStatics = std::shared_ptr<const TileStatics>;

struct SurveyWorld {
    SurveyParams params;
    SurveyArea area;
    std::uint64_t world_seed = 0;
    voxel_core::worldgen::WorldgenKind kind{};
    std::uint32_t step = 0;
    std::vector<WeatherTile> tiles;  // area order
    std::map<TileKey, SharedStatics> statics;
    std::map<TileKey, TileState> margin;
    std::vector<Storm> storms;
    std::uint64_t evicted = 0;
    std::uint16_t next_storm_id = 0;
    WeatherRegime regime;
};

// The day fraction at weather time t of the survey's clock, made non-negative.
double survey_day_fraction(const SurveyParams& params, double t);
float survey_sun_elevation_deg(double fraction);

std::expected<SurveyWorld, std::string> build_survey_world(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                                           const SurveyParams& params);
void step_survey(SurveyWorld& world, std::uint64_t threads);

const TileStatics* find_tile_statics(const SurveyWorld& world, TileKey key);
// The tile of a point in metres: cells of 1 km, tiles of 16 cells, saturating.
TileKey tile_of_metres(double x, double z);

}  // namespace weather::survey
