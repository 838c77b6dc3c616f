#pragma once
// The light clock of a scene run, which every shader's time follows: pinned, so the water, the
// sway and any flame show the moment the run's own steps name, never one that depends on how
// many frames the world took to settle or the picture took to arrive (a window's comes some
// frames later than an offscreen image's).
#include <optional>

#include "client/scene_harness/scene_run.hpp"
#include "engine/app.hpp"

namespace client::scene_harness {

// The clock's time for a scene without a fire record: 0 before anything settled, one fixed
// step more for each settled frame, and none once the capture is asked for: it stands still
// while the picture is taken.
std::optional<float> scene_clock_time(const SceneRun& run);

// Pins the light clock at `seconds`; untouched when it already shows them, as the fire drawing
// and the materials redo work on every change.
void pin_light_clock(engine::World& w, float seconds);

// The light clock pinned at 0 and stepped by `scene_clock_time` each frame, ahead of the
// post-update systems that hand it to the materials.
void add_scene_clock(engine::App& app);

}  // namespace client::scene_harness
