/*
 * Decides which blocks of one 32-block-high chunk are carved into caves. Three noise fields are
 * sampled on a coarse lattice and interpolated per block: field a opens a block when it falls
 * below a bias that depends on depth, and b and c open it when both are close to zero. Mouth
 * columns raise the bias just under their ceiling, pillars switch off the field a test deep down,
 * and whole cells are skipped when their corner values rule out carving.
 */
#include "voxel_core/worldgen/v5/caves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/noise.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

bool is_mouth(const ColumnPlan& plan, std::size_t col) {
    // A plan without the ext part has no mouths. There is one word per z row and one bit per x.
    return plan.ext && ((plan.ext->mouths[col / 32] >> (col % 32)) & 1U) != 0;
}

struct Range {
    std::int32_t lo = 0;
    std::int32_t hi = -1;  // empty when hi < lo
};

}  // namespace

double cave_depth_bias(std::int32_t y) {
    if (y > -21) return -0.5;
    // The bias climbs from -0.4875 at y = -21 to -0.2 at y = -44 and stays there below, so deeper
    // blocks open more easily.
    const double d = static_cast<double>(std::min(-20 - y, 24));
    return d * 0.3 / 24.0 - 0.5;
}

std::array<std::uint32_t, 32> cave_pillar_mask(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    std::array<std::uint32_t, 32> mask{};
    for (std::int32_t z = 0; z < 32; ++z)
        for (std::int32_t x = 0; x < 32; ++x)
            if (2.0 * value_noise_2d(seed, 24, cx * 32 + x, cz * 32 + z, 8) - 1.0 < -0.7)
                mask[static_cast<std::size_t>(z)] |= 1U << x;
    return mask;
}

std::vector<std::uint32_t> v5_cave_mask(const ColumnPlan& plan, std::int32_t layer) {
    const std::int32_t cy = bounded_layer(layer);
    const std::int32_t bottom = cy * 32;
    const std::int32_t chunk_top = bottom + 31;
    std::int32_t reach = plan.cave_top;
    for (std::size_t col = 0; col < 1024; ++col)
        if (is_mouth(plan, col)) reach = std::max<std::int32_t>(reach, plan.cave_ceiling[col]);
    // Nothing is carved below -60 or from a ceiling upwards, so layers wholly outside that span
    // return at once. Mouth ceilings were added to the reach first because they may lie above
    // cave_top.
    if (chunk_top < -60 || bottom >= reach) return {};

    const std::uint64_t seed = plan.seed;
    const std::int32_t wx = plan.cx * 32;
    const std::int32_t wz = plan.cz * 32;
    // 9 x 5 x 9 lattice, i fastest, then j, then k.
    std::vector<CaveFields> lat(405);
    for (std::int32_t k = 0; k < 9; ++k)
        for (std::int32_t j = 0; j < 5; ++j)
            for (std::int32_t i = 0; i < 9; ++i)
                lat[static_cast<std::size_t>(i + 9 * j + 45 * k)] = cave_fields_at(seed, wx + 4 * i, bottom + 8 * j, wz + 4 * k);
    std::array<std::uint32_t, 32> pillars{};
    // Pillars matter only at y <= -21; higher chunks keep the zero mask.
    if (bottom < -20) pillars = cave_pillar_mask(seed, plan.cx, plan.cz);

    // Heights each 4 x 4 group of columns opens for its mouth columns.
    std::array<Range, 64> groups{};
    for (std::size_t col = 0; col < 1024; ++col) {
        if (!is_mouth(plan, col)) continue;
        Range& g = groups[(col % 32) / 4 + 8 * ((col / 32) / 4)];
        const std::int32_t lo = plan.cave_ceiling[col] - 17;
        const std::int32_t hi = plan.cave_ceiling[col] - 1;
        // The first mouth replaces the empty default; merging with it would stretch the range to
        // include 0. The merged range may cover heights that no single column opens, which is
        // harmless because the block loop tests each column again.
        if (g.hi < g.lo) {
            g = {lo, hi};
        } else {
            g.lo = std::min(g.lo, lo);
            g.hi = std::max(g.hi, hi);
        }
    }

    std::vector<std::uint32_t> mask(1024, 0);
    bool any = false;
    for (std::int32_t ck = 0; ck < 8; ++ck) {
        for (std::int32_t cj = 0; cj < 4; ++cj) {
            for (std::int32_t ci = 0; ci < 8; ++ci) {
                const std::int32_t cell_bottom = bottom + cj * 8;
                const Range& g = groups[static_cast<std::size_t>(ci + 8 * ck)];
                // The bias at the cell's lowest block is the largest one in the cell, before any
                // mouth bonus.
                double cell_bias = cave_depth_bias(cell_bottom);
                if (g.lo <= g.hi && cell_bottom <= g.hi && cell_bottom + 7 >= g.lo) cell_bias += 1.5;
                CaveFields corner[2][2][2];  // [dk][dj][di]
                double amin = INF, bmin = INF, bmax = -INF, cmin = INF, cmax = -INF;
                for (int dk = 0; dk < 2; ++dk)
                    for (int dj = 0; dj < 2; ++dj)
                        for (int di = 0; di < 2; ++di) {
                            const CaveFields& f = lat[static_cast<std::size_t>((ci + di) + 9 * (cj + dj) + 45 * (ck + dk))];
                            corner[dk][dj][di] = f;
                            amin = std::min(amin, f.a);
                            bmin = std::min(bmin, f.b);
                            bmax = std::max(bmax, f.b);
                            cmin = std::min(cmin, f.c);
                            cmax = std::max(cmax, f.c);
                        }
                // The bias only falls with height inside a cell, so these bounds are safe.
                const bool a_may = amin < cell_bias;
                // Interpolated values stay between the corner extremes, so a cell whose b or c
                // range misses the band from -0.12 to 0.12 can't carve through that test; bmin =
                // 0.2 is enough to rule it out.
                const bool bc_may = bmin < 0.12 && bmax > -0.12 && cmin < 0.12 && cmax > -0.12;
                if (!a_may && !bc_may) continue;
                for (std::int32_t lz = 0; lz < 4; ++lz) {
                    const double tz = static_cast<double>(lz) / 4.0;
                    for (std::int32_t lx = 0; lx < 4; ++lx) {
                        const double tx = static_cast<double>(lx) / 4.0;
                        const std::int32_t x = ci * 4 + lx;
                        const std::int32_t z = ck * 4 + lz;
                        const std::size_t col = static_cast<std::size_t>(x + 32 * z);
                        const bool pillar = ((pillars[static_cast<std::size_t>(z)] >> x) & 1U) != 0;
                        const bool mouth = is_mouth(plan, col);
                        for (std::int32_t ly = 0; ly < 8; ++ly) {
                            const double ty = static_cast<double>(ly) / 8.0;
                            const std::int32_t y = cell_bottom + ly;
                            if (y < -60 || y >= plan.cave_ceiling[col]) continue;
                            // Interpolates one field along x, then y, then z. It runs on demand,
                            // so b and c cost nothing for blocks already opened by a.
                            auto field = [&](double CaveFields::*m) {
                                double along_y[2];
                                for (int dk = 0; dk < 2; ++dk) {
                                    const double x0 = lerp(corner[dk][0][0].*m, corner[dk][0][1].*m, tx);
                                    const double x1 = lerp(corner[dk][1][0].*m, corner[dk][1][1].*m, tx);
                                    along_y[dk] = lerp(x0, x1, ty);
                                }
                                return lerp(along_y[0], along_y[1], tz);
                            };
                            // Minus infinity makes the field a test fail inside a pillar, but the
                            // b and c test below can still cut through it.
                            double bias = NEG_INF;
                            if (!(y <= -21 && pillar)) {
                                bias = cave_depth_bias(y);
                                // Covers the 17 blocks under the ceiling: for a ceiling of 70 that
                                // is y = 53 to 69, where the bias rises from -0.5 to 1.
                                if (mouth && y >= plan.cave_ceiling[col] - 17) bias += 1.5;
                            }
                            bool carve = bias > field(&CaveFields::a);
                            if (!carve) {
                                const double b = field(&CaveFields::b);
                                if (std::fabs(b) < 0.12) carve = std::fabs(field(&CaveFields::c)) < 0.12;
                            }
                            if (carve) {
                                // The bit is the height within the chunk: cj = 2 and ly = 5 set
                                // bit 21.
                                mask[col] |= 1U << (cj * 8 + ly);
                                any = true;
                            }
                        }
                    }
                }
            }
        }
    }
    // An uncarved chunk yields an empty vector and not 1024 zero words, so callers must check for
    // that before indexing.
    if (!any) return {};
    return mask;
}

}  // namespace voxel_core::worldgen::v5
