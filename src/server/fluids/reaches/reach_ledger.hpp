#pragma once
// The fluid tick's ledger reconciliation: the river network's net mass carried from the faces
// of the tick, and the player water (what players added that no account holds), with the
// network's own ledger error.
#include <cstdint>

#include "base/json/value.hpp"

#include "server/fluids/state/reaches.hpp"
#include "server/fluids/state/rivers_state.hpp"
#include "server/fluids/state/table_jobs_state.hpp"
#include "voxel_core/fluid/reach_net.hpp"

namespace server::fluids {

struct MassAccounts;
struct WaterBodies;

// The running totals the reconciliation reads, in mass units.
struct LedgerTotals {
    std::uint64_t poured = 0;
    std::uint64_t sourced = 0;
    std::uint64_t drained = 0;
    std::uint64_t displaced = 0;
    std::uint64_t materialised_mass = 0;
    std::uint64_t clamp_in = 0;
    std::uint64_t clamp_out = 0;
    std::uint64_t reverted_mass = 0;
    std::uint64_t sea_base = 0;
    std::uint64_t river_in = 0;
    std::uint64_t river_out = 0;
    std::uint64_t lake_in = 0;
    std::uint64_t lake_out = 0;
    std::int64_t lake_net_account = 0;
    std::uint64_t unloaded = 0;  // held by the saves of chunks that left the world
    std::uint64_t lake_away = 0;  // of which the lakes' water, never player water
};

// The totals of the cells' mass accounts, the water bodies', the rivers' and the reaches'.
LedgerTotals ledger_totals(const MassAccounts& mass, const WaterBodies& bodies, const RiverBodies& rivers,
                           const ReachWorld& reaches);

// In - Out of the totals, computed in 128 bits and clamped to 0..2^64-1.
std::uint64_t player_water(const LedgerTotals& t, std::int64_t river_net);

// Books the tick's face flows into the river net mass (never below 0) and raises the maxima;
// `face_net` and `lake_face_net` are taken (left 0).
void ledger_reconcile(ReachWorld& reaches, const LedgerTotals& totals, std::int64_t& lake_face_net);

// The ledger error of the network, in wrapping 64-bit: every account that water left the
// network to, plus the water its records hold, less every account it came from.
std::int64_t reach_ledger_error(const voxel_core::fluid::ReachNet& net);

// The "reach" and "player_water" sections of the fluid metrics.
base::json::Value reach_section(const ReachWorld& reaches, const RiverBodies& rivers, const TableJobs& table_jobs);
base::json::Value player_water_section(const MassAccounts& mass,
                                       const WaterBodies& bodies, const RiverBodies& rivers, const ReachWorld& reaches);

// What the network's step changes (the network, the reaches river materialisation created, the
// table requests) and what the ledger reads (the mass accounts) and settles (the lakes' face
// net), at tick `tick`.
struct ReachPassView {
    ReachWorld& reaches;
    RiverBodies& rivers;
    TableJobs& table_jobs;
    const MassAccounts& mass;
    WaterBodies& bodies;
    std::uint64_t tick;
};

// The network's step of the fluid tick, then the reconciliation of the tick's accounts.
void reach_pass(ReachPassView view, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind);

}  // namespace server::fluids
