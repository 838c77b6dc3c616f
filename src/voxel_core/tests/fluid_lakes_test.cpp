// Lakes as reservoirs: the flat-river lake's tables, registration and its saved state, the level
// hysteresis at its boundaries, and the head a mass gives.
#include <limits>

#include <gtest/gtest.h>

#include "voxel_core/fluid/lakes.hpp"
#include "voxel_core/worldgen/heightmap.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core_fluid_lakes_test {

namespace {

namespace vf = voxel_core::fluid;
using voxel_core::ChunkPos;
using voxel_core::worldgen::WorldgenKind;

const vf::GroundOf FLAT_RIVER_GROUND = [](std::int32_t x, std::int32_t z) {
    return voxel_core::worldgen::flat_river_height(x, z);
};
const auto NOTHING_IN_CELLS = [](ChunkPos) { return false; };
const auto NONE_SAVED_DRY = [](ChunkPos) { return false; };

vf::LakeShape flat_river_lake() {
    const auto shape = vf::reservoir_pond_shape(1, WorldgenKind::FlatRiver, 0, 0);
    EXPECT_TRUE(shape.has_value());
    return shape.value_or(vf::LakeShape{});
}

TEST(Lakes, TheFlatRiverLakeCoversFourChunksAndItsTableEndsEmpty) {
    const vf::LakeShape s = flat_river_lake();
    EXPECT_EQ(s, (vf::LakeShape{0, 0, 128, 64, 24, 71, 5}));
    EXPECT_FALSE(vf::reservoir_pond_shape(1, WorldgenKind::FlatRiver, 1, 0).has_value());
    EXPECT_FALSE(vf::reservoir_pond_shape(1, WorldgenKind::Flat, 0, 0).has_value());

    const auto tables = vf::lake_chunk_tables(s, FLAT_RIVER_GROUND);
    std::vector<ChunkPos> keys;
    for (const auto& [k, t] : tables) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<ChunkPos>{{3, 2, 1}, {3, 2, 2}, {4, 2, 1}, {4, 2, 2}}));

    vf::LakeState state;
    vf::reservoir_register(state, s, tables, 12.5f, NOTHING_IN_CELLS);
    const vf::LakeEntry& lake = state.lakes.at({0, 0});
    ASSERT_EQ(lake.volumes.size(), 7u);
    EXPECT_EQ(lake.volumes[6], 0);
    EXPECT_EQ(lake.volumes[5], 0) << "the basin's ground is at 66, the level of index 5";
    // Index 4 leaves one full cell on every basin column: 1,793 columns of radius 24.
    std::int64_t columns = 0;
    for (std::int32_t x = 104; x <= 152; ++x)
        for (std::int32_t z = 40; z <= 88; ++z) columns += s.holds_column(x, z) ? 1 : 0;
    EXPECT_EQ(lake.volumes[4], columns * 4096);
    EXPECT_EQ(lake.volumes[0], columns * (5 * 4096 + 82 * 10));
    EXPECT_TRUE(std::is_sorted(lake.volumes.rbegin(), lake.volumes.rend()));
    // Never saved: full, and nothing to publish.
    EXPECT_EQ(lake.level_index, 0u);
    EXPECT_EQ(lake.mass, lake.volumes[0]);
    EXPECT_TRUE(state.pending.empty());
    EXPECT_TRUE(state.clamp_rebuild);
    EXPECT_EQ(state.table_us, std::vector<float>{12.5f});
    EXPECT_EQ(vf::lake_head_from_mass(lake), 72 * 4096);
}

TEST(Lakes, RegistrationResumesSavedStatesAndSkipsChunksHeldInCells) {
    const vf::LakeShape s = flat_river_lake();
    const auto tables = vf::lake_chunk_tables(s, FLAT_RIVER_GROUND);
    struct Case {
        std::int64_t mass, index, want_mass;
        std::uint64_t want_index;
    };
    for (const Case c : {Case{1000, 3, 1000, 3}, Case{-5, 40, 0, 6}}) {
        vf::LakeState state;
        state.stored[{0, 0}] = {c.mass, c.index};
        vf::reservoir_register(state, s, tables, 0, NOTHING_IN_CELLS);
        const vf::LakeEntry& lake = state.lakes.at({0, 0});
        EXPECT_EQ(lake.mass, c.want_mass);
        EXPECT_EQ(lake.level_index, c.want_index);
        EXPECT_EQ(state.pending, (std::vector<vf::LakeLevelChange>{{0, 0, static_cast<std::int16_t>(71 - c.want_index)}}));
        EXPECT_TRUE(state.stored.empty());
    }
    // A chunk held in cells adds nothing; of two records of one chunk the later counts.
    vf::LakeState state;
    auto twice = tables;
    twice.push_back({tables[0].first, std::vector<std::int64_t>(6, 1)});
    vf::reservoir_register(state, s, twice, 0, [&](ChunkPos k) { return k == tables[1].first; });
    const vf::LakeEntry& lake = state.lakes.at({0, 0});
    EXPECT_EQ(lake.chunk_tables.size(), 3u);
    EXPECT_EQ(lake.volumes[0], 1 + tables[2].second[0] + tables[3].second[0]);
}

TEST(Lakes, ASaveCountsHeldChunksAtTheLevelAndTheirLoadTakesExactlyThatBack) {
    const vf::LakeShape s = flat_river_lake();
    const auto tables = vf::lake_chunk_tables(s, FLAT_RIVER_GROUND);
    const ChunkPos held = tables[1].first;
    vf::LakeState before;
    vf::reservoir_register(before, s, tables, 0, [&](ChunkPos k) { return k == held; });
    vf::LakeEntry& lake = before.lakes.at({0, 0});
    ASSERT_TRUE(lake.held_tables.contains(held));
    ASSERT_FALSE(lake.chunk_tables.contains(held));
    lake.level_index = 2;
    lake.mass = lake.volumes[2] + 123;
    const std::vector<std::int64_t> volumes = lake.volumes;
    const std::int64_t mass = lake.mass;

    const vf::StoredLake saved = vf::lake_saved_state(lake, NONE_SAVED_DRY);
    EXPECT_EQ(saved.mass, mass + tables[1].second[2]);
    EXPECT_EQ(saved.level_index, 2);
    EXPECT_EQ(vf::lake_saved_state(lake, [&](ChunkPos k) { return k == held; }).mass, mass)
        << "a held chunk saved dry comes back as the lake's own water";

    // At the next open no chunk is loaded yet: the lake counts the held chunk as generated water
    // at its level, so its level stays where it was saved.
    vf::LakeState after;
    after.stored[{0, 0}] = saved;
    vf::reservoir_register(after, s, tables, 0, NOTHING_IN_CELLS);
    vf::LakeEntry& again = after.lakes.at({0, 0});
    EXPECT_EQ(again.counted_index, 2u);
    EXPECT_FALSE(vf::lake_level_step(again.volumes, again.level_index, again.mass).has_value());

    // The level moves on before the chunk loads; its load still takes back what was counted.
    again.level_index = 3;
    again.mass -= 50;
    EXPECT_EQ(vf::lake_chunk_to_cells(again, held, again.counted_index), tables[1].second[2]);
    again.mass -= tables[1].second[2];
    EXPECT_EQ(again.mass, mass - 50);
    EXPECT_EQ(again.volumes, volumes);
    EXPECT_TRUE(again.held_tables.contains(held));
    EXPECT_EQ(vf::lake_chunk_to_cells(again, held, 0), 0) << "a chunk leaves the tables once";

    // A saved mass at the top of the range saturates instead of wrapping.
    again.mass = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(vf::lake_saved_state(again, NONE_SAVED_DRY).mass, std::numeric_limits<std::int64_t>::max());
}

TEST(Lakes, TheLevelMovesOneIndexAStepWithAnEighthOfHysteresis) {
    const std::vector<std::int64_t> v = {8000, 6000, 3000, 0};
    struct Case {
        std::uint64_t index;
        std::int64_t mass;
        std::optional<std::uint64_t> next;
    };
    const std::vector<Case> cases = {
        {0, 8000 - 250, std::nullopt},  // exactly an eighth of the step below: stays
        {0, 8000 - 251, 1},
        {1, 6000 - 375, std::nullopt},
        {1, 6000 - 376, 2},
        {1, 8000 + 250, 0},              // an eighth of the step above the index above
        {1, 8000 + 249, std::nullopt},
        {3, 0, std::nullopt},            // the lowest index only rises
        {3, 3000 + 375, 2},
        {0, 1'000'000, std::nullopt},    // index 0 only falls
        {1, -7, 2},                      // a lake of negative mass walks down, one index a step
        {3, -7, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vf::lake_level_step(v, c.index, c.mass), c.next) << c.index << " " << c.mass;
    // A lake whose chunks all hold their water in cells keeps its level, whatever it still books.
    const std::vector<std::int64_t> none = {0, 0, 0, 0};
    EXPECT_EQ(vf::lake_level_step(none, 1, 136416), std::nullopt);
    EXPECT_EQ(vf::lake_level_step(none, 1, -7), std::nullopt);

    // The steps: one index a tick, each change published once, the fluid chunks of the box queued.
    vf::LakeState state;
    vf::reservoir_register(state, flat_river_lake(), vf::lake_chunk_tables(flat_river_lake(), FLAT_RIVER_GROUND), 0,
                           NOTHING_IN_CELLS);
    state.lakes.at({0, 0}).mass = 0;
    std::vector<ChunkPos> ghosts;
    const auto fluid_chunk = [](ChunkPos k) { return k == ChunkPos{4, 2, 1} || k == ChunkPos{5, 2, 1}; };
    vf::lake_level_steps(state, fluid_chunk, ghosts);
    vf::lake_level_steps(state, fluid_chunk, ghosts);
    EXPECT_EQ(state.lakes.at({0, 0}).level_index, 2u);
    EXPECT_EQ(state.level_changes, 2u);
    EXPECT_EQ(state.pending, (std::vector<vf::LakeLevelChange>{{0, 0, 70}, {0, 0, 69}}));
    EXPECT_EQ(ghosts, (std::vector<ChunkPos>{{4, 2, 1}, {4, 2, 1}})) << "chunk x 5 is outside the box";
}

// Every lake a terrain-v4 or terrain-v5 water table names has a basin, and that basin holds
// each of the lake's columns at the lake's generated level: the lakes (and terrain-v5's ponds)
// of the default worlds become reservoirs too.
TEST(Lakes, TheTerrainWorldsLakesAndPondsHaveTheBasinsTheirTablesFill) {
    namespace wg = voxel_core::worldgen;
    struct Case {
        WorldgenKind kind;
        bool v5;
    };
    for (const Case c : {Case{WorldgenKind::TerrainV4, false}, Case{WorldgenKind::TerrainV5, true}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        constexpr std::uint64_t SEED = 42;
        std::size_t lakes = 0, ponds = 0, columns = 0;
        for (std::int32_t ring = 0; ring < 64 && (lakes < 2 || (c.v5 && ponds < 1)); ++ring) {
            for (std::int32_t cx = -ring; cx <= ring; ++cx) {
                for (std::int32_t cz = -ring; cz <= ring; ++cz) {
                    if (std::max(std::abs(cx), std::abs(cz)) != ring) continue;
                    const wg::WaterTable t = wg::rivers_and_lakes_table(c.v5, SEED, cx, cz);
                    for (std::size_t j = 0; j < t.lakes.size(); ++j) {
                        const auto [lx, lz] = t.lakes[j];
                        const auto shape = vf::reservoir_pond_shape(SEED, c.kind, lx, lz);
                        ASSERT_TRUE(shape.has_value()) << "lake " << lx << "," << lz;
                        EXPECT_EQ(shape->cell_x, lx);
                        EXPECT_EQ(shape->cell_z, lz);
                        const bool pond = wg::v5::decode_water_id(lx, lz)->kind != wg::v5::WaterIdKind::Lake;
                        (pond ? ponds : lakes) += 1;
                        for (std::size_t col = 0; col < 1024; ++col) {
                            if (t.kind[col] != wg::lake_kind_byte(j)) continue;
                            const std::int32_t x = cx * 32 + static_cast<std::int32_t>(col % 32);
                            const std::int32_t z = cz * 32 + static_cast<std::int32_t>(col / 32);
                            ASSERT_TRUE(shape->holds_column(x, z)) << x << "," << z;
                            ASSERT_EQ(shape->rim, t.level[col]) << x << "," << z;
                            ++columns;
                        }
                    }
                }
            }
        }
        EXPECT_GE(lakes, 2u);
        if (c.v5) {
            EXPECT_GE(ponds, 1u);
        }
        EXPECT_GT(columns, 0u);
        EXPECT_FALSE(vf::reservoir_pond_shape(SEED, c.kind, 0x7FFFFFFF, 0).has_value()) << "outside every lattice";
    }
}

}  // namespace

}  // namespace voxel_core_fluid_lakes_test
