#pragma once
// Climate fields, biomes and the ground height of the climate-driven generators.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace voxel_core::worldgen {

enum class Biome : std::uint8_t {
    Ocean = 0,
    Shore = 1,
    RiverBank = 2,
    Plains = 3,
    Forest = 4,
    Snowfield = 5,
    Desert = 6,
    Swamp = 7,
    Mountains = 8,
};

inline constexpr std::uint8_t NO_BIOME = 255;

struct BiomeRow {
    std::array<double, 4> centre;  // temperature, moisture, relief, fold (rows 3..8)
    std::uint16_t top_block;
    std::uint16_t filler_block;
    std::uint8_t shaped;
};

// Asserts on an index outside 0..8.
const BiomeRow& biome_row(std::uint8_t biome);

struct ClimateSample {
    double temperature = 0;
    double moisture = 0;
    double continental = 0;
    double relief = 0;
    double ridge = 0;
};

struct ClimateSampleGrid {
    std::int32_t lattice_x0 = 0;  // world x of lattice point 0
    std::int32_t lattice_z0 = 0;
    std::int32_t d = 0;           // lattice points per side
    std::vector<ClimateSample> lattice;
    std::int32_t x0 = 0;          // world x of column 0
    std::int32_t z0 = 0;
    std::int32_t side = 0;        // columns per side, 32 + 2 * margin
    std::vector<ClimateSample> columns;

    const ClimateSample& column(std::int32_t x, std::int32_t z) const;  // world coordinates
};

struct GroundHeight {
    bool valley = false;
    double height = 0;
};

// A smooth spline through (x_k -> y_k), pieces tested in order with a strict upper bound.
struct SplinePoint {
    double x;
    double y;
};
double smooth_spline(const SplinePoint* points, std::size_t count, double x);

double fold_of(double ridge);
double continental_base(double c);
double relief_amplitude(double relief);
double fold_shape(double fold);
double coast_factor(double c);

ClimateSample climate_noise_at(std::uint64_t seed, std::int32_t x, std::int32_t z);
ClimateSample blend_climate_corners(const ClimateSample& c00, const ClimateSample& c10, const ClimateSample& c01,
                                    const ClimateSample& c11, double fx, double fz);
ClimateSample climate_sample_at_column(std::uint64_t seed, std::int32_t x, std::int32_t z);
ClimateSampleGrid climate_sample_grid(std::uint64_t seed, std::int32_t cx, std::int32_t cz, std::int32_t margin);

GroundHeight v3_ground_height(const ClimateSample& s);
Biome biome_v3(const ClimateSample& s, double height, bool valley);

// The terrain-v5 shape fields of a column: its terrain kind's relief, lifts, terraces and shore.
struct TerrainFields {
    double relief_gain = 0;
    double lift = 0;
    double range_lift = 0;
    double terrace_mix = 0;
    double terrace_step = 0;
    double shore_steepness = 0;
    double inland_hills = 0;
};

// The terrain-v5 sample fields that heights and biomes read (made by the terrain-v5 layout).
struct V5Sample : TerrainFields {
    double sink = 0;
    double temp_a = 0;
    double moist_a = 0;
    double temp_b = 0;
    double moist_b = 0;
    double continental = 0;
    double relief = 0;
    double ridge = 0;
};

V5Sample blend_climate_corners(const V5Sample& c00, const V5Sample& c10, const V5Sample& c01, const V5Sample& c11,
                               double fx, double fz);
std::uint8_t temperature_band(double t);
std::uint8_t moisture_band(double m);
// The biome of the terrain-v5 band table for a temperature band (0..4) and a moisture band (0..3).
Biome band_biome(std::uint8_t t_band, std::uint8_t m_band);
double lapsed_temperature(const V5Sample& s, double y);

// The terrain-v5 sample at a lattice point (x and z multiples of 4), as the layout gives it.
using V5LatticeFn = std::function<V5Sample(std::int32_t x, std::int32_t z)>;

// The lattice blend at a column of the samples `lattice` gives.
V5Sample climate_at_column(const V5LatticeFn& lattice, std::int32_t x, std::int32_t z);

struct V5SampleGrid {
    std::int32_t x0 = 0;
    std::int32_t z0 = 0;
    std::int32_t side = 0;
    std::vector<V5Sample> columns;  // row-major, x fastest, from (x0, z0)
};
// All columns of chunk column (cx, cz) widened by `margin`, each lattice point sampled once.
V5SampleGrid climate_grid(const V5LatticeFn& lattice, std::int32_t cx, std::int32_t cz, std::int32_t margin);

struct V5BaseHeight {
    double height = 0;
    double inland = 0;
};
V5BaseHeight v5_base_height(const V5Sample& s);
Biome biome_v5(const V5Sample& s, double height);

}  // namespace voxel_core::worldgen
