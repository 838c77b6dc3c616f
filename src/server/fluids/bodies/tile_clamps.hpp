#pragma once
// Where the surface solver's columns meet water it does not own, the column across becomes a
// ghost column held at that water's head: a lake that is still one mass figure, generated river
// water (entering the solver upstream, leaving it downstream), or a lake or the sea that a river
// drains into, also where a river mouth lies inside a tile. The solver then moves water between
// them and its columns like between two of its own, within a per-step budget of ghost references
// shared with the ghost faces, and what crossed each clamp face is booked after the step: to the
// lake's mass, to the rivers' accounts and the reach, or as the sea's. Where a river whose
// reach is all cells runs beside a dry column, the column is a reach-edge ghost that feeds the
// solver the river's current across that face.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "server/fluids/state/bodies_state.hpp"
#include "server/fluids/state/clamps_state.hpp"
#include "server/fluids/state/reaches.hpp"
#include "server/fluids/state/rivers_state.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/coupling.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::fluid::surface {
class SurfaceTiles;
}

namespace server::world {
class World;
}

namespace server::fluids {

struct FluidSim;
struct RegionView;
struct SimLevel;
using SimLevelOf = std::function<SimLevel(voxel_core::ChunkPos)>;

// The head a ghost is held at when it passes no water: a downstream reach river's reach head
// (once the network holds the reach ready with its table), a ready lake's head within the
// ghost's column, else the level's top.
std::int32_t ghost_head(const WaterBodies& bodies, const ReachWorld& reaches, const ClampRecord& c);

// The change digest the rebuild is keyed on; a neighbour column whose simulation level crosses
// the regions' threshold changes it.
std::uint64_t clamp_digest(const FluidSim& fluid, const world::World& world, const RegionView& regions,
                           const SimLevelOf& level_of);

// Once a fluid step, before the solver runs: rebuilds the clamps when something they depend on
// changed, then spends the budget and writes every ghost's head and flow bounds. Without the
// regions their simulation levels are taken as not in force.
void reservoir_tile_clamps(FluidSim& fluid, const world::World& world, const RegionView& regions,
                           const SimLevelOf& level_of);
void reservoir_tile_clamps(FluidSim& fluid, const world::World& world);

// The accounts a clamp face books the water that crossed it into: the lakes', the reaches' and
// the rivers'. A view of the fluid resource: it holds references, so it is passed by value.
struct FaceBooks {
    WaterBodies& bodies;
    ReachWorld& reaches;
    RiverBodies& rivers;
};

// After the solver's step (nothing when its step changed no surface): what crossed each clamp
// face, booked to its lake.
void clamp_face_settlement(TileClamps& clamps, FaceBooks books, const voxel_core::fluid::surface::SurfaceTiles& tiles,
                           bool surface_changed);


}  // namespace server::fluids
