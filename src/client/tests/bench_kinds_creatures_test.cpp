/*
 * Tests the creature benchmark's plain functions: the seeded plan, the pose of one creature at a
 * tick, the packing of that pose into 64 bits, and the choice of ticks due in a frame. A pose
 * comes from walking a circle of radius 10 on a 60-second day, and the tests unpack the word and
 * compare it with the same geometry worked out here. The due-tick function moves its cursor
 * forward through a reference, so the calls in that test depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "client/bench_kinds/creatures.hpp"
#include "game/protocol/creature.hpp"

namespace client_bench_kinds_creatures_test {

namespace {

using namespace client::bench_kinds;

TEST(BenchCreatures, SevenMakeSixDeerRoundOneCentreAndALoneFox) {
    const auto plan = creature_bench_plan(42, 7);
    ASSERT_EQ(plan.size(), 7u);
    for (std::size_t m = 0; m < 6; ++m) {
        EXPECT_EQ(plan[m].kind, 0) << m;
        EXPECT_EQ(plan[m].centre_x, plan[0].centre_x) << m;
        EXPECT_EQ(plan[m].centre_z, plan[0].centre_z) << m;
        EXPECT_EQ(plan[m].phase, plan[0].phase) << m;
        EXPECT_EQ(plan[m].flag, m == 5 ? 1 : 0) << m;
        const float r = std::hypot(plan[m].offset_x, plan[m].offset_z);
        // The first five deer stand 3.5 blocks from the shared centre; the sixth, which carries
        // the flag, has no offset.
        EXPECT_NEAR(r, m < 5 ? 3.5f : 0.0f, 1e-5f) << m;
    }
    EXPECT_EQ(plan[6].kind, 1);
    EXPECT_EQ(plan[6].flag, 0);
    EXPECT_EQ(plan[6].offset_x, 0.0f);
    EXPECT_NE(plan[6].centre_x, plan[0].centre_x);

    const auto big = creature_bench_plan(42, 2000);
    // The first seven entries must not depend on the count, so a larger run contains the smaller
    // one as its prefix.
    EXPECT_EQ(std::vector(big.begin(), big.begin() + 7), plan);  // the plan grows, it does not reshuffle
    EXPECT_EQ(big, creature_bench_plan(42, 2000));
    EXPECT_NE(big, creature_bench_plan(43, 2000));
    for (const BenchCreature& c : big) {
        ASSERT_LE(std::hypot(c.centre_x, c.centre_z), 86.5f);
        ASSERT_TRUE(c.phase >= 0.0f && c.phase < 60.0f);
        ASSERT_TRUE(c.sign == 1.0f || c.sign == -1.0f);
    }
    EXPECT_TRUE(creature_bench_plan(42, 0).empty());
}

TEST(BenchCreatures, PoseFollowsTheDayRoundTheCircle) {
    const float walk = 1.0f, run = 8.0f;
    struct Case {
        float phase, sign;
        std::uint8_t act;
        float distance;  // walked along the circle at time 0
    };
    // At phase 33 the creature has walked 12 s at 1 and run 1 s at 8, which is 20 blocks. On a
    // radius of 10 with sign -1 that is an angle of -2 radians.
    const Case cases[] = {
        {10.0f, 1.0f, 1, 0.0f},                        // grazes where its circle starts
        {30.0f, 1.0f, 0, 10.0f * walk},                // walking
        {33.0f, -1.0f, 0, 12.0f * walk + 1.0f * run},  // running, the other way round
        {50.0f, 1.0f, 2, 22.0f * walk + 3.0f * run},   // resting after its walk
    };
    for (const Case& c : cases) {
        BenchCreature b;
        b.centre_x = 20.0f;
        b.centre_z = -30.0f;
        b.offset_x = 3.5f;
        b.phase = c.phase;
        b.sign = c.sign;
        const CreaturePoseAct got = creature_bench_pose(b, walk, run, CREATURE_BENCH_ZERO_TICK);
        EXPECT_EQ(got.act, c.act) << c.phase;
        const float theta = c.distance * c.sign / 10.0f;
        const auto [x, z] = creature_pose_xz(got.pose);
        // Positions are stored in steps of 1/32 block, which sets the tolerance.
        EXPECT_NEAR(x, 23.5f + 10.0f * std::cos(theta), 1.0f / 32.0f) << c.phase;
        EXPECT_NEAR(z, -30.0f + 10.0f * std::sin(theta), 1.0f / 32.0f) << c.phase;
        // The mask selects the bits outside x (0 to 19), z (20 to 39) and heading (54 to 61); they
        // must be the same for all these poses.
        EXPECT_EQ(got.pose & 0xC03FFF0000000000ULL, CREATURE_POSE_CONSTANT) << c.phase;
        // Heading 0 faces -z. The direction of travel is the circle's tangent times the sign, and
        // atan2 takes both its parts negated. At theta 0 with sign 1 the creature moves towards
        // +z, so the heading is pi, or 128 of 256 steps.
        const double heading = std::atan2(c.sign * std::sin(theta), -c.sign * std::cos(theta));
        // atan2 returns negative angles for half the circle, so a full turn is added before
        // scaling to 256 steps; the mask below folds 256 back to 0.
        const double turns = (heading < 0 ? heading + 2.0 * std::numbers::pi : heading) / (2.0 * std::numbers::pi) * 256.0;
        EXPECT_EQ((got.pose >> 54) & 0xFF, static_cast<std::uint64_t>(std::llround(turns)) & 0xFF) << c.phase;
    }
    // A day later the same place on the day, one lap of the day's distance further on.
    BenchCreature b;
    b.phase = 10.0f;
    // One day is 60 * 32 = 1920 ticks and covers 22 * 1 + 3 * 8 = 46 blocks, or 4.6 radians, which
    // is the 2.2 + 2.4 expected below.
    const auto day = creature_bench_pose(b, walk, run, CREATURE_BENCH_ZERO_TICK + 60 * 32);
    EXPECT_EQ(day.act, 1);
    const auto [x, z] = creature_pose_xz(day.pose);
    EXPECT_NEAR(x, 10.0f * std::cos(2.2f + 2.4f), 1.0f / 32.0f);
    EXPECT_NEAR(z, 10.0f * std::sin(2.2f + 2.4f), 1.0f / 32.0f);
}

TEST(BenchCreatures, PoseWordPacksPlaceAndHeading) {
    struct Case {
        float x, z, heading;
        std::uint64_t qx, qz, h;
    };
    const float pi = 3.14159265f;
    // A coordinate becomes x * 32 + 524288, so 10 gives 320 + 524288 = 524608. Rounding comes
    // after the shift: 1/64 gives 524288.5 and rounds up to 524289, while -1/64 gives 524287.5 and
    // rounds to 524288. Results are held within 20 bits, 0 to 1048575.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 524288, 524288, 0},
        {1.0f / 64.0f, -1.0f / 64.0f, pi, 524289, 524288, 128},  // halves away from zero
        {-20000.0f, 40000.0f, 2.0f * pi - 0.001f, 0, 1048575, 0},  // clamped; the heading wraps
        {10.0f, 5.0f, pi / 2.0f, 524608, 524448, 64},
    };
    for (const Case& c : cases) {
        const std::uint64_t w = creature_pose_word(c.x, c.z, c.heading);
        EXPECT_EQ(w & 0xFFFFF, c.qx) << c.x;
        EXPECT_EQ((w >> 20) & 0xFFFFF, c.qz) << c.z;
        EXPECT_EQ((w >> 54) & 0xFF, c.h) << c.heading;
        EXPECT_EQ(w & 0xC03FFF0000000000ULL, CREATURE_POSE_CONSTANT);
        // The word the replicated pose carries for a grounded creature at height 65.
        const float signed_heading = c.heading >= pi ? c.heading - 2.0f * pi : c.heading;
        EXPECT_EQ(w, game::protocol::creature::pack_creature_pose(c.x, 65.0f, c.z, signed_heading, true).bits) << c.x;
    }
}

TEST(BenchCreatures, FramesEmitEveryFourthTickAtThirtyTwoHertz) {
    std::uint32_t next = CREATURE_BENCH_FIRST_TICK;
    const auto first = creature_bench_due_ticks(next, creature_bench_target(0.0, 0.0));
    EXPECT_EQ(first, (std::vector<std::uint32_t>{992, 996, 1000, 1004, 1008, 1012, 1016, 1020, 1024}));
    EXPECT_TRUE(creature_bench_due_ticks(next, creature_bench_target(0.0, 0.1)).empty());
    EXPECT_EQ(creature_bench_due_ticks(next, creature_bench_target(0.0, 0.125)), std::vector<std::uint32_t>{1028});
    EXPECT_EQ(creature_bench_target(2000.0, 1.0), 2000.0);  // the clock's own estimate wins when ahead
    std::size_t emitted = 0;
    // The clock goes on from 0.125 s, where tick 1028 was emitted. The last frame, at 10.125 s,
    // targets 1348, and 1032 to 1348 in steps of 4 makes 80.
    for (int frame = 1; frame <= 600; ++frame) emitted += creature_bench_due_ticks(next, creature_bench_target(0.0, frame / 60.0 + 0.125)).size();
    EXPECT_EQ(emitted, 80u);  // 10 s: 8 poses a second
    // Adding 4 to this cursor would overflow 32 bits and restart near zero, so nothing may be
    // emitted even though the target lies far ahead.
    std::uint32_t top = UINT32_MAX - 2;
    EXPECT_EQ(creature_bench_due_ticks(top, 1e12).size(), 0u);  // never wraps

    const auto plan = creature_bench_plan(7, 2000);
    std::vector<CreaturePoseAct> poses;
    creature_bench_poses(plan, 1024, poses);
    ASSERT_EQ(poses.size(), 2000u);
    // The batch call must give the same result as posing the creatures one by one, in plan order,
    // with kind 1 walking at 1.2.
    for (std::size_t i = 0; i < plan.size(); ++i)
        ASSERT_EQ(poses[i], creature_bench_pose(plan[i], plan[i].kind == 1 ? 1.2f : 1.0f, 8.0f, 1024)) << i;
}

}  // namespace

}  // namespace client_bench_kinds_creatures_test
