/*
 * Checks where caves may break through a hillside, and the column lookups that decide it. The cave
 * rule is first compared with the mask that fills chunks, since both must agree on which blocks
 * are carved. The threshold test then searches for a column with suitable caves, builds a flat
 * plan with that column raised, and runs find_cave_mouths through a MouthProbe. The last test
 * drives the probe alone, counting how often it asks for a column outside the plan.
 */
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/v5_mouths.hpp"

namespace voxel_core_worldgen_v5_mouths_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;
namespace block = voxel_core::blocks;

namespace {

// The candidate search and the plans must share this seed, because a column found under one seed
// need not have caves under another.
constexpr std::uint64_t SEED = 3;
constexpr auto PLAINS = static_cast<std::uint8_t>(vw::Biome::Plains);

TEST(WorldgenV5Mouths, CaveRuleMatchesTheFillersMask) {
    vw::ColumnPlan p;
    p.seed = SEED;
    p.cx = -2;
    p.cz = 1;
    // A ceiling of 200 lies above both tested layers (y 0 .. 63), so it cannot cut the mask and
    // the bare cave rule is what gets compared.
    p.cave_ceiling.fill(200);
    p.cave_top = 200;
    for (std::int32_t layer : {0, 1}) {
        // One word per column at x + 32 * z, with bit y for the block at that height in the layer.
        // An empty mask stands for a layer with nothing carved.
        const std::vector<std::uint32_t> mask = vw::v3_cave_mask(p, layer);
        for (std::int32_t z = 0; z < 32; z += 3)
            for (std::int32_t x = 0; x < 32; ++x)
                for (std::int32_t y = 0; y < 32; ++y) {
                    const bool want = !mask.empty() && ((mask[static_cast<std::size_t>(x + 32 * z)] >> y) & 1U);
                    ASSERT_EQ(v5::cave_rule_carves(SEED, -64 + x, 32 * layer + y, 32 + z), want) << x << " " << y << " " << z;
                }
    }
}

// A flat plan at `low` with one raised column; returns the column that may become a mouth.
struct Slope {
    vw::ColumnPlan plan;
    std::size_t col = 0;
};

std::optional<std::size_t> carving_candidate() {
    const auto cand = v5::mouth_candidates(SEED, 0, 0);
    for (std::size_t col = 0; col < 1024; ++col) {
        const auto x = static_cast<std::int32_t>(col % 32), z = static_cast<std::int32_t>(col / 32);
        // The margin of 3 keeps the column's near neighbours inside the plan, including the one
        // two to the east that the lake case makes wet.
        if (x < 3 || x > 28 || z < 3 || z > 28 || !((cand[static_cast<std::size_t>(z)] >> x) & 1U)) continue;
        bool low = false, high = false;
        for (std::int32_t y = 49; y <= 66; ++y) {
            if (!v5::cave_rule_carves(SEED, x, y, z)) continue;
            (y <= 64 ? low : high) = true;
        }
        // Accepts a column that is carved somewhere in y 49 .. 64 but not at 65 or 66.
        if (low && !high) return col;
    }
    return std::nullopt;
}

// Cave ceilings start 4 below each top: with 65 and 70 they are 61 and 66. The ext part has to be
// present, since is_mouth reads it without a check.
Slope slope(std::size_t col, std::int16_t low, std::int16_t raised) {
    Slope s;
    s.col = col;
    s.plan.seed = SEED;
    s.plan.top.fill(low);
    s.plan.biome.fill(PLAINS);
    s.plan.cave_ceiling.fill(static_cast<std::int16_t>(low - 4));
    s.plan.top[col] = raised;
    s.plan.cave_ceiling[col] = static_cast<std::int16_t>(raised - 4);
    s.plan.ext = vw::ColumnExt{};
    return s;
}

bool is_mouth(const vw::ColumnPlan& p, std::size_t col) { return (p.ext->mouths[col / 32] >> (col % 32)) & 1U; }

TEST(WorldgenV5Mouths, Thresholds) {
    const std::optional<std::size_t> found = carving_candidate();
    ASSERT_TRUE(found.has_value());
    struct Case {
        std::int16_t low, raised;
        bool sand, lake, mouth;
    };
    const Case cases[] = {
        {65, 70, false, false, true},
        {64, 70, false, false, false},  // the lowest neighbour must reach 65
        {65, 69, false, false, false},  // 4 above it is not steep enough
        {65, 70, true, false, false},   // a loose top
        {65, 70, false, true, false},   // water two columns away
    };
    for (const Case& c : cases) {
        Slope s = slope(*found, c.low, c.raised);
        if (c.sand) s.plan.blocks = std::vector<std::array<std::uint16_t, 2>>(1024, {block::SAND, block::SANDSTONE});
        // Declared outside the if because the probe receives its address and is used further down.
        vw::PlanWaterContext water;
        if (c.lake) {
            vw::LakeSite l;
            // With a reach of 9, a centre 11 columns east puts the lake's nearest wet column 2
            // east of the candidate: for x = 10 the centre is 21 and the edge 12.
            l.centre_x = static_cast<std::int32_t>(*found % 32) + 2 + 9;
            l.centre_z = static_cast<std::int32_t>(*found / 32);
            l.radius = 1;  // margin reaches 9 blocks
            water.lakes.push_back(l);
        }
        v5::MouthProbe probe(s.plan, c.lake ? &water : nullptr,
                             [&](std::int32_t, std::int32_t) { return v5::ProbeColumn{c.low, PLAINS}; });
        v5::find_cave_mouths(s.plan, probe);
        EXPECT_EQ(is_mouth(s.plan, s.col), c.mouth) << c.low << " " << c.raised;
        // A mouth lifts the ceiling to 3 above the lowest neighbour, here from 66 to 68. A
        // rejected column must keep the ceiling it had.
        EXPECT_EQ(s.plan.cave_ceiling[s.col], c.mouth ? c.low + 3 : c.raised - 4);
        for (std::size_t other = 0; other < 1024; ++other)
            if (other != s.col) {
                EXPECT_FALSE(is_mouth(s.plan, other));
            }
    }
}

TEST(WorldgenV5Mouths, ProbeMemoAndWetRules) {
    vw::ColumnPlan p;
    p.cx = 1;
    p.cz = 0;
    p.top.fill(80);
    p.biome.fill(PLAINS);
    p.top[5] = 61;
    p.biome[6] = static_cast<std::uint8_t>(vw::Biome::Shore);
    int outside = 0;
    v5::MouthProbe probe(p, nullptr, [&](std::int32_t x, std::int32_t z) {
        // Counts the calls, so the test can tell a remembered answer from a new one. The returned
        // top x + z shows which column was asked for.
        ++outside;
        return v5::ProbeColumn{static_cast<std::int16_t>(x + z), PLAINS};
    });
    EXPECT_EQ(probe.probe(30, 4).top, 34);  // west of the chunk column: from outside
    EXPECT_EQ(probe.probe(30, 4).top, 34);
    EXPECT_EQ(outside, 1);
    EXPECT_EQ(probe.computed(), 1u);
    // The plan covers world x 32 .. 63, so x = 33, 37 and 38 are its columns 1, 5 and 6 and are
    // answered without the callback.
    EXPECT_EQ(probe.probe(33, 0).top, 80);
    EXPECT_FALSE(probe.probe(33, 0).wet);
    EXPECT_TRUE(probe.probe(37, 0).wet);   // top 61
    EXPECT_TRUE(probe.probe(38, 0).wet);   // shore
    EXPECT_TRUE(probe.probe(30, 4).wet);   // top 34
    EXPECT_EQ(outside, 1);
}

}  // namespace

}  // namespace voxel_core_worldgen_v5_mouths_test
