#pragma once
// Water across the border between a fluid chunk and a chunk whose lake water is still generated
// (or a materialised neighbour beyond simulation distance): each listed horizontal face fills
// the fluid chunk's border cells to the level the neighbour's generated water gives, the lake
// paying for it, within a per-tick budget shared with the tile clamps and resumed at a cursor.
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/bodies/sea.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

inline constexpr std::uint64_t GHOST_FACE_COST = 1024;

void ghost_face_pass(FluidSim& fluid, const world::World& world, const InSimRange& in_range);

}  // namespace server::fluids
