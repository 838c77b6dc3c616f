/*
 * Builds the water tables of generated lakes one at a time on a task pool and registers each on
 * the tick it falls due, whether its build ended early or late. A request queues a job per missing
 * lake and parks the chunk; a finished build waits in a result queue until its job is due. Results
 * line up with the front of the job queue, so the number of results is also the index of the next
 * job to build, and both queues must be popped together. Parked chunks are asked again later, and
 * the cells that wanted their water are woken once it is there.
 */
#include "server/fluids/water_table_jobs.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "server/fluids/fluid_world.hpp"
#include "server/fluids/sea.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

// A job stays in the queue until its table is registered, so this also finds a lake whose build is
// running or already finished.
bool lake_queued(const TableJobs& t, wg::LakeId id) {
    return std::any_of(t.jobs.begin(), t.jobs.end(), [&](const TableJob& j) { return j.tag == LAKE_JOB && j.lake == id; });
}

// Moves the finished build to the back of the results, which keeps job order because one build
// runs at a time. An unfinished one is left alone, so this does not block.
void collect_finished(TableJobs& t) {
    while (t.running && t.running->is_finished()) {
        t.results.push_back(t.running->wait());
        t.running.reset();
    }
}

}  // namespace

// True means no lake table is missing, which includes a chunk that is not loaded or has no lakes.
// False means the chunk is now listed as waiting, and the caller has to ask again later.
bool lake_tables_request(FluidWorld& fluid, const world::World& world, ChunkPos chunk, std::optional<BlockPos> origin) {
    const world::WorldChunk* e = world.chunk_at(chunk);
    if (e == nullptr || !e->fluid || e->fluid->water.lakes.empty()) return true;
    TableJobs& t = fluid.table_jobs;
    bool ready = true;
    for (const wg::ChunkLake& l : e->fluid->water.lakes) {
        // A lake has tables once it is in the lake map.
        if (fluid.bodies.lakes.lakes.contains(l.id)) continue;
        ready = false;
        if (lake_queued(t, l.id)) continue;
        const std::uint64_t now = fluid.tick;
        t.lake_tables_queued = std::max<std::uint64_t>(t.lake_tables_queued, t.jobs.size());
        // Jobs are spaced from the later of now and the last due tick. With a spacing of S, two
        // lakes queued at tick 100 on an idle queue fall due at 100 + S and 100 + 2S.
        t.lake_due_tick = std::max(now, t.lake_due_tick) + LAKE_JOB_SPACING;
        t.jobs.push_back({LAKE_JOB, l.id, now, t.lake_due_tick});
        table_jobs_start_next(fluid, world.seed, world.generator_kind);
    }
    if (ready) return true;
    auto& waiting = fluid.rivers.waiting_chunks;
    auto it = std::find_if(waiting.begin(), waiting.end(), [&](const WaitingChunk& w) { return w.key == chunk; });
    // One entry stands for the chunk however often it is asked for, and each origin is kept once.
    // A request without an origin still lists the chunk.
    if (it == waiting.end()) it = waiting.insert(waiting.end(), WaitingChunk{chunk, {}});
    if (origin && std::find(it->origins.begin(), it->origins.end(), *origin) == it->origins.end()) {
        it->origins.push_back(*origin);
    }
    return false;
}

// Adds an origin to a chunk that already waits; for a chunk that is not listed it does nothing.
void waiting_chunk_origin(FluidWorld& fluid, ChunkPos chunk, BlockPos origin) {
    auto& waiting = fluid.rivers.waiting_chunks;
    const auto it = std::find_if(waiting.begin(), waiting.end(), [&](const WaitingChunk& w) { return w.key == chunk; });
    if (it != waiting.end() && std::find(it->origins.begin(), it->origins.end(), origin) == it->origins.end()) {
        it->origins.push_back(origin);
    }
}

void table_jobs_start_next(FluidWorld& fluid, std::uint64_t seed, wg::WorldgenKind kind) {
    TableJobs& t = fluid.table_jobs;
    collect_finished(t);
    // With three jobs and one result, job 1 is next. Equal sizes mean every queued job is built.
    // Without a pool nothing starts here, and table_jobs_apply builds the job itself when it is
    // due.
    if (t.pool == nullptr || t.running || t.jobs.size() <= t.results.size()) return;
    // The task owns a copy of its job; it reads nothing of the fluid world.
    const TableJob job = t.jobs[t.results.size()];
    const std::chrono::nanoseconds delay = t.lake_table_delay;
    t.running = t.pool->spawn([seed, kind, job, delay] { return table_job_run(seed, kind, job, delay); });
    ++t.started;
}

// Runs on a pool thread or inline in table_jobs_apply. It takes all it needs as arguments, so both
// ways build from the same input.
LakeTableResult table_job_run(std::uint64_t seed, wg::WorldgenKind kind, const TableJob& job,
                              std::chrono::nanoseconds delay) {
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    } else {
        std::this_thread::yield();
    }
    // The clock starts after the delay, so build_us measures the build alone.
    const auto started = std::chrono::steady_clock::now();
    const auto shape = vf::reservoir_pond_shape(seed, kind, job.lake.first, job.lake.second);
    vf::fluid_check(shape.has_value(), "a generated lake");
    const vf::GroundOf ground = [seed, kind](std::int32_t x, std::int32_t z) { return wg::column_height(seed, kind, x, z); };
    LakeTableResult r{job.lake, *shape, vf::lake_chunk_tables(*shape, ground), 0};
    r.build_us = std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - started).count();
    return r;
}

void table_jobs_apply(FluidWorld& fluid, const world::World& world, std::uint64_t now) {
    TableJobs& t = fluid.table_jobs;
    collect_finished(t);
    table_jobs_start_next(fluid, world.seed, world.generator_kind);
    // A table that is ready early stays in the results until its due tick; one that is late holds
    // up the tick instead of slipping to a later one.
    while (!t.jobs.empty() && t.jobs.front().due <= now) {
        const TableJob job = t.jobs.front();
        LakeTableResult result;
        if (!t.results.empty()) {
            result = std::move(t.results.front());
            t.results.pop_front();
        } else if (t.running) {
            // The front job is the one running: wait for it rather than build it twice.
            result = t.running->wait();
            t.running.reset();
            ++t.waited;
        } else {
            // Reached only without a pool: with one, the call to table_jobs_start_next before this
            // leaves either a result or a running build for the front job.
            result = table_job_run(world.seed, world.generator_kind, job, t.lake_table_delay);
            ++t.ran_inline;
        }
        // This must come before table_jobs_start_next, which indexes jobs by the number of
        // results. With the old front still queued, it would pick a lake that is already built.
        t.jobs.pop_front();
        vf::fluid_check(result.lake == job.lake, "results in job order");
        vf::reservoir_register(fluid.bodies.lakes, result.shape, std::move(result.chunks), result.build_us,
                               [&](ChunkPos k) { return fluid.cells.chunks.contains(k); });
        ++t.applied;
        // The inner min keeps the unsigned difference from wrapping when now is below the enqueue
        // tick. A job queued at 40 and applied at 52 waited 12.
        t.wait_max = std::max(t.wait_max, now - std::min(now, job.enqueued));
        table_jobs_start_next(fluid, world.seed, world.generator_kind);
    }
}

void materialise_waiting_chunks(FluidWorld& fluid, world::World& world) {
    // Each is asked again; one that still waits lists itself again.
    std::vector<WaitingChunk> waiting = std::exchange(fluid.rivers.waiting_chunks, {});
    for (WaitingChunk& w : waiting) {
        // A chunk that no longer counts as unmaterialised generated water leaves the list here,
        // and its origins go with it.
        if (unmaterialised_water_kind(fluid, world, w.key) != Unmaterialised::Generated) continue;
        if (sea_room(fluid, world, w.key)) {
            for (const BlockPos p : w.origins) fluid.cells.wake_around(p);
            continue;
        }
        auto& again = fluid.rivers.waiting_chunks;
        const auto it = std::find_if(again.begin(), again.end(), [&](const WaitingChunk& v) { return v.key == w.key; });
        if (it == again.end()) {
            // Waiting for nothing this tick can answer (no water table yet): kept as it was.
            again.push_back(std::move(w));
            continue;
        }
        // The repeated request may have listed the chunk without its origins, so the old ones are
        // merged back; otherwise those cells would not be woken when the water comes.
        for (const BlockPos p : w.origins) {
            if (std::find(it->origins.begin(), it->origins.end(), p) == it->origins.end()) it->origins.push_back(p);
        }
    }
}

// The started count covers pool builds only, and waited jobs are among them. An inline build adds
// to the inline and applied counts but not to started.
void add_table_job_metrics(const TableJobs& jobs, base::json::Value& lakes) {
    lakes.set("lake_tables_queued", jobs.lake_tables_queued);
    lakes.set("table_jobs_started", jobs.started);
    lakes.set("table_jobs_applied", jobs.applied);
    lakes.set("table_jobs_waited", jobs.waited);
    lakes.set("table_jobs_inline", jobs.ran_inline);
    lakes.set("table_wait_max", jobs.wait_max);
}

}  // namespace server::fluids
