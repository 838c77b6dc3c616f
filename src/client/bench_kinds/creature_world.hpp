#pragma once
// The creature benchmark plays the server's part in the client's world: it spawns the planned
// creatures as replicated creature entities and, each frame, records the poses of every tick
// due since the last frame into their received histories, as if they had arrived.
#include <cstdint>
#include <vector>

#include "client/bench_kinds/creatures.hpp"
#include "engine/world.hpp"
#include "game/mirror/remote.hpp"

namespace client::bench_kinds {

// Resource.
struct CreatureBench {
    std::vector<BenchCreature> plan;
    std::vector<engine::Entity> entities;  // in plan order, once spawned
    std::uint32_t next_tick = CREATURE_BENCH_FIRST_TICK;
};

// The server clock of the run: tick 1024 at time 0, 32 ticks a second.
game::mirror::ServerClock creature_bench_clock();
// Spawns every planned creature with its kind, its pose and act at next_tick.
void creature_bench_spawn(engine::World& world);
// Moves the server clock to `elapsed_s` and records the poses of each due tick, every 4th;
// an act that changed is set on the entity. Only the common prefix of plan and entities runs.
void creature_bench_step(engine::World& world, double elapsed_s);

}  // namespace client::bench_kinds
