/*
 * Computes climate, ground height and biome per column. Column samples are blended from a 4-block
 * lattice, either for one column or for a whole square around a chunk column, and both ways must
 * agree for the same column. Splines turn a sample into a height, and sample and height together
 * then choose the biome. The v3 functions use ClimateSample and the v5 ones V5Sample; the lattice
 * templates serve both through the overloads of blend_climate_corners. No mutable state is shared,
 * so results depend on the arguments alone.
 */
#include "voxel_core/worldgen/climate.hpp"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/noise.hpp"

namespace voxel_core::worldgen {
namespace {

// Indexed by Biome value, so row order must follow the enum. The first three rows have zero
// centres because biome_v3 assigns those biomes by rule and starts its centre search at row 3.
constexpr std::array<BiomeRow, 9> BIOMES = {{
    {{0, 0, 0, 0}, block::SAND, block::SANDSTONE, 0},
    {{0, 0, 0, 0}, block::SAND, block::SANDSTONE, 0},
    {{0, 0, 0, 0}, block::SAND, block::SANDSTONE, 0},
    {{0, -0.2, 0, 0}, block::GRASS, block::DIRT, 0},
    {{0.1, 0.5, 0, 0}, block::GRASS, block::DIRT, 0},
    {{-0.8, 0.2, 0, 0}, block::SNOW, block::DIRT, 0},
    {{0.8, -0.6, 0, 0}, block::SAND, block::SANDSTONE, 0},
    {{0.4, 0.7, -0.6, -0.6}, block::MUD, block::DIRT, 0},
    {{0, 0, 0.8, 0.8}, block::STONE, block::STONE, 1},
}};

// In this and the following tables x must rise strictly: smooth_spline tests pieces in order and
// divides by the gap between neighbours.
constexpr SplinePoint CONTINENTAL[] = {{-1.2, 30}, {-0.8, 31}, {-0.43, 48}, {-0.35, 55}, {-0.33, 60},
                                       {-0.25, 64}, {0, 68},    {0.4, 74},   {0.8, 82},   {1.2, 88}};
constexpr SplinePoint RELIEF[] = {{-1, 3}, {-0.3, 6}, {0.2, 14}, {0.6, 40}, {1, 60}};
// Negative values at the low end pull the ground below the continental base instead of raising it.
constexpr SplinePoint FOLD[] = {{-1, -0.6}, {-0.4, -0.1}, {0, 0.3}, {0.5, 1.0}, {1, 1.7}};
// Height above 59 against |ridge| / 0.3. The last value, 27, puts the floor at 86, the same limit
// below which v3_ground_height cuts valleys, so the cut fades to nothing at the valley's edge.
constexpr SplinePoint VALLEY_FLOOR[] = {{0, 0}, {0.1, 1}, {0.18, 3.5}, {0.6, 12}, {1, 27}};

// 2 * fBm of one climate field.
double climate_field(std::uint64_t seed, std::uint64_t layer, std::int32_t x, std::int32_t z,
                     const std::array<std::int32_t, 4>& cells) {
    return 2.0 * fbm4(seed, layer, x, z, cells);
}

double squared(double v) { return v * v; }

}  // namespace

const BiomeRow& biome_row(std::uint8_t biome) {
    // NO_BIOME (255) has no row, so callers must sort it out before asking.
    assert(biome < BIOMES.size() && "biome row out of range");
    return BIOMES[biome];
}

const ClimateSample& ClimateSampleGrid::column(std::int32_t x, std::int32_t z) const {
    // Wrapping subtraction keeps a square that straddles the end of the i32 range usable: with x0
    // = 2147483640, x = -2147483640 gives i = 16.
    const std::int32_t i = wrap_sub(x, x0);
    const std::int32_t j = wrap_sub(z, z0);
    assert(i >= 0 && i < side && j >= 0 && j < side);
    return columns[static_cast<std::size_t>(j) * static_cast<std::size_t>(side) + static_cast<std::size_t>(i)];
}

double smooth_spline(const SplinePoint* p, std::size_t count, double x) {
    // Outside the table the curve stays flat at its end values. Inside, x = 0.2 in CONTINENTAL
    // lies halfway between 68 and 74 and gives 71. The table needs at least one point.
    if (x <= p[0].x) return p[0].y;
    if (x >= p[count - 1].x) return p[count - 1].y;
    for (std::size_t k = 0; k + 1 < count; ++k) {
        if (x < p[k + 1].x) {
            return p[k].y + (p[k + 1].y - p[k].y) * smoothstep((x - p[k].x) / (p[k + 1].x - p[k].x));
        }
    }
    // With ordinary points only a NaN x gets here, since it fails every comparison above.
    return p[count - 1].y;
}

// Folds both signs of ridge alike: 0 gives -1, 1/3 gives 0, 2/3 gives the peak 1, and 1 is back at
// 0.
double fold_of(double ridge) { return 1.0 - std::fabs(3.0 * std::fabs(ridge) - 2.0); }
double continental_base(double c) { return smooth_spline(CONTINENTAL, std::size(CONTINENTAL), c); }
double relief_amplitude(double relief) { return smooth_spline(RELIEF, std::size(RELIEF), relief); }
double fold_shape(double fold) { return smooth_spline(FOLD, std::size(FOLD), fold); }

// Weight of relief near the coast: 0 up to c = -0.35, 0.5 at -0.275, 1 from about -0.2. It keeps
// relief from altering the sea floor.
double coast_factor(double c) {
    if (c <= -0.35) return 0.0;
    if (c < -0.19999999999999998) return smoothstep((c + 0.35) / 0.15);
    return 1.0;
}

ClimateSample climate_noise_at(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    ClimateSample s;
    // Each field has its own layer number, four apart, and passes four cell sizes. Changing a
    // seed, layer or size reshapes all terrain built on the field.
    s.temperature = climate_field(seed, 64, x, z, {2048, 1024, 512, 256});
    s.moisture = climate_field(seed, 68, x, z, {2048, 1024, 512, 256});
    s.continental = climate_field(seed, 72, x, z, {1024, 512, 256, 128});
    s.relief = climate_field(seed, 76, x, z, {512, 256, 128, 64});
    s.ridge = climate_field(seed, 80, x, z, {256, 128, 64, 32});
    return s;
}

namespace {
double blend_field(double c00, double c10, double c01, double c11, double fx, double fz) {
    const double a = c00 + (c10 - c00) * fx;
    const double b = c01 + (c11 - c01) * fx;
    return a + (b - a) * fz;
}
}  // namespace

ClimateSample blend_climate_corners(const ClimateSample& c00, const ClimateSample& c10, const ClimateSample& c01,
                                    const ClimateSample& c11, double fx, double fz) {
    ClimateSample r;
    r.temperature = blend_field(c00.temperature, c10.temperature, c01.temperature, c11.temperature, fx, fz);
    r.moisture = blend_field(c00.moisture, c10.moisture, c01.moisture, c11.moisture, fx, fz);
    r.continental = blend_field(c00.continental, c10.continental, c01.continental, c11.continental, fx, fz);
    r.relief = blend_field(c00.relief, c10.relief, c01.relief, c11.relief, fx, fz);
    r.ridge = blend_field(c00.ridge, c10.ridge, c01.ridge, c11.ridge, fx, fz);
    return r;
}

namespace {

// The blend at column (x, z) of the 4-block lattice; corners that carry no weight are not sampled.
template <typename Sample, typename LatticeFn>
Sample lattice_blend_at(const LatticeFn& at, std::int32_t x, std::int32_t z) {
    // Floor division keeps negative columns on the right cell: x = -3 gives lx = -4 and fx = 0.25,
    // where truncation would give lattice point 0.
    const std::int32_t lx = 4 * base::floor_div(x, 4);
    const std::int32_t lz = 4 * base::floor_div(z, 4);
    const double fx = static_cast<double>(base::floor_mod(x, 4)) / 4.0;
    const double fz = static_cast<double>(base::floor_mod(z, 4)) / 4.0;
    const Sample c00 = at(lx, lz);
    const Sample c10 = fx != 0.0 ? at(wrap_add(lx, 4), lz) : c00;
    const Sample c01 = fz != 0.0 ? at(lx, wrap_add(lz, 4)) : c00;
    // Unsampled corners copy a sampled neighbour, so their differences vanish in the blend and the
    // result equals the grid's. A column on a lattice point costs one sample, one on a lattice
    // line two.
    Sample c11 = c00;
    if (fx != 0.0 && fz != 0.0) c11 = at(wrap_add(lx, 4), wrap_add(lz, 4));
    else if (fx != 0.0) c11 = c10;
    else if (fz != 0.0) c11 = c01;
    return blend_climate_corners(c00, c10, c01, c11, fx, fz);
}

// Lattice points of the square once, then every column from its four surrounding points.
template <typename Sample, typename LatticeFn>
std::vector<Sample> lattice_grid_columns(const LatticeFn& at, std::int32_t cx, std::int32_t cz, std::int32_t margin,
                                         std::vector<Sample>* lattice_out) {
    // Positions are kept as offsets from the grid's first lattice point, so a square that
    // straddles an end of the i32 range wraps like single columns do instead of sizing itself
    // from the wrapped difference.
    const std::int32_t x0 = wrap_add(wrap_chunk_origin(cx), -margin);
    const std::int32_t z0 = wrap_add(wrap_chunk_origin(cz), -margin);
    const std::int32_t side = 32 + 2 * margin;
    const std::int32_t lx0 = 4 * base::floor_div(x0, 4);
    const std::int32_t lz0 = 4 * base::floor_div(z0, 4);
    const std::int32_t ox = base::floor_mod(x0, 4);
    const std::int32_t oz = base::floor_mod(z0, 4);
    // Lattice points per side, including the one beyond the last column. With margin 1 and an
    // origin divisible by 4, ox is 3 and side 34, so the last column is at 36 and uses points 9
    // and 10: 36 / 4 + 2 = 11. The count comes from ox but serves z too, which relies on both
    // origins having the same remainder by 4.
    const std::int32_t dd = base::floor_div(ox + side - 1, 4) + 2;
    const auto d = static_cast<std::size_t>(dd);
    std::vector<Sample> lattice(d * d);
    for (std::int32_t j = 0; j < dd; ++j)
        for (std::int32_t i = 0; i < dd; ++i)
            lattice[static_cast<std::size_t>(j) * d + static_cast<std::size_t>(i)] = at(wrap_add(lx0, 4 * i), wrap_add(lz0, 4 * j));
    const auto n = static_cast<std::size_t>(side);
    std::vector<Sample> columns(n * n);
    for (std::int32_t j = 0; j < side; ++j) {
        const auto iz = static_cast<std::size_t>(base::floor_div(oz + j, 4));
        const double fz = static_cast<double>(base::floor_mod(oz + j, 4)) / 4.0;
        for (std::int32_t i = 0; i < side; ++i) {
            const auto ix = static_cast<std::size_t>(base::floor_div(ox + i, 4));
            const double fx = static_cast<double>(base::floor_mod(ox + i, 4)) / 4.0;
            // at() throws if dd ever comes out too small, instead of reading past the lattice.
            columns[static_cast<std::size_t>(j) * n + static_cast<std::size_t>(i)] = blend_climate_corners(
                lattice.at(iz * d + ix), lattice.at(iz * d + ix + 1), lattice.at((iz + 1) * d + ix),
                lattice.at((iz + 1) * d + ix + 1), fx, fz);
        }
    }
    // Must follow the column loop, which still reads the lattice.
    if (lattice_out) *lattice_out = std::move(lattice);
    return columns;
}

}  // namespace

ClimateSample climate_sample_at_column(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    return lattice_blend_at<ClimateSample>(
        [seed](std::int32_t lx, std::int32_t lz) { return climate_noise_at(seed, lx, lz); }, x, z);
}

ClimateSampleGrid climate_sample_grid(std::uint64_t seed, std::int32_t cx, std::int32_t cz, std::int32_t margin) {
    ClimateSampleGrid g;
    g.x0 = wrap_add(wrap_chunk_origin(cx), -margin);
    g.z0 = wrap_add(wrap_chunk_origin(cz), -margin);
    g.side = 32 + 2 * margin;
    // These three repeat the arithmetic of lattice_grid_columns and must change with it, because
    // they are what locates a point in g.lattice.
    g.lattice_x0 = 4 * base::floor_div(g.x0, 4);
    g.lattice_z0 = 4 * base::floor_div(g.z0, 4);
    g.d = base::floor_div(base::floor_mod(g.x0, 4) + g.side - 1, 4) + 2;
    g.columns = lattice_grid_columns<ClimateSample>(
        [seed](std::int32_t lx, std::int32_t lz) { return climate_noise_at(seed, lx, lz); }, cx, cz, margin, &g.lattice);
    return g;
}

V5Sample climate_at_column(const V5LatticeFn& lattice, std::int32_t x, std::int32_t z) {
    // Calls lattice up to four times per column; for a whole square climate_grid samples each
    // point once.
    return lattice_blend_at<V5Sample>(lattice, x, z);
}

V5SampleGrid climate_grid(const V5LatticeFn& lattice, std::int32_t cx, std::int32_t cz, std::int32_t margin) {
    V5SampleGrid g;
    g.x0 = wrap_add(wrap_chunk_origin(cx), -margin);
    g.z0 = wrap_add(wrap_chunk_origin(cz), -margin);
    g.side = 32 + 2 * margin;
    g.columns = lattice_grid_columns<V5Sample>(lattice, cx, cz, margin, nullptr);
    return g;
}

GroundHeight v3_ground_height(const ClimateSample& s) {
    const double c = s.continental;
    const double base = continental_base(c);
    const double a = relief_amplitude(s.relief);
    const double p = fold_shape(fold_of(s.ridge));
    const double k = coast_factor(c);
    // The clamp comes before the valley cut, so the limits 8 and 176 apply to the uncut ground.
    double h = clamp(base + a * p * k, 8.0, 176.0);
    const double r = std::fabs(s.ridge);
    bool valley = false;
    if (r < 0.3 && h < 86.0 && c > -0.35) {
        valley = true;
        const double floor_level = 59.0 + smooth_spline(VALLEY_FLOOR, std::size(VALLEY_FLOOR), r / 0.3);
        // Full cut up to height 78, half at 82, none at 86, so tall ground meets the valley
        // without a step. At r = 0 the floor is 59: ground at 70 drops to 59, ground at 82 loses
        // half of its 23 excess and ends at 70.5. max_of keeps ground already below the floor from
        // being raised.
        const double w = h <= 78.0 ? 1.0 : 1.0 - smoothstep((h - 78.0) / 8.0);
        h = h - max_of(0.0, h - floor_level) * w;
    }
    return {valley, h};
}

Biome biome_v3(const ClimateSample& s, double height, bool valley) {
    const std::int32_t y = floor_to_i32(height);
    const double c = s.continental;
    // Order matters: the coast rules come first, then river banks, and only what is left is
    // matched by climate.
    if (c < -0.35) return Biome::Ocean;
    // Between the ocean limit and about -0.25, heights 60 to 65 are shore and lower ones ocean;
    // higher ground goes on to the rules below.
    if (y <= 65 && c < -0.24999999999999997) return y >= 60 ? Biome::Shore : Biome::Ocean;
    if (valley && y < 62) return Biome::RiverBank;
    const double fold = fold_of(s.ridge);
    std::uint8_t best = 3;
    double best_d = INF;
    for (std::uint8_t id = 3; id <= 8; ++id) {
        const auto& ctr = BIOMES[id].centre;
        const double d = squared(s.temperature - ctr[0]) + squared(s.moisture - ctr[1]) +
                         squared(s.relief - ctr[2]) + squared(fold - ctr[3]);
        // Taking id 3 unconditionally gives a valid start, so NaN distances end as Plains. The
        // strict < leaves ties with the lower id.
        if (id == 3 || d < best_d) {
            best = id;
            best_d = d;
        }
    }
    return static_cast<Biome>(best);
}

V5Sample blend_climate_corners(const V5Sample& c00, const V5Sample& c10, const V5Sample& c01, const V5Sample& c11,
                               double fx, double fz) {
    V5Sample r;
    // Blends one field through a member pointer; pointers to the inherited TerrainFields members
    // convert implicitly. A field added to V5Sample needs its own call below, or it stays 0 in
    // every blended sample.
    auto f = [&](double V5Sample::*m) { r.*m = blend_field(c00.*m, c10.*m, c01.*m, c11.*m, fx, fz); };
    f(&V5Sample::relief_gain);
    f(&V5Sample::lift);
    f(&V5Sample::range_lift);
    f(&V5Sample::terrace_mix);
    f(&V5Sample::terrace_step);
    f(&V5Sample::shore_steepness);
    f(&V5Sample::inland_hills);
    f(&V5Sample::sink);
    f(&V5Sample::temp_a);
    f(&V5Sample::moist_a);
    f(&V5Sample::temp_b);
    f(&V5Sample::moist_b);
    f(&V5Sample::continental);
    f(&V5Sample::relief);
    f(&V5Sample::ridge);
    return r;
}

std::uint8_t temperature_band(double t) {
    if (!(t >= -0.6)) return 0;  // NaN falls into band 0
    // Upper bounds are exclusive here and in moisture_band: exactly -0.15 is already band 2.
    if (t < -0.15) return 1;
    if (t < 0.2) return 2;
    if (t < 0.5) return 3;
    return 4;
}

std::uint8_t moisture_band(double m) {
    if (!(m >= -0.4)) return 0;  // NaN falls into band 0
    if (m < -0.05) return 1;
    if (m < 0.3) return 2;
    return 3;
}

double lapsed_temperature(const V5Sample& s, double y) {
    // Cools by 0.0065 per block above 62 and leaves lower heights unchanged: y = 162 subtracts
    // 0.65. Regrouping the sum can change the last bits and with them a biome at a threshold.
    return (s.temp_b + max_of(y - 62.0, 0.0) * (-0.0065)) + s.temp_a;
}

V5BaseHeight v5_base_height(const V5Sample& s) {
    const double c = s.continental;
    const double k = coast_factor(c);
    // A steeper coast curve, complete at c = -0.27 rather than -0.2. shore_steepness mixes the
    // two: 0 keeps k, 1 takes k2.
    const double k2 = smoothstep(clamp((c + 0.35) / 0.08, 0.0, 1.0));
    const double shore = k + s.shore_steepness * (k2 - k);
    // Stays 0 up to about c = -0.25 and reaches 1 at about -0.15, so the steps weighted by it
    // leave the coast alone.
    const double inland = smoothstep(clamp(((c + 0.35) - 0.1) / 0.1, 0.0, 1.0));
    const double base = continental_base(c);
    const double fold = fold_of(s.ridge);
    const double a = relief_amplitude(s.relief);
    const double p = fold_shape(fold);
    // Where shore is 0 the height is the bare continental base.
    double h = base + shore * ((40.0 * s.range_lift + (a * p) * s.relief_gain) + s.lift);
    if (inland != 0.0) {
        const double d = h - 64.0;
        // Soft lower limit that keeps fully inland ground above 64: a height of 60 becomes 64.5,
        // 64 becomes 65.5 and 68 becomes 68.5. Unlike a hard maximum it leaves no crease.
        h = h + inland * (64.0 + (d + std::sqrt(d * d + 9.0)) / 2.0 - h);
        // Hills add 0.4 of inland_hills at fold -1 and all of it at fold 1.
        h = h + ((fold + 1.0) * 0.3 + 0.4) * (s.inland_hills * inland);
    }
    // With no terrace weight this also avoids dividing by a terrace_step of 0, its default.
    if (shore * s.terrace_mix != 0.0) {
        const double q = h / s.terrace_step;
        const double f = std::floor(q);
        // Flat for three quarters of each step, then a smooth climb to the next. With step 8,
        // height 68 has t = 0 and maps to 64; height 71 has q = 8.875 and t = 0.5 and maps to 68.
        const double t = clamp((q - f - 0.75) * 4.0, 0.0, 1.0);
        const double terrace = (f + smoothstep(t)) * s.terrace_step;
        h = h + (shore * s.terrace_mix) * (terrace - h);
    }
    return {h, inland};
}

Biome band_biome(std::uint8_t t_band, std::uint8_t m_band) {
    // Rows are temperature bands, columns moisture bands, values Biome ids. The coldest row is
    // Snowfield throughout; Desert needs the driest column and Swamp the wettest, both only in the
    // two warmest rows.
    static constexpr std::uint8_t BANDS[5][4] = {{5, 5, 5, 5}, {3, 3, 4, 4}, {3, 3, 4, 4}, {6, 3, 4, 7}, {6, 3, 4, 7}};
    assert(t_band < 5 && m_band < 4);
    return static_cast<Biome>(BANDS[t_band][m_band]);
}

Biome biome_v5(const V5Sample& s, double height) {
    const std::int32_t y = floor_to_i32(height);
    const double c = s.continental;
    if (c < -0.35) return Biome::Ocean;
    if (y <= 65 && c < -0.24999999999999997) return y >= 60 ? Biome::Shore : Biome::Ocean;
    if (height >= 92.0) {
        const double a = relief_amplitude(s.relief);
        const double p = fold_shape(fold_of(s.ridge));
        // Repeats the rise term of v5_base_height, without shore weight and lift, and should
        // change with it. High ground alone is not enough: a range_lift of 0.75 reaches the 30
        // when the relief term is 0.
        if (40.0 * s.range_lift + a * p * s.relief_gain >= 30.0) return Biome::Mountains;
    }
    // Bands use the temperature before cooling by height; only the desert check below applies the
    // lapse.
    const double t = s.temp_a + s.temp_b;
    const double m = s.moist_a + s.moist_b;
    const Biome b = band_biome(temperature_band(t), moisture_band(m));
    if (b == Biome::Swamp && height >= 68.0) return Biome::Forest;
    // A column with t = 0.5 in the driest band starts as Desert, but at height 102 it has cooled
    // by 0.26 to 0.24 and becomes Plains.
    if (b == Biome::Desert && lapsed_temperature(s, height) < 0.3) return Biome::Plains;
    return b;
}

}  // namespace voxel_core::worldgen
