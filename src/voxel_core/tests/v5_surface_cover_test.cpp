// The top and filler blocks of terrain-v5 columns.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_desert.hpp"
#include "voxel_core/worldgen/v5_ground_cover.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"
#include "voxel_core/worldgen/v5_standing_water.hpp"
#include "voxel_core/worldgen/v5_surface_cover.hpp"

namespace voxel_core_v5_surface_cover_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;
namespace block = voxel_core::blocks;

namespace {

using Pair = std::array<std::uint16_t, 2>;
using vw::Biome;

constexpr std::uint64_t SEED = 7;

// The coarse ground of a test layout: the level at lattice column i (world x = 32 cx - 4 + 4 i),
// the same along z.
using Ground = std::function<double(int i)>;

Ground flat() {
    return [](int) { return 70.0; };
}
// Lattice columns lie 4 blocks apart, so s is the rise per block: sloped(0.25) gives 70, 71, 72
// and so on. The ground climbs along x only.
Ground sloped(double s) {
    return [s](int i) { return 70.0 + 4.0 * s * i; };
}

// A river along x whose near bank lies `bank` blocks beyond row z (half width 4).
vw::RiverSegment river_beside(std::int32_t x, std::int32_t z, std::int32_t bank) {
    vw::RiverSegment s;
    // The 5 is the half width of 4 plus one block. With bank 20 the centre line is at z + 25 and
    // the near edge at z + 21, which leaves 20 dry rows between it and row z.
    const std::int32_t rz = z + bank + 5;
    s.a_x = x - 200;
    s.a_z = rz;
    s.b_x = x + 200;
    s.b_z = rz;
    // The length fields have to agree with the end points, which lie 200 blocks to either side of
    // x.
    s.len_sq = 400 * 400;
    s.len = 400;
    s.half_width = 4;
    s.depth = 3;
    s.bed_a = 66;
    s.bed_b = 65;
    s.bank_rise = 1;
    s.lake_margin = 32;
    s.min_x = s.a_x - 33;
    s.max_x = s.b_x + 33;
    s.min_z = rz - 33;
    s.max_z = rz + 33;
    return s;
}

// A dense layout over the chunk column holding (x, z), its coarse ground set by `ground`, with
// the given waters instead of the world's.
v5::V5Layout layout_for(std::int32_t x, std::int32_t z, const Ground& ground, v5::AreaWaters water = {}) {
    // Floor division keeps negative coordinates in the right chunk column: x = -1 gives cx = -1,
    // where plain division would give 0.
    const std::int32_t cx = base::floor_div(x, 32);
    const std::int32_t cz = base::floor_div(z, 32);
    v5::V5Layout l = v5::v5_build_layout(SEED, 32 * cx - 8, 32 * cz - 8, 32 * cx + 39, 32 * cz + 39, true);
    // The lattice is 11 by 11, and k % 11 is the column along x. Eleven columns 4 blocks apart run
    // from 32 cx - 4 to 32 cx + 36, so they cover the chunk column with a margin.
    std::array<double, 121> levels{};
    for (std::size_t k = 0; k < levels.size(); ++k) levels[k] = ground(static_cast<int>(k % 11));
    v5::v5_grid_store(l, cx, cz, levels);
    // The lambda holds its own copy of the waters, so the layout can outlive this call. It ignores
    // the area it is asked about, and the default argument therefore means no water anywhere.
    l.water_source = [water](std::uint64_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return water; };
    return l;
}

// Fields not set here keep the defaults of V5Sample. The default continental value of 0.5 is well
// above the -0.35 to -0.3 at which the cliff cases expect bare stone, so other cases stay clear of
// that rule.
vw::V5Sample climate(double t, double m, double continental = 0.5) {
    vw::V5Sample s;
    s.temp_b = t;
    s.moist_b = m;
    s.continental = continental;
    return s;
}

// The rock of boulders, which cuts and cliffs show too.
std::uint16_t rock_at(std::int32_t x, std::int32_t z, std::int32_t y) { return v5::cover_rock(SEED, x, z, y); }

// The expected blocks depend on this value in two ways: below 0.5 it selects gravel scree or a
// sand bank, and above 0.79 it allows a gravel patch on dry ground.
double n236(std::int32_t x, std::int32_t z) { return vw::value_noise_2d(SEED, 236, x, z, 16); }
// High values turn a flat beach from sand to gravel, so tests that expect sand first look for a
// column at 0.75 or less.
double n235(std::int32_t x, std::int32_t z) { return vw::value_noise_2d(SEED, 235, x, z, 128); }

// The first column of the region (inside a chunk column, away from its edges) that `pred` accepts.
std::pair<std::int32_t, std::int32_t> column_where(const std::function<bool(std::int32_t, std::int32_t)>& pred) {
    // z is 8 past a chunk edge in each row, and x is accepted only at offsets 8 to 23. The step of
    // 5 shares no factor with 32, so the scan meets all of those offsets as it moves along. The
    // first hit wins, which makes the column the same in each run.
    for (std::int32_t z = 8; z < 8000; z += 32)
        for (std::int32_t x = 8; x < 8000; x += 5)
            if (base::floor_mod(x, 32) >= 8 && base::floor_mod(x, 32) < 24 && pred(x, z)) return {x, z};
    // This marks the test as failed but does not stop it, so a usable column is still returned.
    ADD_FAILURE() << "no such column";
    return {8, 8};
}

struct Case {
    std::string name;
    Biome biome;
    vw::V5Sample sample;
    // The level is the height before cuts or raising and top is the block height actually reached.
    // Their difference drives several rules: level 80.5 with top 74 counts as a cut of 6.
    double level;
    std::int32_t top;
    Ground ground;
    // The top block comes first, then the filler below it.
    Pair expect;
};

// Each case gets a fresh layout, so neither its ground nor anything stored during the call carries
// over to the next. All cases share one column, so expected blocks that depend on noise must be
// worked out for that same x and z.
void run(const std::vector<Case>& cases, std::int32_t x, std::int32_t z) {
    for (const Case& c : cases) {
        v5::V5Layout l = layout_for(x, z, c.ground);
        EXPECT_EQ(v5::v5_surface_blocks(l, c.sample, c.biome, c.level, c.top, x, z), c.expect) << c.name;
    }
}

TEST(V5SurfaceCover, LowColumnsAreGravelOrSandInEveryBiome) {
    // A cold, wet sample: neither snow nor moss may reach a column below 62.
    const auto [x, z] = column_where([](std::int32_t cx, std::int32_t cz) { return n235(cx, cz) <= 0.75; });
    std::vector<Case> cases;
    // The raw values are cast to Biome, so this bound has to follow the enum if it grows.
    for (std::uint8_t b = 0; b <= 8; ++b) {
        const auto biome = static_cast<Biome>(b);
        // Tops 47 and 61 lie on either side of the change from gravel over stone to sand over
        // sandstone. At -0.9 higher ground would be snow, which shows that the low rule comes
        // first.
        cases.push_back(
            {"47/" + std::to_string(b), biome, climate(-0.9, 0.5), 47.5, 47, flat(), {block::GRAVEL, block::STONE}});
        cases.push_back(
            {"61/" + std::to_string(b), biome, climate(-0.9, 0.5), 61.5, 61, flat(), {block::SAND, block::SANDSTONE}});
    }
    run(cases, x, z);
}

TEST(V5SurfaceCover, CutsAndSlopesTurnToRockAndScree) {
    const auto [x, z] = column_where([](std::int32_t, std::int32_t) { return true; });
    const std::uint16_t scree = n236(x, z) < 0.5 ? block::GRAVEL : block::COBBLESTONE;
    vw::V5Sample sunk = climate(0.0, 0.1);
    // The sink adds to the cut: level 80.5 with top 77 is a cut of 3 and gives scree, but with 3
    // more from the sink it counts as 6 and gives rock.
    sunk.sink = 3.0;
    // The rows bracket each limit. A cut of 6 or a slope of 1 gives rock in both blocks, a cut of
    // 3 or a slope of 0.625 gives scree over rock, and a cut of 2 or a slope of 0.5625 leaves
    // grass. These last slopes are exact binary fractions, so the lattice heights carry no
    // rounding error.
    run(
        {
            {"depth 6", Biome::Forest, climate(0.0, 0.1), 80.5, 74, flat(), {rock_at(x, z, 74), rock_at(x, z, 74)}},
            {"depth 5, slope 0.2", Biome::Forest, climate(0.0, 0.1), 80.5, 75, sloped(0.2), {scree, rock_at(x, z, 75)}},
            {"depth 3", Biome::Forest, climate(0.0, 0.1), 80.5, 77, flat(), {scree, rock_at(x, z, 77)}},
            {"depth 6 with the vale sink",
             Biome::Forest,
             sunk,
             80.5,
             77,
             flat(),
             {rock_at(x, z, 77), rock_at(x, z, 77)}},
            {"depth 2", Biome::Forest, climate(0.0, 0.1), 80.5, 78, flat(), {block::GRASS, block::DIRT}},
            {"slope 1", Biome::Swamp, climate(0.0, 0.1), 80.5, 80, sloped(1.0), {rock_at(x, z, 80), rock_at(x, z, 80)}},
            {"slope 0.625", Biome::Forest, climate(0.0, 0.1), 80.5, 80, sloped(0.625), {scree, rock_at(x, z, 80)}},
            {"slope 0.5625", Biome::Forest, climate(0.0, 0.1), 80.5, 80, sloped(0.5625), {block::GRASS, block::DIRT}},
        },
        x, z);
}

TEST(V5SurfaceCover, RaisedPlainsAreBankUnlessInAPondRim) {
    const auto [x, z] = column_where([](std::int32_t, std::int32_t) { return true; });
    // The noise chooses the top block only; the filler is dirt either way.
    const Pair bank = {n236(x, z) < 0.5 ? block::SAND : block::GRAVEL, block::DIRT};
    // The disc's centre lies dx blocks away on the same row, so its distance is exactly dx:
    // disc(10, 7) puts the column at R + 3. Structured bindings cannot be captured by name in
    // C++17, hence x = x and z = z.
    const auto disc = [x = x, z = z](std::int32_t dx, std::int32_t radius) {
        vw::LakeSite s;
        s.cell_x = v5::POND_ID_OFFSET;
        s.cell_z = v5::POND_ID_OFFSET;
        s.centre_x = x - dx;
        s.centre_z = z;
        s.radius = radius;
        s.level = 70;
        s.depth = 2;
        return s;
    };
    struct PondCase {
        const char* name;
        std::vector<vw::LakeSite> ponds;
        Pair expect;
    };
    // Mud appears at R + 1 and R + 3 but not at R or R + 4. List order matters: disc(12, 6) has
    // the column at R + 6, inside its margin, and settles on bank before disc(10, 8) could give
    // mud at R + 2. With disc(40, 6) the column is at R + 34, so that disc is passed over and the
    // next one decides.
    const PondCase cases[] = {
        {"no pond", {}, bank},
        {"rim, d = R + 3", {disc(10, 7)}, {block::MUD, block::DIRT}},
        {"rim, d = R + 1", {disc(10, 9)}, {block::MUD, block::DIRT}},
        {"inside, d = R", {disc(10, 10)}, bank},
        {"outer margin, d = R + 4", {disc(10, 6)}, bank},
        {"beyond the margin", {disc(10, 1)}, bank},
        {"an earlier margin decides", {disc(12, 6), disc(10, 8)}, bank},
        {"a disc beyond reach is skipped", {disc(40, 6), disc(10, 8)}, {block::MUD, block::DIRT}},
    };
    for (const PondCase& c : cases) {
        v5::V5Layout l = layout_for(x, z, flat());
        // Assigned after the build, so the case's discs replace whatever ponds the layout held.
        l.ponds = c.ponds;
        // Level 70.5 with top 71 makes the column one block higher than its ground, which is what
        // calls for bank instead of grass.
        EXPECT_EQ(v5::v5_surface_blocks(l, climate(0.0, 0.1), Biome::Plains, 70.5, 71, x, z), c.expect) << c.name;
    }
}

TEST(V5SurfaceCover, MountainsSteepGravelAndSnow) {
    const auto [x, z] = column_where([](std::int32_t, std::int32_t) { return true; });
    vw::V5Sample warm_dry = climate(0.59, 0.0);
    // The two warm samples differ only in temp_a, so the change from sandstone at 0.01 to stone at
    // 0.02 comes from that term alone.
    warm_dry.temp_a = 0.01;
    vw::V5Sample warm_jitter = warm_dry;
    warm_jitter.temp_a = 0.02;
    // Gravel needs a slope above 1, not equal to it: sloped(1.0) rises exactly 4 per lattice
    // column and stays stone. In the cold, snow replaces the gravel on the same slope, while the
    // filler remains stone.
    run(
        {
            {"slope 1.01",
             Biome::Mountains,
             climate(0.0, 0.1),
             100.5,
             100,
             sloped(1.01),
             {block::GRAVEL, block::STONE}},
            {"slope 1.01, cold",
             Biome::Mountains,
             climate(-0.4, 0.1),
             100.5,
             100,
             sloped(1.01),
             {block::SNOW, block::STONE}},
            {"slope 1", Biome::Mountains, climate(0.0, 0.1), 100.5, 100, sloped(1.0), {block::STONE, block::STONE}},
            {"warm sandstone", Biome::Mountains, warm_dry, 100.5, 100, flat(), {block::SANDSTONE, block::SANDSTONE}},
            {"warm, jitter above 0.015",
             Biome::Mountains,
             warm_jitter,
             100.5,
             100,
             flat(),
             {block::STONE, block::STONE}},
        },
        x, z);
}

TEST(V5SurfaceCover, ShoreShingleAndSeaCliffs) {
    // The search asks for more than 0.76, a little past the 0.75 used for quiet beaches, so the
    // column is clearly on the gravel side.
    const auto [sx, sz] = column_where([](std::int32_t x, std::int32_t z) { return n235(x, z) > 0.76; });
    const auto [x, z] = column_where([](std::int32_t cx, std::int32_t cz) { return n235(cx, cz) <= 0.75; });
    run({{"noisy beach", Biome::Shore, climate(0.0, 0.1, -0.3), 64.5, 64, flat(), {block::GRAVEL, block::SANDSTONE}}},
        sx, sz);
    // This column is quiet, so the gravel of the steep beach can come only from its slope of 0.25.
    // The cliff rows vary one condition at a time: continental -0.35 and -0.3 give stone but -0.25
    // does not, top 67 is too low, and snow takes precedence over the cliff.
    run(
        {
            {"quiet beach", Biome::Shore, climate(0.0, 0.1, -0.3), 64.5, 64, flat(), {block::SAND, block::SANDSTONE}},
            {"steep beach",
             Biome::Shore,
             climate(0.0, 0.1, -0.3),
             64.5,
             64,
             sloped(0.25),
             {block::GRAVEL, block::SANDSTONE}},
            {"cliff", Biome::Forest, climate(0.0, 0.1, -0.3), 70.5, 70, flat(), {block::STONE, block::STONE}},
            {"cliff from -0.35",
             Biome::Forest,
             climate(0.0, 0.1, -0.35),
             70.5,
             70,
             flat(),
             {block::STONE, block::STONE}},
            {"no cliff at -0.25",
             Biome::Forest,
             climate(0.0, 0.1, -0.25),
             70.5,
             70,
             flat(),
             {block::GRASS, block::DIRT}},
            {"no cliff below 68",
             Biome::Forest,
             climate(0.0, 0.1, -0.3),
             67.5,
             67,
             flat(),
             {block::GRASS, block::DIRT}},
            {"snow stays", Biome::Forest, climate(-0.9, 0.1, -0.3), 70.5, 70, flat(), {block::SNOW, block::DIRT}},
        },
        x, z);
}

TEST(V5SurfaceCover, GrassSoilDesertEdgesAndGravelPatches) {
    // Two columns on either side of 0.79 are needed, since a gravel patch here would hide the
    // grass that the first group expects.
    const auto [x, z] = column_where([](std::int32_t cx, std::int32_t cz) { return n236(cx, cz) <= 0.79; });
    const auto [px, pz] = column_where([](std::int32_t cx, std::int32_t cz) { return n236(cx, cz) > 0.79; });
    // The two small terms lean towards warm and dry. With them a plains sample shows desert sand
    // at top 70, but at top 72 the same sample is back to dry grass over pale dirt.
    vw::V5Sample edge = climate(0.3, -0.45);
    edge.temp_a = 0.03;
    edge.moist_a = -0.03;
    run(
        {
            {"grass", Biome::Plains, climate(0.0, 0.1), 70.5, 70, flat(), {block::GRASS, block::DIRT}},
            {"dry grass, pale soil",
             Biome::Plains,
             climate(0.3, -0.2),
             70.5,
             70,
             flat(),
             {block::GRASS_DRY, block::PALE_DIRT}},
            {"cool dry grass", Biome::Plains, climate(-0.3, -0.2), 70.5, 70, flat(), {block::GRASS, block::DIRT}},
            {"red earth", Biome::Forest, climate(0.3, 0.1), 70.5, 70, flat(), {block::GRASS, block::RED_EARTH}},
            {"snowfield", Biome::Snowfield, climate(-0.9, 0.1), 70.5, 70, flat(), {block::SNOW, block::DIRT}},
            {"desert edge", Biome::Plains, edge, 70.5, 70, flat(), {block::SAND, block::SANDSTONE}},
            {"desert edge lapses at 72", Biome::Plains, edge, 72.5, 72, flat(), {block::GRASS_DRY, block::PALE_DIRT}},
        },
        x, z);
    // The first row repeats the dry grass sample from the group above. Only the top block turns to
    // gravel; the pale dirt below stays, so the patch does not affect the choice of soil.
    run(
        {
            {"gravel patch", Biome::Plains, climate(0.3, -0.2), 70.5, 70, flat(), {block::GRAVEL, block::PALE_DIRT}},
            {"no patch in band 2", Biome::Plains, climate(0.0, -0.2), 70.5, 70, flat(), {block::GRASS, block::DIRT}},
            {"no patch when moist", Biome::Plains, climate(-0.3, 0.1), 70.5, 70, flat(), {block::GRASS, block::DIRT}},
        },
        px, pz);
}

TEST(V5SurfaceCover, DesertCoverGivesThePair) {
    const auto [x, z] = column_where([](std::int32_t, std::int32_t) { return true; });
    // The expected pair is read from desert_column on an identical layout, so the test checks that
    // the cover is passed on and not which blocks it picks.
    v5::V5Layout oracle = layout_for(x, z, flat());
    const v5::DesertCover d = v5::desert_column(oracle, 80.5, x, z);
    // Without a feature here the first row would not exercise the cover at all, so the test stops.
    ASSERT_NE(d.feature, v5::NONE);
    // The cover may raise the column, so the top handed in has to be 80 plus its lift.
    run({{"cover", Biome::Desert, climate(0.6, -0.6), 80.5, 80 + d.lift, flat(), {d.top, d.filler}},
         {"no cover at 61", Biome::Desert, climate(0.6, -0.6), 61.5, 62, flat(), {block::SAND, block::SANDSTONE}}},
        x, z);
}

TEST(V5SurfaceCover, MossNeedsWarmWetGroundAwayFromWater) {
    // One column in four carries moss by its hash; a river bank 20 blocks off keeps it mud.
    const std::int32_t x0 = 32 * 21;
    const std::int32_t z = 32 * 9 + 12;
    int moss = 0;
    // The 32 columns span a whole chunk column along x, enough for the hash to give both answers.
    for (std::int32_t x = x0; x < x0 + 32; ++x) {
        v5::V5Layout dry = layout_for(x, z, flat());
        const Pair p = v5::v5_surface_blocks(dry, climate(0.3, 0.5), Biome::Swamp, 64.5, 64, x, z);
        EXPECT_TRUE(p == (Pair{block::MOSS, block::RED_EARTH}) || p == (Pair{block::MUD, block::RED_EARTH})) << x;
        // Mud is also the answer expected near water, so only columns with moss can show the rule
        // being switched off.
        if (p[0] != block::MOSS) continue;
        ++moss;
        v5::V5Layout wet = layout_for(x, z, flat(), {{river_beside(x, z, 20)}, {}});
        EXPECT_EQ(v5::v5_surface_blocks(wet, climate(0.3, 0.5), Biome::Swamp, 64.5, 64, x, z),
                  (Pair{block::MUD, block::RED_EARTH}));
        // Cold ground gets snow before moss is considered, and its soil is dirt instead of red
        // earth.
        EXPECT_EQ(v5::v5_surface_blocks(dry, climate(-0.9, 0.5), Biome::Swamp, 64.5, 64, x, z),
                  (Pair{block::SNOW, block::DIRT}));
        EXPECT_EQ(v5::v5_surface_blocks(dry, climate(0.3, 0.5), Biome::Swamp, 62.5, 62, x, z),
                  (Pair{block::MUD, block::RED_EARTH}));  // below 63 the moss rule does not run
    }
    // One in four of 32 columns is about 8. The limits of 2 and 20 leave room for an uneven hash
    // while still catching a rule that never fires or nearly always does.
    EXPECT_GE(moss, 2);
    EXPECT_LE(moss, 20);
}

TEST(V5SurfaceCover, StepEdgesTurnStonyUnlessNearWater) {
    // Lattice cells of rise 2.2 (slope 0.55), then 5.2 (1.3) from lattice column 4 on.
    const Ground step = [](int i) { return i <= 4 ? 70.0 + 2.2 * i : 70.0 + 8.8 + 5.2 * (i - 4); };
    // Lattice column i is at offset 4 i - 4, so offset 9 falls at 3.25, in cell 3. That cell's own
    // slope of 0.55 is below the 0.5625 that still leaves grass, so any stony top must come from
    // the steep neighbour.
    const std::int32_t x = 32 * 21 + 9;  // in lattice cell 3, whose +x neighbour cell is steep
    const std::int32_t z = 32 * 9 + 12;
    v5::V5Layout dry = layout_for(x, z, step);
    // If there were no step edge here, the grass expected beside the river would appear anyway and
    // prove nothing.
    ASSERT_TRUE(v5::v5_step_edge_at(dry, x, z));
    const Pair stony = v5::v5_surface_blocks(dry, climate(0.0, 0.1), Biome::Forest, 78.5, 78, x, z);
    // Either stone is accepted at this point, but the pair is kept, and the layout with the
    // distant river must later give exactly the same one.
    EXPECT_TRUE(stony == (Pair{block::GRAVEL, block::DIRT}) || stony == (Pair{block::COBBLESTONE, block::DIRT}));
    // Bank 27 is the last distance that counts as near. Its centre line is 27 + 5 = 32 blocks from
    // the column, and bank 28 makes that 33.
    for (const std::int32_t bank : {0, 20, 27}) {
        v5::V5Layout wet = layout_for(x, z, step, {{river_beside(x, z, bank)}, {}});
        EXPECT_EQ(v5::v5_surface_blocks(wet, climate(0.0, 0.1), Biome::Forest, 78.5, 78, x, z),
                  (Pair{block::GRASS, block::DIRT}))
            << bank;
    }
    v5::V5Layout far = layout_for(x, z, step, {{river_beside(x, z, 28)}, {}});
    EXPECT_EQ(v5::v5_surface_blocks(far, climate(0.0, 0.1), Biome::Forest, 78.5, 78, x, z), stony);
    // Sea and river banks never take the step rule.
    for (const Biome b : {Biome::Ocean, Biome::RiverBank})
        EXPECT_EQ(v5::v5_surface_blocks(dry, climate(0.0, 0.1), b, 78.5, 78, x, z),
                  (Pair{block::SAND, block::SANDSTONE}));
}

TEST(V5SurfaceCover, NearWaterAgreesForLayoutsWithAndWithoutWaterLists) {
    // Layouts of 257 blocks or more ask per column; the answer is that of a small layout's lists.
    std::vector<std::pair<std::int32_t, std::int32_t>> columns;
    for (const vw::LakeSite& d : v5::standing_water_near(1, SEED, -2500, -2500, 2500, 2500)) {
        // The same box as in the area query, so m and m + 1 test the last column inside and the
        // first one outside, once along x and once along z.
        const std::int32_t m = d.radius + 8;
        columns.push_back({d.centre_x + m, d.centre_z});
        columns.push_back({d.centre_x + m + 1, d.centre_z});
        columns.push_back({d.centre_x, d.centre_z - m});
        columns.push_back({d.centre_x, d.centre_z - m - 1});
    }
    // The offsets start on the centre line and move away along z, not square to the river. The
    // true distance to the bank therefore varies, and the test asks only that both layouts agree.
    for (const vw::RiverSegment& s : vw::river_segments_near(true, SEED, -800, -800, 800, 800))
        for (const std::int32_t off : {0, 20, 30, 40})
            columns.push_back({(s.a_x + s.b_x) / 2, (s.a_z + s.b_z) / 2 + off});
    int wet = 0;
    for (const auto& [x, z] : columns) {
        v5::V5Layout small = v5::v5_build_layout(SEED, x - 8, z - 8, x + 8, z + 8, false);
        // The x ends are 128 + 129 = 257 apart while z stays narrow, so a long side on one axis is
        // enough to get the query made per column.
        v5::V5Layout wide = v5::v5_build_layout(SEED, x - 128, z - 20, x + 129, z + 20, false);
        const bool near = v5::v5_near_water(small, x, z);
        EXPECT_EQ(v5::v5_near_water(wide, x, z), near) << x << "," << z;
        // An empty list after the query shows that the wide layout really answered per column and
        // did not gather its waters first.
        EXPECT_FALSE(wide.area_waters.has_value());
        wet += near ? 1 : 0;
    }
    // Both answers must occur, or two layouts that always said the same thing would agree without
    // testing anything.
    EXPECT_GT(wet, 0);
    EXPECT_LT(wet, static_cast<int>(columns.size()));
}

}  // namespace

}  // namespace voxel_core_v5_surface_cover_test
