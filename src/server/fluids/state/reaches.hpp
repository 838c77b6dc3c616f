#pragma once
// The river reach network of the server's fluid world: water that enters or leaves a generated
// river is booked to its reach, the reaches step once a fluid tick, reaches at rest in their
// generated state retire, and every unit is kept in the network's ledger.
//
// The river passes call `reach_arrival`, `reach_draw` and `reach_deliver` before the step of the
// tick; the step consumes what they booked.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "server/fluids/state/reach_tables.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/coupling.hpp"
#include "voxel_core/fluid/current_field.hpp"
#include "voxel_core/fluid/reach_store.hpp"

namespace server::fluids {

using ReachKey = voxel_core::worldgen::ReachId;

// Ticks from queuing a key to its job falling due.
inline constexpr std::uint64_t REACH_TABLE_DELAY = 8;
// Quiet kernel steps before a reach may retire.
inline constexpr std::uint32_t REACH_RETIRE_QUIET = 256;
// A pending draw creates its reach once it reaches this many times the piece's natural flow.
inline constexpr std::int64_t PENDING_DRAW_FACTOR = 64;

// Whether each reach's course is wholly materialised, and the outflow of its generated water.
struct ReachClosure {
    std::map<ReachKey, std::vector<std::pair<std::int32_t, std::int32_t>>> courses;        // chunk columns
    std::map<ReachKey, std::vector<std::pair<std::int32_t, std::int32_t>>> water_columns;  // block columns
    std::map<ReachKey, std::uint8_t> state;  // 1 open, 2 closed
    std::map<ReachKey, std::int64_t> natural_out;
};

// A chunk column of a reach's course and the highest water surface of the reach in it.
struct ReachCourseColumn {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t top = 0;
};

// What the last piece-state recompute saw; while it holds and every reach it listed is paused,
// nothing can change.
struct PieceStateSignature {
    bool valid = false;
    std::size_t links = 0;
    std::size_t states = 0;
    bool enabled = false;
    std::uint32_t radius = 0;
    std::vector<std::uint32_t> labels;
    std::vector<ReachKey> seen;
};

inline constexpr std::uint8_t REACH_OPEN = 1;
inline constexpr std::uint8_t REACH_CLOSED = 2;

// The face flows of a block column in the generated current (across +x, across +z).
using ReachFlowAt = std::function<voxel_core::fluid::ColumnFlow(std::int32_t x, std::int32_t z)>;

struct ClosureResult {
    std::uint8_t state = REACH_OPEN;
    bool changed = false;
};

// Classifies the reach as closed (every chunk column of its course in `materialised`, the
// network's reach links) or open; with `measure` an open reach's natural outflow across the
// border of its unmaterialised water is measured again (`flow_at` is read only then).
ClosureResult reach_closure_update(ReachClosure& closure, const std::set<voxel_core::fluid::ReachLink>& materialised,
                                   std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, const ReachKey& key,
                                   bool measure, const ReachFlowAt& flow_at);

// The totals of the last ledger reconciliation.
struct LedgerSnapshot {
    std::uint64_t out = 0;  // drained + displaced
    std::uint64_t clamp_out = 0;
    std::uint64_t clamp_in = 0;
};

struct ReachWorld {
    voxel_core::fluid::ReachState state;  // network, links, owed, edits, river faces, river_net
    voxel_core::fluid::Couplings couplings;

    // Booked by the river passes during the tick, consumed by the step.
    std::vector<std::pair<ReachKey, std::int64_t>> amounts;
    std::vector<ReachKey> queue_keys;
    std::int64_t face_net = 0;     // crossed into surface water this tick (negative: out of it)
    std::uint64_t river_out = 0;   // cell water taken by rivers

    // The step's lists, kept for their buffers.
    std::vector<std::pair<ReachKey, std::int64_t>> forced_flows;
    std::vector<std::uint32_t> retire_list;
    std::vector<ReachKey> new_keys;
    // Ghost states: the stages the kernel moved this tick (registered with their chunks after
    // the step), the latest state of each reach, and the reaches whose state clients are to learn.
    std::vector<std::pair<ReachKey, std::uint8_t>> registrations;
    std::map<ReachKey, std::uint8_t> ghost_states;
    std::set<ReachKey> ghost_changed;
    std::map<ReachKey, std::int64_t> base_cache;

    // Backwater: the chunks chosen to be filled, sorted; the courses of the reaches that backed
    // up; the largest excess over the natural volume a backed-up reach was seen with.
    std::vector<voxel_core::ChunkPos> backwater_claimed;
    std::map<ReachKey, std::vector<ReachCourseColumn>> river_courses;
    std::int64_t backwater_excess_max = 0;
    std::uint64_t backwater_openings = 0;
    // Piece states: the reaches whose state the last recompute changed, and what it saw.
    std::vector<ReachKey> piece_state_changes;
    PieceStateSignature piece_signature;
    // Reaches whose upstream points are to be resolved again (marked with piece state 1).
    std::vector<ReachKey> recheck;
    std::uint64_t points_resolved = 0;  // upstream reaches listed for creation by a recheck
    std::uint64_t piece_recomputes = 0;

    ReachClosure closure;

    // The reconciliation's state and maxima.
    LedgerSnapshot snapshot;
    std::int64_t river_net_max = 0;
    std::uint64_t player_water_max = 0;
    std::int64_t lake_net_max = 0;

    // Counters.
    std::uint64_t created = 0;
    std::uint64_t retired = 0;
    std::uint64_t dev_records = 0;
    std::uint64_t registration_total = 0;
    std::uint64_t closures = 0;
    std::uint64_t steps = 0;
    double step_ms = 0;
};

// Water that left cells for a reach (a key without a reach gets one at the step).
void reach_arrival(ReachWorld& reaches, const ReachKey& key, std::int64_t amount);
// Takes up to `amount` of the reach's draw limit this tick; 0 when the network holds no such reach.
std::int64_t reach_draw(ReachWorld& reaches, const ReachKey& key, std::int64_t amount);
// Water delivered into a reach from outside it (false: no such reach).
bool reach_deliver(ReachWorld& reaches, const ReachKey& key, std::int64_t amount);

// One step of the network in the fluid tick `tick`. The keys of the reaches it created are left
// in `new_keys` for their table jobs.
void reach_network_step(ReachWorld& reaches, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                        std::uint64_t tick);

}  // namespace server::fluids
