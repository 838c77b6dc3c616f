/*
 * Checks the v5 cave mask: a vector with one 32-bit word per column, whose bit n is local y n, or
 * an empty vector when the layer has no caves. Each test builds a bare plan with open_plan, asks
 * for the mask of a layer and looks at bits. Together they pin the depth bias, the floor and
 * ceiling limits, the match with the v3 mask near the surface and the openings of mouth columns.
 * Layer L covers y 32 * L to 32 * L + 31.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/v5_caves.hpp"

namespace voxel_core_worldgen_v5_caves_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;

namespace {

// Gives each column the same ceiling and sets cave_top to match. A test that changes one of the
// two afterwards separates the whole-layer limit from the column limit.
vw::ColumnPlan open_plan(std::uint64_t seed, std::int32_t cx, std::int32_t cz, std::int16_t ceiling) {
    vw::ColumnPlan p;
    p.seed = seed;
    p.cx = cx;
    p.cz = cz;
    p.cave_ceiling.fill(ceiling);
    p.cave_top = ceiling;
    p.ext = vw::ColumnExt{};
    return p;
}

// Reads an empty mask as solid rock, so callers need not check for it before indexing.
bool carved(const std::vector<std::uint32_t>& m, std::size_t col, std::int32_t bit) {
    return !m.empty() && ((m[col] >> bit) & 1U) != 0;
}

TEST(WorldgenV5Caves, DepthBias) {
    struct Case {
        std::int32_t y;
        double bias;
    };
    // The bias rises in a straight line from -0.5 at y -20 to -0.2 at y -44, or 0.0125 a block,
    // and is flat outside. At y -32 that is -0.5 + 12 * 0.0125 = -0.35.
    const Case cases[] = {{200, -0.5}, {-20, -0.5}, {-21, -0.4875}, {-32, -0.35}, {-44, -0.2}, {-45, -0.2}, {-64, -0.2}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(v5::cave_depth_bias(c.y), c.bias) << c.y;
}

TEST(WorldgenV5Caves, NothingBelowMinus60OrAboveTheCeiling) {
    int deep_carved = 0;
    for (std::int32_t c = 0; c < 6; ++c) {
        const vw::ColumnPlan p = open_plan(3 + c, c, -c, 100);
        EXPECT_TRUE(v5::v5_cave_mask(p, -3).empty());  // -96 .. -65
        const std::vector<std::uint32_t> m = v5::v5_cave_mask(p, -2);  // -64 .. -33
        for (std::size_t col = 0; col < m.size(); ++col) {
            EXPECT_EQ(m[col] & 0xFu, 0u) << col;  // y -64 .. -61
            deep_carved += m[col] != 0;
        }
        // A ceiling at -60 leaves the column solid.
        vw::ColumnPlan low = open_plan(3 + c, c, -c, -60);
        // Raised so that the layer is not ruled out as a whole; the column ceilings alone must
        // then keep each cell solid.
        low.cave_top = 100;
        const std::vector<std::uint32_t> lm = v5::v5_cave_mask(low, -2);
        for (std::uint32_t w : lm) EXPECT_EQ(w, 0u);
        EXPECT_TRUE(v5::v5_cave_mask(open_plan(3 + c, c, -c, 32), 1).empty());  // cave_top 32
    }
    // Without some carving in the deep layer, the zero checks above would prove nothing.
    EXPECT_GT(deep_carved, 0);
}

TEST(WorldgenV5Caves, MatchesTheOlderRuleAboveMinus20AndWidensBelow) {
    for (std::int32_t c = 0; c < 4; ++c) {
        const vw::ColumnPlan p = open_plan(11 * c + 1, -c, 2 * c, 90);
        EXPECT_EQ(v5::v5_cave_mask(p, 0), vw::v3_cave_mask(p, 0));
        EXPECT_EQ(v5::v5_cave_mask(p, 1), vw::v3_cave_mask(p, 1));
        // Deep: open caves only widen, except that pillars keep just the tunnels.
        const auto pillars = v5::cave_pillar_mask(p.seed, p.cx, p.cz);
        int pillar_columns = 0, wider = 0;
        for (std::int32_t layer : {-1, -2}) {
            const std::vector<std::uint32_t> a = v5::v5_cave_mask(p, layer);
            const std::vector<std::uint32_t> b = vw::v3_cave_mask(p, layer);
            // Layer -1 runs from y -32 to -1, so its low twelve bits are y -32 to -21. Layer -2
            // lies wholly below -20.
            const std::uint32_t deep = layer == -1 ? 0xFFFu : 0xFFFFFFFFu;  // y -21 and below
            for (std::size_t col = 0; col < 1024; ++col) {
                const std::uint32_t va = a.empty() ? 0 : a[col];
                const std::uint32_t vb = b.empty() ? 0 : b[col];
                if ((pillars[col / 32] >> (col % 32)) & 1U) {
                    ++pillar_columns;
                    // In a pillar column v5 may carve only where v3 did too.
                    EXPECT_EQ(va & deep & ~vb, 0u) << col;
                } else {
                    // Elsewhere each v3 cell must stay carved, and the extra v5 cells count as
                    // widening.
                    EXPECT_EQ(vb & ~va, 0u) << col;
                    wider += (va & ~vb) != 0;
                }
                EXPECT_EQ(va & ~deep, vb & ~deep) << col;  // y -20 and above unchanged
            }
        }
        EXPECT_GT(pillar_columns, 0);
        EXPECT_GT(wider, 0);
    }
}

TEST(WorldgenV5Caves, MouthColumnOpensSeventeenBlocksUnderItsCeiling) {
    for (std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{99}}) {
        vw::ColumnPlan p = open_plan(seed, 5, 7, 40);
        const std::size_t col = 9 + 32 * 20;
        // The mouth mask has one word per z row with x as the bit, so this marks the same column
        // as col: x 9, z 20.
        p.ext->mouths[20] |= 1U << 9;
        // cave_top stays at 40, so the mouth has to open layer 2, from y 64 up, even though that
        // limit lies below it.
        p.cave_ceiling[col] = 70;
        const std::vector<std::uint32_t> lo = v5::v5_cave_mask(p, 1);  // 32 .. 63
        const std::vector<std::uint32_t> hi = v5::v5_cave_mask(p, 2);  // 64 .. 95
        // The ceiling itself is not carved, so the 17 cells run from 70 - 17 = 53 to 69. They
        // cross a chunk border: y 53 is bit 21 of the lower mask, y 69 bit 5 of the upper.
        for (std::int32_t y = 53; y <= 69; ++y) EXPECT_TRUE(carved(y < 64 ? lo : hi, col, y & 31)) << y;
        EXPECT_FALSE(carved(hi, col, 70 - 64));
        // Non-mouth columns keep their ceiling of 40.
        for (std::size_t other = 0; other < 1024; ++other)
            if (other != col) {
                EXPECT_EQ(hi.empty() ? 0u : hi[other], 0u);
            }
    }
}

}  // namespace

}  // namespace voxel_core_worldgen_v5_caves_test
