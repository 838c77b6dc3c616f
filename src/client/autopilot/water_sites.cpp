/*
 * Finds a river cross-section to dam or swim, or a lake with a trench to dig, from the world seed
 * alone, without reading loaded chunks. A search walks square rings of widely spaced points round
 * the spawn column, drops dry points by a plain column sample, and looks the rest up in water
 * tables that are built per chunk and kept for the length of one search. A lake hit is turned into
 * a trench toward its lowest shore; a river hit is refined column by column round the ring point.
 * The scripts call the last function every tick of their Pick stage: it starts the search once, on
 * the task pool if there is one, polls it, and sets the travel budget when a site comes back.
 */
#include "client/autopilot/water_sites.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "client/autopilot/script_state.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/lakes.hpp"
#include "voxel_core/worldgen/ring_walk.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::autopilot {
namespace {

namespace wg = voxel_core::worldgen;
using voxel_core::BlockPos;

// cos(k * 22.5 degrees); the sine of direction d is entry (d + 12) mod 16.
constexpr float COS16[16] = {1.0f,        0.9238795f,  0.70710677f,  0.38268343f, 0.0f,        -0.38268343f,
                             -0.70710677f, -0.9238795f, -1.0f,        -0.9238795f, -0.70710677f, -0.38268343f,
                             0.0f,         0.38268343f, 0.70710677f,  0.9238795f};

// The inner cast of z to unsigned matters: a negative z would otherwise sign-extend over the x
// half. Chunk (1, -1) gives 0x00000001FFFFFFFF.
std::uint64_t column_key(std::int32_t cx, std::int32_t cz) {
    return (std::uint64_t{static_cast<std::uint32_t>(cx)} << 32) | static_cast<std::uint32_t>(cz);
}

// Strict, so water level with the ground does not count. It needs only a column sample, which is
// why both searches ask it before touching a water table.
bool under_water(const wg::ColumnSample& s) { return s.has_water != 0 && s.water_level > s.height; }

std::int32_t sign_of(std::int32_t v) { return (v > 0) - (v < 0); }

// Works in 64 bits because squares of block distances leave 32 bits early: 50,000 blocks apart is
// already 2,500,000,000.
std::int64_t distance_sq(std::int64_t ax, std::int64_t az, std::int64_t bx, std::int64_t bz) {
    return (ax - bx) * (ax - bx) + (az - bz) * (az - bz);
}

// `n` columns from (x, z) a step of (sx, sz) apart, one of which is 0, as one grid.
std::vector<wg::ColumnSample> column_line(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z,
                                          std::int32_t sx, std::int32_t sz, std::int32_t n) {
    // Entry i of the result is the column i steps from the start, also for a negative step; the
    // callers index by that.
    return sx != 0 ? wg::column_sample_grid(seed, kind, x, z, n, 1, sx) : wg::column_sample_grid(seed, kind, x, z, 1, n, sz);
}

// The lowest ground of the ring 3 to 11 blocks beyond the pond's edge, rows of z outer and x
// inner; on equal heights the first column met. The square round it is sampled as one grid, which
// shares world generation's layout between its columns.
std::optional<ColumnXz> lowest_shore_column(std::uint64_t seed, WorldgenKind kind, const PondSummary& p) {
    // The inner bound is excluded and the outer included. For radius 5 they are 8 and 16, so the
    // square is 33 columns a side and a column qualifies when its squared distance is above 64 and
    // at most 256.
    const std::int64_t inner = std::int64_t{p.radius} + 3, outer = std::int64_t{p.radius} + 11;
    const auto side = static_cast<std::int32_t>(2 * outer + 1);
    const auto grid = wg::column_sample_grid(seed, kind, static_cast<std::int32_t>(p.centre_x - outer),
                                             static_cast<std::int32_t>(p.centre_z - outer), side, side, 1);
    // The loop below indexes the grid without checks, so a grid of another size ends the search
    // for a shore here.
    if (grid.size() != static_cast<std::size_t>(side) * static_cast<std::size_t>(side)) return std::nullopt;
    std::optional<ColumnXz> best;
    std::int32_t best_h = 0;
    for (std::int64_t dz = -outer; dz <= outer; ++dz) {
        for (std::int64_t dx = -outer; dx <= outer; ++dx) {
            const std::int64_t d2 = dx * dx + dz * dz;
            if (d2 <= inner * inner || d2 > outer * outer) continue;
            const std::int32_t h = grid[static_cast<std::size_t>((dz + outer) * side + dx + outer)].height;
            if (!best || h < best_h) {
                best = ColumnXz{static_cast<std::int32_t>(p.centre_x + dx), static_cast<std::int32_t>(p.centre_z + dz)};
                best_h = h;
            }
        }
    }
    return best;
}


// A higher cell first; on one layer the strip column appended earlier.
bool dig_cell_before(const BlockPos& a, std::size_t strip_a, const BlockPos& b, std::size_t strip_b) {
    if (a.y != b.y) return a.y > b.y;
    // The strip is appended from the pond outward, so each layer is dug moving away from the pond.
    return strip_a < strip_b;
}

}  // namespace

// Takes each strip column from one below the water level up to its ground. At level 63 a column of
// height 65 gives y 62 to 65, four cells, and one of height 61 gives none. An empty list is
// therefore a valid answer, a trench with nothing to dig, and differs from none, which means too
// many cells.
std::optional<std::vector<BlockPos>> trench_dig_cells(std::span<const StripColumn> strip, std::int32_t level) {
    struct Cell {
        BlockPos pos;
        std::size_t strip = 0;
    };
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < strip.size(); ++i) {
        for (std::int32_t y = level - 1; y <= strip[i].height; ++y) cells.push_back({{strip[i].x, y, strip[i].z}, i});
        // Tested after each whole column, so the list may pass the cap by part of one column
        // before it is refused.
        if (cells.size() > LAKE_TRENCH_MAX_CELLS) return std::nullopt;
    }
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return dig_cell_before(a.pos, a.strip, b.pos, b.strip); });
    std::vector<BlockPos> out;
    out.reserve(cells.size());
    for (const Cell& c : cells) out.push_back(c.pos);
    return out;
}

namespace {

// The trench from the pond's edge toward its lowest shore: a pair of columns a step, out to where
// both lie two below the water beyond the first three; none past 160 cells or without a shore.
std::optional<LakeSite> lake_site_step(std::uint64_t seed, WorldgenKind kind, const PondSummary& p) {
    const auto shore = lowest_shore_column(seed, kind, p);
    if (!shore) return std::nullopt;
    const std::int32_t dx = shore->x - p.centre_x, dz = shore->z - p.centre_z;
    // The trench runs along one axis, the one on which the shore lies farther off, with x taking
    // ties: (3, -9) gives (0, -1) and (-7, 7) gives (-1, 0). The shore is never the centre itself,
    // so the step is never zero.
    const ColumnXz step = std::abs(dx) < std::abs(dz) ? ColumnXz{0, sign_of(dz)} : ColumnXz{sign_of(dx), 0};
    const std::int32_t level = p.level;
    const std::int32_t a0x = p.centre_x + (p.radius + 1) * step.x, a0z = p.centre_z + (p.radius + 1) * step.z;
    const auto line_a = column_line(seed, kind, a0x, a0z, step.x, step.z, 11);
    // The second line is the first moved a quarter turn sideways: for step (1, 0) it lies at z +
    // 1. Both lines start one block past the radius and hold the 11 columns the loop below visits.
    const auto line_b = column_line(seed, kind, a0x - step.z, a0z + step.x, step.x, step.z, 11);
    if (line_a.size() != 11 || line_b.size() != 11) return std::nullopt;
    std::vector<StripColumn> strip;
    for (std::int32_t k = p.radius + 1; k <= p.radius + 11; ++k) {
        const std::int32_t ax = p.centre_x + k * step.x, az = p.centre_z + k * step.z;
        const std::int32_t bx = ax - step.z, bz = az + step.x;
        const std::int32_t ha = line_a[static_cast<std::size_t>(k - p.radius - 1)].height;
        const std::int32_t hb = line_b[static_cast<std::size_t>(k - p.radius - 1)].height;
        // The first three steps are kept whatever their height. From the fourth on, the first step
        // with both columns low enough ends the strip and is not added itself: at level 63 that
        // means both at 61 or lower. If none is, all 11 steps stay, 22 columns.
        if (k > p.radius + 3 && ha <= level - 2 && hb <= level - 2) break;
        strip.push_back({ax, az, ha});
        strip.push_back({bx, bz, hb});
    }
    auto dig_cells = trench_dig_cells(strip, level);
    // Too long a trench makes this lake no site, and the caller walks on to the next one.
    if (!dig_cells) return std::nullopt;
    LakeSite site;
    site.pond = p;
    site.shore_x = shore->x;
    site.shore_z = shore->z;
    site.dig_cells = std::move(*dig_cells);
    return site;
}

// The cross-section at P when it is a river column with a current, no wider than `widest` and
// far enough from every earlier centre.
std::optional<RiverSite> river_site_at(WaterTableCache& cache, std::int32_t px, std::int32_t pz,
                                       const wg::ColumnSample& s, std::int32_t widest,
                                       std::span<const ColumnXz> earlier) {
    // The cheap tests come first, since the table lookup further down may have to generate a whole
    // chunk's heights and water.
    if (!under_water(s)) return std::nullopt;
    for (const ColumnXz& q : earlier) {
        // A centre exactly at the minimum distance is still allowed.
        if (distance_sq(px, pz, q.x, q.z) < RIVER_SITE_APART_SQ) return std::nullopt;
    }
    const WaterEntry e = water_site_at(cache, px, pz);
    // The low four bits of the current are its strength. Turning away zero here also keeps the
    // division by the length below from dividing by zero.
    if (e.key_state == NO_WATER_TABLE || wg::water_kind_of(e.kind) != wg::WaterKind::River || (e.current & 15) == 0) {
        return std::nullopt;
    }
    // The high four bits are the direction in sixteenths of a turn. A current of 0x46 has
    // direction 4 and strength 6 * 0.25 = 1.5, so the flow is (0, 1.5), which is scaled to (0, 1);
    // the strength drops out.
    const std::size_t d = e.current >> 4;
    const float speed = static_cast<float>(e.current & 15) * 0.25f;
    float fx = speed * COS16[d], fz = speed * COS16[(d + 12) % 16];
    const float len = std::sqrt(fx * fx + fz * fz);
    fx /= len;
    fz /= len;
    // The section is cut along the axis nearer to square across the flow: x for a flow mostly
    // along z, otherwise z, which also takes an exact diagonal.
    const ColumnXz axis = std::abs(fx) < std::abs(fz) ? ColumnXz{1, 0} : ColumnXz{0, 1};
    // The columns from P - widest·a to P + widest·a, P at index `widest`.
    const std::int32_t w = std::max(widest, 0);
    const auto line = column_line(cache.seed(), cache.kind(), px - w * axis.x, pz - w * axis.z, axis.x, axis.z, 2 * w + 1);
    if (line.size() != static_cast<std::size_t>(2 * w + 1)) return std::nullopt;
    // Turns a signed offset from P into an index of the line; valid from -w to w only.
    const auto at = [&](std::int32_t k) -> const wg::ColumnSample& { return line[static_cast<std::size_t>(w + k)]; };
    // Counts the unbroken run of water columns on one side of P, stopping at the first dry one or
    // at `widest`. The line is just long enough for that on both sides.
    const auto reach = [&](std::int32_t sign) {
        std::int32_t n = 0;
        for (std::int32_t i = 1; i <= widest; ++i) {
            if (!under_water(at(sign * i))) break;
            n = i;
        }
        return n;
    };
    const std::int32_t c = reach(1), dd = reach(-1);
    // The width counts P as well. With `widest` 12, reaches of 5 and 6 make 12 and pass, while 5
    // and 7 make 13 and fail.
    if (c + dd + 1 > widest) return std::nullopt;
    RiverSite site;
    site.x = px;
    site.z = pz;
    site.flow_x = fx;
    site.flow_z = fz;
    site.axis_x = axis.x;
    site.axis_z = axis.z;
    site.level = s.water_level;
    // Stored as a negative offset, so the section runs from `minus_d` to `c` along the axis.
    site.minus_d = -dd;
    site.c = c;
    for (std::int32_t k = -dd; k <= c; ++k) {
        const std::int32_t x = px + k * axis.x, z = pz + k * axis.z;
        const std::int32_t h = at(k).height;
        // Fills each column from just above its bed to one above P's water level: bed 58 and level
        // 62 give y 59 to 63. The order, column by column and upward within each, is the order the
        // dam is built in; breaking runs it backwards.
        for (std::int32_t y = h + 1; y <= site.level + 1; ++y) site.cells.push_back({x, y, z});
    }
    return site;
}

// The first ring point round the centre that is a river site.
std::optional<ColumnXz> river_ring_step(WaterTableCache& cache, std::int32_t cx, std::int32_t cz, std::int32_t widest,
                                        std::span<const ColumnXz> earlier) {
    std::optional<ColumnXz> hit;
    RingSamples samples(cache.seed(), cache.kind(), cx, cz, WATER_SITE_SPACING, WATER_SITE_LIMIT_SQ);
    // The walk and the samples must share spacing and limit, because the samples leave the points
    // this walk skips unfilled. Returning true from the visitor stops the walk.
    wg::ring_walk(0, WATER_SITE_LAST_RING, WATER_SITE_SPACING, WATER_SITE_LIMIT_SQ, [&](std::int32_t dx, std::int32_t dz) {
        const std::int32_t x = cx + dx, z = cz + dz;
        if (!river_site_at(cache, x, z, samples.at(dx, dz), widest, earlier)) return false;
        hit = ColumnXz{x, z};
        return true;
    });
    return hit;
}

}  // namespace

// Gives the sample of one ring point, holding a single ring at a time. Offsets must be multiples
// of the spacing, and the reference lasts only until a point of another ring is asked for; going
// back to an earlier ring samples it again.
const wg::ColumnSample& RingSamples::at(std::int32_t dx, std::int32_t dz) {
    const std::int32_t i = dx / spacing_, j = dz / spacing_;
    const std::int32_t r = std::max(std::abs(i), std::abs(j));
    // The empty test covers the first call, when no ring has been loaded.
    if (r != ring_ || samples_.empty()) load(r);
    if (r == 0) return samples_[0];
    std::size_t k = 0;
    // A ring is stored as four sides of 2r points, each owning one corner, in the order +x, +z,
    // -x, -z. For r = 2, (2, -1) is entry 0, (2, 2) entry 3, (1, 2) entry 4 and (2, -2) the last,
    // 15. This must match the order in which the sides are loaded.
    if (i == r && j > -r) {
        k = static_cast<std::size_t>(j + r - 1);
    } else if (j == r) {
        k = static_cast<std::size_t>(2 * r + r - 1 - i);
    } else if (i == -r) {
        k = static_cast<std::size_t>(4 * r + r - 1 - j);
    } else {
        k = static_cast<std::size_t>(6 * r + i + r - 1);
    }
    return samples_[k];
}

void RingSamples::load(std::int32_t r) {
    ring_ = r;
    samples_.clear();
    const std::int32_t S = spacing_;
    if (r == 0) {
        samples_.push_back(wg::column_sample(seed_, kind_, cx_, cz_));
        return;
    }
    // Side points k = 0 .. 2r - 1 lie at (r, t) turned, t = k - r + 1 running along the side; those
    // the walk skips beyond the limit (at both ends of a side) are left unsampled.
    const std::int64_t rr = std::int64_t{r} * S;
    // Becomes the largest offset along a side that is still inside the limit; a negative limit
    // means none, so whole sides are kept. For r = 4, spacing 16 and limit 5000, 5000 - 64 * 64
    // leaves 904, which admits 16 squared but not 32 squared, so it is 1. It stays -1 when the
    // whole side is outside, and then nothing is sampled.
    std::int32_t t_max = r;
    if (limit_sq_ >= 0) {
        const std::int64_t room = limit_sq_ - rr * rr;
        t_max = -1;
        while (t_max < r && room >= 0 && std::int64_t{t_max + 1} * S * std::int64_t{t_max + 1} * S <= room) ++t_max;
    }
    const auto side = [&](std::int32_t x, std::int32_t z, std::int32_t sx, std::int32_t sz) {
        const std::size_t base = samples_.size();
        // Every side takes its full 2r entries even when few are sampled, or the index arithmetic
        // of the lookup would not hold.
        samples_.resize(base + static_cast<std::size_t>(2 * r));
        // Point k sits t = k - r + 1 along; the kept ones are |t| <= t_max.
        const std::int32_t k0 = std::max(0, r - 1 - t_max), k1 = std::min(2 * r - 1, r - 1 + t_max);
        // Long sides are sampled in pieces, the last cut to what is left. In the example above, k
        // runs from 2 to 4, offsets -1 to 1.
        for (std::int32_t k = k0; k <= k1; k += RING_PIECE_POINTS) {
            const std::int32_t n = std::min(RING_PIECE_POINTS, k1 - k + 1);
            const auto line = column_line(seed_, kind_, x + k * sx, z + k * sz, sx, sz, n);
            std::copy(line.begin(), line.end(), samples_.begin() + static_cast<std::ptrdiff_t>(base + static_cast<std::size_t>(k)));
        }
    };
    // Each side starts one step past the corner that the side before it ended on.
    side(cx_ + S * r, cz_ + S * (1 - r), 0, S);
    side(cx_ + S * (r - 1), cz_ + S * r, -S, 0);
    side(cx_ - S * r, cz_ + S * (r - 1), 0, -S);
    side(cx_ + S * (1 - r), cz_ - S * r, S, 0);
}

// Takes chunk coordinates, not block coordinates. A chunk without a water table is remembered as
// such too, so it is generated only once per cache.
const std::optional<wg::WaterTable>& WaterTableCache::table(std::int32_t cx, std::int32_t cz) {
    const auto [it, fresh] = tables_.try_emplace(column_key(cx, cz));
    if (fresh) {
        const wg::ColumnHeights heights = wg::chunk_column_heights(seed_, kind_, cx, cz);
        it->second = wg::generated_water_table(seed_, kind_, cx, cz, heights);
    }
    return it->second;
}

WaterEntry water_site_at(WaterTableCache& cache, std::int32_t x, std::int32_t z) {
    const auto& table = cache.table(voxel_core::chunk_coord_of(x), voxel_core::chunk_coord_of(z));
    WaterEntry e;
    if (!table) return e;
    const std::size_t col = voxel_core::column_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(x)),
                                                     static_cast<std::uint32_t>(voxel_core::local_coord_of(z)));
    e.kind = table->kind[col];
    e.current = table->current[col];
    // Stands for water that is not a lake, and also for a lake whose number has no entry in the
    // table's list; only a listed lake gets a key.
    e.key_state = LAKE_KEY_NONE;
    if (wg::water_kind_of(e.kind) == wg::WaterKind::Lake) {
        const std::size_t j = wg::lake_number(e.kind);
        if (j < table->lakes.size()) {
            e.key_state = LAKE_KEY_PRESENT;
            e.key_x = table->lakes[j].first;
            e.key_z = table->lakes[j].second;
        }
    }
    return e;
}

// None when the key yields no pond shape; the lake search then passes over that lake.
std::optional<PondSummary> pond_sample(std::uint64_t seed, WorldgenKind kind, std::int32_t key_x, std::int32_t key_z) {
    const auto shape = voxel_core::fluid::reservoir_pond_shape(seed, kind, key_x, key_z);
    if (!shape) return std::nullopt;
    return PondSummary{shape->cell_x,  shape->cell_z, shape->centre_x, shape->centre_z, shape->radius,
                       static_cast<std::int16_t>(shape->rim), shape->depth};
}

// Lakes are numbered from 0 in the order the walk meets them, counting only those that give a
// usable trench.
std::optional<LakeSite> find_lake_site(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz,
                                       std::uint32_t slot) {
    WaterTableCache cache(seed, kind);
    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    std::uint32_t good = 0;
    std::optional<LakeSite> current;
    RingSamples samples(seed, kind, cx, cz, WATER_SITE_SPACING, WATER_SITE_LIMIT_SQ);
    const bool ended = wg::ring_walk(0, WATER_SITE_LAST_RING, WATER_SITE_SPACING, WATER_SITE_LIMIT_SQ,
                                     [&](std::int32_t dx, std::int32_t dz) {
        const std::int32_t x = cx + dx, z = cz + dz;
        if (!under_water(samples.at(dx, dz))) return false;
        const WaterEntry e = water_site_at(cache, x, z);
        if (e.key_state != LAKE_KEY_PRESENT) return false;
        const std::pair key{e.key_x, e.key_z};
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
        // Noted before the lake is judged, so one that fails is not tried again at each further
        // ring point that falls in it.
        seen.push_back(key);
        const auto pond = pond_sample(seed, kind, e.key_x, e.key_z);
        current = pond ? lake_site_step(seed, kind, *pond) : std::nullopt;
        if (!current) return false;
        // Stops at lake number `slot`: with slot 1 the first good lake makes 1 > 1, which is
        // false, and the second makes 2 > 1.
        return ++good > slot;
    });
    // Without a stop there were too few good lakes, and `current` may still hold an earlier one,
    // which must not be returned.
    if (!ended) return std::nullopt;
    return current;
}

// Works in two passes: the coarse ring walk finds some river column, then every column of the 33 x
// 33 square round it is tried. Both share one cache, so the chunks they have in common are
// generated once.
std::optional<RiverSite> find_river_site(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz,
                                         std::int32_t widest, std::span<const ColumnXz> earlier) {
    WaterTableCache cache(seed, kind);
    const auto hit = river_ring_step(cache, cx, cz, widest, earlier);
    if (!hit) return std::nullopt;
    const auto grid = wg::column_sample_grid(seed, kind, hit->x - 16, hit->z - 16, 33, 33, 1);
    if (grid.size() != 33 * 33) return std::nullopt;
    // Grid indices are rows of z, x inside: the order equal distances keep.
    std::vector<std::size_t> order(grid.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto column = [&](std::size_t i) {
        // Undoes the row order: index 34 is row 1, column 1, and the hit itself is index 16 * 33 +
        // 16 = 544.
        return ColumnXz{hit->x - 16 + static_cast<std::int32_t>(i % 33), hit->z - 16 + static_cast<std::int32_t>(i / 33)};
    };
    // Nearness is measured to the search centre, not to the ring hit, so the site may lie up to 16
    // blocks nearer on each axis than the point that led to it.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const ColumnXz pa = column(a), pb = column(b);
        return distance_sq(pa.x, pa.z, cx, cz) < distance_sq(pb.x, pb.z, cx, cz);
    });
    for (const std::size_t i : order) {
        const ColumnXz p = column(i);
        if (auto site = river_site_at(cache, p.x, p.z, grid[i], widest, earlier)) return site;
    }
    return std::nullopt;
}

// Counts from 0. Each round searches afresh from the centre with the sites found so far kept at a
// distance, so the work grows with `n`; the first round that finds nothing ends it with none.
std::optional<RiverSite> find_nth_river_site(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz,
                                             std::int32_t widest, std::uint32_t n) {
    std::vector<ColumnXz> earlier;
    for (std::uint32_t i = 0;; ++i) {
        auto site = find_river_site(seed, kind, cx, cz, widest, earlier);
        if (!site || i == n) return site;
        earlier.push_back({site->x, site->z});
    }
}

// The answer is in ticks, compared with the time spent in a stage. The fixed part leaves room even
// for a site close by: 1000 m gives 5760 + 5871 = 11631.
std::uint32_t site_travel_budget(float distance_m) {
    return 5760 + static_cast<std::uint32_t>(std::trunc(64.0f * distance_m / 10.9f));
}

// For a lake this is the first cell to be dug, or the pond's centre when there is nothing to dig,
// the same column the drain script flies to. None means the search found no site.
std::optional<ColumnXz> water_site_target(const WaterSitePick& pick) {
    if (pick.river) return ColumnXz{pick.river->x, pick.river->z};
    if (!pick.lake) return std::nullopt;
    if (!pick.lake->dig_cells.empty()) return ColumnXz{pick.lake->dig_cells.front().x, pick.lake->dig_cells.front().z};
    return ColumnXz{pick.lake->pond.centre_x, pick.lake->pond.centre_z};
}

// Reads only the query and touches no script state, which lets it run on a pool thread while the
// script goes on.
WaterSearchResult run_water_search(const WaterSearch& q) {
    WaterSearchResult r;
    if (q.lake) {
        r.lake = find_lake_site(q.seed, q.kind, q.x, q.z, q.slot);
    } else {
        r.river = find_nth_river_site(q.seed, q.kind, q.x, q.z, q.widest, q.slot);
    }
    return r;
}

// Three answers: none while the search runs, false when there is no site, true when one is stored
// in the state and the travel budget is set.
std::optional<bool> pick_water_site(ScriptState& s, Xz spawn, Xz player, std::int32_t widest, bool lake,
                                    engine::TaskPool* pool) {
    WaterSitePick& pick = s.water;
    // Goes by the kind recorded when the search began, since the result may arrive many ticks
    // later.
    const auto take = [&](WaterSearchResult r) {
        if (pick.lake_search) {
            pick.lake = std::move(r.lake);
        } else {
            pick.river = std::move(r.river);
        }
    };
    // Starts the search on the first call only; the spawn, width and lake arguments of later calls
    // are not read.
    if (!pick.picked) {
        pick.picked = true;
        pick.lake_search = lake;
        // A world whose generator is not known has no sites to offer.
        if (!pick.world_kind) {
            take({});
        } else {
            // Floored rather than cut, so a spawn at x -0.5 searches round column -1, not 0.
            const WaterSearch q{pick.world_seed,
                                *pick.world_kind,
                                base::saturating_cast<std::int32_t>(std::floor(spawn.x)),
                                base::saturating_cast<std::int32_t>(std::floor(spawn.z)),
                                widest,
                                s.water_site_slot,
                                lake};
            if (pool) {
                // The query is captured by value because the task outlives this call. Without a
                // pool the search runs to its end inside this call instead.
                pick.running = std::make_shared<engine::Task<WaterSearchResult>>(
                    pool->spawn([q] { return run_water_search(q); }));
            } else {
                take(run_water_search(q));
            }
        }
    }
    if (pick.running) {
        auto done = pick.running->poll();
        if (!done) return std::nullopt;
        // Dropping the finished task sends later calls straight to the stored result.
        pick.running.reset();
        take(std::move(*done));
    }
    const auto target = water_site_target(pick);
    // The travel budget keeps its old value in this case.
    if (!target) return false;
    const float dx = static_cast<float>(target->x) + 0.5f - player.x, dz = static_cast<float>(target->z) + 0.5f - player.z;
    // Measured from where the player stands now to the centre of the target column, not from the
    // spawn the search was centred on.
    s.travel_budget = site_travel_budget(std::sqrt(dx * dx + dz * dz));
    return true;
}

}  // namespace client::autopilot
