/*
 * Carves caves by testing a noise field against a bias that depends on height. v5_cave_mask first
 * turns away layers out of reach, then gathers pillar bits and mouth heights, and hands two
 * callbacks to walk_cave_cells: one rules out whole cells, the other decides single blocks. The
 * cell test has to accept a cell whenever a block in it could pass, so a change to the bias in one
 * callback must be matched in the other.
 */
#include "voxel_core/worldgen/v5_caves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/noise.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

bool is_mouth(const ColumnPlan& plan, std::size_t col) {
    return plan.ext && ((plan.ext->mouths[col / 32] >> (col % 32)) & 1U) != 0;
}

struct Range {
    std::int32_t lo = 0;
    std::int32_t hi = -1;  // empty when hi < lo
};

}  // namespace

// Stays at -0.5 down to y = -20, then rises by 0.0125 per block until it settles at -0.2 from y =
// -44 downwards. At y = -32 the depth is 12, which gives 12 * 0.3 / 24 - 0.5 = -0.35.
double cave_depth_bias(std::int32_t y) {
    if (y > -21) return -0.5;
    const double d = static_cast<double>(std::min(-20 - y, 24));
    return d * 0.3 / 24.0 - 0.5;
}

std::array<std::uint32_t, 32> cave_pillar_mask(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    std::array<std::uint32_t, 32> mask{};
    for (std::int32_t z = 0; z < CHUNK_SIZE; ++z)
        for (std::int32_t x = 0; x < CHUNK_SIZE; ++x)
            if (2.0 * value_noise_2d(seed, 24, chunk_origin(cx) + x, chunk_origin(cz) + z, 8) - 1.0 < -0.7)
                mask[static_cast<std::size_t>(z)] |= 1U << x;
    return mask;
}

std::vector<std::uint32_t> v5_cave_mask(const ColumnPlan& plan, std::int32_t layer) {
    const std::int32_t cy = bounded_layer(layer);
    const std::int32_t bottom = chunk_origin(cy);
    const std::int32_t chunk_top = bottom + 31;
    std::int32_t reach = plan.cave_top;
    // Mouth columns may open above cave_top, so their ceilings raise the reach before the early
    // exit; without this a layer holding just a mouth would come back empty.
    for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col)
        if (is_mouth(plan, col)) reach = std::max<std::int32_t>(reach, plan.cave_ceiling[col]);
    if (chunk_top < -60 || bottom >= reach) return {};

    std::array<std::uint32_t, 32> pillars{};
    if (bottom < -20) pillars = cave_pillar_mask(plan.seed, plan.cx, plan.cz);

    // Heights each 4 x 4 group of columns opens for its mouth columns.
    std::array<Range, 64> groups{};
    for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col) {
        if (!is_mouth(plan, col)) continue;
        Range& g = groups[(col % CHUNK_SIZE) / 4 + 8 * ((col / CHUNK_SIZE) / 4)];
        const std::int32_t lo = plan.cave_ceiling[col] - 17;
        const std::int32_t hi = plan.cave_ceiling[col] - 1;
        if (g.hi < g.lo) {
            g = {lo, hi};
        } else {
            g.lo = std::min(g.lo, lo);
            g.hi = std::max(g.hi, hi);
        }
    }

    const auto group_of = [&](std::int32_t ci, std::int32_t ck) -> const Range& {
        return groups[static_cast<std::size_t>(ci + 8 * ck)];
    };
    return walk_cave_cells(
        plan, bottom,
        [&](const CaveCell& cell, std::int32_t ci, std::int32_t cj, std::int32_t ck) {
            const std::int32_t cell_bottom = bottom + cj * 8;
            const Range& g = group_of(ci, ck);
            double cell_bias = cave_depth_bias(cell_bottom);
            // Raises the whole cell when its eight heights overlap the group's range. A ceiling of
            // 40 gives the range 23..39, so a cell covering 16..23 still counts because of its top
            // block.
            if (g.lo <= g.hi && cell_bottom <= g.hi && cell_bottom + 7 >= g.lo) cell_bias += 1.5;
            // The bias only falls with height inside a cell, so these bounds are safe.
            return cell.amin < cell_bias || cell.tunnel_may();
        },
        [&](const CaveCell& cell, std::int32_t x, std::int32_t z, std::int32_t y, double tx, double ty, double tz) {
            const std::size_t col = static_cast<std::size_t>(x + CHUNK_SIZE * z);
            const bool pillar = ((pillars[static_cast<std::size_t>(z)] >> x) & 1U) != 0;
            double bias = NEG_INF;
            // In a deep pillar column the bias stays at minus infinity, so the open-cave
            // comparison fails, yet a tunnel can still cut through the pillar.
            if (!(y <= -21 && pillar)) {
                bias = cave_depth_bias(y);
                if (is_mouth(plan, col) && y >= plan.cave_ceiling[col] - 17) bias += 1.5;
            }
            return bias > cell.field(&CaveFields::a, tx, ty, tz) || cell.tunnel_at(tx, ty, tz);
        });
}

}  // namespace voxel_core::worldgen::v5
