#pragma once
// Water across the border between a fluid chunk and a chunk whose lake water is still generated
// (or a materialised neighbour beyond simulation distance): each listed horizontal face fills
// the fluid chunk's border cells to the level the neighbour's generated water gives, the lake
// paying for it, within a per-tick budget shared with the tile clamps and resumed at a cursor.
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/rivers/river_faces.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

inline constexpr std::uint64_t GHOST_FACE_COST = 1024;

// The lakes pay for what their faces fill (`bodies`), the river edges go through `river`;
// `generated` tells which materialised neighbours still stand for generated water.
void ghost_face_pass(WaterBodies& bodies, const std::set<ChunkPos>& generated, RiverCells river,
                     const world::World& world, const InSimRange& in_range);

}  // namespace server::fluids
