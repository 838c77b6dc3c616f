// The golden input trace: one player walks, jumps, swims a current, rows a boat to the shore,
// leaps on spring boots, glides, folds, flies and is stunned, and the hash of every state it
// passes through is pinned. The client predicts with this step, so the hash must come out the
// same from every compiler that builds the game (make digest runs this from clang).
#include <bit>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "voxel_core/movement/step.hpp"
#include "voxel_core/tests/movement_world.hpp"

namespace voxel_core_movement_trace_test {

namespace {

using namespace voxel_core::movement;
using movement_test::GridWorld;

constexpr std::uint64_t GOLDEN = 0x8420cf44bf04a899;

struct Leg {
    std::int8_t forward;
    std::int8_t strafe;
    float yaw;
    std::uint16_t buttons;
    int ticks;
    std::uint8_t fly_mult = FLY_MULT_ONE;
    std::uint8_t stun = 0;  // set on the state before the leg
};

GridWorld trace_world() {
    GridWorld w;
    // A pool with a current toward +z (direction 4, strength 6) and a wall behind the start.
    w.fill_water({10, 0, -8}, {24, 3, 8}, 15, 0x46);
    w.fill_water({10, 4, -8}, {24, 4, 8}, 9, 0x46);
    w.fill_solid({-3, 0, 3}, {3, 2, 3});
    return w;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_f32(std::vector<std::uint8_t>& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

// The state as the server packs it into PlayerState, field by field.
void put_state(std::vector<std::uint8_t>& out, const MoveState& s, const MoveInput& in) {
    for (const float v : {s.pos.x, s.pos.y, s.pos.z, s.vel.x, s.vel.y, s.vel.z, in.yaw, in.pitch}) put_f32(out, v);
    out.push_back(pack_flags(s));
    put_u32(out, in.seq);
    out.push_back(0);  // teleports
    out.push_back(s.spring_delay);
    out.push_back(s.spring_charge);
    out.push_back(s.spring_launch_charge);
    out.push_back(pack_spring_flags(s));
    put_f32(out, s.glider_heading);
    out.push_back(s.stun);
}

TEST(MovementTrace, GoldenStateSequence) {
    constexpr float EAST = -std::numbers::pi_v<float> / 2.0f;  // faces +x
    const std::vector<Leg> legs = {
        {1, 0, 0.0f, 0, 30},                    // walk north
        {1, 0, 0.0f, JUMP, 12},                 // jump while walking
        {-1, 0, 0.0f, 0, 70},                   // back into the wall
        {1, 1, EAST, SPRINT, 60},               // sprint east and right into the pool
        {1, 0, EAST, UP, 50},                   // swim up the current
        {0, 0, EAST, BOAT, 1},                  // board
        {1, -1, EAST, SPRINT, 90},              // row to the far shore
        {0, 0, EAST, BOAT, 1},                  // leave
        {-1, 0, EAST, JUMP, 170},               // swim back and climb out
        {0, 0, 0.0f, 0, 40},                    // settle
        {0, 0, 0.0f, SPRING, 64},               // charge
        {1, 0, 0.0f, 0, 20},                    // leap
        {1, 0, 0.0f, GLIDER_TOGGLE, 1},         // open
        {1, -1, 0.0f, 0, 40},                   // glide, turning left
        {0, 1, 0.3f, 0, 20},                    // glide, turning back
        {1, 0, 0.3f, GLIDER_FOLD, 20},          // fold and coast
        {0, 0, 0.3f, 0, 80},                    // land
        {0, 0, 0.0f, SPRING, 6},                // a tap
        {0, 0, 0.0f, 0, 30},
        {1, 0, 1.0f, FLY | UP, 30, 200},        // fly up fast
        {1, 0, 2.0f, FLY | DOWN | SPRINT, 20, 40},
        {0, 0, 2.0f, 0, 40},                    // drop
        {1, 0, 2.5f, JUMP, 30, FLY_MULT_ONE, 12},  // stunned
    };
    const GridWorld world = trace_world();
    MoveState s;
    s.pos = {0.5f, 0.001f, 0.5f};
    s.grounded = true;
    std::vector<std::uint8_t> bytes;
    std::uint32_t seq = 0;
    int pushed = 0;
    std::uint8_t modes = 0;  // every flag the trace passed through
    bool leapt = false;
    for (const Leg& leg : legs) {
        if (leg.stun != 0) s.stun = leg.stun;
        for (int i = 0; i < leg.ticks; ++i) {
            MoveInput in;
            in.seq = ++seq;
            in.forward = leg.forward;
            in.strafe = leg.strafe;
            in.yaw = leg.yaw;
            in.pitch = 0.25f;
            in.buttons = leg.buttons;
            in.fly_mult = leg.fly_mult;
            pushed += movement_step(s, in, world, Vec3f{}).pushed ? 1 : 0;
            put_state(bytes, s, in);
            modes |= pack_flags(s);
            leapt = leapt || s.spring_leap;
        }
        if (leg.ticks == 70) {
            EXPECT_FLOAT_EQ(s.pos.z, 3.0f - 0.001f - 0.3f) << "the wall stops the walk";
        }
    }
    const std::uint64_t hash = base::fnv1a64(bytes);
    EXPECT_GT(pushed, 0);
    EXPECT_TRUE(leapt);
    for (const std::uint8_t flag : {F_GROUNDED, F_FLYING, F_SWIMMING, F_IN_BOAT, F_GLIDER_OPEN, F_GLIDER_FOLDED})
        EXPECT_NE(modes & flag, 0) << "flag " << int(flag) << " never set";
    EXPECT_EQ(hash, GOLDEN) << std::hex << "0x" << hash << std::dec << " final pos " << s.pos.x << ' ' << s.pos.y
                            << ' ' << s.pos.z;
}

}  // namespace

}  // namespace voxel_core_movement_trace_test
