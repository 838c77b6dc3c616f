#pragma once
// Where the server's systems stand in the tick: the simulation set, its run conditions, and the
// names of the systems that features of other folders order against.
#include <string_view>

#include "engine/conditions.hpp"
#include "engine/label.hpp"
#include "engine/system.hpp"

namespace server {

// The simulation step: runs only on fixed ticks on which SimControl says it steps.
inline constexpr engine::SystemSet SimSet{"server::SimSet"};

// Systems that features of other folders order against by name keep their name here, so that a
// feature places itself without including the header of the one it runs beside.
namespace system_names {
// Fixed tick, chain 1; SimSet runs after SYNC_COLLIDERS.
inline constexpr std::string_view SYNC_COLLIDERS = "server::sync_colliders";
// Fixed tick, inside SimSet, chained.
inline constexpr std::string_view DEBRIS_LEVEL_FREEZE = "server::debris_level_freeze_system";
inline constexpr std::string_view DEBRIS_LIFECYCLE = "server::debris_lifecycle_system";
// Fixed post-update, once per replication tick, chained.
inline constexpr std::string_view DEBRIS_BODIES = "server::debris_bodies_system";
inline constexpr std::string_view SEND_DEBRIS = "server::send_debris";
// Last, in the stop's tick: after the developer calls and before the final save.
inline constexpr std::string_view LAND_DEBRIS_AT_STOP = "server::land_debris_at_stop";
// Fixed tick, after SimSet and before the fluid wire: objects whose ground this tick's writes
// took away go, and the clients hear of it in the same tick.
inline constexpr std::string_view OBJECT_SUPPORT = "server::objects::object_support_system";
// Fixed tick, after the fluid wire: the far-terrain sessions.
inline constexpr std::string_view LOD_SESSION_STEP = "server::lod::lod_session_step";
}  // namespace system_names

// Run conditions shared by the server's plugins.
// The step flag that decide_sim_step set in this fixed tick.
bool simulation_step(engine::World& world);
// The replication tick moved since the condition last looked: once per replication tick.
engine::ConditionFn replication_tick_changed();

}  // namespace server
