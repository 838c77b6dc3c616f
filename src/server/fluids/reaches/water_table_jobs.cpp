/*
 * Queues the building of lake and reach tables, runs the builds one at a time on a task pool and
 * applies their results to the water bodies and the reach network. Requests append to the job
 * queue, and a job stays there until it is applied, even when its result is already built. Results
 * line up with the queue from its head: result i belongs to job i, and the running task is the job
 * just past the last result. Each function that adds or removes entries must keep that alignment.
 * The regular apply takes jobs by due tick and waits for or builds what is missing, while the
 * other takes whatever is built.
 */
#include "server/fluids/reaches/water_table_jobs.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/cells/unmaterialised.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
using Clock = std::chrono::steady_clock;

// Finds jobs that are running or already built too, since they leave the queue only when applied.
bool lake_queued(const TableJobs& t, wg::LakeId id) {
    return std::any_of(t.jobs.begin(), t.jobs.end(), [&](const TableJob& j) { return j.is_lake() && j.lake == id; });
}

// Appends the finished task's result at the back. That is its job's index, because the running job
// is the one at results.size().
void collect_finished(TableJobs& t) {
    while (t.running && t.running->is_finished()) {
        t.results.push_back(t.running->wait());
        t.running.reset();
    }
}

// A figure that is not a number never replaces one already held.
void keep_max(float& held, float next) {
    if (std::isnan(held) || next > held) held = next;
}

// The batch's tables go to the reaches still in the network: a pending one becomes ready, a
// ready one keeps its water and gets the table of the columns not materialised now (a table
// asked for again after its columns changed).
void install_reach_tables(ReachWorld& reaches, ReachTablesResult& result) {
    vf::ReachState& state = reaches.state;
    for (PieceTable& p : result.tables) {
        const vf::ReachRecord* r = state.net.find(p.key);
        // The reach may have left the network while its table was being built; such a result is
        // dropped.
        if (r == nullptr || !p.table.stage_table) continue;
        std::vector<std::int64_t> stages = std::move(*p.table.stage_table);
        // The profile worked out from the current links replaces the built one when there is one.
        // This has to come before the install, which moves the columns away.
        if (auto sum = vf::reach_profile_unlinked(state.reach_links, p.key, p.table.columns)) stages = std::move(*sum);
        // A table too short to hold a natural level leaves the reach pending.
        if (stages.size() < 2) continue;
        (void)state.net.install_table(p.key, std::move(stages), std::move(p.table.columns));
        // Edits go on top of the new table, so this must follow the install.
        vf::reach_edits_apply(state, p.key);
    }
}

}  // namespace

// Tells whether a lake in the chunk has been found to have no shape. A chunk that is absent or has
// no fluid gives false.
bool lake_shapeless(const TableJobs& jobs, const world::World& world, ChunkPos chunk) {
    const world::WorldChunk* e = world.chunk_at(chunk);
    if (e == nullptr || !e->fluid) return false;
    return std::any_of(e->fluid->water.lakes.begin(), e->fluid->water.lakes.end(),
                       [&](const wg::ChunkLake& l) { return jobs.shapeless.contains(l.id); });
}

// Checks the chunk's lakes and queues a build for each one neither registered nor queued. Ready
// means every lake is registered or there are none, and Waiting that at least one is outstanding.
// A shapeless lake gives Never at once, even if lakes before it in the list were just queued.
LakeTables lake_tables_ask(TableJobs& jobs, const WaterBodies& bodies, std::uint64_t now, const world::World& world,
                           ChunkPos chunk) {
    const world::WorldChunk* e = world.chunk_at(chunk);
    if (e == nullptr || !e->fluid || e->fluid->water.lakes.empty()) return LakeTables::Ready;
    TableJobs& t = jobs;
    LakeTables answer = LakeTables::Ready;
    for (const wg::ChunkLake& l : e->fluid->water.lakes) {
        // A lake has tables once it is in the lake map.
        if (bodies.lakes.lakes.contains(l.id)) continue;
        // A basin without a shape cannot be carried as a lake: its chunks stay generated.
        if (t.shapeless.contains(l.id)) return LakeTables::Never;
        answer = LakeTables::Waiting;
        if (lake_queued(t, l.id)) continue;
        // Taken before the push, so it records how many jobs of both kinds stood ahead of the new
        // one; a lake entering an empty queue counts 0.
        t.lake_tables_queued = std::max<std::uint64_t>(t.lake_tables_queued, t.jobs.size());
        // Spreads lake jobs over time. With a spacing of S, a last due tick of 0 and three lakes
        // asked for at tick 100, they fall due at 100+S, 100+2S and 100+3S.
        t.lake_due_tick = std::max(now, t.lake_due_tick) + LAKE_JOB_SPACING;
        t.jobs.push_back(TableJob{.tag = LAKE_JOB, .lake = l.id, .keys = {}, .enqueued = now, .due = t.lake_due_tick});
        table_jobs_start_next(t, world.seed, world.generator_kind);
    }
    return answer;
}

// Returns true only when the lakes need no more tables. While they wait, the chunk is put on the
// waiting list once, and each distinct origin is added to its entry; a Never answer leaves the
// list alone.
bool lake_tables_request(TableJobs& jobs, RiverBodies& rivers, const WaterBodies& bodies, std::uint64_t now,
                         const world::World& world, ChunkPos chunk, std::optional<BlockPos> origin) {
    const LakeTables answer = lake_tables_ask(jobs, bodies, now, world, chunk);
    if (answer == LakeTables::Ready) return true;
    if (answer == LakeTables::Never) return false;
    auto& waiting = rivers.waiting_chunks;
    auto it = std::find_if(waiting.begin(), waiting.end(), [&](const WaitingChunk& w) { return w.key == chunk; });
    if (it == waiting.end()) it = waiting.insert(waiting.end(), WaitingChunk{chunk, {}});
    if (origin && std::find(it->origins.begin(), it->origins.end(), *origin) == it->origins.end()) {
        it->origins.push_back(*origin);
    }
    return false;
}

// Adds an origin only to a chunk that is already waiting; it does not create an entry.
void waiting_chunk_origin(RiverBodies& rivers, ChunkPos chunk, BlockPos origin) {
    auto& waiting = rivers.waiting_chunks;
    const auto it = std::find_if(waiting.begin(), waiting.end(), [&](const WaitingChunk& w) { return w.key == chunk; });
    if (it != waiting.end() && std::find(it->origins.begin(), it->origins.end(), origin) == it->origins.end()) {
        it->origins.push_back(origin);
    }
}

// Splits the keys into batch jobs that share one enqueued and one due tick. With batches of 16, 40
// distinct keys give jobs tagged 16, 16 and 8. Duplicates are removed within this request only, so
// a key in an earlier job is queued again.
void reach_tables_request(TableJobs& jobs, std::uint64_t seed, wg::WorldgenKind kind, std::vector<vf::ReachId> keys,
                          std::uint64_t enqueued, std::uint64_t due) {
    std::sort(keys.begin(), keys.end());
    // unique drops neighbouring duplicates only, which is why the sort comes first.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    TableJobs& t = jobs;
    for (std::size_t at = 0; at < keys.size(); at += REACH_TABLE_BATCH) {
        const std::size_t end = std::min(keys.size(), at + REACH_TABLE_BATCH);
        TableJob job;
        job.tag = static_cast<std::int64_t>(end - at);
        job.keys.assign(keys.begin() + static_cast<std::ptrdiff_t>(at), keys.begin() + static_cast<std::ptrdiff_t>(end));
        job.enqueued = enqueued;
        job.due = due;
        t.jobs.push_back(std::move(job));
        table_jobs_start_next(t, seed, kind);
    }
    // Counts keys after duplicates are removed, matching what the jobs carry; apply_job subtracts
    // each batch again.
    t.pending_reach_keys += keys.size();
    t.pending_max = std::max(t.pending_max, t.pending_reach_keys);
}

// A key found in several jobs keeps the due tick of the one nearest the queue's head: with 50
// first and 80 later, the map holds 50.
std::map<vf::ReachId, std::uint64_t> reach_jobs_due(const TableJobs& jobs) {
    std::map<vf::ReachId, std::uint64_t> due;
    for (const TableJob& j : jobs.jobs) {
        for (const vf::ReachId& k : j.keys) due.try_emplace(k, j.due);
    }
    return due;
}

void table_jobs_start_next(TableJobs& jobs, std::uint64_t seed, wg::WorldgenKind kind) {
    TableJobs& t = jobs;
    collect_finished(t);
    // Nothing starts without a pool, while a task runs, or when every queued job has its result.
    // With three jobs and one result, jobs[1] is next.
    if (t.pool == nullptr || t.running || t.jobs.size() <= t.results.size()) return;
    // The task owns a copy of its job; it reads nothing of the fluid world.
    TableJob job = t.jobs[t.results.size()];
    const std::chrono::nanoseconds delay = job.is_lake() ? t.lake_table_delay : t.reach_table_delay;
    t.running = t.pool->spawn([seed, kind, job = std::move(job), delay] { return table_job_run(seed, kind, job, delay); });
    ++t.started;
}

// Builds one job from its arguments alone, so it gives the same tables on a worker or inline. The
// clock starts after the delay, which keeps the delay out of build_us.
TableJobResult table_job_run(std::uint64_t seed, wg::WorldgenKind kind, const TableJob& job, std::chrono::nanoseconds delay) {
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    } else {
        std::this_thread::yield();
    }
    const auto started = Clock::now();
    if (!job.is_lake()) {
        ReachTablesResult r{reach_piece_tables(seed, kind, job.keys), 0};
        r.build_us = std::chrono::duration<float, std::micro>(Clock::now() - started).count();
        return r;
    }
    const auto shape = vf::reservoir_pond_shape(seed, kind, job.lake.first, job.lake.second);
    // A basin without a shape is still a result, so the queue stays aligned and apply_job can
    // remember the lake as shapeless.
    if (!shape) return LakeTableResult{.lake = job.lake, .shaped = false, .shape = {}, .chunks = {}, .build_us = 0};
    const vf::GroundOf ground = [seed, kind](std::int32_t x, std::int32_t z) { return wg::column_height(seed, kind, x, z); };
    LakeTableResult r{job.lake, true, *shape, vf::lake_chunk_tables(*shape, ground), 0};
    r.build_us = std::chrono::duration<float, std::micro>(Clock::now() - started).count();
    return r;
}

namespace {

// One job with its result, taken off the queue: a lake job registers its lake, a reach batch
// gives its pending reaches their tables. Returns the time a reach batch took.
std::chrono::nanoseconds apply_job(TableJobs& t, WaterBodies& bodies, ReachWorld& reaches,
                                   const voxel_core::fluid::FluidWorld& cells, const TableJob& job, TableJobResult& result,
                                   std::uint64_t now, Clock::time_point started) {
    ++t.applied;
    // The min keeps the unsigned difference from wrapping: at tick 100, a job enqueued at 90
    // waited 10, and one stamped 120 counts as 0.
    t.wait_max = std::max(t.wait_max, now - std::min(now, job.enqueued));
    if (job.is_lake()) {
        auto* lake = std::get_if<LakeTableResult>(&result);
        // Fails if job and result have drifted apart, before one lake's shape is registered under
        // another's job.
        vf::fluid_check(lake != nullptr && lake->lake == job.lake, "results in job order");
        if (!lake->shaped) {
            // From now on lake_tables_ask answers Never for chunks with this lake, so it is not
            // queued again.
            t.shapeless.insert(job.lake);
            return {};
        }
        vf::reservoir_register(bodies.lakes, lake->shape, std::move(lake->chunks), lake->build_us,
                               [&](ChunkPos k) { return cells.chunks.contains(k); });
        return {};
    }
    auto* reach = std::get_if<ReachTablesResult>(&result);
    vf::fluid_check(reach != nullptr && reach->tables.size() == job.keys.size(), "results in job order");
    t.reach_tables_built += reach->tables.size();
    // Capped at the current count so that the unsigned total cannot wrap below zero.
    t.pending_reach_keys -= std::min<std::uint64_t>(t.pending_reach_keys, job.keys.size());
    keep_max(t.reach_build_us_max, reach->build_us);
    t.reach_build_us_total += static_cast<double>(reach->build_us);
    t.reach_delay_max = std::max(t.reach_delay_max, now - std::min(now, job.enqueued));
    install_reach_tables(reaches, *reach);
    // Measured from the caller's start, so under table_jobs_apply it includes waiting for the task
    // or building inline.
    return Clock::now() - started;
}

}  // namespace

// Applies every job due by now and returns the time spent on reach batches; lake jobs add nothing.
// A due job is not put off when its result is missing: it is waited for or built here, so worker
// speed does not change the tick it is applied in.
std::chrono::nanoseconds table_jobs_apply(TableJobs& jobs, WaterBodies& bodies, ReachWorld& reaches,
                                          const voxel_core::fluid::FluidWorld& cells, std::uint64_t seed, wg::WorldgenKind kind,
                                          std::uint64_t now) {
    TableJobs& t = jobs;
    std::chrono::nanoseconds reach_time{0};
    table_jobs_start_next(t, seed, kind);
    for (;;) {
        // The first due job in queue order; the jobs before it keep waiting.
        const auto due = std::find_if(t.jobs.begin(), t.jobs.end(), [&](const TableJob& j) { return j.due <= now; });
        if (due == t.jobs.end()) break;
        const auto started = Clock::now();
        const auto at = static_cast<std::size_t>(due - t.jobs.begin());
        const TableJob job = std::move(*due);
        t.jobs.erase(due);
        TableJobResult result;
        // The index says where the job stands. With two results and a task running, jobs 0 and 1
        // are built, job 2 is the running one, and job 4 must be built inline.
        if (at < t.results.size()) {
            result = std::move(t.results[at]);
            // Job and result leave from the same index, so later results, and the running job
            // behind them, keep their places.
            t.results.erase(t.results.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (at == t.results.size() && t.running) {
            // The job is the one running: wait for it rather than build it twice.
            result = t.running->wait();
            t.running.reset();
            ++t.waited;
            ++(job.is_lake() ? t.lake_late : t.reach_late);
        } else {
            result = table_job_run(seed, kind, job, job.is_lake() ? t.lake_table_delay : t.reach_table_delay);
            ++t.ran_inline;
            ++(job.is_lake() ? t.lake_late : t.reach_late);
        }
        // Comes before the apply so that the worker can build the next job meanwhile.
        table_jobs_start_next(t, seed, kind);
        reach_time += apply_job(t, bodies, reaches, cells, job, result, now, started);
    }
    return reach_time;
}

// Applies every result already built, whatever its due tick, without waiting for the running task
// or building inline. Jobs that have no result stay queued.
void table_jobs_take_built(TableJobs& jobs, WaterBodies& bodies, ReachWorld& reaches,
                           const voxel_core::fluid::FluidWorld& cells, std::uint64_t seed, wg::WorldgenKind kind,
                           std::uint64_t now) {
    TableJobs& t = jobs;
    collect_finished(t);
    // The results are in job order from the queue's head, so the head's is the first.
    while (!t.results.empty()) {
        const TableJob job = std::move(t.jobs.front());
        t.jobs.pop_front();
        TableJobResult result = std::move(t.results.front());
        t.results.pop_front();
        (void)apply_job(t, bodies, reaches, cells, job, result, now, Clock::now());
    }
    // Taking the results shortened both queues equally, so the next job without a result is still
    // picked correctly.
    table_jobs_start_next(t, seed, kind);
}

// Takes seed and generator kind from the world and drops the measured reach time.
void table_jobs_apply(TableJobs& jobs, WaterBodies& bodies, ReachWorld& reaches, const voxel_core::fluid::FluidWorld& cells,
                      const world::World& world, std::uint64_t now) {
    (void)table_jobs_apply(jobs, bodies, reaches, cells, world.seed, world.generator_kind, now);
}


}  // namespace server::fluids
