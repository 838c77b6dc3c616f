// Ghost states of river reaches: a registration stores the state in the world and in every
// loaded chunk the reach crosses, queues the ghost faces of the fluid chunks around them, asks
// the tile clamps to rebuild beside solver tiles, and hands each reach's latest state to the
// clients once. Stages restored from level.json are registered the same way; a registration
// has the solver tiles beside the reach scanned again.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "server/fluids/reaches/ghost_registrations.hpp"
#include "server/fluids/reaches/reach_persist.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"
#include "server/tests/fluid_views.hpp"

namespace server_fluids_ghost_registrations_test {

namespace {

namespace fl = server::fluids;
namespace wg = voxel_core::worldgen;
using server::world::RecordKey;
using voxel_core::ChunkPos;

// Flat-river piece {1, 0, 27} crosses chunk columns (4, 4) and (4, 3).
constexpr wg::ReachId PIECE{1, 0, 27};
constexpr RecordKey RECORD{1, 0, 27};
constexpr ChunkPos RIVER{4, 1, 4};

server::world::World river_world() { return server_test::flat_river_world(9, {3, 0, 3}, {5, 2, 5}); }

std::uint8_t chunk_state(const server::world::World& world, ChunkPos p) {
    const auto* e = world.chunk_at(p);
    const auto it = std::find_if(e->records.begin(), e->records.end(), [](const auto& r) { return r.key == RECORD; });
    return it == e->records.end() ? 0xEE : it->value;
}

TEST(GhostRegistration, AStateReachesTheWorldAndEveryLoadedChunkOfTheReachAndStateZeroRemovesIt) {
    server::world::World world = river_world();
    const std::vector<ChunkPos> listed = world.record_index.at(RECORD);
    ASSERT_FALSE(listed.empty());
    const std::uint64_t stamp = world.column_stamps.at(voxel_core::world::column_key({RIVER.x, RIVER.z}));

    EXPECT_EQ(fl::reservoir_ghost_chunk(world, PIECE, 2), listed.size());
    EXPECT_EQ(world.stored_records.at(RECORD), 2);
    for (const ChunkPos p : listed) EXPECT_EQ(chunk_state(world, p), 2) << p.x << "," << p.y << "," << p.z;
    EXPECT_GT(world.column_stamps.at(voxel_core::world::column_key({RIVER.x, RIVER.z})), stamp)
        << "the column's data changed";
    // The same state again changes nothing a column is built from.
    const std::uint64_t counter = world.stamp_counter;
    EXPECT_EQ(fl::reservoir_ghost_chunk(world, PIECE, 2), listed.size());
    EXPECT_EQ(world.stamp_counter, counter);

    EXPECT_EQ(fl::reservoir_ghost_chunk(world, PIECE, 0), listed.size());
    EXPECT_FALSE(world.stored_records.contains(RECORD));
    for (const ChunkPos p : listed) EXPECT_EQ(chunk_state(world, p), 0);

    // A reach no loaded chunk lists is kept in the world's map only, for chunks loaded later.
    const wg::ReachId elsewhere{40, 40, 1};
    EXPECT_EQ(fl::reservoir_ghost_chunk(world, elsewhere, 3), 0u);
    EXPECT_EQ(world.stored_records.at(RecordKey{40, 40, 1}), 3);
}

TEST(GhostRegistration, TheTicksRegistrationsQueueTheFacesAroundTheReachAndTellTheClampsBesideASolverTile) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(fl::sea_room(fluid, world, RIVER));
    ASSERT_TRUE(fluid.cells.chunks.contains(RIVER));
    fluid.bodies.ghost_faces_pending.clear();
    fluid.bodies.lakes.clamp_rebuild = false;
    fluid.rivers.ghost_registrations = {{PIECE, 1}};
    fluid.reaches.registrations = {{PIECE, 2}, {{40, 40, 1}, 255}};

    fluid_test::ghost_chunk_registrations(fluid, world);
    EXPECT_EQ(fluid.reaches.ghost_states.at(PIECE), 2) << "the network's state comes last";
    EXPECT_EQ(fluid.reaches.ghost_states.at({40, 40, 1}), 255);
    EXPECT_EQ(world.stored_records.at(RECORD), 2);
    EXPECT_EQ(fluid.reaches.registration_total, 3u);
    EXPECT_TRUE(fluid.rivers.ghost_registrations.empty());
    EXPECT_TRUE(fluid.reaches.registrations.empty());
    EXPECT_EQ(fluid.reaches.ghost_changed.size(), 2u);
    // Each listed chunk and its horizontal neighbours that are fluid chunks, all four faces.
    std::vector<ChunkPos> queued;
    for (const fl::SeaFace& f : fluid.bodies.ghost_faces_pending) {
        EXPECT_EQ(f.mask, 51);
        EXPECT_TRUE(fluid.cells.chunks.contains(f.key));
        queued.push_back(f.key);
    }
    EXPECT_NE(std::find(queued.begin(), queued.end(), RIVER), queued.end());
    EXPECT_FALSE(fluid.bodies.lakes.clamp_rebuild) << "no solver tile owns a column nearby";

    // A tile owning a column beside a chunk of the reach: the clamps rebuild.
    const std::uint32_t slot = fluid.tiles.tile_or_insert(RIVER.x + 1, RIVER.z);
    fluid.tiles.set_live(slot, 0, 60, 70, 4096);
    fluid.reaches.registrations = {{PIECE, 1}};
    fluid_test::ghost_chunk_registrations(fluid, world);
    EXPECT_TRUE(fluid.bodies.lakes.clamp_rebuild);

    // Nothing to register: nothing moves.
    fluid.bodies.ghost_faces_pending.clear();
    fluid_test::ghost_chunk_registrations(fluid, world);
    EXPECT_TRUE(fluid.bodies.ghost_faces_pending.empty());
    EXPECT_EQ(fluid.reaches.registration_total, 4u);
}

TEST(GhostRegistration, EachChangedReachIsHandedOnceWithItsLatestState) {
    fl::ReachWorld reaches;
    const wg::ReachId other{2, 0, 5};
    reaches.ghost_states = {{PIECE, 3}, {other, 0}};
    reaches.ghost_changed = {PIECE};
    // An older state of the same reach that the stream has not sent yet.
    std::set<server::streaming::ReachState> out{{PIECE, 1}, {other, 4}};
    fl::hand_reach_states(reaches, out);
    EXPECT_EQ(out, (std::set<server::streaming::ReachState>{{PIECE, 3}, {other, 4}}));
    EXPECT_TRUE(reaches.ghost_changed.empty());
    fl::hand_reach_states(reaches, out);
    EXPECT_EQ(out.size(), 2u);
}

TEST(GhostRegistration, ARegistrationHasTheSolverTilesAroundTheQueuedChunksScannedAgain) {
    namespace vs = voxel_core::fluid::surface;
    server::world::World world = river_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(fl::sea_room(fluid, world, RIVER));
    // Settled and quiet tiles: the river chunk's column, a neighbour that holds a fluid chunk,
    // one that holds none, and one two columns away.
    fluid.cells.chunks.try_emplace({RIVER.x + 1, RIVER.y, RIVER.z});
    fluid.cells.chunks.erase({RIVER.x - 1, RIVER.y, RIVER.z});
    const std::vector<vs::TileKey> tiles{{4, 4}, {5, 4}, {3, 4}, {6, 4}};
    for (const vs::TileKey& t : tiles) {
        auto own = std::make_unique<vs::TileOwnership>();
        own->settled = 1;
        own->quiet = 1;
        fluid.surface.ownership[t] = std::move(own);
    }
    fluid.reaches.registrations = {{PIECE, 2}};
    fluid_test::ghost_chunk_registrations(fluid, world);
    const auto marks = [&](vs::TileKey t) {
        const vs::TileOwnership* own = fluid.surface.record(t);
        return std::pair<int, int>{own->settled, own->quiet};
    };
    EXPECT_EQ(marks({4, 4}), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(marks({5, 4}), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(marks({3, 4}), (std::pair<int, int>{1, 1})) << "no fluid chunk there, no faces queued";
    EXPECT_EQ(marks({6, 4}), (std::pair<int, int>{1, 1}));
}

// Piece {1, 0, 27} stored at stage 2, and a second reach at stage 0 that shows its generated
// level and so registers nothing.
TEST(GhostRegistration, AStageRestoredFromLevelJsonReachesTheWorldTheChunksAndTheClients) {
    // Only the chunk column (4, 4) is loaded when the world opens; (4, 3) loads later.
    server::world::World world = server_test::flat_river_world(9, {4, 0, 4}, {4, 2, 4});
    const auto sections = base::json::parse(R"({"v": 2, "r": {"1,0,27": [20000, 2, 0, 0, 0, 0], "0,0,31": [0, 0, 0, 0, 0, 0]}})");
    ASSERT_TRUE(sections.has_value());
    server::persistence::LevelValues stored;
    stored.water.reaches = *sections;
    fl::FluidSim fluid;
    fl::restore_level_reaches(fluid, world, stored);
    const voxel_core::fluid::ReachRecord* r = fluid.reaches.state.net.find(PIECE);
    ASSERT_NE(r, nullptr) << "the record was kept";
    EXPECT_EQ(r->k, 3u);

    EXPECT_EQ(fluid.reaches.ghost_states, (std::map<wg::ReachId, std::uint8_t>{{PIECE, 2}}));
    EXPECT_EQ(world.stored_records, (std::map<RecordKey, std::uint8_t>{{RECORD, 2}}));
    EXPECT_EQ(chunk_state(world, RIVER), 2);
    EXPECT_TRUE(fluid.reaches.registrations.empty());
    server_test::insert_generated_chunks(world, {4, 1, 3}, {4, 1, 3});
    EXPECT_EQ(chunk_state(world, {4, 1, 3}), 2) << "a chunk loaded later takes the restored stage";

    std::set<server::streaming::ReachState> out;
    fl::hand_reach_states(fluid.reaches, out);
    EXPECT_EQ(out, (std::set<server::streaming::ReachState>{{PIECE, 2}}));
}

}  // namespace

}  // namespace server_fluids_ghost_registrations_test
