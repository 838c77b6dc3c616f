/*
 * Derives ponds from the seed and a grid cell, so any thread rebuilds the same pond without stored
 * world data. Each kind first yields a candidate from hashes and terrain, which then has to keep
 * its distance from rivers and other water. The kinds yield in a fixed order: springs give way to
 * lakes, side ponds to lakes and springs, basins to all three. That order also keeps the lookups
 * free of cycles, since a kind asks only for finished ponds of kinds ahead of it. Results,
 * including the absence of a pond, are memoised per thread.
 */
#include "voxel_core/worldgen/v5_ponds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/valley.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

// Keeps candidates apart from finished ponds, and one kind from another, when they share a cell.
// The hash shifts the value by 61 bits, so it has to stay below 8.
enum class Tag : std::uint8_t { BasinCandidate = 0, Basin = 1, Spring = 2, SideCandidate = 3, Side = 4 };

struct MemoKey {
    std::uint64_t seed;
    Tag tag;
    std::int32_t a;
    std::int32_t b;
    friend bool operator==(const MemoKey&, const MemoKey&) = default;
};

// The tag overlaps the top bits of `a`, so different keys can mix to the same hash; the equality
// over all four fields tells them apart.
struct MemoKeyHash {
    std::size_t operator()(const MemoKey& k) const {
        return static_cast<std::size_t>(base::splitmix64(k.seed ^ (low32(k.a) << 32 | low32(k.b)) ^
                                                   (std::uint64_t{static_cast<std::uint8_t>(k.tag)} << 61)));
    }
};

using Memo = std::unordered_map<MemoKey, std::optional<PondSite>, MemoKeyHash>;

// One memo per thread needs no lock, at the price of each thread computing its own entries.
Memo& thread_memo() {
    thread_local Memo memo;
    return memo;
}

// Looks the key up, else computes and stores it. The memo is not touched while computing, since a
// pond's checks look other ponds up (and may empty the memo).
template <class F>
std::optional<PondSite> memoised(Tag tag, std::uint64_t seed, std::int32_t a, std::int32_t b, F&& compute) {
    const MemoKey key{seed, tag, a, b};
    {
        const Memo& memo = thread_memo();
        // Returns a copy, so a result outlives a later clearing of the memo. A stored nullopt is a
        // hit as well, which spares empty cells a second computation.
        if (const auto it = memo.find(key); it != memo.end()) return it->second;
    }
    const std::optional<PondSite> site = compute();
    Memo& memo = thread_memo();
    // Clearing everything costs only recomputation, because each entry follows from its key alone.
    if (memo.size() >= POND_MEMO_LIMIT) memo.clear();
    memo.insert_or_assign(key, site);
    return site;
}

// Basins and springs share the first tag and differ through the seed: basins use seed and seed ^
// 1, springs seed ^ 2. Side ponds have their own tag and so can reuse seed and seed ^ 1.
constexpr std::uint8_t POND_TAG = 0xE8;
constexpr std::uint8_t SIDE_TAG = 0xEA;

// Three SplitMix64 rounds over the seed, the cell and a tag byte above the 32-bit b.
std::uint64_t chain(std::uint64_t s, std::int32_t a, std::int32_t b, std::uint8_t t) {
    const std::uint64_t s1 = base::splitmix64(s) ^ low32(a);
    const std::uint64_t s2 = base::splitmix64(s1) ^ (std::uint64_t{t} << 32 | low32(b));
    return base::splitmix64(s2);
}

// Saturates instead of wrapping, so a rectangle at the edge of the world is cut off there rather
// than turned inside out.
std::int32_t to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

BlockRect around(std::int32_t x, std::int32_t z, std::int64_t margin) {
    return {to_i32(std::int64_t{x} - margin), to_i32(std::int64_t{z} - margin), to_i32(std::int64_t{x} + margin),
            to_i32(std::int64_t{z} + margin)};
}

// In 128 bits: across the whole i32 range the square of a difference overflows 64 bits.
i128 centre_distance_sq(const PondSite& p, std::int32_t x, std::int32_t z) {
    const i128 dx = i128{x} - p.centre_x;
    const i128 dz = i128{z} - p.centre_z;
    return dx * dx + dz * dz;
}

// The box reaches radius + 8 blocks from the centre, borders included: a pond of radius 10 at x =
// 100 covers 82 to 118. The 64-bit margin widens the sums, so they cannot overflow.
bool box_overlaps(const PondSite& p, const BlockRect& r) {
    const std::int64_t m = std::int64_t{p.radius} + 8;
    return r.x1 >= p.centre_x - m && r.z1 >= p.centre_z - m && p.centre_x + m >= r.x0 && p.centre_z + m >= r.z0;
}

bool same_id(const PondSite& p, std::int32_t cell_x, std::int32_t cell_z) {
    return p.cell_x == cell_x && p.cell_z == cell_z;
}

// Floor division keeps cells even across zero: with 96-block cells, -1 belongs to cell -1, where
// truncation would give 0.
std::int64_t cell_of(std::int64_t v, std::int64_t offset, std::int64_t cell) {
    return base::floor_div<std::int64_t>(v + offset, cell);
}

// The ponds that `pond` gives over cells [cx0, cx1] x [cz0, cz1] whose box overlaps the rectangle.
template <class F>
std::vector<PondSite> ponds_over(std::uint64_t seed, const BlockRect& r, std::int64_t cx0, std::int64_t cz0,
                                 std::int64_t cx1, std::int64_t cz1, F&& pond) {
    std::vector<PondSite> out;
    for (std::int64_t cz = cz0; cz <= cz1; ++cz)
        for (std::int64_t cx = cx0; cx <= cx1; ++cx)
            if (const auto p = pond(seed, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
                p && box_overlaps(*p, r))
                out.push_back(*p);
    return out;
}

// The cell range only has to be wide enough for every spring box that can reach the rectangle;
// ponds_over drops the surplus. A spring's radius is at most 8, so its box reaches at most 16
// blocks from node A.
std::vector<PondSite> springs_in(std::uint64_t seed, const BlockRect& r) {
    return ponds_over(seed, r, cell_of(r.x0, -256, RIVER_CELL), cell_of(r.z0, -256, RIVER_CELL),
                      cell_of(r.x1, -128, RIVER_CELL), cell_of(r.z1, -128, RIVER_CELL), spring_pond);
}

// The range is wider than for springs because a side pond lies beside the middle of its segment,
// away from the nodes.
std::vector<PondSite> sides_in(std::uint64_t seed, const BlockRect& r) {
    return ponds_over(seed, r, cell_of(r.x0, -384, RIVER_CELL), cell_of(r.z0, -384, RIVER_CELL),
                      cell_of(r.x1, 384, RIVER_CELL), cell_of(r.z1, 384, RIVER_CELL), side_pond);
}

// These overloads let clear_of take lists of lakes and of ponds alike.
LakeSite disc_of(const LakeSite& lake) { return lake; }
LakeSite disc_of(const PondSite& pond) { return as_lake_site(pond); }

// The site keeps its distance from every other lake or pond of the list.
template <class Disc>
bool clear_of(const PondSite& site, const std::vector<Disc>& discs) {
    for (const Disc& d : discs)
        if (!same_id(site, d.cell_x, d.cell_z) && !clear_of_disc(site, disc_of(d))) return false;
    return true;
}

// The 9 here and the 8 in box_overlaps add up to the 17 blocks of clear_of_disc. Any pond close
// enough to fail that test therefore has a box touching this rectangle; a smaller margin would
// miss conflicts.
BlockRect check_rect(const PondSite& site) {
    return around(site.centre_x, site.centre_z, std::int64_t{site.radius} + 9);
}

bool clear_of_lakes(std::uint64_t seed, const PondSite& site) {
    const BlockRect r = check_rect(site);
    return clear_of(site, lakes_in_rect(1, seed, r.x0, r.z0, r.x1, r.z1));
}

bool clear_of_springs(std::uint64_t seed, const PondSite& site) {
    return clear_of(site, springs_in(seed, check_rect(site)));
}

bool clear_of_sides(std::uint64_t seed, const PondSite& site) {
    return clear_of(site, sides_in(seed, check_rect(site)));
}

// The cells before (a, b) in row order that touch it: the three above and the one to the west.
std::array<PondCell, 4> earlier_cells(std::int32_t a, std::int32_t b) {
    return {{{wrap_add(a, -1), wrap_add(b, -1)},
             {a, wrap_add(b, -1)},
             {wrap_add(a, 1), wrap_add(b, -1)},
             {wrap_add(a, -1), b}}};
}

// The cheap tests come first: one noise value rejects many cells before a terrain layout is built.
std::optional<PondSite> compute_basin_candidate(std::uint64_t seed, std::int32_t a, std::int32_t b) {
    const std::uint64_t h = chain(seed, a, b, POND_TAG);
    // The centre falls 16 to 80 blocks into the 96-block cell in steps of 4, so it is a multiple
    // of 4 in world coordinates. basin_ponds_near relies on these bounds for its cell range.
    const auto x = static_cast<std::int32_t>(std::int64_t{BASIN_CELL} * a + 16 + 4 * static_cast<std::int64_t>(h % 17));
    const auto z =
        static_cast<std::int32_t>(std::int64_t{BASIN_CELL} * b + 16 + 4 * static_cast<std::int64_t>((h >> 32) % 17));
    const double n = value_noise_2d(seed, 233, x, z, 256);
    // 0.62 is the lower of the two thresholds used below, so this early exit loses no candidate.
    if (n <= 0.62) return std::nullopt;
    const std::uint64_t w = chain(seed ^ 1, a, b, POND_TAG);
    const auto r = static_cast<std::int32_t>(w % 9);
    // Rounds the pond radius r + 4 up to a multiple of 4: radius 4 gives 4, radius 5 to 8 gives 8,
    // radius 9 to 12 gives 12. The probes thus reach the pond's edge and keep the centre's 4-block
    // alignment.
    const std::int32_t p = (r + 7) & 0x1C;

    const BlockRect area = around(x, z, p);
    V5Layout layout = v5_build_layout(seed, area.x0, area.z0, area.x1, area.z1, false);
    const V5Sample s = v5_sample(layout, x, z);
    const double m = s.moist_a + s.moist_b;
    // Low ground with little relief gets ponds more readily: a noise value of 0.7 passes there and
    // fails elsewhere.
    const double threshold = s.relief_gain <= 0.4 && s.lift <= -2.0 ? 0.62 : 0.82;
    if (m < -0.05 || n <= threshold) return std::nullopt;
    const double j = v5_ground_level(s);
    if (j < 64.0) return std::nullopt;
    const std::array<std::array<std::int32_t, 2>, 4> probes = {{{p, 0}, {-p, 0}, {0, p}, {0, -p}}};
    for (const auto& d : probes) {
        const double jp = v5_ground_level(v5_sample(layout, wrap_add(x, d[0]), wrap_add(z, d[1])));
        // The allowed height difference grows with the distance, 0.2 at 4 blocks and 0.6 at 12, so
        // the slope limit is the same for all sizes.
        if (std::fabs(jp - j) >= 0.05 * static_cast<double>(p)) return std::nullopt;
    }
    PondSite site;
    site.cell_x = wrap_add(a, POND_ID_OFFSET);
    site.cell_z = wrap_add(b, POND_ID_OFFSET);
    site.centre_x = x;
    site.centre_z = z;
    site.radius = r + 4;
    // Ground levels lie in 64..176 here.
    site.level = static_cast<std::int16_t>(floor_to_i32(j) - 1);
    // Taken from the upper half of the hash, while the radius uses the whole value; the depth is 1
    // to 3.
    site.depth = static_cast<std::int16_t>((w >> 32) % 3 + 1);
    site.kind = m >= 0.3 ? PondKind::MoistBasin : PondKind::Basin;
    return site;
}

// Compares with the neighbours' candidates, not their finished ponds. Asking for finished ones
// would recurse from cell to cell without end, so a candidate that later fails its own water
// checks still displaces this one.
std::optional<PondSite> compute_basin(std::uint64_t seed, std::int32_t a, std::int32_t b) {
    const auto c = basin_pond_candidate(seed, a, b);
    if (!c) return std::nullopt;
    for (const PondCell& e : earlier_cells(a, b))
        if (const auto other = basin_pond_candidate(seed, e.a, e.b); other && !far_from_earlier_basin(*c, *other))
            return std::nullopt;
    if (!pond_clear_of_water(seed, *c, std::nullopt)) return std::nullopt;
    if (!clear_of_lakes(seed, *c) || !clear_of_springs(seed, *c) || !clear_of_sides(seed, *c)) return std::nullopt;
    return c;
}

// Whether a neighbour's segment ends at node A of `s`.
bool has_inflow(std::uint64_t seed, std::int32_t a, std::int32_t b, const RiverSegment& s) {
    const std::array<PondCell, 4> around_cells = {
        {{wrap_add(a, 1), b}, {wrap_add(a, -1), b}, {a, wrap_add(b, 1)}, {a, wrap_add(b, -1)}}};
    for (const PondCell& c : around_cells)
        if (const auto n = valley_plain_v5(seed, c.a, c.b); n && n->b_x == s.a_x && n->b_z == s.a_z) return true;
    return false;
}

// Its own segment is ignored in the river check because the spring's centre is that segment's node
// A; at distance zero it would reject every spring.
std::optional<PondSite> compute_spring(std::uint64_t seed, std::int32_t a, std::int32_t b) {
    const auto s = valley_plain_v5(seed, a, b);
    if (!s) return std::nullopt;
    const auto site = spring_site(seed, a, b, *s, has_inflow(seed, a, b, *s));
    if (!site || !pond_clear_of_water(seed, *site, PondCell{a, b}) || !clear_of_lakes(seed, *site)) return std::nullopt;
    return site;
}

std::optional<PondSite> compute_side(std::uint64_t seed, std::int32_t a, std::int32_t b) {
    const auto c = side_pond_candidate(seed, a, b);
    if (!c) return std::nullopt;
    // The candidate's own river is checked too. With k = w % 7 from side_site, the centre lies
    // about half width + 61 + k out, while a plain segment demands half width + 38 + k, so that
    // river leaves room.
    if (!pond_clear_of_water(seed, *c, std::nullopt) || !clear_of_lakes(seed, *c) || !clear_of_springs(seed, *c))
        return std::nullopt;
    // As with basins, only earlier candidates count, so of two clashing neighbours the one first
    // in row order wins and the result does not depend on which is asked for first.
    for (const PondCell& e : earlier_cells(a, b)) {
        const auto other = side_pond_candidate(seed, e.a, e.b);
        if (other && !same_id(*c, other->cell_x, other->cell_z) && !clear_of_disc(*c, as_lake_site(*other)))
            return std::nullopt;
    }
    return c;
}

}  // namespace

// The kind is lost here, though the id still tells basin, spring and side ponds apart.
LakeSite as_lake_site(const PondSite& p) {
    return {p.cell_x, p.cell_z, p.centre_x, p.centre_z, p.radius, p.level, p.depth};
}

// The signs of the two id parts encode the kind: both high is a basin, both low a spring, x low
// with z high a side pond. For example (536870917, 536870915) is the basin of cell (5, 3). Other
// mixes, such as one part in the lake range and the other outside it, give none.
std::optional<WaterId> decode_water_id(std::int32_t cell_x, std::int32_t cell_z) {
    constexpr std::int32_t LAKE_MAX = 0x0FFFFFFF;
    constexpr std::int32_t BASIN_PART_MAX = 11184810;
    constexpr std::int32_t RIVER_PART_MAX = 2796202;
    const auto in_lake_range = [](std::int32_t v) { return v >= -LAKE_MAX && v <= LAKE_MAX; };
    const auto within = [](std::int32_t v, std::int32_t max) { return v >= -max && v <= max; };
    if (in_lake_range(cell_x) && in_lake_range(cell_z)) return WaterId{WaterIdKind::Lake, cell_x, cell_z};
    const bool x_high = cell_x > LAKE_MAX;
    const bool x_low = cell_x < -LAKE_MAX;
    const bool z_high = cell_z > LAKE_MAX;
    const bool z_low = cell_z < -LAKE_MAX;
    WaterId id;
    std::int32_t max = RIVER_PART_MAX;
    if (x_high && z_high) {
        id = {WaterIdKind::BasinPond, cell_x - POND_ID_OFFSET, cell_z - POND_ID_OFFSET};
        max = BASIN_PART_MAX;
    } else if (x_low && z_low) {
        id = {WaterIdKind::SpringPond, cell_x + POND_ID_OFFSET, cell_z + POND_ID_OFFSET};
    } else if (x_low && z_high) {
        id = {WaterIdKind::SidePond, cell_x + POND_ID_OFFSET, cell_z - POND_ID_OFFSET};
    } else {
        return std::nullopt;
    }
    // Ids from a world file can hold anything, so a cell beyond the limit is refused here before
    // it reaches the coordinate arithmetic of the generators.
    if (!within(id.a, max) || !within(id.b, max)) return std::nullopt;
    return id;
}

// An id in a valid range can still give none, when its cell makes no pond under this seed.
std::optional<PondSite> pond_by_id(std::uint64_t seed, std::int32_t cell_x, std::int32_t cell_z) {
    const auto id = decode_water_id(cell_x, cell_z);
    if (!id) return std::nullopt;
    switch (id->kind) {
        case WaterIdKind::BasinPond:
            return basin_pond(seed, id->a, id->b);
        case WaterIdKind::SpringPond:
            return spring_pond(seed, id->a, id->b);
        case WaterIdKind::SidePond:
            return side_pond(seed, id->a, id->b);
        case WaterIdKind::Lake:
            break;
    }
    return std::nullopt;
}

std::optional<PondSite> basin_pond_candidate(std::uint64_t seed, std::int32_t a, std::int32_t b) {
    return memoised(Tag::BasinCandidate, seed, a, b, [&] { return compute_basin_candidate(seed, a, b); });
}

std::optional<PondSite> basin_pond(std::uint64_t seed, std::int32_t a, std::int32_t b) {
    return memoised(Tag::Basin, seed, a, b, [&] { return compute_basin(seed, a, b); });
}

std::optional<PondSite> spring_pond(std::uint64_t seed, std::int32_t a, std::int32_t b) {
    return memoised(Tag::Spring, seed, a, b, [&] { return compute_spring(seed, a, b); });
}

std::optional<PondSite> side_pond_candidate(std::uint64_t seed, std::int32_t a, std::int32_t b) {
    // The explicit return type is needed because the branches return different types.
    return memoised(Tag::SideCandidate, seed, a, b, [&]() -> std::optional<PondSite> {
        const auto s = valley_plain_v5(seed, a, b);
        if (!s) return std::nullopt;
        return side_site(seed, a, b, *s);
    });
}

std::optional<PondSite> side_pond(std::uint64_t seed, std::int32_t a, std::int32_t b) {
    return memoised(Tag::Side, seed, a, b, [&] { return compute_side(seed, a, b); });
}

std::optional<PondSite> spring_site(std::uint64_t seed, std::int32_t a, std::int32_t b, const RiverSegment& s,
                                    bool inflow) {
    // A spring sits only where a river begins, on ground above the lowlands.
    if (inflow || s.bed_a < 66) return std::nullopt;
    const std::uint64_t h = chain(seed ^ 2, a, b, POND_TAG);
    PondSite site;
    site.cell_x = wrap_add(a, -POND_ID_OFFSET);
    site.cell_z = wrap_add(b, -POND_ID_OFFSET);
    site.centre_x = s.a_x;
    site.centre_z = s.a_z;
    // The radius is 4 to 8. Unlike the other kinds, the level is taken straight from the river bed
    // value, without subtracting one.
    site.radius = static_cast<std::int32_t>(h % 5) + 4;
    // River levels lie far inside the i16 range.
    site.level = static_cast<std::int16_t>(s.bed_a);
    site.depth = 2;
    site.kind = PondKind::Spring;
    return site;
}

std::optional<PondSite> side_site(std::uint64_t seed, std::int32_t a, std::int32_t b, const RiverSegment& s) {
    if (s.bank_rise != 1 || s.len < 200) return std::nullopt;
    // The top 53 bits become a fraction in [0, 1), which a double holds exactly; about 35 in 100
    // segments pass.
    const double u = static_cast<double>(chain(seed, a, b, SIDE_TAG) >> 11) * 0x1.0p-53;
    if (u >= 0.35) return std::nullopt;
    const std::uint64_t w = chain(seed ^ 1, a, b, SIDE_TAG);
    // The same w % 7 enters the distance and the radius, so the near edge of the pond stays 55
    // blocks beyond the half width whatever its size.
    const std::int64_t d = std::int64_t{s.half_width} + static_cast<std::int64_t>(w % 7) + 61;
    const auto mx = static_cast<std::int32_t>((std::int64_t{s.a_x} + s.b_x) >> 1);
    const auto mz = static_cast<std::int32_t>((std::int64_t{s.a_z} + s.b_z) >> 1);
    const std::int32_t level = segment_level_at(s, segment_distance(s, mx, mz).t2) - 1;
    // Level 62 is the lowest one kept, one block below a river level of 63 at the midpoint.
    if (level <= 61) return std::nullopt;
    const double dx = static_cast<double>(std::int64_t{s.b_x} - s.a_x);
    const double dz = static_cast<double>(std::int64_t{s.b_z} - s.a_z);
    const double dd = static_cast<double>(d);
    const double len = static_cast<double>(s.len);
    // The two places across the river from the midpoint, D blocks out.
    const std::array<ColumnXZ, 2> places = {{
        {wrap_add(mx, round_to_i32(-dz * dd / len)), wrap_add(mz, round_to_i32(dx * dd / len))},
        {wrap_add(mx, round_to_i32(dz * dd / len)), wrap_add(mz, round_to_i32(-dx * dd / len))},
    }};
    const std::vector<double> heights = v5_heights_at(seed, places);
    // The lower side wins; on equal heights the first place is taken, which keeps the choice
    // repeatable.
    const ColumnXZ centre = heights[1] < heights[0] ? places[1] : places[0];
    PondSite site;
    site.cell_x = wrap_add(a, -POND_ID_OFFSET);
    site.cell_z = wrap_add(b, POND_ID_OFFSET);
    site.centre_x = centre.x;
    site.centre_z = centre.z;
    site.radius = static_cast<std::int32_t>(w % 7) + 6;
    site.level = static_cast<std::int16_t>(level);
    site.depth = 2;
    site.kind = PondKind::Side;
    return site;
}

bool pond_clear_of_water(std::uint64_t seed, const PondSite& site, std::optional<PondCell> ignore) {
    const std::int64_t r = std::int64_t{site.radius} + 32;
    const BlockRect area = around(site.centre_x, site.centre_z, r);
    for (const RiverSegment& s : river_segments_near(true, seed, area.x0, area.z0, area.x1, area.z1)) {
        if (ignore && s.cell_x == ignore->a && s.cell_z == ignore->b) continue;
        const SegmentDistance d = segment_distance(s, site.centre_x, site.centre_z);
        if (s.coast) {
            // At a sea mouth the edge comes from segment_edge in eighths of a block, hence the
            // factor 8. A pond of radius 8 has r = 40 and fails when inside8 is above -320.
            if (-8 * r < segment_edge(s, d.d4, d.t2).inside8) return false;
        } else {
            // Both sides are doubled before squaring to match d4. With half width 5 and radius 8,
            // f is 90, so a d4 of 8100, a distance of 45 blocks, just passes.
            const std::int64_t f = 2 * (std::int64_t{s.half_width} + r);
            if (d.d4 < f * f) return false;
        }
    }
    return true;
}

bool far_from_earlier_basin(const PondSite& site, const PondSite& earlier) {
    // An offset of (40, 0) gives 1600 and is too near; (40, 1) gives 1601 and is kept.
    return centre_distance_sq(site, earlier.centre_x, earlier.centre_z) >= 1601;
}

bool clear_of_disc(const PondSite& site, const LakeSite& other) {
    const std::int64_t bound = std::int64_t{other.radius} + site.radius + 17;
    // The comparison is strict: radii 8 and 6 give a bound of 31, and centres exactly 31 blocks
    // apart still fail.
    return bound * bound < centre_distance_sq(site, other.centre_x, other.centre_z);
}

std::vector<PondSite> basin_ponds_near(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                       std::int32_t z1) {
    const BlockRect r{x0, z0, x1, z1};
    // Centres lie 16 to 80 blocks into a cell and boxes reach at most 20, so cell c can touch 96c
    // - 4 to 96c + 100. The offsets -100 and 4 follow from that and must change with the centre
    // range or the largest radius.
    return ponds_over(seed, r, cell_of(x0, -100, BASIN_CELL), cell_of(z0, -100, BASIN_CELL), cell_of(x1, 4, BASIN_CELL),
                      cell_of(z1, 4, BASIN_CELL), basin_pond);
}

std::vector<PondSite> spring_ponds_near(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                        std::int32_t z1) {
    return springs_in(seed, {x0, z0, x1, z1});
}

std::vector<PondSite> side_ponds_near(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                      std::int32_t z1) {
    return sides_in(seed, {x0, z0, x1, z1});
}

std::size_t pond_memo_size() { return thread_memo().size(); }
// Affects the calling thread's memo only; later lookups rebuild the same ponds.
void pond_memo_clear() { thread_memo().clear(); }

}  // namespace voxel_core::worldgen::v5
