#pragma once
// The game's quit as the agent bridge sees it: the person at the window quitting takes the
// player back from any agent, and a marker tells the rest of the client that a quit was asked.
#include "engine/world.hpp"

namespace client::agent_bridge {

// The pause menu's quit: the lease goes, the agent's held input is dropped and its running input
// operation ends "interrupted"/"physical_takeover" (the quit is a click at the window), then
// the quit marker (app::QuitRequested) is inserted. Works without the bridge installed: only the marker is set then.
void release_agent_control(engine::World& world);

}  // namespace client::agent_bridge
