// A quiet column of materialised lake water goes back to the generator: a cell 151 off its
// generated mass keeps it, 150 off lets it revert, and the lake gets the chunk's table and every
// unit its cells held back.
#include <memory>

#include <gtest/gtest.h>

#include "server/fluids/ghost_faces.hpp"
#include "server/fluids/sea.hpp"
#include "server/fluids/sea_revert.hpp"
#include "server/fluids/step.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"

namespace {

namespace fl = server::fluids;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

TEST(LakeRevert, AQuietLakeColumnRevertsWithinTheCellToleranceAndTheLakeTakesItsWaterBack) {
    server::world::World world = server_test::flat_river_lake_world(9);
    fl::FluidWorld fluid;
    const ChunkPos c{4, 2, 2};
    ASSERT_TRUE(fl::sea_room(fluid, world, c));
    const fl::InSimRange everywhere = [](ChunkPos) { return true; };
    fl::ghost_face_pass(fluid, world, everywhere);
    const auto& entry = fluid.bodies.lakes.lakes.at({0, 0});
    ASSERT_FALSE(entry.chunk_tables.contains(c));
    const std::int64_t handed = static_cast<std::int64_t>(fluid.bodies.lake_in);
    const std::int64_t mass = entry.mass;

    // One cell 151 above its generated mass: the column is examined after 256 quiet ticks and kept.
    const BlockPos cell{140, 68, 70};
    const std::uint16_t generated = fluid.cells.mass_at(cell);
    ASSERT_EQ(generated, 4096 + 3 * 82);
    fluid.cells.set_mass_at(cell, static_cast<std::uint16_t>(generated + 151));
    fluid.poured += 151;
    fluid.tick = 255;
    fl::sea_revert(fluid, world, false, nullptr);
    EXPECT_EQ(fluid.bodies.checks, 0u);
    fluid.tick = 256;
    fl::sea_revert(fluid, world, false, nullptr);
    EXPECT_EQ(fluid.bodies.checks, 1u);
    EXPECT_EQ(fluid.bodies.mismatches, 1u);
    ASSERT_TRUE(fluid.cells.chunks.contains(c));

    // 150 above: it reverts at its next examination; the lake is whole again with the 150.
    fluid.cells.set_mass_at(cell, static_cast<std::uint16_t>(generated + 150));
    fluid.poured -= 1;
    fluid.tick = 512;
    fl::sea_revert(fluid, world, false, nullptr);
    EXPECT_EQ(fluid.bodies.reverted, 1u);
    EXPECT_FALSE(fluid.cells.chunks.contains(c));
    EXPECT_FALSE(fluid.generated_chunks.contains(c));
    EXPECT_TRUE(fluid.bodies.revert_entries.empty());
    EXPECT_TRUE(entry.chunk_tables.contains(c));
    EXPECT_EQ(entry.mass, mass + handed + 150);
    EXPECT_EQ(entry.mass, entry.volumes[0] + 150);
    EXPECT_EQ(fluid.bodies.lake_out, fluid.bodies.lake_in + 150);
    EXPECT_EQ(fluid.bodies.sea_base, 0u);
    EXPECT_EQ(fluid.bodies.sea_base_faults, 0u);
    EXPECT_EQ(fl::mass_error(fluid), 0);
    ASSERT_EQ(fluid.bodies.resend_frames.size(), 1u);
    EXPECT_EQ(fluid.bodies.resend_frames[0].first, c);
    EXPECT_EQ(fl::unmaterialised_water_kind(fluid, world, c), fl::Unmaterialised::Generated);
}

}  // namespace
