#pragma once
// The game's terrain with its light, in order: the chunk drawing, then the
// block light, sky light and occupancy that the chunk material reads, and the
// torches' bodies. Interactive play runs the light clock live.
#include "engine/app.hpp"

namespace client::light {

void add_lit_terrain_plugins(engine::App& app);

}  // namespace client::light
