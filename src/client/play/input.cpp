/*
 * Turns key states and mouse motion into the shared InputSource once a frame. ReadKeyboardMouse
 * first checks whether the game may have input, then updates what it remembers between frames (the
 * sprint and the hold-overs), has keyboard_mouse_sample build a new sample and adds its own flags.
 * InputSource is memory as well as output: yaw, pitch, speed and the fly flag are read back from
 * it and must survive every rewrite. track_window_focus has to run earlier in the frame, as the
 * check reads the focus it stores.
 */
#include "client/play/input.hpp"

#include <SDL_keycode.h>

#include <algorithm>
#include <cmath>

#include "client/play/overlays.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"
#include "ui_toolkit/input.hpp"
#include "voxel_core/movement/step.hpp"

namespace client::play {
namespace {

using game::client_net::InputSource;
namespace b = game::client_net;

constexpr std::size_t FLAG_JUMP = 0, FLAG_SPRINT = 1, FLAG_FLY = 2, FLAG_UP = 3, FLAG_DOWN = 4, FLAG_BOAT = 5,
                      FLAG_SPACE = 6, FLAG_SPACE_HOLD = 7, FLAG_Q = 8, FLAG_Q_HOLD = 9;

bool held(const ui_toolkit::ButtonInput<ui_toolkit::KeyCode>& keys, std::int32_t k) { return keys.is_pressed({k}); }

bool input_accepted(const engine::World& w) {
    if (!w.resource<WindowFocus>().focused) return false;
    // No screen flow yet: the game is the only screen.
    const auto& grab = w.resource<ui_toolkit::CursorGrab>();
    // An open players tab passes even without a cursor grab, so the keys go on working under it.
    if (grab.mode == ui_toolkit::CursorGrab::Mode::None && !players_tab_open(w)) return false;
    return !chat_open(w) && !admin_open(w) && !overlays_take_input(w);
}

}  // namespace

std::optional<float> strafe_turn(float yaw, std::int8_t strafe, float dt) {
    // The negated comparison refuses NaN as well as zero and negative times.
    if (!(dt > 0.0f) || !std::isfinite(dt)) return std::nullopt;
    const float sign = strafe > 0 ? 1.0f : (strafe < 0 ? -1.0f : 0.0f);
    // The step is capped, so a 0.5 s hitch turns the view by 0.07 rad, the same as a 0.1 s frame.
    const float turned = yaw + -STRAFE_TURN_RADIANS_PER_SECOND * sign * std::min(dt, STRAFE_TURN_MAX_STEP_S);
    if (!std::isfinite(turned)) return std::nullopt;
    return game::client_net::wrap_yaw(turned);
}

InputSource keyboard_mouse_sample(const KeySample& k, float dx, float dy, float yaw, float pitch, bool fly) {
    InputSource s;
    s.yaw = yaw;
    s.pitch = pitch;
    const float next_yaw = yaw - dx * LOOK_RADIANS_PER_UNIT;
    const float next_pitch = pitch - dy * LOOK_RADIANS_PER_UNIT;
    // One non-finite result drops the motion of both axes, and the old view stands.
    if (std::isfinite(next_yaw) && std::isfinite(next_pitch)) {
        s.yaw = game::client_net::wrap_yaw(next_yaw);
        s.pitch = std::clamp(next_pitch, -game::client_net::PITCH_LIMIT, game::client_net::PITCH_LIMIT);
    }
    // move_x is the forward axis of an input frame, move_z the sideways one.
    s.move_x = static_cast<std::int8_t>(static_cast<int>(k.w) - static_cast<int>(k.s));
    // Opposite keys cancel: A and D together give 0.
    s.move_z = static_cast<std::int8_t>(static_cast<int>(k.d) - static_cast<int>(k.a));
    // f_pressed holds only in the frame of the press, so a held F flips flying once.
    s.buttons[FLAG_FLY] = k.f_pressed ? !fly : fly;
    s.buttons[FLAG_UP] = k.space;
    s.buttons[FLAG_DOWN] = k.shift;
    s.buttons[FLAG_BOAT] = k.b;
    s.buttons[FLAG_SPACE] = k.space;
    s.buttons[FLAG_Q] = k.q;
    s.buttons[FLAG_JUMP] = false;
    return s;
}

void ReadKeyboardMouse::operator()(engine::World& w) {
    InputSource& source = w.resource_mut<InputSource>();
    float dx = 0.0f, dy = 0.0f;
    for (const auto& m : w.read<ui_toolkit::CursorMoved>()) {
        dx += m.delta.x;
        dy += m.delta.y;
    }
    if (!input_accepted(w)) {
        last_w_.reset();
        sprint_ = false;
        // A Space or Q still down when input comes back stays marked as a hold-over until it is
        // released.
        space_hold_ = true;
        q_hold_ = true;
        const bool fly = source.buttons[FLAG_FLY];
        const std::uint8_t speed = source.speed;
        InputSource refused;
        refused.yaw = source.yaw;
        refused.pitch = source.pitch;
        refused.speed = speed;
        refused.buttons[FLAG_FLY] = fly;
        refused.buttons[FLAG_SPACE_HOLD] = true;
        refused.buttons[FLAG_Q_HOLD] = true;
        source = refused;
        return;
    }
    const auto& keys = w.resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    const auto now = w.resource<engine::RealTime>().elapsed;
    const bool w_held = held(keys, SDLK_w);
    if (held(keys, SDLK_s)) {
        last_w_.reset();
        sprint_ = false;
    } else if (!w_held) {
        // last_w_ is kept here, since the release between two presses must not break a double
        // press.
        sprint_ = false;
    } else if (keys.just_pressed.contains({SDLK_w})) {
        // Presses at 1.00 s and 1.25 s start a sprint; a second one at 1.40 s is too late and
        // counts as a new first press.
        if (last_w_ && now - *last_w_ <= SPRINT_DOUBLE_PRESS) {
            sprint_ = true;
            last_w_.reset();
        } else {
            sprint_ = false;
            last_w_ = now;
        }
    }
    if (!held(keys, SDLK_SPACE)) space_hold_ = false;
    if (!held(keys, SDLK_q)) q_hold_ = false;
    const auto* sensitivity = w.get_resource<MouseSensitivity>();
    const float scale = players_tab_open(w) ? 0.0f : sensitivity ? sensitivity->value : 1.0f;
    KeySample k;
    k.w = w_held;
    k.a = held(keys, SDLK_a);
    k.s = held(keys, SDLK_s);
    k.d = held(keys, SDLK_d);
    k.space = held(keys, SDLK_SPACE);
    k.shift = held(keys, SDLK_LSHIFT) || held(keys, SDLK_RSHIFT);
    k.b = held(keys, SDLK_b);
    k.q = held(keys, SDLK_q);
    k.f_pressed = keys.just_pressed.contains({SDLK_f});
    InputSource s = keyboard_mouse_sample(k, dx * scale, dy * scale, source.yaw, source.pitch, source.buttons[FLAG_FLY]);
    // The sample starts from defaults, so the speed has to be carried over.
    s.speed = source.speed;
    s.buttons[FLAG_SPRINT] = sprint_;
    s.buttons[FLAG_SPACE_HOLD] = space_hold_;
    s.buttons[FLAG_Q_HOLD] = q_hold_;
    // While the glider steers, the strafe keys turn the view with it, unless a Q press is about
    // to close the glider.
    if (const auto* me = w.get_resource<game::client_net::PredictedPlayer>();
        me && voxel_core::movement::steers_with_strafe(me->current) && !s.buttons[FLAG_FLY] && !s.buttons[FLAG_BOAT] &&
        !q_hold_ && (!k.q || me->current.glider_toggle_held)) {
        // Starts from the yaw the mouse has already moved, so both turns add up.
        if (const auto turned = strafe_turn(s.yaw, s.move_z, w.resource<engine::RealTime>().delta_secs())) s.yaw = *turned;
    }
    source = s;
}

void track_window_focus(engine::World& w) {
    // With several messages in a frame the last one wins.
    for (const auto& f : w.read<ui_toolkit::WindowFocused>()) w.resource_mut<WindowFocus>().focused = f.focused;
}

}  // namespace client::play
