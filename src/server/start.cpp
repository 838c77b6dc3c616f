// The server app's assembly: the world it opens, the resources that carry it into the app,
// the framework's and the server's plugins, and the transport.
#include <filesystem>
#include <optional>
#include <string>

#include "engine/default_plugins.hpp"
#include "engine/log.hpp"
#include "game/devbridge/registry.hpp"
#include "game/replication/shared.hpp"
#include "game/server_net_plugin.hpp"
#include "game/shared_plugin.hpp"
#include "platform/priority.hpp"
#include "platform/random.hpp"
#include "server/app.hpp"
#include "server/clock/clock_plugin.hpp"
#include "server/persistence/world_handoff.hpp"
#include "server/persistence/world_start.hpp"
#include "server/players/join.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"
#include "server/world_lock/world_lock.hpp"
#include "voxel_core/fluid/affinity.hpp"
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
    // Workers stay on the fastest cores where the processors differ (nothing is pinned else).
    // Under load the tick thread must not wait for them: a worker does not inherit the tick
    // thread's raised priority, and one woken for a job does not take the core from the thread
    // that queued it (each wake cost the tick milliseconds). A refusal leaves the worker as it was.
    const auto pin = [](std::size_t) {
        voxel_core::fluid::pin_worker_thread();
        if (const auto nice = platform::process_priority(); nice && *nice < 0) {
            if (const base::Status normal = platform::set_process_priority(0); !normal)
                engine::log::debug(TARGET, "a worker keeps the raised priority: {}", normal.error().message);
        }
        if (const base::Status batch = platform::set_thread_batch_scheduling(); !batch)
            engine::log::debug(TARGET, "a worker keeps the normal scheduling: {}", batch.error().message);
    };
    counts.compute_start = pin;
    counts.async_compute_start = pin;
    counts.io_start = pin;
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
        app.insert_resource(std::move(start.folder));
        app.insert_resource(std::move(start.world));
    }
}

}  // namespace

base::Result<std::unique_ptr<engine::App>> build_app(options::ServerConfig config, bool with_net, bool with_log,
                                                     std::optional<engine::Clock> clock) {
    auto app = std::make_unique<engine::App>();
    if (clock) app->insert_resource(std::move(*clock));
    // Started here so that a thread limit the pools meet is a start-up error, not an abort.
    auto pools = engine::TaskPools::start(server_pool_counts());
    if (!pools) return std::unexpected(pools.error());
    app->insert_resource(std::move(*pools));
    app->add_plugin(engine::MinimalPlugins{});
    if (with_log) world_lock::install_log_counter_layer();

    auto opened = open_world_record(config);
    if (!opened) return std::unexpected(opened.error());
    // A stored world keeps its seed and generator; the options take them too, so what reads the
    // options (the status reply, the welcome) names the world's own generator, not --worldgen's.
    config.seed = opened->seed;
    config.worldgen = opened->worldgen;
    WorldRecord& record = opened->record;
    apply_creatures_option(record, config.creatures);
    if (opened->start && record.rules_changed) {
        opened->start->world.creatures = record.rules.creatures;
        opened->start->world.level_dirty = true;
        // The level store took its flag when the world was opened, before the option was known.
        opened->start->level.force_save = true;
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
    // The tick records stay bounded unless a report or the bridge reads them whole; the counts
    // size their series from it as they build.
    app->insert_resource(runtime::BoundedTimings{!config.metrics_out && !config.devtools});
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
        auto endpoint = game::devbridge::start_dev_bridge(held.devtool_root, *held.devtools, "server");
        if (!endpoint) return std::unexpected(endpoint.error());
        app->world().insert_resource(game::devbridge::DevBridge{std::move(*endpoint)});
    }
    return app;
}

}  // namespace server
