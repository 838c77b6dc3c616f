#include "server/destruction/structural_state.hpp"

#include <algorithm>

#include "engine/log.hpp"

namespace server::destruction {

namespace {

constexpr std::string_view TARGET = "server::destruction";
constexpr std::size_t POOL_KEEP = 3;  // a workspace is pooled while the pool holds at most this many

}  // namespace

bool reach_loaded(const world::World& world, BlockPos cell) {
    // Chunks are wider than the reach, so the chunks of the cells two away on each axis are all
    // the chunks the reach touches; coordinates wrap as block coordinates do.
    const auto shifted = [](std::int32_t v, std::int32_t d) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(d));
    };
    for (const std::int32_t dx : {-2, 0, 2})
        for (const std::int32_t dy : {-2, 0, 2})
            for (const std::int32_t dz : {-2, 0, 2}) {
                const std::int32_t y =
                    std::clamp(static_cast<std::int32_t>(std::int64_t{cell.y} + dy), voxel_core::MIN_BLOCK_Y, voxel_core::MAX_BLOCK_Y);
                const BlockPos p{shifted(cell.x, dx), y, shifted(cell.z, dz)};
                if (world.chunk_at(voxel_core::chunk_pos_of(p)) == nullptr) return false;
            }
    return true;
}

SupportGrid take_workspace(StructuralJobs& jobs) {
    if (jobs.pool.empty()) return SupportGrid{};
    SupportGrid grid = std::move(jobs.pool.back());
    jobs.pool.pop_back();
    return grid;
}

void queue_support_search(StructuralJobs& jobs, BlockPos seed, SearchRequest request, std::uint64_t queued_tick) {
    PendingSearch search;
    search.grid = take_workspace(jobs);
    voxel_core::structure::reset(search.grid, {seed});
    search.origin = request;
    search.queued_tick = queued_tick;
    search.serial = ++jobs.started;
    search.seed = seed;
    jobs.queued_cost += request.cost;
    jobs.searches.push_back(std::move(search));
}

void note_debris_queued(const StructuralState& state, std::size_t before, std::uint64_t now) {
    const auto& groups = state.core.debris_groups;
    for (std::size_t i = before; i < groups.size(); ++i) {
        std::size_t cells = 0;
        for (const auto& piece : groups[i].pieces) cells += piece.cells.size();
        engine::log::debug(TARGET, "destruction: queued {} debris pieces ({} cells) at tick {}", groups[i].pieces.size(),
                           cells, now);
    }
}

void retain_live_searches(StructuralJobs& jobs) {
    std::vector<PendingSearch> kept;
    kept.reserve(jobs.searches.size());
    for (PendingSearch& s : jobs.searches) {
        if (s.state != SEARCH_FINISHED) {
            kept.push_back(std::move(s));
            continue;
        }
        jobs.peak_visited = std::max(jobs.peak_visited, static_cast<std::uint32_t>(s.grid.visited()));
        if (const auto* request = std::get_if<SearchRequest>(&s.origin))
            jobs.queued_cost -= std::min<std::uint64_t>(jobs.queued_cost, request->cost);
        if (jobs.pool.size() <= POOL_KEEP) jobs.pool.push_back(std::move(s.grid));
    }
    jobs.searches = std::move(kept);
}

}  // namespace server::destruction
