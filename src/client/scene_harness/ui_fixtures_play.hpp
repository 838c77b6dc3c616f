#pragma once
// The in-game UI scenes that add to the HUD's set-up: the server's slowdown banner, the
// inspect card over an aimed block, and the pause menu of a shared server. Each is added after
// the HUD fixture, over the same players, hotbar, clock and chat.
#include <cstdint>

#include <string>

#include "client/pause/pause.hpp"
#include "client/scene_harness/block_list.hpp"
#include "engine/app.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {

// The notice the banner shows: 40 % speed with water (bit 0) and TNT (bit 3) slowed.
inline constexpr std::uint8_t SLOWDOWN_PERCENT = 40;
inline constexpr std::uint8_t SLOWDOWN_SIMS = 0x09;

// Posts the slowdown notice every frame, so the banner never falls back to full speed.
void add_slowdown_notice(engine::App& app);

// The inspected structure: a brick column at x 0, z -14, y 65..70, then a planks slab at y 71,
// z -16..-12 (outer) by x -3..3 (inner). 41 cells.
BlockList inspect_fixture_blocks();
inline constexpr std::size_t INSPECT_FIXTURE_CELLS = 41;

// The column's fourth brick, straight ahead of the scene's camera, 13.17 blocks from its eye.
inline constexpr voxel_core::BlockPos INSPECT_TARGET{0, 68, -14};

// The structure written into the world and the card pinned open over the aimed brick.
void add_inspect_card(engine::App& app);

// The pause menu's fixed world card: seed 42, terrain-v4, Creative, 14 h 32 min played, 64
// players at most; a local world's or a joined server's.
pause::WorldCard fixture_world_card(std::string name, bool local);

// The pause menu of a server the player joined: its card names the server, two players of 64
// and a 38 ms round trip.
void add_shared_pause_menu(engine::App& app);

}  // namespace client::scene_harness
