#pragma once
// Generated river water as fluid cells. A chunk of lake and river water is materialised with the
// chunks above and below it that wait as the same kind when a river crosses any of them; each
// reach crossing the group gives up its share of the group's chunk column, which sets how far
// below the generated surface its columns are filled, a reach whose last column goes spills what
// it holds into the open cells above the river, and once every chunk a river column's water
// spans is in cells the water written is checked against the reach's figure.
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/json/value.hpp"
#include "server/fluids/rivers/river_faces.hpp"
#include "server/fluids/state/fluid_sim.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// Whether the loaded chunk's generated water lists river pieces.
bool holds_river_pieces(const world::World& world, ChunkPos key);

// The chunks materialised with `key`, in order: the chunk, then the one below and the one above
// when they wait as generated water too and a river crosses one of the three.
std::vector<ChunkPos> materialise_group(const voxel_core::fluid::FluidWorld& cells, const world::World& world, ChunkPos key, bool& rivers);

// The river records of the group, sorted by key; none when a pending reach defers it.
std::optional<std::vector<RiverRecord>> river_prepare(ReachWorld& reaches, RiverBodies& rivers,
                                                      voxel_core::fluid::FluidWorld& cells, world::World& world,
                                                      std::span<const ChunkPos> group);

// After the group's cells are written: the checks against the reaches, the owed columns, the
// spills and the links.
void river_finish(RiverCells river, const std::set<ChunkPos>& generated, world::World& world,
                  std::span<const ChunkPos> group, std::vector<RiverRecord>& records);

// Whether a spill may put water in the cell: in one of the group's chunks (or `extra`), and not
// solid there.
bool river_cell_open(const world::World& world, std::span<const ChunkPos> group, std::optional<ChunkPos> extra,
                     BlockPos cell);

// A chunk loaded with saved cells whose generated water is river without lakes is a generated
// chunk again, its pieces linked to the reaches; true when it was adopted (the water bodies then
// book and watch it).
bool adopt_loaded_river_chunk(ReachWorld& reaches, std::set<ChunkPos>& generated, const voxel_core::fluid::FluidWorld& cells,
                              const world::World& world, ChunkPos key);


}  // namespace server::fluids
