#pragma once
// The "ui-kit" scene's screen: every widget of the kit in each of its states, laid out
// absolutely on the 1920 x 1080 reference frame, with stable ids for the layout check.
#include "client/ui/fonts.hpp"
#include "client/ui/icons.hpp"
#include "engine/commands.hpp"

namespace client::scene_harness {

// Spawns the gallery under `root`.
void build_widget_gallery(engine::Commands& commands, const ui::UiFonts& fonts, const ui::IconSet& icons,
                          engine::Entity root);

}  // namespace client::scene_harness
