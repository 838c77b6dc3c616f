// The flat-river lake (centre (128, 64), radius 24, rim 71) as fluid cells: a trench dug from its
// shore materialises the lake chunk beside it at the lake's level, the lake hands that water
// over, the trench fills through fluid ticks, and a lake whose mass falls an eighth of a level
// below its level steps down, which the world's lake levels and the clients' queue follow.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "server/fluids/changes.hpp"
#include "server/fluids/rivers/ghost_faces.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/tests/generated_world.hpp"
#include "server/tests/lake_tables.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server_fluids_lake_test {

namespace {

namespace fl = server::fluids;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr std::uint64_t SEED = 9;

server::world::World lake_world() { return server_test::flat_river_lake_world(SEED); }

// The lake's tables built, then the lake drawn down level by level to its floor at 66, below all
// the water of chunk (4, 2, 2), and the world's records told.
void draw_lake_to_its_floor(fl::FluidSim& fluid, server::world::World& world) {
    server_test::build_lake_tables(fluid, world);
    auto& lake = fluid.bodies.lakes.lakes.at({0, 0});
    lake.mass = lake.volumes[5];
    for (int i = 0; i < 8; ++i) fl::lake_pass(fluid.bodies, fluid.cells, world);
    ASSERT_EQ(lake.level_index, 5u);
    ASSERT_EQ(lake.chunk_tables.at({4, 2, 2}).at(5), 0) << "the chunk holds no water at the lake's floor";
}

constexpr ChunkPos DRY_CHUNK{4, 2, 2};

// The lake drawn down to its floor, then its chunk (4, 2, 2) opened under its level: it holds no
// water.
void open_dry_chunk(fl::FluidSim& fluid, server::world::World& world) {
    ASSERT_NO_FATAL_FAILURE(draw_lake_to_its_floor(fluid, world));
    fl::sync_loaded_chunks(fluid, world);
    ASSERT_TRUE(fl::sea_room(fluid, world, DRY_CHUNK));
    fl::materialise_waiting_chunks(fluid, world);
}

TEST(LakeWater, ATrenchFromTheShoreMaterialisesTheLakeChunkAndFillsAndTheLevelFollowsTheMass) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    const ChunkPos lake_chunk{4, 2, 2};
    ASSERT_EQ(fl::unmaterialised_water_kind(fluid.cells, world, lake_chunk), fl::Unmaterialised::Generated);

    // The shore at x 153 (outside the basin), beside the lake's rim cell at x 152.
    const BlockPos trench{153, 71, 64};
    ASSERT_TRUE(voxel_core::block_is_solid(*world.block_at(trench)));
    ASSERT_TRUE(world.set_block(trench, voxel_core::blocks::AIR).has_value());
    server_test::build_lake_tables(fluid, world);
    fl::sea_block_edit(fluid, world, trench, false);
    ASSERT_TRUE(fluid.generated_chunks.contains(lake_chunk));
    EXPECT_FALSE(fluid.sea_chunks.contains(lake_chunk));
    const auto& lake = fluid.bodies.lakes.lakes.at({0, 0});
    EXPECT_EQ(lake.level_index, 0u);
    EXPECT_FALSE(lake.chunk_tables.contains(lake_chunk));
    EXPECT_EQ(lake.mass, lake.volumes[0]) << "what the chunk held left the lake with its table";
    EXPECT_GT(fluid.bodies.lake_in, 0u);
    EXPECT_EQ(static_cast<std::uint64_t>(fluid.cells.total_mass()), fluid.bodies.lake_in);
    EXPECT_EQ(fluid.cells.mass_at({152, 71, 64}), 4096) << "the rim cell holds a full cell";
    EXPECT_EQ(fluid.cells.mass_at({152, 72, 64}), 0);
    EXPECT_EQ(fluid.cells.mass_at({152, 67, 64}), 4096 + 4 * 82);
    EXPECT_EQ(fl::mass_error(fluid), 0);

    // The water runs into the trench.
    server_test::tick_until_wet(fluid, world, trench, 40);
    EXPECT_GT(fluid.cells.mass_at(trench), 0);
    EXPECT_EQ(fl::mass_error(fluid), 0);

    // An eighth of a level's water below the rim's volume, and one unit more: down one level.
    auto& entry = fluid.bodies.lakes.lakes.at({0, 0});
    const std::int64_t eighth = (entry.volumes[0] - entry.volumes[1]) >> 3;
    entry.mass = entry.volumes[0] - eighth;
    fl::lake_pass(fluid.bodies, fluid.cells, world);
    EXPECT_EQ(entry.level_index, 0u);
    EXPECT_TRUE(fluid.bodies.lake_broadcast.empty());
    entry.mass -= 1;
    fl::lake_pass(fluid.bodies, fluid.cells, world);
    EXPECT_EQ(entry.level_index, 1u);
    ASSERT_EQ(fluid.bodies.lake_broadcast.size(), 1u);
    EXPECT_EQ(fluid.bodies.lake_broadcast[0], (voxel_core::fluid::LakeLevelChange{0, 0, 70}));
    EXPECT_EQ(world.lake_levels.at({0, 0}), 70);
    EXPECT_EQ(world.chunk_at({3, 2, 1})->fluid->water.lakes.at(0).level, 70);
    EXPECT_FALSE(fluid.bodies.ghost_faces_pending.empty());
}

// Water standing at the face of the materialised lake chunk, above the lake chunk beside it that
// is still generated, opens that chunk within the next prepares: the lake's water there becomes
// cells too, and every unit stays booked.
TEST(LakeWater, WaterAtTheFaceOfAClosedLakeChunkOpensIt) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    const ChunkPos materialised{4, 2, 2};
    const ChunkPos closed{3, 2, 2};
    server_test::build_lake_tables(fluid, world);
    ASSERT_TRUE(fl::sea_room(fluid, world, materialised));
    fl::materialise_waiting_chunks(fluid, world);
    ASSERT_EQ(fl::unmaterialised_water_kind(fluid.cells, world, closed), fl::Unmaterialised::Generated);
    // On the chunk's -x face, well above the lake's level.
    const BlockPos face{128, 80, 70};
    ASSERT_FALSE(voxel_core::block_is_solid(*world.block_at(face)));
    ASSERT_FALSE(voxel_core::block_is_solid(*world.block_at({127, 80, 70})));
    fluid.cells.set_mass_at(face, 4096);
    fluid.mass.poured += 4096;
    const fl::ServerFluidChunks view(world);
    const std::vector<std::uint32_t> labels{0};
    const fl::RegionView regions{false, 0, labels};
    const fl::SimLevelOf level_of = [](ChunkPos) { return fl::SimLevel{}; };
    for (int t = 0; t < 4 && !fluid.generated_chunks.contains(closed); ++t) {
        fl::fluid_tick(fluid, view, regions, level_of, nullptr, &world);
    }
    EXPECT_TRUE(fluid.generated_chunks.contains(closed)) << "the opening materialised the lake chunk beside it";
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// A lake standing one level below its rim, part of the way back up: a chunk opened now takes
// its share of the water above the lake's level in the cells above it, so the rest of the lake
// stands as far between its two levels and its level does not move.
TEST(LakeWater, AChunkOpenedWhileTheLakeStandsBetweenTwoLevelsLeavesTheRestBetweenThem) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    server_test::build_lake_tables(fluid, world);
    auto& lake = fluid.bodies.lakes.lakes.at({0, 0});
    const auto between = [&lake] {
        const std::int64_t layer = lake.volumes[0] - lake.volumes[1];
        return static_cast<double>(lake.mass - lake.volumes[1]) / static_cast<double>(layer);
    };
    // Down one level, then a third of the layer back.
    lake.mass = lake.volumes[1] + (lake.volumes[0] - lake.volumes[1]) / 3;
    lake.level_index = 1;
    const double before = between();
    const std::uint64_t changes = fluid.bodies.lakes.level_changes;
    ASSERT_TRUE(fl::sea_room(fluid, world, {4, 2, 2}));
    fl::materialise_waiting_chunks(fluid, world);
    ASSERT_TRUE(fluid.generated_chunks.contains({4, 2, 2}));
    EXPECT_EQ(lake.level_index, 1u);
    EXPECT_EQ(fluid.bodies.lakes.level_changes, changes);
    EXPECT_NEAR(between(), before, 0.02) << "the rest of the lake stands as far between its levels";
    EXPECT_GT(fluid.cells.mass_at({152, 71, 64}), 0) << "the cell above the level holds the chunk's share";
    EXPECT_EQ(fluid.cells.mass_at({152, 72, 64}), 0);
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// A lake drawn down to its floor, below all of a chunk's water: the chunk opened now holds none,
// and its levels are published all 0 all the same, so that a client the chunk is framed for
// later is sent them and not the chunk's generated water, which the lake's next rise would fill
// on that client alone.
TEST(LakeWater, AChunkOpenedDryUnderTheLakesLevelSendsItsEmptyLevelsToAClientComingLater) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    ASSERT_NO_FATAL_FAILURE(open_dry_chunk(fluid, world));
    const ChunkPos c = DRY_CHUNK;
    ASSERT_TRUE(fluid.generated_chunks.contains(c));
    ASSERT_EQ(fluid.cells.total_mass(), 0);
    EXPECT_EQ(fl::mass_error(fluid), 0);
    fl::build_level_frames(fluid.wire, fluid.cells, fluid.sea_chunks, fluid.generated_chunks, nullptr);
    EXPECT_TRUE(fluid.wire.level_memory.contains(c)) << "held levels keep the generated water out of its chunk frame";

    fl::FluidSession session;
    voxel_core::ChunkPosSet known;
    known.insert(c);
    std::vector<game::protocol::world_msg::FluidFrame> out;
    fl::fluid_frames_for_client(session, known, 1, c, fluid.wire, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pos, c);
    EXPECT_TRUE(out[0].full);
}

// The dry chunk idles empty well past the 64 ticks after which an empty chunk with nothing to
// refill it is freed, and stays in the store: it leaves only through its revert, which gives the
// lake its table back, so the lake counts the chunk's water again and nothing publishes levels
// for it any more. Freed early, it would read as unmaterialised while the lake still lacked its
// table, and be laid from the generator a second time.
TEST(LakeWater, AChunkOpenedDryStaysInTheStoreUntilItsRevertGivesTheLakeItsTableBack) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    ASSERT_NO_FATAL_FAILURE(open_dry_chunk(fluid, world));
    const ChunkPos c = DRY_CHUNK;
    ASSERT_EQ(fluid.cells.total_mass(), 0);
    for (int t = 0; t < 1000 && fluid.generated_chunks.contains(c); ++t) {
        ASSERT_TRUE(fluid.cells.chunks.contains(c)) << "left the store at tick " << t << " without its revert";
        server_test::whole_fluid_tick(fluid, world);
    }
    EXPECT_FALSE(fluid.generated_chunks.contains(c));
    EXPECT_EQ(fluid.bodies.reverted, 1u);
    EXPECT_TRUE(fluid.bodies.lakes.lakes.at({0, 0}).chunk_tables.contains(c));
    EXPECT_EQ(fl::unmaterialised_water_kind(fluid.cells, world, c), fl::Unmaterialised::Generated);
    EXPECT_FALSE(fluid.wire.level_memory.contains(c));
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// The dry chunk leaves the world and comes back: nothing of it was saved, so it returns
// unmaterialised, and the lake has its table again to count its water, nothing publishes levels
// for it, and opening it again hands its (no) water over as the first time did.
TEST(LakeWater, AChunkOpenedDryThatIsUnloadedAndLoadedAgainComesBackUnmaterialisedWithItsTable) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    ASSERT_NO_FATAL_FAILURE(open_dry_chunk(fluid, world));
    const ChunkPos c = DRY_CHUNK;
    server_test::whole_fluid_tick(fluid, world);
    fl::refresh_snapshots(fluid.snapshot_stale, fluid.cells, world);
    ASSERT_EQ(world.chunk_at(c)->fluid_snapshot.index(), 0u) << "no cells saved";

    server::world::WorldChunk left = std::move(world.chunks.at(c));
    world.chunks.erase(c);
    fl::sync_loaded_chunks(fluid, world);
    world.chunks.emplace(c, std::move(left));
    ++world.load_stats.loads;
    fl::sync_loaded_chunks(fluid, world);
    server_test::whole_fluid_tick(fluid, world);
    fl::build_level_frames(fluid.wire, fluid.cells, fluid.sea_chunks, fluid.generated_chunks, nullptr);
    const auto& lake = fluid.bodies.lakes.lakes.at({0, 0});
    EXPECT_EQ(fl::unmaterialised_water_kind(fluid.cells, world, c), fl::Unmaterialised::Generated);
    EXPECT_FALSE(fluid.generated_chunks.contains(c));
    EXPECT_TRUE(lake.chunk_tables.contains(c));
    EXPECT_FALSE(lake.held_tables.contains(c));
    EXPECT_FALSE(fluid.wire.level_memory.contains(c));
    EXPECT_EQ(fl::mass_error(fluid), 0);

    ASSERT_TRUE(fl::sea_room(fluid, world, c));
    EXPECT_TRUE(fluid.generated_chunks.contains(c));
    EXPECT_TRUE(lake.held_tables.contains(c));
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

TEST(GhostFaces, TheLakeRefillsBorderCellsWithinTheBudgetSharedWithTheClamps) {
    server::world::World world = lake_world();
    fl::FluidSim fluid;
    const ChunkPos c{4, 2, 2};
    server_test::build_lake_tables(fluid, world);
    ASSERT_TRUE(fl::sea_room(fluid, world, c));
    const fl::InSimRange everywhere = [](ChunkPos) { return true; };
    fl::ghost_face_pass(fluid.bodies, fluid.generated_chunks, server_test::river_cells(fluid), world, everywhere);
    EXPECT_TRUE(fluid.bodies.ghost_faces.empty()) << "every face handled once";
    EXPECT_EQ(fl::mass_error(fluid), 0);

    // A border cell beside the unmaterialised lake chunk at -z lost 500 to a drain.
    const BlockPos border{128, 70, 64};
    const std::uint16_t full = fluid.cells.mass_at(border);
    ASSERT_EQ(full, 4096 + 82);
    fluid.cells.set_mass_at(border, static_cast<std::uint16_t>(full - 500));
    fluid.mass.drained += 500;
    const std::int64_t lake_before = fluid.bodies.lakes.lakes.at({0, 0}).mass;

    // The clamps spent 3,500 of 4,096: no face starts, the cursor waits at the chunk.
    fluid.bodies.ghost_faces_pending.push_back({c, 1u << 5});
    fluid.bodies.ghost_spent = 3500;
    fl::ghost_face_pass(fluid.bodies, fluid.generated_chunks, server_test::river_cells(fluid), world, everywhere);
    EXPECT_EQ(fluid.cells.mass_at(border), full - 500);
    ASSERT_TRUE(fluid.bodies.ghost_cursor.has_value());
    EXPECT_EQ(*fluid.bodies.ghost_cursor, c);
    EXPECT_EQ(fluid.bodies.ghost_deferred, 1024u);
    EXPECT_EQ(fluid.bodies.ghost_spent, 0u);

    // The next tick the face is handled: the lake pays for the refill.
    fl::ghost_face_pass(fluid.bodies, fluid.generated_chunks, server_test::river_cells(fluid), world, everywhere);
    EXPECT_EQ(fluid.cells.mass_at(border), full);
    EXPECT_EQ(fluid.bodies.lakes.lakes.at({0, 0}).mass, lake_before - 500);
    EXPECT_EQ(fluid.bodies.lake_face_net, -500);
    EXPECT_FALSE(fluid.bodies.ghost_cursor.has_value());
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

}  // namespace

}  // namespace server_fluids_lake_test
