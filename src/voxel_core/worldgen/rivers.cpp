/*
 * Grows a river network from a grid of cells, one node per cell, and turns each draining cell of
 * order 2 or more into a segment from its node to the node it drains to. Control runs from node
 * position and height, through the drain direction and the count of upstream cells, to valley_at,
 * which sets the beds, width, style, mouth, coast and fall of the segment. The results per cell
 * are kept in a memo local to each thread and shared by these steps. Since the values follow from
 * the generator flag, the seed and the cell, clearing the memo costs time but changes no answer.
 */
#include "voxel_core/worldgen/rivers.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/valley.hpp"

namespace voxel_core::worldgen {
namespace {

struct MemoKey {
    bool v5;
    std::uint64_t seed;
    std::int32_t cx;
    std::int32_t cz;
    friend bool operator==(const MemoKey&, const MemoKey&) = default;
};

// Packs cx into the high and cz into the low 32 bits, so that swapped coordinates give different
// words before mixing.
struct MemoKeyHash {
    std::size_t operator()(const MemoKey& k) const {
        return static_cast<std::size_t>(
            base::splitmix64(k.seed ^ (low32(k.cx) << 32 | low32(k.cz)) ^ (k.v5 ? 0x5555ULL : 0ULL)));
    }
};

// What is known of one cell. The node is filled on creation, and the optionals stay empty until
// their search has run.
struct MemoEntry {
    RiverNode node;
    std::optional<Downstream> down;
    std::optional<std::uint32_t> order;
    // Searches along the segment that starts here (terrain-v5); filled once, never changed.
    std::optional<std::int32_t> land_reach;
    std::optional<std::int32_t> coast;
    // The outer optional tells whether the search has run, the inner one whether it found a fall.
    // A segment without a fall is thus remembered too and not searched again.
    std::optional<std::optional<std::int32_t>> fall;
};

using Memo = std::unordered_map<MemoKey, MemoEntry, MemoKeyHash>;

Memo& thread_memo() {
    thread_local Memo memo;
    return memo;
}

double node_height(bool v5, std::uint64_t seed, std::int32_t x, std::int32_t z) {
    if (v5) {
        const v5::ColumnXZ p{x, z};
        return v5::v5_heights_at(seed, std::span<const v5::ColumnXZ>(&p, 1))[0];
    }
    return v3_ground_height(climate_noise_at(seed, x, z)).height;
}

// The entry of a cell, made on first use. The reference lives only until the next lookup.
MemoEntry& lookup(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    Memo& memo = thread_memo();
    // The memo is emptied as a whole at its limit, before the find, so even asking for a cell
    // already held can destroy each entry. Callers therefore copy what they need and look the cell
    // up again to store a result.
    if (memo.size() >= RIVER_MEMO_LIMIT) memo.clear();
    const MemoKey key{v5, seed, cx, cz};
    auto it = memo.find(key);
    if (it != memo.end()) return it->second;
    MemoEntry e;
    const auto [x, z] = river_node_position(seed, cx, cz);
    e.node = RiverNode{x, z, node_height(v5, seed, x, z)};
    return memo.emplace(key, e).first->second;
}

// Keeps the low 32 bits, so a value past the end of the i32 range wraps to the other end.
std::int32_t wrap_i32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace

// Places the node 144 to 240 blocks into its 384-block cell on both axes, in steps of 4. Nodes of
// neighbouring cells are thus 288 to 480 blocks apart along the shared axis, apart from wrapping,
// and never coincide. For cx = -1 the x lies between -240 and -144.
std::pair<std::int32_t, std::int32_t> river_node_position(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    const std::uint64_t s1 = base::splitmix64(seed) ^ low32(cx);
    const std::uint64_t s2 = base::splitmix64(s1) ^ (0x513700000000ULL | low32(cz));
    const std::uint64_t h = base::splitmix64(s2);
    const auto ox = static_cast<std::uint32_t>(144 + 4 * (h % 25));
    const auto oz = static_cast<std::uint32_t>(144 + 4 * ((h >> 32) % 25));
    // Unsigned arithmetic makes far cells wrap around, where signed overflow would be undefined.
    const std::uint32_t x = static_cast<std::uint32_t>(cx) * 384U + ox;
    const std::uint32_t z = static_cast<std::uint32_t>(cz) * 384U + oz;
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)};
}

// Bed level for a ground height: 5 below the floor of it, and under terrain-v5 up to 27 lower
// still on high ground, but never under 62. Height 100.5 gives 95, or 80 with v5, as (100 - 70) >>
// 1 takes off another 15. A height that is not finite counts as 0 and gives 62.
std::int32_t river_level(bool v5, double h) {
    const std::int32_t n = std::isfinite(h) ? floor_to_i32(h) : 0;
    std::int64_t level = static_cast<std::int64_t>(n) - 5;
    if (v5) level -= std::min<std::int64_t>(27, std::max<std::int64_t>(0, (static_cast<std::int64_t>(n) - 70) >> 1));
    if (level < 63) level = 62;
    return static_cast<std::int32_t>(level);
}

// The thresholds ascend, so the last one that e reaches decides, and each property has its own
// steps. For e = 16 the width is 10, the depth 4 and the class 3. Below 2 the first values hold.
OrderRow river_order_row(std::uint32_t e) {
    static constexpr std::uint32_t W_AT[] = {2, 4, 7, 12, 18, 25, 34, 44, 55, 68, 81};
    static constexpr std::int32_t W_VAL[] = {4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24};
    static constexpr std::uint32_t D_AT[] = {2, 5, 15, 40};
    static constexpr std::int32_t D_VAL[] = {2, 3, 4, 5};
    static constexpr std::uint32_t C_AT[] = {2, 6, 20, 50};
    static constexpr std::int32_t C_VAL[] = {2, 3, 4, 5};
    OrderRow row{W_VAL[0], D_VAL[0], C_VAL[0]};
    for (std::size_t i = 0; i < std::size(W_AT); ++i)
        if (e >= W_AT[i]) row.width = W_VAL[i];
    for (std::size_t i = 0; i < std::size(D_AT); ++i)
        if (e >= D_AT[i]) row.depth = D_VAL[i];
    for (std::size_t i = 0; i < std::size(C_AT); ++i)
        if (e >= C_AT[i]) row.cls = C_VAL[i];
    return row;
}

// Maps a direction to one of 16 sectors, counted from +a towards +b. Here o counts the ratios of
// |b| to |a| that are reached within a quadrant, 0 to 4, and the signs then mirror it into place.
// For a = -5, b = 5, o is 2 and the sector 8 - 2 = 6. The zero vector gives 4.
std::uint8_t compass_sector(std::int32_t a, std::int32_t b) {
    static constexpr std::uint64_t C[4] = {55988853975650ULL, 188075566546892ULL, 421257072191302ULL,
                                           1415070266462683ULL};
    const auto abs_a = static_cast<std::uint64_t>(std::llabs(static_cast<std::int64_t>(a)));
    const auto abs_b = static_cast<std::uint64_t>(std::llabs(static_cast<std::int64_t>(b)));
    std::uint32_t o = 4;
    if (abs_a != 0) {
        o = 0;
        // The ratios are scaled by 2^48 and compared by cross-multiplying, which keeps the result
        // exact integer work. The products need more than 64 bits.
        for (std::uint64_t c : C)
            if (static_cast<u128>(abs_b) << 48 >= static_cast<u128>(abs_a) * c) ++o;
    }
    std::uint32_t sector = 0;
    // The remainder is needed when b is slightly negative: o is then 0, and 16 must become sector
    // 0.
    if (a >= 0 && b >= 0) sector = o;
    else if (a < 0 && b >= 0) sector = 8 - o;
    else if (a < 0) sector = 8 + o;
    else sector = (16 - o) % 16;
    return static_cast<std::uint8_t>(sector);
}

RiverNode river_node(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    return lookup(v5, seed, cx, cz).node;
}

Downstream river_downstream(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    const MemoEntry& e = lookup(v5, seed, cx, cz);
    if (e.down) return *e.down;
    // Copied out because the river_node calls below may clear the memo and leave e dangling.
    const double h0 = e.node.height;
    Downstream d;
    // Only nodes at 62 or higher look for a neighbour to drain to. A target is always strictly
    // lower than the cell itself, so a pair of cells can't drain into each other, and equal
    // heights give no drain.
    if (h0 >= 62.0) {
        const std::int32_t xp = wrap_add(cx, 1);
        const std::int32_t xm = wrap_add(cx, -1);
        const std::int32_t zp = wrap_add(cz, 1);
        const std::int32_t zm = wrap_add(cz, -1);
        const double h1 = river_node(v5, seed, xp, cz).height;
        d = Downstream{h0 > h1, xp, cz};
        const double m = h1 < h0 ? h1 : h0;
        const double h2 = river_node(v5, seed, xm, cz).height;
        if (m > h2) d = Downstream{true, xm, cz};
        const double m2 = h2 < m ? h2 : m;
        const double h3 = river_node(v5, seed, cx, zp).height;
        if (m2 > h3) d = Downstream{true, cx, zp};
        const double h4 = river_node(v5, seed, cx, zm).height;
        if (m2 > h4) d = Downstream{true, cx, zm};
    }
    lookup(v5, seed, cx, cz).down = d;
    return d;
}

// Counts the cells whose water arrives here within depth steps. Each cell has a single target, so
// following the drains backwards meets no cell twice. The depth bounds the recursion.
std::uint32_t river_upstream_count(std::int32_t cx, std::int32_t cz, std::uint32_t depth, bool v5,
                                   std::uint64_t seed) {
    if (depth == 0) return 0;
    const std::int32_t nb[4][2] = {{wrap_add(cx, 1), cz}, {wrap_add(cx, -1), cz}, {cx, wrap_add(cz, 1)},
                                   {cx, wrap_add(cz, -1)}};
    std::uint32_t sum = 0;
    for (const auto& n : nb) {
        const Downstream d = river_downstream(v5, seed, n[0], n[1]);
        if (d.drains && d.tx == cx && d.tz == cz) sum += 1 + river_upstream_count(n[0], n[1], depth - 1, v5, seed);
    }
    return sum;
}

std::uint32_t river_order(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    if (const auto o = lookup(v5, seed, cx, cz).order) return *o;
    // The cell itself counts as 1. With two tributaries, one of them fed by one more cell, the
    // order is 1 + 2 + 1 = 4. The deeper v5 limit lets its rivers reach higher orders and so wider
    // rows.
    const std::uint32_t order = 1 + river_upstream_count(cx, cz, v5 ? 8 : 4, v5, seed);
    lookup(v5, seed, cx, cz).order = order;
    return order;
}

namespace {

// Fetches the heights in one batch; the answers are in the order of ks.
std::vector<double> heights_along(std::uint64_t seed, const RiverSegment& s, std::span<const std::int64_t> ks) {
    std::vector<v5::ColumnXZ> pts;
    pts.reserve(ks.size());
    for (const std::int64_t k : ks) {
        const ColumnXZPoint p = segment_point_at(s, k);
        pts.push_back({p.x, p.z});
    }
    return v5::v5_heights_at(seed, pts);
}

// Samples the segment near a quarter, half and three quarters of its length and returns the
// farthest sample at height 62 or more, or 0 if there is none. For a length of 400 the samples are
// at 100, 200 and 300. Distances are multiples of 4, which the search in coast_of builds on.
std::int32_t land_reach_of(std::uint64_t seed, const RiverSegment& s) {
    if (const auto known = lookup(true, seed, s.cell_x, s.cell_z).land_reach) return *known;
    const std::array<std::int64_t, 3> qs = {4 * (s.len / 16), 4 * (2 * s.len / 16), 4 * (3 * s.len / 16)};
    const std::vector<double> h = heights_along(seed, s, qs);
    std::int64_t reach = 0;
    for (std::size_t i = 0; i < qs.size(); ++i) {
        if (h[i] >= 62.0) reach = qs[i];
    }
    const auto out = static_cast<std::int32_t>(reach);
    lookup(true, seed, s.cell_x, s.cell_z).land_reach = out;
    return out;
}

// Finds the distance from the start at which the ground drops below 62 towards the sea, to a step
// of 4. It walks back from the end by 32 until it meets land, then bisects. The answer is
// remembered per cell, so s.land_reach must be set before the first call.
std::int32_t coast_of(std::uint64_t seed, const RiverSegment& s) {
    if (const auto known = lookup(true, seed, s.cell_x, s.cell_z).coast) return *known;
    const auto land = [&](std::int64_t k) { return segment_height_at(seed, s, k) >= 62.0; };
    std::int64_t lo = s.land_reach ? *s.land_reach : 0;
    std::int64_t hi = s.len;
    std::int64_t k = base::floor_div<std::int64_t>(s.len - 1, 4) * 4;
    if (k <= lo) {
        lo = k;
    } else {
        // With length 400 and land_reach 300, samples 396 and 364 are sea and 332 is land, which
        // leaves 332 to 364 for the bisection.
        for (;;) {
            if (land(k)) {
                lo = k;
                break;
            }
            hi = k;
            if (k - 32 <= lo) break;
            k -= 32;
        }
    }
    // An end hi that isn't a multiple of 4 can only be the segment length, and lo is then within 4
    // of it, so the loop doesn't run. Otherwise both ends are multiples of 4 and mid falls
    // strictly between them, so the gap shrinks each time.
    while (hi - lo > 4) {
        const std::int64_t mid = 4 * base::floor_div<std::int64_t>(base::floor_div<std::int64_t>(lo + hi, 2), 4);
        if (land(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const auto out = static_cast<std::int32_t>(hi);
    lookup(true, seed, s.cell_x, s.cell_z).coast = out;
    return out;
}

// Picks where a steep segment has its fall, as a distance from the start, or nothing if the drop
// doesn't fit between 32 and the usable end r. At a sea mouth r is also held back from the last
// known land.
std::optional<std::int32_t> fall_of(std::uint64_t seed, const RiverSegment& s) {
    if (const auto known = lookup(true, seed, s.cell_x, s.cell_z).fall) return *known;
    const std::int64_t drop = static_cast<std::int64_t>(s.bed_a) - s.bed_b;
    std::int64_t r = s.len - s.lake_margin;
    if (s.land_reach) r = std::min(r, std::max<std::int64_t>(*s.land_reach - 64, std::max<std::int64_t>(drop, 1) + 32));
    std::optional<std::int32_t> out;
    if (r - 32 >= drop) {
        std::array<std::int64_t, 8> ks{};
        // The middles of eight equal pieces of the stretch from 32 to r. For r = 352 they are 52,
        // 92 and so on up to 332.
        for (std::int64_t i = 0; i < 8; ++i) ks[static_cast<std::size_t>(i)] = (r - 32) * (2 * i + 1) / 16 + 32;
        const std::vector<double> h = heights_along(seed, s, ks);
        std::int64_t b = r;
        for (std::size_t i = 0; i < ks.size(); ++i) {
            // Takes the first sample whose own river level is at or below halfway between the two
            // beds. Doubling the level avoids rounding that half.
            if (2 * static_cast<std::int64_t>(river_level(true, h[i])) <= std::int64_t{s.bed_a} + s.bed_b) {
                b = ks[i];
                break;
            }
        }
        // Leaves at least drop blocks between the fall and r. The check above guarantees r - drop
        // >= 32, without which the clamp would have crossed bounds.
        out = static_cast<std::int32_t>(std::clamp<std::int64_t>(b, 32, r - drop));
    }
    lookup(true, seed, s.cell_x, s.cell_z).fall = out;
    return out;
}

}  // namespace

// Builds the segment that starts in this cell, or nothing if the cell doesn't drain, has order 1
// or fails the filter. The filter also decides how much is worked out: FilterPlain leaves the
// coast unset and the box at its narrow size.
std::optional<RiverSegment> valley_at(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz,
                                      const ValleyFilter& filter) {
    const Downstream down = river_downstream(v5, seed, cx, cz);
    if (!down.drains) return std::nullopt;
    const std::uint32_t e = river_order(v5, seed, cx, cz);
    if (e < 2) return std::nullopt;
    const RiverNode a = river_node(v5, seed, cx, cz);
    const RiverNode b = river_node(v5, seed, down.tx, down.tz);
    // Node positions wrap at the ends of the i32 block range, so two neighbouring nodes can lie
    // at opposite ends of it: no run of a few hundred blocks joins them in the block plane every
    // reader of a segment works in (the difference spans the range), so no segment starts here.
    if (std::abs(std::int64_t{b.x} - a.x) > RIVER_CELL * 2 || std::abs(std::int64_t{b.z} - a.z) > RIVER_CELL * 2)
        return std::nullopt;
    const std::optional<LakeSite> lake = pit_lake_at(v5 ? 1 : 0, seed, down.tx, down.tz);

    RiverSegment s;
    // A segment that ends in a pit lake runs down to the lake's level, and its end margin grows to
    // clear the lake's radius.
    s.bed_b = lake ? lake->level : river_level(v5, b.height);
    s.lake_margin = lake ? std::max(32, lake->radius + 5) : 32;
    s.bed_a = river_level(v5, a.height);
    const std::int64_t dx = static_cast<std::int64_t>(b.x) - a.x;
    const std::int64_t dz = static_cast<std::int64_t>(b.z) - a.z;
    s.len_sq = dx * dx + dz * dz;
    s.len = isqrt_i64(s.len_sq);
    const OrderRow row = river_order_row(e);
    s.half_width = row.width / 2;
    s.depth = row.depth;
    std::int32_t cls = row.cls;
    // Class 6 replaces the class of the order when the drop exceeds one block in 16 over the
    // length less the margins. With length 400 and margin 32, 336 blocks remain, so a drop of 22
    // is steep and one of 21 is not.
    if (16 * (static_cast<std::int64_t>(s.bed_a) - s.bed_b) > s.len - (s.lake_margin + 32)) cls = 6;
    // The sector fills the high four bits and the class the low four.
    s.style = static_cast<std::uint8_t>(compass_sector(wrap_i32(16 * dx), wrap_i32(16 * dz)) << 4 | cls);
    s.cell_x = cx;
    s.cell_z = cz;
    s.a_x = a.x;
    s.a_z = a.z;
    s.b_x = b.x;
    s.b_z = b.z;
    const std::int64_t grow = s.half_width + 29;
    s.min_x = wrap_i32(std::min(a.x, b.x) - grow);
    s.max_x = wrap_i32(std::max(a.x, b.x) + grow);
    s.min_z = wrap_i32(std::min(a.z, b.z) - grow);
    s.max_z = wrap_i32(std::max(a.z, b.z) + grow);
    s.bank_rise = 1;
    if (v5) {
        const double lo = a.height < b.height ? a.height : b.height;
        // The lower end decides the bank rise: below 74 it is 1, at 74 it jumps to 5, and from 88
        // on it stays at 12.
        const std::int64_t k = (static_cast<std::int64_t>(std::isfinite(lo) ? floor_to_i32(lo) : 0) - 70) >> 1;
        s.bank_rise = k < 2 ? 1 : static_cast<std::int32_t>(std::min<std::int64_t>(k, 9)) + 3;
    }
    s.mouth = b.height < 62.0 ? 1 : 0;
    const bool sea_mouth = v5 && s.mouth != 0;
    if (const auto* r = std::get_if<RectFilter>(&filter)) {
        // Only terrain-v5 sea mouths are widened, since their water spreads toward the coast.
        const std::int64_t k = sea_mouth ? s.half_width + 2 : 0;
        // The rectangle is tested before the searches below, so rejected segments cost no height
        // samples along their course. The allowance k must equal the later widening grow2, or a
        // segment whose widened box touches the rectangle would be dropped.
        if (!(r->x1 >= s.min_x - k && r->z1 >= s.min_z - k && s.max_x + k >= r->x0 && s.max_z + k >= r->z0)) {
            return std::nullopt;
        }
        if (sea_mouth) {
            const auto px = static_cast<std::int32_t>((std::int64_t{r->x0} + r->x1) >> 1);
            const auto pz = static_cast<std::int32_t>((std::int64_t{r->z0} + r->z1) >> 1);
            const std::int64_t d4 = segment_distance(s, px, pz).d4;
            const double w = static_cast<double>(std::int64_t{r->x1} - r->x0);
            const double h = static_cast<double>(std::int64_t{r->z1} - r->z0);
            // The two box margins added up, half_width + 29 and half_width + 2, plus the half
            // diagonal of the rectangle and one block to spare. This also drops slanting segments
            // whose box merely has an empty corner over the rectangle.
            const double reach = 2.0 * s.half_width + 31.0 + (0.5 * std::sqrt(w * w + h * h) + 1.0);
            if (!(4.0 * reach * reach > static_cast<double>(d4))) return std::nullopt;
        }
    }
    // Must come before coast_of and fall_of, which both read land_reach and remember what they
    // derive from it.
    if (sea_mouth && s.bed_a > s.bed_b) s.land_reach = land_reach_of(seed, s);
    if (sea_mouth && !std::holds_alternative<FilterPlain>(filter)) {
        s.coast = coast_of(seed, s);
        const std::int64_t grow2 = s.half_width + 2;
        s.min_x = wrap_i32(s.min_x - grow2);
        s.max_x = wrap_i32(s.max_x + grow2);
        s.min_z = wrap_i32(s.min_z - grow2);
        s.max_z = wrap_i32(s.max_z + grow2);
    }
    if (v5 && static_cast<std::int64_t>(s.bed_a) - s.bed_b > 5) {
        s.fall = fall_of(seed, s);
        // A fall forces class 6 and keeps the sector bits.
        if (s.fall) s.style = static_cast<std::uint8_t>((s.style & 0xF0) | 6);
    }
    return s;
}

std::optional<RiverSegment> valley_plain_v5(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    return valley_at(true, seed, cx, cz, FilterPlain{});
}

ColumnXZPoint segment_point_at(const RiverSegment& s, std::int64_t k) {
    const double dx = static_cast<double>(std::int64_t{s.b_x} - s.a_x);
    const double dz = static_cast<double>(std::int64_t{s.b_z} - s.a_z);
    const double len = static_cast<double>(s.len);
    const double kd = static_cast<double>(k);
    // A zero length would make v 0/0, and the NaN check then answers with the start point. Halves
    // round away from zero: start 10, dx -300, k 50 and length 400 give -37.5, hence 10 - 38 =
    // -28.
    const auto coord = [](std::int32_t a, double v) {
        const double c = static_cast<double>(a) + std::round(v);
        return c != c ? a : base::saturating_cast<std::int32_t>(c);
    };
    return {coord(s.a_x, kd * dx / len), coord(s.a_z, kd * dz / len)};
}

double segment_height_at(std::uint64_t seed, const RiverSegment& s, std::int64_t k) {
    const ColumnXZPoint p = segment_point_at(s, k);
    const v5::ColumnXZ q{p.x, p.z};
    return v5::v5_heights_at(seed, std::span<const v5::ColumnXZ>(&q, 1))[0];
}

// The memo holds the node and search results, not the segment, which is assembled anew on each
// call.
std::optional<RiverSegment> valley_cached(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    return valley_at(v5, seed, cx, cz, FilterFull{});
}

std::vector<RiverSegment> river_segments_near(bool v5, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                              std::int32_t x1, std::int32_t z1) {
    const std::int64_t c = RIVER_CELL;
    // A segment belongs to the cell of its start and ends in a neighbouring one, so the scan takes
    // in one more cell on each side. Floor division keeps this right for negative coordinates.
    // Results come row by row in z, then x.
    const std::int64_t cx0 = base::floor_div<std::int64_t>(static_cast<std::int64_t>(x0) - c, c);
    const std::int64_t cx1 = base::floor_div<std::int64_t>(static_cast<std::int64_t>(x1) + c, c);
    const std::int64_t cz0 = base::floor_div<std::int64_t>(static_cast<std::int64_t>(z0) - c, c);
    const std::int64_t cz1 = base::floor_div<std::int64_t>(static_cast<std::int64_t>(z1) + c, c);
    std::vector<RiverSegment> out;
    out.reserve(4);
    const RectFilter rect{x0, z0, x1, z1};
    for (std::int64_t cz = cz0; cz <= cz1; ++cz) {
        for (std::int64_t cx = cx0; cx <= cx1; ++cx) {
            if (auto s = valley_at(v5, seed, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz), rect)) {
                out.push_back(*s);
            }
        }
    }
    return out;
}

// This and the clear below act on the calling thread's memo only.
std::size_t river_memo_size() { return thread_memo().size(); }
void river_memo_clear() { thread_memo().clear(); }

}  // namespace voxel_core::worldgen
