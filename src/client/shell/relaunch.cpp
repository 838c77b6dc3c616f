/*
 * Starts a second client that takes over from this one. relaunch_client finds the program, has
 * save_relaunch_placement work out and store the window's place, turns target and placement into
 * arguments with relaunch_args, and spawns the child. Only after a successful spawn does it ask
 * this client to exit, so a failed start leaves the player where they were.
 */
#include "client/shell/relaunch.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "client/shell/flow_types.hpp"
#include "client/shell/settings_sections.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "game/cli.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"

namespace client::shell {

std::optional<RelaunchWindow> relaunch_placement(const WindowRecord& window) {
    if (!window.explicit_position || window.parked) return std::nullopt;
    const double scale = window.scale_factor_override.value_or(window.scale_factor);
    // Written as a negated comparison so that a NaN scale is refused along with zero and negative
    // ones.
    if (!(scale > 0.0)) return std::nullopt;
    const auto logical = [&](std::uint32_t physical) {
        const double v = std::round(double(physical) / scale);
        // Clamped before the cast, because converting a double outside the integer's range is
        // undefined. 1920 physical pixels at scale 1.5 give 1280; a tiny scale ends at the maximum
        // and is then refused by the range check below.
        return v <= 0.0 ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
    };
    const std::uint32_t w = logical(window.physical_width), h = logical(window.physical_height);
    if (w < 320 || w > 16384 || h < 320 || h > 16384) return std::nullopt;
    static constexpr std::array<const char*, 3> MODES{"windowed", "borderless", "fullscreen"};
    // A mode above 2 is taken as fullscreen, which keeps the index inside the table.
    return RelaunchWindow{window.x, window.y, w, h, MODES[std::min<std::size_t>(window.mode, 2)]};
}

std::vector<std::string> relaunch_args(const RelaunchTarget& target, const std::optional<RelaunchWindow>& window,
                                       const std::optional<std::filesystem::path>& data_dir,
                                       const std::optional<std::filesystem::path>& settings) {
    // Each value in the form the new client's reader takes it back: a relative path such as
    // "--w" given as "--data-dir=--w" is not split from its option.
    using game::cli::append_option;
    std::vector<std::string> args;
    // The target holds one of the two alternatives, so when menu is null, world is set and the
    // else branch may dereference it.
    const auto* menu = std::get_if<RelaunchMenu>(&target);
    const auto* world = std::get_if<RelaunchSingleplayer>(&target);
    if (menu) {
        args.push_back("--menu");
        if (menu->page) append_option(args, "page", *menu->page);
        if (menu->notice) append_option(args, "notice", *menu->notice);
    } else {
        append_option(args, "singleplayer", world->world.string());
    }
    if (window)
        append_option(args, "window", fmt::format("{},{},{},{},{}", window->x, window->y, window->width,
                                                  window->height, window->mode));
    if (data_dir) append_option(args, "data-dir", data_dir->string());
    if (settings) append_option(args, "settings", settings->string());
    // Only a single-player target can carry this flag; for a menu target world is null.
    if (world && world->open) args.push_back("--open");
    return args;
}

std::optional<RelaunchWindow> save_relaunch_placement(engine::World& w) {
    const auto* record = w.get_resource<WindowRecord>();
    const std::optional<RelaunchWindow> placement = record ? relaunch_placement(*record) : std::nullopt;
    // Without a placement or a settings file path nothing is written, and the placement found so
    // far is still returned.
    if (const auto* file = w.get_resource<SettingsFile>(); placement && file && file->path) {
        // The new client opens where this one is, also when it reads only its settings.
        LoadedSettings loaded;
        loaded.files = std::vector<std::filesystem::path>{*file->path};
        // Maps the mode word back to its number, the reverse of the table in relaunch_placement,
        // since the window section is built from numbers.
        const WindowRect rect{placement->x, placement->y, placement->width, placement->height,
                              static_cast<std::uint8_t>(placement->mode == "windowed" ? 0 : placement->mode == "borderless" ? 1 : 2)};
        if (auto saved = save_window_section(loaded, rect); !saved)
            engine::log::warn("relaunch", "cannot save the window rect ({})", saved.error().message);
    }
    return placement;
}

bool relaunch_client(engine::World& w, const RelaunchTarget& target) {
    const auto* launch = w.get_resource<LaunchOptions>();
    std::optional<std::filesystem::path> program = launch ? launch->program : std::nullopt;
    // The running executable is looked up only when the launch options name no program. If that
    // fails too, the function returns before anything is saved or started.
    if (!program)
        if (auto self = platform::executable_path()) program = *self;
    if (!program) {
        engine::log::warn("relaunch", "no program to start");
        return false;
    }
    // Saved before the spawn, so the rect is already in the file when the new client reads its
    // settings. It stays there even if the spawn then fails.
    const std::optional<RelaunchWindow> placement = save_relaunch_placement(w);
    const auto args = relaunch_args(target, placement, launch ? launch->data_dir : std::nullopt,
                                    launch ? launch->settings : std::nullopt);
    engine::log::info("relaunch", "{} {}", program->string(), fmt::join(args, " "));
    auto child = platform::ChildProcess::spawn(*program, args, {});
    if (!child) {
        engine::log::error("relaunch", "cannot start {}: {}", program->string(), child.error().message);
        return false;
    }
    // The handle is given up before this client ends, so that the child can outlive it.
    child->detach();
    w.send(engine::AppExit::success());
    return true;
}

}  // namespace client::shell
