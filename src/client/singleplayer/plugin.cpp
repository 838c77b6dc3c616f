#include "client/singleplayer/plugin.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "client/app/launch.hpp"
#include "client/order/frame_order.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/paths.hpp"
#include "client/shell/settings_store.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/singleplayer/loading.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/quit.hpp"
#include "client/singleplayer/start.hpp"
#include "client/singleplayer/worlds_panel.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "game/cli.hpp"
#include "game/mirror/session.hpp"
#include "platform/paths.hpp"
#include "platform/resources.hpp"

namespace client::singleplayer {

void LocalServerPlugin::build(engine::App& app) const {
    using engine::system;
    app.add_systems(engine::Update, system("client::singleplayer::watch_local_server", watch_local_server));
    app.add_systems(engine::Update, system("client::singleplayer::mark_welcome", mark_welcome)
                                        .run_if(engine::resource_exists<game::mirror::ServerWelcome>()));
    app.add_systems(engine::Update, system("client::singleplayer::show_start_failure", show_start_failure)
                                        .run_if(engine::resource_exists<StartFailed>()));
    app.add_systems(engine::Update, system("client::singleplayer::show_server_end", show_server_end)
                                        .run_if(engine::resource_exists<ServerEnded>()));
    app.add_systems(engine::on_enter(shell::Screen::Playing), system("client::singleplayer::mark_loaded", mark_loaded));
    app.add_systems(engine::Last, system("client::singleplayer::quit_world", quit_world)
                                      .run_if(engine::resource_exists<Quitting>()));
}

namespace {

// A --singleplayer value that names no world and cannot make one is a bad option value: the run
// ends with the option error's message and status before anything is built on it. The task
// pools' threads are already running, so the process ends here without its exit handlers.
[[noreturn]] void refuse_world(std::string_view message) {
    engine::log::flush();
    const game::cli::ExitOutput o = game::cli::exit_output(game::cli::ExitKind::Error, message);
    std::fputs(o.err.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(o.status);
}

// Starts the named world's server in the first frame's start-up rather than while the app is built:
// the agent bridge joins the app after this plugin, and the server must be started with its
// pairing.
struct StartNamedWorld {
    std::filesystem::path folder;
    bool open = false;
    void operator()(engine::World& w) const {
        start_local_server(w, folder, open);
        w.apply_commands();
    }
};

}  // namespace

void SingleplayerPlugin::build(engine::App& app) const {
    const SingleplayerOptions& o = options;
    std::optional<std::filesystem::path> folder = o.folder;
    if (o.world && !folder) {
        auto resolved = resolve_singleplayer_world(run_worlds_folder(o.data_dir), *o.world, o.seed);
        if (!resolved) refuse_world(fmt::format("--singleplayer {}: {}", *o.world, resolved.error().message));
        folder = std::move(*resolved);
    }
    // The screen flow and the interface under it, unless the assembly added them first.
    if (!app.is_added(shell::UiPlugin{}.name())) app.add_plugin(shell::UiPlugin{});
    if (!app.is_added(shell::FlowPlugin{}.name())) {
        shell::LaunchOptions launch;
        launch.data_dir = o.data_dir;
        launch.settings = o.settings;
        if (auto self = platform::executable_path()) launch.program = *self;
        launch.automated = o.automated;
        app.add_plugin(shell::FlowPlugin{launch, shell::Screen::Menu});
    }
    app.add_plugin(LocalServerPlugin{});
    app.add_plugin(LoadingPlugin{});
    app.add_plugin(WorldsPanelPlugin{run_worlds_folder(o.data_dir), o.open_worlds});
    if (o.player_name) app.insert_resource(game::mirror::ChosenName{*o.player_name});
    if (!o.world) return;

    if (o.exit_after) {
        app.add_systems(engine::Update, engine::system("client::singleplayer::quit_after", QuitAfter{*o.exit_after}));
    }
    if (o.creatures) app.insert_resource(*o.creatures ? CreatureRule::On : CreatureRule::Off);
    engine::World& w = app.world();
    // A named world starts on the loading screen: a start that fails at once then says why in
    // its dialog, where on the menu's screen, which such a run does not build, it would toast
    // over an empty window.
    if (auto* screen = w.get_resource_mut<engine::State<shell::Screen>>()) screen->current = shell::Screen::Loading;
    // Ahead of the window, so that the server makes its world while the client opens and prepares.
    app.add_systems(engine::PreStartup,
                    engine::system("client::singleplayer::start_named_world", StartNamedWorld{*folder, o.open})
                        .before_if_present(frame_order::OPEN_WINDOW));
}

SingleplayerOptions singleplayer_options(const app::RunPlan& plan, const game::cli::ParsedArgs& args) {
    SingleplayerOptions o;
    auto launch = app::read_launch_options(args);
    if (!launch) return o;  // the app refuses the run with this error before it builds anything
    const app::UiFlags& f = launch->flags;
    o.world = f.singleplayer;
    // The app refused a bad --seed before it built anything.
    if (auto seed = game::cli::seed_option(args)) o.seed = *seed;
    o.open = f.open;
    o.creatures = f.creatures;
    o.data_dir = f.data_dir;
    o.settings = f.settings;
    o.automated = f.automated;
    o.exit_after = plan.exit_after;
    o.open_worlds = f.page == app::MenuPage::Worlds;
    const shell::SettingsFiles files = shell::select_settings_files(shell::data_paths(), f.settings, f.automated);
    o.player_name = app::resolve_player_name(launch->name, f.automated, platform::process_id(), files);
    return o;
}

std::optional<std::filesystem::path> run_world_folder(const game::cli::ParsedArgs& args) {
    auto launch = app::read_launch_options(args);
    if (!launch || !launch->flags.singleplayer) return std::nullopt;
    const auto seed = game::cli::seed_option(args);
    if (!seed) return std::nullopt;
    const std::string& world = *launch->flags.singleplayer;
    auto folder = resolve_singleplayer_world(run_worlds_folder(launch->flags.data_dir), world, *seed);
    if (!folder)
        game::cli::exit_with_message(game::cli::ExitKind::Error,
                                     fmt::format("--singleplayer {}: {}", world, folder.error().message));
    return std::move(*folder);
}

void add_singleplayer_plugins(engine::App& app, const app::RunPlan& plan, const game::cli::ParsedArgs& args,
                              std::optional<std::filesystem::path> folder) {
    SingleplayerOptions o = singleplayer_options(plan, args);
    o.folder = std::move(folder);
    // The menu's Singleplayer entry opens the worlds panel, so every menu run has it too.
    if (o.world || !plan.connect) app.add_plugin(SingleplayerPlugin{std::move(o)});
}

}  // namespace client::singleplayer
