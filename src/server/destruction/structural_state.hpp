#pragma once
// All structural work of the server: the pending support searches and the scheduler class they
// share, what the cuts handed over (falling groups, loose blocks, debris groups for the debris
// bodies), and the counters the metrics report shows.
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

#include "server/world/columns.hpp"
#include "voxel_core/schedule/drr.hpp"
#include "voxel_core/structure/falling.hpp"
#include "voxel_core/structure/support.hpp"

namespace server::destruction {

using voxel_core::BlockPos;
using voxel_core::structure::SearchRequest;
using voxel_core::structure::SupportGrid;

inline constexpr std::uint8_t SEARCH_PENDING = 0;
inline constexpr std::uint8_t SEARCH_SUPPORTED = 1;
inline constexpr std::uint8_t SEARCH_DETACHED = 2;
inline constexpr std::uint8_t SEARCH_FINISHED = 3;

// The cells whose removal caused a search (it was seeded with their neighbours), or the request
// that queued it.
using SearchOrigin = std::variant<std::vector<BlockPos>, SearchRequest>;

struct PendingSearch {
    SupportGrid grid;
    SearchOrigin origin;
    std::uint64_t queued_tick = 0;
    std::uint64_t serial = 0;
    std::int64_t priority = 0;
    std::uint64_t waits = 0;
    BlockPos seed;
    std::uint32_t label = 0;
    std::uint32_t visited_last = 0;
    std::uint8_t state = SEARCH_PENDING;
};

struct StructuralJobs {
    std::vector<PendingSearch> searches;
    std::vector<SupportGrid> pool;  // idle workspaces, at most 4
    voxel_core::fluid::Drr drr;
    std::uint64_t queued_cost = 0;
    std::set<BlockPos> queued_cells;
    // Cells read back with their chunk: searches to start and support re-checks. They wait here
    // until the chunks around the cell are loaded, since a search counts an unloaded chunk as
    // ground and would keep what was coming down in the air.
    std::set<BlockPos> restored_searches;
    std::set<BlockPos> restored_rechecks;
    std::uint64_t started = 0;
    std::uint64_t committed = 0;
    std::uint64_t unloaded = 0;
    std::uint64_t wait_max = 0;
    std::uint64_t job_nodes = 0;
    std::uint64_t jobs_max = 0;
    std::uint32_t peak_visited = 0;
    bool single_label = false;
};

struct StructuralState {
    voxel_core::structure::StructureState core;
    std::vector<BlockPos> check_batch;
    StructuralJobs jobs;
    std::vector<std::uint64_t> tick_histogram;
    std::uint64_t checks = 0;
    std::uint64_t deferred = 0;
    std::uint64_t overflow_ticks = 0;
    std::uint32_t last_step_start = 0;
    std::uint32_t tick_used = 0;
    std::uint64_t backlog_ticks = 0;
    std::uint64_t backlog_ticks_max = 0;
    std::uint32_t tick_used_max = 0;
    std::uint64_t landed_group_cells = 0;  // the debris figure the falling groups feed
};

// Whether every chunk within REACH_CELLS of a cell is loaded (layers outside the world's heights
// aside): the first steps of a search there then read only loaded blocks. It keeps what it
// learnt of each chunk's neighbours, so make one for a pass and drop it after.
inline constexpr std::int32_t REACH_CELLS = 2;
class ReachCheck {
public:
    explicit ReachCheck(const world::World& world) : world_(world) {}
    bool operator()(BlockPos cell);

private:
    const world::World& world_;
    std::unordered_map<voxel_core::ChunkPos, std::uint32_t, voxel_core::ChunkPosHash> around_;
};

// A pooled workspace, or a new empty one.
SupportGrid take_workspace(StructuralJobs& jobs);
// A request search from one seed (the first serial is 1); its cost joins the queued total.
void queue_support_search(StructuralJobs& jobs, BlockPos seed, SearchRequest request, std::uint64_t queued_tick);
// Logs the debris groups cut since the list held `before`: they wait for the debris bodies.
void note_debris_queued(const StructuralState& state, std::size_t before, std::uint64_t now);
// Removes the finished searches, keeping the others in order; up to 4 idle workspaces are kept.
void retain_live_searches(StructuralJobs& jobs);

}  // namespace server::destruction
