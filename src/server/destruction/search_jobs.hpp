#pragma once
// The pending support searches, continued once a tick within a shared budget of marked blocks:
// searches that reach unloaded chunks are dropped and their origin given back, the others are
// ordered by distance to the players and by age, shared out by the scheduler class
// "structural", run (several at once on the compute pool), and the finished ones applied.
#include <cstdint>

#include "engine/world.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"

namespace server::destruction {

inline constexpr std::uint64_t JOBS_TICK_BUDGET = 16384;
inline constexpr std::uint64_t JOB_MIN_CHARGE = 128;

// 16384 / min(n, 4): the budget of each run and the cost asked of the scheduler.
std::uint32_t job_cost(std::size_t pending);

void structural_search_jobs(engine::World& app_world, world::World& world, world::ChunkChanges& changes,
                            StructuralState& state, std::uint64_t now, runtime::SimTimings* timings);

}  // namespace server::destruction
