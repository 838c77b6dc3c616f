#pragma once
// A reach's ghost state (the stage its generated water is shown at) is kept in three places:
// the reach world's map, the world's map and the state byte of every loaded chunk the reach
// crosses. A registration moves them together, queues the ghost faces around those chunks
// again (clearing the settled and quiet marks of their solver tiles, so those are scanned
// again), and tells the tile clamps to rebuild when a solver tile stands beside them. The states
// that changed go to the clients that hold a chunk of the reach.
#include <cstdint>
#include <set>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/streaming/stream_budget.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// Stores the state in the world's map (state 0 removes the key) and in every loaded chunk
// listing the key; returns the number of loaded chunks the world lists for the key.
std::uint64_t reservoir_ghost_chunk(world::World& world, const voxel_core::fluid::ReachId& key, std::uint8_t state);

// What a registration moves: the reaches' states, the rivers' list of registrations, the ghost
// faces and clamp flag of the water bodies, the solver tiles' settled marks; it reads the cells
// and which tiles own columns.
struct RegistrationView {
    ReachWorld& reaches;
    RiverBodies& rivers;
    WaterBodies& bodies;
    voxel_core::fluid::surface::SurfaceOwnState& surface;
    const voxel_core::fluid::FluidWorld& cells;
    const voxel_core::fluid::surface::SurfaceTiles& tiles;
};

// The registrations of the tick: river materialisation's, then the reach network step's.
void ghost_chunk_registrations(RegistrationView view, world::World& world);

// Moves the changed states into the broadcast, each reach's latest state replacing any older
// entry of that reach.
void hand_reach_states(ReachWorld& reaches, std::set<streaming::ReachState>& out);

}  // namespace server::fluids
