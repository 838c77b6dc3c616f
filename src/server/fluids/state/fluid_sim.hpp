#pragma once
// The server's fluid resource: the fluid cells, the surface solver's tiles and ownership, and one
// state for each pass of the fluid tick (openings, the prepare pass, tile upkeep, the schedule, the
// surface solver's share, the cell step, compaction, the mass accounts, the wire, the water
// bodies, the reaches, the rivers, the clamps). A function takes the states it uses.
#include <cstdint>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/tasks.hpp"
#include "server/fluids/state/currents.hpp"
#include "server/fluids/state/bodies_state.hpp"
#include "server/fluids/state/reaches.hpp"
#include "server/fluids/state/rivers_state.hpp"
#include "server/fluids/state/clamps_state.hpp"
#include "server/fluids/state/table_jobs_state.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/chunk_set.hpp"
#include "voxel_core/fluid/cell_step.hpp"
#include "voxel_core/schedule/drr.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/reach_store.hpp"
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

// A closed chunk with generated water that water beside it reaches: `cell` is where it would
// enter lake or river water, none for the sea.
struct GeneratedOpening {
    std::uint32_t distance = 0;
    ChunkPos key;
    std::optional<BlockPos> cell;
    friend auto operator<=>(const GeneratedOpening& a, const GeneratedOpening& b) {
        if (a.distance != b.distance) return a.distance <=> b.distance;
        if (a.key != b.key) return a.key <=> b.key;
        if (a.cell.has_value() != b.cell.has_value()) return a.cell.has_value() <=> b.cell.has_value();
        if (!a.cell) return std::strong_ordering::equal;
        return std::tuple{a.cell->x, a.cell->y, a.cell->z} <=> std::tuple{b.cell->x, b.cell->y, b.cell->z};
    }
    friend bool operator==(const GeneratedOpening& a, const GeneratedOpening& b) { return (a <=> b) == 0; }
};

// The seven figures the surface bridge returns each tick.
struct BridgeSummary {
    std::uint64_t active_labels = 0;   // labels with candidates
    std::int32_t starvation_max = 0;   // longest a label went without a pick
    std::uint64_t held_cells = 0;      // active cells of chunks the budget held back
    std::uint64_t held_chunks = 0;
    std::uint64_t active_cells = 0;
    std::uint32_t wait_max = 0;        // ticks the longest-held chunk waited
    std::uint64_t far_active = 0;      // active chunks beyond the simulation radius
};

// What the prepare pass keeps of the bridge summaries.
struct BridgeStats {
    std::uint64_t last_active_cells = 0;
    std::uint64_t active_cells_max = 0;
    bool quiet_seen = false;
    std::uint64_t first_quiet_tick = 0;  // the first tick without active cells
    std::uint64_t chunks_max = 0;
    std::uint64_t held_cells_sum = 0;
    std::uint64_t held_chunks_sum = 0;
    std::uint64_t last_held_chunks = 0;
    std::uint64_t wait_max4 = 0;
    std::uint64_t active_labels_max = 0;
    std::int32_t starvation_max = 0;
    std::uint64_t far_stepped = 0;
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

// The devices, indexed by chunk, and the chunks a spring's water reaches.
struct DeviceSets {
    std::set<BlockPos> springs;
    std::set<BlockPos> drains;
};
struct DeviceRegistry {
    std::set<BlockPos> springs;
    std::set<BlockPos> drains;
    std::map<ChunkPos, DeviceSets> device_chunks;
    std::map<ChunkPos, std::uint32_t> spring_reach;
    std::set<ChunkPos> spring_open;
    std::vector<BlockPos> springs_due;
    std::vector<BlockPos> drains_due;
};

struct ScheduleCandidate {
    std::int64_t key = 0;
    ChunkPos chunk;
    std::uint32_t label = 0;
    std::uint64_t cost = 0;
    // The chunk's record, valid during one schedule pass.
    voxel_core::fluid::FluidChunk* record = nullptr;
    std::uint32_t tile = voxel_core::fluid::surface::NO_TILE;  // a surface tile's slot, else a chunk
};

// The figures one schedule pass returns.
struct ScheduleResult {
    std::uint64_t active_labels = 0;
    std::uint32_t starvation_max = 0;
    std::uint64_t held_cells = 0;
    std::uint64_t held_chunks = 0;
    std::uint64_t active_cells = 0;
    std::uint32_t wait_max = 0;
    std::uint64_t far_active = 0;  // chunks with active cells beyond the radius
};

// A chunk's published levels.
using LevelBytes = std::array<std::uint8_t, voxel_core::CHUNK_CELLS>;
using RowMask = std::array<std::uint32_t, 32>;

struct FluidWire {
    std::vector<std::unique_ptr<LevelBytes>> level_scratch;
    // Each pool thread's payload scratch, and the last window's frames lent to the next build.
    std::vector<std::vector<std::uint8_t>> level_payloads;
    std::vector<std::vector<std::uint8_t>> spare_frames;
    std::map<ChunkPos, std::unique_ptr<LevelBytes>> level_memory;
    std::map<ChunkPos, std::vector<std::uint8_t>> full_frames;
    std::map<ChunkPos, RowMask> changed_rows;
    std::map<ChunkPos, std::vector<std::uint8_t>> level_frames;
    bool frames_ready = false;
    CurrentWire currents;
    std::uint64_t builds = 0;
    std::uint64_t frames_built = 0;
    // Chunks whose generated water materialised since the last send: too new for a delta frame,
    // every client holding one gets it whole.
    std::vector<ChunkPos> sent_whole;
};

struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
    double millis() const { return static_cast<double>(seconds) * 1e3 + static_cast<double>(nanos) / 1e6; }
};

// Openings of the chunk set: the budget they share a tick, open water, held edits, deferred
// openings and spills.
struct OpeningState {
    std::uint64_t budget = OPENING_BUDGET;
    bool single_label = false;

    // Chunk set upkeep and open water.
    std::set<ChunkPos> pending;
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

    std::uint64_t grant_count() const { return held_grants.size(); }
};

// The prepare pass: face links of the chunk set, the openings they find, and the pass's accounts.
struct PrepareState {
    std::map<ChunkPos, std::uint8_t> link_masks;  // bit d: face d needs no more examination
    std::set<ChunkPos> wall_refresh;
    std::set<ChunkPos> flood_chunks;
    std::vector<ChunkPos> unload_scratch;
    std::vector<ChunkPos> immediate_opens;
    std::vector<GeneratedOpening> generated_openings;
    std::vector<BlockPos> flow_wakes;  // cells across the faces devices moved water through
    voxel_core::fluid::Drr sea_class;
    Duration time;
    Duration wall;
    // The time the pass spent on due reach-table jobs and on the reaches.
    Duration reach_time;
    BridgeSummary bridge;
    BridgeStats bridge_stats;
    std::uint64_t generated_opened = 0;
    std::uint64_t generated_held = 0;   // openings at river cells where no piece holds water
    std::uint64_t generated_river = 0;  // openings that materialised river pieces
};

// Tile upkeep: the columns whose tiles reset or wait, and the marks of live columns.
struct TileUpkeep {
    std::vector<std::pair<std::int32_t, std::int32_t>> tile_resets;
    std::set<ChunkPos> generated_seen;  // the generated chunks when the resets were last listed
    std::vector<std::pair<std::int32_t, std::int32_t>> tile_retries;  // columns whose extension waits for a chunk
    bool tiles_changed = false;
    std::uint64_t mark_counter = 0;
    std::uint64_t live_column_max = 0;
};

// The work schedule: the chunks and tiles admitted this tick, the round robin over labels, and
// the calm and empty chunks it hands to compaction.
struct ScheduleState {
    std::optional<std::uint64_t> budget;
    voxel_core::fluid::Drr drr;
    std::vector<std::uint32_t> labels;
    std::vector<ScheduleCandidate> candidates;
    std::vector<const void*> nodes;  // the store's entries in the last walk's order
    std::vector<const void*> nodes_last;
    std::vector<ChunkPos> idle_scratch;
    std::vector<std::uint8_t> admitted;
    ScheduleResult result;
    std::vector<ChunkPos> calm_chunks;
    std::vector<ChunkPos> empty_chunks;
    std::uint64_t calm_deferred = 0;
    std::uint64_t compact_per_tick = 64;

    // The surface tiles' share of the schedule.
    std::vector<std::uint8_t> tile_admitted;  // per tile slot
    std::vector<std::uint32_t> tile_waited;   // per tile slot
    std::uint32_t tile_waited_max = 0;
    std::uint64_t tiles_held = 0;
    std::uint64_t tiles_solved = 0;
    std::uint64_t tiles_held_now = 0;
};

// The surface solver's share of the tick.
struct SolverState {
    std::uint64_t tiles_max = 0;
    bool surface_changed = false;
    bool surface_changed_step = false;
    std::uint64_t surface_steps = 0;
    Duration surface_time;
};

// Block checks of the sea revert.
struct SeaBlockChecks {
    std::map<ChunkPos, BlockCheck> block_checks;
    std::uint64_t checks_started = 0;
    // Milliseconds; not a number until a check's result is taken, so that none reads as none.
    float longest_check = std::numeric_limits<float>::quiet_NaN();
};

// The cell step: the chunks due this tick, their job slots, and the step's figures.
struct CellStepState {
    std::vector<ChunkPos> due;
    std::vector<voxel_core::fluid::CellStepOut> scratch;
    std::uint64_t scratch_low_ticks = 0;
    std::uint64_t scratch_low_peak = 0;
    bool stepped = false;
    std::uint64_t chunk_jobs_last = 0;
    std::uint64_t outputs_len_max = 0;
    std::uint64_t chunk_jobs_total = 0;
    Duration jobs_busy;
    Duration jobs_wait;
    std::array<Duration, 3> last_timings{};  // whole step, physics, prepare + phase 1
    Duration apply_time;
    voxel_core::fluid::surface::TickTimes times;
};

// Compaction: the compact chunks woken for the step, and what was compacted, decoded and freed.
struct CompactionState {
    std::vector<ChunkPos> wake_chunks;
    std::uint64_t compacted = 0;
    std::uint64_t decoded = 0;
    std::uint64_t freed = 0;
    Duration wake_time;
    Duration compact_time;
};

// The mass accounts: every unit that enters or leaves the cells is booked here.
struct MassAccounts {
    std::uint64_t poured = 0;     // pours and the cells of loaded chunks
    std::uint64_t sourced = 0;    // springs
    std::uint64_t drained = 0;    // drains
    std::uint64_t displaced = 0;  // water in a cell that a block filled
    std::uint64_t unloaded = 0;   // water of chunks that left the world
    std::uint64_t pours = 0;
};

// New fluid chunks that pours may start in one fluid tick; and the sessions that may hold a pour
// grant at once.
inline constexpr std::uint64_t NEW_FLUID_CHUNKS_PER_TICK = 8;
inline constexpr std::size_t POUR_GRANT_LIMIT = 8;

struct PourRequest {
    std::uint64_t since = 0;  // the fluid tick the edit was first held
    std::uint64_t session = 0;
    BlockPos cell;
};

// Player edits the water holds back until it is ready for them: the pours waiting for a grant,
// the chunks pours asked to open beyond a tick's allowance, and the hold's figures.
struct EditHoldState {
    std::vector<std::uint64_t> pour_grants;  // sessions, ascending
    std::size_t pour_grant_limit = POUR_GRANT_LIMIT;
    std::vector<PourRequest> pour_requests;
    std::vector<ChunkPos> new_fluid_chunk_requests;
    std::uint64_t new_fluid_chunks_this_tick = 0;
    std::uint64_t standing_ticks = 0;  // server ticks the simulation stood: they pace the hold then
    std::uint64_t held = 0;          // edits held at least once
    std::uint64_t longest_hold = 0;  // fluid ticks
};

struct FluidSim {
    voxel_core::fluid::FluidWorld cells;
    voxel_core::fluid::surface::SurfaceTiles tiles;
    voxel_core::fluid::surface::SurfaceOwnState surface;

    std::uint64_t now = 0;   // the tick the prepare pass runs for
    std::uint64_t tick = 0;  // finished fluid ticks

    // The chunk set: the sea and generated chunks, the world chunks seen (so that a load is
    // installed once), and the chunks whose water changed since their save snapshot was taken.
    std::set<ChunkPos> sea_chunks;
    std::set<ChunkPos> generated_chunks;
    // Flat: every tick that loads a chunk looks up each loaded chunk here.
    voxel_core::ChunkPosSet seen_chunks;
    std::uint64_t seen_loads = 0;
    std::vector<ChunkPos> seen_fresh;  // reused by the look for chunks that entered the world
    std::vector<ChunkPos> seen_gone;   // and for chunks that left it
    std::set<ChunkPos> snapshot_stale;

    OpeningState openings;
    PrepareState prepare;
    TileUpkeep upkeep;
    ScheduleState schedule;
    SolverState solver;
    SeaBlockChecks checks;
    CellStepState step;
    CompactionState compaction;
    MassAccounts mass;
    EditHoldState hold;
    DeviceRegistry devices;
    // The published levels.
    FluidWire wire;
    // The water bodies: the sea and its account, lakes, ghost faces and the revert registry.
    WaterBodies bodies;
    // The river reach network and its ledger.
    ReachWorld reaches;
    // Rivers: what river materialisation keeps.
    RiverBodies rivers;
    // The surface solver's ghost columns held at the lakes' heads.
    TileClamps clamps;
    // The lakes' table jobs and the chunks waiting for them.
    TableJobs table_jobs;
};

}  // namespace server::fluids
