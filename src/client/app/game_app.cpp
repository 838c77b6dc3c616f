#include "client/app/game_app.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "client/app/audio_options.hpp"
#include "client/app/exit.hpp"
#include "client/app/graphics.hpp"
#include "client/app/launch.hpp"
#include "client/app/run_options.hpp"
#include "client/app/window.hpp"
#include "client/autopilot/runner.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/graphics_page.hpp"
#include "client/frontend/update_types.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/play/play_layer.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "client/shell/flow.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/paths.hpp"
#include "client/shell/settings_sections.hpp"
#include "client/shell/settings_store.hpp"
#include "client/sound/plugin.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "platform/paths.hpp"
#include "platform/resources.hpp"

namespace client::app {
namespace {

using game::cli::ExitKind;
using game::cli::ParsedArgs;

[[noreturn]] void refuse(std::string_view message) { game::cli::exit_with_message(ExitKind::Error, message); }

template <typename T>
T or_refuse(std::expected<T, std::string> value) {
    if (!value) refuse(value.error());
    return std::move(*value);
}

}  // namespace

int build_game_app(const ParsedArgs& args, const RunPlan& plan, const std::function<void(engine::App&)>& terrain_plugins,
                   const AgentBridgeInstall& agent_bridge) {
    // 1: the launch options, the settings file list and the player name.
    const LaunchOptions launch = or_refuse(read_launch_options(args));
    if (launch.route) {
        const auto kind = static_cast<autopilot::ScriptKind>(launch.route->index);
        if (!autopilot::script_built(kind)) {
            refuse(fmt::format("--autopilot {}: the {} script is not built yet", *launch.autopilot_word,
                               autopilot::script_name(autopilot::slot_script(kind, 0))));
        }
    }
    const UiFlags& flags = launch.flags;
    const shell::SettingsFiles files =
        shell::select_settings_files(shell::data_paths(), flags.settings, flags.automated);
    const std::optional<std::string> name =
        resolve_player_name(launch.name, flags.automated, platform::process_id(), files);
    const shell::LoadedSettings loaded = shell::load_settings(files);
    const base::json::Value& settings = loaded.doc;

    // 2: graphics.
    GraphicsChoice graphics;
    if (flags.automated || !files) {
        graphics.settings = preset_record(FixedPreset::RasterHigh);
    } else {
        const base::json::Value* section = settings.find("graphics");
        graphics = graphics_settings_from(read_graphics_settings(section ? *section : base::json::Value::object()));
    }
    graphics = or_refuse(read_graphics_options(args, std::move(graphics)));
    const visuals::M4Parts m4 = or_refuse(read_m4_and_lightwatch_options(args)).parts;

    // 3: the admin token.
    std::optional<std::string> token;
    if (const auto path = game::cli::find_option(args, "admin-token-file")) {
        auto text = platform::read_file(*path, 1 << 16);
        if (!text)
            refuse(fmt::format("--admin-token-file {}: {}", *path, platform::read_failure_reason(text.error(), *path)));
        // A token is text: a file of other bytes is not the server's token, and sending it would
        // only be refused later with nothing to say which file was wrong.
        if (!base::utf8_valid(*text)) refuse(fmt::format("--admin-token-file {}: stream did not contain valid UTF-8", *path));
        token = std::string(base::trim(*text, base::Spaces::Unicode));
    }

    // 4, 5: the surface and the audio.
    play::PlayOptions options;
    if (launch.frametime_out) {
        const Resolution r = plan.resolution.value_or(CAPTURE_RESOLUTION);
        options.surface_width = r.width;
        options.surface_height = r.height;
    }
    if (std::optional<sound::SoundOptions> audio = or_refuse(read_audio_options(args))) {
        // Automated runs stay silent unless they ask for sound: the test suite runs many at once.
        const bool asked = args.values.contains("audio") || args.values.contains("sound-log");
        if (!flags.automated || asked) {
            options.sound = read_audio_option_values(shell::read_audio_settings(settings.find("audio")), std::move(*audio), args);
            if (const base::json::Value* section = settings.find("music")) options.sound->music.section = *section;
        }
    } else {
        warn_of_unwritten_sound_log(args);
    }
    options.audio_off = !options.sound.has_value();

    // 6.
    options.player_name = name;
    options.frametime_out = launch.frametime_out;
    options.admin_token = token;
    options.graphics = graphics.settings;
    options.connect = plan.connect;
    options.terrain_plugins = terrain_plugins;
    options.flow.data_dir = flags.data_dir;
    options.flow.settings = flags.settings;
    if (auto exe = platform::executable_path()) options.flow.program = *exe;
    options.flow.automated = flags.automated;
    if (launch.route) {
        options.autopilot_route = launch.route->index;
        options.script_seed = plan.seed;
    }
    // 7, 8: the M4, light-watch and fire records, and the herd watch values, are read here
    // once their runs exist. 9: --agent-bridge likewise.
    // Read here, ahead of its place, so that every check runs before anything is built.
    BenchSeconds bench;
    if (const auto text = game::cli::find_option(args, "bench-seconds")) {
        auto seconds = parse_bench_seconds(*text);
        if (!seconds) refuse(fmt::format("--bench-seconds {}: {}", *text, seconds.error()));
        bench.value = *seconds;
    }

    // 10: the window and the app.
    WindowChoice choice;
    choice.title = window_title(name, plan.connect, graphics.settings.name);
    choice.timed = launch.frametime_out.has_value();
    if (plan.resolution) choice.resolution = std::pair{plan.resolution->width, plan.resolution->height};
    choice.window_option = flags.window;
    choice.automated = flags.automated;
    choice.saved_window = settings.find("window");
    std::unique_ptr<engine::App> app = add_window_plugins(choose_window(choice), flags.automated);
    // 11.
    app->add_plugin(ExitNowPlugin{flags.automated});
    // 12.
    app->insert_resource(bench);
    // 13.
    app->insert_resource(graphics.switches);
    app->insert_resource(frontend::LiveGraphicsApply{apply_saved_graphics});
    // 14: the comparison parts; the light watch's settings go to its plugin with the watches.
    app->insert_resource(m4);
    // 15.
    if (auto built = play::build_play_layer(*app, options); !built) {
        engine::log::error("client::app", "cannot connect: {}", built.error().message);
        return 1;
    }
    // 16: the agent bridge.
    if (const auto bridge_name = game::cli::find_option(args, "agent-bridge")) {
        const base::Status ok = agent_bridge ? agent_bridge(*app, *bridge_name)
                                             : base::fail(base::ErrorKind::Unsupported, "not built into this program");
        if (!ok) {
            engine::log::error("client::app", "cannot start agent bridge: {}", ok.error().message);
            return 1;
        }
    }
    // 17: the settings as read, with the saved "ui" section's motion, scale and key hints;
    // MenuStart, UpdateHooks and CreatureRule join with the screens that read them.
    const base::json::Value* ui_section = settings.find("ui");
    const shell::UiSettings ui = shell::read_ui_settings(ui_section);
    app->insert_resource(flags.reduce_motion || ui.reduce_motion ? ui::Motion::Reduced : ui::Motion::Full);
    app->insert_resource(ui::UserScale{ui.scale});
    app->insert_resource(hud::KeyHints{ui.key_hints});
    if (flags.ui_open) app->insert_resource(*flags.ui_open);
    app->insert_resource(shell::settings_file_of(loaded));
    app->insert_resource(frontend::UpdateHooks{flags.update_report, flags.update_auto});
    // 18, 19: the sky watch and the cloud options. 20, 21: the name prompt and the menu.
    const auto page = flags.page ? std::optional<std::uint8_t>(std::to_underlying(*flags.page)) : std::nullopt;
    if (!flags.singleplayer) frontend::add_front_end(*app, {flags.notice, page}, name, plan.connect);
    // The settings' Gameplay page shows and changes this name in a run without the menu as well.
    if (!app->world().has_resource<shell::NameSetting>()) app->insert_resource(shell::NameSetting{name});
    // 22: the herd and weather watches join with the world's plugins, which read what they watch.
    // 23: the single-player world.
    // 24.
    // A single-player run leaves its world through the save and quit instead.
    if (plan.exit_after && !flags.singleplayer) add_exit_after(*app, *plan.exit_after, plan.connect.has_value());
    // 25.
    const engine::AppExit exit = app->run();
    app.reset();
    return exit.code;
}

}  // namespace client::app
