#pragma once
// The replicated PlayerState and the wire's PlayerInput as the movement step reads them.
#include "game/protocol/messages.hpp"
#include "voxel_core/movement/step.hpp"

namespace game::protocol {

voxel_core::movement::MoveInput move_input_of(const PlayerInput& in);
voxel_core::movement::MoveState move_state_of(const PlayerState& state);
// The stepped state packed back, with yaw, pitch and last_input of the last applied input
// and the teleport counter carried over from `before`.
PlayerState packed_player_state(const voxel_core::movement::MoveState& s, const PlayerState& before,
                                const PlayerInput& last);

}  // namespace game::protocol
