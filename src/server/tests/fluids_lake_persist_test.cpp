// The water bodies across a restart: a save writes the sea account and each lake's state with the
// water of its chunks held in cells counted at its level; the next open registers the saved lakes
// at once at their saved level, drops the ones the generator no longer places, and a lake chunk
// that loads with its saved cells takes back exactly what the lake counted for it.
#include <memory>

#include <gtest/gtest.h>

#include "server/fluids/changes.hpp"
#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/bodies/lake_persist.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/step.hpp"
#include "server/tests/generated_world.hpp"
#include "server/tests/lake_tables.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server_fluids_lake_persist_test {

namespace {

namespace fl = server::fluids;
namespace vf = voxel_core::fluid;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr std::uint64_t SEED = 9;
constexpr ChunkPos LAKE_CHUNK{4, 2, 2};

server::world::World lake_world() { return server_test::flat_river_lake_world(SEED); }

// A trench dug from the lake's rim: the lake's chunk goes into cells.
bool open_lake_chunk(server::world::World& world, fl::FluidSim& fluid) {
    const BlockPos trench{153, 71, 64};
    if (!world.set_block(trench, voxel_core::blocks::AIR).has_value()) return false;
    server_test::build_lake_tables(fluid, world);
    fl::sea_block_edit(fluid, world, trench, false);
    return fluid.generated_chunks.contains(LAKE_CHUNK);
}

// The lake chunk opened and its water taken into the cells.
bool lake_chunk_in_cells(server::world::World& world, fl::FluidSim& fluid) {
    if (!open_lake_chunk(world, fluid)) return false;
    fl::sync_loaded_chunks(fluid, world);
    return true;
}

TEST(LakePersist, ALakeChunkInCellsComesBackAcrossARestartWithEveryUnitBooked) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(open_lake_chunk(world, fluid));
    // The lake gave up some water across its faces and now lies one level lower.
    vf::LakeEntry& lake = fluid.bodies.lakes.lakes.at({0, 0});
    lake.mass = lake.volumes[1] + 777;
    fl::lake_pass(fluid.bodies, fluid.cells, world);
    ASSERT_EQ(lake.level_index, 1u);
    const std::int64_t lake_mass = lake.mass;
    const std::vector<std::int64_t> volumes = lake.volumes;
    const auto cells = fluid.cells.find_chunk(LAKE_CHUNK)->make_dense();
    std::uint64_t chunk_mass = 0;
    for (const std::uint16_t m : cells) chunk_mass += m;

    server::persistence::LevelValues values;
    values.lakes[{7, 7}] = {5, 0};  // what an older save held for a lake nobody keeps any more
    fl::fill_level_water(fluid.bodies, fluid.cells, values);
    EXPECT_EQ(values.sea_base, fluid.bodies.sea_base);
    EXPECT_EQ(values.lake_net, static_cast<std::int64_t>(fluid.bodies.lake_in - fluid.bodies.lake_out));
    ASSERT_EQ(values.lakes.size(), 1u);
    const auto [saved_mass, saved_index] = values.lakes.at({0, 0});
    EXPECT_EQ(saved_index, 1u);
    EXPECT_EQ(saved_mass, lake_mass + lake.held_tables.at(LAKE_CHUNK)[1]);

    // The restart: the saved lake is ready at once at its level, a lake the generator does not
    // place is dropped.
    values.lakes[{1, 0}] = {4096, 2};
    server::world::World world2 = lake_world();
    fl::FluidSim fluid2;
    fl::restore_level_water(fluid2.bodies, fluid2.cells, world2, values);
    ASSERT_EQ(fluid2.bodies.lakes.lakes.size(), 1u);
    EXPECT_TRUE(fluid2.bodies.lakes.stored.empty());
    vf::LakeEntry& back = fluid2.bodies.lakes.lakes.at({0, 0});
    EXPECT_EQ(back.level_index, 1u);
    EXPECT_EQ(back.mass, saved_mass);
    EXPECT_EQ(world2.lake_levels.at({0, 0}), 70);
    EXPECT_EQ(world2.chunk_at({3, 2, 1})->fluid->water.lakes.at(0).level, 70);
    EXPECT_EQ(fluid2.bodies.lake_broadcast, (std::vector<vf::LakeLevelChange>{{0, 0, 70}}));
    fl::lake_pass(fluid2.bodies, fluid2.cells, world2);
    EXPECT_EQ(back.level_index, 1u) << "the counted chunk keeps the saved level";

    // The chunk loads with its saved cells: the lake is as it was before the restart.
    fl::install_loaded_fluid(fluid2.cells, fluid2.mass, fluid2.wire, LAKE_CHUNK,
                             vf::SolidMask::of_chunk(*world2.chunk_at(LAKE_CHUNK)->chunk),
                             std::vector<std::uint16_t>(cells.begin(), cells.end()), true);
    fl::adopt_loaded_lake_chunk(fluid2.bodies, fluid2.generated_chunks, fluid2.cells, fluid2.tick, world2, LAKE_CHUNK);
    EXPECT_EQ(back.mass, lake_mass);
    EXPECT_EQ(back.volumes, volumes);
    EXPECT_TRUE(fluid2.generated_chunks.contains(LAKE_CHUNK));
    EXPECT_EQ(static_cast<std::uint64_t>(fluid2.cells.total_mass()), chunk_mass);
    EXPECT_EQ(fl::mass_error(fluid2), 0);
    fl::lake_pass(fluid2.bodies, fluid2.cells, world2);
    EXPECT_EQ(back.level_index, 1u);

    // Saved again unchanged, the file holds what it held.
    server::persistence::LevelValues again;
    fl::fill_level_water(fluid2.bodies, fluid2.cells, again);
    EXPECT_EQ(again.lakes.at({0, 0}), values.lakes.at({0, 0}));
}

std::uint64_t player_water(const fl::FluidSim& fluid) {
    return fl::player_water(fl::ledger_totals(fluid.mass, fluid.bodies, fluid.rivers, fluid.reaches),
                            fluid.reaches.state.river_net);
}

// Water players poured elsewhere: 5000 units in a chunk that stays.
constexpr ChunkPos POURED_CHUNK{3, 1, 1};
void pour_elsewhere(server::world::World& world, fl::FluidSim& fluid) {
    std::vector<std::uint16_t> poured(voxel_core::CHUNK_CELLS, 0);
    poured[0] = 5000;
    fl::install_loaded_fluid(fluid.cells, fluid.mass, fluid.wire, POURED_CHUNK,
                             vf::SolidMask::of_chunk(*world.chunk_at(POURED_CHUNK)->chunk), std::move(poured), true);
    fluid.snapshot_stale.insert(POURED_CHUNK);
    fl::refresh_snapshots(fluid.snapshot_stale, fluid.cells, world);
}

// The lake's water in a chunk that leaves the world holding it is the save's, not water a player
// took away: while the chunk is away, and once it is back, the player water is what it was.
TEST(LakePersist, ALakeChunkUnloadedHoldingItsWaterLeavesThePlayerWaterAsItWas) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(lake_chunk_in_cells(world, fluid));
    pour_elsewhere(world, fluid);
    ASSERT_NE(world.chunk_at(LAKE_CHUNK)->fluid_snapshot.index(), 0u) << "its cells saved";
    const std::uint64_t water = player_water(fluid);
    ASSERT_EQ(water, 5000u);
    const std::uint64_t sea_base = fluid.bodies.sea_base;

    server::world::WorldChunk left = std::move(world.chunks.at(LAKE_CHUNK));
    world.chunks.erase(LAKE_CHUNK);
    fl::sync_loaded_chunks(fluid, world);
    EXPECT_FALSE(fluid.cells.chunks.contains(LAKE_CHUNK));
    EXPECT_EQ(player_water(fluid), water) << "while the chunk is away";
    world.chunks.emplace(LAKE_CHUNK, std::move(left));
    ++world.load_stats.loads;
    fl::sync_loaded_chunks(fluid, world);
    EXPECT_TRUE(fluid.cells.chunks.contains(LAKE_CHUNK));
    EXPECT_EQ(player_water(fluid), water) << "once it is back";
    EXPECT_EQ(fluid.bodies.sea_base, sea_base);
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// The lakes' water that cells took is booked against the lake account, which the save carries:
// a server reopened with a lake chunk back in its cells finds the player water where it was,
// not higher by the lake water those cells hold, and saves the account as it found it.
TEST(LakePersist, ALakeChunkInCellsLeavesThePlayerWaterAsItWasAcrossARestart) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(lake_chunk_in_cells(world, fluid));
    pour_elsewhere(world, fluid);
    const std::uint64_t water = player_water(fluid);
    ASSERT_EQ(water, 5000u);
    ASSERT_GT(fluid.bodies.lake_in, 1000000u) << "the lake chunk's cells hold lake water";
    server::persistence::LevelValues values;
    fl::fill_level_water(fluid.bodies, fluid.cells, values);

    // The restart: the saved chunks come back from their region with their cells.
    server::world::World world2 = lake_world();
    for (const ChunkPos k : {LAKE_CHUNK, POURED_CHUNK}) world2.chunks.insert_or_assign(k, std::move(world.chunks.at(k)));
    ++world2.load_stats.loads;
    fl::FluidSim fluid2;
    fl::restore_level_water(fluid2.bodies, fluid2.cells, world2, values);
    fl::sync_loaded_chunks(fluid2, world2);
    ASSERT_TRUE(fluid2.generated_chunks.contains(LAKE_CHUNK));
    EXPECT_EQ(fl::mass_error(fluid2), 0);
    EXPECT_EQ(player_water(fluid2), water);
    server::persistence::LevelValues again;
    fl::fill_level_water(fluid2.bodies, fluid2.cells, again);
    EXPECT_EQ(again.lake_net, values.lake_net);
}

// A lake chunk in cells that the drains emptied while the lake kept its level: its save holds no
// cells, so the chunk comes back as generated water that the lake must pay for, as when the
// chunk leaves the world dry. The saved lake counts nothing for it, and the reopened lake is the
// one its unload leaves behind, not one refilled by the chunk's share on top of the water drained.
TEST(LakePersist, ALakeChunkDrainedDryIsNotCountedInTheSavedLake) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(lake_chunk_in_cells(world, fluid));
    for (std::uint16_t& m : fluid.cells.find_chunk(LAKE_CHUNK)->make_dense()) {
        fluid.mass.drained += m;
        m = 0;
    }
    ASSERT_EQ(fl::mass_error(fluid), 0);
    fluid.snapshot_stale.insert(LAKE_CHUNK);
    fl::refresh_snapshots(fluid.snapshot_stale, fluid.cells, world);
    ASSERT_EQ(world.chunk_at(LAKE_CHUNK)->fluid_snapshot.index(), 0u) << "no cells saved";

    server::persistence::LevelValues values;
    fl::fill_level_water(fluid.bodies, fluid.cells, values);

    server::world::World world2 = lake_world();
    fl::FluidSim fluid2;
    fl::restore_level_water(fluid2.bodies, fluid2.cells, world2, values);
    fl::sync_loaded_chunks(fluid2, world2);
    const vf::LakeEntry& back = fluid2.bodies.lakes.lakes.at({0, 0});
    EXPECT_TRUE(back.chunk_tables.contains(LAKE_CHUNK));
    EXPECT_FALSE(fluid2.generated_chunks.contains(LAKE_CHUNK));

    // The same chunk leaving the world dry without a restart.
    world.chunks.erase(LAKE_CHUNK);
    fl::sync_loaded_chunks(fluid, world);
    const vf::LakeEntry& unloaded = fluid.bodies.lakes.lakes.at({0, 0});
    ASSERT_TRUE(unloaded.chunk_tables.contains(LAKE_CHUNK));
    EXPECT_EQ(back.volumes, unloaded.volumes);
    EXPECT_EQ(back.mass, unloaded.mass) << "the drained water came back with the restart";
}

}  // namespace

}  // namespace server_fluids_lake_persist_test
