#pragma once
// `--scene NAME`: the name resolved against the scene table, the output folder required, then
// the scene's app built and run; the process status is the run's. `--scene all` runs every
// table scene in a child process instead.
#include "client/app/entry.hpp"
#include "game/cli.hpp"

namespace client::scene_harness {

int run_scene_mode(const app::RunPlan& plan, const game::cli::ParsedArgs& args);

}  // namespace client::scene_harness
