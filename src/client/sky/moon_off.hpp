#pragma once
// A sky without its moon: `--moon off` and the cloud scenes shown without one insert MoonOff,
// and from the first frame on the moon's light and its disk are gone from the sky.
#include "engine/app.hpp"
#include "engine/world.hpp"

namespace client::sky {

// Marker resource: the sky is drawn without the moon.
struct MoonOff {};

// Despawns the game's moon (its light and disk) and tells a lit scene's sun to stand no moon
// opposite it. Run while MoonOff exists.
void remove_moon(engine::World& world);

// Adds remove_moon to the first schedule of every frame, run only while MoonOff exists.
void add_moon_removal(engine::App& app);

}  // namespace client::sky
