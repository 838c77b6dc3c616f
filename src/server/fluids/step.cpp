#include "server/fluids/step.hpp"

#include <algorithm>
#include <bit>

#include "engine/log.hpp"
#include "server/fluids/compaction.hpp"
#include "server/fluids/devices.hpp"
#include "server/fluids/reach_jobs.hpp"
#include "server/fluids/schedule.hpp"
#include "server/fluids/surface.hpp"
#include "server/fluids/sea.hpp"
#include "server/fluids/wire.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/apply.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
using Clock = std::chrono::steady_clock;

constexpr std::string_view TARGET = "server::fluids::step";
constexpr std::uint64_t SCRATCH_LOW_TICKS = 64;

Duration duration_of(Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (ns <= 0) return {};
    return {static_cast<std::uint64_t>(ns / 1000000000), static_cast<std::uint32_t>(ns % 1000000000)};
}

void scratch_shrink(FluidWorld& fluid, std::size_t n) {
    if (2 * n >= fluid.scratch.size()) {
        fluid.scratch_low_ticks = 0;
        fluid.scratch_low_peak = 0;
        return;
    }
    fluid.scratch_low_peak = std::max<std::uint64_t>(fluid.scratch_low_peak, n);
    if (++fluid.scratch_low_ticks < SCRATCH_LOW_TICKS) return;
    fluid.scratch.resize(fluid.scratch_low_peak);
    fluid.scratch.shrink_to_fit();
    fluid.scratch_low_ticks = 0;
    fluid.scratch_low_peak = 0;
}

// Loaded chunks next to active water that have no fluid record yet wait to be opened.
void list_open_candidates(FluidWorld& fluid) {
    for (const auto& [key, chunk] : fluid.cells.chunks) {
        if (!chunk.activity || chunk.activity->active_count == 0) continue;
        for (std::size_t d = 0; d < 6; ++d) {
            const ChunkPos n = vf::offset_key(key, d);
            if (!fluid.cells.chunks.contains(n)) fluid.open_candidates.push_back(n);
        }
    }
}

void open_spring_chunks(FluidWorld& fluid, const vf::FluidWorldChunks& world) {
    for (auto it = fluid.devices.spring_open.begin(); it != fluid.devices.spring_open.end();) {
        fluid.cells.ensure_chunk(world, *it);
        it = fluid.cells.chunks.contains(*it) ? fluid.devices.spring_open.erase(it) : std::next(it);
    }
}

void step_into(const vf::FluidWorld& cells, ChunkPos key, vf::CellStepOut& slot) {
    vf::fluid_cell_step(vf::fluid_chunk_view(cells, key), slot);
}

}  // namespace

const voxel_core::Chunk* ServerFluidChunks::world_chunk(ChunkPos key) const {
    const world::WorldChunk* e = world_.chunk_at(key);
    return e == nullptr ? nullptr : e->chunk.get();
}

std::optional<voxel_core::worldgen::FluidWaterView::Entry> ServerFluidChunks::generated_water_of(ChunkPos key) const {
    const world::WorldChunk* e = world_.chunk_at(key);
    if (e == nullptr || !e->fluid) return std::nullopt;
    return voxel_core::worldgen::FluidWaterView::Entry{&e->fluid->water, world_.cached_water_table(key.x, key.z)};
}

bool ServerFluidChunks::sea_flag(ChunkPos key) const {
    const world::WorldChunk* e = world_.chunk_at(key);
    return e != nullptr && e->fluid && e->fluid->all_sea;
}

std::size_t fluid_prepare(FluidWorld& fluid, const vf::FluidWorldChunks& world, const RegionView& regions,
                          const SimLevelOf& level_of, const world::World* surface_world) {
    // The phases in their order. Unloads and wall refreshes happen as the world changes (the
    // sync after every tick's writers); held edits, spills, generated openings, reaches and lakes
    // join with the water bodies.
    fluid.now = fluid.tick;
    list_open_candidates(fluid);
    open_water(fluid, world, regions, level_of);
    open_spring_chunks(fluid, world);
    fluid.opening_budget = OPENING_BUDGET;
    // Reach jobs, then the reaches. The fluid step holds the server world exclusively, and a
    // backed-up reach opens chunks in it.
    if (surface_world != nullptr) {
        auto* reach_world = const_cast<world::World*>(surface_world);
        reach_jobs_collect(fluid, reach_world->seed, reach_world->generator_kind);
        reach_jobs_upkeep(fluid, reach_world, reach_world->seed, reach_world->generator_kind, regions, level_of);
    }
    surface_prepare(fluid, surface_world, regions, level_of);
    schedule_fluid_work(fluid, regions, level_of);
    const auto in_range = [&](ChunkPos k) { return !regions.enabled || level_of(k).distance <= regions.radius; };
    for (const ChunkPos k : device_step(fluid, in_range)) {
        mark_chunk_changed(fluid, k);
        fluid.snapshot_stale.insert(k);
    }
    // The devices may have woken a chunk the schedule found calm; it steps next tick.
    std::erase_if(fluid.due, [&](ChunkPos k) {
        const vf::FluidChunk* c = fluid.cells.find_chunk(k);
        return c == nullptr || !c->activity;
    });
    compact_wake(fluid);

    const std::size_t n = fluid.due.size();
    fluid.stepped = true;
    fluid.chunk_jobs_last = n;
    fluid.outputs_len_max = std::max<std::uint64_t>(fluid.outputs_len_max, n);
    fluid.chunk_jobs_total += n;
    scratch_shrink(fluid, n);
    if (fluid.scratch.size() < n) fluid.scratch.resize(n);
    return n;
}

StepJobs start_cell_steps(FluidWorld& fluid, engine::TaskPool* pool) {
    StepJobs jobs;
    jobs.started = Clock::now();
    jobs.surface = surface_take_changed(fluid);
    const std::size_t n = fluid.due.size();
    if (pool == nullptr) {
        if (jobs.surface) surface_kernel_job(fluid, nullptr);
        for (std::size_t k = 0; k < n; ++k) step_into(fluid.cells, fluid.due[k], fluid.scratch[k]);
        return jobs;
    }
    // The kernel reads and writes the tiles only, which nothing else touches until the join.
    if (jobs.surface) {
        jobs.jobs.push_back(pool->spawn([&fluid, pool] {
            surface_kernel_job(fluid, pool);
            return Clock::now();
        }));
    }
    // Each job writes only the slots of its own chunks and reads the store, which nothing
    // changes until the finishing system has joined them all. One job a pool thread, each
    // taking every T-th chunk, keeps the wake-ups few.
    const vf::FluidWorld* cells = &fluid.cells;
    const ChunkPos* keys = fluid.due.data();
    vf::CellStepOut* slots = fluid.scratch.data();
    const std::size_t t = std::min(n, std::max<std::size_t>(1, pool->thread_count()));
    for (std::size_t first = 0; first < t; ++first) {
        jobs.jobs.push_back(pool->spawn([cells, keys, slots, first, t, n] {
            for (std::size_t k = first; k < n; k += t) step_into(*cells, keys[k], slots[k]);
            return Clock::now();
        }));
    }
    return jobs;
}

void finish_fluid_tick(FluidWorld& fluid, StepJobs& jobs, engine::TaskPool* pool) {
    if (!fluid.stepped) return;
    Clock::time_point latest = jobs.started;
    for (auto& job : jobs.jobs) latest = std::max(latest, job.wait());
    jobs.jobs.clear();
    fluid.jobs_busy = {};
    fluid.jobs_wait = duration_of(latest - jobs.started);

    const auto apply_started = Clock::now();
    const std::size_t n = fluid.chunk_jobs_last;
    const std::size_t workers = pool != nullptr ? pool->thread_count() : 1;
    if (n > 0) {
        vf::fluid_world_apply(fluid.cells, std::span<vf::CellStepOut>(fluid.scratch.data(), n), workers, pool);
        for (const vf::ListedChunk& l : fluid.cells.listed) {
            take_chunk_rows(fluid, l.key);
            fluid.snapshot_stale.insert(l.key);
        }
    }
    surface_finish(fluid, pool, n > 0);
    compact_calm_chunks(fluid, pool);
    fluid.apply_time = duration_of(Clock::now() - apply_started);
    ++fluid.tick;
    fluid.stepped = false;
    engine::log::debug(TARGET, "fluid tick: {} chunks, wait {:.3f} ms, apply {:.3f} ms", n, fluid.jobs_wait.millis(),
                       fluid.apply_time.millis());
}

void fluid_tick(FluidWorld& fluid, const vf::FluidWorldChunks& world, const RegionView& regions,
                const SimLevelOf& level_of, engine::TaskPool* pool, const world::World* surface_world) {
    fluid_prepare(fluid, world, regions, level_of, surface_world);
    StepJobs jobs = start_cell_steps(fluid, pool);
    finish_fluid_tick(fluid, jobs, pool);
}

std::int64_t expected_mass(const FluidWorld& fluid) {
    const auto in = static_cast<std::int64_t>(fluid.poured + fluid.sourced);
    const auto out = static_cast<std::int64_t>(fluid.drained + fluid.displaced + fluid.unloaded);
    // What a surface fill could not store in its column's cells is counted out as well.
    return in - out - fluid.cells.clamped - fluid.surface.lists.dropped + sea_account_net(fluid);
}

std::int64_t mass_error(const FluidWorld& fluid) { return fluid.cells.total_mass() - expected_mass(fluid); }

std::uint64_t count_active_cells(const FluidWorld& fluid, std::size_t n) {
    std::uint64_t count = 0;
    for (std::size_t k = 0; k < n && k < fluid.scratch.size(); ++k) {
        const vf::CellStepOut& s = fluid.scratch[k];
        for (std::uint32_t y = 0; y < 32; ++y) {
            for (std::uint32_t bits = s.row_summary[y]; bits != 0; bits &= bits - 1) {
                const std::uint32_t row = y * 32 + static_cast<std::uint32_t>(std::countr_zero(bits));
                for (std::uint32_t x = 0; x < 32; ++x) count += s.deltas[row * 32 + x] != 0 ? 1 : 0;
            }
        }
    }
    return count;
}

}  // namespace server::fluids
