#include "client/shell/relaunch.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/shell/flow_types.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"

namespace client::shell {

std::vector<std::string> relaunch_args(const RelaunchTarget& target, const std::optional<RelaunchWindow>& window,
                                       const std::optional<std::filesystem::path>& data_dir,
                                       const std::optional<std::filesystem::path>& settings) {
    std::vector<std::string> args;
    const auto* menu = std::get_if<RelaunchMenu>(&target);
    const auto* world = std::get_if<RelaunchSingleplayer>(&target);
    if (menu) {
        args.push_back("--menu");
        if (menu->page) args.insert(args.end(), {"--page", *menu->page});
        if (menu->notice) args.insert(args.end(), {"--notice", *menu->notice});
    } else {
        args.insert(args.end(), {"--singleplayer", world->world.string()});
    }
    if (window)
        args.insert(args.end(), {"--window", fmt::format("{},{},{},{},{}", window->x, window->y, window->width,
                                                         window->height, window->mode)});
    if (data_dir) args.insert(args.end(), {"--data-dir", data_dir->string()});
    if (settings) args.insert(args.end(), {"--settings", settings->string()});
    if (world && world->open) args.push_back("--open");
    return args;
}

bool relaunch_client(engine::World& w, const RelaunchTarget& target) {
    const auto* launch = w.get_resource<LaunchOptions>();
    std::optional<std::filesystem::path> program = launch ? launch->program : std::nullopt;
    if (!program)
        if (auto self = platform::executable_path()) program = *self;
    if (!program) {
        engine::log::warn("relaunch", "no program to start");
        return false;
    }
    const auto args = relaunch_args(target, std::nullopt, launch ? launch->data_dir : std::nullopt,
                                    launch ? launch->settings : std::nullopt);
    auto child = platform::ChildProcess::spawn(*program, args, {});
    if (!child) {
        engine::log::warn("relaunch", "cannot start {}: {}", program->string(), child.error().message);
        return false;
    }
    child->detach();
    engine::log::info("relaunch", "started {} {}", program->string(), fmt::join(args, " "));
    w.send(engine::AppExit::success());
    return true;
}

}  // namespace client::shell
