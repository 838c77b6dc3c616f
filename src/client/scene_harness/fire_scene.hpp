#pragma once
// The fire scenes' live help: the fire drawing as the game adds it, the light clock driven from
// the settled frames through up to four phases of the scene's fire record (so a capture shows
// the flames, a blast or its scorch at a fixed clock time), and the blast scenes' one blast.
#include <cstdint>
#include <vector>

#include "client/scene_harness/setups.hpp"
#include "client/scene_harness/table.hpp"
#include "client/visuals/profile.hpp"
#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/far_fires.hpp"

namespace client::scene_harness {

// Resource of the scenes with a fire record.
struct FireClockSteps {
    const FireSceneRecord* record = nullptr;
    std::uint32_t counter = 0;  // consecutive settled frames
    std::uint8_t phase = 0;     // 0..3
};

// One frame: counts the settled frames (back to 0 on an unsettled one), takes at most one phase
// step and gives the light clock's time for the phase reached.
float fire_clock_advance(FireClockSteps& steps, bool settled);

// The hut as its fire leaves it: its fire cells and six planks of its front wall taken out of the
// mirror (a cell of a chunk not mirrored, or already air, is passed over). One Changed event per
// touched chunk, in the order first touched, its faces the OR of its cells'.
std::vector<game::mirror::ChunkEvent> clear_fixture_fires(game::mirror::ClientWorld& world);

// The hut burns out once, on the first frame that reads the fire clock's phase 1.
void add_fixture_clearing(engine::App& app);

// The fire drawing for the scenes of the fire worlds and the hut; with a fire record, the light
// clock pinned at its start time, its steps and, for a blast scene, the blast. `settled` tells
// whether the scene's world is settled this frame.
void add_fire_scene(engine::App& app, const SceneRow& row, const visuals::GraphicsSettings& g, bool (*settled)(engine::World&));

// The one fire the server lists beyond the loaded chunks for a record that asks for one: 300
// cells around (0, 68, -600), 24 x 8 x 8 blocks, listed before the scene began and never stale.
game::mirror::FarFireList scene_far_fires();

// The scenes that draw fire: the hut's and the fire worlds'.
bool draws_fire(const SceneRow& row);

}  // namespace client::scene_harness
