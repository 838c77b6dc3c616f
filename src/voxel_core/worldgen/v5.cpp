/*
 * Answers ground queries for terrain-v5: samples, ground levels, slopes, step edges, far tree
 * marks and tiles of value noise. A level query turns a sample, climate data plus a vale sink,
 * into a height through v5_ground_level; slopes are then derived from the four lattice heights
 * around a column. The layout carries two caches that these queries fill as they go: an optional
 * coarse grid, and a small table of recent samples for columns the grid doesn't cover. Because
 * queries write to the layout, concurrent calls on one layout need outside locking.
 */
#include "voxel_core/worldgen/v5.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/trees.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

// Index of the grid slot of lattice cell (x >> 2, z >> 2), or -1 outside the grid.
std::int64_t grid_index(const CoarseGrid& g, std::int32_t x, std::int32_t z) {
    // The shift rounds down, so x = -1 falls in cell -1 and not in cell 0. Subtracting in 64 bits
    // keeps distant coordinates from overflowing before the range check.
    const std::int64_t i = std::int64_t{x >> 2} - g.gx0;
    const std::int64_t j = std::int64_t{z >> 2} - g.gz0;
    if (i < 0 || j < 0 || i >= g.nx || j >= g.nz) return -1;
    return i + j * g.nx;
}

// NaN marks a grid height that has not been computed yet; it is the one value that differs from
// itself.
bool is_nan(double v) { return v != v; }

V5Sample compute(V5Layout& layout, std::int32_t x, std::int32_t z) {
    V5Sample s = v5_compute_sample(layout, x, z);
    // The sink is derived from the finished sample, so it has to come second.
    if (!layout.vale_removed) s.sink = vale_sink_at(layout, x, z, s);
    return s;
}

}  // namespace

V5Sample v5_sample(V5Layout& layout, std::int32_t x, std::int32_t z) {
    if (layout.grid) {
        const std::int64_t k = grid_index(*layout.grid, x, z);
        if (k >= 0) {
            auto& slot = layout.grid->samples[static_cast<std::size_t>(k)];
            if (!slot) slot = compute(layout, x, z);
            return *slot;
        }
    }
    // Bits 2 and 3 of z and x pick one of 16 slots: x = 20, z = 8 gives 8 | 1 = 9. Columns 16
    // apart share a slot, as do those within one 4-block cell, so the full coordinates are
    // compared before a hit counts and a miss overwrites the slot.
    RecentSample& r = layout.recent[static_cast<std::size_t>((z & 12) | ((x >> 2) & 3))];
    if (r.filled && r.x == x && r.z == z) return r.sample;
    const V5Sample s = compute(layout, x, z);
    r = {true, x, z, s};
    return s;
}

double v5_ground_level(const V5Sample& s) {
    const V5BaseHeight b = v5_base_height(s);
    double g = b.height - s.sink;
    // Inland ground below 63 is pulled up towards 63 by the inland weight: g = 50 with weight 0.5
    // becomes 56.5. Ground at 63 or above is unchanged.
    if (b.inland != 0.0) g = g + b.inland * (max_of(g, 63.0) - g);
    return clamp(g, 8.0, 176.0);
}

double v5_lattice_height(V5Layout& layout, std::int32_t x, std::int32_t z) {
    if (layout.grid) {
        const std::int64_t k = grid_index(*layout.grid, x, z);
        if (k >= 0) {
            const double cached = layout.grid->heights[static_cast<std::size_t>(k)];
            if (!is_nan(cached)) return cached;
            // The sample may grow the layout's tables; index the heights again afterwards.
            const double h = v5_ground_level(v5_sample(layout, x, z));
            layout.grid->heights[static_cast<std::size_t>(k)] = h;
            return h;
        }
    }
    return v5_ground_level(v5_sample(layout, x, z));
}

GridCorners v5_grid_corners(V5Layout& layout, std::int32_t x, std::int32_t z) {
    GridCorners c;
    // Masking gives the offset inside the cell for negative coordinates too: x = 7 and x = -1 both
    // yield 0.75.
    c.fx = static_cast<double>(x & 3) / 4.0;
    c.fz = static_cast<double>(z & 3) / 4.0;
    if (layout.grid) {
        const CoarseGrid& g = *layout.grid;
        const std::int64_t i = std::int64_t{x >> 2} - g.gx0;
        const std::int64_t j = std::int64_t{z >> 2} - g.gz0;
        // The fast path needs the next lattice row and column inside the grid as well, and only
        // reads. If one corner is still NaN, the slow path below computes and stores the missing
        // heights and takes the others from the cache.
        if (i >= 0 && j >= 0 && i + 1 < g.nx && j + 1 < g.nz) {
            const auto at = [&](std::int64_t a, std::int64_t b) { return g.heights[static_cast<std::size_t>(a + b * g.nx)]; };
            const double h00 = at(i, j);
            const double h10 = at(i + 1, j);
            const double h01 = at(i, j + 1);
            const double h11 = at(i + 1, j + 1);
            if (!is_nan(h00) && !is_nan(h10) && !is_nan(h01) && !is_nan(h11)) {
                c.h00 = h00;
                c.h10 = h10;
                c.h01 = h01;
                c.h11 = h11;
                return c;
            }
        }
    }
    const std::int32_t X = x & ~3;
    const std::int32_t Z = z & ~3;
    c.h00 = v5_lattice_height(layout, X, Z);
    c.h10 = v5_lattice_height(layout, wrap_add(X, 4), Z);
    c.h01 = v5_lattice_height(layout, X, wrap_add(Z, 4));
    c.h11 = v5_lattice_height(layout, wrap_add(X, 4), wrap_add(Z, 4));
    return c;
}

namespace {

// Each axis difference is blended between the two opposite cell edges, and 0.25 turns a rise over
// 4 blocks into a rise per block: corners 60, 60 at the low x and 64, 64 at the high x give a
// slope of 1.
double slope_of(const GridCorners& c) {
    const double dz = (1.0 - c.fx) * (c.h01 - c.h00) + c.fx * (c.h11 - c.h10);
    const double dx = (1.0 - c.fz) * (c.h10 - c.h00) + c.fz * (c.h11 - c.h01);
    return std::sqrt(dx * dx + dz * dz) * 0.25;
}

}  // namespace

double v5_grid_slope(V5Layout& layout, std::int32_t x, std::int32_t z) {
    return slope_of(v5_grid_corners(layout, x, z));
}

bool v5_step_edge_at(V5Layout& layout, std::int32_t x, std::int32_t z) {
    const GridCorners c = v5_grid_corners(layout, x, z);
    // max_of keeps its first operand when the comparison meets a NaN.
    const double ex = max_of(std::fabs(c.h10 - c.h00), std::fabs(c.h11 - c.h01));
    const double ez = max_of(std::fabs(c.h01 - c.h00), std::fabs(c.h11 - c.h10));
    // The blended differences can't exceed the larger edge difference on each axis, so this is an
    // upper bound on the slope. It rejects flat cells early; the limit sits just under 0.5 to
    // leave room for rounding.
    if (std::sqrt(ex * ex + ez * ez) * 0.25 < 0.499999999) return false;
    const double s = slope_of(c);
    // Written as a negated range so that a NaN slope is rejected too. The column itself must be
    // moderately sloped, and one of its neighbours 4 blocks away must be steep, at 1.2 or more.
    if (!(s >= 0.5 && s < 1.2)) return false;
    const std::array<std::array<std::int32_t, 2>, 4> around = {{
        {wrap_add(x, 4), z}, {wrap_add(x, -4), z}, {x, wrap_add(z, 4)}, {x, wrap_add(z, -4)},
    }};
    for (const auto& p : around)
        if (v5_grid_slope(layout, p[0], p[1]) >= 1.2) return true;
    return false;
}

void v5_grid_store(V5Layout& layout, std::int32_t chunk_x, std::int32_t chunk_z, const std::array<double, 121>& values) {
    if (!layout.grid) return;
    CoarseGrid& g = *layout.grid;
    for (std::int64_t k = 0; k < 121; ++k) {
        // Lattice index 8 * chunk_x - 1 is block 32 * chunk_x - 4. For chunk 0 the entries run
        // from lattice -1 to 9, blocks -4 to 36, so adjacent chunks overlap and the later store
        // wins.
        const std::int64_t i = 8 * std::int64_t{chunk_x} - 1 + k % 11 - g.gx0;
        const std::int64_t j = 8 * std::int64_t{chunk_z} - 1 + k / 11 - g.gz0;
        if (i < 0 || j < 0 || i >= g.nx || j >= g.nz) continue;
        g.heights[static_cast<std::size_t>(i + j * g.nx)] = values[static_cast<std::size_t>(k)];
    }
}

std::vector<double> v5_heights_at(std::uint64_t seed, std::span<const ColumnXZ> points) {
    assert(!points.empty() && points.size() <= 8 && "v5_heights_at takes 1 to 8 points");
    std::int32_t x0 = points[0].x;
    std::int32_t z0 = points[0].z;
    std::int32_t x1 = x0;
    std::int32_t z1 = z0;
    for (const ColumnXZ& p : points) {
        x0 = std::min(x0, p.x);
        z0 = std::min(z0, p.z);
        x1 = std::max(x1, p.x);
        z1 = std::max(z1, p.z);
    }
    // Node heights feed the vales, so these samples never carry a vale sink.
    V5Layout layout = v5_build_layout(seed, x0, z0, x1, z1, false);
    layout.vale_removed = true;
    std::vector<double> out;
    out.reserve(points.size());
    for (const ColumnXZ& p : points) {
        // Calls the raw sampler and not v5_sample, which bypasses both caches and the sink step.
        V5Sample s = v5_compute_sample(layout, p.x, p.z);
        s.sink = 0.0;
        out.push_back(v5_ground_level(s));
    }
    return out;
}

std::vector<FarTree> v5_far_trees(std::uint8_t kind, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                  std::int32_t count_x, std::int32_t count_z, std::int32_t step) {
    std::vector<FarTree> out;
    if (kind != static_cast<std::uint8_t>(WorldgenKind::TerrainV5) || count_x <= 0 || count_z <= 0) return out;
    // Columns wrap like every i32 coordinate sum of world generation.
    const auto column = [step](std::int32_t b0, std::int32_t i) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(b0) +
                                         static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(i));
    };
    const std::int32_t xa = column(x0, count_x - 1);
    const std::int32_t za = column(z0, count_z - 1);
    const std::int64_t count = std::int64_t{count_x} * count_z;
    // Widened before abs so that the smallest 32-bit step has a magnitude.
    const bool dense = std::abs(std::int64_t{step}) < 9 && count > 1;
    V5Layout layout = v5_build_layout(seed, std::min(x0, xa), std::min(z0, za), std::max(x0, xa), std::max(z0, za), dense);
    const V5LatticeFn lattice = [&layout](std::int32_t lx, std::int32_t lz) { return v5_sample(layout, lx, lz); };
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int32_t x = column(x0, static_cast<std::int32_t>(i % count_x));
        const std::int32_t z = column(z0, static_cast<std::int32_t>(i / count_x));
        const V5Sample s = climate_at_column(lattice, x, z);
        const double g = v5_ground_level(s);
        const TreeClimate tc = tree_climate_v5(s, biome_v5(s, g), floor_to_i32(g));
        FarTree t;
        t.leaf = tc.leaf_block;
        t.tree_kind = tc.kind;
        // When no tree is allowed, the mark stays 0 but keeps the kind and leaf block of the
        // climate.
        if (tc.allowed != 0) {
            bool sparse = false;
            switch (tc.kind) {
                case 4: {
                    const double v = value_noise_2d(seed, 230, x, z, 64);
                    // Noise of 0.4 and up is full forest, below 0.3 is bare, and the band between
                    // is decided per block of columns further down.
                    if (v >= 0.4) t = {1, 7, 0};
                    else if (v < 0.3) t = {0, 7, 0};
                    else sparse = true;
                    break;
                }
                case 5: {
                    const double v = value_noise_2d(seed, 230, x, z, 64);
                    if (v > 0.85) t = {1, 7, 0};
                    else sparse = true;
                    break;
                }
                case 9: t = {1, 9, 0}; break;
                default: t = {0, tc.kind, 0}; break;
            }
            if (sparse) {
                // One decision per 8 x 8 block of columns.
                const std::uint64_t key = seed ^ 0xa385ce278e03bc3dULL ^ (sext(x >> 3) * K_X) ^ (sext(z >> 3) * K_Z);
                t = {unit(key) < 0.35 ? 1u : 0u, 6, 0};
            }
            // The assignments above reset the leaf to 0, so it is restored here, before the low
            // temperature bands override it for standing trees.
            t.leaf = tc.leaf_block;
            if (t.tree != 0 && tc.temp_band < 2) t.leaf = block::LEAVES;
        }
        out.push_back(t);
    }
    return out;
}

NoiseTile noise_tile(std::uint64_t seed, std::uint64_t layer, std::int32_t x0, std::int32_t z0, std::int32_t cell) {
    assert(cell > 0 && cell % 32 == 0 && x0 % 32 == 0 && z0 % 32 == 0);
    // The 32 x 32 columns lie in one lattice cell, so its four corners are hashed once.
    const auto [c00, c10, c01, c11] = lattice_corners(seed, layer, base::floor_div(x0, cell), base::floor_div(z0, cell));
    // With corner and cell both multiples of 32, the offset is at most cell - 32, so rx + 31 stays
    // in the cell. For x0 = -32 and cell 64 the cell is -1 and the offsets run from 32 to 63.
    const std::int32_t rx = base::floor_mod(x0, cell);
    const std::int32_t rz = base::floor_mod(z0, cell);
    NoiseTile t;
    for (std::int32_t i = 0; i < 32; ++i) {
        const double sx = noise_fade(static_cast<double>(rx + i) / static_cast<double>(cell));
        // Blending along x here leaves at() a single blend along z per column.
        t.lower[static_cast<std::size_t>(i)] = lerp(c00, c10, sx);
        t.upper[static_cast<std::size_t>(i)] = lerp(c01, c11, sx);
        t.fade[static_cast<std::size_t>(i)] = noise_fade(static_cast<double>(rz + i) / static_cast<double>(cell));
    }
    return t;
}

}  // namespace voxel_core::worldgen::v5
