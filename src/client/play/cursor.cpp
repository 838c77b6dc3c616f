/*
 * Decides when the mouse is captured for looking around. update_cursor_grab collects the frame's
 * inputs, and next_cursor_grab turns them into the new state without touching the world.
 */
#include "client/play/cursor.hpp"

#include <SDL_keycode.h>

#include "client/play/input.hpp"
#include "client/play/overlays.hpp"

namespace client::play {

using Grab = ui_toolkit::CursorGrab;

Grab next_cursor_grab(const Grab& now, const CursorInputs& in) {
    // Photo mode on top freezes the state, so even Escape or lost focus changes nothing here.
    if (in.photo_on_top) return now;
    if ((in.escape_pressed || in.ui_wants_cursor || !in.focused) && now.mode != Grab::Mode::None) {
        return Grab{Grab::Mode::None, true};
    }
    // Repeats the release test because the branch above is skipped when the cursor is already
    // free; a click in the same frame as Escape or over open UI must not capture it.
    if (!(in.escape_pressed || in.ui_wants_cursor || !in.focused) && in.left_pressed && now.mode == Grab::Mode::None) {
        return Grab{Grab::Mode::Locked, false};
    }
    return now;
}

void update_cursor_grab(engine::World& w) {
    CursorInputs in;
    const auto* overlays = w.get_resource<Overlays>();
    in.photo_on_top = overlays && overlay_top(*overlays) == static_cast<std::uint8_t>(OverlayKind::Photo);
    in.ui_wants_cursor = overlays_take_input(w) || chat_open(w) || admin_open(w) || players_tab_open(w);
    in.escape_pressed = w.resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>().just_pressed.contains({SDLK_ESCAPE});
    in.left_pressed = w.resource<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>().just_pressed.contains(
        ui_toolkit::MouseButton::Left);
    in.focused = w.resource<WindowFocus>().focused;
    const Grab& now = w.resource<Grab>();
    const Grab next = next_cursor_grab(now, in);
    if (next.mode != now.mode || next.visible != now.visible) w.resource_mut<Grab>() = next;
}

void release_cursor_on_exit(engine::World& w) { w.resource_mut<Grab>() = Grab{Grab::Mode::None, true}; }

}  // namespace client::play
