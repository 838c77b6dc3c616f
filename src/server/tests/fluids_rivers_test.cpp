// Flat-river river water as fluid cells. Its channel at z 124..132 runs at level 63 over
// x 128..255 (bed 60), and chunk column (4, 4) holds one piece of it, {1, 0, 27}, whose other
// chunk column is (4, 3). A bank dug beside the channel materialises the river chunk; a reach
// that holds the chunk column's share gives it up and sets how far below the surface the cells
// are filled; a reach that loses its last column spills into the open cells above the river,
// and what they cannot take leaves downstream.
#include <memory>

#include <gtest/gtest.h>

#include "server/fluids/state/flow_cache.hpp"
#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/rivers/rivers.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/changes.hpp"
#include "server/fluids/edit_hold.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/bodies/lake_persist.hpp"
#include "server/fluids/reaches/reach_persist.hpp"
#include "server/fluids/step.hpp"
#include "server/tests/fluid_views.hpp"
#include "server/tests/generated_world.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/fluid/current_field.hpp"
#include "voxel_core/worldgen/reach.hpp"

namespace server_fluids_rivers_test {

namespace {

namespace fl = server::fluids;
namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr std::uint64_t SEED = 9;
constexpr ChunkPos RIVER{4, 1, 4};
constexpr wg::ReachId PIECE{1, 0, 27};

server::world::World river_world() { return server_test::flat_river_world(SEED, {3, 0, 3}, {5, 2, 5}); }

// The loaded chunks taken into the cells; whether the river chunk's water became cells.
bool river_in_cells(server::world::World& world, fl::FluidSim& fluid) {
    fl::sync_loaded_chunks(fluid, world);
    return fl::sea_room(fluid, world, RIVER);
}

// The mass of the chunk's river columns (those of the piece).
std::int64_t river_column_mass(const fl::FluidSim& fluid, const server::world::World& world, ChunkPos k) {
    const vf::FluidChunk* c = fluid.cells.find_chunk(k);
    const wg::WaterTable* t = world.cached_water_table(k.x, k.z);
    std::int64_t sum = 0;
    for (std::uint32_t cell = 0; c != nullptr && cell < voxel_core::CHUNK_CELLS; ++cell) {
        if (t->piece_at(cell & 1023u) == PIECE) sum += c->mass(cell);
    }
    return sum;
}

// A ready reach for the piece holding `volume`, with a stage table and the given ghost columns.
void add_reach(fl::FluidSim& fluid, std::int64_t volume, std::vector<std::int64_t> stages,
               std::vector<vf::ReachColumn> columns) {
    vf::ReachNet& net = fluid.reaches.state.net;
    vf::ReachRecord r;
    // The piece below, as the generator places it.
    r.step_tag = 0;
    r.step = wg::ReachId{1, 0, 28};
    r.outlet_kind = vf::OutletKind::Reach;
    r.outlet = r.step;
    (void)net.insert(PIECE, r);
    ASSERT_TRUE(net.install_table(PIECE, std::move(stages), std::move(columns)));
    net.find(PIECE)->volume = volume;
    net.ledger.v[vf::L_CREATED] = volume;
}

TEST(Rivers, ABankDugBesideTheChannelMaterialisesTheRiverChunkAtItsSurfaceAndFillsTheTrench) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    ASSERT_EQ(fl::unmaterialised_water_kind(fluid.cells, world, RIVER), fl::Unmaterialised::Generated);
    const BlockPos trench{140, 63, 133};
    ASSERT_TRUE(voxel_core::block_is_solid(*world.block_at(trench)));
    ASSERT_TRUE(world.set_block(trench, voxel_core::blocks::AIR).has_value());
    fl::sea_block_edit(fluid, world, trench, false);
    ASSERT_TRUE(fluid.generated_chunks.contains(RIVER));
    EXPECT_FALSE(fluid.cells.chunks.contains({4, 0, 4})) << "no river water below: a group of one";
    EXPECT_EQ(fluid.cells.mass_at({140, 63, 130}), 4096) << "the surface cell is full";
    EXPECT_EQ(fluid.cells.mass_at({140, 61, 130}), 4096 + 2 * 82);
    EXPECT_EQ(fluid.cells.mass_at({140, 64, 130}), 0);
    EXPECT_EQ(fluid.rivers.river_in, static_cast<std::uint64_t>(fluid.cells.total_mass()));
    EXPECT_EQ(fluid.bodies.materialised_mass, 0u);
    EXPECT_EQ(fluid.bodies.sea_base, fluid.rivers.river_in) << "the generated mass it holds, at drop 0";
    EXPECT_TRUE(fluid.reaches.state.reach_links.contains({PIECE, 4, 4}));
    EXPECT_EQ(fluid.rivers.reach_refresh_keys, std::vector<wg::ReachId>{PIECE});
    EXPECT_TRUE(fluid.bodies.revert_entries.contains(fl::RevertKey::column(4, 4)));
    EXPECT_EQ(fl::mass_error(fluid), 0);

    server_test::tick_until_wet(fluid, world, trench, 40);
    EXPECT_GT(fluid.cells.mass_at(trench), 0);
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// The dig opens the river chunk and lays its generated water, so the next prepare scans its tile
// and claims the still channel columns at once; the dug cell was booked for its column's
// ownership, so the columns beside it go back to the cells in the same prepare and the trench
// fills from cells, not through the owned columns' surface.
TEST(Rivers, TheChannelColumnsBesideADugBankStayWithTheCellsWhenTheOpenedTileIsClaimed) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    const BlockPos trench{140, 63, 133};
    ASSERT_TRUE(world.set_block(trench, voxel_core::blocks::AIR).has_value());
    fl::sea_block_edit(fluid, world, trench, false);
    EXPECT_EQ(fluid.openings.own_column_requests, std::vector<BlockPos>{trench});

    const fl::ServerFluidChunks view(world);
    const std::vector<std::uint32_t> labels{0};
    const fl::RegionView regions{false, 0, labels};
    const fl::SimLevelOf level_of = [](ChunkPos) { return fl::SimLevel{}; };
    fl::fluid_tick(fluid, view, regions, level_of, nullptr, &world);
    const auto slot = fluid.tiles.tile_index(RIVER.x, RIVER.z);
    ASSERT_TRUE(slot.has_value()) << "the opened tile's channel was claimed";
    const auto live = [&](std::int32_t x, std::int32_t z) {
        return fluid.tiles.tiles[*slot].is_live(static_cast<std::uint32_t>((x - 128) + 32 * (z - 128)));
    };
    EXPECT_TRUE(live(150, 130));
    for (const std::int32_t x : {139, 140, 141}) EXPECT_FALSE(live(x, 132)) << x;
}

// Once the dig's tile owns the channel, the solver trades river water with the ghost columns
// across the tile's upstream and downstream borders every step; whole ticks book every unit of
// it, so both ledgers hold after each one.
TEST(Rivers, BothLedgersHoldEveryTickWhileTheOwnedChannelTradesWithTheRiverAcrossItsTileBorders) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    const BlockPos trench{140, 63, 133};
    ASSERT_TRUE(world.set_block(trench, voxel_core::blocks::AIR).has_value());
    fl::sea_block_edit(fluid, world, trench, false);
    for (int t = 0; t < 120; ++t) {
        server_test::whole_fluid_tick(fluid, world);
        ASSERT_EQ(fl::mass_error(fluid), 0) << "tick " << t;
        ASSERT_EQ(fl::reach_ledger_error(fluid.reaches.state.net), 0) << "tick " << t;
    }
    EXPECT_GT(fluid.surface.claims, 0u);
    EXPECT_FALSE(fluid.clamps.clamps.empty());
    EXPECT_GT(fluid.clamps.river_face_in, 0u) << "water came in across the upstream ghosts";
    EXPECT_GT(fluid.clamps.river_face_out, 0u) << "and left across the downstream ones";
}

// The share table of the chunk column at stage K and the reach's water: the stage it is left at
// sets the drop; a registration is asked for when the drop moved.
TEST(Rivers, AReachGivesUpItsShareAndTheStageItIsLeftAtSetsHowFarBelowTheSurfaceTheCellsFill) {
    struct Case {
        std::int64_t volume;
        std::int8_t drop;
        std::int32_t empty_above;  // cells below the surface left empty
        bool registered;
    };
    // share by K: 0, 50000, 40000, 30000; the reach keeps 100000 + share.
    const std::vector<std::int64_t> share{0, 50000, 40000, 30000};
    for (const Case c : {Case{60000, 0, 0, false}, Case{35000, 2, 2, true}}) {
        server::world::World world = river_world();
        fl::FluidSim fluid;
        add_reach(fluid, c.volume, {400000, 300000, 200000, 100000, 0},
                  {vf::ReachColumn{4, 4, share}, vf::ReachColumn{4, 3, {0, 1, 1, 1}}});
        ASSERT_TRUE(fl::sea_room(fluid, world, RIVER));
        const vf::ReachRecord* r = fluid.reaches.state.net.find(PIECE);
        ASSERT_NE(r, nullptr) << "a column remains";
        EXPECT_EQ(r->k, static_cast<std::uint64_t>(c.drop + 1));
        const std::int64_t taken = share[r->k];
        EXPECT_EQ(r->volume, c.volume - taken);
        EXPECT_EQ(r->columns.size(), 1u);
        EXPECT_EQ(r->stage_table[1], 300000 - share[1]);
        EXPECT_EQ(fluid.reaches.state.net.ledger[vf::L_MATERIALISED], taken);
        EXPECT_EQ(fluid.reaches.state.net.ledger_error(), 0);
        EXPECT_EQ(fluid.cells.mass_at({140, 63 - c.empty_above, 130}), 4096) << c.volume;
        if (c.empty_above > 0) {
            EXPECT_EQ(fluid.cells.mass_at({140, 63 - c.empty_above + 1, 130}), 0);
        }
        EXPECT_EQ(fluid.rivers.ghost_registrations.size(), c.registered ? 1u : 0u);
        EXPECT_EQ(fluid.rivers.mismatch, river_column_mass(fluid, world, RIVER) == taken ? 0u : 1u)
            << "the column's water is checked against the share once it is all in cells";
        EXPECT_EQ(fl::mass_error(fluid), 0);
    }
}

TEST(Rivers, AReachLosingItsLastColumnSpillsIntoOpenCellsAndWhatTheyCannotTakeGoesDownstream) {
    struct Case {
        std::int64_t held;    // what the reach keeps after the share
        bool spilled_whole;   // the open cells take all of it
    };
    for (const Case c : {Case{10000, true}, Case{std::int64_t{1} << 34, false}}) {
        server::world::World world = river_world();
        fl::FluidSim fluid;
        add_reach(fluid, c.held + 30000, {100000, 60000, 0}, {vf::ReachColumn{4, 4, {0, 30000, 0}}});
        const std::int64_t before = fluid.cells.total_mass();
        ASSERT_TRUE(fl::sea_room(fluid, world, RIVER));
        EXPECT_EQ(fluid.reaches.state.net.find(PIECE), nullptr) << "the reach is gone";
        const vf::Ledger& l = fluid.reaches.state.net.ledger;
        EXPECT_EQ(fluid.reaches.state.net.ledger_error(), 0);
        const wg::ReachId next{1, 0, 28};
        if (c.spilled_whole) {
            EXPECT_EQ(l[vf::L_BYPASS], 0);
            EXPECT_EQ(l[vf::L_MATERIALISED], c.held + 30000);
            EXPECT_EQ(fluid.reaches.state.net.find(next), nullptr);
            EXPECT_EQ(fluid.cells.mass_at({128, 64, 128}), 4096) << "the first cell above the river is filled";
        } else {
            EXPECT_GT(l[vf::L_BYPASS], 0);
            const vf::ReachRecord* d = fluid.reaches.state.net.find(next);
            ASSERT_NE(d, nullptr) << "the downstream reach is created";
            EXPECT_EQ(d->pending_mass, l[vf::L_BYPASS]);
            EXPECT_EQ(fluid.rivers.new_reaches, std::vector<wg::ReachId>{next});
            EXPECT_GT(fluid.cells.mass_at({128, 95, 128}), 0) << "up to the top of the dry chunk above";
        }
        EXPECT_EQ(fluid.cells.total_mass() - before, static_cast<std::int64_t>(fluid.rivers.river_in));
        EXPECT_EQ(fl::mass_error(fluid), 0);
    }
}

// At x 256..287 the channel's water runs from above its bed (61) to its surface at 64, across the
// border of chunk layers 1 and 2: piece {0, 0, 23} of chunk column (8, 0).
constexpr wg::ReachId HIGH_PIECE{0, 0, 23};
constexpr ChunkPos LOW{8, 1, 0};
constexpr ChunkPos HIGH{8, 2, 0};

server::world::World high_river_world(std::int32_t top_y) {
    return server_test::flat_river_world(SEED, {7, 0, -1}, {9, top_y, 1});
}

TEST(Rivers, RiverWaterAcrossTwoChunkLayersMaterialisesAsOneGroup) {
    server::world::World world = high_river_world(2);
    fl::FluidSim fluid;
    ASSERT_TRUE(fl::sea_room(fluid, world, LOW));
    EXPECT_TRUE(fluid.generated_chunks.contains(LOW));
    EXPECT_TRUE(fluid.generated_chunks.contains(HIGH)) << "the chunk above waits as river water too";
    EXPECT_FALSE(fluid.cells.chunks.contains({8, 0, 0}));
    EXPECT_EQ(fluid.cells.mass_at({260, 64, 2}), 4096);
    EXPECT_EQ(fluid.cells.mass_at({260, 62, 2}), 4096 + 2 * 82);
    EXPECT_EQ(fluid.cells.mass_at({260, 61, 2}), 0) << "the bed";
    EXPECT_EQ(fluid.rivers.chunks, 2u);
    EXPECT_EQ(fluid.rivers.river_in, static_cast<std::uint64_t>(fluid.cells.total_mass()));
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// The share the reach gives up covers both layers; with the upper one not loaded the column is
// owed the rest, which the upper chunk's water settles when it materialises.
TEST(Rivers, AColumnReachingIntoAChunkNotMaterialisedIsOwedAndCheckedWhenThatChunkComes) {
    std::int64_t whole = 0;
    {
        server::world::World world = high_river_world(2);
        fl::FluidSim fluid;
        ASSERT_TRUE(fl::sea_room(fluid, world, LOW));
        whole = static_cast<std::int64_t>(fluid.rivers.river_in);
    }
    for (const std::int64_t share : {whole, whole + 7}) {
        server::world::World world = high_river_world(1);
        fl::FluidSim fluid;
        vf::ReachNet& net = fluid.reaches.state.net;
        (void)net.insert(HIGH_PIECE, vf::ReachRecord{});
        ASSERT_TRUE(net.install_table(HIGH_PIECE, {3 * share, 2 * share, 0},
                                      {vf::ReachColumn{8, 0, {0, share, 0}}, vf::ReachColumn{8, -1, {0, 1, 0}}}));
        net.find(HIGH_PIECE)->volume = share + 1000;
        ASSERT_TRUE(fl::sea_room(fluid, world, LOW));
        const vf::ReachLink link{HIGH_PIECE, 8, 0};
        ASSERT_TRUE(fluid.reaches.state.reach_owed.contains(link));
        EXPECT_EQ(fluid.reaches.state.reach_owed.at(link).second, share - static_cast<std::int64_t>(fluid.rivers.river_in));
        EXPECT_EQ(fluid.rivers.mismatch, 0u) << "not checked while the upper chunk is missing";

        server_test::insert_generated_chunks(world, HIGH, HIGH);
        ASSERT_TRUE(fl::sea_room(fluid, world, HIGH));
        EXPECT_FALSE(fluid.reaches.state.reach_owed.contains(link));
        EXPECT_EQ(fluid.rivers.river_in, static_cast<std::uint64_t>(whole)) << "filled to the surface: drop 0";
        EXPECT_EQ(fluid.rivers.mismatch, share == whole ? 0u : 1u) << share;
        EXPECT_EQ(fl::mass_error(fluid), 0);
    }
}

// Takes the chunk out of the world and hands it back, as an unload and a later load of its
// region do, the fluid side looking at the world after each; `between` runs while it is away.
template <typename Between>
void unload_and_load_again(fl::FluidSim& fluid, server::world::World& world, ChunkPos key, Between between) {
    server::world::WorldChunk left = std::move(world.chunks.at(key));
    world.chunks.erase(key);
    fl::sync_loaded_chunks(fluid, world);
    between();
    world.chunks.emplace(key, std::move(left));
    ++world.load_stats.loads;
    fl::sync_loaded_chunks(fluid, world);
}

std::uint64_t player_water(const fl::FluidSim& fluid) {
    return fl::player_water(fl::ledger_totals(fluid.mass, fluid.bodies, fluid.rivers, fluid.reaches),
                            fluid.reaches.state.river_net);
}

// A reach holding nothing gives the chunk column no water: the river chunk materialises dry and
// saves no cells. Unloaded, it comes back unmaterialised, so it leaves the materialised set, the
// generated-water account, the published levels and its piece's link; opened again, it is
// credited once.
TEST(Rivers, ADryRiverChunkUnloadedComesBackUnmaterialisedAndOpenedAgainIsCreditedOnce) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    add_reach(fluid, 0, {400000, 300000, 200000, 100000, 0},
              {vf::ReachColumn{4, 4, {0, 50000, 40000, 30000}}, vf::ReachColumn{4, 3, {0, 1, 1, 1}}});
    ASSERT_TRUE(river_in_cells(world, fluid));
    ASSERT_EQ(fluid.cells.total_mass(), 0) << "materialised dry";
    const std::uint64_t credit = fluid.bodies.sea_base;
    ASSERT_GT(credit, 0u);
    ASSERT_TRUE(fluid.wire.level_memory.contains(RIVER));
    ASSERT_TRUE(fluid.reaches.state.reach_links.contains({PIECE, 4, 4}));
    fl::refresh_snapshots(fluid.snapshot_stale, fluid.cells, world);
    ASSERT_EQ(world.chunk_at(RIVER)->fluid_snapshot.index(), 0u) << "no cells saved";

    unload_and_load_again(fluid, world, RIVER, [&] {
        server_test::whole_fluid_tick(fluid, world);
        EXPECT_EQ(fluid.bodies.sea_base, 0u);
        EXPECT_FALSE(fluid.generated_chunks.contains(RIVER));
        EXPECT_FALSE(fluid.wire.level_memory.contains(RIVER));
        EXPECT_FALSE(fluid.reaches.state.reach_links.contains({PIECE, 4, 4}));
        EXPECT_EQ(fl::mass_error(fluid), 0);
    });
    EXPECT_EQ(fl::unmaterialised_water_kind(fluid.cells, world, RIVER), fl::Unmaterialised::Generated);
    ASSERT_TRUE(fl::sea_room(fluid, world, RIVER));
    EXPECT_EQ(fluid.bodies.sea_base, credit);
    EXPECT_TRUE(fluid.reaches.state.reach_links.contains({PIECE, 4, 4}));
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// Filled to its surface, the chunk's cells hold what it was credited with, so no player water.
// Unloaded, its water and its credit leave together and come back with its saved cells.
TEST(Rivers, ARiverChunkUnloadedHoldingWaterTakesItsCreditAwayAndBackWithItsCells) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(river_in_cells(world, fluid));
    const auto held = static_cast<std::uint64_t>(fluid.cells.total_mass());
    ASSERT_GT(held, 0u);
    ASSERT_EQ(fluid.bodies.sea_base, held);
    ASSERT_EQ(player_water(fluid), 0u);
    fl::refresh_snapshots(fluid.snapshot_stale, fluid.cells, world);
    ASSERT_NE(world.chunk_at(RIVER)->fluid_snapshot.index(), 0u) << "its cells saved";

    unload_and_load_again(fluid, world, RIVER, [&] {
        EXPECT_EQ(fluid.bodies.sea_base, 0u);
        EXPECT_EQ(player_water(fluid), 0u);
        EXPECT_EQ(fl::mass_error(fluid), 0);
    });
    EXPECT_EQ(static_cast<std::uint64_t>(fluid.cells.total_mass()), held);
    EXPECT_TRUE(fluid.generated_chunks.contains(RIVER));
    EXPECT_EQ(fluid.bodies.sea_base, held);
    EXPECT_EQ(player_water(fluid), 0u) << "the water that came back was the river's";
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// A block set into the river chunk's water after it entered the cells leaves the credit it was
// booked with as it was. Unloaded with its water and back, the chunk gives the account back
// exactly what it took away, so the account and player water are as they were before.
TEST(Rivers, AnEditedRiverChunkUnloadedAndBackGivesTheAccountTheCreditItTookAway) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(river_in_cells(world, fluid));
    const BlockPos cell{140, 61, 130};
    ASSERT_GT(fluid.cells.mass_at(cell), 0);
    server::world::ChunkChanges changes;
    server::world::apply_block_edit(world, changes, cell, voxel_core::blocks::STONE, 0);
    const fl::ServerFluidChunks view(world);
    fl::apply_block_writes(fluid_test::block_writes(fluid), view, changes.changed_cells);
    fl::water_body_edits(fluid, world, changes);
    fl::refresh_snapshots(fluid.snapshot_stale, fluid.cells, world);
    ASSERT_EQ(fl::mass_error(fluid), 0);
    const std::uint64_t credit = fluid.bodies.sea_base;
    const std::uint64_t water = player_water(fluid);

    unload_and_load_again(fluid, world, RIVER, [] {});
    EXPECT_TRUE(fluid.generated_chunks.contains(RIVER));
    EXPECT_EQ(fluid.bodies.sea_base, credit);
    EXPECT_EQ(player_water(fluid), water);
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// A restart with a river chunk saved in cells: the sea account is told against the save's only
// once that chunk's cells are back and have given it, so a world reopened as it was saved logs
// nothing, and one whose level.json holds another figure is told so once, with both.
TEST(Rivers, TheSavedSeaAccountIsComparedOnceTheLoadedChunksHaveGivenIt) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(river_in_cells(world, fluid));
    fl::refresh_snapshots(fluid.snapshot_stale, fluid.cells, world);
    const std::uint64_t credit = fluid.bodies.sea_base;
    ASSERT_GT(credit, 0u);
    server::persistence::LevelValues values;
    fl::fill_level_water(fluid.bodies, fluid.cells, values);
    ASSERT_EQ(values.sea_base, credit);
    server::world::WorldChunk saved = std::move(world.chunks.at(RIVER));

    const struct {
        std::uint64_t stored;
        std::vector<std::string> lines;
    } cases[] = {
        {credit, {}},
        {credit + 5, {"server::fluids: sea_base " + std::to_string(credit) + " from the loaded sea chunks, level.json " +
                      std::to_string(credit + 5)}},
    };
    for (const auto& c : cases) {
        server::world::World world2 = river_world();
        world2.chunks.insert_or_assign(RIVER, saved);
        ++world2.load_stats.loads;
        fl::FluidSim fluid2;
        values.sea_base = c.stored;
        server::persistence::testing::LogCapture log;
        fl::restore_level_water(fluid2.bodies, fluid2.cells, world2, values);
        fl::restore_level_reaches(fluid2, world2, values);
        fl::sync_loaded_chunks(fluid2, world2);
        EXPECT_EQ(fluid2.bodies.sea_base, credit);
        world2.chunks.erase({5, 2, 5});
        fl::sync_loaded_chunks(fluid2, world2);
        EXPECT_EQ(log.lines(), c.lines) << c.stored;
    }
}

// Blocks set into and taken out of the river chunk's water, as a blast and its rubble do, move
// the sea account by the generated mass of each cell, so that a restart, whose loaded cells give
// the account the generated mass of the open cells again, finds the figure the save held.
TEST(Rivers, EditsInARiverChunksWaterKeepTheSeaAccountThatARestartFinds) {
    const BlockPos a{140, 61, 130};
    const BlockPos b{141, 62, 129};
    const struct {
        const char* name;
        std::vector<std::pair<BlockPos, voxel_core::BlockId>> edits;
    } cases[] = {
        {"one set", {{a, voxel_core::blocks::STONE}}},
        {"two set, one taken out", {{a, voxel_core::blocks::STONE}, {b, voxel_core::blocks::STONE}, {a, voxel_core::blocks::AIR}}},
    };
    for (const auto& c : cases) {
        server::world::World world = river_world();
        fl::FluidSim fluid;
        ASSERT_TRUE(river_in_cells(world, fluid));
        const std::uint64_t credit = fluid.bodies.sea_base;
        for (const auto& [at, block] : c.edits) {
            server::world::ChunkChanges changes;
            server::world::apply_block_edit(world, changes, at, block, 0);
            const fl::ServerFluidChunks view(world);
            fl::apply_block_writes(fluid_test::block_writes(fluid), view, changes.changed_cells);
            fl::water_body_edits(fluid, world, changes);
        }
        EXPECT_LT(fluid.bodies.sea_base, credit) << c.name;
        fl::refresh_snapshots(fluid.snapshot_stale, fluid.cells, world);
        server::persistence::LevelValues values;
        fl::fill_level_water(fluid.bodies, fluid.cells, values);

        server::world::World world2 = river_world();
        world2.chunks.insert_or_assign(RIVER, std::move(world.chunks.at(RIVER)));
        ++world2.load_stats.loads;
        fl::FluidSim fluid2;
        server::persistence::testing::LogCapture log;
        fl::restore_level_water(fluid2.bodies, fluid2.cells, world2, values);
        fl::restore_level_reaches(fluid2, world2, values);
        fl::sync_loaded_chunks(fluid2, world2);
        EXPECT_EQ(fluid2.bodies.sea_base, values.sea_base) << c.name;
        world2.chunks.erase({5, 2, 5});
        fl::sync_loaded_chunks(fluid2, world2);
        EXPECT_EQ(log.lines(), std::vector<std::string>{}) << c.name;
    }
}

TEST(Rivers, APendingReachDefersTheChunkWhichWaitsOnce) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    (void)fluid.reaches.state.net.insert(PIECE, vf::ReachRecord{});
    EXPECT_FALSE(fl::sea_room(fluid, world, RIVER));
    EXPECT_FALSE(fl::sea_room(fluid, world, RIVER));
    EXPECT_FALSE(fluid.cells.chunks.contains(RIVER));
    ASSERT_EQ(fluid.rivers.waiting_chunks.size(), 1u);
    EXPECT_EQ(fluid.rivers.waiting_chunks[0].key, RIVER);
    EXPECT_EQ(fluid.cells.total_mass(), 0);
}

// A pour over river water is held while the river's reach waits for its tables, as its water
// could not become cells to pour into; without a waiting reach it goes in at once.
TEST(Rivers, APendingReachHoldsAPourOverItsWaterUntilItIsReady) {
    const BlockPos over{140, 64, 130};  // one over the surface cell
    const fl::HoldAsk pour{.session = 1, .key = 1, .since = 0, .cell = over, .pour = true, .solid = false};
    server::world::World world = river_world();
    fl::FluidSim fluid;
    (void)fluid.reaches.state.net.insert(PIECE, vf::ReachRecord{});
    EXPECT_TRUE(fl::water_holds_edit(fluid, world, pour));
    EXPECT_TRUE(fluid.rivers.waiting_chunks.empty()) << "nothing listed to materialise behind its back";

    server::world::World fresh = river_world();
    fl::FluidSim ready;
    EXPECT_FALSE(fl::water_holds_edit(ready, fresh, pour));
    EXPECT_TRUE(fl::pour_into_water(ready, fresh, over));
    EXPECT_EQ(ready.cells.mass_at(over), 4096);
}

TEST(Rivers, TheReachNetworkKeepsItsWorkListsRightWhenARecordIsRemoved) {
    vf::ReachNet net;
    for (std::uint16_t p = 0; p < 4; ++p) (void)net.insert(wg::ReachId{1, 0, p}, vf::ReachRecord{});
    for (auto& r : net.records) r.asleep = true;
    for (std::uint32_t i : {0u, 1u, 3u}) net.enqueue(i);
    net.due = {1, 3};
    net.remove_at(1);
    EXPECT_EQ(net.queue, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(net.due, (std::vector<std::uint32_t>{2}));
}

TEST(RiverFlowCache, ValuesAreTheCurrentFieldAndTheLeastRecentlyUsedColumnMakesRoom) {
    fl::RiverFlowCache cache;
    const auto field = vf::river_current_field(SEED, wg::WorldgenKind::FlatRiver, 4, 3);
    // z = 124 is m - 4 for m = 128: -768 across its +x face.
    const std::uint64_t v = cache.river_flow_at(SEED, wg::WorldgenKind::FlatRiver, 140, 124);
    EXPECT_EQ(fl::unpack_flow(v), (std::pair<std::int32_t, std::int32_t>{-768, 0}));
    EXPECT_EQ(v, fl::pack_flow((*field)[(124 - 96) * 32 + 12].x, (*field)[(124 - 96) * 32 + 12].z));
    EXPECT_EQ(fl::unpack_flow(cache.river_flow_at(SEED, wg::WorldgenKind::FlatRiver, -1, -40)),
              (std::pair<std::int32_t, std::int32_t>{0, 0}));
    // 1024 columns in all, (4, 3) used last but one.
    for (std::int32_t i = 0; i < 1022; ++i) (void)cache.river_flow_at(SEED, wg::WorldgenKind::FlatRiver, 32 * i, 4096);
    (void)cache.river_flow_at(SEED, wg::WorldgenKind::FlatRiver, 140, 124);
    EXPECT_EQ(cache.size(), 1024u);
    EXPECT_EQ(cache.misses(), 1024u);
    (void)cache.river_flow_at(SEED, wg::WorldgenKind::FlatRiver, 0, 8192);
    EXPECT_EQ(cache.size(), 1024u);
    EXPECT_FALSE(cache.holds(-1, -40)) << "the least recently used went";
    EXPECT_TRUE(cache.holds(4, 3));
    (void)cache.river_flow_at(SEED, wg::WorldgenKind::FlatRiver, -1, -40);
    EXPECT_EQ(cache.misses(), 1026u) << "asked again, it is computed again";
    EXPECT_FALSE(cache.holds(0, 128));
}

}  // namespace

}  // namespace server_fluids_rivers_test
