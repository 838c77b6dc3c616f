/*
 * Gives each 1536-block terrain cell a kind, a direction and a position r, and blends nine such
 * cells into the shape fields of one column. terrain_cell_at draws a cell from hashes of the seed
 * and the cell indices and takes its kind from terrain_kind_at, which deals kinds out per 3 x 3
 * block. terrain_stage looks cells up in the layout, computes those it does not find, and weights
 * them by squared distance from the warped column, while noise is sampled at the unwarped one.
 */
#include "voxel_core/worldgen/v5_shape.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

// Negative indices wrap to large unsigned values, so the hash products below are defined modulo
// 2^64.
constexpr std::uint64_t u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }

constexpr std::int64_t TERRAIN_CELL = 1536;

// The ends are the values at r = 0 and r = 1, so lo may exceed hi: a plateau's terrace step runs
// from 10 down to 7 and is 8.5 at r = 0.5.
struct Range {
    double lo;
    double hi;
};
// Per kind: relief gain, lift, range amplitude, terrace amount, terrace step, shore steepness,
// hill amplitude. The plateau's step shrinks as r grows, hence (10, 7).
constexpr std::array<std::array<Range, 7>, 5> KIND_TABLE = {{
    {{{0.3, 0.4}, {0, 0}, {0, 0}, {0, 0}, {8, 8}, {0, 0}, {2, 3}}},
    {{{0.9, 1.0}, {4, 18}, {0, 0.2}, {0, 0}, {8, 8}, {0, 0}, {4, 5}}},
    {{{0.25, 0.25}, {-5, -5}, {0, 0}, {0, 0}, {8, 8}, {0, 0}, {1.5, 1.5}}},
    {{{0.35, 0.5}, {22, 34}, {0, 0}, {0.8, 0.9}, {10, 7}, {1, 1}, {2, 3}}},
    {{{1.1, 1.7}, {8, 14}, {0.4, 0.7}, {0, 0}, {8, 8}, {0.5, 0.5}, {6, 8}}},
}};

// Every 3 x 3 block holds exactly these nine kinds in shuffled order: two plains, three hills, one
// lowland, two plateaus and one mountains.
constexpr std::array<std::uint8_t, 9> BLOCK_KINDS = {0, 0, 1, 1, 1, 2, 3, 3, 4};
constexpr std::array<std::array<std::int64_t, 2>, 4> DIR_BASE = {{{1, 0}, {2, 1}, {1, 1}, {1, 2}}};

std::int64_t floor_div64(std::int64_t a, std::int64_t b) { return base::floor_div(a, b); }

double ridge_octave(std::uint64_t key, double p, double o) {
    const double v = lattice_noise(key, p, o);
    const double t = 1.0 - std::fabs(2.0 * v - 1.0);
    return t * t;
}

}  // namespace

TerrainKind terrain_kind_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz) {
    // The seed shifts the block grid by 0 to 2 cells on each axis: ph = 7 shifts it by 1 in x and
    // by 2 in z.
    const std::int64_t ph = static_cast<std::int64_t>(std::floor(9.0 * unit(seed ^ 0x41aafaf18fb61124ULL)));
    const std::int64_t bx = cx + ph % 3;
    const std::int64_t bz = cz + ph / 3;
    const std::int64_t gx = floor_div64(bx, 3);
    const std::int64_t gz = floor_div64(bz, 3);
    const std::uint64_t c = base::splitmix64(seed ^ (u64(gz) * K_Z) ^ 0x1893f9a9f6100eb7ULL ^ (u64(gx) * K_X)) >> 11;
    std::array<std::uint8_t, 9> p = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // Fisher-Yates from the top, each index drawn from the mixed-radix digits of c.
    std::uint64_t div = 1;
    // The first round takes c % 9, the next (c / 9) % 8, and so on. The 53 bits of c far exceed
    // the 9! = 362880 possible orders.
    for (std::uint64_t k = 8; k >= 1; --k) {
        std::swap(p[k], p[(c / div) % (k + 1)]);
        div *= k + 1;
    }
    // Floor division keeps the position within the block at 0 to 2 for negative cells too: bx = -1
    // gives gx = -1 and position 2.
    return static_cast<TerrainKind>(BLOCK_KINDS[p[static_cast<std::size_t>((bx - 3 * gx) + 3 * (bz - 3 * gz))]]);
}

TerrainCell terrain_cell_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz) {
    const std::uint64_t d = (u64(cx) * K_X) ^ (u64(cz) * K_Z) ^ seed;
    TerrainCell cell;
    cell.point = jittered_cell_point(seed, TERRAIN_CELL, 256, 203, cx, cz);
    // The low two bits of g pick a base direction and the high two bits count quarter turns. g = 6
    // takes (1, 1) and turns it once into (-1, 1).
    const std::uint32_t g = static_cast<std::uint32_t>(std::floor(16.0 * unit(d ^ 0x34f5e2a12863e30dULL)));
    std::int64_t dx = DIR_BASE[g & 3][0];
    std::int64_t dz = DIR_BASE[g & 3][1];
    for (std::uint32_t t = 0; t < (g >> 2); ++t) {
        const std::int64_t nx = -dz;
        dz = dx;
        dx = nx;
    }
    cell.dir_x = dx;
    cell.dir_z = dz;
    cell.r = unit(d ^ 0xbdee1598ebde0a0ULL);
    cell.kind = terrain_kind_at(seed, cx, cz);
    return cell;
}

double ridged(std::uint64_t seed, const TerrainCell& cell, double x, double z) {
    const double dx = static_cast<double>(cell.dir_x);
    const double dz = static_cast<double>(cell.dir_z);
    const double len = std::sqrt(dx * dx + dz * dz);
    // Dividing by len gives (2, 1) the same scale as (1, 0). Noise is stretched to 1536 blocks
    // along the direction but 512 across it, so ridges run three times longer than they are wide.
    const double p = (x * dx + z * dz) / (1536.0 * len);
    const double o = (z * dx - x * dz) / (512.0 * len);
    const double r0 = ridge_octave(seed ^ 0x1b71f622f8a48da8ULL, p, o);
    const double r1 = ridge_octave(seed ^ 0xf25af4db5efe8b3bULL, 2.0 * p, 2.0 * o);
    const double r2 = ridge_octave(seed ^ 0xc943f393c55888ceULL, 4.0 * p, 4.0 * o);
    // The octave weights 1, 0.5 and 0.25 add up to 1.75, which brings the sum back to [0, 1].
    return ((r0 + 0.5 * r1) + 0.25 * r2) / 1.75;
}

TerrainFields terrain_stage(const V5Layout& layout, std::int32_t x, std::int32_t z, std::int64_t wx, std::int64_t wz,
                            double continental) {
    const std::int64_t ccx = floor_div64(wx, TERRAIN_CELL);
    const std::int64_t ccz = floor_div64(wz, TERRAIN_CELL);
    std::array<TerrainCell, 9> cells{};
    std::array<std::int64_t, 9> d2{};
    for (std::size_t i = 0; i < 9; ++i) {
        const std::int64_t cx = ccx + NEIGHBOURS_3X3[i][0];
        const std::int64_t cz = ccz + NEIGHBOURS_3X3[i][1];
        const TerrainCell* t = layout.terrain_cells.find(cx, cz);
        cells[i] = t != nullptr ? *t : terrain_cell_at(layout.seed, cx, cz);
        const std::int64_t ex = wx - cells[i].point.x;
        const std::int64_t ez = wz - cells[i].point.z;
        d2[i] = ex * ex + ez * ez;
    }
    const std::array<double, 9> w = soft_cell_weights(d2, 512.0);
    const double fx = static_cast<double>(x);
    const double fz = static_cast<double>(z);
    TerrainFields f;
    double terrace = 0.0;
    double hills = 0.0;
    for (std::size_t i = 0; i < 9; ++i) {
        const auto& row = KIND_TABLE[static_cast<std::size_t>(cells[i].kind)];
        const double r = cells[i].r;
        f.relief_gain += w[i] * lerp(row[0].lo, row[0].hi, r);
        f.lift += w[i] * lerp(row[1].lo, row[1].hi, r);
        terrace += w[i] * lerp(row[3].lo, row[3].hi, r);
        f.terrace_step += w[i] * lerp(row[4].lo, row[4].hi, r);
        f.shore_steepness += w[i] * lerp(row[5].lo, row[5].hi, r);
        hills += w[i] * lerp(row[6].lo, row[6].hi, r);
        const double a = w[i] * lerp(row[2].lo, row[2].hi, r);
        // Plains, lowland and plateaus have a range amplitude of 0, so they skip the three noise
        // octaves. Each remaining cell adds ridges along its own direction.
        if (a > 0.0) f.range_lift += a * ridged(layout.seed, cells[i], fx, fz);
    }
    f.terrace_mix = terrace;
    if (terrace > 0.0) {
        const double gate = rotated_noise(layout.seed, layout.gate_octave, fx, fz);
        // Terraces fade in as the gate noise goes from 0.4 to 0.6: a blended amount of 0.8 becomes
        // 0.4 at a gate of 0.5.
        f.terrace_mix = terrace * smoothstep(clamp((gate - 0.4) / 0.2, 0.0, 1.0));
    }
    if (continental > -0.24999999999999997) {
        const double n1 = rotated_noise(layout.seed, layout.detail_octaves[0], fx, fz);
        const double n2 = rotated_noise(layout.seed, layout.detail_octaves[1], fx, fz);
        const double n3 = rotated_noise(layout.seed, layout.detail_octaves[2], fx, fz);
        // Each octave is moved from [0, 1] to [-1, 1], so hills both raise and lower the ground,
        // by at most the blended amplitude after the division by 1.75.
        const double s = ((2.0 * n1 - 1.0) + 0.5 * (2.0 * n2 - 1.0)) + 0.25 * (2.0 * n3 - 1.0);
        f.inland_hills = hills * s / 1.75;
    }
    return f;
}

}  // namespace voxel_core::worldgen::v5
