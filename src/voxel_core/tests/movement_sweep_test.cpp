// Box sweeps against blocks, the water-keeping rule, the creature step-up and the object clamp.
#include <gtest/gtest.h>

#include <limits>

#include "voxel_core/movement/sweep.hpp"
#include "voxel_core/tests/movement_world.hpp"

namespace voxel_core_movement_sweep_test {

namespace {

using namespace voxel_core::movement;
using movement_test::GridWorld;

struct AxisCase {
    const char* name;
    Vec3f pos;
    Vec3f vel;
    int axis;
    float want;     // the position on the axis afterwards
    bool hit;
    std::int32_t layer;
};

// Solid: the floor below 0, a slab at y 5 (under the fast fall), a wall at x 5 and a cell in
// the world's top layer above x 20.
TEST(MovementSweep, AxisSweepStopsShortOfTheFirstBlockedLayer) {
    GridWorld w;
    w.fill_solid({-2, 5, -2}, {1, 5, 1});
    w.fill_solid({5, 0, -2}, {5, 3, 1});
    w.solid.insert({20, voxel_core::MAX_BLOCK_Y, 0});
    constexpr float TOP = static_cast<float>(voxel_core::MAX_BLOCK_Y);
    const AxisCase cases[] = {
        {"skin reaches into the floor", {0.5f, 0.0005f, 0.5f}, {0, -0.01f, 0}, 1, 0.001f, true, -1},
        {"no velocity, no move", {0.5f, 0.0005f, 0.5f}, {0, 0, 0}, 1, 0.0005f, false, 0},
        {"fast fall stops at the first layer", {0.0f, 10.0f, 0.0f}, {0, -400.0f, 0}, 1, 6.001f, true, 5},
        {"face on a cell boundary tests that cell", {4.7f, 0.0f, 0.0f}, {1.0f, 0, 0}, 0, 4.699f, true, 5},
        {"free move", {2.0f, 0.0f, 0.0f}, {6.4f, 0, 0}, 0, 2.1f, false, 0},
        {"backwards into the floor from a tick away", {0.0f, 1.0f, 0.0f}, {0, -64.0f, 0}, 1, 0.001f, true, -1},
        {"a rise of any speed stops under the top layer", {20.5f, 100.0f, 0.5f}, {0, 1e30f, 0}, 1, TOP - 0.001f - 1.8f, true,
         voxel_core::MAX_BLOCK_Y},
    };
    for (const AxisCase& c : cases) {
        Vec3f pos = c.pos;
        Vec3f vel = c.vel;
        const SweepHit hit = sweep_axis(PLAYER_BOX, pos, vel, c.axis, SolidCells{w});
        EXPECT_FLOAT_EQ(axis_of(pos, c.axis), c.want) << c.name;
        EXPECT_EQ(hit.hit, c.hit) << c.name;
        if (c.hit) {
            EXPECT_EQ(hit.layer, c.layer) << c.name;
            EXPECT_EQ(axis_of(vel, c.axis), 0.0f) << c.name;
        }
    }
}

// A state from a hostile server may carry any speed and height: the sweep still tests only
// the cells of the world (nothing above its top blocks), one cell a layer for a box inside one
// column.
TEST(MovementSweep, AMoveOfAnySpeedOrHeightTestsOnlyTheCellsOfTheWorld) {
    GridWorld w;  // solid below y 0 only
    constexpr float INF = std::numeric_limits<float>::infinity();
    constexpr float MAX = std::numeric_limits<float>::max();
    constexpr std::int64_t TOP = voxel_core::MAX_BLOCK_Y;
    struct Case {
        const char* name;
        Vec3f pos, vel;
        int axis;
        bool hit;
        std::uint64_t tested;
    };
    const Case cases[] = {
        {"a rise at 1e30 m/s", {0.5f, 100.0f, 0.5f}, {0, 1e30f, 0}, 1, false, TOP - 102 + 1},
        {"a rise at the largest speed", {0.5f, 100.0f, 0.5f}, {0, MAX, 0}, 1, false, TOP - 102 + 1},
        {"a rise at an endless speed", {0.5f, 100.0f, 0.5f}, {0, INF, 0}, 1, false, TOP - 102 + 1},
        {"a fall from far above the world to its floor", {0.5f, 2e9f, 0.5f}, {0, -1e30f, 0}, 1, true, TOP + 2},
        {"a fast glide far above the world", {0.5f, 1e9f, 0.5f}, {0, 0, -1e30f}, 2, false, 0},
    };
    for (const Case& c : cases) {
        Vec3f pos = c.pos;
        Vec3f vel = c.vel;
        std::uint64_t tested = 0;
        const auto counted = [&](voxel_core::BlockPos p) {
            ++tested;
            return w.solid_at(p);
        };
        EXPECT_EQ(sweep_axis(PLAYER_BOX, pos, vel, c.axis, counted).hit, c.hit) << c.name;
        if (!c.hit) {
            EXPECT_EQ(axis_of(pos, c.axis), axis_of(c.pos, c.axis) + axis_of(c.vel, c.axis) * TICK_S) << c.name;
        }
        EXPECT_EQ(tested, c.tested) << c.name;
    }
}

TEST(MovementSweep, WaterKeepingHoldsASwimmerInsideTheWater) {
    GridWorld w;
    w.fill_water({0, 0, -1}, {3, 1, 1}, 15);
    // Beyond x 3 layer 1 is dry; at x 6 the cell below layer 1 holds water again.
    w.fill_water({6, 0, -1}, {6, 0, 0}, 15);
    Vec3f pos{3.65f, 1.0f, 0.0f};
    Vec3f vel{6.4f, 0, 0};
    const SweepHit hit = sweep_axis(PLAYER_BOX, pos, vel, 0, WaterKeepingCells{w, 1});
    EXPECT_TRUE(hit.hit);
    EXPECT_FLOAT_EQ(pos.x, 4.0f - 0.001f - 0.3f);
    Vec3f over{5.65f, 1.0f, 0.0f};
    Vec3f v2{6.4f, 0, 0};
    EXPECT_FALSE(sweep_axis(PLAYER_BOX, over, v2, 0, WaterKeepingCells{w, 1}).hit) << "water below lets it pass";
}

TEST(MovementSweep, CreatureStepsUpOneBlockOnlyOnTheGround) {
    GridWorld w;
    w.solid.insert({1, 0, 0});                  // a one-block step
    w.fill_solid({1, 0, 3}, {1, 1, 3});         // a two-block wall
    const BoxMover mover{0.3f, 0.9f, 0, 1.0f};
    struct Case {
        const char* name;
        float z;
        bool on_ground;
        float want_y;
        bool advanced;
    } cases[] = {
        {"onto the step", 0.5f, true, 1.001f, true},
        {"two blocks stay blocked", 3.5f, true, 0.0f, false},
        {"in the air it does not step", 0.5f, false, 0.0f, false},
    };
    for (const Case& c : cases) {
        MoveBody b{{0.69f, 0.0f, c.z}, {6.4f, 0.0f, 0.0f}, c.on_ground};
        const SweepHit hit = move_box_stepped(mover, b, 0, b.pos.y, w);
        EXPECT_FLOAT_EQ(b.pos.y, c.want_y) << c.name;
        EXPECT_EQ(!hit.hit, c.advanced) << c.name;
        if (c.advanced) EXPECT_FLOAT_EQ(b.pos.x, 0.79f) << c.name;
        else EXPECT_FLOAT_EQ(b.pos.x, 0.699f) << c.name;
    }
}

TEST(MovementSweep, ObjectsClampTheMoveAndObjectsBesideThePathDoNot) {
    GridWorld w;
    w.objects.push_back({1.0f, 0.0f, -0.5f, 2.0f, 1.0f, 0.5f});   // a crate ahead
    w.objects.push_back({-3.0f, 0.0f, 2.0f, -2.0f, 1.0f, 3.0f});  // off the path
    Vec3f pos{0.5f, 0.0f, 0.0f};
    Vec3f vel{6.0f, 0, 0};
    bool stopped = false;
    for (int i = 0; i < 10 && !stopped; ++i) {
        vel.x = 6.0f;
        stopped = sweep_player_axis_with_objects(pos, vel, 0, w);
    }
    EXPECT_TRUE(stopped);
    EXPECT_FLOAT_EQ(pos.x, 1.0f - 0.001f - 0.3f);
    EXPECT_EQ(vel.x, 0.0f);

    // Resting against the crate without moving: not pushed, nothing asked.
    const int asked = w.object_queries;
    Vec3f still{0.699f, 0.0f, 0.0f};
    Vec3f none{0, 0, 0};
    EXPECT_FALSE(sweep_player_axis_with_objects(still, none, 0, w));
    EXPECT_FLOAT_EQ(still.x, 0.699f);
    EXPECT_EQ(w.object_queries, asked);

    Vec3f west{-1.0f, 0.0f, 0.0f};
    Vec3f wv{-6.0f, 0, 0};
    EXPECT_FALSE(sweep_player_axis_with_objects(west, wv, 0, w));
    EXPECT_FLOAT_EQ(west.x, -1.09375f);
}

}  // namespace

}  // namespace voxel_core_movement_sweep_test
