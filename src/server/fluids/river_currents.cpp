/*
 * Computes a horizontal current for the wet river columns of the generated chunks by turning the
 * river's face flows into velocities. river_currents picks the columns with the cached water
 * tables, sums the water standing in each and hands that mass with four face flows to
 * river_column_current. The flows are looked up column by column through the cache in
 * fluid.rivers, so `fluid` is not const although its cells are just read.
 */
#include "server/fluids/river_currents.hpp"

#include "server/world/columns.hpp"
#include "voxel_core/fluid/surface/tiles.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

// The flow is widened to 64 bits first, as flow * 4096 can pass 32 bits. A mass of 0 or 1 gives no
// velocity, which also keeps zero out of the division.
std::int32_t face_velocity(std::int32_t flow, std::int64_t mass) {
    if (mass <= 1) return 0;
    return static_cast<std::int32_t>(std::int64_t{flow} * 4096 / mass);
}

// The top wet cell of the column lies in this chunk: nothing wet right above it.
bool surface_in_chunk(const FluidWorld& fluid, ChunkPos key, std::uint32_t col) {
    // `col` doubles as the cell index in the bottom layer (y = 0) of the chunk above, so that one
    // cell decides.
    const vf::FluidChunk* above = fluid.cells.find_chunk({key.x, key.y + 1, key.z});
    return above == nullptr || above->mass(col) == 0;
}

}  // namespace

std::pair<std::int32_t, std::int32_t> river_column_current(std::int64_t mass, std::int32_t east, std::int32_t west,
                                                           std::int32_t south, std::int32_t north) {
    const std::int32_t vx = (face_velocity(east, mass) + face_velocity(west, mass)) / 2;
    const std::int32_t vz = (face_velocity(south, mass) + face_velocity(north, mass)) / 2;
    return {vx, vz};
}

std::vector<ChunkCurrents> river_currents(FluidWorld& fluid, const world::World& world) {
    std::vector<ChunkCurrents> out;
    for (const ChunkPos key : fluid.generated_chunks) {
        const wg::WaterTable* table = world.cached_water_table(key.x, key.z);
        const vf::FluidChunk* chunk = fluid.cells.find_chunk(key);
        if (table == nullptr || chunk == nullptr || table->pieces.empty()) continue;
        const auto slot = fluid.tiles.tile_index(key.x, key.z);
        const vf::surface::SurfaceTile* tile = slot ? &fluid.tiles.tiles[*slot] : nullptr;
        ChunkCurrents cur;
        cur.key = key;
        bool any = false;
        for (std::uint32_t col = 0; col < 1024; ++col) {
            if (table->kind_at(col) != wg::WaterKind::River) continue;
            if (tile != nullptr && tile->is_live(col)) continue;
            std::int64_t mass = 0;
            for (std::uint32_t y = 0; y < 32; ++y) mass += chunk->mass(y * 1024 + col);
            if (mass == 0 || !surface_in_chunk(fluid, key, col)) continue;
            const std::int32_t x = key.x * 32 + static_cast<std::int32_t>(col & 31u);
            const std::int32_t z = key.z * 32 + static_cast<std::int32_t>(col >> 5);
            RiverFlowCache& flows = fluid.rivers.flow_cache;
            const auto here = unpack_flow(flows.river_flow_at(world.seed, world.generator_kind, x, z));
            // A column keeps the flows of its +x and +z faces, so its west and north faces are
            // read from the columns at x - 1 and z - 1.
            const std::int32_t west = unpack_flow(flows.river_flow_at(world.seed, world.generator_kind, x - 1, z)).first;
            const std::int32_t north = unpack_flow(flows.river_flow_at(world.seed, world.generator_kind, x, z - 1)).second;
            cur.v[col] = river_column_current(mass, here.first, west, here.second, north);
            cur.columns[col >> 5] |= 1u << (col & 31u);
            any = true;
        }
        if (any) out.push_back(std::move(cur));
    }
    return out;
}

}  // namespace server::fluids
