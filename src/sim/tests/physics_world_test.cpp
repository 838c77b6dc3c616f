// The rigid-body world: gravity and the step, handles and user values, kinematic bodies, and a
// box resting on a player's body.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sim/chunk_colliders.hpp"
#include "sim/physics_world.hpp"

namespace sim_physics_world_test {

namespace {

using namespace sim;

// A dynamic cube 0.5 m on a side, 125 kg at the default density. The position is its centre, so at
// rest it lies 0.25 above whatever holds it.
BoxBody crate_at(Vec3 p) {
    BoxBody b;
    b.position = p;
    b.half_extents = {0.25f, 0.25f, 0.25f};
    return b;
}

// A kinematic box 1.8 m tall placed by its centre, so callers add 0.9 to the height of the feet.
BoxBody player_at(Vec3 p) {
    BoxBody b;
    b.kind = BodyKind::Kinematic;
    b.position = p;
    b.half_extents = {0.3f, 0.9f, 0.3f};
    return b;
}

// A flat ground of `height` solid layers over chunks x = 0 .. n - 1, stitched.
void flat_ground(PhysicsWorld& w, Colliders& c, int n, int height) {
    // All n chunks are given this one grid. Stitching writes different flags for each chunk, which
    // works because a shared grid is copied before it is written.
    auto grid = std::make_shared<VoxelGrid>();
    for (int y = 0; y < height; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) grid->set_voxel(x, y, z, true);
    for (int i = 0; i < n; ++i) c.collider_index[{i, 0, 0}] = insert_chunk_collider(w, {i, 0, 0}, grid);
    // Runs after the insertions because a seam needs both of its colliders. With n = 1 there is
    // nothing to stitch.
    for (int i = 0; i + 1 < n; ++i) stitch_chunk_seam(c, w, {i, 0, 0}, {i + 1, 0, 0});
}

TEST(PhysicsWorld, FreeFallGainsGravityInOneSecondOfSteps) {
    PhysicsWorld w;
    const BodyHandle h = w.add_body({1, 0}, crate_at({0, 100, 0}));
    // 64 steps of 1/64 s make one second, each adding about 0.153 m/s downwards.
    for (int i = 0; i < 64; ++i) w.step();
    const Vec3 v = *w.linear_velocity(h);
    EXPECT_NEAR(v.y, -9.81f, 1e-3f);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(w.step_count(), 64u);
    // The velocities are indexed by body slot, so the size is asserted before the slot is read.
    ASSERT_GT(w.pre_step_velocities().size(), h.slot);
    // The count rises before velocities are kept, so the last of 64 steps is tagged 64, not 63.
    EXPECT_EQ(w.pre_step_velocities()[h.slot].step, 64u);
}

TEST(PhysicsWorld, HandlesGoStaleAndUserValuesTellBodiesApart) {
    PhysicsWorld w;
    const BodyHandle a = w.add_body({7, 0}, crate_at({0, 10, 0}));
    const BodyHandle b = w.add_body({8, 0}, crate_at({5, 10, 0}));
    EXPECT_EQ(w.user_value(a), (UserValue{7, 0}));
    EXPECT_EQ(w.user_value(b), (UserValue{8, 0}));
    EXPECT_TRUE(w.remove_body(a));
    EXPECT_FALSE(w.remove_body(a));
    // The new body takes the freed slot under another generation, which is what keeps the old
    // handle `a` from reaching it. Its user value of zero is an ordinary value and must read back
    // as such.
    const BodyHandle c = w.add_body({0, 0}, crate_at({0, 10, 0}));
    EXPECT_EQ(c.slot, a.slot) << "the freed slot is reused";
    EXPECT_NE(c.generation, a.generation);
    EXPECT_FALSE(w.contains(a));
    EXPECT_FALSE(w.position(a).has_value());
    EXPECT_FALSE(w.teleport(a, {0, 0, 0}));
    EXPECT_FALSE(w.contains(BodyHandle{99, 1}));
    EXPECT_EQ(w.user_value(c), (UserValue{0, 0}));
    EXPECT_EQ(w.body_count(), 2u);
}

TEST(PhysicsWorld, KinematicBodiesFollowTheirTargetOrJumpThere) {
    PhysicsWorld w;
    const BodyHandle h = w.add_body({1, 0}, player_at({0, 10, 0}));
    ASSERT_TRUE(w.set_next_position(h, {0.1f, 10, 0}));
    w.step();
    EXPECT_NEAR(w.position(h)->x, 0.1f, 1e-6f);
    // 0.1 m in one step of 0.015625 s is 6.4 m/s.
    EXPECT_NEAR(w.linear_velocity(h)->x, 6.4f, 1e-3f) << "moved with the matching velocity";
    ASSERT_TRUE(w.teleport(h, {50, 10, 0}));
    EXPECT_EQ(*w.position(h), (Vec3{50, 10, 0})) << "a teleport is at once";
    EXPECT_EQ(*w.next_position(h), (Vec3{50, 10, 0}));
    // The teleport moved the target as well, so this step has no distance to cover and the
    // velocity comes out as zero.
    w.step();
    EXPECT_EQ(*w.position(h), (Vec3{50, 10, 0}));
    EXPECT_NEAR(w.linear_velocity(h)->x, 0.0f, 1e-6f);
}

TEST(PhysicsWorld, ABoxDroppedOnAStandingPlayerRestsOnItsBody) {
    PhysicsWorld w;
    Colliders c;
    flat_ground(w, c, 1, 4);
    // The player stands on the ground (top at y 4): the body's centre is 0.9 above its feet.
    const BodyHandle player = w.add_body({1, 0}, player_at({16.0f, 4.0f + 0.9f, 16.0f}));
    const BodyHandle crate = w.add_body({2, 0}, crate_at({16.0f, 9.0f, 16.0f}));
    for (int i = 0; i < 64 * 4; ++i) {
        // The target is the same place each step, so the player stands still while the crate drops
        // 2.95 m onto its head.
        w.set_next_position(player, {16.0f, 4.9f, 16.0f});
        w.step();
    }
    const Vec3 p = *w.position(crate);
    // Feet at 4, 1.8 of player and half a crate give 6.05; a crate lying on the ground would be at
    // 4.25.
    EXPECT_NEAR(p.y, 4.0f + 1.8f + 0.25f, 0.05f) << "on the player's head, not on the ground";
    EXPECT_NEAR(p.x, 16.0f, 0.3f);
}

TEST(PhysicsWorld, ABoxSlidingOverAStitchedSeamDoesNotHop) {
    PhysicsWorld w;
    Colliders c;
    flat_ground(w, c, 2, 2);
    // The ground's top is y 2 and the box is 0.25 high from its centre, so it starts in contact
    // and any rise comes from the slide.
    BoxBody b = crate_at({29.0f, 2.25f, 16.0f});
    b.half_extents = {0.5f, 0.25f, 0.5f};
    b.linear_velocity = {6.0f, 0.0f, 0.0f};
    const BodyHandle h = w.add_body({1, 0}, b);
    float top = 0.0f;
    float rise = 0.0f;
    for (int i = 0; i < 96; ++i) {
        w.step();
        // The highest values over all steps are kept, as a hop at the seam would be over by the
        // last one.
        top = std::max(top, w.position(h)->y);
        rise = std::max(rise, w.linear_velocity(h)->y);
    }
    // The seam is at x 32 and the box reaches 0.5 behind its centre, so past 32.5 the whole box is
    // across.
    EXPECT_GT(w.position(h)->x, 32.5f) << "it crossed the seam";
    EXPECT_LT(top, 2.25f + 0.01f);
    EXPECT_LT(rise, 0.1f);
}

// A chunk collider reaches only as far as its solid voxels, and a voxel set above them later
// still holds what falls on it.
TEST(PhysicsWorld, AVoxelSetAboveTheGroundLaterHoldsACrate) {
    PhysicsWorld w;
    Colliders c;
    flat_ground(w, c, 1, 2);
    const ColliderHandle ground = *c.collider_index.at({0, 0, 0});
    // The upper bound is exclusive: solid layers 0 and 1 give 2, and the voxel set at y 10 below
    // raises it to 11.
    EXPECT_EQ(w.grid(ground)->bounds_hi()[1], 2);
    // Steps once with the low bounds, so the later voxel has to extend a collider the world has
    // already stepped with.
    w.step();
    ASSERT_TRUE(w.grid_mut(ground)->set_voxel(16, 10, 16, true));
    EXPECT_EQ(w.grid(ground)->bounds_hi()[1], 11);
    const BodyHandle h = w.add_body({1, 0}, crate_at({16.5f, 14.0f, 16.5f}));
    for (int i = 0; i < 128; ++i) w.step();
    // The voxel's top is y 11, plus half a crate; on the ground the crate would be at 2.25.
    EXPECT_NEAR(w.position(h)->y, 11.25f, 0.02f) << "on the new voxel, not on the ground";
}

// Two runs of the same adds, removes and steps give bit-identical poses.
TEST(PhysicsWorld, TheSameOrderOfOperationsGivesTheSamePoses) {
    auto run = [] {
        PhysicsWorld w;
        Colliders c;
        flat_ground(w, c, 2, 3);
        std::vector<BodyHandle> hs;
        for (int i = 0; i < 40; ++i) {
            // Five rows of eight crates with small gaps, shifted in z by index modulo 3 so that
            // they land unevenly on each other. Crate 10 starts at (11.1, 5.6, 16.2).
            BoxBody b = crate_at({10.0f + static_cast<float>(i % 8) * 0.55f, 5.0f + static_cast<float>(i / 8) * 0.6f,
                                  16.0f + static_cast<float>(i % 3) * 0.2f});
            hs.push_back(w.add_body({static_cast<std::uint64_t>(i + 1), 0}, b));
        }
        for (int s = 0; s < 200; ++s) {
            // Removing a body midway makes the removal part of the sequence that has to repeat.
            if (s == 50) w.remove_body(hs[3]);
            w.step();
        }
        std::vector<float> out;
        // The removed crate's handle is stale and yields no position, so 39 crates give 117
        // floats.
        for (const BodyHandle h : hs)
            if (auto p = w.position(h)) out.insert(out.end(), {p->x, p->y, p->z});
        return out;
    };
    const std::vector<float> a = run();
    const std::vector<float> b = run();
    // Must hold before the byte comparison, which reads a's length from both buffers.
    ASSERT_EQ(a.size(), b.size());
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace

}  // namespace sim_physics_world_test
