/*
 * Keeps the books of the pending support searches. A new search takes a workspace from the pool,
 * is reset to its seed and adds its cost to the queued total; once it is marked finished, the
 * clean-up takes the cost back and returns the workspace. ReachCheck stands apart from that cycle:
 * it tells whether the chunks near a cell are loaded, from one neighbour mask per chunk.
 */
#include "server/destruction/structural_state.hpp"

#include <algorithm>
#include <utility>

#include "engine/log.hpp"

namespace server::destruction {

namespace {

constexpr std::string_view TARGET = "server::destruction";
constexpr std::size_t POOL_KEEP = 3;  // a workspace is pooled while the pool holds at most this many

}  // namespace

namespace {

// Adds through unsigned arithmetic, so a chunk at the edge of the 32-bit range wraps round instead
// of overflowing a signed integer, which is undefined.
std::int32_t wrapped(std::int32_t v, std::int32_t d) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(d));
}

// Bit (dx + 1) + 3 (dy + 1) + 9 (dz + 1) of the chunk beside; a layer outside the world's
// heights counts as in, since a search reads no block there.
std::uint32_t loaded_around(const world::World& world, voxel_core::ChunkPos chunk) {
    std::uint32_t mask = 0;
    for (std::int32_t dz = -1; dz <= 1; ++dz)
        for (std::int32_t dy = -1; dy <= 1; ++dy)
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
                // Widened so that the step up or down cannot overflow; the cast back happens only
                // after the height test has passed.
                const std::int64_t y = std::int64_t{chunk.y} + dy;
                const bool in = y < voxel_core::MIN_CHUNK_Y || y > voxel_core::MAX_CHUNK_Y ||
                                world.chunk_at({wrapped(chunk.x, dx), static_cast<std::int32_t>(y), wrapped(chunk.z, dz)}) != nullptr;
                // The chunk itself is bit 1 + 3 + 9 = 13 and the last neighbour bit 26, so all 27
                // fit in the mask.
                if (in) mask |= 1u << ((dx + 1) + 3 * (dy + 1) + 9 * (dz + 1));
            }
    return mask;
}

// The chunks beside that the reach of a cell at local coordinate `local` crosses on one axis.
std::pair<std::int32_t, std::int32_t> sides(std::int32_t local) {
    // With a reach of 2, local 0 and 1 cross to the lower neighbour and the last two cells to the
    // upper one.
    return {local < REACH_CELLS ? -1 : 0, local >= voxel_core::CHUNK_SIZE - REACH_CELLS ? 1 : 0};
}

}  // namespace

bool ReachCheck::operator()(BlockPos cell) {
    const voxel_core::ChunkPos chunk = voxel_core::chunk_pos_of(cell);
    auto it = around_.find(chunk);
    // A mask is never refreshed, so a chunk loaded later goes unseen by this object.
    if (it == around_.end()) it = around_.emplace(chunk, loaded_around(world_, chunk)).first;
    const voxel_core::LocalPos local = voxel_core::local_pos_of(cell);
    const auto [x0, x1] = sides(local.x);
    const auto [y0, y1] = sides(local.y);
    const auto [z0, z1] = sides(local.z);
    for (std::int32_t dz = z0; dz <= z1; ++dz)
        for (std::int32_t dy = y0; dy <= y1; ++dy)
            for (std::int32_t dx = x0; dx <= x1; ++dx)
                if ((it->second >> ((dx + 1) + 3 * (dy + 1) + 9 * (dz + 1)) & 1u) == 0) return false;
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
    // A pooled grid comes back as its last search left it, hence the reset before use.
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
        // Read before the grid is moved into the pool below.
        jobs.peak_visited = std::max(jobs.peak_visited, static_cast<std::uint32_t>(s.grid.visited()));
        // Only request searches added a cost when queued. The subtraction stops at zero, since the
        // total is unsigned and would wrap.
        if (const auto* request = std::get_if<SearchRequest>(&s.origin))
            jobs.queued_cost -= std::min<std::uint64_t>(jobs.queued_cost, request->cost);
        // Tested before the push, so a pool of 3 still grows to 4; a further grid is destroyed
        // with the old list.
        if (jobs.pool.size() <= POOL_KEEP) jobs.pool.push_back(std::move(s.grid));
    }
    jobs.searches = std::move(kept);
}

}  // namespace server::destruction
