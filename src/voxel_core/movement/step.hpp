#pragma once
// The player movement step: one input applied to one player's movement state, one tick of
// 1/64 s. The server runs it for every applied input and the client runs the same code to
// predict its own player, so every constant and every order of float operations here is
// shared by both. Computed in f32; nothing is allocated.
#include <cstdint>

#include "voxel_core/movement/move_world.hpp"

namespace voxel_core::movement {

// Button bits of an input; bits above 9 are cleaned away before the step.
inline constexpr std::uint16_t JUMP = 1u << 0;
inline constexpr std::uint16_t SPRINT = 1u << 1;
inline constexpr std::uint16_t FLY = 1u << 2;
inline constexpr std::uint16_t UP = 1u << 3;
inline constexpr std::uint16_t DOWN = 1u << 4;
inline constexpr std::uint16_t BOAT = 1u << 5;
inline constexpr std::uint16_t SPRING = 1u << 6;
inline constexpr std::uint16_t SPRING_CANCEL = 1u << 7;
inline constexpr std::uint16_t GLIDER_TOGGLE = 1u << 8;
inline constexpr std::uint16_t GLIDER_FOLD = 1u << 9;
inline constexpr std::uint16_t BUTTON_MASK = 0x3ff;

inline constexpr std::uint8_t FLY_MULT_ONE = 106;

// One input as the step reads it (the wire's PlayerInput after cleaning).
struct MoveInput {
    std::uint32_t seq = 0;
    std::int8_t forward = 0;  // -1, 0 or 1
    std::int8_t strafe = 0;   // -1, 0 or 1; positive is to the right
    float yaw = 0.0f;         // yaw 0 faces -z
    float pitch = 0.0f;
    std::uint16_t buttons = 0;
    std::uint8_t fly_mult = FLY_MULT_ONE;
};

// The unpacked player state (the replicated PlayerState without yaw, pitch, last input and
// teleports, which the caller carries).
struct MoveState {
    Vec3f pos;  // centre of the box's bottom face
    Vec3f vel;
    float glider_heading = 0.0f;  // heading h points along (-sin h, -cos h)
    bool grounded = false;
    bool flying = false;
    bool swimming = false;
    bool in_boat = false;
    bool boat_held = false;
    bool glider_open = false;
    bool glider_toggle_held = false;
    bool glider_folded = false;
    bool spring_held = false;
    bool spring_leap = false;
    std::uint8_t spring_delay = 0;
    std::uint8_t spring_charge = 0;
    std::uint8_t spring_launch_charge = 0;
    std::uint8_t stun = 0;
};

// Bits of the packed flags byte and of the spring flags byte.
inline constexpr std::uint8_t F_GROUNDED = 1u << 0;
inline constexpr std::uint8_t F_FLYING = 1u << 1;
inline constexpr std::uint8_t F_SWIMMING = 1u << 2;
inline constexpr std::uint8_t F_IN_BOAT = 1u << 3;
inline constexpr std::uint8_t F_BOAT_HELD = 1u << 4;
inline constexpr std::uint8_t F_GLIDER_OPEN = 1u << 5;
inline constexpr std::uint8_t F_GLIDER_TOGGLE_HELD = 1u << 6;
inline constexpr std::uint8_t F_GLIDER_FOLDED = 1u << 7;
inline constexpr std::uint8_t SF_SPRING_HELD = 1u << 0;
inline constexpr std::uint8_t SF_SPRING_LEAP = 1u << 1;

std::uint8_t pack_flags(const MoveState& s);
std::uint8_t pack_spring_flags(const MoveState& s);
void unpack_flags(MoveState& s, std::uint8_t flags, std::uint8_t spring_flags);

// The glider's steering mode: open, and none of the states that close it (on the ground,
// flying, swimming, in a boat). In it the strafe axis turns the heading, not the body.
bool steers_with_strafe(const MoveState& s);

// What one step did beside the state.
struct StepReport {
    bool pushed = false;  // a water current pushed the player
};

// One step; `wind` is the horizontal wind push in m/s (zero when it cannot be computed).
StepReport movement_step(MoveState& state, const MoveInput& input, const MoveWorld& world, Vec3f wind);

// ---- the formulas, one function each (shared with the server's input cleaning)

// The fly speed multiplier of a fly_mult byte: x0.1 at 0, x1 at 106, x25 at 255.
float fly_multiplier(std::uint8_t b);
// An angle wrapped into [-pi, pi); angles already inside are returned as they are.
float wrap_angle(float a);

inline constexpr float GRAVITY_PER_TICK = 0.5f;
inline constexpr float TERMINAL_SPEED = 78.0f;
inline constexpr float JUMP_SPEED = 9.0f;
inline constexpr float WORLD_LIMIT = 14999.7f;
inline constexpr float GLIDER_TURN_PER_TICK = 0.6981317f / 64.0f;
inline constexpr float GLIDER_STEER_PER_TICK = 0.014998923f;

float apply_gravity(float vy);
// The spring leap's vertical speed for a charge of `charge` ticks: 9.5 + 15 e, e = charge / 48.
float spring_launch_speed(std::uint8_t charge);
// The glide's sink target for airspeed `airspeed` and the sign of forward.
float glide_sink_target(float airspeed, int forward_sign);
// The glider's airspeed cap for the sign of forward: 9, 14 or 20 m/s.
float glide_airspeed_cap(int forward_sign);

}  // namespace voxel_core::movement
