/*
 * Turns the command line's autopilot word into at most one watch plugin with its settings filled
 * in. The words skywatch and firewatch are matched first; the rest go through the autopilot
 * parser, whose route index selects the script kind. Optional values that are missing or do not
 * read mostly leave a default in place, while fire switches that do not read end the app.
 */
#include "client/watch/watch_plugins.hpp"

#include <numbers>

#include "client/app/entry.hpp"
#include "client/app/graphics.hpp"
#include "client/app/launch.hpp"
#include "client/app/run_options.hpp"
#include "client/autopilot/script_state.hpp"
#include "client/visuals/live.hpp"
#include "client/watch/firewatch.hpp"
#include "client/watch/herdwatch.hpp"
#include "client/watch/lightwatch.hpp"
#include "client/watch/skywatch.hpp"
#include "client/watch/weatherwatch.hpp"
#include "engine/log.hpp"

namespace client::watch {
namespace {

void add_firewatch(engine::App& app, const game::cli::ParsedArgs& args) {
    // The launch refuses options that do not read; an app built without that check ends the same.
    const auto switches = app::read_fire_switches(args);
    // Exits with code 2 and adds no plugin, since a watch with half-read switches would report on
    // the wrong run.
    if (!switches) {
        engine::log::error("client::watch", "{}", switches.error());
        app.world().send(engine::AppExit::error(2));
        return;
    }
    if (!switches->firewatch) return;
    const app::FirewatchOptions& options = *switches->firewatch;
    firewatch::FirewatchSettings fire;
    if (options.out) fire.out = std::filesystem::path(*options.out);
    // The cast carries the bare number over, so the two role enumerations must keep the same
    // values.
    fire.role = static_cast<firewatch::Role>(options.role);
    fire.seed = options.seed;
    // Automated runs start from the fixed high preset, as the game's start-up does.
    app::GraphicsChoice graphics;
    graphics.settings = app::preset_record(app::FixedPreset::RasterHigh);
    const auto chosen = app::read_graphics_options(args, graphics);
    // Graphics options that do not read leave the name of the fixed preset.
    fire.preset = chosen ? chosen->settings.name : graphics.settings.name;
    app.add_plugin(firewatch::FirewatchPlugin{fire});
}

}  // namespace

void add_watch_plugins(engine::App& app, const game::cli::ParsedArgs& args) {
    const auto word = game::cli::find_option(args, "autopilot");
    if (!word) return;
    if (*word == "skywatch") {
        const auto out = game::cli::find_option(args, "skywatch-out");
        if (!out) return;  // refused with the launch options
        skywatch::SkywatchSettings sky{std::filesystem::path(*out), {}};
        if (const auto at = game::cli::find_option(args, "skywatch-at")) {
            // A value that does not parse leaves `at` at its default.
            if (auto parsed = app::parse_skywatch_at(*at)) sky.at = *parsed;
        }
        app.add_plugin(skywatch::SkywatchPlugin{sky});
        return;
    }
    if (*word == "firewatch") {
        add_firewatch(app, args);
        return;
    }
    const auto route = app::parse_autopilot(*word);
    if (!route) return;
    // The route index is used directly as the script kind, so the parser's route order and the
    // enumeration must stay in step.
    const auto kind = static_cast<autopilot::ScriptKind>(route->index);
    if (kind == autopilot::ScriptKind::Herdwatch) {
        herdwatch::HerdwatchSettings herd;
        if (const auto out = game::cli::find_option(args, "herdwatch-out")) herd.out_path = std::filesystem::path(*out);
        // A missing or unreadable time counts as day.
        herd.night = app::read_herdwatch_at(args).value_or(app::HerdwatchAt::Day) == app::HerdwatchAt::Night;
        app.add_plugin(herdwatch::HerdwatchPlugin{herd});
    } else if (kind == autopilot::ScriptKind::Weatherwatch) {
        weatherwatch::WeatherwatchSettings weather;
        if (const auto out = game::cli::find_option(args, "weatherwatch-out")) weather.out = std::filesystem::path(*out);
        // The option comes in two layers, and both must hold a value before the number is used. It
        // is given in degrees and kept in radians: 90 becomes about 1.571.
        if (const auto face = game::cli::option_f32(args, "weatherwatch-face"); face && *face) {
            weather.face = **face * (std::numbers::pi_v<float> / 180.0f);
        }
        // Falls back to the rain role when no role can be read.
        weather.role = static_cast<std::uint8_t>(app::read_weatherwatch_role(args).value_or(app::WeatherwatchRole::Rain));
        app.add_plugin(weatherwatch::WeatherwatchPlugin{weather});
    } else if (kind == autopilot::ScriptKind::Torchlight || kind == autopilot::ScriptKind::Overlook) {
        lightwatch::LightwatchSettings light;
        if (const auto out = game::cli::find_option(args, "lightwatch-out")) light.out = std::filesystem::path(*out);
        if (const auto at = game::cli::find_option(args, "lightwatch-at")) {
            if (auto parsed = app::parse_lightwatch_at(*at)) {
                light.mode = parsed->mode;
                light.degrees = parsed->degrees;
            }
        }
        // The join name is copied while plugins are being added, so a LiveVisuals resource
        // inserted later is not seen and the name stays empty.
        const auto* live = app.world().get_resource<visuals::LiveVisuals>();
        app.add_plugin(lightwatch::LightwatchPlugin{light, live ? live->join.name : std::string()});
    }
}

}  // namespace client::watch
