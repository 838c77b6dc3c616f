#pragma once
// Merging a tick's cell steps into the fluid world, and the activity update of phase 2.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "voxel_core/fluid/cell_step.hpp"

namespace engine {
class TaskPool;
}

namespace voxel_core::fluid {

// Phase 2 runs on min(n / 8, workers) workers when that is more than one, n counting the chunks
// that may be listed (stepped, changed, or across a changed face).
std::size_t phase2_workers(std::size_t listed, std::size_t workers);

// Where an apply's time went, summed over its worker passes (for the benchmarks): the calling
// thread's time outside them, each pass's wall time beyond its busiest worker (spawning, waking
// and joining), and the busiest and idlest worker's time in the pass's jobs.
struct ApplyTimes {
    std::int64_t serial_ns = 0;
    std::int64_t fork_join_ns = 0;
    std::int64_t busy_max_ns = 0;
    std::int64_t busy_min_ns = 0;
    std::int64_t busy_sum_ns = 0;
    std::uint32_t passes = 0;  // passes that ran on more than one worker
    // Of those passes, per slot (0 the calling thread): its time in the jobs, and how long after
    // the pass began it started.
    std::vector<std::int64_t> slot_busy_ns;
    std::vector<std::int64_t> slot_late_ns;
    // Of `fluid_world_step_apply`: the wall time of its pass that steps the chunks.
    std::int64_t step_pass_ns = 0;
};

// `results` is sorted by key. Phase 2 uses `pool` (may be null: the calling thread does it all).
// `times`, when given, gets the apply's times added.
void fluid_world_apply(FluidWorld& world, std::span<CellStepOut> results, std::size_t workers, engine::TaskPool* pool,
                       ApplyTimes* times = nullptr);

// Steps the chunks `keys` (sorted by key, each once; every one active) into `results[0, n)` and
// applies them, with the outcome of `fluid_cell_step` on each and then `fluid_world_apply`, on
// any number of workers. A chunk takes in its moves as soon as the chunks beside it have stepped.
void fluid_world_step_apply(FluidWorld& world, std::span<const ChunkPos> keys, std::span<CellStepOut> results,
                            std::size_t workers, engine::TaskPool* pool, ApplyTimes* times = nullptr);

// The 8 quiet counters of bytes q: +1 where `inc` has a bit, 0 where `reset` has one; returns the
// bits of `inc` whose counter reached QUIET_LIMIT.
std::uint8_t quiet_update8(std::uint8_t* q, std::uint8_t inc, std::uint8_t reset);

}  // namespace voxel_core::fluid
