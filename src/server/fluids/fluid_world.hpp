#pragma once
// The server's fluid resource: the fluid cells, the surface solver's tiles and ownership, and the
// state the fluid prepare pass keeps between ticks (chunk openings and their budgets, held edits,
// deferred openings, block checks of the sea revert). The server fluid step completes it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/tasks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/drr.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/surface/state.hpp"
#include "voxel_core/fluid/surface/step_pool.hpp"
#include "voxel_core/fluid/surface/tiles.hpp"

namespace server::fluids {

using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// Openings allowed a tick, shared by held edits, deferred and generated openings.
inline constexpr std::uint64_t OPENING_BUDGET = 8;
// Chunks opened from their blocks a tick.
inline constexpr std::uint64_t OPEN_WATER_BUDGET = 8;

struct OpenCandidate {
    std::uint64_t priority = 0;
    ChunkPos key;
    std::uint8_t request = 1;  // 0: an edit asked for the chunk
    std::uint32_t label = 0;
    friend auto operator<=>(const OpenCandidate& a, const OpenCandidate& b) {
        if (a.request != b.request) return a.request <=> b.request;
        if (a.priority != b.priority) return a.priority <=> b.priority;
        if (a.key != b.key) return a.key <=> b.key;
        return a.label <=> b.label;
    }
    friend bool operator==(const OpenCandidate&, const OpenCandidate&) = default;
};

struct OpenWaiting {
    ChunkPos key;
    std::uint64_t first_seen = 0;
};

struct OpenStats {
    std::uint64_t opened_tick = 0;
    std::uint64_t opened_total = 0;
    std::uint64_t longest_wait = 0;
    std::uint64_t longest_list = 0;
};

struct HeldEdit {
    std::uint64_t order = 0;  // smaller is older
    std::uint64_t id = 0;
    BlockPos cell;
};

struct DeferredOpening {
    ChunkPos key;
    std::uint32_t cell_tag = 0;  // 1: `cell` follows
    BlockPos cell;
};

struct SpillRequest {
    ChunkPos chunk;
    BlockPos cell;
    friend auto operator<=>(const SpillRequest&, const SpillRequest&) = default;
};

struct BlockCheckResult {
    bool equal = false;
    float millis = 0;
};

enum class BlockCheckState : std::uint8_t { Differs = 0, Equal = 1, Pending = 2 };

struct BlockCheck {
    std::shared_ptr<const voxel_core::Chunk> chunk;  // the block storage the check was made for
    std::optional<engine::Task<BlockCheckResult>> task;
    std::uint32_t revision = 0;
    BlockCheckState state = BlockCheckState::Pending;
};

struct FluidWorld {
    voxel_core::fluid::FluidWorld cells;
    voxel_core::fluid::surface::SurfaceTiles tiles;
    voxel_core::fluid::surface::SurfaceOwnState surface;
    voxel_core::fluid::surface::StepPool step_pool;
    voxel_core::fluid::surface::TickTimes times;

    std::uint64_t now = 0;
    std::uint64_t opening_budget = OPENING_BUDGET;
    bool single_label = false;

    // Chunk set upkeep and open water.
    std::set<ChunkPos> pending;
    std::set<ChunkPos> flood_chunks;
    std::set<ChunkPos> sea_chunks;
    std::set<ChunkPos> generated_chunks;
    std::vector<ChunkPos> open_candidates;
    std::vector<ChunkPos> edit_requests;
    std::vector<OpenWaiting> open_wait;
    std::vector<OpenCandidate> open_ranked;
    voxel_core::fluid::Drr open_class;
    OpenStats open_stats;

    // Held edits and deferred openings.
    std::vector<HeldEdit> held_edits;
    std::vector<std::uint64_t> held_grants;  // ascending
    voxel_core::fluid::Drr held_class;
    std::vector<DeferredOpening> deferred;
    std::set<ChunkPos> deferred_keys;
    std::set<SpillRequest> spill_requests;
    std::vector<BlockPos> own_column_requests;
    std::uint64_t deferred_count = 0;

    // Tile upkeep.
    std::vector<std::pair<std::int32_t, std::int32_t>> tile_resets;
    bool tiles_changed = false;
    std::uint64_t mark_counter = 0;
    std::uint64_t live_column_max = 0;

    // Block checks of the sea revert.
    std::map<ChunkPos, BlockCheck> block_checks;
    std::uint64_t checks_started = 0;
    float longest_check = 0;

    std::uint64_t grant_count() const { return held_grants.size(); }
};

}  // namespace server::fluids
