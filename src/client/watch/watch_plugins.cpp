#include "client/watch/watch_plugins.hpp"

#include <numbers>

#include "client/app/launch.hpp"
#include "client/app/run_options.hpp"
#include "client/autopilot/script_state.hpp"
#include "client/watch/herdwatch.hpp"
#include "client/watch/skywatch.hpp"
#include "client/watch/weatherwatch.hpp"

namespace client::watch {

void add_watch_plugins(engine::App& app, const game::cli::ParsedArgs& args) {
    const auto word = game::cli::find_option(args, "autopilot");
    if (!word) return;
    if (*word == "skywatch") {
        const auto out = game::cli::find_option(args, "skywatch-out");
        if (!out) return;  // refused with the launch options
        skywatch::SkywatchSettings sky{std::filesystem::path(*out), {}};
        if (const auto at = game::cli::find_option(args, "skywatch-at")) {
            if (auto parsed = app::parse_skywatch_at(*at)) sky.at = *parsed;
        }
        app.add_plugin(skywatch::SkywatchPlugin{sky});
        return;
    }
    const auto route = app::parse_autopilot(*word);
    if (!route) return;
    const auto kind = static_cast<autopilot::ScriptKind>(route->index);
    if (kind == autopilot::ScriptKind::Herdwatch) {
        herdwatch::HerdwatchSettings herd;
        if (const auto out = game::cli::find_option(args, "herdwatch-out")) herd.out_path = std::filesystem::path(*out);
        herd.night = app::read_herdwatch_at(args).value_or(app::HerdwatchAt::Day) == app::HerdwatchAt::Night;
        app.add_plugin(herdwatch::HerdwatchPlugin{herd});
    } else if (kind == autopilot::ScriptKind::Weatherwatch) {
        weatherwatch::WeatherwatchSettings weather;
        if (const auto out = game::cli::find_option(args, "weatherwatch-out")) weather.out = std::filesystem::path(*out);
        if (const auto face = game::cli::option_f32(args, "weatherwatch-face"); face && *face) {
            weather.face = **face * (std::numbers::pi_v<float> / 180.0f);
        }
        weather.role = static_cast<std::uint8_t>(app::read_weatherwatch_role(args).value_or(app::WeatherwatchRole::Rain));
        app.add_plugin(weatherwatch::WeatherwatchPlugin{weather});
    }
}

}  // namespace client::watch
