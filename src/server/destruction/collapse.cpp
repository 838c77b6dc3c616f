/*
 * Finds the blocks that lose their support when cells around them open, and splits what hangs free
 * into pieces. Each tick first starts work read back with its chunk, then takes touched cells out
 * of ChunkChanges region by region and probes the blocks around them. A decided probe hands its
 * groups to state.core at once; an undecided one is parked with its grid in state.jobs.searches,
 * which structural_search_jobs carries on within the same call. The closing counts come last,
 * because those jobs may put cells back among the touched ones.
 */
#include "server/destruction/collapse.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "server/destruction/search_jobs.hpp"
#include "server/destruction/structure_world.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "voxel_core/structure/fates.hpp"

namespace server::destruction {

namespace {

namespace st = voxel_core::structure;

bool solid_or_unloaded(const world::World& world, BlockPos p) {
    if (p.y >= st::AIR_FROM_Y) return false;
    const auto id = world.block_at(p);
    return !id || st::support_solid(*id);
}

BlockPos lowest(const std::vector<BlockPos>& cells) { return *std::min_element(cells.begin(), cells.end(), st::yxz_less); }

// The first region after the cursor, wrapping to the first; none when no cell waits.
std::optional<BlockPos> next_region(const world::CellSet& set, const std::optional<BlockPos>& cursor) {
    if (set.cells.empty()) return std::nullopt;
    if (cursor) {
        // The greatest cell of the cursor's region sorts last in it.
        const BlockPos last{cursor->x * 4 + 3, cursor->y * 4 + 3, cursor->z * 4 + 3};
        // The cursor counts in regions, the set in cells: a cursor at x 2 covers cells 8 to 11, so
        // the lookup starts past 11. At x -1 it covers -4 to -1, and the same sum gives -1.
        const auto it = set.cells.upper_bound(last);
        if (it != set.cells.end()) return world::support_region(*it);
    }
    return world::support_region(*set.cells.begin());
}

void take_region(world::CellSet& set, BlockPos region, std::vector<BlockPos>& out) {
    // Starts at the region's smallest corner and stops at the first cell of another region. This
    // takes the whole region only because the set's order keeps a region's cells together.
    auto it = set.cells.lower_bound(BlockPos{region.x * 4, region.y * 4, region.z * 4});
    while (it != set.cells.end() && world::support_region(*it) == region) {
        out.push_back(*it);
        it = set.cells.erase(it);
        --set.count;
    }
}

// Work read back with its chunk whose chunks around are in now goes on: cells to search to the
// queued cells, re-checks to the admission's.
void restored_cell_pass(const world::World& world, StructuralState& state, std::uint64_t now) {
    StructuralJobs& jobs = state.jobs;
    ReachCheck reach_loaded(world);
    for (auto it = jobs.restored_searches.begin(); it != jobs.restored_searches.end();) {
        if (!reach_loaded(*it)) {
            ++it;
            continue;
        }
        jobs.queued_cells.insert(*it);
        it = jobs.restored_searches.erase(it);
    }
    for (auto it = jobs.restored_rechecks.begin(); it != jobs.restored_rechecks.end();) {
        if (!reach_loaded(*it)) {
            ++it;
            continue;
        }
        state.core.recheck.insert_or_assign(*it, SearchRequest{0, now, 1});
        it = jobs.restored_rechecks.erase(it);
    }
}

// Solid restored cells start a search each; open ones one per region run. A loose block read
// back (one that was falling, or rubble a landing left over open air) is also looked under: the
// search counts a wall beside it as support, and it would hang there.
void queued_cell_pass(world::World& world, StructuralState& state, std::uint64_t now) {
    StructuralJobs& jobs = state.jobs;
    // Sorted so that the searches start in an order independent of the set's own, and so that open
    // cells of one region end up side by side.
    std::vector<BlockPos> cells(jobs.queued_cells.begin(), jobs.queued_cells.end());
    jobs.queued_cells.clear();
    std::sort(cells.begin(), cells.end(), world::SupportOrder{});
    std::vector<BlockPos> open;
    for (const BlockPos& c : cells) {
        const auto id = world.block_at(c);
        if (id && st::support_solid(*id)) {
            queue_support_search(jobs, c, SearchRequest{0, now, 1}, now);
            if (st::block_is_loose(*id)) state.core.loose_candidates.push_back(c);
        } else {
            open.push_back(c);
        }
    }
    std::size_t begin = 0;
    // Cuts the open cells into runs of equal region: cells at x 1, 3 and 5 on y 0 and z 0 lie in
    // regions 0, 0 and 1, giving the runs [0, 2) and [2, 3).
    while (begin < open.size()) {
        std::size_t end = begin + 1;
        while (end < open.size() && world::support_region(open[end]) == world::support_region(open[begin])) ++end;
        std::vector<BlockPos> run(open.begin() + static_cast<std::ptrdiff_t>(begin),
                                  open.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<BlockPos> seeds;
        for (const BlockPos& c : run)
            for (const BlockPos& d : st::NEIGHBOURS) seeds.push_back(st::offset(c, d));
        PendingSearch search;
        search.grid = take_workspace(jobs);
        st::reset(search.grid, std::move(seeds));
        // Has to be read before the next line moves the run away.
        search.seed = lowest(run);
        search.origin = std::move(run);
        search.queued_tick = now;
        search.serial = ++jobs.started;
        jobs.searches.push_back(std::move(search));
        begin = end;
    }
}

// After the jobs: a search they hand back puts its cells among the touched cells again, and so
// into this tick's backlog.
void end_of_tick(StructuralState& state, const world::ChunkChanges& changes, std::uint32_t used) {
    state.tick_used = used;
    if (!changes.support_cells.cells.empty()) {
        ++state.overflow_ticks;
        ++state.backlog_ticks;
    } else {
        state.core.pending_piece_keys.clear();
        state.backlog_ticks = 0;
    }
    state.backlog_ticks_max = std::max(state.backlog_ticks_max, state.backlog_ticks);
    if (used > 0) {
        if (state.tick_histogram.empty()) state.tick_histogram.assign(1024, 0);
        // Buckets are 64 units wide: 1000 units fall in bucket 15, and everything from 65472 up
        // shares bucket 1023.
        ++state.tick_histogram[std::min<std::uint32_t>(used / 64, 1023)];
        state.tick_used_max = std::max(state.tick_used_max, used);
    }
}

}  // namespace

bool needs_support_check(const world::World& world, const st::Landing& landing, BlockPos cell) {
    // Unloaded cells below AIR_FROM_Y read as solid in the next test, but from there up they would
    // pass for open, so the chunk is asked for first.
    if (world.chunk_at(voxel_core::chunk_pos_of(cell)) == nullptr) return false;
    if (solid_or_unloaded(world, cell)) return false;
    for (const BlockPos& d : st::NEIGHBOURS) {
        const BlockPos n = st::offset(cell, d);
        if (solid_or_unloaded(world, n) && !landing.occupied.contains(n)) return true;
    }
    return false;
}

std::vector<BlockPos> seeds_around(const world::World& world, const std::vector<BlockPos>& open) {
    std::vector<BlockPos> seeds;
    for (const BlockPos& c : open)
        for (const BlockPos& d : st::NEIGHBOURS) {
            const BlockPos n = st::offset(c, d);
            if (n.y > voxel_core::MAX_BLOCK_Y || n.y < voxel_core::MIN_BLOCK_Y) continue;
            const auto id = world.block_at(n);
            if (!id || !st::support_solid(*id) || n.y <= world.cached_column_info(n.x, n.z)) continue;
            seeds.push_back(n);
        }
    // A block between two open cells is found from both: with x 4 and 6 open, the block at 5 is
    // listed twice. unique drops only adjacent repeats, so the sort must come first.
    std::sort(seeds.begin(), seeds.end(), st::yxz_less);
    seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
    return seeds;
}

std::uint32_t serve_touched_cells(world::World& world, world::ChunkChanges& changes, StructuralState& state,
                                  SupportGrid& workspace, std::uint64_t now, const fluids::FluidSim* fluid) {
    // Runs before the queued-cell pass because it fills queued_cells; a restored cell thus starts
    // its search in the tick that finds its surroundings loaded.
    if (!state.jobs.restored_searches.empty() || !state.jobs.restored_rechecks.empty())
        restored_cell_pass(world, state, now);
    if (!state.jobs.queued_cells.empty()) queued_cell_pass(world, state, now);
    const StructureView view(world, changes, {}, nullptr, fluid);
    std::uint32_t used = 0;
    std::uint32_t last_start = 0;
    // The budget is tested only between regions, so the last one can overshoot: at 1000 used units
    // a further region still starts, and with 5 cells taken and 300 visited the loop ends at 1305.
    while (used < COLLAPSE_TICK_UNITS) {
        // Borrows the vector kept in the state to reuse its storage; it has to be handed back on
        // the early exit as well as at the loop's end.
        std::vector<BlockPos> batch = std::move(state.check_batch);
        batch.clear();
        const std::optional<BlockPos> region = next_region(changes.support_cells, changes.support_cursor);
        if (!region) {
            state.check_batch = std::move(batch);
            break;
        }
        last_start = used;
        // Kept across ticks so that the next call goes on after this region instead of starting
        // over at the first and starving the later ones.
        changes.support_cursor = region;
        take_region(changes.support_cells, *region, batch);
        // Counted before the filter: every region costs at least one unit, so a long row of
        // regions with nothing to check still uses up the tick.
        const auto taken = static_cast<std::uint32_t>(batch.size());
        std::erase_if(batch, [&](const BlockPos& c) { return !needs_support_check(world, state.core.landing, c); });
        if (!batch.empty()) {
            ++state.checks;
            st::reset(workspace, seeds_around(world, batch));
            const st::SupportVerdict verdict = st::support_probe(workspace, view, COLLAPSE_SEARCH_BUDGET);
            std::vector<st::Group> groups = st::collect_unsupported_groups(workspace);
            used += static_cast<std::uint32_t>(workspace.visited());
            if (verdict != st::SupportVerdict::Undecided) {
                st::SplitContext ctx{view, state.core, now, 0};
                const std::size_t before = state.core.debris_groups.size();
                for (st::Group& g : groups) st::split_group_into_pieces(ctx, std::move(g), true);
                note_debris_queued(state, before, now);
            } else {
                ++state.deferred;
                PendingSearch search;
                // The grid goes along with the search so that the probe resumes where its budget
                // ended. The workspace must be replaced at once, as the next region resets and
                // fills it.
                search.grid = std::move(workspace);
                workspace = take_workspace(state.jobs);
                search.seed = lowest(batch);
                // Copied, not moved, because the batch's storage goes back to the state below.
                search.origin = batch;
                search.queued_tick = now;
                search.serial = ++state.jobs.started;
                state.jobs.searches.push_back(std::move(search));
            }
        }
        used += taken;
        state.check_batch = std::move(batch);
    }
    state.last_step_start = last_start;
    return used;
}

void StructuralCollapse::operator()(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t now = world.resource<runtime::SimTick>().value;
    auto& chunks = world.resource_mut<world::World>();
    auto& changes = world.resource_mut<world::ChunkChanges>();
    auto& state = world.resource_mut<StructuralState>();
    const std::uint32_t used =
        serve_touched_cells(chunks, changes, state, workspace_, now, world.get_resource<fluids::FluidSim>());
    auto* timings = world.get_resource_mut<runtime::SimTimings>();
    structural_search_jobs(world, chunks, changes, state, now, timings);
    end_of_tick(state, changes, used);
    if (timings != nullptr) {
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - started;
        // The sample covers the search jobs too, so it includes the time that their own spans
        // report separately.
        timings->phase_ms[runtime::span_index(runtime::Span::Structural)].push_back(static_cast<float>(ms.count()));
    }
}

}  // namespace server::destruction
