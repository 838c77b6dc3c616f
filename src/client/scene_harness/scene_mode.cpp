#include "client/scene_harness/scene_mode.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "client/app/graphics.hpp"
#include "client/app/run_options.hpp"
#include "client/capture/windowed.hpp"
#include "client/clouds/cover.hpp"
#include "client/scene_harness/all_scenes.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/table.hpp"
#include "client/sky/moon_off.hpp"
#include "platform/paths.hpp"

namespace client::scene_harness {
namespace {

void refuse(const std::string& message) { game::cli::exit_with_message(game::cli::ExitKind::Error, message); }

// Each scene in a child of this program; the children read and check every other option.
int run_all_scenes_mode(const app::RunPlan& plan) {
    if (plan.out_dir.empty()) refuse("--scene and --path need --out-dir DIR");
    auto program = platform::executable_path();
    if (!program) refuse(fmt::format("current_exe: {}", program.error().message));
    return run_all_scenes(AllScenesRun{*program, plan.arguments, plan.out_dir});
}

}  // namespace

int run_scene_mode(const app::RunPlan& plan, const game::cli::ParsedArgs& args) {
    if (plan.mode == app::Mode::AllScenes) return run_all_scenes_mode(plan);
    const auto found = scene_row_by_name(plan.scene);
    if (!found) refuse(unknown_scene_text(plan.scene));
    if (plan.out_dir.empty()) refuse("--scene and --path need --out-dir DIR");
    // The harness starts from the "raster-high" row with every feature on.
    app::GraphicsChoice base;
    base.settings = app::preset_record(app::FixedPreset::RasterHigh);
    auto graphics = app::read_graphics_options(args, std::move(base));
    if (!graphics) refuse(graphics.error());
    const SceneCapture capture{plan.size.width, plan.size.height, scene_capture_path(plan.out_dir, plan.scene)};
    auto window = capture::windowed_capture_settings(args, capture.width, capture.height);
    auto app = build_scene_app(*found->row, plan.seed, graphics->settings, capture, std::move(window));
    if (!app) {
        std::fputs(fmt::format("error: {}\n", app.error()).c_str(), stderr);
        return 2;
    }
    (*app)->insert_resource(graphics->switches);
    // A cover given on the command line beats the scene's own (the clear-sky reference runs).
    const auto clouds = app::read_cloud_options(args);
    if (!clouds) refuse(clouds.error());
    if (clouds->cover) (*app)->insert_resource(clouds::FixedCloudCover{*clouds->cover});
    if (clouds->moon_off) (*app)->insert_resource(sky::MoonOff{});
    const engine::AppExit exit = (*app)->run();
    app->reset();
    return exit.code;
}

}  // namespace client::scene_harness
