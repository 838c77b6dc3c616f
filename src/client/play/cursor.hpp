#pragma once
// The mouse steers the view while the player plays: the cursor is captured by
// a click and released by Escape, by open UI, by lost focus and on leaving play.
#include "engine/world.hpp"
#include "ui_toolkit/input.hpp"

namespace client::play {

struct CursorInputs {
    bool escape_pressed = false;
    bool left_pressed = false;
    bool focused = true;
    bool ui_wants_cursor = false;
    bool photo_on_top = false;
};

// The grab after this frame's inputs; unchanged when nothing applies.
ui_toolkit::CursorGrab next_cursor_grab(const ui_toolkit::CursorGrab& now, const CursorInputs& in);

void update_cursor_grab(engine::World& world);
void release_cursor_on_exit(engine::World& world);

}  // namespace client::play
