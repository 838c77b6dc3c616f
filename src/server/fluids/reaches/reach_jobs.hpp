#pragma once
// The reach work of the fluid prepare pass. First the table jobs: a finished background job is
// collected and every job that fell due is applied (a lake registered, pending reaches given
// their piece tables). Then the reaches themselves: a reach that backs up above its natural
// level fills the closed generated chunks along its course (backwater), reaches whose whole
// course the loaded chunks carry pass through or pause, the network is refreshed, and each due
// reach gets the tick's flow and draw limit from its volume against its natural one.
#include <cstdint>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/cells/openings.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// Piece states of `ReachNet::piece_states`: the loaded chunks carry the water, or they do but lie
// beyond the simulated radius.
inline constexpr std::uint8_t PIECE_PASSTHROUGH = 2;
inline constexpr std::uint8_t PIECE_PAUSED = 3;
// A natural reach whose upstream points are to be resolved again.
inline constexpr std::uint8_t PIECE_RESOLVE = 1;

// Marks a reach whose river piece the cells now carry for a recheck: at the next reach phase
// the pieces flowing into it that the network lacks are created, so that the water they send
// into the cells is booked to them. A reach passing through or paused keeps its state.
void reach_points_recheck(ReachWorld& reaches, const voxel_core::fluid::ReachId& key);

// A reach a coupling edge names that the network lacks: created at the next reach phase when the
// generator places it.
void reach_resolve_later(RiverBodies& rivers, const voxel_core::fluid::ReachId& key);

// The table jobs' phase at tick `now`: finished tasks collected, due jobs applied in queue order
// (waited for when running, built here when never started), into the lakes and reaches. Their
// time goes to `reach_time`, which starts the pass at 0.
void reach_jobs_collect(TableJobs& jobs, WaterBodies& bodies, ReachWorld& reaches, const voxel_core::fluid::FluidWorld& cells,
                        Duration& reach_time, std::uint64_t now, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind);

// What the reaches' phase changes (the network, the rivers' lists, the table jobs, the openings
// backwater asks for, the phase's time) and reads (the cells, the generated chunks), at `now`.
struct ReachUpkeepView {
    ReachWorld& reaches;
    RiverBodies& rivers;
    TableJobs& table_jobs;
    OpeningState& openings;
    const voxel_core::fluid::FluidWorld& cells;
    const std::set<ChunkPos>& generated_chunks;
    Duration& reach_time;
    std::uint64_t now;
};

// The reaches' phase: backwater upkeep and openings (`world` null: none), the rechecked reaches'
// upstream points, the reaches the sea revert, river materialisation and coupling edges listed
// (missing ones created, listed ones given their tables again; both lists emptied), the
// piece-state recompute, the network refresh and the due reaches' flows. Its time goes to
// `reach_time`. Backwater opens its chunks through `open`.
void reach_jobs_upkeep(ReachUpkeepView view, world::World* world, std::uint64_t seed,
                       voxel_core::worldgen::WorldgenKind kind, const RegionView& regions, const SimLevelOf& level_of,
                       const ChunkOpener& open);

// A due reach's flow and draw limit for the tick, and its per-tick amounts and flags cleared.
void reach_set_flow(voxel_core::fluid::ReachRecord& r);

}  // namespace server::fluids
