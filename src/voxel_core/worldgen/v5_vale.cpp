/*
 * Works out how far river valleys and pit lakes lower or raise the ground at a column; a positive
 * sink lowers it. vale_table_for lays out empty slots for a rectangle, and vale_sink_at fills a
 * slot through vale_cell_build when a column first needs it, then has vale_sink_in measure the
 * column against that cell's water. Columns outside the table get a temporary cell built by the
 * same function, so they differ in cost but not in result.
 */
#include "voxel_core/worldgen/v5_vale.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/valley.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

std::int64_t cell_of(std::int64_t v) { return base::floor_div<std::int64_t>(v, RIVER_CELL); }

// Falls from 1 at t = 0 to 0 at t = 1 and is level at both ends. Callers must limit t to that
// range, as the curve rises again beyond it: t = 1.5 gives 1.
double smooth_fade(double t) { return 1.0 - t * t * (3.0 - 2.0 * t); }

}  // namespace

ValeTable vale_table_for(std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1) {
    ValeTable t;
    t.cx0 = cell_of(std::int64_t{x0} - 8);
    t.cz0 = cell_of(std::int64_t{z0} - 8);
    const std::int64_t nx = cell_of(std::int64_t{x1} + 8) - t.cx0 + 1;
    const std::int64_t nz = cell_of(std::int64_t{z1} + 8) - t.cz0 + 1;
    // Each side is checked before the product to keep the multiplication small. A reversed or
    // oversized rectangle gets no cells, and columns then build theirs on demand.
    if (nx > 0 && nz > 0 && nx <= VALE_TABLE_LIMIT && nz <= VALE_TABLE_LIMIT && nx * nz <= VALE_TABLE_LIMIT) {
        t.nx = nx;
        t.nz = nz;
        t.cells.assign(static_cast<std::size_t>(nx * nz), std::nullopt);
    }
    return t;
}

ValeCell vale_cell_build(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    ValeCell c;
    c.segments[0] = valley_at(true, seed, cx, cz, FilterPlain{});
    for (std::size_t i = 0; i < SIDE_STEPS.size(); ++i) {
        // Unsigned addition wraps at the edge of the 32-bit range, where signed addition would be
        // undefined.
        const auto nx = static_cast<std::int32_t>(static_cast<std::uint32_t>(cx) + static_cast<std::uint32_t>(SIDE_STEPS[i][0]));
        const auto nz = static_cast<std::int32_t>(static_cast<std::uint32_t>(cz) + static_cast<std::uint32_t>(SIDE_STEPS[i][1]));
        std::optional<RiverSegment> s = valley_at(true, seed, nx, nz, FilterPlain{});
        // A neighbour's valley counts only if its b end lies in this cell, so valleys that lead
        // elsewhere are dropped.
        if (s && cell_of(s->b_x) == cx && cell_of(s->b_z) == cz) c.segments[i + 1] = std::move(s);
    }
    c.lake = pit_lake_at(1, seed, cx, cz);
    return c;
}

double vale_sink_in(const ValeCell& cell, std::int32_t x, std::int32_t z, const V5Sample& sample) {
    double cut = 0.0;
    double fill = 0.0;
    // Base height and ground without sink, computed once and only for columns near water.
    bool have_base = false;
    double h = 0.0;
    double g = 0.0;
    const auto base = [&] {
        if (have_base) return;
        const V5BaseHeight b = v5_base_height(sample);
        h = b.height;
        g = clamp(h + b.inland * (max_of(h, 63.0) - h), 8.0, 176.0);
        have_base = true;
    };
    for (const std::optional<RiverSegment>& slot : cell.segments) {
        if (!slot) continue;
        const RiverSegment& s = *slot;
        const std::int64_t hw = s.half_width;
        // One block more than the farthest effect, 3 * hw + 100 from the segment: hw = 3 gives 110
        // against 109. The box therefore skips no column that the exact distance would keep.
        const std::int64_t u = 3 * hw + 101;
        if (x < std::int64_t{std::min(s.a_x, s.b_x)} - u || x > std::int64_t{std::max(s.a_x, s.b_x)} + u ||
            z < std::int64_t{std::min(s.a_z, s.b_z)} - u || z > std::int64_t{std::max(s.a_z, s.b_z)} + u) {
            continue;
        }
        // Doubled coordinates keep column centres whole. For a segment from (0, 0) to (10, 0),
        // column (4, 3) has px = 9, pz = 7 and t2 = 90, below 2 * 100; cross is -70, sq is 49 and
        // dist is 3.5. A segment of zero length has t2 = 0 and takes the first branch, so len_sq
        // never divides as zero.
        const std::int64_t px = 2 * (std::int64_t{x} - s.a_x) + 1;
        const std::int64_t pz = 2 * (std::int64_t{z} - s.a_z) + 1;
        const std::int64_t dx = std::int64_t{s.b_x} - s.a_x;
        const std::int64_t dz = std::int64_t{s.b_z} - s.a_z;
        const std::int64_t t2 = px * dx + pz * dz;
        double sq = 0.0;
        if (t2 <= 0) {
            sq = static_cast<double>(px * px + pz * pz);
        } else if (t2 < 2 * s.len_sq) {
            const double cross = static_cast<double>(px * dz - pz * dx);
            sq = cross * cross / static_cast<double>(s.len_sq);
        } else {
            const std::int64_t qx = px - 2 * dx;
            const std::int64_t qz = pz - 2 * dz;
            sq = static_cast<double>(qx * qx + qz * qz);
        }
        const double dist = std::sqrt(sq) / 2.0;
        const double e = max_of(dist - static_cast<double>(hw), 0.0);
        const std::int32_t bank = segment_level_at(s, t2) + s.bank_rise;
        const double reach = static_cast<double>(2 * hw + 4);
        if (e >= reach + 96.0) continue;
        base();
        const double diff = h - bank;
        // For hw = 3 and diff = 10, width is 60 and reach is 10, so e = 40 is halfway, f is 0.5
        // and the cut is 5. The cap of 96 matches the skip above, where f would be 0 anyway.
        const double width = std::min(3.0 * std::abs(diff) + static_cast<double>(2 * hw + 24), 96.0);
        const double f = smooth_fade(clamp((e - reach) / width, 0.0, 1.0));
        // Taking the maximum keeps overlapping valleys from adding up to a deeper cut than the
        // strongest one asks for.
        cut = max_of(cut, max_of(diff, 0.0) * f);
        // Sea-level rivers leave the sea floor alone.
        if (!(bank == 63 && g < 62.0)) fill = max_of(fill, max_of(-diff, 0.0) * f);
    }
    if (cell.lake) {
        const LakeSite& l = *cell.lake;
        const double ddx = static_cast<double>(std::int64_t{x} - l.centre_x);
        const double ddz = static_cast<double>(std::int64_t{z} - l.centre_z);
        const double e = max_of(std::sqrt(ddx * ddx + ddz * ddz) - (static_cast<double>(l.radius) + 3.0), 0.0);
        if (e < 80.0) {
            base();
            const std::int64_t rim = std::int64_t{l.level} + 1;
            if (!(rim == 63 && g < 62.0)) {
                const double diff = h - static_cast<double>(rim);
                const double width = std::min(3.0 * std::abs(diff) + 24.0, 80.0);
                const double f = smooth_fade(std::min(e / width, 1.0));
                // Lakes only fill and never cut. Ground 8 below the rim gives a width of 48, so at
                // e = 24 it rises by 4.
                fill = max_of(fill, max_of(-diff, 0.0) * f);
            }
        }
    }
    return cut - fill;
}

double vale_sink_at(V5Layout& layout, std::int32_t x, std::int32_t z, const V5Sample& sample) {
    const std::int64_t cx = cell_of(x);
    const std::int64_t cz = cell_of(z);
    if (std::optional<ValeCell>* slot = layout.vale_cells.find(cx, cz)) {
        // An empty slot means not built yet, which differs from a built cell without water, so dry
        // cells are built only once too.
        if (!*slot) *slot = vale_cell_build(layout.seed, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
        return vale_sink_in(**slot, x, z, sample);
    }
    return vale_sink_in(vale_cell_build(layout.seed, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)), x,
                        z, sample);
}

}  // namespace voxel_core::worldgen::v5
