/*
 * Checks the desert surface rules: dunes, dry washes, mesas and the distance to water that
 * flattens dunes. The helpers build a small layout around one column with a chosen water source
 * and ask desert_column for its cover. Since the places of features depend on noise, find_column
 * scans the world for a column that fits a predicate and the test then varies height or water
 * there. The remaining tests call the dune profile, the clearance and the dryness functions
 * directly.
 */
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v5_desert.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core_worldgen_v5_desert_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;
namespace block = voxel_core::blocks;

namespace {

// Shared by the layouts and by the noise calls in the predicates; the two must match, or the
// searches would find columns of another world.
constexpr std::uint64_t SEED = 12;

v5::AreaWaters no_water(std::uint64_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return {}; }

v5::V5Layout layout_at(std::int32_t x, std::int32_t z, v5::AreaWaterFn water = no_water) {
    v5::V5Layout l = v5::v5_build_layout(SEED, x - 8, z - 8, x + 8, z + 8, false);
    // Replaced after the build and before any column is asked for, so the test decides which
    // waters the layout sees.
    l.water_source = std::move(water);
    return l;
}

// Builds a new layout for each call. A layout remembers its first answer for a column, so reusing
// one would hide a change of height or water.
v5::DesertCover cover_at(std::int32_t x, std::int32_t z, double height, v5::AreaWaterFn water = no_water) {
    v5::V5Layout l = layout_at(x, z, std::move(water));
    return v5::desert_column(l, height, x, z);
}

// Joins two octaves into one value. Each noise value v becomes 2v - 1, the second has half weight,
// and dividing by 1.5 and shifting brings the sum back to 0 to 1. With both at 0.8: (0.6 + 0.3) /
// 1.5 = 0.6, which maps to 0.8.
double dune_field(std::int32_t x, std::int32_t z) {
    return ((2.0 * vw::value_noise_2d(SEED, 848, x, z, 1024) - 1.0 +
             0.5 * (2.0 * vw::value_noise_2d(SEED, 849, x, z, 512) - 1.0)) /
                1.5 +
            1.0) /
           2.0;
}

template <class Pred>
std::optional<std::pair<std::int32_t, std::int32_t>> find_column(Pred&& pred) {
    // The scan order is fixed, so the same first match is found on each run. An empty result means
    // no sampled column fits, which the callers must check before use.
    for (std::int32_t z = -20000; z < 20000; z += 97)
        for (std::int32_t x = -20000; x < 20000; x += 89)
            if (pred(x, z)) return std::pair{x, z};
    return std::nullopt;
}

TEST(WorldgenV5Desert, NoFeatureAtOrBelow61AndTheMemoKeepsTheFirstAnswer) {
    EXPECT_EQ(cover_at(100, 100, 61.9).feature, v5::NONE);
    EXPECT_EQ(cover_at(100, 100, 61.9).lift, 0);
    EXPECT_NE(cover_at(100, 100, 62.0).feature, v5::NONE);
    v5::V5Layout l = layout_at(100, 100);
    // Height 61 gives NONE, so getting the same cover at 120 can only come from the memo; the next
    // column shows that 120 on its own does give a feature.
    const v5::DesertCover first = v5::desert_column(l, 61, 100, 100);
    EXPECT_EQ(v5::desert_column(l, 120, 100, 100), first);  // keyed by column only
    EXPECT_NE(v5::desert_column(l, 120, 101, 100).feature, v5::NONE);
}

TEST(WorldgenV5Desert, DuneProfileIsContinuousAtTheCrest) {
    for (double h : {3.0, 4.5, 7.25, 9.0}) {
        // The crest sits 1.5 * h before the end at 48, so a height of 9 peaks at 34.5 and falls
        // over the last 13.5 blocks.
        const double u = 48.0 - 1.5 * h;
        EXPECT_DOUBLE_EQ(v5::dune_profile(h, u), h);
        EXPECT_NEAR(v5::dune_profile(h, std::nextafter(u, 0.0)), h, 1e-12);
        EXPECT_EQ(v5::dune_profile(h, 0.0), 0.0);
        // The lee side comes down to 0 at 48, matching the 0 at the start, so there is no step
        // where one dune meets the next.
        EXPECT_NEAR(v5::dune_profile(h, std::nextafter(48.0, 0.0)), 0.0, 1e-12);
    }
}

TEST(WorldgenV5Desert, DunesBesideWaterAreFlatButKeepTheirSand) {
    const auto col = find_column([](std::int32_t x, std::int32_t z) {
        // The noise test runs first and spares most columns a layout. A lift of at least 3 makes
        // the later drop to 0 visible.
        return dune_field(x, z) > 0.7 && cover_at(x, z, 80).lift >= 3;
    });
    ASSERT_TRUE(col.has_value());
    const auto [x, z] = *col;
    const v5::DesertCover dry = cover_at(x, z, 80);
    EXPECT_EQ(dry.feature, v5::DUNE);
    const v5::AreaWaterFn lake = [x, z](std::uint64_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
        v5::AreaWaters w;
        vw::LakeSite s;
        // The centre is 20 blocks away with a radius of 10, so the column itself is dry land 10
        // blocks from the shore.
        s.centre_x = x + 20;
        s.centre_z = z;
        s.radius = 10;
        w.sites.push_back(s);
        return w;
    };
    const v5::DesertCover wet = cover_at(x, z, 80, lake);
    EXPECT_EQ(wet.feature, v5::DUNE);
    EXPECT_EQ(wet.lift, 0);
    EXPECT_EQ(wet.top, dry.top);
    EXPECT_TRUE(wet.top == block::SAND || wet.top == block::RED_SAND);
}

TEST(WorldgenV5Desert, DryWashNeedsHeight64AndNeverCutsBelow62) {
    const auto col = find_column([](std::int32_t x, std::int32_t z) { return cover_at(x, z, 64).feature == v5::DRY_WASH; });
    ASSERT_TRUE(col.has_value());
    const auto [x, z] = *col;
    // From height 64, a cut of at most 2 ends at 62.
    EXPECT_GE(cover_at(x, z, 64).lift, -2);
    EXPECT_EQ(cover_at(x, z, 64).top, block::GRAVEL);
    // The same column one block lower must lose the wash, so only height can be the cause.
    EXPECT_NE(cover_at(x, z, 63).feature, v5::DRY_WASH);
}

TEST(WorldgenV5Desert, MesaTopsAndBands) {
    const auto top = find_column([](std::int32_t x, std::int32_t z) {
        // The first condition keeps the column out of the dune range; the second puts it on the
        // flat top of a mesa.
        return dune_field(x, z) <= 0.64 && vw::value_noise_2d(SEED, 214, x, z, 512) >= 0.76;
    });
    ASSERT_TRUE(top.has_value());
    for (double h : {70.0, 131.0}) {
        const v5::DesertCover c = cover_at(top->first, top->second, h);
        EXPECT_EQ(c.feature, v5::MESA);
        EXPECT_EQ(c.lift, 20);
        EXPECT_EQ(c.top, block::SANDSTONE);
        EXPECT_EQ(c.filler, block::SANDSTONE);
    }
    const auto flank = find_column([](std::int32_t x, std::int32_t z) {
        const double l = vw::value_noise_2d(SEED, 214, x, z, 512);
        return dune_field(x, z) <= 0.64 && l > 0.72 && l < 0.75;
    });
    ASSERT_TRUE(flank.has_value());
    // Twelve heights cover one whole period of the bands: h and h + 12 match, while h + 4 must
    // already be in another band.
    for (double h = 62; h < 74; ++h) {
        const v5::DesertCover a = cover_at(flank->first, flank->second, h);
        const v5::DesertCover b = cover_at(flank->first, flank->second, h + 12);
        EXPECT_EQ(a.feature, v5::MESA);
        EXPECT_EQ(a.top, b.top) << h;
        EXPECT_EQ(a.top, a.filler);
        EXPECT_NE(a.top, cover_at(flank->first, flank->second, h + 4).top);
    }
}

TEST(WorldgenV5Desert, WaterClearance) {
    vw::RiverSegment s;
    s.a_x = 0;
    s.a_z = 0;
    s.b_x = 100;
    s.b_z = 0;
    s.half_width = 4;  // margin 32
    // Both ends coincide, so the segment has no length to project onto and has to be measured as a
    // point.
    vw::RiverSegment dot = s;
    dot.b_x = 0;
    vw::LakeSite lake;
    lake.centre_x = -500;
    lake.centre_z = 0;
    lake.radius = 12;  // margin 20
    struct Case {
        std::vector<vw::RiverSegment> segs;
        std::vector<vw::LakeSite> lakes;
        std::int32_t x, z;
        // The clearance grows from 0 to 1 between 32 and 64 blocks beyond the margin. At z 80 the
        // river is 80 - 32 = 48 beyond, so (48 - 32) / 32 = 0.5.
        double want;
    };
    const Case cases[] = {
        {{}, {}, 5, 5, 1.0},               // nothing near: e stays infinite
        {{s}, {}, 50, 64, 0.0},            // 32 beyond the margin
        {{s}, {}, 50, 80, 0.5},
        {{s}, {}, 50, -96, 1.0},           // 64 beyond
        {{s}, {}, 180, 0, 0.5},            // past the end, measured from B
        {{dot}, {}, 0, 80, 0.5},           // A = B
        {{s}, {lake}, -500, 68, 0.5},      // the lake is nearer
        {{}, {lake}, -500, 0, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(v5::water_clearance(c.segs, c.lakes, c.x, c.z), c.want) << c.x << "," << c.z;
}

TEST(WorldgenV5Desert, DrynessListsTheAreaOnceAndFarColumnsOnTheirOwn) {
    int calls = 0;
    std::vector<std::array<std::int32_t, 4>> asked;
    // The callback holds references to calls and asked, so both are declared before the layout and
    // outlive it.
    v5::V5Layout l = layout_at(0, 0, [&](std::uint64_t, std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1) {
        ++calls;
        asked.push_back({x0, z0, x1, z1});
        return v5::AreaWaters{};
    });
    EXPECT_EQ(v5::desert_dryness(l, 0, 0), 1.0);
    // The layout reaches 8 blocks from the origin, and 72 is 64 past that edge, the farthest
    // column the first listing still serves.
    EXPECT_EQ(v5::desert_dryness(l, 72, -72), 1.0);
    EXPECT_EQ(calls, 1);
    // The layout's edge at 8 plus 128 gives 136, which leaves 64 blocks of waters around a column
    // at 72.
    EXPECT_EQ(asked[0], (std::array<std::int32_t, 4>{-136, -136, 136, 136}));
    EXPECT_EQ(v5::desert_dryness(l, 73, 0), 1.0);
    EXPECT_EQ(calls, 2);
    // A column outside that range gets a listing of its own, 64 blocks each way: 73 - 64 = 9 to 73
    // + 64 = 137.
    EXPECT_EQ(asked[1], (std::array<std::int32_t, 4>{9, -64, 137, 64}));
}

}  // namespace

}  // namespace voxel_core_worldgen_v5_desert_test
