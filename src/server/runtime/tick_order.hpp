#pragma once
// Where the server's systems stand in the tick: the simulation set, its run conditions, and the
// names of the systems that the order constraints of several features name.
#include <string_view>

#include "engine/conditions.hpp"
#include "engine/label.hpp"
#include "engine/system.hpp"

namespace server {

// The simulation step: runs only on fixed ticks on which SimControl says it steps.
inline constexpr engine::SystemSet SimSet{"server::SimSet"};

// The names under which ServerAppPlugin adds its own systems, in the order of their schedules.
// Systems that are not built yet have only their name here: the order constraints that name
// them bind as soon as they are added.
namespace system_names {
// Pre-update.
inline constexpr std::string_view COUNT_SERVER_MESSAGES = "server::count_server_messages";
inline constexpr std::string_view ON_INPUT_BATCH = "server::on_input_batch";
inline constexpr std::string_view TRACK_CLIENT_CONNECTIONS = "server::track_client_connections";
// Fixed tick, chain 1; SimSet sits between SYNC_COLLIDERS and WATER_BODIES_PASS.
inline constexpr std::string_view DECIDE_SIM_STEP = "server::decide_sim_step";
inline constexpr std::string_view APPLY_PLAYER_INPUT = "server::apply_player_input";
inline constexpr std::string_view SYNC_PLAYER_BODIES = "server::sync_player_bodies";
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
// Fixed tick, after the fluid wire: the far-terrain sessions.
inline constexpr std::string_view LOD_SESSION_STEP = "server::lod::lod_session_step";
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

}  // namespace server
