#pragma once
// Generated lake water as fluid cells: a lake chunk's water is materialised at its lake's
// current level once the lake is ready (its tables built by a table job), the mass written is
// taken off the lake's mass, and a lake level that changes is applied to the world's generated
// water and queued for every client.
#include <set>
#include <span>

#include "server/fluids/bodies/materialise.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "voxel_core/chunk_set.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

struct FluidSession;

// Materialises one chunk of a group: lake columns at their lake's level, river columns to their
// generated surface less the drop of their reach's record (`rivers`, sorted by key). False when
// a lake of the chunk is not ready.
bool materialise_generated_chunk(Materialise into, std::set<ChunkPos>& generated, RiverBodies& river_books,
                                 world::World& world, ChunkPos key, std::span<RiverRecord> rivers);

// The generated mass of the chunk's open cells outside lake columns: what `sea_base` holds for a
// materialised chunk.
std::uint64_t generated_non_lake_mass(const voxel_core::fluid::FluidWorld& cells, const world::World& world,
                                      ChunkPos key);

// A loaded chunk that holds its generated water in its saved cells: `sea_base` holds the mass of
// its open cells outside lake columns (back from an unload with them, what it left with), and its
// column is watched for its revert.
void watch_adopted_chunk(WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells, std::uint64_t tick,
                         const world::World& world, ChunkPos key);

// A chunk loaded with saved cells holds its lake water itself: its table and the water the lake
// counted for it leave the lake, and it is booked and watched like a materialised lake chunk.
void adopt_loaded_lake_chunk(WaterBodies& bodies, std::set<ChunkPos>& generated, const voxel_core::fluid::FluidWorld& cells,
                             std::uint64_t tick, const world::World& world, ChunkPos key);

// A lake chunk that left the world holding no water: it leaves no cells in its save and comes
// back unmaterialised, so its lakes take its table back now, as its revert would give it them.
// True when the chunk was forgotten so.
bool forget_unloaded_lake_chunk(WaterBodies& bodies, std::set<ChunkPos>& generated, ChunkPos key, std::uint64_t mass);

// Every pending level change applied to the world's lake levels and the lake lists of loaded
// chunks, and queued for the clients.
void apply_lake_level_changes(WaterBodies& bodies, world::World& world);

// The lake steps of one fluid tick, then every pending level change applied to the world's lake
// levels and the lake lists of loaded chunks, and queued for the clients.
void lake_pass(WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells, world::World& world);

// The chunks materialised since the last level window that this client holds: their next frame
// is whole.
void send_materialised_whole(const FluidWire& wire, FluidSession& s, const voxel_core::ChunkPosSet& known);

}  // namespace server::fluids
