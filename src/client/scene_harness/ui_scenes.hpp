#pragma once
// What a UI scene opens over the flat world: which screen, overlay or widget set, with which
// made-up data, so that every capture shows the screen in one fixed state. Added after the
// common UI step (offscreen UI, viewport, scale, layout dump) of the scene app.
#include <string_view>

#include "engine/app.hpp"

namespace client::scene_harness {

// The UI scenes whose set-up is built here.
bool has_ui_fixture(std::string_view scene);

// Adds the scene's plugins, fake resources and the systems that build its screen once the
// fonts are there. Only for a scene `has_ui_fixture` knows.
void add_ui_fixture(engine::App& app, std::string_view scene);

// The "hud" world scene's HUD: the HUD fixture with the admin panel open.
void add_hud_scene_fixture(engine::App& app);

}  // namespace client::scene_harness
