#pragma once
// The quit marker: present once a quit of the game has been asked for, by the pause menu's
// quit, the local world's save-and-quit, the window's close or the --exit-after timer. Reports
// that must be written before the program ends look for it.
#include "engine/world.hpp"

namespace client::app {

// Resource without data; never removed.
struct QuitRequested {};

inline void mark_quit_requested(engine::World& world) { world.init_resource<QuitRequested>(); }

}  // namespace client::app
