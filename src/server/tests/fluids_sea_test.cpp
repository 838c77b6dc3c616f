// The sea's books on a flat-coast world (sea from its bed at 53 up to 62 at x < 0, land at
// x >= 0): materialising a sea chunk, the edit hook, the face pinning budget and its cursor, and
// the revert's quiet time, batches and exact-match rule.
#include <memory>

#include <gtest/gtest.h>

#include "server/fluids/changes.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/bodies/sea_revert.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/bodies/lake_persist.hpp"
#include "server/fluids/reaches/reach_persist.hpp"
#include "server/tests/fluid_views.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/fluid/generated.hpp"

namespace server_fluids_sea_test {

namespace {

using server::fluids::FluidSim;
using server::fluids::RevertKey;
using server::fluids::Unmaterialised;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using voxel_core::worldgen::WorldgenKind;
namespace fl = server::fluids;
namespace blocks = voxel_core::blocks;

constexpr std::uint64_t SEED = 42;

struct Coast {
    server::world::World world{SEED, WorldgenKind::FlatCoast, std::make_shared<server::world::WorldgenColumns>()};
    FluidSim fluid;

    Coast() { server_test::insert_generated_chunks(world, {-6, 1, -1}, {1, 2, 0}); }
    // The cell's block changed as an edit does it, then the hook.
    void edit(BlockPos p, voxel_core::BlockId block) {
        const auto before = world.set_block(p, block);
        ASSERT_TRUE(before.has_value());
        ASSERT_NE(voxel_core::block_is_solid(*before), voxel_core::block_is_solid(block));
        fl::sea_block_edit(fluid, world, p, voxel_core::block_is_solid(block));
    }
    // What the cell step leaves of chunks whose water came to rest.
    void settle() {
        for (auto& [k, chunk] : fluid.cells.chunks) chunk.activity.reset();
    }
    std::uint16_t generated_at(BlockPos p) const {
        return voxel_core::fluid::generated_mass(62, p.y);
    }
};

TEST(SeaRoom, BooksEveryPlacedUnitAndQueuesTheChunkForItsRevert) {
    Coast c;
    const ChunkPos sea{-1, 1, 0};
    EXPECT_EQ(fl::unmaterialised_water_kind(c.fluid.cells, c.world, sea), Unmaterialised::Sea);
    EXPECT_EQ(fl::unmaterialised_water_kind(c.fluid.cells, c.world, {0, 1, 0}), Unmaterialised::None) << "land";
    EXPECT_EQ(fl::unmaterialised_water_kind(c.fluid.cells, c.world, {-1, 2, 0}), Unmaterialised::None) << "above the sea";
    c.fluid.tick = 40;
    ASSERT_TRUE(fl::sea_room(c.fluid, c.world, sea));
    // Ten wet layers, 53..62, each column 10 cells of 4096 + 82 d.
    const std::uint64_t column = 10 * 4096 + 82 * 45;
    EXPECT_EQ(c.fluid.bodies.materialised_mass, 1024 * column);
    EXPECT_EQ(c.fluid.bodies.sea_base, 1024 * column);
    EXPECT_EQ(static_cast<std::uint64_t>(c.fluid.cells.total_mass()), 1024 * column);
    EXPECT_EQ(fl::mass_error(c.fluid), 0);
    EXPECT_TRUE(c.fluid.sea_chunks.contains(sea));
    const auto& entry = c.fluid.bodies.revert_entries.at(RevertKey::sea(sea));
    EXPECT_EQ(entry.due, 40u + 256u);
    EXPECT_EQ(c.fluid.bodies.revert_schedule.size(), 1u);
    // Materialised once: a second call changes nothing.
    EXPECT_FALSE(fl::sea_room(c.fluid, c.world, sea));
    EXPECT_EQ(c.fluid.bodies.materialised, 1u);
}

// A crater blown into the sea bed fills from the sea, whose cells the sea pass keeps at their
// targets; the account holds the generated mass of the sea's cells, not the crater's water below
// the bed. A restart, whose loaded sea chunk gives the account again, finds the figure the save
// held.
TEST(SeaRoom, ASeaChunkWithWaterBelowItsBedSavedAndLoadedAgainGivesTheAccountTheSavedFigure) {
    Coast c;
    fl::sync_loaded_chunks(c.fluid, c.world);
    const ChunkPos sea{-1, 1, 0};
    ASSERT_TRUE(fl::sea_room(c.fluid, c.world, sea));
    const BlockPos crater{-20, 51, 5};
    for (const BlockPos p : {BlockPos{-20, 52, 5}, crater}) {
        server::world::ChunkChanges changes;
        server::world::apply_block_edit(c.world, changes, p, blocks::AIR, 0);
        const fl::ServerFluidChunks view(c.world);
        fl::apply_block_writes(fluid_test::block_writes(c.fluid), view, changes.changed_cells);
        fl::water_body_edits(c.fluid, c.world, changes);
    }
    for (int t = 0; t < 400 && c.fluid.cells.mass_at(crater) == 0; ++t) server_test::whole_fluid_tick(c.fluid, c.world);
    ASSERT_GT(c.fluid.cells.mass_at(crater), 0) << "the crater filled";
    ASSERT_EQ(fl::mass_error(c.fluid), 0);
    fl::refresh_snapshots(c.fluid.snapshot_stale, c.fluid.cells, c.world);
    server::persistence::LevelValues values;
    fl::fill_level_water(c.fluid.bodies, c.fluid.cells, values);

    Coast again;
    for (const ChunkPos k : {sea, ChunkPos{-1, 1, -1}, ChunkPos{-1, 2, 0}}) {
        if (c.world.chunks.contains(k)) again.world.chunks.insert_or_assign(k, c.world.chunks.at(k));
    }
    ++again.world.load_stats.loads;
    server::persistence::testing::LogCapture log;
    fl::restore_level_water(again.fluid.bodies, again.fluid.cells, again.world, values);
    fl::restore_level_reaches(again.fluid, again.world, values);
    fl::sync_loaded_chunks(again.fluid, again.world);
    EXPECT_EQ(again.fluid.bodies.sea_base, values.sea_base);
    EXPECT_EQ(fl::mass_error(again.fluid), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});

    // Unloaded and back within the run, the chunk takes away and gives back the same credit.
    server::world::WorldChunk left = std::move(c.world.chunks.at(sea));
    c.world.chunks.erase(sea);
    fl::sync_loaded_chunks(c.fluid, c.world);
    ASSERT_FALSE(c.fluid.sea_chunks.contains(sea));
    c.world.chunks.emplace(sea, std::move(left));
    ++c.world.load_stats.loads;
    fl::sync_loaded_chunks(c.fluid, c.world);
    EXPECT_EQ(c.fluid.bodies.sea_base, values.sea_base);
    EXPECT_EQ(c.fluid.bodies.sea_base_faults, 0u);
    EXPECT_EQ(fl::mass_error(c.fluid), 0);
}

TEST(SeaBlockEdit, OpeningsBesideTheSeaMaterialiseItAndSeaCellsKeepTheAccount) {
    Coast c;
    // A shore block dug out: the sea beside it becomes cells, the land chunk is asked for.
    c.edit({0, 60, 5}, blocks::AIR);
    EXPECT_TRUE(c.fluid.sea_chunks.contains({-1, 1, 0}));
    EXPECT_EQ(c.fluid.openings.edit_requests, (std::vector<ChunkPos>{ChunkPos{0, 1, 0}}));
    EXPECT_EQ(fl::mass_error(c.fluid), 0);

    // Water only below the opened cell: the cell below is never looked at.
    Coast below;
    const BlockPos over{-20, 63, 5};
    ASSERT_TRUE(below.world.set_block(over, blocks::STONE).has_value());
    below.edit(over, blocks::AIR);
    EXPECT_TRUE(below.fluid.sea_chunks.empty());

    // In a materialised sea chunk a placement takes the cell's generated mass off the account,
    // an opening gives it back and refills the cell.
    const BlockPos cell{-40, 55, 5};
    ASSERT_TRUE(fl::sea_room(c.fluid, c.world, voxel_core::chunk_pos_of(cell)));
    const std::uint64_t base = c.fluid.bodies.sea_base;
    const std::uint16_t g = c.generated_at(cell);
    c.edit(cell, blocks::STONE);
    EXPECT_EQ(c.fluid.bodies.sea_base, base - g);
    c.fluid.cells.set_mass_at(cell, 0);  // as the block write displaces it
    c.fluid.mass.displaced += g;
    c.edit(cell, blocks::AIR);
    EXPECT_EQ(c.fluid.bodies.sea_base, base);
    EXPECT_EQ(c.fluid.cells.mass_at(cell), g);
    EXPECT_EQ(c.fluid.bodies.clamp_in, g);
    EXPECT_EQ(fl::mass_error(c.fluid), 0);

    // An account that cannot cover a placement ends at 0 with a fault, and the edit stands.
    c.fluid.bodies.sea_base = 5;
    c.edit(cell, blocks::STONE);
    EXPECT_EQ(c.fluid.bodies.sea_base, 0u);
    EXPECT_EQ(c.fluid.bodies.sea_base_faults, 1u);
}

TEST(SeaFaces, FourFacesATickResumeAtTheCursorAndFarChunksWait) {
    Coast c;
    // Six sea chunks in a row, each with its -z face towards unmaterialised sea; one is far.
    for (int cx = -6; cx <= -1; ++cx) ASSERT_TRUE(fl::sea_room(c.fluid, c.world, {cx, 1, 0}));
    for (int cx = -6; cx <= -1; ++cx) c.fluid.bodies.sea_faces.push_back({{cx, 1, 0}, 1u << 5});
    const ChunkPos far{-5, 1, 0};
    const fl::InSimRange in_range = [&](ChunkPos k) { return k != far; };
    fl::sea_pass(c.fluid.bodies, fl::ChangedCells{c.fluid.cells, c.fluid.wire, c.fluid.snapshot_stale}, c.fluid.step,
                 c.fluid.sea_chunks, c.world, in_range);
    EXPECT_EQ(c.fluid.bodies.faces_pinned, 4u);
    ASSERT_TRUE(c.fluid.bodies.sea_cursor.has_value());
    EXPECT_EQ(*c.fluid.bodies.sea_cursor, (ChunkPos{-1, 1, 0}));
    ASSERT_EQ(c.fluid.bodies.sea_faces.size(), 2u);
    EXPECT_EQ(c.fluid.bodies.sea_faces[0].key, far);
    EXPECT_EQ(c.fluid.bodies.sea_faces[0].mask, 1u << 5) << "far chunks keep their faces";
    // The next pass starts at the cursor; a face towards a fluid chunk or land is dropped free.
    c.fluid.bodies.sea_faces.push_back({{-1, 1, 0}, 1u << 0});
    fl::sea_pass(c.fluid.bodies, fl::ChangedCells{c.fluid.cells, c.fluid.wire, c.fluid.snapshot_stale}, c.fluid.step,
                 c.fluid.sea_chunks, c.world, in_range);
    EXPECT_EQ(c.fluid.bodies.faces_pinned, 5u);
    EXPECT_FALSE(c.fluid.bodies.sea_cursor.has_value());
    ASSERT_EQ(c.fluid.bodies.sea_faces.size(), 1u);
    EXPECT_EQ(c.fluid.bodies.sea_faces[0].key, far);
    EXPECT_EQ(fl::mass_error(c.fluid), 0);
}

TEST(SeaRevert, QuietKeysRevertFourATickAndOnlyExactlyGeneratedWaterReverts) {
    Coast c;
    // Chunks that share no face, so that each reverts alone.
    const std::vector<ChunkPos> seas{{-6, 1, 0}, {-4, 1, 0}, {-2, 1, 0}, {-5, 1, -1}, {-3, 1, -1}, {-1, 1, -1}};
    for (const ChunkPos k : seas) ASSERT_TRUE(fl::sea_room(c.fluid, c.world, k));
    c.settle();
    const std::uint64_t placed = c.fluid.bodies.materialised_mass;

    // One chunk touched at tick 100 waits until 356; another holds one unit too much.
    fl::revert_touch(c.fluid.bodies, c.fluid.sea_chunks, c.fluid.generated_chunks, c.fluid.cells, seas[0], 100);
    const BlockPos odd{-1 * 32 + 3, 40, -1 * 32 + 7};
    c.fluid.cells.set_mass_at(odd, static_cast<std::uint16_t>(c.fluid.cells.mass_at(odd) + 1));
    c.fluid.mass.poured += 1;
    c.settle();

    c.fluid.tick = 255;
    fl::sea_revert(c.fluid, c.world, false, nullptr);
    EXPECT_EQ(c.fluid.bodies.checks, 0u) << "not quiet for 256 ticks yet";
    c.fluid.tick = 256;
    fl::sea_revert(c.fluid, c.world, false, nullptr);
    EXPECT_EQ(c.fluid.bodies.checks, 4u) << "4 a tick; the touched key went back on the schedule";
    c.fluid.tick = 257;
    fl::sea_revert(c.fluid, c.world, false, nullptr);
    EXPECT_EQ(c.fluid.bodies.checks, 5u);
    EXPECT_EQ(c.fluid.bodies.reverted, 4u);
    // Its check finds the unit and keeps it waiting 256 ticks.
    const fl::RevertEntry& odd_entry = c.fluid.bodies.revert_entries.at(RevertKey::sea(ChunkPos{-1, 1, -1}));
    EXPECT_EQ(odd_entry.status, fl::RevertStatus::NotReady);
    EXPECT_EQ(odd_entry.code, 3u);
    EXPECT_EQ(odd_entry.detail, 6u);
    EXPECT_EQ(odd_entry.due, 257u + 256u);
    EXPECT_TRUE(c.fluid.sea_chunks.contains(seas[0]));
    c.fluid.tick = 356;
    fl::sea_revert(c.fluid, c.world, false, nullptr);
    EXPECT_EQ(c.fluid.bodies.reverted, 5u);

    // What reverted left the store, the account and the wire; its clients get it whole again.
    EXPECT_EQ(c.fluid.sea_chunks, (std::set<ChunkPos>{ChunkPos{-1, 1, -1}}));
    EXPECT_EQ(c.fluid.cells.chunks.size(), 1u);
    EXPECT_EQ(c.fluid.bodies.resend_chunks.size(), 5u);
    EXPECT_EQ(c.fluid.bodies.sea_base, placed / 6);
    EXPECT_EQ(c.fluid.bodies.reverted_mass, placed - placed / 6);
    EXPECT_EQ(fl::mass_error(c.fluid), 0);
    EXPECT_EQ(fl::unmaterialised_water_kind(c.fluid.cells, c.world, seas[1]), Unmaterialised::Sea);
}

TEST(SeaRevert, ASeaChunkLoadedWithSavedWaterIsWatchedAgainAndBookedAsSea) {
    Coast first;
    const ChunkPos sea{-2, 1, 0};
    ASSERT_TRUE(fl::sea_room(first.fluid, first.world, sea));
    const voxel_core::RegionCells saved = fl::fluid_chunk_to_save(first.fluid.cells, sea);

    Coast c;
    c.world.chunks.at(sea).fluid_snapshot = saved;
    fl::sync_loaded_chunks(c.fluid, c.world);
    EXPECT_TRUE(c.fluid.sea_chunks.contains(sea));
    EXPECT_EQ(c.fluid.mass.poured, 0u);
    EXPECT_EQ(c.fluid.bodies.materialised_mass, first.fluid.bodies.materialised_mass);
    EXPECT_EQ(c.fluid.bodies.sea_base, first.fluid.bodies.sea_base);
    EXPECT_EQ(fl::mass_error(c.fluid), 0);
    c.settle();
    c.fluid.tick = 256;
    fl::sea_revert(c.fluid, c.world, false, nullptr);
    EXPECT_EQ(c.fluid.bodies.reverted, 1u);
    EXPECT_EQ(c.fluid.bodies.sea_base, 0u);
    EXPECT_EQ(fl::mass_error(c.fluid), 0);
}

TEST(SeaLoads, SavedChunksLeavingAndEnteringInOneLookMoveTheirWaterAndAReturnIsInstalledAgain) {
    Coast first;
    const ChunkPos gone{-2, 1, 0};
    const ChunkPos later{-3, 1, 0};
    ASSERT_TRUE(fl::sea_room(first.fluid, first.world, gone));
    ASSERT_TRUE(fl::sea_room(first.fluid, first.world, later));

    Coast c;
    c.world.chunks.at(gone).fluid_snapshot = fl::fluid_chunk_to_save(first.fluid.cells, gone);
    c.world.chunks.at(later).fluid_snapshot = fl::fluid_chunk_to_save(first.fluid.cells, later);
    server::world::WorldChunk arriving = std::move(c.world.chunks.at(later));
    c.world.chunks.erase(later);
    fl::sync_loaded_chunks(c.fluid, c.world);
    ASSERT_NE(c.fluid.cells.find_chunk(gone), nullptr);
    ASSERT_EQ(c.fluid.cells.find_chunk(later), nullptr);
    const auto held = static_cast<std::uint64_t>(c.fluid.cells.total_mass());
    ASSERT_GT(held, 0u);

    // One chunk leaves as another arrives: the look sees both.
    server::world::WorldChunk left = std::move(c.world.chunks.at(gone));
    c.world.chunks.erase(gone);
    c.world.chunks.emplace(later, std::move(arriving));
    ++c.world.load_stats.loads;  // as the arrival's load counts it
    fl::sync_loaded_chunks(c.fluid, c.world);
    EXPECT_EQ(c.fluid.cells.find_chunk(gone), nullptr);
    EXPECT_NE(c.fluid.cells.find_chunk(later), nullptr);
    EXPECT_EQ(c.fluid.mass.unloaded, held);
    const auto arrived = static_cast<std::uint64_t>(c.fluid.cells.total_mass());
    EXPECT_GT(arrived, 0u);

    // Back with its saved water: installed once more, not taken for a chunk already seen.
    c.world.chunks.emplace(gone, std::move(left));
    fl::sync_loaded_chunks(c.fluid, c.world);
    ASSERT_NE(c.fluid.cells.find_chunk(gone), nullptr);
    EXPECT_EQ(static_cast<std::uint64_t>(c.fluid.cells.total_mass()), held + arrived);
}

}  // namespace

}  // namespace server_fluids_sea_test
