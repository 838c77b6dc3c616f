#pragma once
// Small services of the fluid tick: the pool of cell-step result records, which grows to the
// chunks stepped and shrinks only after a long quiet spell, and the tick's timing line.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "voxel_core/fluid/cell_step.hpp"

namespace voxel_core::fluid::surface {

// Ticks at under half use before the pool shrinks.
inline constexpr std::uint32_t POOL_SHRINK_TICKS = 64;

struct StepPool {
    std::vector<CellStepOut> records;
    std::uint32_t low_ticks = 0;
    std::uint64_t peak = 0;
};

// Run once per tick before the growth.
void surface_scratch_shrink(StepPool& pool, std::uint64_t needed);
// Extends the pool to at least `needed` fresh records.
void step_pool_grow(StepPool& pool, std::uint64_t needed);

using Duration = std::chrono::nanoseconds;

struct TickTimes {
    Duration compaction{0};
    Duration prepare{0};
    Duration phase1{0};
    std::uint64_t stepped_chunks = 0;
    Duration last_physics_step{0};
    Duration last_physics{0};
    Duration last_prepare_and_phase1{0};
};

// The timing line's text.
std::string surface_timing_line(Duration physics_step, Duration physics, Duration prepare_and_phase1, std::uint64_t chunks);
// Sums the tick's prepare terms, logs the line at debug level and keeps the three values.
void surface_step_timing(TickTimes& times, Duration physics_step, Duration physics);

}  // namespace voxel_core::fluid::surface
