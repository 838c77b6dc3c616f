/*
 * Turns a column plan into the blocks of one chunk. A fill clamps the layer, returns plain air
 * above the plan's highest top, builds a cave mask, and then either takes a shortcut for rock
 * buried under every top or walks the columns cell by cell. Shaped columns ask a density profile
 * whether a cell is solid, while the others compare with their top. Decoration follows the
 * terrain, and the tree and structure stamps come last, so they win over both.
 */
#include "voxel_core/worldgen/plan.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/invariant.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v5_caves.hpp"
#include "voxel_core/worldgen/v5_decorate.hpp"

namespace voxel_core::worldgen {

ColumnProfile column_profile_at(const std::vector<double>& profile, std::int32_t x, std::int32_t z, double level) {
    assert(profile.size() == PLAN_PROFILE_SIZE);
    // Lattice point 0 lies at local -4 and points are 4 apart, so x 5 falls between points 2 and 3
    // at fraction 0.25.
    const auto ix = static_cast<std::size_t>(base::floor_div(x + 4, 4));
    const auto iz = static_cast<std::size_t>(base::floor_div(z + 4, 4));
    const double fx = static_cast<double>(base::floor_mod(x, 4)) / 4.0;
    const double fz = static_cast<double>(base::floor_mod(z, 4)) / 4.0;
    ColumnProfile out;
    out.level = level;
    auto at = [&](std::size_t xi, std::size_t zi, std::size_t yi) { return profile.at(zi * 187 + xi * 17 + yi); };
    for (std::size_t k = 0; k < 17; ++k) {
        const double a = lerp(at(ix, iz, k), at(ix + 1, iz, k), fx);
        const double b = lerp(at(ix, iz + 1, k), at(ix + 1, iz + 1, k), fx);
        out.p[k] = lerp(a, b, fz);
    }
    return out;
}

double lattice_min_3x3(const std::vector<double>& values, std::int32_t x, std::int32_t z) {
    // Adding 6 instead of 4 rounds to the nearest point: x 1 picks the point at 0, x 2 the one at
    // 4. For x -1..32 the index stays in 1..9, so the 3x3 block fits the lattice.
    const std::int32_t ix = base::floor_div(x + 6, 4);
    const std::int32_t iz = base::floor_div(z + 6, 4);
    double m = std::numeric_limits<double>::quiet_NaN();
    for (std::int32_t j = iz - 1; j <= iz + 1; ++j) {
        for (std::int32_t i = ix - 1; i <= ix + 1; ++i) {
            m = min_skip_nan(m, values.at(static_cast<std::size_t>(j * 11 + i)));
        }
    }
    return m != m ? INF : m;
}

std::array<std::uint16_t, 2> column_blocks(const ColumnPlan& plan, std::size_t col) {
    if (plan.blocks) return (*plan.blocks)[col];
    const std::int32_t top = plan.top[col];
    if (top < 48) return {block::GRAVEL, block::STONE};
    if (top < 62) return {block::SAND, block::SANDSTONE};
    if (plan.biome[col] == static_cast<std::uint8_t>(Biome::Mountains) && top > 150) return {block::SNOW, block::DIRT};
    const BiomeRow& row = biome_row(plan.biome[col]);
    return {row.top_block, row.filler_block};
}

// Near the level the profile shifts the surface: with level 80, y 84 is solid if the value halfway
// between p[2] and p[3] exceeds 4. Below 64, or more than 16 from the level, only the level
// counts, and there y equal to it is solid.
bool plan_density_solid(const ColumnProfile& prof, std::int32_t y) {
    const double yd = static_cast<double>(y);
    if (y < 64 || std::fabs(yd - prof.level) > 16.0) return yd <= prof.level;
    const auto k = static_cast<std::size_t>((y - 64) / 8);
    const double pk = prof.p[k];
    const double pk1 = prof.p[std::min<std::size_t>(k + 1, 16)];
    return prof.level - yd + pk + static_cast<double>(y % 8) * 0.125 * (pk1 - pk) > 0.0;
}

// More than 16 above the level plan_density_solid finds no solid cell, so nothing higher needs a
// look. Searching downwards finds the top of an overhang, not the ground beneath it; 63 is
// returned untested.
std::int32_t shaped_top_by(const ColumnProfile& prof, DensityTest solid) {
    const std::int32_t start = std::min(floor_to_i32(prof.level + 16.0), 191);
    for (std::int32_t y = start; y >= 64; --y)
        if (solid(prof, y)) return y;
    return 63;
}

std::uint16_t stable_filler(std::uint16_t top) {
    switch (top) {
        case block::SAND: return block::SANDSTONE;
        case block::GRAVEL: return block::STONE;
        case block::SNOW: return block::DIRT;
        case block::MUD: return block::DIRT;
        case block::RED_SAND: return block::RED_SANDSTONE;
        default: return top;
    }
}

CaveFields cave_fields_at(std::uint64_t seed, std::int32_t x, std::int32_t y, std::int32_t z) {
    CaveFields f;
    f.a = 0.7 * value_noise_3d(seed, 32, x, y, z, 64, 32) + 0.3 * value_noise_3d(seed, 33, x, y, z, 16, 16);
    f.b = value_noise_3d(seed, 34, x, y, z, 48, 24);
    f.c = value_noise_3d(seed, 35, x, y, z, 48, 24);
    return f;
}

// The last point on each axis lies 32 blocks from the first, on the next chunk's first point. Both
// chunks compute the same value there, so caves run on across the border.
std::vector<CaveFields> cave_lattice(std::uint64_t seed, std::int32_t wx, std::int32_t bottom, std::int32_t wz) {
    std::vector<CaveFields> lat(405);
    for (std::int32_t k = 0; k < 9; ++k)
        for (std::int32_t j = 0; j < 5; ++j)
            for (std::int32_t i = 0; i < 9; ++i)
                lat[static_cast<std::size_t>(i + 9 * j + 45 * k)] = cave_fields_at(seed, wx + 4 * i, bottom + 8 * j, wz + 4 * k);
    return lat;
}

// A blend of corners stays within their minimum and maximum, so the ranges gathered here let a
// whole cell be skipped. ci and ck end at 7 and cj at 3, since the far corners read one index
// further.
CaveCell cave_cell(const std::vector<CaveFields>& lattice, std::int32_t ci, std::int32_t cj, std::int32_t ck) {
    CaveCell cell;
    cell.amin = INF;
    cell.bmin = INF;
    cell.bmax = -INF;
    cell.cmin = INF;
    cell.cmax = -INF;
    for (int dk = 0; dk < 2; ++dk)
        for (int dj = 0; dj < 2; ++dj)
            for (int di = 0; di < 2; ++di) {
                const CaveFields& f = lattice[static_cast<std::size_t>((ci + di) + 9 * (cj + dj) + 45 * (ck + dk))];
                cell.corner[dk][dj][di] = f;
                cell.amin = std::min(cell.amin, f.a);
                cell.bmin = std::min(cell.bmin, f.b);
                cell.bmax = std::max(cell.bmax, f.b);
                cell.cmin = std::min(cell.cmin, f.c);
                cell.cmax = std::max(cell.cmax, f.c);
            }
    return cell;
}

double CaveCell::field(double CaveFields::*m, double tx, double ty, double tz) const {
    double along_y[2];
    for (int dk = 0; dk < 2; ++dk) {
        const double x0 = lerp(corner[dk][0][0].*m, corner[dk][0][1].*m, tx);
        const double x1 = lerp(corner[dk][1][0].*m, corner[dk][1][1].*m, tx);
        along_y[dk] = lerp(x0, x1, ty);
    }
    return lerp(along_y[0], along_y[1], tz);
}

// Necessary but not sufficient, as b and c may cross the band at different places. A cell with b
// in 0.2..0.5 is ruled out because bmin is not under 0.12.
bool CaveCell::tunnel_may() const { return bmin < 0.12 && bmax > -0.12 && cmin < 0.12 && cmax > -0.12; }

// Where b is near zero is a thin sheet, and the same holds for c; both are small only where the
// sheets cross, which leaves a winding tube.
bool CaveCell::tunnel_at(double tx, double ty, double tz) const {
    return std::fabs(field(&CaveFields::b, tx, ty, tz)) < 0.12 && std::fabs(field(&CaveFields::c, tx, ty, tz)) < 0.12;
}

std::vector<std::uint32_t> v3_cave_mask(const ColumnPlan& plan, std::int32_t layer) {
    const std::int32_t cy = bounded_layer(layer);
    const std::int32_t bottom = chunk_origin(cy);
    const std::int32_t chunk_top = bottom + CHUNK_SIZE - 1;
    // The walk carves from y -60 up to the cave ceilings, so a chunk outside that span needs no
    // lattice: layer -3 ends at y -65. cave_top must be at least the highest cave_ceiling, or
    // caves would be lost here.
    if (chunk_top < -60 || bottom >= plan.cave_top) return {};
    return walk_cave_cells(
        plan, bottom,
        [](const CaveCell& cell, std::int32_t, std::int32_t, std::int32_t) { return cell.amin < -0.5 || cell.tunnel_may(); },
        [](const CaveCell& cell, std::int32_t, std::int32_t, std::int32_t, double tx, double ty, double tz) {
            return cell.field(&CaveFields::a, tx, ty, tz) < -0.5 || cell.tunnel_at(tx, ty, tz);
        });
}

void apply_block_stamps(const ColumnPlan& plan, std::int32_t ox, std::int32_t oy, std::int32_t oz,
                        std::vector<std::uint16_t>& blocks) {
    auto write = [&](const std::vector<BlockStamp>& list) {
        for (const BlockStamp& s : list) {
            const std::int64_t lx = static_cast<std::int64_t>(s.x) - ox;
            const std::int64_t ly = static_cast<std::int64_t>(s.y) - oy;
            const std::int64_t lz = static_cast<std::int64_t>(s.z) - oz;
            if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE || lz < 0 || lz >= CHUNK_SIZE) continue;
            blocks[cell_index(lx, ly, lz)] = s.block;
        }
    };
    // Structures come second and replace tree blocks in the same cell.
    write(plan.trees);
    write(plan.structures);
}

namespace {

// The deep rock of a column cell at y (at least three blocks under its top `top`).
using DeepRockFn = std::uint16_t (*)(const ColumnPlan& plan, std::size_t col, std::int32_t top, std::int32_t y);

std::uint16_t plain_stone(const ColumnPlan&, std::size_t, std::int32_t, std::int32_t) { return block::STONE; }

std::uint16_t layered_rock(const ColumnPlan& plan, std::size_t col, std::int32_t top, std::int32_t y) {
    const std::uint8_t rock = plan.ext->rock[col];
    // The rock byte packs both values read here: 0x94 gives a deepslate limit of 9 - 8 = 1 from
    // the high four bits and kind 1 from bits 2 and 3.
    const std::int32_t deepslate = (rock >> 4) - 8;
    const std::int32_t kind = (rock >> 2) & 3;
    const std::int32_t tuff = plan.ext->tuff[col];
    // The tuff band is nine blocks high and shows only under the deepslate limit; tuff 10 puts it
    // at y -34..-26.
    if (y < deepslate) return (y >= tuff - 44 && y <= tuff - 36) ? block::TUFF : block::DEEPSLATE;
    if (kind == 2 && top < 110 && y >= top - 14) return block::SANDSTONE;
    return kind == 1 ? block::GRANITE : block::STONE;
}

bool near_surface(const ColumnPlan& plan, std::int32_t chunk_top) {
    // Cells at or under min_top - 3 are deep rock in every column, so a chunk ending there is all
    // deep. Above y 63 shaped columns can have gaps under their top and need the cell by cell
    // test.
    return plan.min_top - 3 < chunk_top || (chunk_top > 63 && plan.profile.has_value());
}

// Terrain, caves and deep rock of every column of the chunk, before stamps.
std::vector<std::uint16_t> fill_columns(const ColumnPlan& plan, std::int32_t bottom, const std::vector<std::uint32_t>& mask,
                                        DeepRockFn deep) {
    const std::int32_t chunk_top = bottom + CHUNK_SIZE - 1;
    std::vector<std::uint16_t> blocks(CHUNK_VOLUME, block::AIR);
    for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col) {
        const auto x = static_cast<std::int32_t>(col % CHUNK_SIZE);
        const auto z = static_cast<std::int32_t>(col / CHUNK_SIZE);
        const std::int32_t top = plan.top[col];
        auto [t_block, f_block] = column_blocks(plan, col);
        const bool shaped = plan.is_shaped(col);
        ColumnProfile prof;
        if (shaped) {
            assert(plan.profile.has_value());
            prof = column_profile_at(*plan.profile, x, z, plan.level[col]);
            const bool loose = t_block == block::SAND || t_block == block::GRAVEL || t_block == block::SNOW ||
                               t_block == block::MUD || t_block == block::RED_SAND;
            // The top block appears only in the chunk that holds top. A loose one needs four solid
            // cells under it; over a thinner overhang it is swapped for its stable form.
            if (top >= bottom && top <= chunk_top && loose) {
                bool all_solid = true;
                for (std::int32_t d = 1; d <= 4; ++d) all_solid = all_solid && plan_density_solid(prof, top - d);
                if (!all_solid) t_block = stable_filler(t_block);
            }
        }
        const std::uint32_t carved = mask.empty() ? 0U : mask[col];
        for (std::int32_t ly = 0; ly < CHUNK_SIZE; ++ly) {
            if ((carved >> ly) & 1U) continue;
            const std::int32_t y = bottom + ly;
            const bool solid = shaped ? plan_density_solid(prof, y) : y <= top;
            if (!solid) continue;
            // Depth counts from top, not from the nearest air above: top - 1 and top - 2 are
            // filler, and a ledge far under an overhang is deep rock.
            std::uint16_t id = f_block;
            if (y == top) id = t_block;
            else if (y <= top - 3) id = deep(plan, col, top, y);
            blocks[col + CHUNK_COLUMNS * static_cast<std::size_t>(ly)] = id;
        }
    }
    return blocks;
}

// The one block of an array that holds a single id, as a uniform chunk.
ChunkBlocks collapse_uniform(std::vector<std::uint16_t> blocks) {
    if (std::all_of(blocks.begin(), blocks.end(), [&](std::uint16_t b) { return b == blocks.front(); }))
        return ChunkBlocks::filled(blocks.front());
    return ChunkBlocks{std::nullopt, std::move(blocks)};
}

}  // namespace

ChunkBlocks fill_chunk_v3_blocks(const ColumnPlan& plan, std::int32_t layer) {
    if (plan.ext) return fill_chunk_from_plan(plan, layer, false);
    const std::int32_t cy = bounded_layer(layer);
    const std::int32_t bottom = chunk_origin(cy);
    // This return comes before the stamps, so max_top has to reach the highest stamp as well as
    // the terrain.
    if (plan.max_top < bottom) return ChunkBlocks::filled(block::AIR);
    const std::vector<std::uint32_t> mask = v3_cave_mask(plan, cy);
    if (mask.empty() && !near_surface(plan, bottom + CHUNK_SIZE - 1)) return ChunkBlocks::filled(block::STONE);
    ChunkBlocks out{std::nullopt, fill_columns(plan, bottom, mask, plain_stone)};
    apply_block_stamps(plan, chunk_origin(plan.cx), bottom, chunk_origin(plan.cz), out.blocks);
    return out;
}

ChunkBlocks fill_chunk_from_plan(const ColumnPlan& plan, std::int32_t layer, bool decorate) {
    check_invariant(plan.ext.has_value(), "terrain-v5 columns carry their Ext");
    const std::int32_t cy = bounded_layer(layer);
    const std::int32_t bottom = chunk_origin(cy);
    if (plan.max_top < bottom) return ChunkBlocks::filled(block::AIR);
    const std::vector<std::uint32_t> mask = v5::v5_cave_mask(plan, cy);
    // Deep rock varies by column and height, so a buried chunk is still filled cell by cell: i
    // 2050 is column 2 at height 2.
    if (mask.empty() && !near_surface(plan, bottom + CHUNK_SIZE - 1)) {
        std::vector<std::uint16_t> blocks(CHUNK_VOLUME);
        for (std::size_t i = 0; i < CHUNK_VOLUME; ++i) {
            const std::size_t col = i % CHUNK_COLUMNS;
            blocks[i] = layered_rock(plan, col, plan.top[col], bottom + static_cast<std::int32_t>(i / CHUNK_COLUMNS));
        }
        // Ores go in before the uniformity test, which has to see them.
        if (decorate) v5::place_ores_v5(plan.seed, plan.cx, cy, plan.cz, blocks);
        return collapse_uniform(std::move(blocks));
    }
    std::vector<std::uint16_t> blocks = fill_columns(plan, bottom, mask, layered_rock);
    if (decorate) v5::decorate_chunk_v5(plan, plan.cx, cy, plan.cz, mask, blocks);
    apply_block_stamps(plan, chunk_origin(plan.cx), bottom, chunk_origin(plan.cz), blocks);
    return ChunkBlocks{std::nullopt, std::move(blocks)};
}

}  // namespace voxel_core::worldgen
