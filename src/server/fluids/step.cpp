#include "server/fluids/step.hpp"

#include <algorithm>
#include <bit>

#include "server/fluids/compaction.hpp"
#include "server/fluids/edit_hold.hpp"
#include "server/fluids/prepare.hpp"
#include "server/fluids/reaches/reach_jobs.hpp"
#include "server/fluids/cells/schedule.hpp"
#include "server/fluids/surface/surface.hpp"
#include "server/fluids/bodies/tile_clamps.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/apply.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t SCRATCH_LOW_TICKS = 64;

vs::Duration nanos_of(Duration d) {
    return std::chrono::seconds(d.seconds) + std::chrono::nanoseconds(d.nanos);
}

void scratch_shrink(CellStepState& step, std::size_t n) {
    if (2 * n >= step.scratch.size()) {
        step.scratch_low_ticks = 0;
        step.scratch_low_peak = 0;
        return;
    }
    step.scratch_low_peak = std::max<std::uint64_t>(step.scratch_low_peak, n);
    if (++step.scratch_low_ticks < SCRATCH_LOW_TICKS) return;
    step.scratch.resize(step.scratch_low_peak);
    step.scratch.shrink_to_fit();
    step.scratch_low_ticks = 0;
    step.scratch_low_peak = 0;
}

void open_spring_chunks(voxel_core::fluid::FluidWorld& cells, DeviceRegistry& devices, const vf::FluidWorldChunks& world) {
    for (auto it = devices.spring_open.begin(); it != devices.spring_open.end();) {
        cells.ensure_chunk(world, *it);
        it = cells.chunks.contains(*it) ? devices.spring_open.erase(it) : std::next(it);
    }
}

void step_into(const vf::FluidWorld& cells, ChunkPos key, vf::CellStepOut& slot) {
    vf::fluid_cell_step(vf::fluid_chunk_view(cells, key), slot);
}

}  // namespace

std::size_t fluid_prepare(FluidSim& fluid, const vf::FluidWorldChunks& world, const RegionView& regions,
                          const SimLevelOf& level_of, world::World* surface_world) {
    // 1. The clock of the pass. Reach time is what the reach phases add.
    const auto started = Clock::now();
    fluid.now = fluid.tick;
    fluid.prepare.reach_time = {};
    // 2-4. The chunk set follows the world, and every unsettled face is examined. Without the
    // server world (tests of the cell model alone) chunks are not loaded and none is dropped.
    if (surface_world != nullptr) unload_missing_chunks(fluid, world);
    refresh_walls(fluid.cells, fluid.prepare, world);
    const LinkView links{fluid.cells, fluid.sea_chunks, fluid.generated_chunks, fluid.prepare, fluid.openings};
    face_links(links, fluid.bodies.ghost_faces_pending, world, regions, level_of);
    // 5-6. Closed chunks opened from their blocks: open water within its budget, then the
    // neighbours of flood chunks at once. Chunks a spring's water reaches join them.
    // The chunks held pours asked for open first among them.
    edit_hold_tick(fluid.hold, fluid.openings);
    open_water(fluid.openings, fluid.cells, fluid.now, world, regions, level_of);
    open_immediate(fluid.cells, fluid.prepare, world);
    open_spring_chunks(fluid.cells, fluid.devices, world);
    // 7-11. The shared opening budget: held edits, deferred openings, spills, generated water.
    fluid.openings.budget = OPENING_BUDGET;
    grant_held_edits(fluid.openings, regions, level_of);
    const ChunkOpener open = generated_opener(fluid, surface_world);
    run_deferred_openings(fluid.openings, fluid.cells, fluid.generated_chunks, open);
    apply_spill_requests(fluid.openings, fluid.cells, fluid.rivers, fluid.generated_chunks);
    open_generated(links, fluid.rivers, world, regions, level_of, open);
    // 12. Reach jobs: finished table jobs collected, due jobs run, reservoirs stepped.
    // 13. Reach upkeep, backwater and piece states, the reach refresh and the due reaches' flow
    //     settings; their run time goes to reach time. A backed-up reach opens chunks in the
    //     server world.
    // The chunks that waited for lake tables materialise with the water bodies after the apply.
    if (surface_world != nullptr) {
        const std::uint64_t seed = surface_world->seed;
        const voxel_core::worldgen::WorldgenKind kind = surface_world->generator_kind;
        reach_jobs_collect(fluid.table_jobs, fluid.bodies, fluid.reaches, fluid.cells, fluid.prepare.reach_time, fluid.now, seed,
                           kind);
        reach_jobs_upkeep(ReachUpkeepView{fluid.reaches, fluid.rivers, fluid.table_jobs, fluid.openings, fluid.cells,
                                          fluid.generated_chunks, fluid.prepare.reach_time, fluid.now},
                          surface_world, seed, kind, regions, level_of, open);
    }
    // 14. Tile upkeep, when there is generated water or a tile to keep.
    surface_prepare(UpkeepView{fluid.upkeep, fluid.cells, fluid.tiles, fluid.surface, fluid.generated_chunks,
                               fluid.openings.own_column_requests},
                    fluid.solver, surface_world, regions, level_of);
    // 15. The lakes' clamps on the tiles, then the bridge: the tick's chunk and tile schedule.
    // Ghost columns a tile reset cleared were the clamps': they are built again.
    if (fluid.upkeep.tiles_changed) {
        fluid.bodies.lakes.clamp_rebuild = true;
        fluid.upkeep.tiles_changed = false;
    }
    if (surface_world != nullptr && !fluid.tiles.tiles.empty()) reservoir_tile_clamps(fluid, *surface_world, regions, level_of);
    const BridgeSummary summary = surface_bridge(
        ScheduleView{fluid.schedule, fluid.cells, fluid.devices, fluid.tiles, fluid.step.due, fluid.solver.surface_changed},
        regions, level_of);
    // 16. Springs and drains of the stepped chunks.
    step_sources_and_sinks(
        DeviceStepView{fluid.devices, ChangedCells{fluid.cells, fluid.wire, fluid.snapshot_stale}, fluid.mass, fluid.prepare},
        fluid.step.due, regions, level_of);
    // The devices may have woken a chunk the schedule found calm; it steps next tick.
    std::erase_if(fluid.step.due, [&](ChunkPos k) {
        const vf::FluidChunk* c = fluid.cells.find_chunk(k);
        return c == nullptr || !c->activity;
    });
    // 17. The compact chunks at and beside the stepped ones.
    collect_woken_chunks(fluid.cells, fluid.step, fluid.compaction.wake_chunks);
    // 18. The accounts.
    fold_bridge_summary(fluid.prepare, fluid.cells, fluid.now, summary);
    fluid.prepare.wall = duration_of(Clock::now() - started);
    fluid.prepare.time = prepare_time_of(fluid.prepare.wall, fluid.prepare.reach_time, fluid.solver.surface_time);

    // The woken chunks are expanded before the cell step reads them.
    decode_woken_chunks(fluid.compaction, fluid.cells);

    const std::size_t n = fluid.step.due.size();
    fluid.step.stepped = true;
    fluid.step.chunk_jobs_last = n;
    fluid.step.outputs_len_max = std::max<std::uint64_t>(fluid.step.outputs_len_max, n);
    fluid.step.chunk_jobs_total += n;
    scratch_shrink(fluid.step, n);
    if (fluid.step.scratch.size() < n) fluid.step.scratch.resize(n);
    return n;
}

StepJobs start_cell_steps(CellStepView view, engine::TaskPool* pool) {
    StepJobs jobs;
    jobs.started = Clock::now();
    jobs.surface = surface_take_changed(view.schedule, view.tiles, view.solver);
    const std::size_t n = view.step.due.size();
    if (pool == nullptr) {
        if (jobs.surface) surface_kernel_job(view.tiles, nullptr);
        for (std::size_t k = 0; k < n; ++k) step_into(view.cells, view.step.due[k], view.step.scratch[k]);
        return jobs;
    }
    // The kernel reads and writes the tiles only, which nothing else touches until the join.
    if (jobs.surface) {
        vs::SurfaceTiles* tiles = &view.tiles;
        jobs.jobs.push_back(pool->spawn([tiles, pool] {
            surface_kernel_job(*tiles, pool);
            return Clock::now();
        }));
    }
    // Each job writes only the slots of its own chunks and reads the store, which nothing
    // changes until the finishing system has joined them all. One job a pool thread, each
    // taking every T-th chunk, keeps the wake-ups few.
    const vf::FluidWorld* cells = &view.cells;
    const ChunkPos* keys = view.step.due.data();
    vf::CellStepOut* slots = view.step.scratch.data();
    const std::size_t t = std::min(n, std::max<std::size_t>(1, pool->thread_count()));
    for (std::size_t first = 0; first < t; ++first) {
        jobs.jobs.push_back(pool->spawn([cells, keys, slots, first, t, n] {
            for (std::size_t k = first; k < n; k += t) step_into(*cells, keys[k], slots[k]);
            return Clock::now();
        }));
    }
    return jobs;
}

void finish_fluid_tick(FluidSim& fluid, StepJobs& jobs, engine::TaskPool* pool) {
    if (!fluid.step.stepped) return;
    const auto joined = Clock::now();
    Clock::time_point latest = jobs.started;
    for (auto& job : jobs.jobs) latest = std::max(latest, job.wait());
    jobs.jobs.clear();
    fluid.step.jobs_busy = {};
    fluid.step.jobs_wait = duration_of(latest - jobs.started);

    const auto apply_started = Clock::now();
    const std::size_t n = fluid.step.chunk_jobs_last;
    const std::size_t workers = pool != nullptr ? pool->thread_count() : 1;
    if (n > 0) {
        vf::fluid_world_apply(fluid.cells, std::span<vf::CellStepOut>(fluid.step.scratch.data(), n), workers, pool);
        for (const vf::ListedChunk& l : fluid.cells.listed) {
            take_chunk_rows(fluid.wire, fluid.cells, l.key);
            fluid.snapshot_stale.insert(l.key);
        }
    }
    surface_finish(ChangedCells{fluid.cells, fluid.wire, fluid.snapshot_stale}, fluid.surface, fluid.tiles, fluid.solver, pool,
                   n > 0);
    compact_calm_chunks(CompactView{fluid.compaction, fluid.cells, fluid.wire, fluid.schedule, fluid.devices, fluid.tiles,
                                    fluid.sea_chunks, fluid.generated_chunks}, pool);
    fluid.step.apply_time = duration_of(Clock::now() - apply_started);
    ++fluid.tick;
    fluid.step.stepped = false;
    // One timing line a tick: the prepare term is the compaction wake, the prepare pass and the
    // wait for the parallel phase; physics is what the main thread ran beside the jobs.
    vs::TickTimes& times = fluid.step.times;
    times.compaction = nanos_of(fluid.compaction.wake_time);
    times.prepare = nanos_of(fluid.prepare.time);
    times.phase1 = nanos_of(fluid.step.jobs_wait);
    times.stepped_chunks = n;
    const auto physics = std::max(joined - jobs.started, Clock::duration::zero());
    const auto physics_step = std::max(Clock::now() - jobs.started, Clock::duration::zero());
    vs::surface_step_timing(times, std::chrono::duration_cast<vs::Duration>(physics_step),
                            std::chrono::duration_cast<vs::Duration>(physics));
    fluid.step.last_timings = {duration_of(times.last_physics_step), duration_of(times.last_physics),
                          duration_of(times.last_prepare_and_phase1)};
}

void fluid_tick(FluidSim& fluid, const vf::FluidWorldChunks& world, const RegionView& regions,
                const SimLevelOf& level_of, engine::TaskPool* pool, world::World* surface_world) {
    fluid_prepare(fluid, world, regions, level_of, surface_world);
    StepJobs jobs = start_cell_steps(CellStepView{fluid.step, fluid.cells, fluid.tiles, fluid.schedule, fluid.solver}, pool);
    finish_fluid_tick(fluid, jobs, pool);
}

std::int64_t expected_mass(const FluidSim& fluid) {
    const auto in = static_cast<std::int64_t>(fluid.mass.poured + fluid.mass.sourced);
    const auto out = static_cast<std::int64_t>(fluid.mass.drained + fluid.mass.displaced + fluid.mass.unloaded);
    // What a surface fill could not store in its column's cells is counted out as well.
    return in - out - fluid.cells.clamped - fluid.surface.lists.dropped + sea_account_net(fluid.bodies, fluid.reaches, fluid.rivers);
}

std::int64_t mass_error(const FluidSim& fluid) { return fluid.cells.total_mass() - expected_mass(fluid); }

std::uint64_t count_active_cells(const CellStepState& step, std::size_t n) {
    std::uint64_t count = 0;
    for (std::size_t k = 0; k < n && k < step.scratch.size(); ++k) {
        const vf::CellStepOut& s = step.scratch[k];
        for (std::uint32_t y = 0; y < voxel_core::CHUNK_SIZE; ++y) {
            for (std::uint32_t bits = s.row_summary[y]; bits != 0; bits &= bits - 1) {
                const std::uint32_t row = y * voxel_core::CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(bits));
                for (std::uint32_t x = 0; x < voxel_core::CHUNK_SIZE; ++x) count += s.deltas[row * voxel_core::CHUNK_SIZE + x] != 0 ? 1 : 0;
            }
        }
    }
    return count;
}

}  // namespace server::fluids
