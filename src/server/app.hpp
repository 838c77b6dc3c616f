#pragma once
// The server app: its root plugin, its run conditions and its assembly from the parsed options.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "engine/time.hpp"
#include "server/clock/day_clock.hpp"
#include "server/admin/admin_token.hpp"
#include "server/options/options.hpp"

namespace server {

using clock::DayClock;
using clock::reduce_day_fraction;
using clock::WeatherTick;

// The simulation step: runs only on fixed ticks on which SimControl says it steps.
inline constexpr engine::SystemSet SimSet{"server::SimSet"};

// The names under which ServerAppPlugin adds its own systems, in the order of their schedules.
// Systems that are not built yet have only their name here: the order constraints that name
// them bind as soon as they are added.
namespace system_names {
// Pre-update.
inline constexpr std::string_view COUNT_SERVER_MESSAGES = "server::count_server_messages";
inline constexpr std::string_view ON_ADMIN_AUTH = "server::on_admin_auth";
inline constexpr std::string_view ON_INPUT_BATCH = "server::on_input_batch";
inline constexpr std::string_view ON_EDIT_REQUEST = "server::on_edit_request";
inline constexpr std::string_view ON_CHAT_SEND = "server::on_chat_send";
inline constexpr std::string_view ON_CLIENT_SETTINGS = "server::on_client_settings";
inline constexpr std::string_view ON_CHUNK_ACK = "server::on_chunk_ack";
inline constexpr std::string_view TRACK_CLIENT_CONNECTIONS = "server::track_client_connections";
inline constexpr std::string_view JOIN_NEW_CLIENTS = "server::join_new_clients";
// Fixed tick, chain 1; SimSet sits between SYNC_COLLIDERS and WATER_BODIES_PASS.
inline constexpr std::string_view DECIDE_SIM_STEP = "server::decide_sim_step";
inline constexpr std::string_view APPLY_PLAYER_INPUT = "server::apply_player_input";
inline constexpr std::string_view SYNC_PLAYER_BODIES = "server::sync_player_bodies";
inline constexpr std::string_view EDIT_REQUESTS = "server::edit_requests_system";
inline constexpr std::string_view SYNC_COLLIDERS = "server::sync_colliders";
inline constexpr std::string_view WATER_BODIES_PASS = "server::water_bodies_pass";
inline constexpr std::string_view FLUID_WIRE = "server::fluid_wire_system";
// Fixed tick, inside SimSet, chained.
inline constexpr std::string_view STRUCTURAL_COLLAPSE = "server::structural_collapse";
inline constexpr std::string_view LOOSE_STEP = "server::loose_step";
inline constexpr std::string_view DEBRIS_LEVEL_FREEZE = "server::debris_level_freeze_system";
inline constexpr std::string_view SURFACE_STEP = "server::surface_step_system";
inline constexpr std::string_view DEBRIS_LIFECYCLE = "server::debris_lifecycle_system";
// Fixed post-update, once per replication tick, chained.
inline constexpr std::string_view DEBRIS_BODIES = "server::debris_bodies_system";
inline constexpr std::string_view SEND_DEBRIS = "server::send_debris";
// Update.
inline constexpr std::string_view MATERIALISE = "server::materialise_system";
inline constexpr std::string_view MATERIALISE_TASKS_SPAWN = "server::materialise_tasks_spawn";
inline constexpr std::string_view AUTOSAVE_TIMER = "server::autosave_timer_system";
inline constexpr std::string_view AUTOSAVE = "server::autosave_system";
inline constexpr std::string_view CHUNK_WIRE_PREFETCH = "server::chunk_wire_prefetch_system";
inline constexpr std::string_view STOP = "server::stop_system";
// Last, chained.
inline constexpr std::string_view PROCESS_BRIDGE_CALLS = "server::process_bridge_calls";
inline constexpr std::string_view AUTOSAVE_REGIONS = "server::autosave_regions_system";
inline constexpr std::string_view WRITE_METRICS_ON_EXIT = "server::write_metrics_on_exit";
inline constexpr std::string_view EXIT_ON_SHUTDOWN = "server::exit_on_shutdown";
}  // namespace system_names

// Run conditions shared by the server's plugins.
// The step flag that decide_sim_step set in this fixed tick.
bool simulation_step(engine::World& world);
// The replication tick moved since the condition last looked: once per replication tick.
engine::ConditionFn replication_tick_changed();

struct Rules {
    bool fire_spread = true;
    bool creatures = false;
};

struct CloudSeed {
    std::uint32_t value = 0;
};

// The opened world's state that the assembly carries into the app.
struct WorldRecord {
    double day_fraction = clock::NEW_DAY_FRACTION;
    double world_s = 0.0;
    float day_len_s = clock::NEW_DAY_LENGTH_S;
    bool paused = false;
    std::uint32_t cloud_seed = 0;
    Rules rules;
    bool rules_changed = false;
};

// The world record of a world without folder, from the options.
base::Result<WorldRecord> in_memory_world(const options::ServerConfig& config);

// Applies --creatures to the record's rules once: on and off set the rule (and ask for a
// level.json rewrite when it changes); stress leaves the stored rule alone.
void apply_creatures_option(WorldRecord& world, const std::optional<options::CreatureMode>& mode);

base::Result<std::uint32_t> random_cloud_seed();

struct ServerAppPlugin {
    options::ServerConfig config;

    std::string_view name() const { return "server::ServerAppPlugin"; }
    void build(engine::App& app) const;
};

// The whole app, not yet run: framework plugins, logging, the world, the admin token, the
// server's plugins and the transport. `clock` replaces the framework's real-time clock (tests).
base::Result<std::unique_ptr<engine::App>> build_app(options::ServerConfig config, bool with_net, bool with_log,
                                                     std::optional<engine::Clock> clock = std::nullopt);

}  // namespace server
