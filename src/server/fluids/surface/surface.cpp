/*
 * Fits the surface solver's passes into the fluid tick and reports on them. The upkeep comes
 * first; then the changed flag is taken once, and decides whether the tile jobs are flagged for
 * the kernel or switched off. After the step, the finishing part runs the interface and mirror
 * passes and publishes the chunks gathered in the surface's touched list, which claims and
 * releases fill as well.
 */
#include "server/fluids/surface/surface.hpp"

#include <algorithm>
#include <bit>
#include <chrono>

#include "server/fluids/surface/upkeep.hpp"
#include "server/fluids/wire/wire.hpp"
#include "voxel_core/fluid/surface/iface.hpp"
#include "voxel_core/fluid/surface/kernel.hpp"
#include "voxel_core/fluid/surface/mirror.hpp"
#include "voxel_core/fluid/surface/own.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;
using Clock = std::chrono::steady_clock;
using base::json::Value;

// Splits the elapsed time into whole seconds and leftover nanoseconds: 1.5 s gives 1 and
// 500000000. The parts are cast to unsigned, so a count of zero or less returns an empty duration
// instead of wrapping.
Duration since(Clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
    if (ns <= 0) return {};
    return {static_cast<std::uint64_t>(ns / 1000000000), static_cast<std::uint32_t>(ns % 1000000000)};
}

std::uint64_t live_columns(const vs::SurfaceTile& t) {
    std::uint64_t n = 0;
    for (const std::uint32_t w : t.live) n += static_cast<std::uint64_t>(std::popcount(w));
    return n;
}

std::uint64_t workers_of(engine::TaskPool* pool) { return pool == nullptr ? 1 : std::max<std::size_t>(pool->thread_count(), 1); }

}  // namespace

void surface_prepare(UpkeepView view, SolverState& solver, const world::World* world, const RegionView& regions,
                     const SimLevelOf& level_of) {
    const auto started = Clock::now();
    // Runs even without a world, so the seen set keeps up; the listed columns wait in the upkeep
    // until a tile upkeep takes them.
    list_tile_resets(view.upkeep, view.generated_chunks);
    if (world != nullptr && (!view.generated_chunks.empty() || !view.tiles.tiles.empty())) {
        tile_upkeep(view, *world, regions, level_of);
    }
    solver.surface_time = since(started);
}

bool surface_take_changed(ScheduleState& schedule, voxel_core::fluid::surface::SurfaceTiles& tiles, SolverState& solver) {
    const bool changed = solver.surface_changed;
    // Cleared before the step, so a change flagged later is kept for the next call;
    // surface_changed_step holds the answer taken here.
    solver.surface_changed = false;
    solver.surface_changed_step = changed;
    if (changed) {
        vs::surface_flag_jobs(tiles, schedule.tile_admitted);
        ++solver.surface_steps;
    } else {
        // Flags of an earlier step must not linger: the ageing of the settled marks reads an
        // active job as a tile that was stepped.
        for (vs::SurfaceJob& job : tiles.jobs) {
            job.active = 0;
            job.deferred = 0;
        }
    }
    return changed;
}

void surface_kernel_job(voxel_core::fluid::surface::SurfaceTiles& tiles, engine::TaskPool* pool) {
    vs::surface_kernel_step(tiles, pool, workers_of(pool));
}

void surface_finish(ChangedCells out, vs::SurfaceOwnState& surface, vs::SurfaceTiles& tiles, SolverState& solver,
                    engine::TaskPool* pool, bool stepped) {
    if (!tiles.tiles.empty()) {
        vs::surface_iface_pass(surface, out.cells, tiles, stepped);
        vs::surface_mirror_jobs(surface, out.cells, tiles, pool, workers_of(pool));
    }
    // Claims, releases, interface and mirror writes all report here.
    std::vector<ChunkPos>& touched = surface.lists.touched_chunks;
    std::sort(touched.begin(), touched.end());
    // unique drops only neighbouring duplicates, hence the sort; each chunk then publishes its
    // rows once.
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const ChunkPos k : touched) {
        // A chunk may be reported and then leave the fluid world before this point, with no rows
        // left to take.
        if (out.cells.find_chunk(k) == nullptr) continue;
        take_chunk_rows(out.wire, out.cells, k);
        out.snapshot_stale.insert(k);
    }
    touched.clear();
    std::uint64_t owning = 0;
    for (const vs::SurfaceTile& t : tiles.tiles) owning += live_columns(t) != 0 ? 1 : 0;
    solver.tiles_max = std::max(solver.tiles_max, owning);
}

void surface_block_changed(voxel_core::fluid::surface::SurfaceOwnState& surface, voxel_core::fluid::FluidWorld& cells,
                           voxel_core::fluid::surface::SurfaceTiles& tiles, BlockPos p) {
    if (tiles.tiles.empty()) return;
    vs::surface_disown_around(surface, cells, tiles, p);
}

void surface_chunk_leaving(voxel_core::fluid::surface::SurfaceOwnState& surface, voxel_core::fluid::FluidWorld& cells,
                           voxel_core::fluid::surface::SurfaceTiles& tiles, ChunkPos key) {
    // Needs the chunk still among the cells: called after its removal, this returns without
    // releasing anything.
    if (tiles.tiles.empty() || cells.find_chunk(key) == nullptr) return;
    vs::surface_disown_chunk(surface, cells, tiles, key);
}

void refresh_owned_walls(vf::FluidChunk& chunk) {
    if (!chunk.owned_walls) return;
    vf::OwnedWalls& ow = *chunk.owned_walls;
    vf::RowWords words{};
    // A cell is blocked if either source blocks it: walls 0011 and owned 0110 give 0111. The owned
    // rows themselves stay as they are.
    for (std::uint32_t r = 0; r < vf::ROWS; ++r) words[r] = chunk.walls.row(r) | ow.owned[r];
    ow.mask = vf::SolidMask::bits(words);
}

bool surface_holds_chunk(const voxel_core::fluid::surface::SurfaceTiles& tiles, ChunkPos key) {
    return vs::compact_column_owner(tiles, key).has_value();
}

Value surface_section(const FluidSim& fluid) {
    const vs::SurfaceTiles& tiles = fluid.tiles;
    std::uint64_t owning = 0;
    std::uint64_t owned = 0;
    std::uint64_t awake = 0;
    std::int64_t mass = 0;
    for (std::size_t slot = 0; slot < tiles.tiles.size(); ++slot) {
        const vs::SurfaceTile& t = tiles.tiles[slot];
        const std::uint64_t n = live_columns(t);
        owning += n != 0 ? 1 : 0;
        owned += n;
        vs::for_each_bit(t.live, [&](std::uint32_t c) {
            mass += (*t.mass)[c];
            // A column is awake while its calm count is below CALM_RUNS; a slot without a step
            // entry adds its mass but no awake columns.
            if (slot < tiles.steps.size() && (*tiles.steps[slot].calm)[c] < vs::CALM_RUNS) ++awake;
        });
    }
    Value v = Value::object();
    v.set("tiles", owning);
    // The stored maximum is raised only in surface_finish, so the current count is included to
    // keep the reported maximum from falling below it.
    v.set("tiles_max", std::max(fluid.solver.tiles_max, owning));
    v.set("owned_columns", owned);
    v.set("awake_columns", awake);
    v.set("mass", mass);
    v.set("steps", fluid.solver.surface_steps);
    v.set("held", fluid.schedule.tiles_held);
    v.set("adopted", fluid.surface.claims);
    v.set("released", fluid.surface.releases);
    v.set("lip_out", static_cast<std::int64_t>(fluid.surface.iface_out_total));
    v.set("lip_in", static_cast<std::int64_t>(fluid.surface.iface_in_total));
    v.set("landing_in", fluid.surface.drained_total);
    return v;
}

}  // namespace server::fluids
