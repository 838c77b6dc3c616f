#include "server/app.hpp"

#include "server/admin/admin.hpp"
#include "server/cannon/cannon.hpp"
#include "server/chat/chat.hpp"
#include "server/clock/clock_plugin.hpp"
#include "server/creature_net/creature_views.hpp"
#include "server/creatures/creatures_plugin.hpp"
#include "server/debris/admit.hpp"
#include "server/debris/buoyancy.hpp"
#include "server/debris/debris_plugin.hpp"
#include "server/debris_net/debris_views.hpp"
#include "server/destruction/breaks.hpp"
#include "server/destruction/destruction_plugin.hpp"
#include "server/dev/dev_plugin.hpp"
#include "server/edits/edit_systems.hpp"
#include "server/far_fires/far_fires.hpp"
#include "server/fire/fire.hpp"
#include "server/fluids/fluids_plugin.hpp"
#include "server/fx/fx.hpp"
#include "server/impact/impacts.hpp"
#include "server/lod/lod_plugin.hpp"
#include "server/metrics/counts/counts.hpp"
#include "server/metrics/setup.hpp"
#include "server/movement/movement_plugin.hpp"
#include "server/persistence/autosave.hpp"
#include "server/persistence/final_save.hpp"
#include "server/persistence/object_plugin.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/players/join.hpp"
#include "server/players/names_plugin.hpp"
#include "server/players/pings.hpp"
#include "server/runtime/control.hpp"
#include "server/settings/settings.hpp"
#include "server/slowdown/slowdown.hpp"
#include "server/status/status_plugin.hpp"
#include "server/streaming/streaming_plugin.hpp"
#include "server/streaming/wire_prefetch.hpp"
#include "server/tnt/tnt.hpp"
#include "server/tops/tops.hpp"
#include "server/tpa/tpa.hpp"
#include "server/traffic/traffic_system.hpp"
#include "server/world/chunks_plugin.hpp"
#include "server/weather/weather_plugin.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"
#include "server/wreck/wreck.hpp"

namespace server {

namespace {

// In the table's order, each once; the buoyancy plugin keeps its place as a comment and is added
// beside the table, after the rigid-body world and the debris it pushes.
void add_feature_plugins(engine::App& app, const options::ServerConfig& config) {
    app.add_plugin(destruction::BreaksPlugin{});
    // 2 server::physics::buoyancy::BuoyancyPlugin: debris::BuoyancyPlugin, below.
    app.add_plugin(cannon::CannonPlugin{});
    app.add_plugin(clock::ClockPlugin{});
    app.add_plugin(fire::FirePlugin{});
    app.add_plugin(fluids::FluidsPlugin{});
    app.add_plugin(fx::FxPlugin{});
    app.add_plugin(impact::ImpactPlugin{});
    app.add_plugin(lod::LodPlugin{});
    app.add_plugin(players::NamesPlugin{});
    app.add_plugin(world::SchedulePlugin{});
    app.add_plugin(world::SimLevelsPlugin{config.sim_distance});
    app.add_plugin(tnt::TntPlugin{});
    app.add_plugin(tpa::TpaPlugin{});
    app.add_plugin(wreck::WreckPlugin{});
    app.add_plugin(players::PingsPlugin{});
    app.add_plugin(status::StatusPlugin{});
    app.add_plugin(tops::TopsPlugin{});
    app.add_plugin(debris::AdmitPlugin{});
    app.add_plugin(runtime::HostPausePlugin{});
    app.add_plugin(slowdown::SlowdownPlugin{});
    app.add_plugin(far_fires::FarFiresPlugin{});
    app.add_plugin(creatures::CreaturesPlugin{
        static_cast<std::uint8_t>(config.creatures == input::CreatureMode::Stress ? 1 : 0),
        static_cast<std::uint8_t>(config.creature_blind ? 1 : 0)});
    app.add_plugin(creature_net::CreatureNetPlugin{});
    app.add_plugin(debris_net::DebrisNetPlugin{});
    app.add_plugin(persistence::ObjectsPlugin{});
    app.add_plugin(runtime::NetSpansPlugin{});
    app.add_plugin(metrics::counts::CountsPlugin{});
    app.add_plugin(world_weather::WeatherPlugin{config.weather, world_weather::probe_byte(config.weather_probe), config.world});
    // Beside the table: the rigid-body world, then player input and movement, which uses it.
    app.add_plugin(physics::PhysicsPlugin{config.physics_threads});
    app.add_plugin(debris::DebrisPlugin{});
    app.add_plugin(debris::BuoyancyPlugin{});
    app.add_plugin(movement::MovementPlugin{});
    // The connection's session and the features that keep a part of it, each with its own
    // message handlers, which run after the join.
    app.add_plugin(players::JoinPlugin{});
    app.add_plugin(streaming::StreamingPlugin{});
    app.add_plugin(settings::SettingsPlugin{});
    app.add_plugin(admin::AdminPlugin{});
    app.add_plugin(chat::ChatPlugin{});
    app.add_plugin(edits::EditsPlugin{});
    // The simulation step. Each plugin orders its own systems against SimSet and its
    // neighbours by name: input, bodies and edits before the set, the stream after it.
    app.add_plugin(runtime::SimStepPlugin{});
    // In SimSet: structural_collapse and loose_step, then debris_level_freeze_system,
    // surface_step_system and debris_lifecycle_system.
    app.add_plugin(destruction::DestructionPlugin{});
    // The update: the chunk loads, the saves, the prefetch, the stop and the traffic sampler.
    app.add_plugin(world::ChunksPlugin{config.world});
    app.add_plugin(persistence::AutosavePlugin{});
    app.add_plugin(streaming::WirePrefetchPlugin{});
    app.add_plugin(runtime::ShutdownPlugin{config.exit_after});
    app.add_plugin(traffic::ClientTrafficPlugin{});
    // Last in the frame: the bridge's calls, the final saves, the metrics report, the exit.
    app.add_plugin(metrics::MetricsPlugin{config.metrics_out.has_value()});
    app.add_plugin(dev::DevPlugin{});
    app.add_plugin(persistence::FinalSavePlugin{});
}

}  // namespace

void ServerAppPlugin::build(engine::App& app) const {
    app.insert_resource(config);
    add_feature_plugins(app, config);
}

}  // namespace server
