#pragma once
// The fluid tick. Every fourth simulation tick the step opens the chunks water waits to enter,
// runs the work schedule and the device step, and starts the cell steps of the due chunks on the
// compute pool; the rigid-body step runs on the main thread meanwhile, and the finishing system
// after it applies the results, publishes the changed rows and compacts calm chunks.
#include <chrono>
#include <string_view>

#include "engine/tasks.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/cells/openings.hpp"
#include "server/fluids/cells/world_chunks.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

inline constexpr std::string_view FLUID_STEP = "server::fluids::fluid_step_system";
inline constexpr std::string_view FLUID_FINISH = "server::fluids::fluid_finish_system";

inline constexpr std::uint64_t FLUID_TICK_EVERY = 4;

// The cell-step jobs of one tick, started by the step and joined by the finishing system.
struct StepJobs {
    std::vector<engine::Task<std::chrono::steady_clock::time_point>> jobs;
    std::chrono::steady_clock::time_point started{};
    double prepare_ms = 0;
    bool surface = false;  // the surface kernel runs among the jobs
};

// The first half, main thread: the prepare pass (chunk set upkeep, openings within their budgets,
// tile upkeep, the schedule, sources and sinks, the woken chunks) and the expansion of the woken
// chunks; fills `due` and the slots' keys. Returns the number of due chunks. `surface_world` is
// the server world generated water opens from and the surface solver owns columns by (null:
// neither happens).
std::size_t fluid_prepare(FluidSim& fluid, const voxel_core::fluid::FluidWorldChunks& world,
                          const RegionView& regions, const SimLevelOf& level_of,
                          world::World* surface_world = nullptr);

// What the cell steps read (the cells, the schedule's admitted tiles) and write (the step's due
// chunks and job slots, the tiles the surface kernel steps, the solver's flags).
struct CellStepView {
    CellStepState& step;
    const voxel_core::fluid::FluidWorld& cells;
    voxel_core::fluid::surface::SurfaceTiles& tiles;
    ScheduleState& schedule;
    SolverState& solver;
};

// Starts the cell steps of `due` (pool null: steps them here).
StepJobs start_cell_steps(CellStepView view, engine::TaskPool* pool);

// The second half: waits for the jobs, applies them, publishes the changed rows, compacts.
void finish_fluid_tick(FluidSim& fluid, StepJobs& jobs, engine::TaskPool* pool);

// One whole fluid tick (both halves), for tests and benchmarks.
void fluid_tick(FluidSim& fluid, const voxel_core::fluid::FluidWorldChunks& world, const RegionView& regions,
                const SimLevelOf& level_of, engine::TaskPool* pool, world::World* surface_world = nullptr);

// Sum of the accounts: what the cells must hold.
std::int64_t expected_mass(const FluidSim& fluid);
// The cells' total less what the accounts say they hold: 0 when no unit was made or lost.
std::int64_t mass_error(const FluidSim& fluid);

// Cells holding a result in the first n job slots.
std::uint64_t count_active_cells(const CellStepState& step, std::size_t n);

}  // namespace server::fluids
