#pragma once
// Water across the border between a fluid chunk and generated river water that is not in cells:
// where the river flows into the chunk its reach pays for filling the border cells up to the
// river's surface (within what the reach grants the edge this tick), and where it flows out of
// the chunk the cells above the river's surface give their water back to the reach.
#include <cstdint>
#include <optional>
#include <set>
#include <span>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/bodies/sea.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

enum class EdgeClass : std::uint8_t { Inflow = 0, Outflow = 1, Along = 2 };

// A border column of generated river water beside a fluid chunk.
struct RiverEdge {
    voxel_core::fluid::ReachId key;
    std::int32_t x = 0;  // the river's world column
    std::int32_t z = 0;
    std::uint8_t face = 0;  // of the fluid chunk: 0 +x, 1 -x, 4 +z, 5 -z
    std::int16_t surface = 0;
    std::int32_t bed = 0;
    std::int64_t flow = 0;      // across the face, mass units a tick
    std::int64_t capacity = 0;  // depth x speed, in mass units
    EdgeClass direction = EdgeClass::Along;
};

// The river edge of `neighbour`'s column (nx, nz), seen from the chunk whose face `face` touches
// it; none when the column holds no river.
std::optional<RiverEdge> river_edge_probe(RiverBodies& rivers, const world::World& world, ChunkPos neighbour,
                                          std::uint32_t nx, std::uint32_t nz, std::uint8_t face);

// What moving river water into or out of cells touches: the cells, the two records a change of
// them must reach (the wire's changed rows, the chunks whose save snapshot is stale), the reach
// network that pays or is paid, the rivers' accounts, and the tick couplings are booked at. A
// view: it holds references, so it is passed by value.
struct RiverCells {
    voxel_core::fluid::FluidWorld& cells;
    FluidWire& wire;
    std::set<ChunkPos>& snapshot_stale;
    ReachWorld& reaches;
    RiverBodies& rivers;
    std::uint64_t tick = 0;
};

struct RiverExchange {
    std::uint64_t cost = 0;  // the rows considered
    bool inflow = false;     // an inflow edge: the face is to be handled again next tick
};

// One border column pair of chunk `ck`'s face towards generated river water: the edge's water
// moves between the column's cells and the reach. Every chunk whose cells change is marked.
RiverExchange river_exchange(RiverCells river, const world::World& world, ChunkPos ck, std::uint32_t cx,
                             std::uint32_t cz, const RiverEdge& edge);

// The k-th border column pair of chunk `ck`'s face `face` towards `nk`: the river exchange when
// `nk` holds no fluid cells and its column holds a river; none otherwise.
std::optional<RiverExchange> river_face_column(RiverCells river, const world::World& world, ChunkPos ck, ChunkPos nk,
                                               std::size_t face, std::uint32_t k);

// With the ghost face walk stopped for budget: every listed chunk's inflow edges are registered
// with their reaches without moving water, so that each reach still knows its edges this tick.
void river_edge_sweep(ReachWorld& reaches, RiverBodies& rivers, const voxel_core::fluid::FluidWorld& cells,
                      std::uint64_t tick, const world::World& world, std::span<const SeaFace> faces,
                      const InSimRange& in_range);

}  // namespace server::fluids
