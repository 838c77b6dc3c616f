/*
 * Checks the v3 column planner, the per-column height function and the chunk filler against each
 * other. The first tests compare plans with single-column answers at fixed pseudo-random or
 * gridded places. The middle ones feed hand-made profiles, heights and lattices to the small
 * rules. The last ones start from flat_plan, switch on one feature at a time (stamps, caves, a
 * shaped profile) and read back blocks, so a plan's fields must agree before it is filled. World y
 * becomes local y by subtracting 32 times the layer.
 */
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_worldgen_v3_test {

namespace vw = voxel_core::worldgen;
namespace b = voxel_core::blocks;

namespace {

// The plan and the column function must agree, or fluids and weather see terrain the chunks do not hold.
TEST(WorldgenV3, PlanTopsAndBiomesEqualColumnFunction) {
    // The fixed seed makes each run visit the same ten world seeds and chunks, so a failure can be
    // repeated.
    std::mt19937_64 rng(20261221);
    std::set<std::uint8_t> biomes;
    int shaped = 0;
    for (int n = 0; n < 10; ++n) {
        const std::uint64_t seed = rng();
        // The cast comes before the subtraction: in unsigned arithmetic, taking 200 from a small
        // remainder would wrap. The range is -200 to 199.
        const auto cx = static_cast<std::int32_t>(rng() % 400) - 200;
        const auto cz = static_cast<std::int32_t>(rng() % 400) - 200;
        const vw::ColumnPlan plan = vw::plan_v3_column(seed, cx, cz);
        // A column index is x + 32 * z. The step of 7 shares no factor with 32, so the samples
        // drift over every local x instead of staying in a few fixed columns.
        for (std::size_t col = 0; col < 1024; col += 7) {
            const std::int32_t x = 32 * cx + static_cast<std::int32_t>(col % 32);
            const std::int32_t z = 32 * cz + static_cast<std::int32_t>(col / 32);
            const vw::V3Column c = vw::v3_column_height(seed, x, z);
            ASSERT_EQ(plan.top[col], c.height) << seed << " " << x << "," << z;
            ASSERT_EQ(plan.biome[col], static_cast<std::uint8_t>(c.biome)) << seed << " " << x << "," << z;
            biomes.insert(plan.biome[col]);
            shaped += plan.is_shaped(col);
        }
    }
    // Guards the comparison itself: agreement within one or two biomes would say little about the
    // rest.
    EXPECT_GE(biomes.size(), 3u);
    (void)shaped;
}

// Mountain columns exercise the shaped path, which must agree too.
TEST(WorldgenV3, ShapedColumnsAgreeWithPlan) {
    int found = 0;
    for (std::uint64_t seed = 1; seed < 400 && found < 2; ++seed) {
        for (std::int32_t i = 0; i < 40 && found < 2; ++i) {
            // The 40 tries form an 8 by 5 grid of spread-out chunks, with cx from -120 to 139 and
            // cz from -90 to 74.
            const std::int32_t cx = (i % 8) * 37 - 120;
            const std::int32_t cz = (i / 8) * 41 - 90;
            // Only the column at local (16, 16) is probed, so a chunk whose mountains miss its
            // middle is passed over.
            const vw::V3Column probe = vw::v3_column_height(seed, 32 * cx + 16, 32 * cz + 16);
            if (probe.biome != vw::Biome::Mountains) continue;
            const vw::ColumnPlan plan = vw::plan_v3_column(seed, cx, cz);
            // Without a profile the plan has no shaped path to compare, so such a chunk must not
            // count as found.
            if (!plan.profile) continue;
            ++found;
            for (std::size_t col = 0; col < 1024; ++col) {
                const vw::V3Column c = vw::v3_column_height(seed, 32 * cx + static_cast<std::int32_t>(col % 32),
                                                            32 * cz + static_cast<std::int32_t>(col / 32));
                ASSERT_EQ(plan.top[col], c.height);
                ASSERT_EQ(plan.biome[col], static_cast<std::uint8_t>(c.biome));
            }
        }
    }
    EXPECT_EQ(found, 2) << "no shaped chunk column found";
}

TEST(WorldgenV3, ShapedTopSearch) {
    vw::ColumnProfile prof;
    prof.level = 70.0;
    prof.p.fill(-100.0);  // hollow everywhere near the level
    EXPECT_EQ(vw::v3_shaped_top(prof), 63);
    prof.level = 100.0;   // below 84 the plain level rule holds again
    EXPECT_EQ(vw::v3_shaped_top(prof), 83);
    prof.p.fill(0.0);
    // With a zero profile the level alone decides: 100.5 gives 100, the highest whole y not above
    // it.
    prof.level = 100.5;
    EXPECT_EQ(vw::v3_shaped_top(prof), 100);
    prof.level = 185.0;   // the search starts at 191 at most
    prof.p.fill(50.0);
    EXPECT_EQ(vw::v3_shaped_top(prof), 191);
}

TEST(WorldgenV3, ColumnBlocksByTop) {
    vw::ColumnPlan plan;
    struct Case { std::int16_t top; vw::Biome biome; std::uint16_t t, f; };
    // The heights sit in pairs on each side of a switch: 47 and 48, 61 and 62, 150 and 151. The
    // low rows also show height overriding biome, since Mountains at 48 and Forest at 61 both give
    // sand.
    const Case cases[] = {
        {47, vw::Biome::Plains, b::GRAVEL, b::STONE},   {48, vw::Biome::Mountains, b::SAND, b::SANDSTONE},
        {61, vw::Biome::Forest, b::SAND, b::SANDSTONE}, {62, vw::Biome::Plains, b::GRASS, b::DIRT},
        {150, vw::Biome::Mountains, b::STONE, b::STONE}, {151, vw::Biome::Mountains, b::SNOW, b::DIRT},
        {90, vw::Biome::Swamp, b::MUD, b::DIRT},        {70, vw::Biome::Desert, b::SAND, b::SANDSTONE},
    };
    for (const Case& c : cases) {
        // Only index 0 is written, because column_blocks is asked about column 0 alone.
        plan.top[0] = c.top;
        plan.biome[0] = static_cast<std::uint8_t>(c.biome);
        const auto pair = vw::column_blocks(plan, 0);
        EXPECT_EQ(pair[0], c.t) << c.top;
        EXPECT_EQ(pair[1], c.f) << c.top;
    }
}

TEST(WorldgenV3, LatticeMinSkipsNan) {
    // The lattice is 11 by 11, so index 5 * 11 + 5 is its middle point.
    std::vector<double> v(121, 100.0);
    v[5 * 11 + 5] = 69.9;  // lattice point nearest to local column (14..17, 14..17)
    EXPECT_EQ(vw::lattice_min_3x3(v, 16, 16), 69.9);
    // Local 10 is nearest to lattice point 4, whose 3 x 3 window covers points 3 to 5 and so
    // reaches the low value.
    EXPECT_EQ(vw::lattice_min_3x3(v, 10, 10), 69.9);   // one lattice step away still sees it
    // Local 5 is nearest to point 2; its window ends at point 3, short of the low value at 5.
    EXPECT_EQ(vw::lattice_min_3x3(v, 5, 5), 100.0);
    for (double& d : v) d = std::numeric_limits<double>::quiet_NaN();
    // With nothing but NaN in the window the result stays at infinity, so a test for a low
    // neighbour cannot succeed by accident.
    EXPECT_EQ(vw::lattice_min_3x3(v, -1, 32), std::numeric_limits<double>::infinity());
    v[0] = 3.0;
    // A column one step outside the chunk is still served, and its window reaches the corner point
    // 0.
    EXPECT_EQ(vw::lattice_min_3x3(v, -1, -1), 3.0);
}

// A plan of one flat height and no shaping, for the filler's own rules.
vw::ColumnPlan flat_plan(std::int16_t top) {
    vw::ColumnPlan plan;
    plan.seed = 7;
    plan.top.fill(top);
    plan.biome.fill(static_cast<std::uint8_t>(vw::Biome::Plains));
    plan.level.fill(top);
    // The lowest possible ceilings, with cave_top to match, leave no y under them, so nothing is
    // carved until a test raises both.
    plan.cave_ceiling.fill(INT16_MIN);
    plan.max_top = top;
    plan.min_top = top;
    plan.cave_top = INT32_MIN;
    return plan;
}

TEST(WorldgenV3, FillerFastPathsAndStamps) {
    vw::ColumnPlan plan = flat_plan(70);
    plan.trees.push_back({3, 71, 4, b::LOG});
    plan.trees.push_back({3, 20, 4, b::LOG});      // inside deep rock: not written on the fast path
    plan.structures.push_back({3, 71, 4, b::PLANKS});  // structures win over trees
    // Kept in step with the stamps, which reach y 71, one above the ground.
    plan.max_top = 71;
    // Layer 3 starts at y 96, above max_top, so the chunk is one uniform block and needs no cell
    // array.
    EXPECT_EQ(*vw::fill_chunk_v3_blocks(plan, 3).uniform, b::AIR);
    EXPECT_EQ(*vw::fill_chunk_v3_blocks(plan, 0).uniform, b::STONE);
    const auto c = vw::fill_chunk_v3_blocks(plan, 2);
    EXPECT_EQ(c.at(3, 71 - 64, 4), b::PLANKS);
    // The ground at 70 is grass, 69 and 68 are filler, and stone starts at 67, which is top - 3.
    EXPECT_EQ(c.at(0, 70 - 64, 0), b::GRASS);
    EXPECT_EQ(c.at(0, 68 - 64, 0), b::DIRT);
    EXPECT_EQ(c.at(0, 67 - 64, 0), b::STONE);
    EXPECT_EQ(c.at(0, 71 - 64, 0), b::AIR);
    // Chunk 1 (32..63) is near the surface only when min_top - 3 < 63.
    EXPECT_FALSE(vw::fill_chunk_v3_blocks(flat_plan(65), 1).uniform);
    // With top 66 the lowest dirt is at 64, just above this chunk. With top 65 it is at 63, the
    // chunk's last layer, so that chunk cannot be uniform.
    EXPECT_EQ(*vw::fill_chunk_v3_blocks(flat_plan(66), 1).uniform, b::STONE);
}

TEST(WorldgenV3, CavesCarveAndStampsFillCaveAir) {
    vw::ColumnPlan plan = flat_plan(120);
    plan.cave_ceiling.fill(116);
    plan.cave_top = 116;
    int carved = 0;
    std::uint64_t seed = 0;
    // The loop adds one to seed after the hit, but plan.seed keeps the value that carved, so the
    // mask below must come from the plan and not from seed.
    for (; seed < 50 && carved == 0; ++seed) {
        plan.seed = seed;
        const auto mask = vw::v3_cave_mask(plan, 0);
        for (std::uint32_t w : mask) carved += std::popcount(w);
    }
    // Has to stop the test on failure: the search for a non-zero column below has no bound of its
    // own.
    ASSERT_GT(carved, 0);
    const auto mask = vw::v3_cave_mask(plan, 0);
    std::size_t col = 0;
    while (mask[col] == 0) ++col;
    // The lowest set bit is the local y of a carved cell. In layer 0 it is the world y as well,
    // which is what the stamp needs.
    const int ly = std::countr_zero(mask[col]);
    plan.trees.push_back({static_cast<std::int32_t>(col % 32), ly, static_cast<std::int32_t>(col / 32), b::LOG});
    const auto c = vw::fill_chunk_v3_blocks(plan, 0);
    EXPECT_EQ(c.at(static_cast<int>(col % 32), ly, static_cast<int>(col / 32)), b::LOG);
    // Nothing is carved at or above a column's ceiling.
    plan.cave_ceiling.fill(0);
    // cave_top has to follow the column ceilings, as it stands for the whole plan. Layer 0 starts
    // at y 0, which is not below a ceiling of 0.
    plan.cave_top = 0;
    EXPECT_TRUE(vw::v3_cave_mask(plan, 0).empty());
    EXPECT_TRUE(vw::v3_cave_mask(plan, 1).empty());
}

TEST(WorldgenV3, ShapedLooseTopHardensOverAir) {
    vw::ColumnPlan plan = flat_plan(104);
    plan.biome.fill(static_cast<std::uint8_t>(vw::Biome::Desert));
    plan.level[0] = 104.5;
    plan.profile = std::vector<double>(vw::PLAN_PROFILE_SIZE, 0.0);
    // The profile spans the whole chunk, but only a flagged column reads it; column 1 therefore
    // stays plain.
    plan.shaped[0] = 1;  // column (0, 0)
    // A profile that hollows the blocks under the top.
    for (std::size_t i = 0; i < vw::PLAN_PROFILE_SIZE; ++i) {
        const std::size_t yi = i % 17;
        if (yi == 4) (*plan.profile)[i] = -20.0;  // y 96
    }
    const auto c = vw::fill_chunk_v3_blocks(plan, 3);
    // The top at 104 stays solid while 103 is hollow. Sand there would hang over air, so sandstone
    // takes its place.
    EXPECT_EQ(c.at(0, 104 - 96, 0), b::SANDSTONE);
    EXPECT_EQ(c.at(0, 103 - 96, 0), b::AIR);
    EXPECT_EQ(c.at(1, 104 - 96, 0), b::SAND);  // the unshaped neighbour keeps its sand
}

}  // namespace

}  // namespace voxel_core_worldgen_v3_test
