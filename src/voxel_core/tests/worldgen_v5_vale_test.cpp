/*
 * Checks how rivers and lakes bend the v5 ground, first on hand-built cells and then on cells
 * built from a seed. A positive sink lowers the ground towards a river bank, a negative one raises
 * it. The first test feeds known rivers and lakes to vale_sink_in, the second compares the slots
 * of vale_cell_build with the segments they come from, and the third ties both to the sink that
 * v5_sample reports.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/v5_vale.hpp"

namespace voxel_core_worldgen_v5_vale_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;

namespace {

// A column whose base height is the continental knot 60, with no inland lift.
vw::V5Sample flat_sample() {
    vw::V5Sample s;
    s.continental = -0.33;
    return s;
}

// A straight river along +x from (0, 0) to (400, 0) at a constant level: the distance of
// column (x, z) with 0 < x < 400 is z + 0.5.
vw::RiverSegment river(std::int32_t bank, std::int32_t hw) {
    // The bed lies bank_rise below the bank, so river(50, 3) has its bed at 49. len and len_sq are
    // set by hand and must match the end points.
    vw::RiverSegment s;
    s.a_x = 0;
    s.a_z = 0;
    s.b_x = 400;
    s.b_z = 0;
    s.len_sq = 160000;
    s.len = 400;
    s.lake_margin = 32;
    s.half_width = hw;
    s.bank_rise = 1;
    s.bed_a = bank - 1;
    s.bed_b = bank - 1;
    return s;
}

vw::LakeSite lake(std::int32_t level) {
    vw::LakeSite l;
    l.centre_x = 200;
    l.centre_z = 0;
    l.radius = 10;
    l.level = level;
    return l;
}

TEST(WorldgenV5Vale, CarveAndFillByDistanceAndHeight) {
    const vw::V5Sample s = flat_sample();
    // The expected sinks below count from ground 60, so the test stops here if that base moves.
    ASSERT_EQ(vw::v5_base_height(s).height, 60.0);
    ASSERT_EQ(vw::v5_base_height(s).inland, 0.0);
    struct Case {
        const char* what;
        std::optional<std::int32_t> bank1;
        std::optional<std::int32_t> bank2;
        std::optional<std::int32_t> lake_level;
        std::int32_t z;     // column (200, z)
        double sink;        // NaN: strictly between 0 and the full difference
    };
    const double mid = std::nan("");
    // With half width 3 the water ends at distance 3 and the full carve 10 further out. Column z =
    // 12 lies at 12.5, which is 9.5 beyond the water and still fully carved. With width 96 the
    // fade ends 106 beyond the water: z = 108 gives 105.5, z = 109 gives 106.5.
    const Case cases[] = {
        {"in the water, 10 above the bank: full carve", 50, {}, {}, 0, 10.0},
        {"full carve reaches 2 hw + 4 beyond the water", 50, {}, {}, 12, 10.0},
        {"diff 30: width capped at 96, just inside fades", 30, {}, {}, 108, mid},
        {"diff 30: at 2 hw + 4 + 96 nothing", 30, {}, {}, 109, 0.0},
        {"diff 5: width 45, just inside fades", 55, {}, {}, 57, mid},
        {"diff 5: beyond 2 hw + 4 + 45 nothing", 55, {}, {}, 58, 0.0},
        {"bank 63 over ground 60 fills nothing", 63, {}, {}, 0, 0.0},
        {"bank 64 over ground 60 fills 4", 64, {}, {}, 0, -4.0},
        {"deepest carve wins, carves do not add", 50, 55, {}, 0, 10.0},
        {"carve and fill meet as their difference", 50, 64, {}, 0, 6.0},
        {"lake 10 above the ground fills 10 at its centre", {}, {}, 69, 0, -10.0},
        {"lake 85 blocks beyond its rim: untouched", {}, {}, 69, 98, 0.0},
        {"lake whose level + 1 equals the ground: untouched", {}, {}, 59, 0, 0.0},
        {"sea-level lake over low ground: untouched", {}, {}, 62, 0, 0.0},
        {"highest fill wins between river and lake", 64, {}, 69, 0, -10.0},
    };
    for (const Case& c : cases) {
        v5::ValeCell cell;
        // The two rivers sit in slots 0 and 3, so a scan that stopped at the first empty slot
        // would miss the second.
        if (c.bank1) cell.segments[0] = river(*c.bank1, 3);
        if (c.bank2) cell.segments[3] = river(*c.bank2, 3);
        if (c.lake_level) cell.lake = lake(*c.lake_level);
        // The lake case 85 blocks out sits on the x axis.
        const bool lake_far = c.lake_level && c.z == 98;
        const std::int32_t x = lake_far ? 200 + 98 : 200;
        const std::int32_t z = lake_far ? 0 : c.z;
        const double got = v5::vale_sink_in(cell, x, z, s);
        if (std::isnan(c.sink)) {
            // Half a block inside the outer edge the fade must have almost died out: below 1.5 of
            // the full 30, or below 0.25 of the full 5.
            const double full = 60.0 - static_cast<double>(*c.bank1);
            EXPECT_GT(got, 0.0) << c.what;
            EXPECT_LT(got, full * 0.05) << c.what;
        } else {
            EXPECT_EQ(got, c.sink) << c.what;
        }
    }
}

TEST(WorldgenV5Vale, CellsHoldOnlySegmentsThatTouchThem) {
    const std::uint64_t seed = 977;
    int present = 0;
    for (std::int32_t cz = -3; cz <= 3; ++cz) {
        for (std::int32_t cx = -3; cx <= 3; ++cx) {
            const v5::ValeCell cell = v5::vale_cell_build(seed, cx, cz);
            EXPECT_EQ(cell.segments[0], vw::valley_plain_v5(seed, cx, cz));
            // The order matters: slot i + 1 belongs to neighbour i, so slots 1 to 4 stand for +x,
            // -x, +z and -z.
            const std::array<std::array<std::int32_t, 2>, 4> nb = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
            for (std::size_t i = 0; i < 4; ++i) {
                const auto s = vw::valley_plain_v5(seed, cx + nb[i][0], cz + nb[i][1]);
                // floor keeps negative ends in the right cell: b_x = -1 belongs to cell -1, where
                // truncation would give 0.
                const bool ends_here = s && std::floor(s->b_x / 384.0) == cx && std::floor(s->b_z / 384.0) == cz;
                EXPECT_EQ(cell.segments[i + 1].has_value(), ends_here) << cx << "," << cz << " slot " << i + 1;
                if (ends_here) {
                    EXPECT_EQ(*cell.segments[i + 1], *s);
                }
                present += ends_here ? 1 : 0;
            }
            EXPECT_EQ(cell.lake, vw::pit_lake_at(1, seed, cx, cz));
        }
    }
    EXPECT_GT(present, 0) << "no incoming segment in 49 cells: the neighbour slots went untested";
}

TEST(WorldgenV5Vale, SampleSinkIsTheValeSinkOfItsCellAndBendsTheGround) {
    const std::uint64_t seed = 977;
    // A river midpoint: its columns are bent unless the ground sits exactly at the bank.
    std::optional<vw::RiverSegment> seg;
    // Walks a grid seven cells wide from (-3, -3), so c = 8 is cell (-2, -2), and stops at the
    // first river.
    for (std::int32_t c = 0; c < 40 && !seg; ++c) seg = vw::valley_plain_v5(seed, c % 7 - 3, c / 7 - 3);
    ASSERT_TRUE(seg);
    // The sum is taken in 64 bits because two 32-bit coordinates can overflow when added.
    const std::int32_t mx = static_cast<std::int32_t>((std::int64_t{seg->a_x} + seg->b_x) / 2);
    const std::int32_t mz = static_cast<std::int32_t>((std::int64_t{seg->a_z} + seg->b_z) / 2);
    // One layout holds the columns in its table, the other lies a cell away and builds them afresh.
    v5::V5Layout near = v5::v5_build_layout(seed, mx - 8, mz - 8, mx + 8, mz + 8, false);
    v5::V5Layout far = v5::v5_build_layout(seed, mx + 2000, mz, mx + 2001, mz + 1, false);
    int bent = 0;
    for (std::int32_t d = -6; d <= 6; d += 3) {
        const std::int32_t x = mx + d;
        const std::int32_t z = mz - d;
        const vw::V5Sample a = v5::v5_sample(near, x, z);
        const vw::V5Sample b = v5::v5_sample(far, x, z);
        EXPECT_EQ(a.sink, b.sink);
        // The computed sample carries no sink yet, so it is the input from which vale_sink_in must
        // reach the value v5_sample gave.
        vw::V5Sample raw = v5::v5_compute_sample(near, x, z);
        EXPECT_EQ(raw.sink, 0.0);
        const v5::ValeCell cell = v5::vale_cell_build(seed, static_cast<std::int32_t>(std::floor(x / 384.0)),
                                                      static_cast<std::int32_t>(std::floor(z / 384.0)));
        EXPECT_EQ(a.sink, v5::vale_sink_in(cell, x, z, raw));
        bent += a.sink != 0.0 ? 1 : 0;
        // Node heights never carry a sink.
        const v5::ColumnXZ p{x, z};
        raw.sink = 0.0;
        EXPECT_EQ(v5::v5_heights_at(seed, std::span<const v5::ColumnXZ>(&p, 1))[0], v5::v5_ground_level(raw));
    }
    EXPECT_GT(bent, 0);
}

}  // namespace

}  // namespace voxel_core_worldgen_v5_vale_test
