#pragma once
// The option resources of the modes the start-up builds itself (a scene, a benchmark, the offline
// window and its flythrough): each app holds the fire switches, the comparison parts, the light
// watch's settings and the cloud style always, and the fixed cloud cover and the moonless sky
// when they were asked for. The start-up has checked the options once before it picked the mode;
// the modes read them again while they build.
#include "client/app/run_options.hpp"
#include "client/fire/fire_state.hpp"
#include "engine/app.hpp"
#include "game/cli.hpp"

namespace client::scene_harness {

// The fire feature's switches from those of the command line.
fire::FireDebug fire_debug_of(const app::FireSwitches& switches);

void insert_fire_options(engine::App& app, const app::FireSwitches& switches);
void insert_m4_and_lightwatch_options(engine::App& app, const app::M4LightwatchOptions& options);
void insert_cloud_options(engine::App& app, const app::CloudRunSettings& clouds);

// The three read again and inserted, fire first, then the comparison parts with the light watch,
// then the clouds; a refusal ends the program with its line and status 2.
void insert_mode_options(engine::App& app, const game::cli::ParsedArgs& args);

}  // namespace client::scene_harness
