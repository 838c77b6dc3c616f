#pragma once
// The developer methods that steer the simulation and change the world directly: the
// simulation control, the day clock, dev edits, pins and the test body.
#include <cstdint>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "server/dev/params.hpp"

namespace server::dev {

inline constexpr std::uint64_t MAX_STEP_TICKS = 38400;
inline constexpr std::uint64_t FILL_CELL_LIMIT = 32768;

// {paused, pending_steps, server_tick, sim_tick}.
base::json::Value sim_control_json(const engine::World& world);

MethodResult sim_status(engine::World& world, const base::json::Value& params);
MethodResult sim_step(engine::World& world, const base::json::Value& params);
MethodResult sim_pause(engine::World& world, const base::json::Value& params);
MethodResult sim_resume(engine::World& world, const base::json::Value& params);
MethodResult sim_levels(engine::World& world, const base::json::Value& params);
MethodResult world_time(engine::World& world, const base::json::Value& params);

MethodResult game_set_block(engine::World& world, const base::json::Value& params);
MethodResult game_fill(engine::World& world, const base::json::Value& params);
MethodResult game_pin(engine::World& world, const base::json::Value& params);
MethodResult game_spawn_test_body(engine::World& world, const base::json::Value& params);

// Pins the chunk and makes it resident: true when this call loaded it. A stored chunk is read
// from the world's region files, only a chunk never stored is generated.
base::Result<bool> chunk_loaded(engine::World& world, ChunkPos p);

}  // namespace server::dev
