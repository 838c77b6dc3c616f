#pragma once
// The keyboard and mouse into the player's input state, read before the fixed
// loop so each fixed step records this frame's controls.
#include <chrono>
#include <optional>

#include "engine/world.hpp"
#include "game/client_net/input.hpp"

namespace client::play {

inline constexpr float LOOK_RADIANS_PER_UNIT = 0.002f;
inline constexpr std::chrono::nanoseconds SPRINT_DOUBLE_PRESS{300'000'000};
// The glider's turn rate, which the strafe keys give the view while it steers.
inline constexpr float STRAFE_TURN_RADIANS_PER_SECOND = 0.6981317f;
inline constexpr float STRAFE_TURN_MAX_STEP_S = 0.1f;

// Resource: radians scale of the mouse look.
struct MouseSensitivity {
    float value = 1.0f;
};

// Resource: whether the primary window has the keyboard.
struct WindowFocus {
    bool focused = true;
};

struct KeySample {
    bool w = false, a = false, s = false, d = false;
    bool space = false, shift = false, b = false, q = false;
    bool f_pressed = false;
};

// One sample from the keys and the scaled mouse motion; sprint and the hold-overs are the caller's.
game::client_net::InputSource keyboard_mouse_sample(const KeySample& keys, float dx, float dy, float yaw, float pitch,
                                                    bool fly);

// The yaw after one frame of strafe turning (D towards lower yaw), wrapped; none for a frame
// time that is not positive and finite.
std::optional<float> strafe_turn(float yaw, std::int8_t strafe, float dt);

class ReadKeyboardMouse {
public:
    void operator()(engine::World& world);

private:
    std::optional<std::chrono::nanoseconds> last_w_;
    bool sprint_ = false;
    bool space_hold_ = false;
    bool q_hold_ = false;
};

// Follows the window's focus messages.
void track_window_focus(engine::World& world);

}  // namespace client::play
