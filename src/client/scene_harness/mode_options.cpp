/*
 * Turns the parsed command-line options into the app resources of a mode. insert_mode_options
 * reads and inserts one group at a time, and or_refuse ends the program on a refused group, before
 * that group or a later one is inserted.
 */
#include "client/scene_harness/mode_options.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "client/clouds/cover.hpp"
#include "client/clouds/params.hpp"
#include "client/sky/moon_off.hpp"
#include "client/visuals/live.hpp"
#include "client/watch/lightwatch.hpp"

namespace client::scene_harness {
namespace {

template <class T>
T or_refuse(std::expected<T, std::string> value) {
    if (!value) game::cli::exit_with_message(game::cli::ExitKind::Error, value.error());
    // Reached only with a value, since a refusal has ended the program above.
    return std::move(*value);
}

}  // namespace

fire::FireDebug fire_debug_of(const app::FireSwitches& f) {
    fire::FireDebug d;
    d.wind = f.wind;
    d.cells = f.cells;
    d.beyond = f.beyond;
    d.sync = f.sync;
    // The cast carries the number over, so both enums must keep the same numbering. An unset
    // switch leaves FireDebug's default.
    if (f.at) d.at = static_cast<fire::FireAt>(*f.at);
    if (f.fuel) d.fuel = static_cast<fire::FireFuel>(*f.fuel);
    return d;
}

void insert_fire_options(engine::App& app, const app::FireSwitches& switches) { app.insert_resource(fire_debug_of(switches)); }

void insert_m4_and_lightwatch_options(engine::App& app, const app::M4LightwatchOptions& options) {
    app.insert_resource(options.parts);
    watch::lightwatch::LightwatchSettings light;
    if (options.lightwatch.out) light.out = std::filesystem::path(*options.lightwatch.out);
    light.mode = options.lightwatch.mode;
    light.degrees = options.lightwatch.degrees;
    app.insert_resource(std::move(light));
}

void insert_cloud_options(engine::App& app, const app::CloudRunSettings& c) {
    // Any style other than Blocky becomes Smooth.
    app.insert_resource(c.style == app::CloudStyle::Blocky ? clouds::CloudStyle::Blocky : clouds::CloudStyle::Smooth);
    // This tests presence, not the number, so a requested cover of 0 is still inserted.
    if (c.cover) app.insert_resource(clouds::FixedCloudCover{*c.cover});
    if (c.moon_off) app.insert_resource(sky::MoonOff{});
}

void insert_mode_options(engine::App& app, const game::cli::ParsedArgs& args) {
    insert_fire_options(app, or_refuse(app::read_fire_switches(args)));
    insert_m4_and_lightwatch_options(app, or_refuse(app::read_m4_and_lightwatch_options(args)));
    insert_cloud_options(app, or_refuse(app::read_cloud_options(args)));
}

}  // namespace client::scene_harness
