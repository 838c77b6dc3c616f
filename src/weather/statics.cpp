/*
 * Condenses generated terrain into the fixed per-cell values of one weather tile. build_statics
 * samples a 64 by 64 grid of columns, pairs each with a climate value and hands both to
 * statics_from_samples, which averages them in 4 by 4 groups into 16 by 16 cells. Both lists are
 * row-major with x running fastest, and the averaging relies on that order.
 */
#include "weather/statics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace weather {

using voxel_core::worldgen::WorldgenKind;

namespace {

// 64 samples 250 m apart span the 16000 m of a tile, four each way per 1000 m cell; the literal 4
// and 16 in statics_from_samples depend on this.
constexpr std::int32_t SAMPLES_PER_SIDE = 64;
constexpr std::int32_t SAMPLE_STEP_M = 250;

bool older_kind(WorldgenKind kind) {
    return kind == WorldgenKind::TerrainV1 || kind == WorldgenKind::TerrainV2 || kind == WorldgenKind::Flat;
}

bool cover_class_counted(std::uint8_t cover) { return cover == 4 || cover == 5 || cover == 7; }

// Takes the water's level as the surface where the ground lies below it, otherwise the ground. An
// older kind with height 40, level 45 and has_water 1 gives surface 45 and under_water 1; with
// has_water 0 it stays dry at 40. For the other kinds, has_water 0 means a comparison with
// SEA_LEVEL instead.
ColumnSample column_of(WorldgenKind kind, std::int32_t height, std::int32_t has_water, std::int32_t level,
                       std::uint8_t cover) {
    ColumnSample s;
    const float ground = static_cast<float>(height);
    bool under = false;
    float surface_level = 0.0f;
    if (older_kind(kind)) {
        under = has_water != 0 && height < level;
        surface_level = static_cast<float>(level);
    } else if (has_water == 0) {
        under = ground < SEA_LEVEL;
        surface_level = SEA_LEVEL;
    } else {
        under = height < level;
        surface_level = static_cast<float>(level);
    }
    s.surface = under ? surface_level : ground;
    s.under_water = under ? 1 : 0;
    s.cover_class = cover_class_counted(cover) ? 1 : 0;
    return s;
}

}  // namespace

std::vector<ColumnSample> sample_columns(std::uint64_t seed, WorldgenKind kind, std::int32_t x0, std::int32_t z0,
                                         std::int32_t nx, std::int32_t nz, std::int32_t step) {
    std::vector<ColumnSample> out;
    if (nx <= 0 || nz <= 0) return out;
    if (kind == WorldgenKind::TerrainV5) {
        // In blocks of samples narrow enough for one layout each, not one layout per column.
        const std::int64_t side = std::max<std::int64_t>(1, voxel_core::worldgen::V5_GRID_AREA_SIDE / std::max(step, 1));
        out.resize(static_cast<std::size_t>(nx) * static_cast<std::size_t>(nz));
        for (std::int64_t bz = 0; bz < nz; bz += side) {
            for (std::int64_t bx = 0; bx < nx; bx += side) {
                // The last block of a row or column may be narrower than side.
                const auto w = static_cast<std::int32_t>(std::min<std::int64_t>(side, nx - bx));
                const auto h = static_cast<std::int32_t>(std::min<std::int64_t>(side, nz - bz));
                const auto block = voxel_core::worldgen::v5_column_samples(
                    seed, x0 + static_cast<std::int32_t>(step * bx), z0 + static_cast<std::int32_t>(step * bz), w, h, step);
                for (std::size_t i = 0; i < block.size(); ++i) {
                    const auto& c = block[i];
                    // Block rows are w long, output rows nx. With nx = 64, bx = 40 and w = 24,
                    // entry 25 is row 1, column 1 of the block and lands at (bz + 1) * 64 + 41.
                    const std::size_t at = static_cast<std::size_t>(bz + static_cast<std::int64_t>(i) / w) *
                                               static_cast<std::size_t>(nx) +
                                           static_cast<std::size_t>(bx + static_cast<std::int64_t>(i) % w);
                    out[at] = column_of(kind, c.height, c.has_water, c.water_level, c.biome);
                }
            }
        }
        return out;
    }
    for (const auto& c : voxel_core::worldgen::column_sample_grid(seed, kind, x0, z0, nx, nz, step))
        out.push_back(column_of(kind, c.height, c.has_water, c.water_level, c.biome));
    return out;
}

// Evaluates the climate at the four surrounding multiples of 4 and blends them bilinearly.
ClimatePair v5_climate_at(const voxel_core::worldgen::v5::ClimateFrame& frame, std::int32_t x, std::int32_t z) {
    // Floor division and modulo keep the weights in 0..0.75 below zero too: x = -3 gives x0 = -4
    // and wx = 0.25.
    const std::int32_t x0 = 4 * base::floor_div<std::int32_t>(x, 4);
    const std::int32_t z0 = 4 * base::floor_div<std::int32_t>(z, 4);
    const double wx = static_cast<double>(base::floor_mod<std::int32_t>(x, 4)) / 4.0;
    const double wz = static_cast<double>(base::floor_mod<std::int32_t>(z, 4)) / 4.0;
    const auto at = [&](std::int32_t dx, std::int32_t dz) {
        return voxel_core::worldgen::v5::v5_climate_bands(frame, x0 + dx, z0 + dz);
    };
    const auto a = at(0, 0), b = at(4, 0), c = at(0, 4), d = at(4, 4);
    const auto bl = [&](double p, double q, double r, double s) {
        const double top = p + (q - p) * wx;
        const double bottom = r + (s - r) * wx;
        return top + (bottom - top) * wz;
    };
    return {static_cast<float>(bl(a.temp_b, b.temp_b, c.temp_b, d.temp_b)),
            static_cast<float>(bl(a.moist_b, b.moist_b, c.moist_b, d.moist_b))};
}

// Both vectors need an entry for each of the 4096 samples; their sizes are not checked here.
TileStatics statics_from_samples(const std::vector<ColumnSample>& samples, const std::vector<ClimatePair>& climate) {
    TileStatics s;
    for (std::size_t n = 0; n < TILE_CELLS; ++n) {
        const std::size_t lx = n % 16;
        const std::size_t lz = n / 16;
        float sum = 0.0f, lowest = 0.0f, temp = 0.0f, moist = 0.0f, water = 0.0f, cover = 0.0f;
        for (std::size_t j = 0; j < 4; ++j) {
            for (std::size_t i = 0; i < 4; ++i) {
                // Cell 17 has lx = 1 and lz = 1, so its first sample is 4 * 64 + 4 = 260.
                const std::size_t at = (4 * lz + j) * SAMPLES_PER_SIDE + 4 * lx + i;
                const ColumnSample& c = samples[at];
                sum += c.surface;
                // The first sample sets the minimum; starting from 0 would hide surfaces that all
                // lie above 0.
                lowest = (i == 0 && j == 0) ? c.surface : std::min(lowest, c.surface);
                temp += climate[at].temperature;
                moist += climate[at].moisture;
                water += static_cast<float>(c.under_water);
                cover += static_cast<float>(c.cover_class);
            }
        }
        const float h = sum / 16.0f;
        s.surface[n] = h;
        s.surface_min[n] = lowest;
        s.temp_code[n] = temp / 16.0f;
        s.moisture[n] = moist / 16.0f;
        s.water[n] = water / 16.0f;
        s.cover_class[n] = cover / 16.0f;
        // 1 at or below sea level, falling with height: 100 above it gives exp(-1.04), about 0.35.
        s.altitude[n] = std::exp(-0.0104f * std::max(h - SEA_LEVEL, 0.0f));
    }
    return s;
}

TileStatics build_statics(std::uint64_t seed, WorldgenKind kind, TileKey key) {
    const auto started = std::chrono::steady_clock::now();
    // Half a sample step in, so a cell's samples lie at 125, 375, 625 and 875 and average to its
    // centre at 500, where sample_axis places the cell.
    const std::int32_t x0 = 16000 * std::int32_t{key.tx} + 125;
    const std::int32_t z0 = 16000 * std::int32_t{key.tz} + 125;
    const auto samples = sample_columns(seed, kind, x0, z0, SAMPLES_PER_SIDE, SAMPLES_PER_SIDE, SAMPLE_STEP_M);
    // Kinds other than TerrainV5 keep this constant climate for the whole tile.
    std::vector<ClimatePair> climate(samples.size(), ClimatePair{0.0f, 0.12f});
    if (kind == WorldgenKind::TerrainV5) {
        // Built once per tile and reused for all 4096 climate lookups.
        const auto frame = voxel_core::worldgen::v5::v5_layout_frame(seed);
        for (std::size_t i = 0; i < climate.size(); ++i) {
            const std::int32_t x = x0 + SAMPLE_STEP_M * static_cast<std::int32_t>(i % SAMPLES_PER_SIDE);
            const std::int32_t z = z0 + SAMPLE_STEP_M * static_cast<std::int32_t>(i / SAMPLES_PER_SIDE);
            climate[i] = v5_climate_at(frame, x, z);
        }
    }
    TileStatics s = statics_from_samples(samples, climate);
    // Elapsed time on a monotonic clock, covering sampling, climate and averaging; it varies
    // between builds of the same tile.
    s.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return s;
}

}  // namespace weather
