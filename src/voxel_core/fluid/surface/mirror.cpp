/*
 * Works in three phases: a serial gather moves the ownership record of each tile to be mirrored
 * into a job, the jobs compare and write on the pool, and a serial merge puts records and results
 * back. A job finds its work by comparing a column's mass with `written_mass`, so that array has
 * to hold what the cells last received. Waking cells and disowning columns use the shared world
 * and state, so they wait until the merge has restored the records.
 */
#include "voxel_core/fluid/surface/mirror.hpp"

#include <algorithm>

#include "engine/tasks.hpp"
#include "voxel_core/fluid/surface/head.hpp"
#include "voxel_core/fluid/surface/own.hpp"

namespace voxel_core::fluid::surface {

// `changed` and `full` start afresh here, while `drained` and `lists` only accumulate and rely on
// the merge to have emptied them after the previous run.
void MirrorJob::run() {
    output->changed.clear();
    output->full.clear();
    for_each_bit(tile->live, [&](std::uint32_t c) {
        if ((*tile->mass)[c] != ownership->written_mass[c]) output->changed.push_back(c);
    });
    for (const std::uint64_t col : output->changed) {
        const auto c = static_cast<std::uint32_t>(col);
        const std::int32_t f = (*tile->floor)[c];
        const std::int32_t t = (*tile->ceiling)[c];
        const std::int32_t head = (*tile->head)[c];
        // Heads count 4096 to a cell, so with t = 20 the limit is 77824 = 19 * 4096, the bottom of
        // the last cell under the ceiling. A column this full is not written and keeps its old
        // `written_mass`; the merge disowns it.
        if (head >= 4096 * t - 4096) {
            output->full.push_back(c);
            continue;
        }
        const std::int32_t x = chunk_origin(tile_x) + static_cast<std::int32_t>(c & (CHUNK_SIZE - 1));
        const std::int32_t z = chunk_origin(tile_z) + static_cast<std::int32_t>(c >> CHUNK_SHIFT);
        // With f = 10 and head = 55296 (13.5 cells) the depth passed is 13 - 10 - 1 = 2, the whole
        // cells 11 and 12.
        const auto [mass, drained] =
            surface_column_write(output->lists, chunks, x, z, f, t, static_cast<std::uint32_t>(std::max((*tile->mass)[c], 0)),
                                 (head >> 12) - f - 1, true, true, ownership->written_mass[c]);
        output->drained += static_cast<std::int32_t>(drained);
        if (drained > 0) {
            (*tile->mass)[c] = static_cast<std::int32_t>(mass);
            (*tile->head)[c] = column_head(static_cast<std::int32_t>(mass), static_cast<std::int16_t>(f));
            (*step->calm)[c] = 0;
            step->awake = 1;
        }
        ownership->written_mass[c] = static_cast<std::int32_t>(mass);
    }
}

std::vector<MirrorJob>& mirror_candidates_free(std::vector<MirrorJob>& jobs) {
    jobs.clear();
    return jobs;
}

void surface_mirror_jobs(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, engine::TaskPool* pool,
                         std::uint64_t workers) {
    state.mirror_list.clear();
    if (state.ownership.empty()) return;
    for (auto& [key, own] : state.ownership) {
        if (!own) continue;
        const auto slot = tiles.tile_index(key.first, key.second);
        if (!slot) continue;
        const bool due = own->mirror_due != 0;
        // Cleared only once the tile is known to have a slot, so a tile without one stays due for
        // a later call.
        own->mirror_due = 0;
        if (due || tiles.jobs[*slot].active != 0) state.mirror_list.push_back({*slot, key});
    }
    if (state.mirror_list.empty()) return;
    std::sort(state.mirror_list.begin(), state.mirror_list.end());
    // Grown before the loop takes pointers into it; a resize after that could leave jobs pointing
    // at freed storage.
    if (state.mirror_outputs.size() < state.mirror_list.size()) state.mirror_outputs.resize(state.mirror_list.size());
    std::vector<MirrorJob>& jobs = mirror_candidates_free(state.mirror_jobs);
    std::size_t out = 0;
    for (const auto& [slot, key] : state.mirror_list) {
        if (slot >= tiles.tiles.size()) continue;
        auto it = state.ownership.find(key);
        fluid_check(it != state.ownership.end() && it->second != nullptr, "a tile with candidates");
        fluid_check(out < state.mirror_outputs.size(), "an output per job");
        MirrorJob job;
        job.tile = &tiles.tiles[slot];
        job.step = &tiles.steps[slot];
        // Leaves a null record in the map until the merge moves it back, so nothing in between may
        // look the tile up there.
        job.ownership = std::move(it->second);
        job.output = &state.mirror_outputs[out++];
        job.tile_x = key.first;
        job.tile_z = key.second;
        job.slot = slot;
        job.chunks = column_chunks_keyed(world, key.first, key.second);
        jobs.push_back(std::move(job));
    }
    const std::size_t n = jobs.size();
    const std::uint64_t w = std::max<std::uint64_t>(workers, 1);
    if (n == 1 || pool == nullptr) {
        for (MirrorJob& job : jobs) job.run();
    } else {
        // About four batches a worker, rounded up: 100 jobs on 4 workers give (100 + 15) / 16 = 7
        // jobs a batch, so 15 batches.
        const std::size_t run = std::max<std::size_t>(1, (n + 4 * w - 1) / (4 * w));
        const bool ok = pool->scope([&](engine::Scope& scope) {
            for (std::size_t begin = 0; begin < n; begin += run) {
                const std::size_t end = std::min(n, begin + run);
                scope.spawn([&jobs, begin, end] {
                    for (std::size_t i = begin; i < end; ++i) jobs[i].run();
                });
            }
            return scope.join();
        });
        fluid_check(ok, "surface worker panicked");
    }
    for (MirrorJob& job : jobs) {
        MirrorOutput& o = *job.output;
        state.drained_total += o.drained;
        o.drained = 0;
        state.lists.touched_chunks.insert(state.lists.touched_chunks.end(), o.lists.touched_chunks.begin(),
                                          o.lists.touched_chunks.end());
        state.lists.released_cells.insert(state.lists.released_cells.end(), o.lists.released_cells.begin(),
                                          o.lists.released_cells.end());
        state.lists.dropped += o.lists.dropped;
        o.lists.touched_chunks.clear();
        o.lists.released_cells.clear();
        o.lists.dropped = 0;
        for (const std::uint64_t c : o.full) state.full_columns.push_back({job.tile_x, job.tile_z, job.slot, c});
        state.ownership[{job.tile_x, job.tile_z}] = std::move(job.ownership);
    }
    mirror_candidates_free(jobs);
    for (const BlockPos p : state.lists.released_cells) {
        wake_cell_and_neighbours(world, p);
        world.wake_spill_sources(p);
    }
    state.lists.released_cells.clear();
    // Sorted so that columns are disowned in a fixed order, whatever order the jobs were in.
    std::sort(state.full_columns.begin(), state.full_columns.end());
    for (const FullColumn& f : state.full_columns) {
        surface_disown_column(state, world, tiles, static_cast<std::uint32_t>(f.slot), f.tile_x, f.tile_z,
                              static_cast<std::uint32_t>(f.column));
    }
    state.full_columns.clear();
}

}  // namespace voxel_core::fluid::surface
