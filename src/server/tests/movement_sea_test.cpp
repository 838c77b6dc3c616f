// The server's world view on a flat-coast world (land at x >= 0 with its top at y 65, sea from
// its floor at 53 up to 62 at x < 0): generated water, solid cells, unloaded chunks and the
// world's top. Walking into that sea runs through the whole app in movement_in_app_test.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "voxel_core/blocks.hpp"

#include "server/movement/server_move_world.hpp"
#include "server/world/chunk_load.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_movement_sea_test {

namespace {

using voxel_core::worldgen::WorldgenKind;

constexpr std::uint64_t SEED = 42;

server::world::World coast_world() {
    server::world::World w(SEED, WorldgenKind::FlatCoast, std::make_shared<server::world::WorldgenColumns>());
    for (int cx = -2; cx <= 1; ++cx)
        for (int cy = 1; cy <= 2; ++cy)
            for (int cz = -1; cz <= 0; ++cz) {
                auto generated = voxel_core::worldgen::generate_chunk_with_water(SEED, WorldgenKind::FlatCoast,
                                                                                 {cx, cy, cz}, true, {});
                w.insert_chunk({cx, cy, cz}, server::world::generated_chunk_load(std::move(generated), true), 1);
            }
    return w;
}

TEST(MovementSea, TheWorldViewReadsTheGeneratedSeaAndTheWorldsEdges) {
    server::world::World world = coast_world();
    const server::movement::ServerMoveWorld view(world, nullptr);
    // The generated sea reads as full water with no current; the land beside it reads dry.
    EXPECT_EQ(view.water_at({-5, 62, 3}).level, 15);
    EXPECT_EQ(view.water_at({-5, 63, 3}).level, 0);
    EXPECT_EQ(view.water_at({5, 62, 3}).level, 0);
    EXPECT_TRUE(view.solid_at({-5, 52, 3}));
    EXPECT_FALSE(view.solid_at({-5, 53, 3}));
    EXPECT_TRUE(view.solid_at({0, 64, 3}));
    EXPECT_TRUE(view.solid_at({-5, 53, 40})) << "unloaded chunks are solid";
    EXPECT_FALSE(view.solid_at({-5, 200, 3})) << "above the world is empty";
    EXPECT_TRUE(view.solid_at({-5, -65, 3})) << "below the world is solid";

    // An edit elsewhere in the chunk leaves its water untouched; the cell it wrote reads dry.
    ASSERT_NE(world.set_block({-20, 40, 3}, 0), std::optional<voxel_core::BlockId>(0));
    const server::movement::ServerMoveWorld after(world, nullptr);
    EXPECT_EQ(after.water_at({-5, 62, 3}).level, 15);
    ASSERT_TRUE(world.set_block({-6, 62, 3}, voxel_core::blocks::STONE));
    ASSERT_TRUE(world.set_block({-6, 62, 3}, voxel_core::blocks::AIR));
    const server::movement::ServerMoveWorld rewritten(world, nullptr);
    EXPECT_EQ(rewritten.water_at({-6, 62, 3}).level, 0);
    EXPECT_EQ(rewritten.water_at({-5, 62, 3}).level, 15);
    EXPECT_EQ(rewritten.water_at({-40, 62, 3}).level, 15) << "the next chunk is untouched";
}

}  // namespace

}  // namespace server_movement_sea_test
