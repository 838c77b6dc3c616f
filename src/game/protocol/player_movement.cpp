/*
 * Translates between the replicated structs and the movement step's own types. move_state_of
 * leaves out yaw, pitch, last_input and teleports, so packed_player_state has to take them from
 * the last input and the previous state. A field added to the movement state needs a line in both
 * directions, or it is lost between steps.
 */
#include "game/protocol/player_movement.hpp"

namespace game::protocol {

namespace mv = voxel_core::movement;

mv::MoveInput move_input_of(const PlayerInput& in) {
    // Filled by position, so the order must follow MoveInput.
    return {in.seq, in.forward, in.strafe, in.yaw, in.pitch, in.buttons, in.fly_mult};
}

mv::MoveState move_state_of(const PlayerState& p) {
    mv::MoveState s;
    s.pos = {p.pos.x, p.pos.y, p.pos.z};
    s.vel = {p.vel.x, p.vel.y, p.vel.z};
    s.glider_heading = p.glider_heading;
    mv::unpack_flags(s, p.flags, p.spring_flags);
    s.spring_delay = p.spring_delay;
    s.spring_charge = p.spring_charge;
    s.spring_launch_charge = p.spring_launch_charge;
    s.stun = p.stun;
    return s;
}

PlayerState packed_player_state(const mv::MoveState& s, const PlayerState& before, const PlayerInput& last) {
    PlayerState p;
    p.pos = {s.pos.x, s.pos.y, s.pos.z};
    p.vel = {s.vel.x, s.vel.y, s.vel.z};
    p.yaw = last.yaw;
    p.pitch = last.pitch;
    p.flags = mv::pack_flags(s);
    p.last_input = last.seq;
    p.teleports = before.teleports;
    p.spring_delay = s.spring_delay;
    p.spring_charge = s.spring_charge;
    p.spring_launch_charge = s.spring_launch_charge;
    p.spring_flags = mv::pack_spring_flags(s);
    p.glider_heading = s.glider_heading;
    p.stun = s.stun;
    return p;
}

}  // namespace game::protocol
