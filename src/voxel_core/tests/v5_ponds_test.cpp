// Basin, spring and side ponds of terrain-v5: sites, spacing, ids and the area query.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"
#include "voxel_core/worldgen/valley.hpp"

namespace voxel_core_v5_ponds_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;

namespace {

// All world queries here use this one seed, so the ponds cached by found() can be compared with
// fresh calls in any test.
constexpr std::uint64_t SEED = 7;
// A pond's id is its cell shifted by this offset, and the signs give the kind: plus on both axes
// for basin ponds, minus on both for spring ponds, minus in x and plus in z for side ponds. Lakes
// keep their plain cell, so the ranges stay apart.
constexpr std::int32_t OFF = v5::POND_ID_OFFSET;

// Makes a bare site for the distance and water checks. Only the centre and radius are set, so it
// does not suit a check that reads the level, depth, kind or id.
v5::PondSite site_at(std::int32_t x, std::int32_t z, std::int32_t radius = 6) {
    v5::PondSite p;
    p.centre_x = x;
    p.centre_z = z;
    p.radius = radius;
    return p;
}

// A straight river from (x, z) along +x of length `len`.
vw::RiverSegment river_along_x(std::int32_t x, std::int32_t z, std::int32_t len, std::int32_t bed_a,
                               std::int32_t bed_b) {
    vw::RiverSegment s;
    s.a_x = x;
    s.a_z = z;
    s.b_x = x + len;
    s.b_z = z;
    // Widened to 64 bits before multiplying, so a long river does not overflow the product.
    s.len_sq = std::int64_t{len} * len;
    s.len = len;
    s.half_width = 4;
    s.depth = 3;
    s.bed_a = bed_a;
    s.bed_b = bed_b;
    // A bank rise of 1 counts as a low river for side ponds; their test raises it to 2 to see them
    // refused.
    s.bank_rise = 1;
    s.lake_margin = 32;
    return s;
}

struct Found {
    std::vector<v5::PondSite> basins;
    std::vector<v5::PondSite> springs;
    std::vector<v5::PondSite> sides;
};

// The ponds of a patch of the world around the origin, found once for all tests.
const Found& found() {
    // A function-local static is set up on first use and then kept, so the search over 4096 basin
    // cells and 400 river cells runs once however many tests ask. Callers get a const reference
    // and cannot disturb each other.
    static const Found f = [] {
        Found out;
        for (std::int32_t b = -32; b < 32; ++b)
            for (std::int32_t a = -32; a < 32; ++a)
                if (auto p = v5::basin_pond(SEED, a, b)) out.basins.push_back(*p);
        for (std::int32_t b = -10; b < 10; ++b)
            for (std::int32_t a = -10; a < 10; ++a) {
                if (auto p = v5::spring_pond(SEED, a, b)) out.springs.push_back(*p);
                if (auto p = v5::side_pond(SEED, a, b)) out.sides.push_back(*p);
            }
        return out;
    }();
    return f;
}

TEST(V5Ponds, EarlierBasinWithinSquaredDistance1600DropsTheLaterOne) {
    struct Case {
        std::int32_t x, z;
        bool kept;
    };
    // From an earlier candidate at (1000, -1000).
    const Case cases[] = {{1040, -1000, false}, {1040, -999, true},   {1024, -968, false},
                          {960, -1001, true},   {1000, -1000, false}, {1000, -1041, true}};
    const v5::PondSite earlier = site_at(1000, -1000);
    // The limit is inclusive. Offset (40, 0) gives 1600 and drops the later pond, as does (24, 32)
    // with 576 + 1024 = 1600, while (40, 1) gives 1601 and keeps it.
    for (const Case& c : cases)
        EXPECT_EQ(v5::far_from_earlier_basin(site_at(c.x, c.z), earlier), c.kept) << c.x << "," << c.z;
}

TEST(V5Ponds, DiscsKeepSeventeenBlocksBetweenTheirRadii) {
    // Radii 6 and 8: the squared centre distance must exceed (6 + 8 + 17)^2 = 961.
    vw::LakeSite lake;
    lake.centre_x = 0;
    lake.centre_z = 0;
    lake.radius = 8;
    // A distance of 31 gives exactly 961, which does not exceed the limit, so the pond is refused.
    // One block sideways gives 962 and passes.
    EXPECT_FALSE(v5::clear_of_disc(site_at(31, 0), lake));
    EXPECT_TRUE(v5::clear_of_disc(site_at(31, 1), lake));
    // Far coordinates do not overflow the squared distance.
    lake.centre_x = std::numeric_limits<std::int32_t>::min();
    // The centres are 2^32 - 1 apart in x. The square of that is about 1.84e19, beyond the signed
    // 64-bit maximum of about 9.22e18, so a plain signed 64-bit square would not do here.
    EXPECT_TRUE(v5::clear_of_disc(site_at(std::numeric_limits<std::int32_t>::max(), 0), lake));
}

TEST(V5Ponds, IdRangesDecodeOrAreRejected) {
    struct Case {
        std::int32_t cell_x, cell_z;
        std::optional<v5::WaterId> id;
    };
    using K = v5::WaterIdKind;
    constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
    // Pairs of rows stand on both sides of each limit: basin cells decode up to 11184810 either
    // way, spring and side cells up to 2796202, and one more gives nothing. The rows with MAX and
    // MIN also check that taking the offset away does not wrap an extreme value into a valid id.
    const Case cases[] = {
        {0x0FFFFFFF, -0x0FFFFFFF, v5::WaterId{K::Lake, 0x0FFFFFFF, -0x0FFFFFFF}},
        {OFF + 11184810, OFF - 11184810, v5::WaterId{K::BasinPond, 11184810, -11184810}},
        {OFF + 11184811, OFF, std::nullopt},
        {OFF, OFF - 11184811, std::nullopt},
        {-OFF + 2796202, -OFF - 2796202, v5::WaterId{K::SpringPond, 2796202, -2796202}},
        {-OFF - 2796203, -OFF, std::nullopt},
        {-OFF - 2796202, OFF + 2796202, v5::WaterId{K::SidePond, -2796202, 2796202}},
        {-OFF, OFF + 2796203, std::nullopt},
        {0x10000000, 0, std::nullopt},  // pond part beside a lake part
        {0, -0x10000000, std::nullopt},
        {0x10000000, -0x10000000, std::nullopt},  // no pond kind has x high and z low
        {MAX, MAX, std::nullopt},
        {MIN, MIN, std::nullopt},
        {MIN, MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(v5::decode_water_id(c.cell_x, c.cell_z), c.id) << c.cell_x << "," << c.cell_z;
        // An id that does not decode, or that names a lake, must yield no pond, so callers can
        // pass any water id without sorting it first.
        if (!c.id || c.id->kind == K::Lake) {
            EXPECT_EQ(v5::pond_by_id(SEED, c.cell_x, c.cell_z), std::nullopt);
        }
    }
}

TEST(V5Ponds, EveryPondIdDecodesBackToItsKindAndCell) {
    const Found& f = found();
    ASSERT_FALSE(f.basins.empty());
    ASSERT_FALSE(f.springs.empty());
    ASSERT_FALSE(f.sides.empty());
    // The ASSERT inside leaves only this lambda, so a bad id in one list does not keep the other
    // kinds from being checked.
    const auto check = [](const std::vector<v5::PondSite>& ponds, v5::WaterIdKind kind) {
        for (const v5::PondSite& p : ponds) {
            const auto id = v5::decode_water_id(p.cell_x, p.cell_z);
            ASSERT_TRUE(id.has_value());
            EXPECT_EQ(id->kind, kind);
            // The pond is found again from its id and the seed alone, and must equal the stored
            // one in full.
            EXPECT_EQ(v5::pond_by_id(SEED, p.cell_x, p.cell_z), p);
        }
    };
    check(f.basins, v5::WaterIdKind::BasinPond);
    check(f.springs, v5::WaterIdKind::SpringPond);
    check(f.sides, v5::WaterIdKind::SidePond);
    // The last cells of the decodable ranges encode and decode alike.
    const vw::RiverSegment s = river_along_x(1000, 1000, 400, 70, 66);
    // The cell and the river are separate arguments, so the ends of the id range can be tried with
    // a river that lies elsewhere. Using a and -a puts each axis at both ends.
    for (const std::int32_t a : {2796202, -2796202}) {
        const auto spring = v5::spring_site(SEED, a, -a, s, false);
        ASSERT_TRUE(spring.has_value());
        EXPECT_EQ(v5::decode_water_id(spring->cell_x, spring->cell_z),
                  (v5::WaterId{v5::WaterIdKind::SpringPond, a, -a}));
    }
}

TEST(V5Ponds, BasinSitesKeepTheirRules) {
    const Found& f = found();
    ASSERT_GE(f.basins.size(), 3u);
    bool moist = false;
    for (const v5::PondSite& p : f.basins) {
        // Takes the offset away again to get the basin cell, the reverse of how the id was made.
        const std::int32_t a = p.cell_x - OFF;
        const std::int32_t b = p.cell_z - OFF;
        EXPECT_EQ(v5::basin_pond_candidate(SEED, a, b), p);  // the survivor is the candidate unchanged
        EXPECT_GE(p.radius, 4);
        EXPECT_LE(p.radius, 12);
        EXPECT_GE(p.depth, 1);
        EXPECT_LE(p.depth, 3);
        EXPECT_GE(p.level, 63);
        // Cells are 96 blocks wide, and the centre sits 16 to 80 blocks into its cell on a grid of
        // 4. With radius up to 12 and a margin of 8, a pond's box can reach at most 4 blocks over
        // the cell edge (16 - 20 = -4).
        const std::int32_t ox = p.centre_x - 96 * a;
        const std::int32_t oz = p.centre_z - 96 * b;
        EXPECT_TRUE(ox >= 16 && ox <= 80 && ox % 4 == 0) << ox;
        EXPECT_TRUE(oz >= 16 && oz <= 80 && oz % 4 == 0) << oz;
        EXPECT_TRUE(v5::pond_clear_of_water(SEED, p, std::nullopt));
        // These are the four neighbours that come before this cell in row order; the later four
        // give way to this one instead. Cells further away cannot clash, as their centres are at
        // least 192 - 64 = 128 blocks apart. The comparison is with the neighbour's candidate, so
        // even one that was itself dropped still counts.
        for (const auto& d : {std::pair{-1, -1}, std::pair{0, -1}, std::pair{1, -1}, std::pair{-1, 0}})
            if (auto e = v5::basin_pond_candidate(SEED, a + d.first, b + d.second)) {
                EXPECT_TRUE(v5::far_from_earlier_basin(p, *e));
            }
        moist = moist || p.kind == v5::PondKind::MoistBasin;
    }
    EXPECT_TRUE(moist);
}

TEST(V5Ponds, SpringNeedsARiverSource) {
    // The river's bed at its start is 66, which becomes the level of the spring. The refusal below
    // with 65 shows that 66 is the lowest start that gets a pond.
    const vw::RiverSegment s = river_along_x(5000, 7000, 400, 66, 64);
    const auto spring = v5::spring_site(SEED, 13, 18, s, false);
    ASSERT_TRUE(spring.has_value());
    EXPECT_EQ(spring->centre_x, 5000);
    EXPECT_EQ(spring->centre_z, 7000);
    EXPECT_EQ(spring->level, 66);
    EXPECT_EQ(spring->depth, 2);
    EXPECT_EQ(spring->kind, v5::PondKind::Spring);
    EXPECT_GE(spring->radius, 4);
    EXPECT_LE(spring->radius, 8);
    // The last argument tells that another river flows into the start node; such a node is no
    // source, so no spring is made.
    EXPECT_FALSE(v5::spring_site(SEED, 13, 18, s, true).has_value());
    EXPECT_FALSE(v5::spring_site(SEED, 13, 18, river_along_x(5000, 7000, 400, 65, 64), false).has_value());

    // In the world: no spring where a neighbour's segment flows into node A.
    int fed = 0;
    for (std::int32_t b = -6; b < 6; ++b) {
        for (std::int32_t a = -6; a < 6; ++a) {
            const auto seg = vw::valley_plain_v5(SEED, a, b);
            if (!seg) {
                EXPECT_FALSE(v5::spring_pond(SEED, a, b).has_value());
                continue;
            }
            bool inflow = false;
            for (const auto& d : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                const auto n = vw::valley_plain_v5(SEED, a + d.first, b + d.second);
                // A neighbour feeds this river when its end node is this segment's start node, on
                // both axes.
                inflow = inflow || (n && n->b_x == seg->a_x && n->b_z == seg->a_z);
            }
            if (!inflow) continue;
            ++fed;
            EXPECT_FALSE(v5::spring_pond(SEED, a, b).has_value()) << a << "," << b;
        }
    }
    // Without at least one fed river in the patch, the rule would have gone unchecked.
    EXPECT_GT(fed, 0);
}

TEST(V5Ponds, SidePondNeedsALongLowRiverAboveTheSea) {
    // Over many cells the hash passes about a third of the time; the river rules hold for all.
    const auto count = [](const vw::RiverSegment& s) {
        int n = 0;
        // The river stays the same while the cell changes, so only the per-cell hash varies. The
        // count out of 40 then shows whether the river rules let ponds through at all.
        for (std::int32_t a = 0; a < 40; ++a) n += v5::side_site(SEED, a, 3, s).has_value() ? 1 : 0;
        return n;
    };
    const vw::RiverSegment low = river_along_x(2000, 3000, 400, 70, 66);
    // A third of 40 is about 13, so the bounds of 5 and 25 leave wide room for chance while still
    // catching a hash that passes nearly always or hardly ever.
    EXPECT_GT(count(low), 5);
    EXPECT_LT(count(low), 25);
    vw::RiverSegment high = low;
    high.bank_rise = 2;
    EXPECT_EQ(count(high), 0);
    // The shortest river that may have a side pond is 200 blocks long: 199 gives none in any cell.
    EXPECT_EQ(count(river_along_x(2000, 3000, 199, 70, 66)), 0);
    EXPECT_GT(count(river_along_x(2000, 3000, 200, 70, 66)), 0);
    EXPECT_EQ(count(river_along_x(2000, 3000, 400, 62, 62)), 0);  // one below 62 is sea level
    EXPECT_GT(count(river_along_x(2000, 3000, 400, 63, 63)), 0);

    for (std::int32_t a = 0; a < 40; ++a) {
        const auto p = v5::side_site(SEED, a, 3, low);
        if (!p) continue;
        const vw::SegmentDistance mid = vw::segment_distance(low, 2200, 3000);
        // The pond stands one block under the river's own level at the midpoint, so it follows the
        // slope of the bed rather than either end.
        EXPECT_EQ(p->level, vw::segment_level_at(low, mid.t2) - 1);
        EXPECT_EQ(p->centre_x, 2200);  // straight across the river from the midpoint
        const std::int32_t d = std::abs(p->centre_z - 3000);
        // Measured from the river's centre line: half width 4 plus 61 to 67 blocks, so the pond's
        // centre lies 65 to 71 blocks away.
        EXPECT_TRUE(d >= 4 + 61 && d <= 4 + 67) << d;
        EXPECT_GE(p->radius, 6);
        EXPECT_LE(p->radius, 12);
        EXPECT_EQ(p->kind, v5::PondKind::Side);
        EXPECT_EQ(v5::decode_water_id(p->cell_x, p->cell_z), (v5::WaterId{v5::WaterIdKind::SidePond, a, 3}));
        // The pond takes the lower of the two banks.
        const std::vector<v5::ColumnXZ> banks = {{2200, 3000 - d}, {2200, 3000 + d}};
        const std::vector<double> h = v5::v5_heights_at(SEED, banks);
        // The first height belongs to the bank on the smaller z side. That bank must be strictly
        // lower to be chosen; equal heights go to the other one.
        EXPECT_EQ(p->centre_z, h[0] < h[1] ? 3000 - d : 3000 + d);
    }
}

TEST(V5Ponds, RiversKeepPondsAwayUnlessIgnored) {
    // A pond on the midpoint of a lone river fails, unless that river's own segment is ignored.
    bool tried = false;
    for (std::int32_t b = -6; b < 6 && !tried; ++b) {
        for (std::int32_t a = -6; a < 6 && !tried; ++a) {
            const auto seg = vw::valley_plain_v5(SEED, a, b);
            // Segments with a mouth are passed over, which leaves plain rivers with nothing else
            // at their end.
            if (!seg || seg->mouth != 0) continue;
            const std::int32_t mx = (seg->a_x + seg->b_x) / 2;
            const std::int32_t mz = (seg->a_z + seg->b_z) / 2;
            // Requires exactly one segment within 38 blocks of the midpoint. A second river nearby
            // could refuse the pond by itself, and ignoring the first would then prove nothing.
            if (vw::river_segments_near(true, SEED, mx - 38, mz - 38, mx + 38, mz + 38).size() != 1) continue;
            tried = true;
            EXPECT_FALSE(v5::pond_clear_of_water(SEED, site_at(mx, mz), std::nullopt));
            // The same site passes once the river of cell (a, b) is left out. Side and spring
            // ponds need this, as they lie by the very river they belong to.
            EXPECT_TRUE(v5::pond_clear_of_water(SEED, site_at(mx, mz), v5::PondCell{a, b}));
        }
    }
    EXPECT_TRUE(tried);
}

TEST(V5Ponds, AreaQueryListsExactlyTheBoxesThatOverlap) {
    const Found& f = found();
    ASSERT_FALSE(f.basins.empty());
    for (const v5::PondSite& p : f.basins) {
        // Half the side of the pond's box: radius 6 gives 14, so a column 14 blocks from the
        // centre is listed and one 15 blocks away is not. The corner probe at (m, m) is listed
        // too, because the query tests boxes and not discs.
        const std::int32_t m = p.radius + 8;
        // One-column rectangles just on and just off each edge of the box; the ones on the far
        // side lie in the next cell, so the pond comes from its western or northern neighbour.
        struct Probe {
            std::int32_t x, z;
            bool listed;
        };
        const Probe probes[] = {
            {p.centre_x + m, p.centre_z, true},     {p.centre_x + m + 1, p.centre_z, false},
            {p.centre_x - m, p.centre_z, true},     {p.centre_x - m - 1, p.centre_z, false},
            {p.centre_x, p.centre_z + m, true},     {p.centre_x, p.centre_z + m + 1, false},
            {p.centre_x, p.centre_z - m, true},     {p.centre_x, p.centre_z - m - 1, false},
            {p.centre_x + m, p.centre_z + m, true},
        };
        for (const Probe& q : probes) {
            const auto near = v5::basin_ponds_near(SEED, q.x, q.z, q.x, q.z);
            const bool listed = std::find(near.begin(), near.end(), p) != near.end();
            EXPECT_EQ(listed, q.listed) << q.x << "," << q.z;
        }
    }
    // Inside one 96-block cell the list is that of the cells around it, in row order.
    for (const auto& [x0, z0] : {std::pair{-1000, -700}, std::pair{300, 480}, std::pair{-5, -90}}) {
        // floor_div is needed for negative blocks: -1000 lies in cell -11, which spans -1056 to
        // -961, while plain division would give -10 and a cell that does not contain it.
        const std::int32_t cx = base::floor_div(x0, 96);
        const std::int32_t cz = base::floor_div(z0, 96);
        const std::int32_t x1 = 96 * cx + 95;
        const std::int32_t z1 = 96 * cz + 95;
        std::vector<v5::PondSite> expect;
        // Two cells each way is more than enough, since a pond's box passes its cell edge by only
        // a few blocks. Rows in z are outermost, the order in which the query must list its ponds.
        for (std::int32_t b = cz - 2; b <= cz + 2; ++b)
            for (std::int32_t a = cx - 2; a <= cx + 2; ++a)
                if (auto p = v5::basin_pond(SEED, a, b);
                    p && p->centre_x - p->radius - 8 <= x1 && p->centre_z - p->radius - 8 <= z1 &&
                    p->centre_x + p->radius + 8 >= x0 && p->centre_z + p->radius + 8 >= z0)
                    expect.push_back(*p);
        EXPECT_EQ(v5::basin_ponds_near(SEED, x0, z0, x1, z1), expect);
    }
}

TEST(V5Ponds, SameResultsAfterTheMemoEmptiesAndOnAnotherThread) {
    const auto all = [] {
        std::vector<v5::PondSite> out = v5::basin_ponds_near(SEED, -600, -600, 600, 600);
        for (const auto& p : v5::spring_ponds_near(SEED, -1200, -1200, 1200, 1200)) out.push_back(p);
        for (const auto& p : v5::side_ponds_near(SEED, -1200, -1200, 1200, 1200)) out.push_back(p);
        return out;
    };
    const std::vector<v5::PondSite> first = all();
    EXPECT_GT(v5::pond_memo_size(), 0u);
    // Rivers feed the pond checks, so both memos are emptied; otherwise the second run could lean
    // on remembered rivers and not work everything out again.
    v5::pond_memo_clear();
    vw::river_memo_clear();
    EXPECT_EQ(v5::pond_memo_size(), 0u);
    EXPECT_EQ(all(), first);
    std::vector<v5::PondSite> other;
    // The thread is joined before its result is read, so the two threads never use the vector at
    // the same time.
    std::thread([&] { other = all(); }).join();
    EXPECT_EQ(other, first);
    // The memo is emptied whole when full, never grows past its limit, and answers alike after.
    for (std::int32_t i = 0; i < 34000; ++i) {
        (void)v5::basin_pond_candidate(SEED, 5000 + i % 200, i / 200);
        // The loop asks for 34000 different cells, 200 by 170, far from the patch used above. The
        // size is checked after every call because a check at the end could miss a moment when the
        // limit was passed.
        ASSERT_LE(v5::pond_memo_size(), v5::POND_MEMO_LIMIT);
    }
    EXPECT_EQ(all(), first);
}

}  // namespace

}  // namespace voxel_core_v5_ponds_test
