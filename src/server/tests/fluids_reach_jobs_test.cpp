// The reach work of the fluid prepare pass: reach batches share the lake jobs' queue and a due
// batch is built here when its task never started; each due reach's flow and draw limit follow
// its volume against its natural one; a reach that backs up fills the closed lake and river
// chunks along it but never a sea chunk; piece states are recomputed only when something changed.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tasks.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/reaches/reach_jobs.hpp"
#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/streaming/world_access.hpp"
#include "server/tests/generated_world.hpp"
#include "server/tests/held_worker.hpp"
#include "server/tests/v5_water.hpp"
#include "server/world/columns.hpp"
#include "server/tests/fluid_views.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/reach.hpp"

namespace server_fluids_reach_jobs_test {

namespace {

namespace fl = server::fluids;
namespace vf = voxel_core::fluid;
using voxel_core::ChunkPos;

constexpr ChunkPos LAKE_CHUNK{4, 2, 2};
constexpr fl::ReachKey PIECE{0, 0, 31};  // the flat-river piece under x 10, z 0

const fl::SimLevelOf LEVEL_ZERO = [](ChunkPos) { return fl::SimLevel{}; };

TEST(ReachJobs, ADueBatchBehindARunningLakeJobIsBuiltHereWithinTheTickAndGivesItsReachItsTable) {
    server::world::World world = server_test::flat_river_lake_world(9);
    fl::FluidSim fluid;
    engine::TaskPool pool("tables", 1);
    const server_test::HeldWorker held(pool);
    ASSERT_TRUE(held.holding());
    fluid.table_jobs.pool = &pool;
    fluid.table_jobs.lake_due_tick = 200;
    fluid.tick = 100;
    EXPECT_FALSE(fl::lake_tables_request(fluid.table_jobs, fluid.rivers, fluid.bodies, fluid.tick, world, LAKE_CHUNK));
    // Water leaving cells for the piece creates its reach, pending, and queues its batch.
    fl::reach_arrival(fluid.reaches, PIECE, 5000);
    fluid_test::reach_pass(fluid, world.seed, world.generator_kind);
    const fl::TableJobs& t = fluid.table_jobs;
    ASSERT_EQ(t.jobs.size(), 2u);
    EXPECT_TRUE(t.jobs[0].is_lake());
    EXPECT_EQ(t.jobs[1].tag, 1);
    EXPECT_EQ(t.jobs[1].due, 108u);
    EXPECT_EQ(t.started, 1u) << "one task at a time: the batch waits behind the lake job";
    ASSERT_FALSE(fluid.reaches.state.net.find(PIECE)->ready);

    fluid.now = 107;
    fluid_test::reach_jobs_collect(fluid, world.seed, world.generator_kind);
    EXPECT_EQ(t.jobs.size(), 2u) << "nothing due yet";
    fluid.now = 108;
    fluid_test::reach_jobs_collect(fluid, world.seed, world.generator_kind);
    EXPECT_EQ(t.ran_inline, 1u);
    EXPECT_EQ(t.waited, 0u) << "the lake job is not due and keeps running";
    EXPECT_EQ(t.started, 1u);
    ASSERT_EQ(t.jobs.size(), 1u);
    EXPECT_TRUE(t.jobs[0].is_lake());
    EXPECT_TRUE(t.running.has_value());
    EXPECT_EQ(t.pending_reach_keys, 0u);
    EXPECT_EQ(t.reach_tables_built, 1u);
    const vf::ReachRecord* r = fluid.reaches.state.net.find(PIECE);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->ready);
    EXPECT_GE(r->stage_table.size(), 2u);
    EXPECT_EQ(r->volume, 5000 + r->stage_table[1]) << "its pending water on top of its natural volume";
    EXPECT_EQ(fl::reach_ledger_error(fluid.reaches.state.net), 0);

    // The lake job falls due while its task still runs: waited for, not built again.
    fluid.now = 208;
    fluid_test::reach_jobs_collect(fluid, world.seed, world.generator_kind);
    EXPECT_TRUE(fluid.bodies.lakes.lakes.contains({0, 0}));
    EXPECT_EQ(t.waited, 1u);
    EXPECT_EQ(t.ran_inline, 1u);
    EXPECT_TRUE(t.jobs.empty());
    EXPECT_TRUE(t.results.empty());
}

TEST(ReachJobs, TheFlowAndDrawLimitOfADueReachFollowItsVolumeAgainstItsNaturalOne) {
    struct Case {
        const char* name;
        bool ready;
        std::int64_t base;
        std::vector<std::int64_t> table;
        std::int64_t volume;
        std::int64_t flow;
        std::int64_t draw_limit;
    };
    const Case cases[] = {
        {"pending", false, 300, {}, 0, 300, 300},
        {"above: the excess drains in proportion", true, 100, {2000, 1000}, 1500, 150, 400},
        {"above, rounded up", true, 100, {2000, 1000}, 1001, 101, 101},
        {"below: its share", true, 100, {2000, 1000}, 500, 50, 50},
        {"far below: a sixteenth of its flow", true, 100, {200000, 100000}, 20, 6, 6},
        {"below a sixteenth: what it holds", true, 100, {200000, 100000}, 3, 3, 3},
        {"empty", true, 100, {2000, 1000}, 0, 0, 0},
        {"no natural level: its own flow stands for it", true, 100, {}, 300, 300, 300},
        {"no flow of its own", true, 0, {}, 50, 50, 0},
    };
    for (const Case& c : cases) {
        vf::ReachRecord r;
        r.ready = c.ready;
        r.base = c.base;
        r.stage_table = c.table;
        r.volume = c.volume;
        r.drawn = 7;
        r.delivered = 9;
        r.delivered_flag = true;
        r.outside_change = true;
        r.diverted = 4;
        fl::reach_set_flow(r);
        EXPECT_EQ(r.flow, c.flow) << c.name;
        EXPECT_EQ(r.draw_limit, c.draw_limit) << c.name;
        EXPECT_EQ(r.drawn, 0) << c.name;
        EXPECT_EQ(r.delivered, 0) << c.name;
        EXPECT_FALSE(r.delivered_flag || r.outside_change || r.diverted.has_value()) << c.name;
    }
    // Below its natural volume a reach never passes on more than it holds, nor less than a
    // sixteenth of its own flow while it holds that much.
    for (std::int64_t v = 1; v < 1000; v += 37) {
        vf::ReachRecord r;
        r.ready = true;
        r.base = 4000;
        r.stage_table = {90000, 60000};
        r.volume = v;
        fl::reach_set_flow(r);
        EXPECT_LE(r.flow, v);
        EXPECT_GE(r.flow, std::min<std::int64_t>(4000 / 16, v));
    }
}

TEST(ReachJobs, AReachAboveItsNaturalVolumeDrainsBackToItAndRetiresWithTheLedgerExact) {
    fl::FluidSim fluid;
    vf::ReachNet& net = fluid.reaches.state.net;
    net.base_overrides[PIECE] = 100;
    vf::ReachRecord rec;
    rec.ready = true;
    rec.stage_table = {2000, 1000};
    rec.volume = 1800;
    rec.upstream_points = {{{0, 0, 32}, 100}};  // its natural inflow, from a piece without a reach
    net.insert(PIECE, rec);
    net.ledger[vf::L_CREATED] = 1800;
    // With its flow held at its own, it would keep its excess for ever.
    std::uint64_t back_at = 0;
    for (std::uint64_t t = 1; t < 400 && !net.records.empty(); ++t) {
        fluid.tick = fluid.now = t;
        fluid_test::reach_jobs_upkeep(fluid, nullptr, 0, voxel_core::worldgen::WorldgenKind::Flat, {}, LEVEL_ZERO);
        fl::reach_network_step(fluid.reaches, 0, voxel_core::worldgen::WorldgenKind::Flat, t);
        ASSERT_EQ(fl::reach_ledger_error(net), 0) << t;
        if (back_at == 0 && !net.records.empty() && net.records[0].volume == 1000) back_at = t;
        if (!net.records.empty()) {
            ASSERT_GE(net.records[0].volume, 1000) << t;
        }
    }
    EXPECT_GT(back_at, 0u);
    EXPECT_LT(back_at, 100u);
    EXPECT_TRUE(net.records.empty()) << "at rest in its generated state, it retired";
    EXPECT_EQ(net.ledger[vf::L_RETIRED], 1000);
}

// Two closed river chunks along a backed-up reach, one of them sea: only the other is filled.
TEST(ReachJobs, ABackedUpReachFillsTheClosedRiverChunksAlongItButNeverASeaChunk) {
    server::world::World world(9, voxel_core::worldgen::WorldgenKind::FlatRiver,
                               std::make_shared<server::world::WorldgenColumns>());
    server_test::insert_generated_chunks(world, {0, 1, -1}, {0, 1, 0});
    const auto along = server::streaming::reach_chunks(world, PIECE);
    ASSERT_EQ(along.size(), 2u);
    const ChunkPos sea = along[0];
    const ChunkPos river = along[1];
    world.chunks.at(sea).fluid->all_sea = true;

    fl::FluidSim fluid;
    fluid.tick = fluid.now = 50;
    vf::ReachRecord rec;
    rec.ready = true;
    rec.base = 100;
    rec.stage_table = {2000, 1000};
    rec.volume = 1499;  // at the threshold 1000 + (2000 - 1000) / 2 it does not back up yet
    fluid.reaches.state.net.insert(PIECE, rec);
    fluid.reaches.couplings.backwater.push_back({PIECE, 0, 60});
    const std::vector<std::uint32_t> labels{0};
    const fl::RegionView regions{false, 0, labels};
    const auto upkeep = [&] {
        fluid_test::reach_jobs_upkeep(fluid, &world, world.seed, world.generator_kind, regions, LEVEL_ZERO);
    };
    upkeep();
    EXPECT_TRUE(fluid.reaches.backwater_claimed.empty());
    EXPECT_EQ(fluid.reaches.backwater_excess_max, 499);

    fluid.reaches.state.net.find(PIECE)->volume = 1501;
    upkeep();
    EXPECT_EQ(fluid.reaches.backwater_openings, 1u);
    EXPECT_FALSE(fluid.sea_chunks.contains(sea));
    EXPECT_EQ(fluid.cells.find_chunk(sea), nullptr);
    EXPECT_TRUE(fluid.cells.find_chunk(river) != nullptr || fluid.openings.deferred_keys.contains(river) ||
                !fluid.rivers.waiting_chunks.empty())
        << "the river chunk is opened, deferred or waits for its tables";
    upkeep();
    EXPECT_EQ(fluid.reaches.backwater_openings, 1u) << "a claimed chunk is not chosen again";

    // The mark runs out: nothing backs up any more.
    fluid.now = 60;
    upkeep();
    EXPECT_TRUE(fluid.reaches.couplings.backwater.empty());
}

TEST(ReachJobs, PieceStatesAreRecomputedOnlyWhenLinksStatesOrRegionsChange) {
    fl::FluidSim fluid;
    fl::ReachWorld& r = fluid.reaches;
    r.river_courses[PIECE] = {{0, 0, 62}, {0, -1, 62}};
    r.state.reach_links = {{PIECE, 0, 0}, {PIECE, 0, -1}};
    r.state.net.piece_states[PIECE] = fl::PIECE_PASSTHROUGH;
    const std::vector<std::uint32_t> labels{0};
    const fl::SimLevelOf far = [](ChunkPos) { return fl::SimLevel{10, 0}; };
    const auto upkeep = [&](const fl::RegionView& regions) {
        fluid_test::reach_jobs_upkeep(fluid, nullptr, 0, voxel_core::worldgen::WorldgenKind::Flat, regions, far);
    };
    const fl::RegionView near{true, 12, labels};
    const fl::RegionView narrow{true, 4, labels};

    upkeep(near);
    EXPECT_EQ(r.piece_recomputes, 1u);
    EXPECT_TRUE(r.piece_state_changes.empty()) << "carried and within the radius: passes through";
    upkeep(near);
    EXPECT_EQ(r.piece_recomputes, 2u) << "a reach passing through is looked at every tick";

    upkeep(narrow);
    EXPECT_EQ(r.piece_recomputes, 3u);
    EXPECT_EQ(r.state.net.piece_states.at(PIECE), fl::PIECE_PAUSED);
    EXPECT_EQ(r.piece_state_changes, std::vector<fl::ReachKey>{PIECE});
    for (int i = 0; i < 3; ++i) upkeep(narrow);
    EXPECT_EQ(r.piece_recomputes, 3u) << "all paused, nothing changed: no recompute";
    EXPECT_TRUE(r.piece_state_changes.empty());

    r.state.reach_links.erase({PIECE, 0, -1});
    upkeep(narrow);
    EXPECT_EQ(r.piece_recomputes, 4u) << "a link left";
    EXPECT_EQ(r.state.net.piece_states.at(PIECE), fl::PIECE_PAUSED) << "not carried: the state stays";
    upkeep(narrow);
    EXPECT_EQ(r.piece_recomputes, 4u);
    upkeep(near);
    EXPECT_EQ(r.piece_recomputes, 5u) << "the radius changed";
}

// The reaches the sea revert and river materialisation list are taken up by the reach phase: a
// missing one the generator has a piece for is created pending with its table queued; a listed
// one the network holds has its table built again, which leaves out the columns materialised now
// and keeps its water. Unknown and absent keys change nothing, and both lists end empty.
TEST(ReachJobs, ListedReachesAreCreatedOrGivenTheirTablesAgainAndTheListsEmptied) {
    server::world::World world = server_test::flat_river_lake_world(9);
    fl::FluidSim fluid;
    vf::ReachNet& net = fluid.reaches.state.net;
    const fl::TableJobs& t = fluid.table_jobs;
    const fl::ReachKey other{0, 0, 30};
    const fl::ReachKey unknown{77, 77, 3};
    ASSERT_NE(voxel_core::worldgen::reach_segment(world.seed, world.generator_kind, other).index(), 0u);
    ASSERT_EQ(voxel_core::worldgen::reach_segment(world.seed, world.generator_kind, unknown).index(), 0u);
    fluid.tick = fluid.now = 100;
    fl::reach_arrival(fluid.reaches, PIECE, 5000);
    fluid_test::reach_pass(fluid, world.seed, world.generator_kind);
    fluid.now = 108;
    fluid_test::reach_jobs_collect(fluid, world.seed, world.generator_kind);
    const vf::ReachRecord* r = net.find(PIECE);
    ASSERT_TRUE(r != nullptr && r->ready);
    ASSERT_GE(r->columns.size(), 2u);
    const std::vector<vf::ReachColumn> columns = r->columns;
    const std::vector<std::int64_t> table = r->stage_table;
    const std::int64_t volume = r->volume;
    const std::uint64_t created = fluid.reaches.created;

    // A column of the piece is materialised now; the piece listed both ways, beside keys that
    // change nothing.
    fluid.reaches.state.reach_links.insert({PIECE, columns[0].x, columns[0].z});
    fluid.now = 120;
    fluid.rivers.reach_refresh_keys = {PIECE, other, unknown};
    fluid.rivers.reach_missing_keys = {unknown, other, PIECE};
    fluid_test::reach_jobs_upkeep(fluid, nullptr, world.seed, world.generator_kind, {}, LEVEL_ZERO);
    EXPECT_TRUE(fluid.rivers.reach_refresh_keys.empty());
    EXPECT_TRUE(fluid.rivers.reach_missing_keys.empty());
    EXPECT_EQ(net.find(unknown), nullptr);
    const vf::ReachRecord* made = net.find(other);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->ready);
    EXPECT_EQ(made->pending_mass, 0);
    EXPECT_EQ(fluid.reaches.created, created + 1);
    ASSERT_EQ(t.jobs.size(), 1u);
    EXPECT_EQ(t.jobs[0].keys, (std::vector<fl::ReachKey>{other, PIECE}));
    EXPECT_EQ(t.jobs[0].due, 128u);

    // Listed again before its batch was applied: that batch serves it.
    fluid.rivers.reach_refresh_keys = {PIECE};
    fluid_test::reach_jobs_upkeep(fluid, nullptr, world.seed, world.generator_kind, {}, LEVEL_ZERO);
    EXPECT_EQ(t.jobs.size(), 1u);

    fluid.now = 128;
    fluid_test::reach_jobs_collect(fluid, world.seed, world.generator_kind);
    EXPECT_TRUE(t.jobs.empty());
    r = net.find(PIECE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->volume, volume) << "a ready reach keeps its water";
    EXPECT_EQ(r->columns, std::vector<vf::ReachColumn>(columns.begin() + 1, columns.end()));
    for (std::size_t j = 0; j < std::min(table.size(), columns[0].profile.size()); ++j) {
        EXPECT_EQ(r->stage_table[j], table[j] - columns[0].profile[j]) << "stage " << j;
    }
    EXPECT_TRUE(net.find(other)->ready);
    EXPECT_EQ(fl::reach_ledger_error(net), 0);
}

}  // namespace

namespace {

// A bank dug beside the flat-river channel materialises the piece {1, 0, 27}; the next reach
// phase creates the reach of the piece flowing into it, {1, 0, 26}, pending with its table
// queued, once: water arriving from upstream is booked to that reach from then on.
TEST(ReachJobs, AMaterialisedRiverPieceHasTheReachFlowingIntoItCreatedOnce) {
    constexpr fl::ReachKey MATERIALISED{1, 0, 27};
    constexpr fl::ReachKey UPSTREAM{1, 0, 26};
    server::world::World world = server_test::flat_river_world(9, {3, 0, 3}, {5, 2, 5});
    ASSERT_EQ(voxel_core::worldgen::reach_upstream(world.seed, world.generator_kind, MATERIALISED),
              std::vector<fl::ReachKey>{UPSTREAM});
    fl::FluidSim fluid;
    fluid.tick = fluid.now = 100;
    const voxel_core::BlockPos trench{140, 63, 133};
    ASSERT_TRUE(world.set_block(trench, voxel_core::blocks::AIR).has_value());
    fl::sea_block_edit(fluid, world, trench, false);
    ASSERT_TRUE(fluid.generated_chunks.contains({4, 1, 4}));
    vf::ReachNet& net = fluid.reaches.state.net;
    EXPECT_EQ(net.piece_states.at(MATERIALISED), fl::PIECE_RESOLVE);

    const std::vector<std::uint32_t> labels{0};
    const fl::RegionView regions{false, 0, labels};
    const auto upkeep = [&] { fluid_test::reach_jobs_upkeep(fluid, &world, world.seed, world.generator_kind, regions, LEVEL_ZERO); };
    upkeep();
    const vf::ReachRecord* up = net.find(UPSTREAM);
    ASSERT_NE(up, nullptr) << "the upstream piece's reach is made in play";
    EXPECT_FALSE(up->ready);
    EXPECT_FALSE(net.piece_states.contains(MATERIALISED)) << "resolved: natural again";
    EXPECT_EQ(fluid.reaches.points_resolved, 1u);
    const std::uint64_t created = fluid.reaches.created;
    upkeep();
    EXPECT_EQ(fluid.reaches.created, created) << "resolved once";
    EXPECT_EQ(fluid.reaches.points_resolved, 1u);

    // Its table comes with its job, and the network's ledger stays exact.
    fluid.now = 100 + fl::REACH_TABLE_DELAY;
    fluid_test::reach_jobs_collect(fluid, world.seed, world.generator_kind);
    ASSERT_TRUE(net.find(UPSTREAM) != nullptr && net.find(UPSTREAM)->ready);
    EXPECT_EQ(fl::reach_ledger_error(net), 0);
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

}  // namespace

namespace {

// On the default world (terrain-v5): the bank beside a river column, dug out at the river's
// level, materialises the river chunk; the next reach phase creates the reaches of the pieces
// flowing into it, the water runs into the dug cell, and every unit stays booked.
TEST(ReachJobs, ABankDugBesideATerrainV5RiverMakesItsUpstreamReachesAndTheWaterRunsIn) {
    server::world::World world{42, voxel_core::worldgen::WorldgenKind::TerrainV5,
                               std::make_shared<server::world::WorldgenColumns>()};
    const auto dig = server_test::v5_river_bank(world);
    ASSERT_TRUE(dig.has_value()) << "no terrain-v5 river bank near the origin";
    const ChunkPos chunk = dig->chunk;
    const std::optional<voxel_core::BlockPos> bank = dig->cell;
    const std::optional<fl::ReachKey> piece = dig->piece;
    server_test::insert_generated_chunks(world, {chunk.x - 1, chunk.y - 1, chunk.z - 1}, {chunk.x + 1, chunk.y + 1, chunk.z + 1});

    fl::FluidSim fluid;
    ASSERT_TRUE(world.set_block(*bank, voxel_core::blocks::AIR).has_value());
    fl::sea_block_edit(fluid, world, *bank, false);
    ASSERT_TRUE(fluid.generated_chunks.contains(chunk)) << "the dig materialised the river chunk";
    const std::vector<std::uint32_t> labels{0};
    const fl::RegionView regions{false, 0, labels};
    fluid_test::reach_jobs_upkeep(fluid, &world, world.seed, world.generator_kind, regions, LEVEL_ZERO);
    for (const fl::ReachKey& up : voxel_core::worldgen::reach_upstream(world.seed, world.generator_kind, *piece)) {
        EXPECT_NE(fluid.reaches.state.net.find(up), nullptr) << "an upstream reach of the dug piece is made in play";
    }
    EXPECT_EQ(fl::reach_ledger_error(fluid.reaches.state.net), 0);
    server_test::tick_until_wet(fluid, world, *bank, 64);
    EXPECT_GT(fluid.cells.mass_at(*bank), 0) << "the river's water ran into the dug bank";
    EXPECT_EQ(fl::mass_error(fluid), 0);
    EXPECT_EQ(fl::reach_ledger_error(fluid.reaches.state.net), 0);
}

}  // namespace

}  // namespace server_fluids_reach_jobs_test
