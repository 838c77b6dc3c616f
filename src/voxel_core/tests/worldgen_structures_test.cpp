/*
 * Checks buildings from their text form to the blocks that land in a chunk column. A blueprint is
 * parsed into a template, a candidate places that template inside a large grid cell, the site test
 * accepts or refuses the ground, and stamping turns an accepted site into blocks clipped to one
 * chunk column. Ground comes in through a function from column to height and biome, so a test can
 * supply made-up terrain. Template 0 is the house, 1 the tower and 2 the ruin; code here relies on
 * that order. The last test runs real generators and compares a floor on both sides of a chunk
 * border.
 */
#include <algorithm>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/blueprint.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/structures.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/v5_column_plan.hpp"
#include "voxel_core/worldgen/v5_columns.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core_worldgen_structures_test {

namespace vw = voxel_core::worldgen;
namespace b = voxel_core::blocks;

namespace {

TEST(WorldgenBlueprint, TemplatesHaveTheirSizes) {
    const auto& t = vw::structure_templates();
    ASSERT_EQ(t.size(), 3u);
    struct Want { int w, h, d; };
    const Want want[] = {{7, 8, 7}, {5, 11, 5}, {9, 4, 9}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t[i].width, want[i].w);
        EXPECT_EQ(t[i].height, want[i].h);
        EXPECT_EQ(t[i].depth, want[i].d);
    }
    // 49 is the full 7 by 7 floor, so the house has no gap in its lowest layer. The border test
    // further down counts on this.
    const auto layer0 = std::count_if(t[0].cells.begin(), t[0].cells.end(), [](const vw::TemplateCell& c) {
        return c.y == 0 && c.block == b::COBBLESTONE;
    });
    EXPECT_EQ(layer0, 49);
    // Air is left out of the cell list, so a template says nothing about the blocks in its empty
    // spaces.
    EXPECT_TRUE(std::none_of(t[0].cells.begin(), t[0].cells.end(), [](const auto& c) { return c.block == b::AIR; }));
    // The chimney runs up to the top layer at (5, 7, 5).
    EXPECT_NE(std::find(t[0].cells.begin(), t[0].cells.end(), vw::TemplateCell{5, 7, 5, b::BRICKS}), t[0].cells.end());
    // Cells are listed by y, then z, then x, so the last one is the far top corner of the 5 by 11
    // by 5 tower.
    EXPECT_EQ(t[1].cells.back(), (vw::TemplateCell{4, 10, 4, b::STONE_BRICKS}));
}

TEST(WorldgenBlueprint, LegendAndLayerRules) {
    // Bad legend tokens are skipped, unknown characters leave cells out, blank runs count once,
    // carriage returns and surrounding spaces are dropped.
    const vw::Template t = vw::parse_blueprint("X=lava =stone S=stone D=dirt\u00a0G=grass\r\nSX\r\nS\n\n\n  DG \n\nS\n");
    EXPECT_EQ(t.height, 3);
    EXPECT_EQ(t.width, 2);
    EXPECT_EQ(t.depth, 2);
    // X has no valid legend entry, so cell (1, 0, 0) is absent, yet its row still takes up its
    // place. The second row S of the first layer becomes z = 1, which makes the depth 2.
    const std::vector<vw::TemplateCell> want = {{0, 0, 0, b::STONE}, {0, 0, 1, b::STONE}, {0, 1, 0, b::DIRT},
                                                {1, 1, 0, b::GRASS}, {0, 2, 0, b::STONE}};
    EXPECT_EQ(t.cells, want);
    // A has no equals sign, B has no block name and =C has no character. One call steps over all
    // three and returns Q, and the next finds nothing left.
    vw::LegendTokens tokens("A B= =C Q=stone");
    const auto e = tokens.next_legend_entry();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->first, U'Q');
    EXPECT_EQ(e->second, b::STONE);
    EXPECT_FALSE(tokens.next_legend_entry());
}

vw::SiteColumnFn level_ground(std::int32_t h, vw::Biome biome = vw::Biome::Plains) {
    return [h, biome](std::int32_t, std::int32_t) { return vw::SiteColumn{h, static_cast<std::uint8_t>(biome)}; };
}

bool has_template(const std::vector<vw::StructureSite>& sites, std::uint8_t t) {
    return std::any_of(sites.begin(), sites.end(), [t](const auto& s) { return s.template_id == t; });
}

TEST(WorldgenStructures, TowerFitsUnderTheWorldTop) {
    const std::uint64_t seed = 5;
    const vw::StructureSite tower = vw::structure_candidate(seed, 2, -3, 1);
    // The rectangle is inclusive, hence the - 1 on its far sides. It covers exactly the tower's
    // footprint.
    const auto area = [&](const vw::SiteColumnFn& fn) {
        return vw::structure_sites(seed, tower.x, tower.z, tower.x + tower.size_x - 1, tower.z + tower.size_z - 1, fn);
    };
    // Only meaningful when the house of the cell does not crowd the tower out.
    const vw::StructureSite house = vw::structure_candidate(seed, 2, -3, 0);
    // Footprints need two free columns between them. A tower on x 0 to 4 clashes with a house
    // starting at 6, since 6 - 2 < 5, but not with one starting at 7. If a change to placement
    // trips this check, the seed or cell has to be chosen anew.
    ASSERT_FALSE(house.x - 2 < tower.x + tower.size_x && house.z - 2 < tower.z + tower.size_z &&
                 tower.z - 2 < house.z + house.size_z && tower.x - 2 < house.x + house.size_x);
    // Ground 180 puts the base at 181 and the top of the 11 layers at 191. One block higher would
    // need 192.
    const auto ok = area(level_ground(180));
    ASSERT_TRUE(has_template(ok, 1));
    const auto it = std::find_if(ok.begin(), ok.end(), [](const auto& s) { return s.template_id == 1; });
    EXPECT_EQ(it->base_y, 181);
    EXPECT_EQ(it->base_y + 10, 191);
    EXPECT_FALSE(has_template(area(level_ground(181)), 1));
}

TEST(WorldgenStructures, SiteTestRefusals) {
    // The fields are x, z, size x, size z, template, base height and rotation. The base height is
    // still 0 because the site test is what finds the ground.
    vw::StructureSite f{100, 200, 5, 5, 1, 0, 0};
    EXPECT_EQ(vw::site_test(f, level_ground(64)), 64);
    EXPECT_FALSE(vw::site_test(f, level_ground(63)));
    for (vw::Biome bad : {vw::Biome::Ocean, vw::Biome::Shore, vw::Biome::RiverBank, vw::Biome::Swamp, vw::Biome::Mountains}) {
        EXPECT_FALSE(vw::site_test(f, level_ground(80, bad)));
    }
    for (vw::Biome good : {vw::Biome::Plains, vw::Biome::Forest, vw::Biome::Snowfield, vw::Biome::Desert}) {
        EXPECT_EQ(vw::site_test(f, level_ground(80, good)), 80);
    }
    // A spread of 4 passes with the highest ground; 5 fails. One odd column is enough.
    auto spread = [](std::int32_t d) {
        // The odd column lies inside the footprint, which spans x 100 to 104 and z 200 to 204,
        // away from its corners. A test that sampled the corners alone would miss it.
        return [d](std::int32_t x, std::int32_t z) { return vw::SiteColumn{x == 103 && z == 201 ? 70 + d : 70, 3}; };
    };
    EXPECT_EQ(vw::site_test(f, spread(4)), 74);
    EXPECT_FALSE(vw::site_test(f, spread(5)));
}

TEST(WorldgenStructures, CandidatesStayInsideTheirCell) {
    for (std::int32_t cx = -6; cx <= 6; ++cx) {
        for (std::int32_t cz = -6; cz <= 6; ++cz) {
            for (std::uint8_t t = 0; t < 3; ++t) {
                const vw::StructureSite s = vw::structure_candidate(77, cx, cz, t);
                EXPECT_GE(s.x, 544 * cx);
                // Cells are 544 blocks wide but footprints end by block 423. That leaves at least
                // 120 columns before the next cell, so buildings of different cells cannot clash.
                EXPECT_LE(s.x + s.size_x - 1, 544 * cx + 423);
                EXPECT_GE(s.z, 544 * cz);
                EXPECT_LE(s.z + s.size_z - 1, 544 * cz + 423);
                // An odd rotation is a quarter turn, so the template's depth becomes the extent
                // along x.
                EXPECT_EQ(s.size_x, (s.rotation & 1) ? vw::structure_templates()[t].depth : vw::structure_templates()[t].width);
            }
        }
    }
}

// A candidate is dropped for clashing with an earlier one even when that earlier one fails its own
// site test. Placement would otherwise depend on the ground under a building that is not there.
TEST(WorldgenStructures, ClashWithRefusedEarlierCandidateStillDrops) {
    // Find a cell whose tower clashes with its house.
    for (std::int32_t cx = 0; cx < 4000; ++cx) {
        const vw::StructureSite h = vw::structure_candidate(9, cx, 0, 0);
        const vw::StructureSite t = vw::structure_candidate(9, cx, 0, 1);
        const bool clash = h.x - 2 < t.x + t.size_x && h.z - 2 < t.z + t.size_z && t.z - 2 < h.z + h.size_z &&
                           t.x - 2 < h.x + h.size_x;
        if (!clash) continue;
        // Refuse every house column that the tower does not cover.
        auto fn = [t](std::int32_t x, std::int32_t z) {
            const bool on_tower = x >= t.x && x < t.x + t.size_x && z >= t.z && z < t.z + t.size_z;
            // Biome 3 is accepted and 0 refused. The tower covers at most 25 of the house's 49
            // columns, so the house always meets refused ground while the tower's own ground is
            // fine.
            return vw::SiteColumn{70, static_cast<std::uint8_t>(on_tower ? 3 : 0)};
        };
        const auto sites = vw::structure_sites(9, t.x, t.z, t.x + t.size_x - 1, t.z + t.size_z - 1, fn);
        EXPECT_FALSE(has_template(sites, 0));
        EXPECT_FALSE(has_template(sites, 1));
        // One clashing cell is enough. Running out of cells is a failure, so the test cannot pass
        // without having checked a clash.
        return;
    }
    FAIL() << "no clashing cell found";
}

TEST(WorldgenStructures, StampsRotateAndClipToTheChunkColumn) {
    // A house with rotation 1 at the chunk column's corner.
    vw::StructureSite s{0, 0, 7, 7, 0, 71, 1};
    // One ground height for each of the 32 * 32 columns. At 68 with a base of 71, the gap at 69
    // and 70 must be filled, and 68 itself stays ground.
    std::array<std::int16_t, 1024> top{};
    top.fill(68);
    const auto stamps = vw::structure_stamps({s}, 0, 0, top);
    auto has = [&](vw::BlockStamp want) { return std::find(stamps.begin(), stamps.end(), want) != stamps.end(); };
    EXPECT_TRUE(has({6, 71, 0, b::COBBLESTONE}));       // template (0, 0, 0) -> footprint (6, 0)
    EXPECT_TRUE(has({1, 71 + 7, 5, b::BRICKS}));        // chimney (5, 7, 5) -> (1, 5)
    EXPECT_TRUE(has({0, 69, 0, b::COBBLESTONE}));       // foundation from g + 1 to base_y - 1
    EXPECT_TRUE(has({0, 70, 0, b::COBBLESTONE}));
    EXPECT_FALSE(has({0, 68, 0, b::COBBLESTONE}));
    // The neighbour chunk column only touched by the footprint gets nothing; one that holds part of it gets that part.
    EXPECT_TRUE(vw::structure_stamps({s}, 32, 0, top).empty());
    // This house spans x 29 to 35, so three of its columns belong to the first chunk column and
    // four to the next.
    vw::StructureSite edge{29, 0, 7, 7, 0, 71, 0};
    const auto left = vw::structure_stamps({edge}, 0, 0, top);
    const auto right = vw::structure_stamps({edge}, 32, 0, top);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](const auto& st) { return st.x >= 29 && st.x < 32; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](const auto& st) { return st.x >= 32 && st.x < 36; }));
    EXPECT_FALSE(left.empty());
    EXPECT_FALSE(right.empty());
}


// The last chunk column of the block range takes its part of a house or tower that reaches into
// it from its neighbour, as any other column does: the floor (all cobblestone) is whole.
TEST(WorldgenStructures, StructureAcrossTheLastChunkBorderIsWhole) {
    constexpr std::int32_t last = (1 << 26) - 1;
    // The last column starts at 2147483616 and its 32 blocks end at 2147483647, the largest 32-bit
    // value. Anything that looks past its outer side needs wider arithmetic.
    constexpr std::int32_t last_origin = last * 32;
    enum class Gen { V3, V4, V5 };
    struct Case {
        Gen gen;
        std::uint64_t seed;
        bool along_z;  // the border crossed is the last one of z, else of x
        std::int32_t other;  // the chunk coordinate on the other axis
    };
    const Case cases[] = {{Gen::V3, 4, false, -15}, {Gen::V4, 4, false, -15}, {Gen::V5, 4, false, -15},
                          {Gen::V3, 21, true, 37},  {Gen::V5, 7, true, -45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << (c.along_z ? " along z" : " along x"));
        auto column = [&](std::int32_t along) {
            // Puts the coordinate that crosses the border on the right axis, so the same steps
            // serve both x and z.
            return c.along_z ? std::pair{c.other, along} : std::pair{along, c.other};
        };
        auto plan = [&](std::int32_t along) {
            const auto [cx, cz] = column(along);
            switch (c.gen) {
                case Gen::V3: return vw::plan_v3_column(c.seed, cx, cz);
                case Gen::V4: return vw::plan_v4_column(c.seed, cx, cz);
                case Gen::V5: return vw::v5::plan_v5_column(c.seed, cx, cz);
            }
            return vw::ColumnPlan{};
        };
        // The site as the neighbour column sees it, which lies wholly inside the block range.
        const auto [nx, nz] = column(last - 1);
        const std::int32_t x0 = nx * 32, z0 = nz * 32;
        // V3 and V4 are searched with the same ground function; V5 replaces it below.
        vw::SiteColumnFn ground = vw::v3_site_column(c.seed);
        // Declared outside the if so that the layout outlives the calls to the ground function
        // made from it.
        std::optional<vw::v5::V5Layout> layout;
        if (c.gen == Gen::V5) {
            // The layout reaches one block further on each side than the rectangle searched for
            // sites.
            layout = vw::v5::v5_build_layout_with_ponds(c.seed, x0 - 8, z0 - 8, x0 + 39, z0 + 39, true);
            ground = vw::v5::v5_site_column(*layout, c.seed);
        }
        const auto sites = vw::structure_sites(c.seed, x0 - 7, z0 - 7, x0 + 38, z0 + 38, ground);
        const auto crossing = std::find_if(sites.begin(), sites.end(), [&](const vw::StructureSite& s) {
            // The sum is taken in 64 bits because it lies close to the 32-bit limit. A site counts
            // when it starts before the border and has at least one column beyond it.
            const std::int64_t low = c.along_z ? s.z : s.x;
            const std::int64_t size = c.along_z ? s.size_z : s.size_x;
            return low < last_origin && low + size > last_origin;
        });
        ASSERT_NE(crossing, sites.end());
        ASSERT_NE(crossing->template_id, 2) << "a ruin's floor has stone bricks in it";
        const vw::ColumnPlan near = plan(last - 1);
        const vw::ColumnPlan far = plan(last);
        // Per side of the border: the floor cells that lie there, and those of them missing.
        std::size_t cells[2] = {0, 0}, missing[2] = {0, 0};
        for (std::int32_t dz = 0; dz < crossing->size_z; ++dz) {
            for (std::int32_t dx = 0; dx < crossing->size_x; ++dx) {
                const vw::BlockStamp floor{crossing->x + dx, crossing->base_y, crossing->z + dz, b::COBBLESTONE};
                // Each floor cell is looked up in the plan of the chunk column that owns it. A
                // cell missing on one side then shows as a cut building, not as a block the other
                // side should have placed.
                const int side = (c.along_z ? floor.z : floor.x) >= last_origin ? 1 : 0;
                const auto& stamps = side == 1 ? far.structures : near.structures;
                ++cells[side];
                missing[side] += std::find(stamps.begin(), stamps.end(), floor) == stamps.end() ? 1 : 0;
            }
        }
        // Both sides must hold floor cells, or a missing count of 0 would prove nothing.
        EXPECT_GT(cells[0], 0u);
        EXPECT_GT(cells[1], 0u);
        EXPECT_EQ(missing[0], 0u) << "of " << cells[0] << " in the neighbour column";
        EXPECT_EQ(missing[1], 0u) << "of " << cells[1] << " in the last column";
    }
}

}  // namespace

}  // namespace voxel_core_worldgen_structures_test
