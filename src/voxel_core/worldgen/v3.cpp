/*
 * Works out the ground of the terrain-v3 generator, for one column or for a whole chunk plan. A
 * column takes its level and biome from the climate; if the biome is shaped and the ground around
 * it is high enough, 3D noise bends the surface, otherwise the top is the level rounded down.
 * plan_v3_column_with does this for the chunk and a ring of one column, then derives the cave
 * ceilings from those tops. Structures come after the tops because their stamps need them.
 * Optional water rules can alter trees, tops, caves and structures on the way.
 */
#include "voxel_core/worldgen/v3.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/structures.hpp"
#include "voxel_core/worldgen/trees.hpp"

namespace voxel_core::worldgen {

double v3_profile_sample(std::uint64_t seed, std::int32_t x, std::int32_t y, std::int32_t z) {
    return 14.0 * value_noise_3d(seed, 40, x, y, z, 32, 16);
}

// Samples the noise on a lattice 4 blocks wide and 8 high, starting one step before the chunk so
// that the ring around it can be interpolated as well. Height runs fastest: 17 values per column
// and 11 * 17 = 187 per row, the layout any reader of the profile has to follow.
std::vector<double> v3_plan_profile(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    const std::int32_t x0 = chunk_origin(cx);
    const std::int32_t z0 = chunk_origin(cz);
    std::vector<double> profile(PLAN_PROFILE_SIZE);
    for (std::int32_t zi = 0; zi < 11; ++zi)
        for (std::int32_t xi = 0; xi < 11; ++xi)
            for (std::int32_t yi = 0; yi < 17; ++yi)
                profile[static_cast<std::size_t>(zi * 187 + xi * 17 + yi)] =
                    v3_profile_sample(seed, x0 - 4 + 4 * xi, 64 + 8 * yi, z0 - 4 + 4 * zi);
    return profile;
}

bool v3_column_solid(const ColumnProfile& prof, std::int32_t y) {
    const double yd = static_cast<double>(y);
    const double level = prof.level;
    // Below 64 there are no profile samples, and more than 16 blocks from the level the noise is
    // left out, so the plain level decides in both cases.
    if (y < 64 || std::fabs(yd - level) > 16.0) return level >= yd;
    const auto k = static_cast<std::size_t>((y - 64) / 8);
    // Interpolates between samples 8 blocks apart: y = 77 gives k = 1 and a weight of 5/8 from the
    // sample at 72 towards the one at 80. From 192 the last sample stands in for both ends.
    const double pk = prof.p[k];
    const double pk1 = prof.p[std::min<std::size_t>(k + 1, 16)];
    const double py = pk + (pk1 - pk) * (static_cast<double>(y % 8) * 0.125);
    return level - yd + py > 0.0;
}

std::int32_t v3_shaped_top(const ColumnProfile& prof) { return shaped_top_by(prof, v3_column_solid); }

ColumnProfile v3_column_profile(std::uint64_t seed, std::int32_t x, std::int32_t z, double level) {
    // Rounds down to the lattice for negative coordinates too: x = -3 gives lx = -4 and fx = 0.25.
    // Truncating division would choose the wrong cell west and north of the origin.
    const std::int32_t lx = 4 * base::floor_div(x, 4);
    const std::int32_t lz = 4 * base::floor_div(z, 4);
    const double fx = static_cast<double>(base::floor_mod(x, 4)) / 4.0;
    const double fz = static_cast<double>(base::floor_mod(z, 4)) / 4.0;
    ColumnProfile prof;
    prof.level = level;
    for (std::int32_t k = 0; k < 17; ++k) {
        const std::int32_t y = 64 + 8 * k;
        const double p00 = v3_profile_sample(seed, lx, y, lz);
        const double p10 = v3_profile_sample(seed, wrap_add(lx, 4), y, lz);
        const double p01 = v3_profile_sample(seed, lx, y, wrap_add(lz, 4));
        const double p11 = v3_profile_sample(seed, wrap_add(lx, 4), y, wrap_add(lz, 4));
        const double a = lerp(p00, p10, fx);
        const double b = lerp(p01, p11, fx);
        prof.p[static_cast<std::size_t>(k)] = lerp(a, b, fz);
    }
    return prof;
}

std::uint16_t v3_hardened_top(const ColumnProfile& prof, std::uint16_t top, std::int32_t y) {
    // A top that is its own filler needs no probing. Otherwise a single gap in the four blocks
    // below is enough to swap it, since noise can leave an overhang under the surface.
    if (stable_filler(top) == top) return top;
    for (std::int32_t d = 1; d <= 4; ++d)
        if (!v3_column_solid(prof, y - d)) return stable_filler(top);
    return top;
}

namespace {

// The top block of a shaped column found at y (the stable filler replaces a loose top over air).
std::uint16_t shaped_top_block(const ColumnProfile& prof, Biome biome, std::int32_t y) {
    std::uint16_t top = biome_row(static_cast<std::uint8_t>(biome)).top_block;
    if (biome == Biome::Mountains && y >= 151) top = block::SNOW;
    return v3_hardened_top(prof, top, y);
}

std::uint16_t unshaped_top_block(Biome biome, std::int32_t y) {
    // Depth goes before biome: gravel below 48 and sand from 48 to 61, whatever the biome. No
    // check for gaps is needed, because an unshaped column is solid up to its level.
    if (y < 48) return block::GRAVEL;
    if (y < 62) return block::SAND;
    if (biome == Biome::Mountains && y >= 151) return block::SNOW;
    return biome_row(static_cast<std::uint8_t>(biome)).top_block;
}

}  // namespace

V3Column v3_column_height(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    const ClimateSample s = climate_sample_at_column(seed, x, z);
    const GroundHeight g = v3_ground_height(s);
    const double level = g.height;
    const Biome biome = biome_v3(s, level, g.valley);
    if (biome_row(static_cast<std::uint8_t>(biome)).shaped != 0) {
        // Rounds to the nearest multiple of 4, with halves going up: 5 gives 4, 6 gives 8 and -3
        // gives -4. The unsigned casts keep the masking well defined for negative values.
        const std::int32_t xn = static_cast<std::int32_t>(static_cast<std::uint32_t>(wrap_add(x, 2)) & ~3U);
        const std::int32_t zn = static_cast<std::int32_t>(static_cast<std::uint32_t>(wrap_add(z, 2)) & ~3U);
        double m = level;
        for (std::int32_t j = -1; j <= 1; ++j) {
            for (std::int32_t i = -1; i <= 1; ++i) {
                const ClimateSample p = climate_noise_at(seed, wrap_add(xn, 4 * i), wrap_add(zn, 4 * j));
                m = min_skip_nan(m, v3_ground_height(p).height);
            }
        }
        // Takes the lowest ground among the column and the nine lattice points around it, so
        // shaping stops before the land falls below 70. plan_v3_column_with makes the matching
        // choice from its lattice levels; change both together, or single lookups stop agreeing
        // with the plan.
        if (m >= 70.0) {
            const ColumnProfile prof = v3_column_profile(seed, x, z, level);
            const std::int32_t y = v3_shaped_top(prof);
            return {y, shaped_top_block(prof, biome, y), biome};
        }
    }
    const std::int32_t y = floor_to_i32(level);
    return {y, unshaped_top_block(biome, y), biome};
}

ColumnPlan plan_v3_column(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    return plan_v3_column_with(seed, cx, cz, nullptr);
}

ColumnPlan plan_v3_column_with(std::uint64_t seed, std::int32_t cx, std::int32_t cz, const PlanWaterRules* water) {
    const std::int32_t x0 = chunk_origin(cx);
    const std::int32_t z0 = chunk_origin(cz);
    ColumnPlan plan;
    plan.cx = cx;
    plan.cz = cz;
    plan.seed = seed;

    const ClimateSampleGrid grid = climate_sample_grid(seed, cx, cz, 1);
    std::vector<double> lattice_levels(grid.lattice.size());
    // Worked out once, because the 3 by 3 minimum below reads the same lattice points for many
    // columns.
    for (std::size_t i = 0; i < grid.lattice.size(); ++i) lattice_levels[i] = v3_ground_height(grid.lattice[i]).height;

    const std::vector<StructureSite> footprints = chunk_column_sites(seed, x0, z0, v3_site_column(seed));
    const TreeClimateGrid tree_grid = tree_climate_grid_v3(seed, cx, cz);
    TreeSkipFn skip_tree;
    // The lambda holds the bare pointer, which is fine as build_tree_stamps uses it during this
    // call and the plan does not store it.
    if (water) skip_tree = [water](std::int32_t x, std::int32_t z) { return water->tree_near_water(x, z); };
    plan.trees = build_tree_stamps(seed, tree_grid, cx, cz, footprints, skip_tree);

    constexpr std::int32_t SIDE = 34;
    std::array<std::int32_t, SIDE * SIDE> tops{};
    std::int32_t max_top = std::numeric_limits<std::int32_t>::min();
    std::int32_t min_top = std::numeric_limits<std::int32_t>::max();
    for (std::int32_t j = 0; j < SIDE; ++j) {
        for (std::int32_t i = 0; i < SIDE; ++i) {
            const std::int32_t lx = i - 1;
            const std::int32_t lz = j - 1;
            const ClimateSample& s = grid.columns[static_cast<std::size_t>(j * SIDE + i)];
            const GroundHeight g = v3_ground_height(s);
            const Biome biome = biome_v3(s, g.height, g.valley);
            bool shaped = false;
            if (biome_row(static_cast<std::uint8_t>(biome)).shaped != 0) {
                shaped = min_skip_nan(g.height, lattice_min_3x3(lattice_levels, lx, lz)) >= 70.0;
            }
            std::int32_t top = 0;
            if (shaped) {
                // Built when the first shaped column turns up, which may be one in the surrounding
                // ring. A chunk without any leaves the profile empty and saves the 3D noise.
                if (!plan.profile) plan.profile = v3_plan_profile(seed, cx, cz);
                top = v3_shaped_top(column_profile_at(*plan.profile, lx, lz, g.height));
            } else {
                top = floor_to_i32(g.height);
            }
            std::uint8_t biome_id = static_cast<std::uint8_t>(biome);
            // The rules see the finished top and may replace top, biome and shaped flag together.
            // plan.level below still gets the height from before the cut.
            if (water) {
                const ShapedColumn cut = water->shape(lx, lz, g.height, {top, biome_id, shaped});
                top = cut.top;
                biome_id = cut.biome;
                shaped = cut.shaped;
            }
            tops[static_cast<std::size_t>(j * SIDE + i)] = top;
            // Includes the surrounding ring, unlike min_top, so max_top can lie above the highest
            // column of the chunk itself.
            max_top = std::max(max_top, top);
            if (lx >= 0 && lx < CHUNK_SIZE && lz >= 0 && lz < CHUNK_SIZE) {
                const auto col = column_index(lx, lz);
                plan.top[col] = static_cast<std::int16_t>(top);
                plan.biome[col] = biome_id;
                plan.level[col] = g.height;
                if (shaped) plan.shaped[static_cast<std::size_t>(lz)] |= 1U << lx;
                min_top = std::min(min_top, top);
            }
        }
    }
    plan.min_top = min_top;

    std::int32_t cave_top = std::numeric_limits<std::int32_t>::min();
    for (std::int32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        for (std::int32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
            std::int32_t m = std::numeric_limits<std::int32_t>::max();
            for (std::int32_t dz = 0; dz < 3; ++dz)
                for (std::int32_t dx = 0; dx < 3; ++dx)
                    m = std::min(m, tops[static_cast<std::size_t>((lz + dz) * SIDE + (lx + dx))]);
            // Caves stay four blocks under the lowest of the nine tops, so they do not break
            // through the side of a slope: a column at 70 beside one at 66 gets 62. Wet columns
            // get -60 instead, far below the ground.
            const std::int32_t ceiling = (water && water->wet(column_index(lx, lz))) ? -60 : m - 4;
            plan.cave_ceiling[column_index(lx, lz)] = static_cast<std::int16_t>(ceiling);
            cave_top = std::max(cave_top, ceiling);
        }
    }
    plan.cave_top = cave_top;

    // Needs plan.top complete, so it has to follow the loop over the columns. The water rules
    // filter the structures here, whereas the trees above kept clear of the unfiltered footprints.
    plan.structures = structure_stamps(water ? water->dry_structures(footprints) : footprints, x0, z0, plan.top);
    // Trees and structures rise above the ground, so max_top is stored after both have been
    // counted.
    for (const BlockStamp& s : plan.trees) max_top = std::max(max_top, s.y);
    for (const BlockStamp& s : plan.structures) max_top = std::max(max_top, s.y);
    plan.max_top = max_top;
    return plan;
}

}  // namespace voxel_core::worldgen
