/*
 * Carries on the pending support searches, a share of the tick's budget at a time. A call takes
 * the jobs out of the state, gives back searches that reach unloaded chunks, orders the rest by
 * distance and age, and runs as many as the budget allows, on pool tasks when several were picked.
 * The runs only read the world and write their own search; the cuts follow on the calling thread
 * in apply_finished. A search left undecided keeps its grid and waits for the next tick.
 */
#include "server/destruction/search_jobs.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <tuple>

#include "engine/log.hpp"
#include "engine/tasks.hpp"
#include "server/destruction/structure_world.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/sim_levels.hpp"
#include "voxel_core/structure/fates.hpp"

namespace server::destruction {

namespace {

namespace st = voxel_core::structure;

constexpr std::string_view TARGET = "server::destruction";
constexpr std::uint32_t DISTANCE_CAP = 1048576;

using Clock = std::chrono::steady_clock;

float ms_since(Clock::time_point t) {
    return static_cast<float>(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
}

void push_span(runtime::SimTimings* timings, runtime::Span span, float ms) {
    if (timings != nullptr) timings->phase_ms[runtime::span_index(span)].push_back(ms);
}

// Its work is redone from scratch later: a request goes back to the re-checks, cells to the
// touched cells.
void give_origin_back(PendingSearch& s, StructuralState& state, world::ChunkChanges& changes) {
    s.state = SEARCH_FINISHED;
    if (const auto* request = std::get_if<SearchRequest>(&s.origin)) {
        state.core.recheck.insert_or_assign(s.seed, *request);
        return;
    }
    for (const BlockPos& c : std::get<std::vector<BlockPos>>(s.origin)) world::cell_set_insert(changes.support_cells, c);
}

bool reaches_unloaded(const PendingSearch& s, const world::World& world) {
    return std::any_of(s.grid.slot_of_chunk.begin(), s.grid.slot_of_chunk.end(),
                       [&](const auto& entry) { return world.chunk_at(entry.first) == nullptr; });
}

// A detached verdict is acted on only when nothing is saved, no seed is left to start and no front
// is active; otherwise apply_finished lets the search run on.
bool grid_complete(const SupportGrid& g) {
    return !g.saved.present && g.next_seed >= g.seeds.size() &&
           std::none_of(g.fronts.begin(), g.fronts.end(), [](const st::SearchFront& f) { return f.active != 0; });
}

// One run of a search within the budget; false when the probe faulted.
bool run_search(PendingSearch& s, const st::SupportWorld& world, std::uint32_t budget) {
    // Faults are turned into a return value here so that one failing search neither stops the
    // others nor throws out of a pool task.
    try {
        const std::uint64_t before = s.grid.visited();
        const st::SupportVerdict v = st::support_probe(s.grid, world, budget);
        s.visited_last = static_cast<std::uint32_t>(s.grid.visited() - before);
        // apply_finished compares this number with the SEARCH_ constants, so those and the
        // verdict's values have to agree.
        s.state = static_cast<std::uint8_t>(v);
        return true;
    } catch (const std::exception& e) {
        engine::log::warn(TARGET, "structural search {} failed: {}; dropped", s.serial, e.what());
        return false;
    }
}

void order_searches(StructuralJobs& jobs, const engine::World& app_world, std::uint64_t now) {
    const auto* levels = app_world.get_resource<world::SimLevels>();
    const auto* regions = app_world.get_resource<world::SimRegions>();
    const bool labelled = !jobs.single_label && regions != nullptr &&
                          std::any_of(regions->labels.begin(), regions->labels.end(), [](std::uint32_t l) { return l != 0; });
    for (PendingSearch& s : jobs.searches) {
        const world::ColumnPos column{voxel_core::chunk_pos_of(s.seed).x, voxel_core::chunk_pos_of(s.seed).z};
        const world::NearestAnchor anchor = levels != nullptr ? levels->nearest_anchor(column) : world::NearestAnchor{};
        const std::uint64_t age = now >= s.queued_tick ? now - s.queued_tick : 0;
        // Lower runs first. One step of distance weighs as much as 16 ticks of waiting: distance
        // 10 after 32 ticks gives 160 - 32 = 128, level with a new search at distance 8. The age
        // is capped so that it fits the signed type.
        s.priority = 16 * static_cast<std::int64_t>(std::min(anchor.distance, DISTANCE_CAP)) -
                     static_cast<std::int64_t>(std::min<std::uint64_t>(age, std::uint64_t{1} << 62));
        s.label = labelled && anchor.index < regions->labels.size() ? regions->labels[anchor.index] : 0;
    }
    if (jobs.searches.size() >= 2)
        std::sort(jobs.searches.begin(), jobs.searches.end(), [](const PendingSearch& a, const PendingSearch& b) {
            return std::tie(a.priority, a.seed.x, a.seed.y, a.seed.z, a.serial) <
                   std::tie(b.priority, b.seed.x, b.seed.y, b.seed.z, b.serial);
        });
    if (labelled) {
        (void)jobs.drr.sync_labels(regions->labels);
    } else {
        (void)jobs.drr.sync_labels({});
    }
}

// Serves, runs and tops up; the searches run this tick have their served mark set.
void run_jobs(StructuralJobs& jobs, engine::World& app_world, const world::World& world, StructuralState& state,
              world::ChunkChanges& changes) {
    const std::size_t n = jobs.searches.size();
    const std::uint32_t cost = job_cost(n);
    std::vector<std::uint32_t> labels(n);
    for (std::size_t i = 0; i < n; ++i) labels[i] = jobs.searches[i].label;
    std::vector<std::uint8_t> served(n, 0);
    // Nothing has run yet, so estimate and charge are the same flat cost; what the runs really
    // visit is counted further down.
    voxel_core::fluid::drr_round(
        jobs.drr, JOBS_TICK_BUDGET, labels,
        [&](std::size_t i) { return voxel_core::fluid::DrrEstimate{labels[i], cost, 0}; },
        [&](std::size_t) { return std::uint64_t{cost}; }, served);

    const SupportView view(world);
    // One byte per search, not vector<bool>, whose packed bits tasks could not write side by side
    // without a race.
    std::vector<std::uint8_t> faulted(n, 0);
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < n; ++i)
        if (served[i] != 0) chosen.push_back(i);
    auto* pools = app_world.get_resource_mut<engine::TaskPools>();
    if (chosen.size() == 1 || pools == nullptr) {
        for (const std::size_t i : chosen) faulted[i] = run_search(jobs.searches[i], view, cost) ? 0 : 1;
    } else if (!chosen.empty()) {
        // Each task writes only its own search and its fault flag.
        pools->compute.scope([&](engine::Scope& scope) {
            for (const std::size_t i : chosen)
                scope.spawn([&, i] { faulted[i] = run_search(jobs.searches[i], view, cost) ? 0 : 1; });
        });
    }
    std::uint64_t charged = 0;
    // A run that visited little is still charged JOB_MIN_CHARGE, which limits how many short runs
    // are topped up in a tick.
    for (const std::size_t i : chosen) charged += std::max<std::uint64_t>(jobs.searches[i].visited_last, JOB_MIN_CHARGE);
    std::size_t runs = chosen.size();
    // Budget left unspent goes to the waiting searches in priority order, one by one, as each
    // charge decides whether the next fits. With four or more pending and half the budget charged,
    // one more run is allowed, since its quarter fits; another follows only if the charge is then
    // at most three quarters.
    for (std::size_t i = 0; i < n; ++i) {
        if (cost + charged > JOBS_TICK_BUDGET) break;
        if (served[i] != 0) continue;
        served[i] = 1;
        ++runs;
        faulted[i] = run_search(jobs.searches[i], view, cost) ? 0 : 1;
        charged += std::max<std::uint64_t>(jobs.searches[i].visited_last, JOB_MIN_CHARGE);
    }
    jobs.jobs_max = std::max<std::uint64_t>(jobs.jobs_max, runs);
    bool dropped = false;
    for (std::size_t i = 0; i < n; ++i) {
        PendingSearch& s = jobs.searches[i];
        if (served[i] != 0) {
            jobs.job_nodes += s.visited_last;
            s.waits = 0;
        } else {
            ++s.waits;
        }
        jobs.wait_max = std::max(jobs.wait_max, s.waits);
        if (faulted[i] != 0) {
            give_origin_back(s, state, changes);
            dropped = true;
        }
    }
    // Left until the loop is over, because served and faulted are matched to the searches by
    // index.
    if (dropped) retain_live_searches(jobs);
}

void apply_finished(StructuralJobs& jobs, world::World& world, world::ChunkChanges& changes, StructuralState& state,
                    std::uint64_t now, const fluids::FluidSim* fluid) {
    const StructureView view(world, changes, {}, nullptr, fluid);
    bool finished = false;
    for (PendingSearch& s : jobs.searches) {
        const std::uint8_t result = s.state;
        // Each search falls back to pending unless a branch below finishes it, so an undecided or
        // incomplete one can run again next tick.
        s.state = SEARCH_PENDING;
        if (result == SEARCH_SUPPORTED) {
            s.state = SEARCH_FINISHED;
        } else if (result == SEARCH_DETACHED && grid_complete(s.grid)) {
            if (st::confirm_detached_sets(s.grid, view)) continue;
            std::vector<st::Group> groups = st::collect_unsupported_groups(s.grid);
            const auto* request = std::get_if<SearchRequest>(&s.origin);
            // A re-check splits with the tick and cost of its request: one that says tick 100 and
            // is decided at 130 still passes 100. A search from touched cells passes the current
            // tick and 0, as in serve_touched_cells.
            st::SplitContext ctx{view, state.core, request != nullptr ? request->tick : now,
                                 request != nullptr ? request->cost : 0};
            const std::size_t before = state.core.debris_groups.size();
            for (st::Group& g : groups) st::split_group_into_pieces(ctx, std::move(g), request == nullptr);
            note_debris_queued(state, before, now);
            // The loop moved the groups' contents out but left the vector's size, so this still
            // tells whether there were any.
            if (!groups.empty()) ++jobs.committed;
            s.state = SEARCH_FINISHED;
        }
        finished = finished || s.state == SEARCH_FINISHED;
    }
    if (finished) retain_live_searches(jobs);
}

}  // namespace

std::uint32_t job_cost(std::size_t pending) {
    // One search gets the whole budget, two get half each, four or more a quarter; the clamp also
    // turns 0 into 1, which avoids dividing by zero.
    return static_cast<std::uint32_t>(JOBS_TICK_BUDGET / std::clamp<std::size_t>(pending, 1, 4));
}

void structural_search_jobs(engine::World& app_world, world::World& world, world::ChunkChanges& changes,
                            StructuralState& state, std::uint64_t now, runtime::SimTimings* timings) {
    if (state.jobs.searches.empty()) {
        // Zero samples keep both series growing by one entry per call, the same as on a busy tick.
        push_span(timings, runtime::Span::StructuralJobs, 0.0f);
        push_span(timings, runtime::Span::StructuralCommit, 0.0f);
        return;
    }
    // Taken out whole and put back at the end, which overwrites state.jobs: whatever is called in
    // between must not queue anything there, or it is lost.
    StructuralJobs jobs = std::move(state.jobs);
    state.jobs = StructuralJobs{};
    const auto t0 = Clock::now();
    bool dropped = false;
    for (PendingSearch& s : jobs.searches) {
        if (s.grid.slot_count == 0 || !reaches_unloaded(s, world)) continue;
        ++jobs.unloaded;
        give_origin_back(s, state, changes);
        dropped = true;
    }
    if (dropped) retain_live_searches(jobs);
    if (!jobs.searches.empty()) {
        order_searches(jobs, app_world, now);
        run_jobs(jobs, app_world, world, state, changes);
    }
    push_span(timings, runtime::Span::StructuralJobs, ms_since(t0));
    const auto t1 = Clock::now();
    apply_finished(jobs, world, changes, state, now, app_world.get_resource<fluids::FluidSim>());
    push_span(timings, runtime::Span::StructuralCommit, ms_since(t1));
    state.jobs = std::move(jobs);
}

}  // namespace server::destruction
