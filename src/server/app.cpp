#include "server/app.hpp"

#include <string>

#include "engine/conditions.hpp"
#include "server/admin/admin.hpp"
#include "server/chat/chat.hpp"
#include "server/clock/clock_plugin.hpp"
#include "server/destruction/breaks.hpp"
#include "server/destruction/destruction_plugin.hpp"
#include "server/dev/dev_plugin.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/edits/edit_systems.hpp"
#include "server/metrics/counts/counts.hpp"
#include "server/metrics/setup.hpp"
#include "server/movement/bodies.hpp"
#include "server/movement/movement_plugin.hpp"
#include "server/movement/movement_tick.hpp"
#include "server/persistence/autosave.hpp"
#include "server/persistence/final_save.hpp"
#include "server/persistence/object_plugin.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/players/join.hpp"
#include "server/players/names_plugin.hpp"
#include "server/players/pings.hpp"
#include "server/players/server_stats.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/settings/settings.hpp"
#include "server/slowdown/slowdown.hpp"
#include "server/status/status_plugin.hpp"
#include "server/streaming/streaming_plugin.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/streaming/wire_prefetch.hpp"
#include "server/tops/tops.hpp"
#include "server/tpa/tpa.hpp"
#include "server/traffic/traffic_system.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/chunks_plugin.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"

namespace server {

namespace {

void insert_shared_resources(engine::App& app, const options::ServerConfig& config) {
    app.insert_resource(config);
    app.insert_resource(runtime::SimControl{});
    app.insert_resource(runtime::SimTick{});
    app.insert_resource(players::ServerStats{});
    app.insert_resource(world::ChunkChanges{});
    app.insert_resource(streaming::GlobalChunkBucket{});
    app.insert_resource(streaming::LakeBroadcast{});
    app.insert_resource(streaming::ReachBroadcast{});
    app.insert_resource(edits::DevEdits{});
    app.insert_resource(streaming::PayloadStats{});
    app.insert_resource(runtime::BoundedTimings{!config.metrics_out && !config.devtools});
}

void register_server_messages(engine::App& app) {
    app.add_message<runtime::ShutdownRequested>();
    app.add_message<runtime::AutosaveNow>();
}

// In the table's order, each once. The plugins not built yet keep their place as a comment.
void add_feature_plugins(engine::App& app, const options::ServerConfig& config) {
    app.add_plugin(destruction::BreaksPlugin{});
    // 2 server::physics::buoyancy::BuoyancyPlugin
    // 3 server::cannon::CannonPlugin
    app.add_plugin(clock::ClockPlugin{});
    // 5 server::fire::FirePlugin
    // 6 server::fluids::FluidsPlugin
    // 7 server::fx::FxPlugin
    // 8 server::impact::ImpactPlugin
    // 9 server::lod::LodPlugin
    app.add_plugin(players::NamesPlugin{});
    app.add_plugin(world::SchedulePlugin{});
    app.add_plugin(world::SimLevelsPlugin{config.sim_distance});
    // 13 server::tnt::TntPlugin
    app.add_plugin(tpa::TpaPlugin{});
    // 15 server::wreck::WreckPlugin
    app.add_plugin(players::PingsPlugin{});
    app.add_plugin(status::StatusPlugin{});
    app.add_plugin(tops::TopsPlugin{});
    // 19 server::physics::admit::AdmitPlugin
    app.add_plugin(runtime::HostPausePlugin{});
    app.add_plugin(slowdown::SlowdownPlugin{});
    // 22 server::far_fires::FarFiresPlugin
    // 23 server::creatures::CreaturesPlugin (stress, blind)
    // 24 server::creature_net::CreatureNetPlugin
    app.add_plugin(persistence::ObjectsPlugin{});
    app.add_plugin(runtime::NetSpansPlugin{});
    app.add_plugin(metrics::counts::CountsPlugin{});
    // 28 server::weather::WeatherPlugin (on, probe)
    // Beside the table: the rigid-body world, then player input and movement, which uses it.
    app.add_plugin(physics::PhysicsPlugin{config.physics_threads});
    app.add_plugin(movement::MovementPlugin{});
    // The connection's session and the features that keep a part of it, each with its own
    // message handlers, which run after the join.
    app.add_plugin(players::JoinPlugin{});
    app.add_plugin(streaming::StreamingPlugin{});
    app.add_plugin(settings::SettingsPlugin{});
    app.add_plugin(admin::AdminPlugin{});
    app.add_plugin(chat::ChatPlugin{});
    app.add_plugin(edits::EditsPlugin{});
}

// Chain 1 of the fixed tick, with SimSet between its input half and its output half.
void add_fixed_tick_systems(engine::App& app) {
    namespace names = system_names;
    app.add_systems(engine::FixedUpdate,
                    engine::chain(engine::system(std::string(runtime::DECIDE_SIM_STEP), runtime::decide_sim_step),
                                  engine::system(std::string(movement::APPLY_PLAYER_INPUT), movement::apply_player_input),
                                  engine::system(std::string(movement::SYNC_PLAYER_BODIES), movement::sync_player_bodies),
                                  engine::system(std::string(edits::EDIT_REQUESTS), edits::edit_requests_system),
                                  // sync_colliders, water_bodies_pass
                                  engine::system(std::string(streaming::FLUID_WIRE), streaming::StreamingSystem{})));
    // Each member of chain 1 by name, so that the set keeps its place while some are missing.
    app.configure_sets(engine::FixedUpdate, engine::sets(SimSet)
                                                .after(runtime::DECIDE_SIM_STEP)
                                                .after(movement::APPLY_PLAYER_INPUT)
                                                .after(movement::SYNC_PLAYER_BODIES)
                                                .after(edits::EDIT_REQUESTS)
                                                .after_if_present(names::SYNC_COLLIDERS)
                                                .before_if_present(names::WATER_BODIES_PASS)
                                                .before(streaming::FLUID_WIRE)
                                                .run_if(simulation_step));
    // Chain 4 in SimSet: structural_collapse and loose_step here, then debris_level_freeze_system,
    // surface_step_system, debris_lifecycle_system.
    app.add_plugin(destruction::DestructionPlugin{});
}

void add_update_systems(engine::App& app, const options::ServerConfig& config) {
    namespace names = system_names;
    // Chain 1: materialise_system, materialise_tasks_spawn (chunk_tasks_poll, chunk_tasks_spawn).
    app.add_plugin(world::ChunksPlugin{config.world});
    // Chain 2: autosave_timer_system, then autosave_system. The object saves answer the
    // autosave request in the same update.
    app.add_systems(engine::Update, engine::system(std::string(runtime::AUTOSAVE_TIMER), runtime::AutosaveTimer{})
                                        .before(persistence::OBJECTS_AUTOSAVE)
                                        .before(persistence::AUTOSAVE));
    persistence::add_autosave(app);
    app.add_systems(engine::Update, engine::system(std::string(streaming::CHUNK_WIRE_PREFETCH),
                                                   streaming::chunk_wire_prefetch_system));
    app.add_systems(engine::Update, engine::system(std::string(runtime::STOP), runtime::StopSystem(config.exit_after)));
    traffic::add_client_traffic(app);
}

void add_last_systems(engine::App& app) {
    namespace names = system_names;
    // Chain 1: process_bridge_calls (bridge present), autosave_regions_system,
    // write_metrics_on_exit (added by the metrics), exit_on_shutdown.
    app.add_plugin(dev::DevPlugin{});
    persistence::add_final_save(app);
    app.add_systems(engine::Last, engine::system(std::string(runtime::EXIT_ON_SHUTDOWN), runtime::exit_on_shutdown)
                                      .after_if_present(names::PROCESS_BRIDGE_CALLS)
                                      .after(persistence::AUTOSAVE_REGIONS)
                                      .after(metrics::WRITE_METRICS_ON_EXIT));
}

}  // namespace

void ServerAppPlugin::build(engine::App& app) const {
    insert_shared_resources(app, config);
    register_server_messages(app);
    add_feature_plugins(app, config);
    add_fixed_tick_systems(app);
    // Fixed post-update, chain 2, after the tick-increment set, once per replication tick
    // (replication_tick_changed): debris_bodies_system, send_debris.
    add_update_systems(app, config);
    metrics::add_metrics(app, config);
    add_last_systems(app);
}

}  // namespace server
