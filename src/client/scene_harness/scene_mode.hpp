#pragma once
// `--scene NAME`: the name resolved against the scene table, the output folder required, then
// the scene's app built and run; the process status is the run's. `--scene all` runs every
// table scene in a child process instead.
#include <expected>
#include <memory>
#include <string>

#include "client/app/entry.hpp"
#include "engine/app.hpp"
#include "game/cli.hpp"

namespace client::scene_harness {

// One scene's app as the start-up assembles it, not yet run: the scene's own app with the fire
// switches, the feature switches, the comparison parts and light watch, and the cloud options
// inserted over it. An option refusal ends the program; the error is the scene builder's.
std::expected<std::unique_ptr<engine::App>, std::string> build_scene_mode_app(const app::RunPlan& plan,
                                                                              const game::cli::ParsedArgs& args);

int run_scene_mode(const app::RunPlan& plan, const game::cli::ParsedArgs& args);

}  // namespace client::scene_harness
