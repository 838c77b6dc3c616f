/*
 * Measures one block column against river segments in integer arithmetic and folds the results
 * into a single river sample. The distance step yields d4 and t2; t2 then gives the water level
 * and the position along the segment, and d4 the bank distance, with t2 joining in near a coast.
 * river_column_at runs these steps for the segments whose box holds the column and merges bank
 * data and water data separately.
 */
#include "voxel_core/worldgen/valley.hpp"

#include <algorithm>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/fmath.hpp"

namespace voxel_core::worldgen {
namespace {

// t2 / (2 * len) is the distance from A in blocks; the clamp gives columns beyond either end the
// first or last block.
std::int64_t along_of(const RiverSegment& s, std::int64_t t2) {
    return std::clamp<std::int64_t>(base::floor_div<std::int64_t>(t2, 2 * s.len), 0, s.len - 1);
}

}  // namespace

// Doubled coordinates keep the column centre, which lies at half a block, an integer. For A (0,
// 0), B (10, 0) and column (3, 2), e = 7 and f = 5, so t2 = 70 and d4 = 2500 / 100 = 25, four
// times 2.5 squared.
SegmentDistance segment_distance(const RiverSegment& s, std::int32_t x, std::int32_t z) {
    const std::int64_t dx = static_cast<std::int64_t>(s.b_x) - s.a_x;
    const std::int64_t dz = static_cast<std::int64_t>(s.b_z) - s.a_z;
    const std::int64_t e = 2 * (static_cast<std::int64_t>(x) - s.a_x) + 1;
    const std::int64_t f = 2 * (static_cast<std::int64_t>(z) - s.a_z) + 1;
    SegmentDistance out;
    out.t2 = e * dx + f * dz;
    if (out.t2 <= 0) {
        out.d4 = e * e + f * f;
    } else if (out.t2 >= 2 * s.len_sq) {
        const std::int64_t ex = e - 2 * dx;
        const std::int64_t fz = f - 2 * dz;
        out.d4 = ex * ex + fz * fz;
    } else {
        // Squaring this product can overflow 64 bits, hence the wider type until the division.
        const i128 cross = static_cast<i128>(e) * dz - static_cast<i128>(f) * dx;
        out.d4 = static_cast<std::int64_t>(cross * cross / s.len_sq);
    }
    return out;
}

std::int32_t segment_along(const RiverSegment& s, std::int32_t x, std::int32_t z) {
    return static_cast<std::int32_t>(along_of(s, segment_distance(s, x, z).t2));
}

std::int32_t segment_level_at(const RiverSegment& s, std::int64_t t2) {
    const std::int64_t drop = std::max<std::int64_t>(0, static_cast<std::int64_t>(s.bed_a) - s.bed_b);
    // The level holds bed_a up to the fall, then loses one block per block of distance: from 70 to
    // 67 with the fall at 40, distance 39 gives 70, 40 gives 69 and 42 gives 67.
    if (s.fall) {
        const std::int64_t p = base::floor_div<std::int64_t>(t2 - 2 * static_cast<std::int64_t>(*s.fall) * s.len,
                                                             2 * s.len) + 1;
        return static_cast<std::int32_t>(s.bed_a - std::clamp<std::int64_t>(p, 0, drop));
    }
    // Without a fall the first 32 blocks keep bed_a, and the slope ends c blocks from A.
    std::int64_t c = s.len - s.lake_margin;
    if (s.land_reach) c = std::min(c, std::max<std::int64_t>(*s.land_reach - 64, drop < 2 ? 33 : drop + 32));
    const std::int64_t a = t2 - 64 * s.len;
    if (a <= 0) return s.bed_a;
    // Since a is positive here, a c of 32 or less returns bed_b before b can divide by zero.
    const std::int64_t b = 2 * (c - 32) * s.len;
    if (a >= b) return s.bed_b;
    return static_cast<std::int32_t>(s.bed_a +
                                     base::floor_div<std::int64_t>(a * (static_cast<std::int64_t>(s.bed_b) - s.bed_a), b));
}

SegmentEdge segment_edge(const RiverSegment& s, std::int64_t d4, std::int64_t t2) {
    // Half width 3 and a centre 4.5 blocks from the line give r = 9, sv = -3 and edge 1. An sv of
    // 0 gives edge 0, which counts as bank.
    if (!s.coast) {
        const std::int64_t r = isqrt_i64(d4);
        const std::int64_t sv = 2 * static_cast<std::int64_t>(s.half_width) - r;
        return {base::floor_div<std::int64_t>(-sv, 2), 4 * sv};
    }
    const std::int64_t c = static_cast<std::int64_t>(*s.coast) - along_of(s, t2);
    // The channel widens from 64 to 8 blocks before the coast and stays wide until 16 past it. At
    // k = 56 a half width of 3 blocks becomes 64 eighths, or 8 blocks.
    const std::int64_t k = c < -16 ? 0 : std::min<std::int64_t>(56, std::max<std::int64_t>(0, 64 - c));
    const std::int64_t hw8 = 8 * static_cast<std::int64_t>(s.half_width);
    const std::int64_t w = hw8 + (hw8 + 16) * k / 56;
    const std::int64_t sv = w - isqrt_i64(16 * d4);
    return {base::floor_div<std::int64_t>(-sv, 8), sv};
}

RiverColumn river_column_at(const std::vector<RiverSegment>& segments, std::int32_t x, std::int32_t z) {
    RiverColumn out;
    bool held = false;
    bool at_sea = false;
    std::int32_t level_min = std::numeric_limits<std::int32_t>::max();
    std::int32_t bed_min = std::numeric_limits<std::int32_t>::max();
    for (const RiverSegment& s : segments) {
        if (x < s.min_x || x > s.max_x || z < s.min_z || z > s.max_z) continue;
        const SegmentDistance d = segment_distance(s, x, z);
        const SegmentEdge ed = segment_edge(s, d.d4, d.t2);
        if (ed.edge > 27) continue;
        const std::int32_t edge = static_cast<std::int32_t>(ed.edge);
        const std::int32_t level = segment_level_at(s, d.t2);
        out.min_edge = std::min(out.min_edge, edge);
        if (edge >= 0) {
            const std::int32_t v = level + s.bank_rise;
            if (edge < out.near_edge || (edge == out.near_edge && v < out.near_bank)) {
                out.near_edge = edge;
                out.near_bank = v;
            }
            if (edge < 6) out.bank_top = std::max(out.bank_top, v);
            continue;
        }
        const std::int64_t along = along_of(s, d.t2);
        std::int32_t bed = 0;
        bool sea_here = false;
        if (!s.coast || static_cast<std::int64_t>(*s.coast) - along < -16) {
            bed = level - s.depth;
            sea_here = level == 62 && s.mouth != 0 && (!s.coast || along >= *s.coast);
        } else {
            const std::int64_t m = *s.coast;
            const std::int64_t k = std::min<std::int64_t>(56, std::max<std::int64_t>(0, 64 - (m - along)));
            const std::int64_t floor_bed = level - s.depth + (static_cast<std::int64_t>(s.depth) - 1) * k / 56;
            const std::int64_t sv = std::max<std::int64_t>(ed.inside8, 8);
            // From one block inside the edge the bed sinks 5 blocks per 4 inward, until floor_bed
            // stops it.
            const std::int64_t slope_bed = level - 1 - ((5 * sv - 40) >> 5);
            bed = static_cast<std::int32_t>(std::max(slope_bed, floor_bed));
            sea_here = level == 62 && s.mouth != 0 && along >= m;
        }
        level_min = std::min(level_min, level);
        bed_min = std::min(bed_min, bed);
        at_sea = at_sea || sea_here;
        // The nearest segment names the column's river, while level and bed are the lowest of the
        // segments that flood it. Equal distances go to the smaller A, not to the earlier list
        // entry.
        const bool better = !held || d.d4 < out.in_dist4 ||
                            (d.d4 == out.in_dist4 && (s.a_x < out.in_a_x || (s.a_x == out.in_a_x && s.a_z < out.in_a_z)));
        if (better) {
            out.in_dist4 = d.d4;
            out.in_a_x = s.a_x;
            out.in_a_z = s.a_z;
            out.in_cell_x = s.cell_x;
            out.in_cell_z = s.cell_z;
            out.along = static_cast<std::int32_t>(along);
            out.in_style = s.style;
        }
        held = true;
    }
    if (held) {
        out.water_level = level_min;
        out.bed = bed_min;
        out.water = (level_min == 62 && at_sea) ? RiverWater::Sea : RiverWater::River;
    }
    return out;
}

}  // namespace voxel_core::worldgen
