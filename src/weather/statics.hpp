#pragma once
// The fixed ground data of a weather tile, sampled once from the world generator (never from
// edited chunks): surface, relief, climate bands, water and cover shares, altitude factor.
#include <array>
#include <cstdint>
#include <vector>

#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "weather/grid.hpp"

namespace weather {

using Plane = std::array<float, TILE_CELLS>;

struct TileStatics {
    Plane surface{};      // 0: mean surface h (blocks)
    Plane surface_min{};  // 1: smallest sample surface
    Plane temp_code{};    // 2: base temperature code b; T_b = 25 b + 12
    Plane moisture{};     // 3: moisture code m
    Plane water{};        // 4: share of samples under water
    Plane cover_class{};  // 5: share of samples of cover classes 4, 5 and 7
    Plane altitude{};     // 6: exp(-0.0104 max(h - 62, 0))
    double build_ms = 0.0;
};

struct ColumnSample {
    float surface = 0.0f;
    std::uint8_t under_water = 0;
    std::uint8_t cover_class = 0;
};

inline constexpr float SEA_LEVEL = 62.0f;

std::vector<ColumnSample> sample_columns(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t x0,
                                         std::int32_t z0, std::int32_t nx, std::int32_t nz, std::int32_t step);

struct ClimatePair {
    float temperature = 0.0f;
    float moisture = 0.0f;
};

// The terrain-v5 temperature and moisture bands at a point, bilinear over the 4-block lattice.
ClimatePair v5_climate_at(const voxel_core::worldgen::v5::ClimateFrame& frame, std::int32_t x, std::int32_t z);

TileStatics build_statics(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, TileKey key);

// Statics of a tile from its 4096 samples and their climate values (one per sample, row by
// row along z): the part of the build that needs no generator.
TileStatics statics_from_samples(const std::vector<ColumnSample>& samples, const std::vector<ClimatePair>& climate);

}  // namespace weather
