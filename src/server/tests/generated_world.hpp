#pragma once
// A server world holding the generated chunks of a box, as loads would insert them.
#include <cstdint>
#include <memory>
#include <vector>

#include "server/fluids/rivers/river_faces.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/world/chunk_load.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_test {

inline void insert_generated_chunks(server::world::World& world, voxel_core::ChunkPos lo, voxel_core::ChunkPos hi) {
    for (std::int32_t x = lo.x; x <= hi.x; ++x)
        for (std::int32_t y = lo.y; y <= hi.y; ++y)
            for (std::int32_t z = lo.z; z <= hi.z; ++z) {
                auto g = voxel_core::worldgen::generate_chunk_with_water(world.seed, world.generator_kind, {x, y, z},
                                                                         true, {});
                world.insert_chunk({x, y, z}, server::world::generated_chunk_load(std::move(g), true), 1);
            }
}

// The parts of the fluid resource that river water moving into or out of cells touches.
inline server::fluids::RiverCells river_cells(server::fluids::FluidSim& fluid) {
    return {fluid.cells, fluid.wire, fluid.snapshot_stale, fluid.reaches, fluid.rivers, fluid.tick};
}

// A flat-river world holding the generated chunks of the box lo..hi.
inline server::world::World flat_river_world(std::uint64_t seed, voxel_core::ChunkPos lo, voxel_core::ChunkPos hi) {
    server::world::World world(seed, voxel_core::worldgen::WorldgenKind::FlatRiver,
                               std::make_shared<server::world::WorldgenColumns>());
    insert_generated_chunks(world, lo, hi);
    return world;
}

// A flat-river world holding the chunks of its lake (centre (128, 64), radius 24, rim 71) and
// the chunks below and around them.
inline server::world::World flat_river_lake_world(std::uint64_t seed) { return flat_river_world(seed, {3, 1, 1}, {5, 2, 2}); }

// Runs whole fluid ticks over the world, in one region at the default level, until `cell` holds
// water or `limit` ticks have passed.
inline void tick_until_wet(server::fluids::FluidSim& fluid, const server::world::World& world,
                           voxel_core::BlockPos cell, int limit) {
    namespace fl = server::fluids;
    const fl::ServerFluidChunks view(world);
    const std::vector<std::uint32_t> labels{0};
    const fl::RegionView regions{false, 0, labels};
    const fl::SimLevelOf level_of = [](voxel_core::ChunkPos) { return fl::SimLevel{}; };
    for (int t = 0; t < limit && fluid.cells.mass_at(cell) == 0; ++t) fl::fluid_tick(fluid, view, regions, level_of, nullptr);
}

// One fluid tick as the server runs it over a whole world, in one region at the default level:
// the tick, then the water-body passes that book what the surface solver moved across the
// ghost columns at its tiles' borders. The ledger balances only after both.
inline void whole_fluid_tick(server::fluids::FluidSim& fluid, server::world::World& world) {
    namespace fl = server::fluids;
    const fl::ServerFluidChunks view(world);
    const std::vector<std::uint32_t> labels{0};
    const fl::RegionView regions{false, 0, labels};
    const fl::SimLevelOf level_of = [](voxel_core::ChunkPos) { return fl::SimLevel{}; };
    fl::fluid_tick(fluid, view, regions, level_of, nullptr, &world);
    fl::water_body_passes(fluid, world, [](voxel_core::ChunkPos) { return true; }, nullptr);
}

}  // namespace server_test
