#pragma once
// The load tasks: the best queued requests start on the async compute pool, at most 64 at a
// time, and finished ones are handed to the world in start order.
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "server/world/columns.hpp"

namespace server::world {

// Starts load tasks for the least queued requests while fewer than MAX_LOAD_TASKS run.
void spawn_chunk_tasks(World& world, engine::TaskPool& pool);
// Applies every finished task, keeping the others in their order.
void poll_chunk_tasks(World& world, bool samples);

// The systems over the app's world (the async compute pool of TaskPools).
void chunk_tasks_spawn(engine::World& world);
void chunk_tasks_poll(engine::World& world);

}  // namespace server::world
