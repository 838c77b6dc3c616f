#include "server/app.hpp"

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "engine/default_plugins.hpp"
#include "engine/log.hpp"
#include "game/net/server_net_plugin.hpp"
#include "game/protocol/shared_plugin.hpp"
#include "game/replication/shared.hpp"
#include "game/replication/tick.hpp"
#include "platform/random.hpp"
#include "game/replication/sets.hpp"
#include "server/persistence/object_plugin.hpp"
#include "server/persistence/world_start.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/join.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/world_lock.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace server {

namespace {

constexpr std::string_view TARGET = "server::app";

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

// A world of a kind this program cannot generate is refused here, before level.json names it
// for good or the first chunk is asked for.
base::Status require_generator(voxel_core::worldgen::WorldgenKind kind, const std::string& context) {
    auto built = voxel_core::worldgen::require_built_kind(kind);
    if (!built) return base::fail(built.error().kind, context + ": " + built.error().message);
    return {};
}

base::Result<OpenedRecord> open_world_record(const runtime::ServerConfig& config) {
    const auto wanted = config.worldgen;
    OpenedRecord out;
    if (!config.world) {
        if (auto ok = require_generator(wanted, "--worldgen"); !ok) return std::unexpected(ok.error());
        auto record = in_memory_world(config);
        if (!record) return std::unexpected(record.error());
        out.record = *record;
        out.seed = config.seed;
        out.worldgen = wanted;
        return out;
    }
    const std::filesystem::path& folder = *config.world;
    const std::filesystem::path level_path = folder / persistence::LEVEL_FILE;
    std::error_code ec;
    if (!std::filesystem::exists(level_path, ec) && !ec) {
        auto ok = require_generator(wanted, "cannot create a new world with --worldgen " +
                                                std::string(voxel_core::worldgen::worldgen_kind_name(wanted)));
        if (!ok) return std::unexpected(ok.error());
    }
    persistence::WorldOptions options;
    options.seed = config.seed;
    options.worldgen = wanted;
    options.fire_spread = config.fire_spread;
    options.time_of_day = config.time_of_day;
    options.day_length = config.day_length;
    auto start = persistence::open_or_create_world(folder, options);
    if (!start) return std::unexpected(start.error());
    const persistence::OpenedWorld& w = start->world;
    if (auto ok = require_generator(w.worldgen, level_path.string()); !ok) return std::unexpected(ok.error());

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

void set_cloud_time(engine::App& app, double seconds) {
    const double ticks = std::round(seconds * 32.0);
    const std::uint64_t t = !(ticks > 0.0) ? 0 : ticks >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(ticks);
    // The replication tick was just created at 0; the weather's tick runs at twice its rate.
    app.world().resource_mut<game::replication::ReplicationTick>().value += static_cast<std::uint32_t>(t);
    app.insert_resource(WeatherTick{2 * t});
    engine::log::info(TARGET, "cloud time starts at {:.1f} s (tick {})", seconds, t);
}

}  // namespace

base::Result<std::uint32_t> random_cloud_seed() {
    auto v = platform::random_u64();
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint32_t>(*v);
}

base::Result<WorldRecord> in_memory_world(const runtime::ServerConfig& config) {
    WorldRecord w;
    auto seed = random_cloud_seed();
    if (!seed) return std::unexpected(seed.error());
    w.cloud_seed = *seed;
    w.day_fraction = config.time_of_day ? static_cast<double>(*config.time_of_day) : 0.375;
    w.world_s = 0.0;
    w.day_len_s = config.day_length.value_or(3600.0f);
    w.paused = false;
    w.rules.fire_spread = config.fire_spread.value_or(true);
    w.rules.creatures = false;
    w.rules_changed = false;
    return w;
}

void apply_creatures_option(WorldRecord& world, const std::optional<runtime::CreatureMode>& mode) {
    if (!mode) return;
    if (*mode == runtime::CreatureMode::Stress) {
        engine::log::info(TARGET, "--creatures stress: every eligible cell filled; not written to level.json");
        return;
    }
    const bool on = *mode == runtime::CreatureMode::On;
    if (on != world.rules.creatures) world.rules_changed = true;
    world.rules.creatures = on;
}

double reduce_day_fraction(double f) {
    double r = std::fmod(f, 1.0);
    if (r < 0.0) r += 1.0;
    return r >= 1.0 ? 0.0 : r;
}

void ServerAppPlugin::build(engine::App& app) const {
    app.insert_resource(config);
    app.insert_resource(runtime::SimControl{});
    app.insert_resource(runtime::SimTick{});
    app.insert_resource(runtime::BoundedTimings{!config.metrics_out && !config.devtools});
    app.add_message<runtime::ShutdownRequested>();
    app.add_message<runtime::AutosaveNow>();

    app.add_plugin(runtime::HostPausePlugin{});
    app.add_plugin(runtime::NetSpansPlugin{});

    // The spawn point stays at the origin until the world's spawn search provides one.
    app.init_resource<runtime::PlayerCounter>();
    app.init_resource<runtime::SpawnPoint>();
    app.add_systems(engine::PreUpdate, engine::system("server::join_new_clients", runtime::join_new_clients)
                                           .after(game::replication::ServerSet::Receive));

    app.add_systems(engine::FixedUpdate, engine::system("server::decide_sim_step", runtime::decide_sim_step));
    app.configure_sets(engine::FixedUpdate,
                       engine::sets(SimSet)
                           .after("server::decide_sim_step")
                           .run_if([](engine::World& w) { return w.resource<runtime::SimControl>().stepping; }));

    app.add_systems(engine::Update, engine::system("server::autosave_timer_system", runtime::AutosaveTimer{}));
    app.add_systems(engine::Update, engine::system("server::stop_system", runtime::StopSystem(config.exit_after)));
    app.add_systems(engine::Last, engine::system("server::exit_on_shutdown", runtime::exit_on_shutdown));
}

base::Result<std::unique_ptr<engine::App>> build_app(runtime::ServerConfig config, bool with_net, bool with_log) {
    auto app = std::make_unique<engine::App>();
    app->add_plugin(engine::MinimalPlugins{server_pool_counts()});
    if (with_log) runtime::install_log_counter_layer();

    auto opened = open_world_record(config);
    if (!opened) return std::unexpected(opened.error());
    WorldRecord* world = &opened->record;
    apply_creatures_option(*world, config.creatures);
    if (opened->start && world->rules_changed) {
        opened->start->world.creatures = world->rules.creatures;
        opened->start->world.level_dirty = true;
    }

    auto token = config.world ? runtime::read_admin_token(*config.world) : runtime::new_admin_token();
    if (!token) return std::unexpected(token.error());

    if (!config.admin_token_only && !config.bind.is_loopback()) {
        engine::log::warn(TARGET, "--admin-policy all on {}: every player who joins will be admin",
                          config.bind.to_string());
    }

    app->add_plugin(game::replication::ReplicationPlugins{});
    if (with_net) app->add_plugin(game::net::NetServerPlugin{});
    app->add_plugin(game::protocol::SharedPlugin{});
    app->add_plugin(runtime::ServerTickPlugin{});
    app->add_plugin(ServerAppPlugin{config});

    app->insert_resource(runtime::AdminToken{std::move(*token)});
    app->insert_resource(world->rules);
    app->insert_resource(DayClock{reduce_day_fraction(world->day_fraction), world->day_len_s, world->paused, false});
    app->insert_resource(CloudSeed{world->cloud_seed});
    set_cloud_time(*app, config.cloud_time.value_or(world->world_s));
    app->insert_resource(world::World(opened->seed, opened->worldgen, std::make_shared<world::WorldgenColumns>()));

    if (opened->start) {
        persistence::WorldStart& start = *opened->start;
        app->insert_resource(std::move(start.objects));
        app->insert_resource(std::move(start.object_state));
        app->insert_resource(std::move(start.object_persistence));
        app->insert_resource(std::move(start.level));
        app->insert_resource(std::move(start.world));
    }
    // Without a folder the store starts empty and never writes.
    app->add_plugin(persistence::ObjectsPlugin{});

    app->finish();
    app->cleanup();

    if (with_net) {
        if (config.bind.family == game::net::SocketAddr::Family::V6) {
            return base::fail(base::ErrorKind::Unsupported,
                              "cannot bind " + config.bind.to_string() + ": the transport speaks IPv4 only");
        }
        auto bound = game::net::start_server_transport(*app, config.bind, config.max_clients);
        if (!bound) return std::unexpected(bound.error());
    }
    if (config.devtools) {
        engine::log::warn(TARGET, "--devtools: the developer bridge is not part of this build");
    }
    return app;
}

}  // namespace server
