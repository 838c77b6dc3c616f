#pragma once
// What the pause menu's buttons do: each activation is looked up by the
// node's UiId and its action queued for the next command flush.
#include <string_view>

#include "engine/world.hpp"

namespace client::pause {

inline constexpr std::string_view INVITE_BODY =
    "The world saves and opens again to your network; friends on it join the address the menu then shows.";

// Reads this frame's activations.
void on_pause_activate(engine::World& world);
// The action of one activated node; nothing for an id the menu does not know.
void pause_activate(engine::World& world, engine::Entity activated);

void pause_resume(engine::World& world);
void pause_open_settings(engine::World& world);
void pause_enter_photo(engine::World& world);
void pause_copy_seed(engine::World& world);
void pause_quit(engine::World& world);
void pause_invite(engine::World& world);
void pause_open_lan(engine::World& world);
// Despawns the first dialog root above the node.
void close_dialog_above(engine::World& world, engine::Entity node);

}  // namespace client::pause
