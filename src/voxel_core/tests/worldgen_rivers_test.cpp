// River network, segment geometry, lakes and the terrain-v4 planner.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/valley.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_worldgen_rivers_test {

namespace vw = voxel_core::worldgen;

namespace {

// The last seed has bits set in its upper half, so code that cut a seed to 32 bits would be
// exercised as well.
constexpr std::uint64_t SEEDS[] = {0, 1, 7, 0xfeedface12345678ULL};

// Every segment and lake of the cells -r..r-1 around the origin.
std::vector<vw::RiverSegment> segments_around(std::uint64_t seed, int r) {
    // Cells are visited by cz, then cx. The tests that compare two such lists need this fixed
    // order.
    std::vector<vw::RiverSegment> out;
    for (int cz = -r; cz < r; ++cz)
        for (int cx = -r; cx < r; ++cx)
            if (auto s = vw::valley_cached(false, seed, cx, cz)) out.push_back(*s);
    return out;
}

// A straight river along +x from (0, 0), far longer than the test columns.
vw::RiverSegment straight_river(std::int32_t half_width) {
    // The derived fields are filled in by hand and must agree with each other: len is the root of
    // len_sq, and the box reaches half_width + 29 beyond the chord. When the end points change,
    // change these too, or the geometry checks would test an impossible segment.
    vw::RiverSegment s;
    s.a_x = 0;
    s.a_z = 0;
    s.b_x = 400;
    s.b_z = 0;
    s.len_sq = 400 * 400;
    s.len = 400;
    s.half_width = half_width;
    s.depth = 3;
    s.bed_a = 70;
    s.bed_b = 66;
    s.bank_rise = 1;
    s.lake_margin = 32;
    s.min_x = -half_width - 29;
    s.max_x = 400 + half_width + 29;
    s.min_z = -half_width - 29;
    s.max_z = half_width + 29;
    s.style = 0x02;
    return s;
}

// Sixteen sectors are centred on their directions, counted from +a towards +b. The border of
// sector 0 lies at 11.25 degrees, a slope of about 0.1989, so (1000, 198) is still sector 0 and
// (1000, 199) is sector 1. The zero vector has no direction and gives the fixed answer 4.
TEST(WorldgenRivers, CompassSectorsAndOrderTables) {
    struct Case { std::int32_t a, b; std::uint8_t sector; };
    const Case cases[] = {{16, 0, 0}, {0, 16, 4}, {-16, 0, 8}, {0, -16, 12}, {16, 16, 2}, {-16, 16, 6},
                          {-16, -16, 10}, {16, -16, 14}, {1000, 199, 1}, {1000, 198, 0}, {0, 0, 4}, {1000, -199, 15}};
    for (const Case& c : cases) EXPECT_EQ(vw::compass_sector(c.a, c.b), c.sector) << c.a << "," << c.b;

    struct Row { std::uint32_t e; std::int32_t width, depth, cls; };
    // The rows sit on both sides of steps: between 4 and 5 only the depth changes, between 5 and 6
    // only the class. From 81 to 5000 nothing changes, which shows the upper limit of 24 by 5.
    const Row rows[] = {{2, 4, 2, 2}, {4, 6, 2, 2}, {5, 6, 3, 2}, {6, 6, 3, 3}, {7, 8, 3, 3}, {15, 10, 4, 3},
                        {20, 12, 4, 4}, {40, 16, 5, 4}, {50, 18, 5, 5}, {81, 24, 5, 5}, {5000, 24, 5, 5}};
    for (const Row& r : rows) {
        const vw::OrderRow got = vw::river_order_row(r.e);
        EXPECT_EQ(got.width, r.width) << r.e;
        EXPECT_EQ(got.depth, r.depth) << r.e;
        EXPECT_EQ(got.cls, r.cls) << r.e;
    }

    struct Level { bool v5; double h; std::int32_t level; };
    // Without the v5 flag the level is the floored height less 5, but at least 62: 80.7 gives 75,
    // and 67.9 gives 62. NaN also ends at 62. With the flag the cut grows with height: 5 blocks at
    // 70, 20 at 100 and 32 at 200.
    const Level levels[] = {{false, 80.7, 75}, {false, 67.9, 62}, {false, 68.0, 63}, {false, -5.0, 62},
                            {false, std::nan(""), 62}, {true, 100.0, 80}, {true, 200.0, 168}, {true, 70.0, 65}};
    for (const Level& l : levels) EXPECT_EQ(vw::river_level(l.v5, l.h), l.level) << l.h;
}

// Holds each segment against the nodes and the drainage it is built from. Water goes to one of the
// four direct neighbour cells, always to a lower node, and the bed never rises on the way.
TEST(WorldgenRivers, SegmentsHoldTheirInvariants) {
    for (std::uint64_t seed : SEEDS) {
        const auto segs = segments_around(seed, 5);
        EXPECT_FALSE(segs.empty()) << seed;
        for (const vw::RiverSegment& s : segs) {
            const auto down = vw::river_downstream(false, seed, s.cell_x, s.cell_z);
            ASSERT_TRUE(down.drains);
            EXPECT_EQ(std::abs(down.tx - s.cell_x) + std::abs(down.tz - s.cell_z), 1);
            const vw::RiverNode a = vw::river_node(false, seed, s.cell_x, s.cell_z);
            const vw::RiverNode b = vw::river_node(false, seed, down.tx, down.tz);
            EXPECT_EQ(s.a_x, a.x);
            EXPECT_EQ(s.b_z, b.z);
            EXPECT_LT(b.height, a.height);
            // A node sits 144..240 blocks into its 384-block cell. Two neighbouring nodes are
            // therefore at least 384 - 96 = 288 blocks apart, which is the lower limit for the
            // length below.
            EXPECT_GE(a.x - 384 * s.cell_x, 144);
            EXPECT_LE(a.x - 384 * s.cell_x, 240);
            EXPECT_EQ(a.x % 4, 0);
            EXPECT_GE(s.len, 288);
            // len is the integer square root rounded down: len squared must not exceed len_sq, and
            // the next whole number squared must.
            EXPECT_LE(s.len * s.len, s.len_sq);
            EXPECT_GT((s.len + 1) * (s.len + 1), s.len_sq);
            EXPECT_GE(s.bed_b, 62);
            EXPECT_GE(s.bed_a, s.bed_b);
            EXPECT_GE(vw::river_order(false, seed, s.cell_x, s.cell_z), 2U);
            EXPECT_EQ(s.min_x, std::min(s.a_x, s.b_x) - s.half_width - 29);
            // The low four bits of the style hold the river class, the rest other data, so the
            // class has to be masked out before use.
            const int cls = s.style & 15;
            EXPECT_TRUE(cls >= 2 && cls <= 6) << cls;
            // The mouth flag says that node B lies below 62, under the sea level of the generator.
            EXPECT_EQ(s.mouth != 0, b.height < 62.0);
        }
    }
}

TEST(WorldgenRivers, SegmentsAtTheEndsOfTheBlockRangeJoinNeighbouringNodes) {
    // The river cells around both ends of the i32 block range, on either axis: the node of cell
    // 5592405 lies past 2^31 - 1 and wraps to the low end, that of cell -5592406 may lie below
    // -2^31 and wrap to the high end. Every segment found there is a short run between nodes of
    // neighbouring cells, as everywhere else.
    struct Band {
        std::int32_t cx0, cx1, cz0, cz1;
    };
    const Band bands[] = {{5592402, 5592406, -12, 12},
                          {-5592408, -5592404, -12, 12},
                          {-12, 12, 5592402, 5592406},
                          {-12, 12, -5592408, -5592404}};
    for (const bool v5 : {false, true}) {
        for (const std::uint64_t seed : {std::uint64_t{7}, std::uint64_t{42}}) {
            int found = 0;
            for (const Band& b : bands) {
                for (std::int32_t cz = b.cz0; cz <= b.cz1; ++cz) {
                    for (std::int32_t cx = b.cx0; cx <= b.cx1; ++cx) {
                        const auto s = vw::valley_cached(v5, seed, cx, cz);
                        if (!s) continue;
                        ++found;
                        // With node offsets of 144..240, neighbours differ by at most 384 + 96 =
                        // 480 blocks on one axis and 96 on the other, a distance of just under
                        // 490. A difference taken without wrapping would be near 2^32 instead, so
                        // these limits catch it.
                        EXPECT_GE(s->len, 288) << v5 << " " << seed << " cell " << cx << "," << cz;
                        EXPECT_LE(s->len, 500) << v5 << " " << seed << " cell " << cx << "," << cz;
                    }
                }
            }
            // The count covers all four bands, so a version and seed pair that finds no segment
            // there fails instead of passing unchecked.
            EXPECT_GT(found, 0) << v5 << " " << seed;
        }
    }
}

// The memo may only save time. The second pass empties it before every fifth cell, so some answers
// come from stored nodes and some are computed afresh, and both lists must match exactly.
TEST(WorldgenRivers, MemoEmptyingChangesNothing) {
    const std::uint64_t seed = 1;
    vw::river_memo_clear();
    const auto first = segments_around(seed, 4);
    std::vector<vw::RiverSegment> again;
    int n = 0;
    for (int cz = -4; cz < 4; ++cz)
        for (int cx = -4; cx < 4; ++cx) {
            if (++n % 5 == 0) vw::river_memo_clear();
            if (auto s = vw::valley_cached(false, seed, cx, cz)) again.push_back(*s);
        }
    EXPECT_EQ(first, again);
    // The last clearing comes before cell 60 of 64, so the remaining lookups have put entries
    // back.
    EXPECT_GT(vw::river_memo_size(), 0U);
}

TEST(WorldgenRivers, SegmentsNearAnAreaUseTheWidenedBox) {
    const std::uint64_t seed = 7;
    const auto segs = segments_around(seed, 3);
    ASSERT_FALSE(segs.empty());
    const vw::RiverSegment& s = segs.front();
    // A one-block rectangle just outside the box's low x edge, level with its z middle.
    const std::int32_t zm = (s.min_z + s.max_z) / 2;
    // Asks for a rectangle of a single block and looks for the segment by its cell. The box limits
    // are inclusive: min_x itself is found, and one block further out is not.
    auto listed = [&](std::int32_t x) {
        for (const auto& t : vw::river_segments_near(false, seed, x, zm, x, zm))
            if (t.cell_x == s.cell_x && t.cell_z == s.cell_z) return true;
        return false;
    };
    EXPECT_TRUE(listed(s.min_x));
    EXPECT_FALSE(listed(s.min_x - 1));
    // Ordered by cz, then cx, at most one per cell.
    const auto many = vw::river_segments_near(false, seed, -800, -800, 800, 800);
    for (std::size_t i = 1; i < many.size(); ++i) {
        const auto& p = many[i - 1];
        const auto& q = many[i];
        EXPECT_TRUE(p.cell_z < q.cell_z || (p.cell_z == q.cell_z && p.cell_x < q.cell_x));
    }
}

// Distances are measured from column centres. With half width 4 the water covers z -4..3, eight
// columns: z 3 has its centre at 3.5, rounded down to 3, and 3 - 4 gives edge -1. At z 4 the edge
// is 0, already the bank. Negative means in the water.
TEST(WorldgenRivers, ColumnGeometryOfAStraightRiver) {
    const vw::RiverSegment s = straight_river(4);
    struct Case { std::int32_t z; std::int64_t edge; };
    const Case cases[] = {{3, -1}, {4, 0}, {-4, -1}, {-5, 0}, {0, -4}};
    for (const Case& c : cases) {
        const auto d = vw::segment_distance(s, 100, c.z);
        EXPECT_EQ(vw::segment_edge(s, d.d4, d.t2).edge, c.edge) << c.z;
    }
    // Round ends: beyond A the distance is to A.
    EXPECT_EQ(vw::segment_distance(s, -3, 0).d4, 5 * 5 + 1);
    // Positions before A and beyond B are clamped to 0 and len - 1, so they can always be cut into
    // pieces.
    EXPECT_EQ(vw::segment_along(s, -10, 0), 0);
    EXPECT_EQ(vw::segment_along(s, 1000, 0), 399);
    // The level holds bed_a for 32 blocks, then falls to bed_b at the lake margin.
    EXPECT_EQ(vw::segment_level_at(s, vw::segment_distance(s, 31, 0).t2), 70);
    // 368 is the length of 400 less the lake margin of 32. From there on the level stays at bed_b,
    // so the river arrives at its end already level.
    EXPECT_EQ(vw::segment_level_at(s, vw::segment_distance(s, 368, 0).t2), 66);
    const std::int32_t mid = vw::segment_level_at(s, vw::segment_distance(s, 200, 0).t2);
    EXPECT_TRUE(mid < 70 && mid > 66) << mid;

    const vw::RiverColumn in = vw::river_column_at({s}, 100, 1);
    EXPECT_EQ(in.water, vw::RiverWater::River);
    EXPECT_EQ(in.bed, in.water_level - 3);
    EXPECT_EQ(in.along, 100);
    // The centre of z 10 is 10.5 from the chord, rounded down to 10, less 4 gives edge 6. The bank
    // stands at the river level there plus the bank rise of 1.
    const vw::RiverColumn bank = vw::river_column_at({s}, 100, 10);
    EXPECT_EQ(bank.water, vw::RiverWater::None);
    EXPECT_EQ(bank.near_edge, 6);
    EXPECT_EQ(bank.near_bank, vw::segment_level_at(s, vw::segment_distance(s, 100, 10).t2) + 1);
    EXPECT_EQ(bank.bank_top, vw::NO_BANK_TOP);
    // Inside the box but more than 27 blocks away: nothing at all.
    EXPECT_EQ(vw::river_column_at({s}, 100, 32), vw::RiverColumn{});
    EXPECT_EQ(vw::river_column_at({}, 100, 0), vw::RiverColumn{});
}

// Both segments cover the same line, so every distance ties. The winner is the one whose node A
// has the smaller x, 0 against 400, although it is second in the list: the result must not depend
// on the order in which segments were found.
TEST(WorldgenRivers, EqualDistancesChooseTheSmallerNodeA) {
    vw::RiverSegment a = straight_river(4);
    vw::RiverSegment b = a;
    b.a_x = 400;
    b.b_x = 0;  // the same chord walked the other way
    b.cell_x = 5;
    b.bed_a = 64;
    b.bed_b = 62;
    const vw::RiverColumn c = vw::river_column_at({b, a}, 200, 0);
    EXPECT_EQ(c.in_a_x, 0);
    EXPECT_EQ(c.in_cell_x, 0);
    // The lowest level and bed of all holding segments.
    EXPECT_EQ(c.water_level, std::min(vw::segment_level_at(a, vw::segment_distance(a, 200, 0).t2),
                                      vw::segment_level_at(b, vw::segment_distance(b, 200, 0).t2)));
}

vw::LakeSite lake_at(std::int32_t x, std::int32_t z, std::int32_t r, std::int16_t level) {
    vw::LakeSite l;
    l.centre_x = x;
    l.centre_z = z;
    l.radius = r;
    l.level = level;
    l.depth = 6;
    return l;
}

// Shows which rule sets the top of a column: lake bowl, island, lake rim, river bed or bank ramp.
// The given terrain-v3-style column comes back unchanged only when neither lake nor river has a
// say.
TEST(WorldgenLakes, BowlRimAndBankCuts) {
    // Ground at or above level + 6 is an island, so the bowl is shown over ground 75.
    const vw::LakeSite lake = lake_at(0, 0, 16, 70);
    const vw::RiverColumn dry{};
    const auto bank = static_cast<std::uint8_t>(vw::Biome::RiverBank);
    const auto plains = static_cast<std::uint8_t>(vw::Biome::Plains);
    struct Case { vw::LakeTouch mode; std::int32_t x; double ground; std::int32_t top; std::uint8_t biome; };
    // With level 70 and depth 6 the bowl bottom is 64 at the centre and 69 at radius 16. Low
    // ground of 60 is raised to the bowl as well. Ground 76.2 reaches level + 6 and stays as an
    // island with its own biome. The rim lifts ground to at least level + 1 = 71 and leaves higher
    // ground alone.
    const Case cases[] = {
        {vw::LakeTouch::Inside, 0, 75.5, 64, bank},   {vw::LakeTouch::Inside, 16, 75.0, 69, bank},
        {vw::LakeTouch::Inside, 0, 60.0, 64, bank},   {vw::LakeTouch::Inside, 0, 76.2, 76, plains},
        {vw::LakeTouch::Rim, 18, 65.0, 71, plains},   {vw::LakeTouch::Rim, 18, 90.0, 90, plains},
    };
    for (const Case& c : cases) {
        // The given top of 99 appears in none of the expected results: near a lake the height
        // comes from the raw ground, and the shaped flag is cleared.
        const vw::ShapedColumn got = vw::water_shaped_height(dry, &lake, c.mode, c.x, 0, c.ground, {99, plains, true});
        EXPECT_EQ(got.top, c.top) << c.x << " " << c.ground;
        EXPECT_EQ(got.biome, c.biome) << c.x << " " << c.ground;
        EXPECT_FALSE(got.shaped);
    }
    // Clear, far from rivers: the column as given, shaped flag included.
    const vw::ShapedColumn given{140, static_cast<std::uint8_t>(vw::Biome::Mountains), true};
    EXPECT_EQ(vw::water_shaped_height(dry, nullptr, vw::LakeTouch::Clear, 0, 0, 130.0, given), given);

    // In a river: the bed; beside it: the ramp from the bank level.
    vw::RiverColumn wet;
    wet.min_edge = -2;
    wet.water = vw::RiverWater::River;
    wet.bed = 61;
    wet.water_level = 64;
    EXPECT_EQ(vw::water_shaped_height(wet, nullptr, vw::LakeTouch::Clear, 0, 0, 70.0, given),
              (vw::ShapedColumn{61, bank, false}));
    vw::RiverColumn side;
    side.min_edge = 11;
    side.near_edge = 11;
    side.near_bank = 70;
    // The ramp climbs one block for each block from the edge: bank 70 plus 11 gives 81, which cuts
    // the ground of 92. A bank top of 85 then acts as a lower limit and raises the result to 85.
    EXPECT_EQ(vw::water_shaped_height(side, nullptr, vw::LakeTouch::Clear, 0, 0, 92.0, given).top, 81);
    side.bank_top = 85;
    EXPECT_EQ(vw::water_shaped_height(side, nullptr, vw::LakeTouch::Clear, 0, 0, 92.0, given).top, 85);
    // A river below the lake cuts no gap in the rim.
    EXPECT_EQ(vw::water_shaped_height(wet, &lake, vw::LakeTouch::Rim, 18, 0, 70.0, given).top, 71);
}

// The list is searched in order, and the first lake whose margin holds the column decides. Column
// 22 is within 16 + 8 blocks of the first lake, but past its rim, so the answer is Clear although
// the second lake, centred at 30, would contain it. Column 40 is out of the first margin and
// reaches the second. A centre of -1 in the table means the lake is not checked.
TEST(WorldgenLakes, TouchStopsAtTheFirstMargin) {
    const std::vector<vw::LakeSite> lakes = {lake_at(0, 0, 16, 70), lake_at(30, 0, 16, 65)};
    struct Case { std::int32_t x; vw::LakeTouch mode; std::int32_t centre; };
    const Case cases[] = {{0, vw::LakeTouch::Inside, 0}, {18, vw::LakeTouch::Rim, 0}, {22, vw::LakeTouch::Clear, -1},
                          {40, vw::LakeTouch::Inside, 30}, {47, vw::LakeTouch::Rim, 30}, {100, vw::LakeTouch::Clear, -1}};
    for (const Case& c : cases) {
        const vw::LakeTouchResult t = vw::lake_touch(lakes, c.x, 0);
        EXPECT_EQ(t.mode, c.mode) << c.x;
        if (c.centre >= 0) {
            ASSERT_NE(t.lake, nullptr);
            EXPECT_EQ(t.lake->centre_x, c.centre);
        }
    }
}

TEST(WorldgenLakes, PitLakesSitWhereNothingDrains) {
    int found = 0;
    for (std::uint64_t seed : SEEDS) {
        for (int cz = -5; cz < 5; ++cz) {
            for (int cx = -5; cx < 5; ++cx) {
                const auto lake = vw::pit_lake_at(0, seed, cx, cz);
                const vw::RiverNode n = vw::river_node(false, seed, cx, cz);
                // A pit is a node at or above 62 with no lower place to drain to. The check runs
                // both ways: each pit has a lake, and no other cell has one.
                const bool pit = n.height >= 62.0 && !vw::river_downstream(false, seed, cx, cz).drains;
                ASSERT_EQ(lake.has_value(), pit);
                if (!lake) continue;
                ++found;
                EXPECT_EQ(lake->centre_x, n.x);
                EXPECT_GE(lake->level, 62);
                EXPECT_LE(lake->level, std::max(62, static_cast<int>(std::floor(n.height)) - 2));
                const std::uint32_t order = vw::river_order(false, seed, cx, cz);
                // The radius grows in steps of 8 with the number of cells that feed the node, for
                // example 16 at order 2, 24 at order 3 and 48 from order 16 on.
                const int r = order >= 16 ? 48 : order >= 10 ? 40 : order >= 6 ? 32 : order >= 3 ? 24 : 16;
                EXPECT_EQ(lake->radius, r);
                EXPECT_EQ(lake->depth, 6);
                // Listed for a single column exactly when its margin square reaches it.
                const std::int32_t m = lake->radius + 8;
                auto listed = [&](std::int32_t x, std::int32_t z) {
                    for (const auto& l : vw::lakes_in_rect(0, seed, x, z, x, z))
                        if (l.cell_x == cx && l.cell_z == cz) return true;
                    return false;
                };
                // The reach of a lake is a square, so the corner at (m, -m) counts although it is
                // further than m from the centre. One block past either side must not be listed.
                EXPECT_TRUE(listed(lake->centre_x + m, lake->centre_z - m));
                EXPECT_FALSE(listed(lake->centre_x + m + 1, lake->centre_z));
                EXPECT_FALSE(listed(lake->centre_x, lake->centre_z - m - 1));
            }
        }
    }
    EXPECT_GT(found, 3);
}

// Compares the plans field by field. A field added to ColumnPlan has to be added here, or two
// plans that differ only in it would count as equal.
bool same_plan(const vw::ColumnPlan& a, const vw::ColumnPlan& b) {
    return a.top == b.top && a.biome == b.biome && a.level == b.level && a.cave_ceiling == b.cave_ceiling &&
           a.shaped == b.shaped && a.profile == b.profile && a.trees == b.trees && a.structures == b.structures &&
           a.max_top == b.max_top && a.min_top == b.min_top && a.cave_top == b.cave_top;
}

// Where no segment or lake touches the plan area, the v4 planner must give exactly the v3 plan.
// The search strides across the map until it has seen three dry and three wet areas. Wet areas are
// only counted, since water need not change every plan.
TEST(WorldgenV4, DryAreasPlanAsTerrainV3) {
    int dry = 0;
    int wet = 0;
    for (std::int32_t i = 0; i < 40 && (dry < 3 || wet < 3); ++i) {
        const std::int32_t cx = 13 * i - 200;
        const std::int32_t cz = 7 * i - 100;
        const vw::BlockRect a = vw::v4_plan_area(cx, cz);
        const bool none = vw::river_segments_near(false, 1, a.x0, a.z0, a.x1, a.z1).empty() &&
                          vw::lakes_in_rect(0, 1, a.x0, a.z0, a.x1, a.z1).empty();
        const bool same = same_plan(vw::plan_v4_column(1, cx, cz), vw::plan_v3_column(1, cx, cz));
        if (none) {
            ++dry;
            EXPECT_TRUE(same) << cx << "," << cz;
        } else {
            ++wet;
        }
    }
    EXPECT_GE(dry, 3);
    EXPECT_GE(wet, 3);
}

// Chunk columns that hold river water, found along the segments of a seed.
std::vector<std::pair<std::int32_t, std::int32_t>> river_chunk_columns(std::uint64_t seed, std::size_t count) {
    // Takes the middle of each chord, where the river surely passes, and shifts by 5 to get its
    // chunk column, which also rounds negative blocks down. Fewer than count columns come back if
    // the seed has fewer segments.
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (const vw::RiverSegment& s : segments_around(seed, 4)) {
        const std::int32_t x = s.a_x + (s.b_x - s.a_x) / 2;
        const std::int32_t z = s.a_z + (s.b_z - s.a_z) / 2;
        out.emplace_back(x >> 5, z >> 5);
        if (out.size() == count) break;
    }
    return out;
}

// The planner works on a whole chunk column and v4_column_height on one column at a time. They
// must agree on height and biome, or queries such as spawn would not match the generated blocks.
TEST(WorldgenV4, PlanAgreesWithTheColumnModelNearRivers) {
    for (std::uint64_t seed : {1ULL, 7ULL}) {
        for (const auto& [cx, cz] : river_chunk_columns(seed, 3)) {
            const vw::ColumnPlan plan = vw::plan_v4_column(seed, cx, cz);
            const vw::BlockRect a = vw::v4_plan_area(cx, cz);
            const auto segs = vw::river_segments_near(false, seed, a.x0, a.z0, a.x1, a.z1);
            int in_water = 0;
            for (std::size_t col = 0; col < 1024; col += 3) {
                const std::int32_t x = 32 * cx + static_cast<std::int32_t>(col % 32);
                const std::int32_t z = 32 * cz + static_cast<std::int32_t>(col / 32);
                const vw::ColumnSample s = vw::v4_column_height(seed, x, z);
                EXPECT_EQ(plan.top[col], s.height) << x << "," << z;
                EXPECT_EQ(plan.biome[col], s.biome) << x << "," << z;
                const vw::RiverColumn rc = vw::river_column_at(segs, x, z);
                // Within eight blocks of the water's edge the cave ceiling is held down at -60, so
                // caves stay far below a river bed.
                if (rc.min_edge < 8) {
                    EXPECT_EQ(plan.cave_ceiling[col], -60);
                }
                if (rc.water != vw::RiverWater::None) ++in_water;
                if (rc.water == vw::RiverWater::River) {
                    EXPECT_EQ(s.has_water, 1);
                    EXPECT_EQ(s.water_level, rc.water_level);
                    // The ground may lie deeper than the river bed, for instance in a lake bowl,
                    // but never above it, or the river would be blocked.
                    EXPECT_LE(s.height, rc.bed);
                }
            }
            EXPECT_GT(in_water, 0) << cx << "," << cz;
            for (const vw::BlockStamp& t : plan.trees) {
                // Trunks and crowns stay off river banks: every stamp lies within 3 blocks of a dry trunk.
                EXPECT_GE(vw::river_column_at(segs, t.x, t.z).min_edge, 28 - 5);
            }
        }
    }
}

TEST(WorldgenV4, LakeColumnsReportTheLakeLevel) {
    int checked = 0;
    for (std::uint64_t seed : SEEDS) {
        for (int cz = -4; cz < 4 && checked < 6; ++cz) {
            for (int cx = -4; cx < 4 && checked < 6; ++cx) {
                const auto lake = vw::pit_lake_at(0, seed, cx, cz);
                if (!lake) continue;
                ++checked;
                const vw::ColumnSample c = vw::v4_column_height(seed, lake->centre_x, lake->centre_z);
                EXPECT_EQ(c.has_water, 1);
                EXPECT_EQ(c.water_level, lake->level);
                EXPECT_EQ(vw::column_sample(seed, vw::WorldgenKind::TerrainV4, lake->centre_x, lake->centre_z), c);
                // A lake centre can be an island that stands above the water and keeps its own
                // biome. The bank biome is therefore required only where the ground is below the
                // level.
                if (c.height < lake->level) {
                    EXPECT_EQ(c.biome, static_cast<std::uint8_t>(vw::Biome::RiverBank));
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// The spawn point is given in fractions of a block, so floor finds its column. A plain cast would
// pick the wrong one for negative positions. The player stands on top of the surface block, hence
// height + 1.
TEST(WorldgenV4, SpawnStandsOnLevelPlains) {
    for (std::uint64_t seed : {2ULL, 3ULL}) {
        const vw::SpawnPoint p = vw::find_spawn_point(seed, vw::WorldgenKind::TerrainV4);
        const auto x = static_cast<std::int32_t>(std::floor(p.x));
        const auto z = static_cast<std::int32_t>(std::floor(p.z));
        const vw::ColumnSample s = vw::column_sample(seed, vw::WorldgenKind::TerrainV4, x, z);
        EXPECT_EQ(s.biome, static_cast<std::uint8_t>(vw::Biome::Plains));
        EXPECT_GE(s.height, 64);
        EXPECT_EQ(p.y, static_cast<float>(s.height + 1));
    }
}

}  // namespace

namespace {

// The searches along terrain-v5 segments: land reach and coast of sea mouths, falls of steep
// drops; all memoised in node A, so a cleared memo must give the same segments.
TEST(WorldgenRiversV5, SearchesAlongSegmentsHoldTheirBounds) {
    int mouths = 0;
    int falls = 0;
    for (const std::uint64_t seed : SEEDS) {
        std::vector<vw::RiverSegment> first;
        vw::river_memo_clear();
        for (int cz = -6; cz < 6; ++cz) {
            for (int cx = -6; cx < 6; ++cx) {
                // The two lookups differ only in the coast search and the wider box that comes
                // with it. They must agree on whether there is a segment, on its land reach and on
                // its fall.
                const auto full = vw::valley_cached(true, seed, cx, cz);
                const auto plain = vw::valley_plain_v5(seed, cx, cz);
                ASSERT_EQ(full.has_value(), plain.has_value());
                if (!full) continue;
                first.push_back(*full);
                const std::int64_t drop = std::int64_t{full->bed_a} - full->bed_b;
                const bool sea_mouth = full->mouth != 0;
                // A land reach needs both a sea mouth and a falling bed. The coast is present for
                // every sea mouth, even one with a level bed.
                EXPECT_EQ(full->land_reach.has_value(), sea_mouth && drop > 0);
                EXPECT_EQ(full->coast.has_value(), sea_mouth);
                EXPECT_FALSE(plain->coast.has_value());
                EXPECT_EQ(plain->land_reach, full->land_reach);
                EXPECT_EQ(plain->fall, full->fall);
                if (full->land_reach) {
                    // The land reach is searched in steps of 4 blocks over the first three
                    // quarters of the segment. For a length of 288 the limit is 4 * (3 * 288 / 16)
                    // = 216.
                    EXPECT_EQ(*full->land_reach % 4, 0);
                    EXPECT_LE(*full->land_reach, 4 * (3 * full->len / 16));
                }
                if (full->coast) {
                    EXPECT_LE(*full->coast, full->len);
                    EXPECT_GE(*full->coast, full->land_reach.value_or(0));
                    // The coast search widens the box by half_width + 2 beyond the plain one.
                    EXPECT_EQ(std::int64_t{plain->min_x} - full->min_x, full->half_width + 2);
                    mouths += 1;
                }
                if (full->fall) {
                    // A fall needs a drop of more than five blocks, stays at least 32 blocks from
                    // node A, and marks the segment with class 6 in the low bits of the style.
                    EXPECT_GT(drop, 5);
                    EXPECT_GE(*full->fall, 32);
                    EXPECT_EQ(full->style & 0x0F, 6);
                    falls += 1;
                }
            }
        }
        // Emptying the memo forces the searches to run again, and the comparison covers their
        // results along with the plain geometry.
        vw::river_memo_clear();
        std::vector<vw::RiverSegment> again;
        for (int cz = -6; cz < 6; ++cz)
            for (int cx = -6; cx < 6; ++cx)
                if (auto s = vw::valley_cached(true, seed, cx, cz)) again.push_back(*s);
        EXPECT_EQ(first, again);
    }
    // The bounds above sit inside conditions, so these counts make sure that sea mouths and falls
    // were really met.
    EXPECT_GT(mouths, 0);
    EXPECT_GT(falls, 0);
}

}  // namespace

}  // namespace voxel_core_worldgen_rivers_test
