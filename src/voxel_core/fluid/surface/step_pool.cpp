/*
 * Sizes the pool of cell-step records to recent demand, and adds up, logs and stores the durations
 * of a fluid tick.
 */
#include "voxel_core/fluid/surface/step_pool.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/log.hpp"

namespace voxel_core::fluid::surface {

// A tick that needs at least half the records restarts the count. With 100 records, a need of 50
// does so, while 64 ticks in a row at 49 or less cut the pool to the highest need among them.
void surface_scratch_shrink(StepPool& pool, std::uint64_t needed) {
    if (2 * needed >= pool.records.size()) {
        pool.low_ticks = 0;
        pool.peak = 0;
        return;
    }
    ++pool.low_ticks;
    pool.peak = std::max(pool.peak, needed);
    if (pool.low_ticks < POOL_SHRINK_TICKS) return;
    if (pool.records.size() > pool.peak) pool.records.resize(pool.peak);
    // Resizing keeps the allocated capacity, so the memory is given back in a separate step.
    if (pool.records.capacity() > std::max<std::size_t>(pool.peak, pool.records.size())) pool.records.shrink_to_fit();
    pool.low_ticks = 0;
    pool.peak = 0;
}

void step_pool_grow(StepPool& pool, std::uint64_t needed) {
    while (pool.records.size() < needed) pool.records.emplace_back();
}

namespace {

double millis(Duration d) { return static_cast<double>(d.count()) / 1e6; }

}  // namespace

std::string surface_timing_line(Duration physics_step, Duration physics, Duration prepare_and_phase1, std::uint64_t chunks) {
    return fmt::format("fluid tick: physics_step {:.3f} ms, physics {:.3f} ms, fluid prepare + phase 1 {:.3f} ms, {} chunks",
                       millis(physics_step), millis(physics), millis(prepare_and_phase1), chunks);
}

void surface_step_timing(TickTimes& times, Duration physics_step, Duration physics) {
    const Duration sum = times.compaction + times.prepare + times.phase1;
    // The level is tested first so that the line is not formatted when it would not be logged.
    if (engine::log::enabled(engine::log::Level::Debug, "fluids")) {
        engine::log::write(engine::log::Level::Debug, "fluids",
                           surface_timing_line(physics_step, physics, sum, times.stepped_chunks));
    }
    times.last_physics_step = physics_step;
    times.last_physics = physics;
    times.last_prepare_and_phase1 = sum;
}

}  // namespace voxel_core::fluid::surface
