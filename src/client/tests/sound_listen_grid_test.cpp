#include <gtest/gtest.h>

#include "client/sound/listen_grid.hpp"
#include "sound_world_fixture.hpp"

namespace client_sound_listen_grid_test {

namespace {

using namespace client::sound;
using sound_fixture::BlockWorld;
namespace blocks = voxel_core::blocks;

// The listener stands 1.5 blocks over a grass field whose top layer is y = -1; the grid then
// spans x and z from -16 to 47, chunks -1..1.
constexpr Vec3 STANDING{16.5F, 1.5F, 16.5F};

BlockWorld field() {
    BlockWorld w;
    w.chunks({-1, -2, -1}, {1, -2, 1}, blocks::STONE);
    w.chunks({-1, -1, -1}, {1, -1, 1}, blocks::GRASS);
    w.chunks({-1, 0, -1}, {1, 0, 1}, blocks::AIR);
    return w;
}

// The grid cell whose sampled column is block column (x, z).
const ListenCell& column(const ListenGrid& g, std::int32_t x, std::int32_t z) {
    const std::int32_t col = (x - 2) / GRID_STEP - g.origin[0];
    const std::int32_t row = (z - 2) / GRID_STEP - g.origin[1];
    const ListenCell& c = g.at(col, row);
    EXPECT_EQ(c.x, x);
    EXPECT_EQ(c.z, z);
    return c;
}

TEST(SoundListenGrid, WaitsForAWorldThenBuildsEveryQuarterSecond) {
    ListenGrid g;
    for (const ListenCell& c : g.cells()) {
        EXPECT_EQ(c.floor_class, 255);
        EXPECT_EQ(c.water | c.floor | c.roofed | c.open_air, 0U);
    }
    EXPECT_FALSE(refresh_listen_grid(g, nullptr, STANDING, 5.0)) << "no world: nothing is surveyed";
    EXPECT_EQ(g.builds, 0U);
    BlockWorld w = field();
    EXPECT_TRUE(refresh_listen_grid(g, &w.world, STANDING, 5.0)) << "the first frame with a world builds";
    EXPECT_FALSE(refresh_listen_grid(g, &w.world, STANDING, 5.2));
    EXPECT_TRUE(refresh_listen_grid(g, &w.world, STANDING, 5.3));
    EXPECT_EQ(g.builds, 2U);
    EXPECT_DOUBLE_EQ(g.next_refresh, 5.55) << "measured from the build, not the planned time";
    EXPECT_GE(g.build_us, 0.0F);
}

TEST(SoundListenGrid, OpenFieldHasAFloorEverywhereAndNoWaterOrRoof) {
    BlockWorld w = field();
    ListenGrid g;
    build_listen_grid(g, w.world, STANDING);
    EXPECT_EQ(g.origin, (std::array<std::int32_t, 2>{-4, -4}));
    EXPECT_EQ(g.at(8, 8).x, 18) << "the listener's cell is the ninth";
    for (const ListenCell& c : g.cells()) {
        ASSERT_EQ(c.valid, 1);
        EXPECT_EQ(c.open_air, 1U);
        EXPECT_EQ(c.air_top_y, 16);
        EXPECT_EQ(c.floor, 1U);
        EXPECT_EQ(c.end_y, -1);
        EXPECT_EQ(c.floor_block, blocks::GRASS);
        EXPECT_EQ(c.floor_class, 4) << "grass is soil";
        EXPECT_EQ(c.water | c.roofed | c.shore | c.rising | c.fall, 0U);
        EXPECT_FLOAT_EQ(c.height, 1.5F);
    }
    EXPECT_FLOAT_EQ(g.ground_height, 1.5F);
    EXPECT_FLOAT_EQ(g.water_fraction, 0.0F);
}

TEST(SoundListenGrid, LakeColumnsHaveTheirSurfaceCurrentAndShore) {
    BlockWorld w = field();
    // A pool two deep over x, z in 8..19: a top layer at level 7 over a full one.
    w.blocks({8, -2, 8}, {19, -1, 19}, blocks::AIR);
    w.water({8, -2, 8}, {19, -2, 19}, 15);
    w.water({8, -1, 8}, {19, -1, 19}, 7);
    w.current({14, -1, 14}, 0x35);
    ListenGrid g;
    build_listen_grid(g, w.world, STANDING);
    const ListenCell& inner = column(g, 14, 14);
    EXPECT_EQ(inner.water, 1U);
    EXPECT_EQ(inner.surface_y, -1);
    EXPECT_EQ(inner.surface_level, 7);
    EXPECT_FLOAT_EQ(inner.surface_height, -0.5F) << "y + (level + 1) / 16";
    EXPECT_FLOAT_EQ(inner.current, 1.25F) << "speed 5 of the low bits, a quarter block each";
    EXPECT_EQ(inner.floor_block, blocks::GRASS);
    EXPECT_EQ(inner.end_y, -3);
    EXPECT_FLOAT_EQ(inner.height, 2.0F) << "over the water, not the lake bed";
    EXPECT_EQ(inner.shore, 0U) << "water on every side";
    const ListenCell& edge = column(g, 10, 14);
    EXPECT_EQ(edge.shore, 1U) << "dry ground one step to -x";
    EXPECT_EQ(edge.shore_block, blocks::GRASS);
    EXPECT_EQ(edge.fall, 0) << "the bank is level with the water";
    EXPECT_FLOAT_EQ(g.water_fraction, 9.0F / 256.0F);
}

TEST(SoundListenGrid, WaterSpillingOverACliffMeasuresItsFall) {
    BlockWorld w = field();
    // The ground east of x = 16 lies 11 blocks lower; a strip of water on the high side ends at
    // the edge.
    w.blocks({16, -11, -16}, {47, -1, 47}, blocks::AIR);
    w.water({4, 0, 4}, {15, 0, 23}, 15);
    ListenGrid g;
    build_listen_grid(g, w.world, STANDING);
    const ListenCell& brink = column(g, 14, 14);
    ASSERT_EQ(brink.water, 1U);
    EXPECT_EQ(brink.fall, 12) << "from the water's own height down to the low floor";
    const ListenCell& below = column(g, 18, 14);
    EXPECT_EQ(below.end_y, -12);
    EXPECT_FLOAT_EQ(below.height, 1.5F + 11.0F);
    EXPECT_EQ(column(g, 10, 14).fall, 0) << "its drop direction is toward water";
}

TEST(SoundListenGrid, RisingWaterIsFlaggedForOneBuild) {
    BlockWorld w = field();
    ListenGrid g;
    build_listen_grid(g, w.world, STANDING);
    w.water({12, 0, 12}, {15, 0, 15}, 3);  // covers the dry column (14, 14)
    build_listen_grid(g, w.world, STANDING);
    EXPECT_EQ(column(g, 14, 14).rising, 1) << "a new surface over a dry floor";
    build_listen_grid(g, w.world, STANDING);
    EXPECT_EQ(column(g, 14, 14).rising, 0) << "the same height again";
    w.water({12, 0, 12}, {15, 0, 15}, 4);  // 1/16 higher
    build_listen_grid(g, w.world, STANDING);
    EXPECT_EQ(column(g, 14, 14).rising, 1);
    // Moving the grid by one cell keeps the comparison on the same world column.
    build_listen_grid(g, w.world, {STANDING[0] + 4.0F, STANDING[1], STANDING[2]});
    EXPECT_EQ(g.origin[0], g.previous_origin[0] + 1);
    EXPECT_EQ(column(g, 14, 14).rising, 0);
}

TEST(SoundListenGrid, RoofsCavesAndWaterOverAir) {
    BlockWorld w = field();
    // A stone roof from y = 5 up past the scanned range over x < 16.
    w.blocks({-16, 5, -16}, {15, 20, 47}, blocks::STONE);
    // Solid all the way down at (22, 22), water over a hole at (30, 30).
    w.blocks({21, 0, 21}, {23, 20, 23}, blocks::STONE);
    w.blocks({30, -3, 30}, {30, -1, 30}, blocks::AIR);
    w.water({30, 0, 30}, {30, 0, 30}, 15);
    ListenGrid g;
    build_listen_grid(g, w.world, STANDING);
    const ListenCell& roofed = column(g, 6, 6);
    EXPECT_EQ(roofed.roofed, 1U);
    EXPECT_EQ(roofed.cover_y, 5);
    EXPECT_EQ(roofed.air_top_y, 4);
    EXPECT_EQ(column(g, 18, 6).roofed, 0U);
    const ListenCell& rock = column(g, 22, 22);
    EXPECT_EQ(rock.open_air, 0U);
    EXPECT_EQ(rock.floor, 0U);
    EXPECT_EQ(rock.floor_class, 255);
    EXPECT_EQ(rock.end_y, -15);
    EXPECT_FLOAT_EQ(rock.height, 1.5F + 15.0F) << "from the bottom of the range";
    const ListenCell& hanging = column(g, 30, 30);
    EXPECT_EQ(hanging.water, 1U);
    EXPECT_EQ(hanging.floor, 0U);
    EXPECT_EQ(hanging.end_y, -1) << "the scan stops at the air under the water";
    EXPECT_EQ(hanging.valid, 1);
}

TEST(SoundListenGrid, ColumnsIntoUnloadedChunksAreNotValidAndNeighboursIgnoreThem) {
    BlockWorld w = field();
    for (std::int32_t y = -2; y <= 0; ++y) (void)w.world.remove_chunk({1, y, 0});
    // Water at x = 30 beside the missing chunk (x from 32, z 0..31).
    w.water({28, 0, 10}, {31, 0, 10}, 15);
    // A hole beside the water's east end: a walk toward the missing chunk would find its drop.
    w.blocks({31, -5, 11}, {31, -1, 11}, blocks::AIR);
    ListenGrid g;
    build_listen_grid(g, w.world, STANDING);
    const ListenCell& gone = column(g, 34, 10);
    EXPECT_EQ(gone.valid, 0);
    EXPECT_EQ(gone.floor, 0U);
    EXPECT_EQ(gone.floor_class, 255);
    EXPECT_FLOAT_EQ(gone.height, 0.0F);
    EXPECT_EQ(column(g, 34, 38).valid, 1) << "the chunk at z >= 32 is there";
    const ListenCell& pond = column(g, 30, 10);
    ASSERT_EQ(pond.water, 1U);
    EXPECT_EQ(pond.fall, 0) << "an invalid neighbour is no drop direction";
}

TEST(SoundListenGrid, GroundUnderTheListenerStopsAtWater) {
    BlockWorld w = field();
    w.blocks({14, -4, 14}, {18, -1, 18}, blocks::AIR);
    w.water({14, -4, 14}, {18, -4, 18}, 11);
    ListenGrid g;
    build_listen_grid(g, w.world, STANDING);
    EXPECT_FLOAT_EQ(g.ground_height, 1.5F - (-4.0F + 12.0F / 16.0F));
}

}  // namespace

}  // namespace client_sound_listen_grid_test
