#pragma once
// The single-player side of the client, as the game assembly adds it:
//
//   app.add_plugin(client::singleplayer::SingleplayerPlugin{options});
//
// It adds the shell's interface and screen flow when the assembly has not, the local server's
// systems (LocalServerPlugin), the loading screen (LoadingPlugin) and the worlds panel, which
// it registers as the shell's "worlds" screen; with a world named it starts that world.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/app/entry.hpp"
#include "engine/app.hpp"
#include "game/cli.hpp"

namespace client::singleplayer {

struct SingleplayerOptions {
    std::optional<std::string> world;  // --singleplayer NAME|DIR
    std::optional<std::filesystem::path> folder;  // that world's folder, when found before the build
    std::optional<std::uint64_t> seed;  // --seed, for the world --singleplayer creates
    bool open = false;                 // --open
    std::optional<bool> creatures;     // --creatures on|off
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> settings;
    std::optional<std::string> player_name;
    bool automated = false;
    std::optional<game::cli::Duration> exit_after;
    bool open_worlds = false;  // --page worlds
};

// The options of this run, read from its command line as the app read them.
SingleplayerOptions singleplayer_options(const app::RunPlan& plan, const game::cli::ParsedArgs& args);
// The folder of the --singleplayer world, found or made before the app and its window exist: a
// value that names no world and cannot make one ends the process with its option error
// (status 2). None without --singleplayer, or when the launch options are refused, which the
// app's assembly then reports.
std::optional<std::filesystem::path> run_world_folder(const game::cli::ParsedArgs& args);
// What the program adds to a game app for --singleplayer and for the menu; nothing on a server.
// `folder` is run_world_folder's answer; without it the plugin looks the world up itself.
void add_singleplayer_plugins(engine::App& app, const app::RunPlan& plan, const game::cli::ParsedArgs& args,
                              std::optional<std::filesystem::path> folder = std::nullopt);

// Watches the child's start, connects, marks the times, shows a failed start and runs the quit.
struct LocalServerPlugin {
    std::string_view name() const { return "client::singleplayer::LocalServerPlugin"; }
    void build(engine::App& app) const;
};

struct SingleplayerPlugin {
    SingleplayerOptions options;
    std::string_view name() const { return "client::singleplayer::SingleplayerPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::singleplayer
