/*
 * Takes a parsed command line to a process status, either by handing all scenes to child processes
 * or by building and running one scene's app here. Two kinds of failure stay apart: a bad option
 * ends the program through refuse, while a scene that cannot be built comes back as an error and
 * gives status 2. The option records are inserted after the scene's own set-up, so the app must
 * exist first.
 */
#include "client/scene_harness/scene_mode.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "client/app/graphics.hpp"
#include "client/app/run_options.hpp"
#include "client/capture/windowed.hpp"
#include "client/scene_harness/all_scenes.hpp"
#include "client/scene_harness/mode_options.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/table.hpp"
#include "platform/paths.hpp"

namespace client::scene_harness {
namespace {

// Callers dereference the value they have just tested straight after this call, so it must not
// return.
void refuse(const std::string& message) { game::cli::exit_with_message(game::cli::ExitKind::Error, message); }

// Each scene in a child of this program; the children read and check every other option.
int run_all_scenes_mode(const app::RunPlan& plan) {
    if (plan.out_dir.empty()) refuse("--scene and --path need --out-dir DIR");
    auto program = platform::executable_path();
    if (!program) refuse(fmt::format("current_exe: {}", program.error().message));
    return run_all_scenes(AllScenesRun{*program, plan.arguments, plan.out_dir});
}

}  // namespace

std::expected<std::unique_ptr<engine::App>, std::string> build_scene_mode_app(const app::RunPlan& plan,
                                                                              const game::cli::ParsedArgs& args) {
    const auto found = scene_row_by_name(plan.scene);
    if (!found) refuse(unknown_scene_text(plan.scene));
    if (plan.out_dir.empty()) refuse("--scene and --path need --out-dir DIR");
    // The harness starts from the "raster-high" row with every feature on.
    app::GraphicsChoice base;
    // The preset is only the starting record; the graphics options are read on top of it and may
    // change it.
    base.settings = app::preset_record(app::FixedPreset::RasterHigh);
    auto graphics = app::read_graphics_options(args, std::move(base));
    if (!graphics) refuse(graphics.error());
    const SceneCapture capture{plan.size.width, plan.size.height, scene_capture_path(plan.out_dir, plan.scene)};
    auto window = capture::windowed_capture_settings(args, capture.width, capture.height);
    auto app = build_scene_app(*found->row, plan.seed, graphics->settings, capture, std::move(window));
    // A builder error returns before the remaining options are read, so it is reported ahead of a
    // bad fire, light watch or cloud option.
    if (!app) return app;
    const auto fire = app::read_fire_switches(args);
    if (!fire) refuse(fire.error());
    insert_fire_options(**app, *fire);
    (*app)->insert_resource(graphics->switches);
    const auto m4 = app::read_m4_and_lightwatch_options(args);
    if (!m4) refuse(m4.error());
    insert_m4_and_lightwatch_options(**app, *m4);
    // A cover given on the command line beats the scene's own (the clear-sky reference runs).
    const auto clouds = app::read_cloud_options(args);
    if (!clouds) refuse(clouds.error());
    insert_cloud_options(**app, *clouds);
    return app;
}

int run_scene_mode(const app::RunPlan& plan, const game::cli::ParsedArgs& args) {
    if (plan.mode == app::Mode::AllScenes) return run_all_scenes_mode(plan);
    auto app = build_scene_mode_app(plan, args);
    if (!app) {
        std::fputs(fmt::format("error: {}\n", app.error()).c_str(), stderr);
        return 2;
    }
    const engine::AppExit exit = (*app)->run();
    // The app is destroyed here, before the status is returned; exit is a separate value and
    // outlives it.
    app->reset();
    return exit.code;
}

}  // namespace client::scene_harness
