#pragma once
// Where the server's systems stand in the tick: the simulation set, its run conditions, and the
// names of the systems not built yet that the order constraints of built ones name.
#include <string_view>

#include "engine/conditions.hpp"
#include "engine/label.hpp"
#include "engine/system.hpp"

namespace server {

// The simulation step: runs only on fixed ticks on which SimControl says it steps.
inline constexpr engine::SystemSet SimSet{"server::SimSet"};

// A built system's name is a constant in its feature's header. Systems that are not built yet
// have only their name here, in the order of their schedules: the order constraints that name
// them bind as soon as they are added, and their feature takes the constant with it.
namespace system_names {
// Pre-update.
inline constexpr std::string_view COUNT_SERVER_MESSAGES = "server::count_server_messages";
inline constexpr std::string_view TRACK_CLIENT_CONNECTIONS = "server::track_client_connections";
// Fixed tick, chain 1; SimSet sits between SYNC_COLLIDERS and WATER_BODIES_PASS.
inline constexpr std::string_view SYNC_COLLIDERS = "server::sync_colliders";
inline constexpr std::string_view WATER_BODIES_PASS = "server::water_bodies_pass";
// Fixed tick, inside SimSet, chained.
inline constexpr std::string_view DEBRIS_LEVEL_FREEZE = "server::debris_level_freeze_system";
inline constexpr std::string_view DEBRIS_LIFECYCLE = "server::debris_lifecycle_system";
// Fixed post-update, once per replication tick, chained.
inline constexpr std::string_view DEBRIS_BODIES = "server::debris_bodies_system";
inline constexpr std::string_view SEND_DEBRIS = "server::send_debris";
// Fixed tick, after the fluid wire: the far-terrain sessions.
inline constexpr std::string_view LOD_SESSION_STEP = "server::lod::lod_session_step";
}  // namespace system_names

// Run conditions shared by the server's plugins.
// The step flag that decide_sim_step set in this fixed tick.
bool simulation_step(engine::World& world);
// The replication tick moved since the condition last looked: once per replication tick.
engine::ConditionFn replication_tick_changed();

}  // namespace server
