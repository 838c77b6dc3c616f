// terrain-v5 plans against the column services (tops, batched heights, samples from layouts that
// do not hold the column), the plan body's water and cave rules, deep rock and rock classes, and
// the filler of layered plans.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/structures.hpp"
#include "voxel_core/worldgen/trees.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_column_plan.hpp"
#include "voxel_core/worldgen/v5_columns.hpp"
#include "voxel_core/worldgen/v5_plan_body.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"
#include "voxel_core/worldgen/v5_standing_water.hpp"
#include "voxel_core/worldgen/v5_tree_climate.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_v5_plan_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;
namespace blk = voxel_core::blocks;
using vw::WorldgenKind;

namespace {

// Both cx and cz count chunk columns, not blocks. A spot covers blocks 32 * cx to 32 * cx + 31 in
// x and the same in z, which is why block coordinates below are built as 32 * s.cx + lx.
struct Spot {
    std::uint64_t seed;
    std::int32_t cx, cz;
};

// Asks rivers and standing water, ponds included, over the whole plan area and not just the 32 x
// 32 columns, since water beside a chunk column shapes it too. WaterAndCaveCeilings expects the
// plan's water to be present exactly when this returns true, so both queries must keep matching
// what the planner looks at.
bool has_water_features(const Spot& s) {
    const vw::BlockRect a = vw::v4_plan_area(s.cx, s.cz);
    return !vw::river_segments_near(true, s.seed, a.x0, a.z0, a.x1, a.z1).empty() ||
           !v5::standing_water_near(1, s.seed, a.x0, a.z0, a.x1, a.z1).empty();
}

// The first chunk columns along a row of seed 1 with and without water features nearby.
std::vector<Spot> spots(bool wet, std::size_t n) {
    std::vector<Spot> out;
    // At most 134 candidates are tried (c = 0, 3, ..., 399), so the result can hold fewer than n
    // spots. A test that needs the full count has to assert it.
    for (std::int32_t c = 0; c < 400 && out.size() < n; c += 3) {
        // cx runs from -200 up to 199 while cz wanders between -45 and 44. For c = 15 the spot is
        // cx = -185 and cz = 105 % 90 - 45 = -30.
        const Spot s{1, c - 200, (c * 7) % 90 - 45};
        if (has_water_features(s) == wet) out.push_back(s);
    }
    return out;
}

// Builds the layout of one chunk column with 8 extra blocks on every side: for cx = 0 that is x
// from -8 to 39, 48 columns in all. The margin is there because tree climates and slopes are read
// beyond the chunk border.
v5::V5Layout plan_layout(const Spot& s) {
    return v5::v5_build_layout_with_ponds(s.seed, 32 * s.cx - 8, 32 * s.cz - 8, 32 * s.cx + 39, 32 * s.cz + 39, true);
}

TEST(WorldgenV5Plan, TopsEqualColumnSampleHeights) {
    std::vector<Spot> all = spots(true, 4);
    const std::vector<Spot> dry = spots(false, 4);
    all.insert(all.end(), dry.begin(), dry.end());
    // Since spots() may come back short, this stops the test before it runs on fewer wet or dry
    // columns than intended.
    ASSERT_EQ(all.size(), 8U);
    // Adds 80 more spots, 40 per seed, striding across the map so that the biome counts below have
    // a wide sample. The first is chunk column (-1900, -1200) and the last is (1883, 1179).
    for (std::uint64_t seed : {7ULL, 0xfeedface12345678ULL})
        for (std::int32_t k = 0; k < 40; ++k) all.push_back({seed, 97 * k - 1900, 61 * k - 1200});
    std::array<int, 9> biomes{};
    int shaped = 0;
    for (const Spot& s : all) {
        const vw::ColumnPlan plan = v5::plan_v5_column(s.seed, s.cx, s.cz);
        // The grid is in the same order as the plan's arrays, x fastest, so one index lx + 32 * lz
        // serves both.
        const auto grid = vw::column_sample_grid(s.seed, WorldgenKind::TerrainV5, 32 * s.cx, 32 * s.cz, 32, 32, 1);
        ASSERT_EQ(grid.size(), 1024U);
        // Mismatches are counted and reported once per chunk column; an expectation on each entry
        // could print 1024 failures for one bad plan.
        int differ = 0;
        for (std::size_t col = 0; col < 1024; ++col) {
            if (plan.top[col] != grid[col].height || plan.biome[col] != grid[col].biome) ++differ;
            // The remainder keeps the index inside the nine counters whatever byte the plan holds.
            ++biomes[plan.biome[col] % 9];
            shaped += plan.is_shaped(col) ? 1 : 0;
        }
        EXPECT_EQ(differ, 0) << "seed " << s.seed << " chunk column " << s.cx << "," << s.cz;
        // One column asked alone answers as the grid does.
        const vw::ColumnSample single = vw::column_sample(s.seed, WorldgenKind::TerrainV5, 32 * s.cx + 5, 32 * s.cz + 9);
        // Block (5, 9) of the chunk column sits at index 5 + 32 * 9 = 293. The whole sample must
        // match here, not only the height and biome compared above.
        EXPECT_EQ(single, grid[5 + 32 * 9]);
        EXPECT_EQ(vw::column_height(s.seed, WorldgenKind::TerrainV5, 32 * s.cx + 5, 32 * s.cz + 9), single.height);
    }
    // The spots reach shaped mountains, deserts, shores and the sea.
    EXPECT_GT(shaped, 0);
    EXPECT_GT(biomes[static_cast<std::size_t>(vw::Biome::Desert)], 0);
    EXPECT_GT(biomes[static_cast<std::size_t>(vw::Biome::Shore)], 0);
    EXPECT_GT(biomes[static_cast<std::size_t>(vw::Biome::Ocean)], 0);
}

TEST(WorldgenV5Plan, WideGridsAnswerLikeSingleColumns) {
    // Spread far beyond one area (and wrapping at the i32 end): each column as asked alone.
    for (const std::int32_t step : {100000, 1 << 30}) {
        // Three columns in x by two in z. With the step of 1 << 30 they lie about a billion blocks
        // apart, so no single area can serve them all.
        const auto grid = vw::column_sample_grid(7, WorldgenKind::TerrainV5, -150000, 3000, 3, 2, step);
        ASSERT_EQ(grid.size(), 6U);
        for (std::size_t i = 0; i < 6; ++i) {
            // The sum is done unsigned because 2 * 2^30 = 2^31 does not fit a signed 32-bit
            // product, and signed overflow is undefined. For i = 2 the result is -150000 + 2^31 =
            // 2147333648, which is back within the i32 range.
            const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(-150000) +
                                                     static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(i % 3));
            const auto z = static_cast<std::int32_t>(3000U + static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(i / 3));
            EXPECT_EQ(grid[i], vw::column_sample(7, WorldgenKind::TerrainV5, x, z)) << i;
        }
    }
}

TEST(WorldgenV5Plan, BatchedHeightsEqualSingleCalls) {
    // These points crowd around the origin, on both sides of zero, so a batch may share work
    // between them. The far list below spreads its points so widely that little can be shared.
    // Both must give the answers of single calls.
    const std::vector<v5::ColumnXZ> near = {{0, 0}, {1, 0}, {17, -3}, {-40, 12}, {5, 5}, {-1, -1}, {31, 31}, {8, -8}};
    const std::vector<v5::ColumnXZ> far = {{0, 0},         {100000, -3000}, {-777, 4321},      {2000000, 2000000},
                                           {-5000, 123456}, {12, -900000},  {-1000000, 999999}, {64, 64}};
    for (std::uint64_t seed : {1ULL, 0xfeedface12345678ULL}) {
        for (const auto* pts : {&near, &far}) {
            const std::vector<double> batch = v5::v5_heights_at(seed, *pts);
            ASSERT_EQ(batch.size(), 8U);
            for (std::size_t i = 0; i < 8; ++i) {
                // The span views one element of the existing list, so each point is asked with no
                // neighbours in its batch.
                const std::vector<double> one = v5::v5_heights_at(seed, std::span<const v5::ColumnXZ>(&(*pts)[i], 1));
                // The doubles are compared exactly, without a tolerance: heights are later rounded
                // to blocks, where even a tiny difference could move a column by one.
                EXPECT_EQ(batch[i], one[0]) << i;
            }
        }
    }
}

TEST(WorldgenV5Plan, ColumnFromAForeignLayoutIsTheSame) {
    for (const Spot& s : spots(true, 2)) {
        v5::V5Layout home = plan_layout(s);
        // A layout far away that holds none of these columns, and one without a coarse grid.
        v5::V5Layout foreign = v5::v5_build_layout_with_ponds(s.seed, 500000, 500000, 500040, 500040, true);
        // The rectangle's corners coincide, so it is one column wide. Only the probe at i = 0
        // falls on that column; the other probes ask for columns this layout does not hold.
        v5::V5Layout sparse = v5::v5_build_layout_with_ponds(s.seed, 32 * s.cx, 32 * s.cz, 32 * s.cx, 32 * s.cz, false);
        // The waters come from the home layout for all three calls below, so the layout is the
        // only thing that differs between them.
        const v5::AreaWaters& w = v5::layout_area_waters(home);
        for (std::int32_t i = 0; i < 32; i += 3) {
            const std::int32_t x = 32 * s.cx + i;
            // Multiplying by 5 scatters the probes over the chunk instead of keeping them on a
            // diagonal: i = 3 gives z offset 15 and i = 9 gives 45 % 32 = 13.
            const std::int32_t z = 32 * s.cz + (i * 5) % 32;
            const vw::ColumnSample a = v5::water_shaped_column(home, w.segments, w.sites, x, z);
            EXPECT_EQ(v5::water_shaped_column(foreign, w.segments, w.sites, x, z), a) << x << "," << z;
            EXPECT_EQ(v5::water_shaped_column(sparse, w.segments, w.sites, x, z), a) << x << "," << z;
        }
    }
}

TEST(WorldgenV5Plan, NeighbourTreeClimatesAgree) {
    for (const Spot& s : spots(false, 2)) {
        v5::V5Layout la = plan_layout(s);
        const Spot east{s.seed, s.cx + 1, s.cz};
        v5::V5Layout lb = plan_layout(east);
        const vw::TreeClimateGrid a = v5::tree_climate_grid_v5(la, s.cx, s.cz);
        const vw::TreeClimateGrid b = v5::tree_climate_grid_v5(lb, east.cx, east.cz);
        // Trees are built from these entries alone, so equal overlaps mean equal border trees.
        for (std::int32_t z = 32 * s.cz - 6; z <= 32 * s.cz + 37; ++z) {
            // Each grid reaches 6 blocks past its own chunk column, so the two share a strip 12
            // wide. With the western column at cx = 0 it covers x from 26 to 37, half of it on
            // each side of the border at 32.
            for (std::int32_t x = 32 * east.cx - 6; x <= 32 * s.cx + 37; ++x) {
                const vw::TreeClimate& p = a.at(x, z);
                const vw::TreeClimate& q = b.at(x, z);
                // An ASSERT ends the test at the first differing entry, as one wrong climate would
                // usually be followed by many more. A field added to the climate entries has to be
                // added to both ties to be compared.
                ASSERT_EQ(std::tie(p.height, p.leaf_block, p.temp_band, p.kind, p.allowed, p.biome),
                          std::tie(q.height, q.leaf_block, q.temp_band, q.kind, q.allowed, q.biome))
                    << x << "," << z;
            }
        }
    }
}

TEST(WorldgenV5Plan, WaterAndCaveCeilings) {
    for (bool wet : {false, true}) {
        for (const Spot& s : spots(wet, 2)) {
            v5::V5Layout layout = plan_layout(s);
            const v5::V5Features f = v5::plan_v5_features(layout, s.seed, s.cx, s.cz);
            const vw::ColumnPlan& plan = f.plan;
            EXPECT_EQ(f.water.has_value(), wet);
            // The features step leaves the Ext empty. It has to be filled before a terrain-v5 plan
            // goes to the chunk filler, which refuses plans without one, as FillerLayersDeepRock
            // checks.
            EXPECT_FALSE(plan.ext.has_value());
            ASSERT_TRUE(plan.blocks.has_value());
            std::int32_t highest = std::numeric_limits<std::int32_t>::min();
            // The tops are stored as 16-bit values, so the template argument is spelled out to let
            // std::max compare them with the 32-bit running value.
            for (std::size_t col = 0; col < 1024; ++col) highest = std::max<std::int32_t>(highest, plan.top[col]);
            for (const auto& st : plan.trees) highest = std::max(highest, st.y);
            for (const auto& st : plan.structures) highest = std::max(highest, st.y);
            // Only a lower bound is required: max_top may lie above the highest ground, tree or
            // structure block, but never under it, or a caller trusting it would cut off the top
            // of something.
            EXPECT_GE(plan.max_top, highest);
            for (std::int32_t lz = 0; lz < 32; ++lz) {
                for (std::int32_t lx = 0; lx < 32; ++lx) {
                    const auto col = static_cast<std::size_t>(lx + 32 * lz);
                    // Collects the lowest top among the column and its eight neighbours. Starting
                    // from the largest value lets the first neighbour replace it, and the column
                    // itself always counts.
                    std::int32_t m = std::numeric_limits<std::int32_t>::max();
                    for (std::int32_t dz = -1; dz <= 1; ++dz) {
                        for (std::int32_t dx = -1; dx <= 1; ++dx) {
                            const std::int32_t x = lx + dx;
                            const std::int32_t z = lz + dz;
                            // The plan holds tops for its own 32 x 32 columns only, so neighbours
                            // over the border are left out here and border columns see fewer than
                            // nine.
                            if (x >= 0 && x < 32 && z >= 0 && z < 32) m = std::min<std::int32_t>(m, plan.top[static_cast<std::size_t>(x + 32 * z)]);
                        }
                    }
                    const std::int32_t ceiling = plan.cave_ceiling[col];
                    // In a wet chunk column -60 marks a column closed to caves because of water,
                    // where the rule of the lowest neighbour does not apply. A dry one gets no
                    // such exception.
                    if (ceiling == -60 && wet) continue;
                    // The margin columns can only lower the ceiling further.
                    EXPECT_LE(ceiling, m - 4) << lx << "," << lz;
                    // Columns off the border have all nine tops in view, so the ceiling must be
                    // exact: eight neighbours at 70 and one at 66 give 66 - 4 = 62. On the border
                    // an unseen lower neighbour may pull it down, so only the upper bound holds
                    // there.
                    if (lx > 0 && lx < 31 && lz > 0 && lz < 31) {
                        EXPECT_EQ(ceiling, m - 4) << lx << "," << lz;
                    }
                    // The plan's cave_top bounds all its ceilings, so nothing above it needs a
                    // look for caves.
                    EXPECT_LE(ceiling, plan.cave_top);
                }
            }
        }
    }
}

TEST(WorldgenV5Plan, WetColumnsHaveNoCaves) {
    int wet_columns = 0;
    for (const Spot& s : spots(true, 6)) {
        v5::V5Layout layout = plan_layout(s);
        const v5::V5Features f = v5::plan_v5_features(layout, s.seed, s.cx, s.cz);
        ASSERT_TRUE(f.water.has_value());
        for (std::int32_t lz = 0; lz < 32; ++lz) {
            for (std::int32_t lx = 0; lx < 32; ++lx) {
                const auto col = static_cast<std::size_t>(lx + 32 * lz);
                // lake_touch takes world block coordinates, while the river lookup on the next
                // line takes positions local to the chunk column.
                const auto touch = vw::lake_touch(f.water->lakes, 32 * s.cx + lx, 32 * s.cz + lz).mode;
                // A column counts as wet when its smallest river edge distance is under 8 (7.9 is
                // wet, 8 is not), or when it lies inside or on the rim of standing water.
                const bool wet = f.water->river(lx, lz).min_edge < 8 || touch == vw::LakeTouch::Inside ||
                                 touch == vw::LakeTouch::Rim;
                if (!wet) continue;
                ++wet_columns;
                EXPECT_EQ(f.plan.cave_ceiling[col], -60);
            }
        }
    }
    // Guards against an empty pass: if no column were found wet, the loop above would have checked
    // nothing.
    EXPECT_GT(wet_columns, 0);
}

TEST(WorldgenV5Plan, DeepRockAndRockClassEdges) {
    // One row gives the two noise inputs and the three expected results.
    struct Deep {
        double n22, r;
        std::int32_t deepslate;
        std::uint8_t kind;
        std::int8_t tuff;
    };
    // The rows fit 16 * n22 - 8 for the deepslate height, rounded and held within -8 to 7, and 6 *
    // r for the tuff shift. So n22 = 0.5 gives 0, and r = 0.36 gives 2.16, which rounds to 2. The
    // kind leaves 0 only once r goes beyond 0.35 either way, with 1 on the positive side and 2 on
    // the negative.
    const Deep deep[] = {
        {0.96875, 0.0, 7, 0, 0},  // 7.5 rounds to 8, kept at 7
        {0.0, 0.0, -8, 0, 0},     {0.5, 0.35, 0, 0, 2},   {0.5, -0.36, 0, 2, -2},
        {0.5, 0.36, 0, 1, 2},     {0.5, 0.25, 0, 0, 2},   {0.5, -0.25, 0, 0, -2},  // 1.5 rounds away from zero
    };
    for (const Deep& d : deep) {
        const v5::DeepRock r = v5::deep_rock_from(d.n22, d.r);
        EXPECT_EQ(r.deepslate, d.deepslate) << d.n22;
        EXPECT_EQ(r.kind, d.kind) << d.r;
        EXPECT_EQ(r.tuff, d.tuff) << d.r;
    }
    struct Cls {
        double o, moist_b, continental;
        std::uint8_t cls;
    };
    // At 0.7 or -0.7 the blend decides alone, even against the other inputs. At 0.5 class 1 also
    // needs moist_b above zero (0.01 passes, -0.01 does not), and at -0.5 class 2 needs a high
    // enough continental value (0.11 passes, 0.09 does not). At 0.3 the class stays 0 however
    // moist the land is.
    const Cls classes[] = {
        {0.7, -1.0, 1.0, 1}, {-0.7, 1.0, -1.0, 2}, {0.5, 0.01, 0.0, 1}, {0.5, -0.01, 1.0, 0},
        {-0.5, 0.0, 0.11, 2}, {-0.5, 0.0, 0.09, 0}, {0.3, 1.0, 0.0, 0}, {0.46, -1.0, 0.0, 0},
    };
    for (const Cls& c : classes) EXPECT_EQ(v5::rock_class_of(c.o, c.moist_b, c.continental), c.cls) << c.o << " " << c.moist_b;
    // The blend runs between -1 and 1 and reaches the lattice value at a lattice point.
    for (std::int32_t x = -400; x <= 400; x += 37) {
        const double o = v5::rock_class_blend(3, x, 2 * x);
        EXPECT_GE(o, -1.0);
        EXPECT_LE(o, 1.0);
    }
    // The lattice spacing is 192 blocks, so (960, -384) is a lattice point. There the blend must
    // return the stored value itself, and the comparison is exact, so neighbouring points may not
    // leak in even by a rounding error.
    const double at_point = v5::rock_class_blend(3, 192 * 5, 192 * -2);
    EXPECT_TRUE(at_point == 1.0 || at_point == -1.0 || at_point == 0.0);
}

// Builds a plan by hand with the same values in every column, so the filler can be tested without
// noise, water or trees. Because it is uniform, checking one column of a filled chunk is enough.
vw::ColumnPlan layered_plan(std::int32_t top, std::int32_t deepslate, std::uint8_t kind, std::int8_t tuff) {
    vw::ColumnPlan p;
    p.seed = 9;
    p.top.fill(static_cast<std::int16_t>(top));
    p.biome.fill(static_cast<std::uint8_t>(vw::Biome::Plains));
    p.level.fill(static_cast<double>(top));
    // A ceiling of -60 is the value wet columns use to shut caves out, so no cave can replace the
    // rock being checked.
    p.cave_ceiling.fill(-60);
    p.cave_top = -60;
    p.min_top = top;
    p.max_top = top;
    // Each of the 1024 columns carries two surface blocks: the top one first, then the one under
    // it.
    p.blocks.emplace(1024, std::array<std::uint16_t, 2>{blk::GRASS, blk::DIRT});
    p.ext.emplace();
    // Packs two values into a byte. Adding 8 turns the deepslate range -8 to 7 into 0 to 15 for
    // the upper four bits, and the kind takes the two bits below. Deepslate -3 with kind 0 gives 5
    // << 4 = 80; deepslate -8 with kind 2 gives 8. A deepslate height outside the range would not
    // fit the byte.
    p.ext->rock.fill(static_cast<std::uint8_t>(((deepslate + 8) << 4) | (kind << 2)));
    p.ext->tuff.fill(tuff);
    return p;
}

TEST(WorldgenV5Plan, FillerLayersDeepRock) {
    const vw::ColumnPlan deep = layered_plan(70, -3, 0, 2);
    // Chunks -2 and -1 cover y from -64 to -1, which holds the deepslate edge and the whole tuff
    // band.
    for (std::int32_t cy : {-2, -1}) {
        const vw::ChunkBlocks b = vw::fill_chunk_from_plan(deep, cy, false);
        for (std::int32_t ly = 0; ly < 32; ++ly) {
            const std::int32_t y = 32 * cy + ly;
            std::uint16_t want = blk::STONE;
            // The deepslate height is exclusive: y = -3 is still stone and y = -4 is the first
            // deepslate. A tuff shift of 2 puts the band at -42 to -34, nine blocks centred on
            // -38, and the band wins over deepslate.
            if (y < -3) want = (y >= -42 && y <= -34) ? blk::TUFF : blk::DEEPSLATE;
            EXPECT_EQ(b.at(7, ly, 3), want) << y;
        }
    }
    // A sandstone cap reaches 14 blocks under a top below 110 only.
    for (std::int32_t top : {100, 120}) {
        const vw::ColumnPlan capped = layered_plan(top, -8, 2, 0);
        // Both tops fall in chunk 3, which spans y from 96 to 127, so the surface, the dirt and
        // the rock below show up in a single fill.
        const std::int32_t cy = top / 32;
        const vw::ChunkBlocks b = vw::fill_chunk_from_plan(capped, cy, false);
        for (std::int32_t ly = 0; ly < 32; ++ly) {
            const std::int32_t y = 32 * cy + ly;
            std::uint16_t want = blk::AIR;
            // The order matters: grass at the top, two blocks of dirt, then rock. For top 100 that
            // is grass at 100, dirt at 98 and 99, and sandstone at 96 and 97. For top 120 the rock
            // from 96 to 117 is plain stone, as that top is not below 110.
            if (y == top) want = blk::GRASS;
            else if (y >= top - 2 && y < top) want = blk::DIRT;
            else if (y < top) want = (top < 110 && y >= top - 14) ? blk::SANDSTONE : blk::STONE;
            EXPECT_EQ(b.at(0, ly, 0), want) << "top " << top << " y " << y;
        }
    }
    vw::ColumnPlan bare = layered_plan(70, 0, 0, 0);
    bare.ext.reset();
    // The call runs in a child process, so its abort does not end the test program. The text has
    // to match the message that the filler prints.
    EXPECT_DEATH(vw::fill_chunk_from_plan(bare, 1, true), "terrain-v5 columns carry their Ext");
}

}  // namespace

namespace {

// The tree-site query, the plan's trunks and the single-column tree answer agree.
TEST(WorldgenV5Plan, TreeSitesMatchPlanTrunksAndTheColumnAnswer) {
    int trees = 0;
    for (std::int32_t k = 0; k < 60 && trees < 40; ++k) {
        const Spot s{1, 13 * k - 400, 7 * k - 200};
        // The rectangle includes both corners, so adding 31 covers exactly the 32 x 32 columns of
        // this chunk column.
        const auto sites = vw::tree_sites_in_rect(s.seed, WorldgenKind::TerrainV5, 32 * s.cx, 32 * s.cz, 32 * s.cx + 31,
                                                  32 * s.cz + 31);
        if (sites.empty()) continue;
        const vw::ColumnPlan plan = v5::plan_v5_column(s.seed, s.cx, s.cz);
        v5::V5Layout layout = plan_layout(s);
        const vw::BlockRect a = vw::v4_plan_area(s.cx, s.cz);
        const auto segments = vw::river_segments_near(true, s.seed, a.x0, a.z0, a.x1, a.z1);
        const auto lakes = v5::standing_water_near(1, s.seed, a.x0, a.z0, a.x1, a.z1);
        // Structures are looked up 7 blocks beyond each side (31 + 7 = 38), so one standing just
        // over the border can still keep a tree from growing here.
        const auto footprints = vw::structure_sites(s.seed, 32 * s.cx - 7, 32 * s.cz - 7, 32 * s.cx + 38, 32 * s.cz + 38,
                                                    v5::v5_site_column(layout, s.seed));
        for (const vw::TreeSiteInfo& t : sites) {
            ++trees;
            const auto trunk = std::count_if(plan.trees.begin(), plan.trees.end(), [&](const vw::BlockStamp& b) {
                return b.x == t.x && b.z == t.z && (b.block == blk::LOG || b.block == blk::BIRCH_LOG);
            });
            // One log is enough for a site of height 1 or more. The full height is not demanded,
            // only that the plan really put a trunk where the site query lists one.
            EXPECT_GE(trunk, std::min<int>(t.height, 1)) << t.x << "," << t.z;
            // The veto uses the same river and standing water lists as the planner's area, so the
            // single-column answer turns trees away near the same water.
            const v5::TreeVetoFn veto = [&](std::int32_t x, std::int32_t z) { return vw::v4_near_water(segments, lakes, x, z); };
            EXPECT_TRUE(v5::tree_at_column(layout, s.seed, footprints, t.x, t.z, veto)) << t.x << "," << t.z;
        }
    }
    EXPECT_GT(trees, 0);
}

// Trees keep off ponds as they keep off lakes: the climate alone would put trunks in the margins
// of these ponds, away from every river and lake, yet neither the tree-site query nor the plan
// has a trunk or a log there.
TEST(WorldgenV5Plan, TreesKeepOffPonds) {
    const std::uint64_t seed = 1;
    int ponds = 0;
    int only_by_ponds = 0;  // candidates that nothing but a pond keeps away
    for (const vw::LakeSite& d : v5::standing_water_near(1, seed, -4000, -4000, 4000, 4000)) {
        // Basin ponds lie away from rivers; spring ponds sit where one starts.
        const auto id = v5::decode_water_id(d.cell_x, d.cell_z);
        // The counter rises only for basin ponds, because the conditions before it stop the
        // evaluation for other ids. From the seventh basin pond on each is skipped, which limits
        // the costly planning below to six ponds.
        if (!id || id->kind != v5::WaterIdKind::BasinPond || ++ponds > 6) continue;
        // The margin reaches 8 blocks past the pond's radius. It is 64-bit so that the square is
        // compared at the width of the squared distance: radius 6 gives m = 14 and a limit of 196.
        const std::int64_t m = d.radius + 8;
        const auto in_margin = [&](std::int32_t x, std::int32_t z) { return vw::lake_distance_sq(d, x, z) <= m * m; };
        const auto m32 = static_cast<std::int32_t>(m);
        // Visits every chunk column the margin can touch. floor_div rounds down for negative
        // blocks as well: block -5 belongs to chunk column -1, where plain division would say 0.
        for (std::int32_t cz = base::floor_div(d.centre_z - m32, 32); cz <= base::floor_div(d.centre_z + m32, 32); ++cz) {
            for (std::int32_t cx = base::floor_div(d.centre_x - m32, 32); cx <= base::floor_div(d.centre_x + m32, 32); ++cx) {
                const Spot s{seed, cx, cz};
                const std::int32_t x0 = 32 * cx;
                const std::int32_t z0 = 32 * cz;
                const vw::BlockRect a = vw::v4_plan_area(cx, cz);
                const auto segments = vw::river_segments_near(true, seed, a.x0, a.z0, a.x1, a.z1);
                // Unlike the other tests, this asks for lakes without ponds. The count of
                // only_by_ponds depends on it: a candidate that passes this water check and still
                // lies in the margin can be kept off by nothing but the pond.
                const auto lakes = vw::lakes_in_rect(1, seed, a.x0, a.z0, a.x1, a.z1);
                v5::V5Layout layout = plan_layout(s);
                const auto footprints =
                    vw::structure_sites(seed, x0 - 7, z0 - 7, x0 + 38, z0 + 38, v5::v5_site_column(layout, seed));
                const vw::TreeClimateGrid grid = v5::tree_climate_grid_v5(layout, cx, cz);
                // These sites follow from climate and structures alone, before any water veto, so
                // they show where trees would stand if ponds did not matter.
                for (const vw::TreeSite& t : vw::tree_sites(seed, grid, x0, z0, x0 + 31, z0 + 31, footprints))
                    only_by_ponds += in_margin(t.x, t.z) && !vw::v4_near_water(segments, lakes, t.x, t.z) ? 1 : 0;
                for (const vw::TreeSiteInfo& t : vw::tree_sites_in_rect(seed, WorldgenKind::TerrainV5, x0, z0, x0 + 31, z0 + 31))
                    EXPECT_FALSE(in_margin(t.x, t.z)) << "tree site " << t.x << "," << t.z;
                for (const vw::BlockStamp& b : v5::plan_v5_column(seed, cx, cz).trees) {
                    // Leaves are skipped, since a crown may hang over the margin from a trunk
                    // outside it.
                    if (b.block != blk::LOG && b.block != blk::BIRCH_LOG) continue;
                    EXPECT_FALSE(in_margin(b.x, b.z)) << "log at " << b.x << "," << b.y << "," << b.z;
                }
            }
        }
    }
    ASSERT_GT(ponds, 0);
    EXPECT_GT(only_by_ponds, 0) << "no tree would grow by these ponds anyway";
}

// Moist and half-dry land each hold sites of the other kind where the noise allows, so a chunk
// column whose own climate shows only one of them still lists the other's trunks near its border.
// In these pairs a moist-kind trunk stands beside a column of half-dry land alone: the
// neighbours must list the same sites where their windows overlap, or a crown is cut at the border
// and a trunkless crown hangs beside it.
TEST(WorldgenV5Plan, NeighbourColumnsListTheSameTreeSites) {
    struct Pair {
        std::uint64_t seed;
        std::int32_t cx, cz;  // west column; its east neighbour is (cx + 1, cz)
    };
    int built = 0;
    for (const Pair p : {Pair{0, -23, 7}, Pair{2, 101, -131}, Pair{2, -92, -148}}) {
        const Spot west{p.seed, p.cx, p.cz};
        const Spot east{p.seed, p.cx + 1, p.cz};
        std::vector<std::vector<std::array<std::int32_t, 3>>> lists;  // (x, z, kind)
        for (const Spot& s : {west, east}) {
            v5::V5Layout layout = plan_layout(s);
            const auto footprints = vw::chunk_column_sites(s.seed, 32 * s.cx, 32 * s.cz, v5::v5_site_column(layout, s.seed));
            const vw::TreeClimateGrid grid = v5::tree_climate_grid_v5(layout, s.cx, s.cz);
            // The overlap of the two planners' site windows.
            lists.emplace_back();
            // The shared window runs from 5 blocks west of the border to 4 blocks east of it. For
            // cx = -23 the border is at x = -704 and the window covers -709 to -700, ten columns
            // wide.
            for (const vw::TreeSite& t : vw::tree_sites(s.seed, grid, 32 * east.cx - 5, 32 * s.cz - 5, 32 * west.cx + 36,
                                                        32 * s.cz + 36, footprints))
                lists.back().push_back({t.x, t.z, t.kind});
        }
        // Two empty lists would be equal as well, so the comparison means something only if the
        // overlap holds a site.
        ASSERT_FALSE(lists[0].empty());
        // The comparison covers position, kind and order, so both columns must find the same sites
        // in the same sequence.
        EXPECT_EQ(lists[0], lists[1]) << p.seed << ": " << p.cx << "," << p.cz;
        // Each trunk of the east column that the west one lists is built there, unless by water.
        const vw::ColumnPlan plan = v5::plan_v5_column(p.seed, east.cx, east.cz);
        const vw::BlockRect area = vw::v4_plan_area(east.cx, east.cz);
        const auto segments = vw::river_segments_near(true, p.seed, area.x0, area.z0, area.x1, area.z1);
        const auto lakes = v5::standing_water_near(1, p.seed, area.x0, area.z0, area.x1, area.z1);
        for (const auto& [x, z, kind] : lists[0]) {
            // Keeps the sites that belong to the east column itself. No upper limit on x is
            // needed, as the window ends 4 blocks into that column.
            if (x < 32 * east.cx || z < 32 * east.cz || z > 32 * east.cz + 31) continue;
            if (vw::v4_near_water(segments, lakes, x, z)) continue;
            ++built;
            const bool trunk = std::any_of(plan.trees.begin(), plan.trees.end(), [&](const vw::BlockStamp& b) {
                return b.x == x && b.z == z && (b.block == blk::LOG || b.block == blk::BIRCH_LOG);
            });
            EXPECT_TRUE(trunk) << x << "," << z;
        }
    }
    EXPECT_GT(built, 0);
}


// The first and last chunk columns of the block range hold moist-basin ponds as any other column
// does: the ground lies under the pond's water level inside it, and its rim is mud on top.
TEST(V5Plan, PondsAtTheEndsOfTheBlockRange) {
    // Multiplied by 32 these give the very ends of the i32 range: the first column starts at
    // -2^31, and the last one runs from 2^31 - 32 to 2^31 - 1. Any margin added outwards in 32
    // bits would overflow there.
    constexpr std::int32_t first = -(1 << 26);
    constexpr std::int32_t last = (1 << 26) - 1;
    struct Case {
        std::uint64_t seed;
        std::int32_t cx, cz;
    };
    // Each row puts one axis at one end of the range and keeps the other ordinary, so a failure
    // names the edge that broke.
    const Case cases[] = {{1, first, -38}, {78, last, -12}, {59, 39, first}, {73, -9, last}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " column " << c.cx << ", " << c.cz);
        const std::int32_t x0 = 32 * c.cx, z0 = 32 * c.cz;
        std::vector<vw::LakeSite> moist;
        // Dry basin kinds are left out because the mud rim is checked for moist ponds only. The
        // conversion to a lake site lets the ordinary lake_touch judge the columns.
        for (const v5::PondSite& p : v5::basin_ponds_near(c.seed, x0, z0, x0 + 31, z0 + 31))
            if (p.kind == v5::PondKind::MoistBasin) moist.push_back(v5::as_lake_site(p));
        const vw::ColumnPlan plan = v5::plan_v5_column(c.seed, c.cx, c.cz);
        ASSERT_TRUE(plan.blocks.has_value());
        int rims = 0, inside = 0;
        for (std::int32_t lz = 0; lz < 32; ++lz) {
            for (std::int32_t lx = 0; lx < 32; ++lx) {
                const vw::LakeTouchResult t = vw::lake_touch(moist, x0 + lx, z0 + lz);
                const auto col = static_cast<std::size_t>(lx + 32 * lz);
                if (t.mode == vw::LakeTouch::Inside) {
                    ++inside;
                    // Strictly below the level, so that at least one block of water stands over
                    // every inside column.
                    EXPECT_LT(plan.top[col], t.lake->level) << "at " << x0 + lx << ", " << z0 + lz;
                } else if (t.mode == vw::LakeTouch::Rim) {
                    ++rims;
                    EXPECT_EQ((*plan.blocks)[col][0], blk::MUD) << "at " << x0 + lx << ", " << z0 + lz;
                }
            }
        }
        // Both counts must be above zero, or a pond missing from the edge column would let the
        // checks above pass unrun.
        EXPECT_GT(rims, 0);
        EXPECT_GT(inside, 0);
    }
}

}  // namespace

}  // namespace voxel_core_v5_plan_test
