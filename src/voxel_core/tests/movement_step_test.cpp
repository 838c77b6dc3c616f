// The player movement step: walking, jumping, gravity, swimming, boats, the glider, spring
// boots, stun and the world bounds.
#include <cmath>

#include <gtest/gtest.h>

#include "voxel_core/movement/step.hpp"
#include "voxel_core/tests/movement_world.hpp"

namespace voxel_core_movement_step_test {

namespace {

using namespace voxel_core::movement;
using movement_test::GridWorld;

constexpr Vec3f NO_WIND{};

// Places a player at rest on the floor without running a step first. The height 0.001 is the gap a
// sweep leaves above a surface, so a walker that stays down ends at exactly this y. The default x
// and z centre the 0.6 wide box in one cell column, so neighbouring columns do not touch it.
MoveState standing(float x = 0.5f, float z = 0.5f) {
    MoveState s;
    s.pos = {x, 0.001f, z};
    s.grounded = true;
    return s;
}

// Yaw 0 faces -z, so with the default yaw forward 1 walks toward -z and -1 toward +z.
MoveInput press(std::uint16_t buttons, std::int8_t forward = 0, float yaw = 0.0f) {
    MoveInput in;
    in.buttons = buttons;
    in.forward = forward;
    in.yaw = yaw;
    return in;
}

// Holds one input for every step and drops the step reports; a test that needs `pushed` calls
// movement_step itself.
void run(MoveState& s, const MoveInput& in, const GridWorld& w, int steps) {
    for (int i = 0; i < steps; ++i) movement_step(s, in, w, NO_WIND);
}

TEST(MovementStep, WalkingAlongTheYawAndJumping) {
    GridWorld w;
    MoveState s = standing();
    // 64 steps make one second, so a walk at 6 m/s covers 6 m only if full speed holds from the
    // first step.
    run(s, press(0, 1), w, 64);
    EXPECT_NEAR(s.pos.z, 0.5f - 6.0f, 1e-3f) << "yaw 0 faces -z";
    EXPECT_NEAR(s.pos.x, 0.5f, 1e-5f);
    EXPECT_TRUE(s.grounded);

    movement_step(s, press(JUMP), w, NO_WIND);
    EXPECT_EQ(s.vel.y, 9.0f) << "the jump step applies no gravity";
    EXPECT_FALSE(s.grounded);
    // Gravity takes 0.5 m/s a step (32 m/s² over 1/64 s), so 9.0 becomes 8.5; a second jump would
    // have set 9.0 again.
    movement_step(s, press(JUMP), w, NO_WIND);
    EXPECT_EQ(s.vel.y, 8.5f) << "airborne, jump is ignored";
    // The flight lasts under 40 steps. The cap of 200 makes a player who never lands fail the
    // check below instead of looping forever.
    for (int i = 0; i < 200 && !s.grounded; ++i) movement_step(s, press(0), w, NO_WIND);
    EXPECT_TRUE(s.grounded);
    EXPECT_FLOAT_EQ(s.pos.y, 0.001f);
}

TEST(MovementStep, FallingStopsAtTerminalSpeedAndOneHighBlocksStopAWalker) {
    GridWorld w;
    w.floor = false;
    MoveState s;
    s.pos = {0.5f, 5000.0f, 0.5f};
    // At 0.5 m/s a step the limit of 78 is reached after 156 steps; the other steps show that the
    // speed holds there.
    run(s, press(0), w, 400);
    EXPECT_EQ(s.vel.y, -78.0f);

    GridWorld step;
    step.solid.insert({0, 0, -2});
    MoveState walker = standing();
    run(walker, press(0, 1), step, 64);
    // The block fills z -2 to -1, so the centre stops at -1 plus the 0.001 gap plus the half width
    // 0.3, which is -0.699.
    EXPECT_FLOAT_EQ(walker.pos.z, -1.0f + 0.001f + 0.3f) << "no step-up for players";
    EXPECT_FLOAT_EQ(walker.pos.y, 0.001f);
}

TEST(MovementStep, StunHoldsThePlayerAndFoldsAnOpenGlider) {
    GridWorld w;
    MoveState s;
    s.pos = {0.5f, 50.0f, 0.5f};
    s.glider_open = true;
    s.glider_heading = 0.5f;
    // Stun counts down by one a step, and its value before the step decides whether the input
    // counts.
    s.stun = 2;
    movement_step(s, press(0, 1), w, NO_WIND);
    EXPECT_EQ(s.stun, 1);
    EXPECT_FALSE(s.glider_open);
    EXPECT_TRUE(s.glider_folded);
    MoveState walker = standing();
    walker.stun = 3;
    movement_step(walker, press(0, 1), w, NO_WIND);
    // The comparison is exact: a stunned player must not drift even by a rounding error.
    EXPECT_EQ(walker.pos.z, 0.5f);
}

TEST(MovementStep, SwimmingThresholdsAndTheSurface) {
    GridWorld w;
    w.fill_water({-2, 0, -2}, {2, 0, 2}, 6);
    MoveState dry = standing();
    movement_step(dry, press(0), w, NO_WIND);
    EXPECT_FALSE(dry.swimming) << "level 6 does not start a swim";
    // Same water and same place as `dry`; only the swimming flag carried in the state differs. The
    // gap between starting and staying keeps a swimmer at the edge level from switching back and
    // forth.
    MoveState wet = standing();
    wet.swimming = true;
    movement_step(wet, press(0), w, NO_WIND);
    EXPECT_TRUE(wet.swimming) << "but keeps one going";

    // A deep pool: water from 0 to 9; a swimmer holding up rises at 2 m/s under water and
    // stops with y + 0.6 inside the top water cell.
    GridWorld pool;
    pool.fill_water({-2, 0, -2}, {2, 9, 2}, 15);
    MoveState s = standing();
    s.swimming = true;
    movement_step(s, press(UP), pool, NO_WIND);
    EXPECT_EQ(s.vel.y, 2.0f);
    // At 2 m/s a step rises 1/32 m, so the climb of about 9.4 m takes some 300 steps and the rest
    // hold UP at the surface.
    run(s, press(UP), pool, 400);
    EXPECT_TRUE(s.swimming);
    EXPECT_LT(s.pos.y + 0.6f, 10.0f);
    EXPECT_GE(s.pos.y + 0.6f, 9.0f);
    // The point 0.6 above the feet rests 0.001 below the water's top at y 10, which puts the feet
    // at 9.399.
    EXPECT_NEAR(s.pos.y, 10.0f - 0.6f - 0.001f, 1e-3f);
}

TEST(MovementStep, CurrentsPushSwimmersInFullAndWadersByHalf) {
    GridWorld w;
    w.floor = true;
    w.fill_water({-4, 0, -4}, {4, 3, 4}, 15, 0x08);  // direction 0 (+x), strength 8: 2 m/s
    MoveState s = standing();
    s.pos.y = 1.0f;
    s.swimming = true;
    const StepReport r = movement_step(s, press(0), w, NO_WIND);
    EXPECT_TRUE(r.pushed);
    EXPECT_FLOAT_EQ(s.vel.x, 2.0f);

    GridWorld shallow;
    shallow.fill_water({-4, 0, -4}, {4, 0, 4}, 3, 0x48);  // direction 4 (+z)
    MoveState wader = standing();
    EXPECT_TRUE(movement_step(wader, press(0), shallow, NO_WIND).pushed);
    // The same strength 8 moves a swimmer at 2 m/s and a wader, who is not swimming in this level
    // 3 water, at 1 m/s.
    EXPECT_FLOAT_EQ(wader.vel.z, 1.0f);
    EXPECT_NEAR(wader.vel.x, 0.0f, 1e-6f);
}

TEST(MovementStep, SpringTapAndFullCharge) {
    GridWorld w;
    MoveState s = standing();
    // Five steps end inside the delay of 16 steps that precedes charging, so the release launches
    // with no charge.
    run(s, press(SPRING), w, 5);
    movement_step(s, press(0), w, NO_WIND);
    EXPECT_EQ(s.vel.y, 9.0f) << "a tap gives 9.5 m/s, 9 after the step's gravity";
    EXPECT_FALSE(s.spring_leap);

    MoveState c = standing();
    // The 64 steps split into 16 of delay and 48 of charge. The launch comes on the first step
    // without SPRING, not when the charge fills.
    run(c, press(SPRING), w, 64);
    EXPECT_EQ(c.spring_delay, 16);
    EXPECT_EQ(c.spring_charge, 48);
    movement_step(c, press(0), w, NO_WIND);
    EXPECT_EQ(c.vel.y, 24.0f) << "24.5 m/s at launch, 24 after gravity";
    EXPECT_TRUE(c.spring_leap);
    EXPECT_EQ(c.spring_launch_charge, 48);
    EXPECT_EQ(spring_launch_speed(48), 24.5f);
}

TEST(MovementStep, GliderTakesTheHeadingOfItsMotionAndSettles) {
    GridWorld w;
    MoveState s;
    s.pos = {0.5f, 150.0f, 0.5f};
    s.vel = {5.0f, -1.0f, -5.0f};  // north-east: +x and -z
    movement_step(s, press(GLIDER_TOGGLE, 1), w, NO_WIND);
    ASSERT_TRUE(s.glider_open);
    // The heading is atan2(z, x), here -pi/4, so it is measured from +x, while yaw 0 faces -z. The
    // two angles cannot be swapped.
    EXPECT_NEAR(s.glider_heading, std::atan2(-5.0f, 5.0f), 1e-6f);
    // Ten seconds at about 6 m/s down lose some 60 m of the 150, so the glider settles well before
    // it could meet the floor.
    run(s, press(0, 1), w, 64 * 10);
    ASSERT_TRUE(s.glider_open);
    EXPECT_NEAR(std::sqrt(s.vel.x * s.vel.x + s.vel.z * s.vel.z), 20.0f, 1e-3f);
    EXPECT_NEAR(s.vel.y, -6.0f, 1e-4f);
    EXPECT_NEAR(s.vel.x, -s.vel.z, 1e-3f) << "still heading north-east";
}

TEST(MovementStep, WorldBoundsAndTheBoat) {
    GridWorld w;
    MoveState edge = standing(14999.9f);
    edge.vel.x = 3.0f;
    movement_step(edge, press(0), w, NO_WIND);
    // The start already lies past the limit: the centre may go no further than 15000 less the half
    // width 0.3. The step pulls it back and clears the outward speed.
    EXPECT_FLOAT_EQ(edge.pos.x, 14999.7f);
    EXPECT_EQ(edge.vel.x, 0.0f);

    // A lake from z -10 to 0 at layer 0 with a shore beyond z 0.
    GridWorld lake;
    lake.fill_water({-3, 0, -10}, {3, 0, 0}, 15);
    MoveState s = standing(0.5f, -5.0f);
    s.swimming = true;
    movement_step(s, press(BOAT), lake, NO_WIND);
    EXPECT_TRUE(s.in_boat);
    // Lets go of the button, so that the next BOAT is a second press.
    movement_step(s, press(0), lake, NO_WIND);
    movement_step(s, press(BOAT), lake, NO_WIND);
    EXPECT_FALSE(s.in_boat) << "a second press leaves";

    MoveState b = standing(0.5f, -5.0f);
    b.swimming = true;
    movement_step(b, press(BOAT), lake, NO_WIND);
    ASSERT_TRUE(b.in_boat);
    run(b, press(0, -1), lake, 200);  // backwards: +z, toward the shore
    EXPECT_TRUE(b.in_boat);
    // No block stands on the shore; the lack of water stops the boat. The last water cell ends at
    // z 1, so the centre stays at 0.699.
    EXPECT_FLOAT_EQ(b.pos.z, 1.0f - 0.001f - 0.3f) << "stops at the last water cell";

    // A boat far beyond the ends of the cell range (a state from a hostile server) finds no
    // water under it and leaves the boat.
    for (const float y : {3e9f, -3e9f}) {
        // 3e9 is beyond a 32-bit integer (about 2.147e9), and C++ leaves a cast of such a float
        // undefined, so the height has to be limited before it becomes a cell. Both signs are
        // tried.
        MoveState far = standing(0.5f, -5.0f);
        far.pos.y = y;
        far.in_boat = true;
        movement_step(far, press(0), lake, NO_WIND);
        EXPECT_FALSE(far.in_boat) << y;
    }
}

}  // namespace

}  // namespace voxel_core_movement_step_test
