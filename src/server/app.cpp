#include "server/app.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "engine/conditions.hpp"
#include "engine/default_plugins.hpp"
#include "engine/log.hpp"
#include "game/net/server_net_plugin.hpp"
#include "game/protocol/shared_plugin.hpp"
#include "game/replication/sets.hpp"
#include "game/replication/shared.hpp"
#include "game/replication/tick.hpp"
#include "platform/random.hpp"
#include "server/admin/admin.hpp"
#include "server/chat/chat.hpp"
#include "server/clock/clock_plugin.hpp"
#include "server/world/chunk_changes.hpp"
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
#include "server/persistence/world_handoff.hpp"
#include "server/persistence/world_start.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/players/join.hpp"
#include "server/players/names_plugin.hpp"
#include "server/players/pings.hpp"
#include "server/players/server_stats.hpp"
#include "server/settings/settings.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/status/status_plugin.hpp"
#include "server/streaming/streaming_plugin.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/streaming/wire_prefetch.hpp"
#include "server/tops/tops.hpp"
#include "server/tpa/tpa.hpp"
#include "server/traffic/traffic_system.hpp"
#include "server/world/chunks_plugin.hpp"
#include "server/world/columns.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"
#include "server/world_lock/world_lock.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/spawn.hpp"

namespace server {

namespace {

constexpr std::string_view TARGET = "server::app";
constexpr std::string_view CREATURES_TARGET = "server::creatures";

engine::TaskPoolCounts server_pool_counts() {
    engine::TaskPoolCounts counts;
    counts.io = 2;
    counts.async_compute = 3;
    counts.compute = 6;
    return counts;
}

// The opened world: the record the app starts from and, with a folder, what was read from it.
struct OpenedRecord {
    WorldRecord record;
    std::uint64_t seed = 0;
    voxel_core::worldgen::WorldgenKind worldgen{};
    std::optional<persistence::WorldStart> start;
};

base::Result<OpenedRecord> open_world_record(const options::ServerConfig& config) {
    const auto wanted = config.worldgen;
    OpenedRecord out;
    if (!config.world) {
        auto record = in_memory_world(config);
        if (!record) return std::unexpected(record.error());
        out.record = *record;
        out.seed = config.seed;
        out.worldgen = wanted;
        return out;
    }
    const std::filesystem::path& folder = *config.world;
    persistence::WorldOptions options;
    options.seed = config.seed;
    options.worldgen = wanted;
    options.fire_spread = config.fire_spread;
    options.time_of_day = config.time_of_day;
    options.day_length = config.day_length;
    auto start = persistence::open_or_create_world(folder, options);
    if (!start) return std::unexpected(start.error());
    const persistence::OpenedWorld& w = start->world;

    out.record.day_fraction = w.clock.day_fraction;
    out.record.world_s = w.clock.world_s;
    out.record.day_len_s = w.clock.day_len_s;
    out.record.paused = w.clock.paused;
    out.record.cloud_seed = w.cloud_seed;
    out.record.rules = Rules{w.fire_spread, w.creatures};
    out.seed = w.seed;
    out.worldgen = w.worldgen;
    out.start = std::move(*start);
    return out;
}

}  // namespace

base::Result<std::uint32_t> random_cloud_seed() {
    auto v = platform::random_u64();
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint32_t>(*v);
}

base::Result<WorldRecord> in_memory_world(const options::ServerConfig& config) {
    WorldRecord w;
    auto seed = random_cloud_seed();
    if (!seed) return std::unexpected(seed.error());
    w.cloud_seed = *seed;
    w.day_fraction = config.time_of_day ? static_cast<double>(*config.time_of_day) : clock::NEW_DAY_FRACTION;
    w.world_s = 0.0;
    w.day_len_s = config.day_length.value_or(clock::NEW_DAY_LENGTH_S);
    w.paused = false;
    w.rules.fire_spread = config.fire_spread.value_or(true);
    w.rules.creatures = false;
    w.rules_changed = false;
    return w;
}

void apply_creatures_option(WorldRecord& world, const std::optional<input::CreatureMode>& mode) {
    if (!mode) return;
    if (*mode == input::CreatureMode::Stress) {
        engine::log::info(CREATURES_TARGET, "--creatures stress: every eligible cell filled; not written to level.json");
        return;
    }
    const bool on = *mode == input::CreatureMode::On;
    if (on != world.rules.creatures) world.rules_changed = true;
    world.rules.creatures = on;
}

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
    // 1 server::breaks::BreaksPlugin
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
    // 21 server::slowdown::SlowdownPlugin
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
                    engine::chain(engine::system(std::string(names::DECIDE_SIM_STEP), runtime::decide_sim_step),
                                  engine::system(std::string(names::APPLY_PLAYER_INPUT), movement::apply_player_input),
                                  engine::system(std::string(names::SYNC_PLAYER_BODIES), movement::sync_player_bodies),
                                  engine::system(std::string(edits::EDIT_REQUESTS), edits::edit_requests_system),
                                  // sync_colliders, water_bodies_pass
                                  engine::system(std::string(names::FLUID_WIRE), streaming::StreamingSystem{})));
    // Each member of chain 1 by name, so that the set keeps its place while some are missing.
    app.configure_sets(engine::FixedUpdate, engine::sets(SimSet)
                                                .after(names::DECIDE_SIM_STEP)
                                                .after(names::APPLY_PLAYER_INPUT)
                                                .after(names::SYNC_PLAYER_BODIES)
                                                .after(edits::EDIT_REQUESTS)
                                                .after_if_present(names::SYNC_COLLIDERS)
                                                .before_if_present(names::WATER_BODIES_PASS)
                                                .before(names::FLUID_WIRE)
                                                .run_if(simulation_step));
    // Chain 4 in SimSet: structural_collapse, loose_step, debris_level_freeze_system,
    // surface_step_system, debris_lifecycle_system.
}

void add_update_systems(engine::App& app, const options::ServerConfig& config) {
    namespace names = system_names;
    // Chain 1: materialise_system, materialise_tasks_spawn (chunk_tasks_poll, chunk_tasks_spawn).
    app.add_plugin(world::ChunksPlugin{config.world});
    // Chain 2: autosave_timer_system, then autosave_system. The object saves answer the
    // autosave request in the same update.
    app.add_systems(engine::Update, engine::system(std::string(names::AUTOSAVE_TIMER), runtime::AutosaveTimer{})
                                        .before(persistence::OBJECTS_AUTOSAVE)
                                        .before(names::AUTOSAVE));
    persistence::add_autosave(app);
    app.add_systems(engine::Update, engine::system(std::string(names::CHUNK_WIRE_PREFETCH),
                                                   streaming::chunk_wire_prefetch_system));
    app.add_systems(engine::Update, engine::system(std::string(names::STOP), runtime::StopSystem(config.exit_after)));
    traffic::add_client_traffic(app);
}

void add_last_systems(engine::App& app) {
    namespace names = system_names;
    // Chain 1: process_bridge_calls (bridge present), autosave_regions_system,
    // write_metrics_on_exit (added by the metrics), exit_on_shutdown.
    persistence::add_final_save(app);
    app.add_systems(engine::Last, engine::system(std::string(names::EXIT_ON_SHUTDOWN), runtime::exit_on_shutdown)
                                      .after_if_present(names::PROCESS_BRIDGE_CALLS)
                                      .after(names::AUTOSAVE_REGIONS)
                                      .after(names::WRITE_METRICS_ON_EXIT));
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

namespace {

// What the opened world carries into the app; in place before the server's plugins build.
void insert_world_resources(engine::App& app, OpenedRecord& opened, admin::AdminToken token) {
    const WorldRecord& record = opened.record;
    app.insert_resource(std::move(token));
    app.insert_resource(record.rules);
    app.insert_resource(clock::start_clock(record.day_fraction, record.day_len_s, record.paused));
    app.insert_resource(CloudSeed{record.cloud_seed});
    app.insert_resource(world::World(opened.seed, opened.worldgen, std::make_shared<world::WorldgenColumns>()));
    const auto spawn = voxel_core::worldgen::find_spawn_point(opened.seed, opened.worldgen);
    app.insert_resource(players::SpawnPoint{{spawn.x, spawn.y, spawn.z}});
    // Without a folder the object store starts empty and never writes.
    if (opened.start) {
        persistence::WorldStart& start = *opened.start;
        app.insert_resource(std::move(start.objects));
        app.insert_resource(std::move(start.object_state));
        app.insert_resource(std::move(start.object_persistence));
        app.insert_resource(std::move(start.level));
        app.insert_resource(std::move(start.world));
    }
}

}  // namespace

base::Result<std::unique_ptr<engine::App>> build_app(options::ServerConfig config, bool with_net, bool with_log,
                                                     std::optional<engine::Clock> clock) {
    auto app = std::make_unique<engine::App>();
    if (clock) app->insert_resource(std::move(*clock));
    app->add_plugin(engine::MinimalPlugins{server_pool_counts()});
    if (with_log) world_lock::install_log_counter_layer();

    auto opened = open_world_record(config);
    if (!opened) return std::unexpected(opened.error());
    WorldRecord& record = opened->record;
    apply_creatures_option(record, config.creatures);
    if (opened->start && record.rules_changed) {
        opened->start->world.creatures = record.rules.creatures;
        opened->start->world.level_dirty = true;
    }

    auto token = config.world ? admin::read_admin_token(*config.world) : admin::new_admin_token();
    if (!token) return std::unexpected(token.error());

    if (!config.admin_token_only && !config.bind.is_loopback()) {
        engine::log::warn(TARGET, "--admin-policy all on {}: every player who joins will be admin",
                          config.bind.to_string());
    }

    app->add_plugin(game::replication::ReplicationPlugins{});
    if (with_net) app->add_plugin(game::net::NetServerPlugin{});
    app->add_plugin(game::protocol::SharedPlugin{});
    app->add_plugin(runtime::ServerTickPlugin{});
    insert_world_resources(*app, *opened, admin::AdminToken{std::move(*token)});
    const double cloud_time = config.cloud_time.value_or(record.world_s);
    app->add_plugin(ServerAppPlugin{std::move(config)});
    clock::apply_cloud_time(app->world(), cloud_time);
    persistence::save_queue_start(app->world());

    app->finish();
    app->cleanup();

    const options::ServerConfig& held = app->world().resource<options::ServerConfig>();
    if (with_net) {
        if (held.bind.family == game::net::SocketAddr::Family::V6) {
            return base::fail(base::ErrorKind::Unsupported,
                              "cannot bind " + held.bind.to_string() + ": the transport speaks IPv4 only");
        }
        auto bound = game::net::start_server_transport(*app, held.bind, held.max_clients);
        if (!bound) return std::unexpected(bound.error());
    }
    if (held.devtools) {
        engine::log::warn(TARGET, "--devtools: the developer bridge is not part of this build");
    }
    return app;
}

}  // namespace server
