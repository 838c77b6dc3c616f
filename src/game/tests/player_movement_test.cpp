// The replicated player state and the movement step's state: every flag and counter survives
// the round trip, and packing takes the input's angles and number and keeps the teleports.
#include <gtest/gtest.h>

#include "game/protocol/player_movement.hpp"

namespace game_player_movement_test {

namespace {

using namespace game::protocol;
namespace mv = voxel_core::movement;

TEST(PlayerMovement, StatesRoundTripThroughTheStepsRecord) {
    for (unsigned flags = 0; flags < 256; flags += 37) {
        PlayerState p;
        p.pos = {1.5f, -2.25f, 3.0f};
        p.vel = {0.5f, -9.0f, 7.0f};
        p.yaw = 0.7f;
        p.pitch = -0.2f;
        p.flags = static_cast<std::uint8_t>(flags);
        p.last_input = 41;
        p.teleports = 3;
        p.spring_delay = 16;
        p.spring_charge = 12;
        p.spring_launch_charge = 5;
        p.spring_flags = static_cast<std::uint8_t>(flags & 3);
        p.glider_heading = -1.25f;
        p.stun = 9;
        PlayerInput last;
        last.seq = 41;
        last.yaw = 0.7f;
        last.pitch = -0.2f;
        EXPECT_EQ(packed_player_state(move_state_of(p), p, last), p) << flags;
    }
    PlayerState before;
    before.teleports = 7;
    PlayerInput last{99, 1, 0, 1.0f, 0.5f, 0, 106};
    const PlayerState packed = packed_player_state(mv::MoveState{}, before, last);
    EXPECT_EQ(packed.teleports, 7);
    EXPECT_EQ(packed.last_input, 99u);
    EXPECT_EQ(packed.yaw, 1.0f);
    EXPECT_EQ(packed.pitch, 0.5f);
    EXPECT_EQ(move_input_of(last).fly_mult, 106);
}

}  // namespace

}  // namespace game_player_movement_test
