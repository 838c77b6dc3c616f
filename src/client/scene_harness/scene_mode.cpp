#include "client/scene_harness/scene_mode.hpp"

#include <cstdio>

#include "client/scene_harness/table.hpp"

namespace client::scene_harness {

int run_scene_mode(const app::RunPlan& plan, const game::cli::ParsedArgs&) {
    const auto found = scene_row_by_name(plan.scene);
    if (!found) game::cli::exit_with_message(game::cli::ExitKind::Error, unknown_scene_text(plan.scene));
    if (plan.out_dir.empty()) game::cli::exit_with_message(game::cli::ExitKind::Error, "--scene and --path need --out-dir DIR");
    std::fputs("error: the scene mode is not built yet\n", stderr);
    return 2;
}

}  // namespace client::scene_harness
