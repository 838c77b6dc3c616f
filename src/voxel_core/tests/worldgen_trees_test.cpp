/*
 * Checks how trees are chosen, shaped and cut to chunk columns. A climate grid gives ground height
 * and tree kind per column, site selection picks at most one trunk position per cell, and stamping
 * turns sites in and around a chunk column into trunk and leaf blocks. Many tests use a uniform
 * grid on level ground, so a site can be lost just by changing one height or adding one footprint.
 * Others ask the real generators, including at the ends of the 32-bit block range. The last test
 * checks how climate, biome and height choose the tree kind.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/world/generated_cells.hpp"
#include "voxel_core/worldgen/trees.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/v5_column_plan.hpp"

namespace voxel_core_worldgen_trees_test {

namespace vw = voxel_core::worldgen;
namespace b = voxel_core::blocks;

namespace {

// A grid of one kind on level ground (forest kind 0 unless told otherwise).
vw::TreeClimateGrid uniform_grid(std::int32_t cx, std::int32_t cz, std::uint8_t kind, std::int32_t height) {
    vw::TreeClimateGrid g;
    g.x0 = 32 * cx;
    g.z0 = 32 * cz;
    // The grid is 44 by 44: the 32 by 32 chunk column and 6 more columns on each side. x0 and z0
    // are the corner of the chunk column, not of the grid.
    g.entries.assign(44 * 44, vw::TreeClimate{height, b::LEAVES, 2, kind, 1, 4});
    // Kinds are a bit mask, one bit for each kind present in the grid. Here that is the single bit
    // for the given kind.
    g.kinds = static_cast<std::uint16_t>(1U << kind);
    return g;
}

TEST(WorldgenTrees, OneSitePerCellOffItsLastRowAndColumn) {
    for (std::uint8_t kind = 0; kind < 4; ++kind) {
        const vw::TreeClimateGrid g = uniform_grid(-2, 3, kind, 70);
        // This grid spans x -70 to -27 and z 90 to 133. The rectangle stays inside it with a
        // margin, since choosing a site also reads the heights next to it.
        const auto sites = vw::tree_sites(1, g, -69, 91, -30, 130, {});
        const std::int32_t w = vw::tree_cell_size(kind);
        std::map<std::pair<int, int>, int> per_cell;
        for (const auto& s : sites) {
            // x is negative here, so the division must round down. If w were 8, x = -69 would lie
            // in cell -9 at offset 3, where plain division gives cell -8 and remainder -5.
            EXPECT_EQ(s.cell_x, base::floor_div(s.x, w));
            EXPECT_EQ(s.cell_z, base::floor_div(s.z, w));
            // With the last row and column of each cell empty, trunks in neighbouring cells of one
            // kind can't stand side by side.
            EXPECT_LT(base::floor_mod(s.x, w), w - 1);
            EXPECT_LT(base::floor_mod(s.z, w), w - 1);
            // The counter is raised before the comparison, so a second site in the same cell gives
            // 2 and fails.
            EXPECT_EQ(++per_cell[std::make_pair(s.cell_x, s.cell_z)], 1);
            EXPECT_EQ(s.hash, vw::tree_cell_hash(kind, s.cell_x, s.cell_z, vw::tree_keys(1).k1));
        }
        EXPECT_FALSE(sites.empty());
    }
}

TEST(WorldgenTrees, GroundSlopeAndStructuresRefuseSites) {
    const vw::TreeClimateGrid g = uniform_grid(0, 0, 0, 70);
    const auto sites = vw::tree_sites(3, g, 0, 0, 31, 31, {});
    ASSERT_FALSE(sites.empty());
    const vw::TreeSite s = sites.front();
    auto at = [](vw::TreeClimateGrid& grid, int x, int z) -> vw::TreeClimate& {
        // The 6 shifts world coordinates past the margin to an index. This holds for chunk column
        // (0, 0) alone, where column (0, 0) is entry 6 * 44 + 6 = 270.
        return grid.entries[static_cast<std::size_t>((z + 6) * 44 + (x + 6))];
    };
    auto still_there = [&](const vw::TreeClimateGrid& grid, const std::vector<vw::StructureSite>& fps) {
        const auto again = vw::tree_sites(3, grid, 0, 0, 31, 31, fps);
        // Whole sites are compared, so the tree must come back unchanged and not merely in the
        // same place.
        return std::find(again.begin(), again.end(), s) != again.end();
    };
    EXPECT_TRUE(still_there(g, {}));
    vw::TreeClimateGrid low = g;
    at(low, s.x, s.z).height = 62;
    EXPECT_FALSE(still_there(low, {}));
    vw::TreeClimateGrid steep = g;
    // A neighbour 2 blocks higher refuses the site, while the step of 1 tried below is allowed.
    // Each case changes its own copy, so the refusals don't add up.
    at(steep, s.x + 1, s.z).height = 72;
    EXPECT_FALSE(still_there(steep, {}));
    vw::TreeClimateGrid step = g;
    at(step, s.x - 1, s.z).height = 71;
    EXPECT_TRUE(still_there(step, {}));
    // Two blocks from a footprint drops it; three does not.
    EXPECT_FALSE(still_there(g, {{s.x + 2, s.z, 5, 5, 0, 0, 0}}));
    EXPECT_TRUE(still_there(g, {{s.x + 3, s.z, 5, 5, 0, 0, 0}}));
}

TEST(WorldgenTrees, LeafShapes) {
    // Ground 70 plus height 5 puts the top trunk block at 75. The arguments of leaf_at are the
    // offsets from the trunk along x and z, then the world height.
    vw::Tree round{70, 5, vw::TreeShape::Round, 2, b::LEAVES, b::LOG, false, 0};
    const int t = 75;
    EXPECT_FALSE(vw::leaf_at(round, 0, 0, t).leaf);   // the trunk
    EXPECT_TRUE(vw::leaf_at(round, 0, 0, t + 1).leaf);
    EXPECT_TRUE(vw::leaf_at(round, 2, 1, t).leaf);    // e = 5 = r^2 + 1
    // Here e = 2 * 2 + 2 * 2 = 8, over the limit of 5, so the corners of the crown are cut off.
    EXPECT_FALSE(vw::leaf_at(round, 2, 2, t).leaf);
    EXPECT_FALSE(vw::leaf_at(round, 1, 0, 72).leaf);  // below base + 3
    EXPECT_EQ(vw::leaf_at(round, 1, 0, 73).block, b::LEAVES);
    // The trunk ends at 70 + 7 = 77 and the tip is the leaf above it at 78. l counts down from
    // there, so height 74 is l = 4, and (2, 1) has e = 5.
    vw::Tree spruce{70, 7, vw::TreeShape::Spruce, 0, b::LEAVES, b::LOG, false, 0};
    EXPECT_TRUE(vw::leaf_at(spruce, 0, 0, 78).leaf);   // l = 0 at the tip
    EXPECT_FALSE(vw::leaf_at(spruce, 1, 0, 78).leaf);
    EXPECT_TRUE(vw::leaf_at(spruce, 2, 1, 74).leaf);   // l = 4, e <= 5
    vw::Tree cactus{70, 3, vw::TreeShape::Cactus, 0, b::LEAVES, b::LOG, false, (1ULL << 50)};  // side offset 0, second arm
    // The trunk top is at 73. One arm reaches that height at +x, the other sits a block lower at
    // +z, and the -x side stays empty.
    EXPECT_TRUE(vw::leaf_at(cactus, 1, 0, 73).leaf);
    EXPECT_TRUE(vw::leaf_at(cactus, 0, 1, 72).leaf);
    EXPECT_FALSE(vw::leaf_at(cactus, -1, 0, 73).leaf);
}

TEST(WorldgenTrees, StampsStayInTheChunkColumnAndUnderTheTop) {
    // On ground 185 a round tree of height 5 has its trunk top at 190 and a leaf at 191, the
    // highest block allowed. A taller tree would pass the top.
    for (std::int32_t h : {70, 185}) {
        const vw::TreeClimateGrid g = uniform_grid(1, -1, 0, h);
        const auto stamps = vw::build_tree_stamps(11, g, 1, -1, {});
        ASSERT_FALSE(stamps.empty());
        for (const auto& s : stamps) {
            EXPECT_GE(s.x, 32);
            EXPECT_LT(s.x, 64);
            EXPECT_GE(s.z, -32);
            EXPECT_LT(s.z, 0);
            EXPECT_LE(s.y, 191);
        }
    }
}

// The first and last chunk columns of the block range hold their trees as any other column does:
// a trunk on each site of the column, and the crowns of trees next door reaching over the border.
TEST(WorldgenTrees, TreesAtTheEndsOfTheBlockRange) {
    // 32 * first is -2147483648 and 32 * last + 31 is 2147483647, so these two columns touch both
    // ends of the 32-bit range. Stepping outward from either one would overflow.
    constexpr std::int32_t first = -(1 << 26);
    constexpr std::int32_t last = (1 << 26) - 1;
    struct Case {
        std::int32_t cx, cz;
        bool along_z;  // the range's end is that of z, else of x
    };
    const Case cases[] = {{last, 5, false}, {first, -3, false}, {7, last, true}, {-2, first, true}, {last, last, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "column " << c.cx << ", " << c.cz);
        const vw::TreeClimateGrid g = uniform_grid(c.cx, c.cz, 0, 70);
        const std::int32_t x0 = 32 * c.cx, z0 = 32 * c.cz;
        const auto stamps = vw::build_tree_stamps(13, g, c.cx, c.cz, {});
        const auto column_sites = vw::tree_sites(13, g, x0, z0, x0 + 31, z0 + 31, {});
        ASSERT_FALSE(column_sites.empty());
        for (const vw::TreeSite& s : column_sites) {
            EXPECT_TRUE(std::any_of(stamps.begin(), stamps.end(), [&](const auto& st) {
                return st.x == s.x && st.z == s.z && st.block == b::LOG;
            })) << "no trunk at " << s.x << ", " << s.z;
        }
        // The placer's own list of the column's trunks agrees.
        const auto trunks = voxel_core::world::tree_sites(13, g, c.cx, c.cz, {});
        EXPECT_EQ(trunks.size(), column_sites.size());
        // The shorter length bounds the loop, so a difference in size is reported above without
        // reading past the end here. Both lists must also be in the same order.
        for (std::size_t i = 0; i < std::min(trunks.size(), column_sites.size()); ++i) {
            EXPECT_EQ(trunks[i].x, column_sites[i].x);
            EXPECT_EQ(trunks[i].z, column_sites[i].z);
        }
        // Leaves in the column from trees standing just over its inner border.
        const bool inner_is_low = (c.along_z ? c.cz : c.cx) == last;
        const std::int32_t edge = c.along_z ? z0 : x0;
        // Just the side facing the rest of the world is searched. At the last column that is edge
        // - 3 to edge - 1, at the first it is edge + 32 to edge + 34; the opposite side has no
        // valid coordinates.
        const std::int32_t n_lo = inner_is_low ? edge - 3 : edge + 32, n_hi = inner_is_low ? edge - 1 : edge + 34;
        const auto neighbour_sites = c.along_z ? vw::tree_sites(13, g, x0, n_lo, x0 + 31, n_hi, {})
                                               : vw::tree_sites(13, g, n_lo, z0, n_hi, z0 + 31, {});
        ASSERT_FALSE(neighbour_sites.empty());
        std::size_t leaves = 0;
        for (const auto& st : stamps) {
            if (st.block != b::LEAVES) continue;
            for (const vw::TreeSite& s : neighbour_sites)
                if (std::abs(st.x - s.x) <= 3 && std::abs(st.z - s.z) <= 3) ++leaves;
        }
        EXPECT_GT(leaves, 0u);
    }
}

// The generators' own columns at the ends of the block range: every tree the site listing names
// there stands in the column's plan with its whole trunk.
TEST(WorldgenTrees, GeneratorsPlantTheEndColumnsOfTheBlockRange) {
    constexpr std::int32_t first = -(1 << 26);
    constexpr std::int32_t last = (1 << 26) - 1;
    struct Case {
        vw::WorldgenKind kind;
        std::uint64_t seed;
        std::int32_t cx, cz;
    };
    const Case cases[] = {{vw::WorldgenKind::TerrainV3, 9, last, 0},  {vw::WorldgenKind::TerrainV3, 9, first, 0},
                          {vw::WorldgenKind::TerrainV3, 9, 0, last},  {vw::WorldgenKind::TerrainV5, 9, last, 1},
                          {vw::WorldgenKind::TerrainV5, 9, first, 0}, {vw::WorldgenKind::TerrainV5, 9, 0, first}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "column " << c.cx << ", " << c.cz);
        const std::int32_t x0 = 32 * c.cx, z0 = 32 * c.cz;
        const auto sites = vw::tree_sites_in_rect(c.seed, c.kind, x0, z0, x0 + 31, z0 + 31);
        // Without a tree to look at, the loop below would pass unchecked.
        ASSERT_FALSE(sites.empty());
        const vw::ColumnPlan plan = c.kind == vw::WorldgenKind::TerrainV3 ? vw::plan_v3_column(c.seed, c.cx, c.cz)
                                                                          : vw::v5::plan_v5_column(c.seed, c.cx, c.cz);
        for (const vw::TreeSiteInfo& s : sites) {
            const auto at_site = std::count_if(plan.trees.begin(), plan.trees.end(), [&](const vw::BlockStamp& st) {
                return st.x == s.x && st.z == s.z;
            });
            // At least, not exactly, because leaves above the trunk share its column and are
            // counted too. A trunk cut short at the range's end would give too few.
            EXPECT_GE(at_site, s.height) << "tree at " << s.x << ", " << s.z;
        }
    }
}

TEST(WorldgenTrees, CrownsNextToFootprintsStayBare) {
    const vw::TreeClimateGrid g = uniform_grid(0, 0, 3, 70);
    // The rectangle reaches 5 columns beyond the chunk column on each side, so the first site may
    // stand outside it.
    const auto sites = vw::tree_sites(2, g, -5, -5, 36, 36, {});
    ASSERT_FALSE(sites.empty());
    const vw::TreeSite s = sites.front();
    // A footprint 3 columns east of the trunk: the site survives, the column beside the footprint is bare.
    const vw::StructureSite fp{s.x + 3, s.z - 3, 5, 7, 0, 0, 0};
    const auto stamps = vw::build_tree_stamps(2, g, 0, 0, {fp});
    const bool leaf_beside = std::any_of(stamps.begin(), stamps.end(), [&](const auto& st) {
        return st.x == s.x + 2 && st.z == s.z && st.block == b::LEAVES;
    });
    EXPECT_FALSE(leaf_beside);
    const bool trunk = std::any_of(stamps.begin(), stamps.end(), [&](const auto& st) {
        return st.x == s.x && st.z == s.z && st.block == b::LOG;
    });
    // The trunk is stamped exactly when its column lies in chunk column (0, 0). A trunk next door
    // belongs to that column's own stamps.
    EXPECT_EQ(trunk, s.x >= 0 && s.x < 32 && s.z >= 0 && s.z < 32);
}

TEST(WorldgenTrees, TerrainV3TreesAreNormalSpeciesOnly) {
    int seen = 0;
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        for (const auto& t : vw::tree_sites_in_rect(seed, vw::WorldgenKind::TerrainV3, -200, -200, 200, 200)) {
            const auto shape = static_cast<vw::TreeShape>(t.shape);
            EXPECT_TRUE(shape == vw::TreeShape::Round || shape == vw::TreeShape::Spruce);
            // The two ranges meet at 7, so the height alone does not tell the shapes apart.
            EXPECT_TRUE(shape == vw::TreeShape::Round ? (t.height >= 5 && t.height <= 7) : (t.height >= 7 && t.height <= 9));
            ++seen;
        }
    }
    EXPECT_GT(seen, 0);
    // A flat world gives an empty list, not an error.
    EXPECT_TRUE(vw::tree_sites_in_rect(1, vw::WorldgenKind::Flat, 0, 0, 100, 100).empty());
}

TEST(WorldgenTrees, TerrainV5TreeClimate) {
    vw::V5Sample s;
    // Each case gives temperature, moisture, biome and ground height, then the expected kind, leaf
    // block and permission. The pairs of cases that differ in one input show where a rule sits:
    // Shore grows trees at 68 but not at 69, and dryness of -0.6 gives dry leaves at 0.3 but not
    // at 0.0. Mountains refuse a climate that grows trees in a Forest.
    struct Case { double t, m; vw::Biome biome; std::int32_t y; std::uint8_t kind; std::uint16_t leaf; std::uint8_t allowed; };
    const Case cases[] = {
        {0.3, 0.3, vw::Biome::Forest, 70, 4, b::LEAVES, 1},        // warm, moist
        {0.3, -0.2, vw::Biome::Plains, 70, 5, b::LEAVES_DRY, 1},    // warm, half dry: dry leaves from band 3 up
        {0.3, -0.6, vw::Biome::Plains, 70, 6, b::LEAVES_DRY, 1},   // warm, dry
        {0.0, -0.6, vw::Biome::Plains, 70, vw::NO_TREE, b::LEAVES, 1},
        {-0.8, 0.3, vw::Biome::Snowfield, 70, 9, b::LEAVES, 0},     // cold and lapsed below -0.7
        {0.3, 0.3, vw::Biome::Shore, 68, 8, b::LEAVES, 1},
        {0.3, 0.3, vw::Biome::Shore, 69, vw::NO_TREE, b::LEAVES, 1},
        {0.3, -0.6, vw::Biome::Desert, 70, 7, b::LEAVES_DRY, 1},
        {0.3, 0.3, vw::Biome::Mountains, 70, vw::NO_TREE, b::LEAVES, 1},
    };
    for (const Case& c : cases) {
        // Temperature and moisture are the only sample fields that change. Biome and height are
        // passed separately, so a case can combine them freely with any climate.
        s.temp_a = c.t;
        s.moist_a = c.m;
        const vw::TreeClimate tc = vw::tree_climate_v5(s, c.biome, c.y);
        EXPECT_EQ(tc.kind, c.kind) << c.t << " " << c.m;
        EXPECT_EQ(tc.leaf_block, c.leaf) << c.t << " " << c.m;
        // Kind and permission are separate answers: the Snowfield case still names a kind although
        // no tree is allowed there.
        EXPECT_EQ(tc.allowed, c.allowed) << c.t << " " << c.m;
    }
}

}  // namespace

}  // namespace voxel_core_worldgen_trees_test
