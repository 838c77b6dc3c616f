/*
 * Derives currents for river water held in cells from the generator's flows through column faces.
 * For a chunk whose table lists river pieces, river_currents fetches the flows of three chunk
 * columns (west, north and its own) once, then lets river_column_current divide them by the water
 * found in each wet river column. Chunks in which no column qualifies are left out of the result.
 */
#include "server/fluids/rivers/river_currents.hpp"

#include <array>

#include "server/world/columns.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/surface/tiles.hpp"

namespace server::fluids {

using voxel_core::ChunkPos;

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

// 4096 scales the quotient: a flow of 300 over a mass of 8192 gives 150. Division truncates toward
// zero, so opposite flows give velocities of equal size.
std::int32_t face_velocity(std::int32_t flow, std::int64_t mass) {
    if (mass <= 1) return 0;
    return static_cast<std::int32_t>(std::int64_t{flow} * 4096 / mass);
}

// The top wet cell of the column lies in this chunk: nothing wet right above it.
bool surface_in_chunk(const voxel_core::fluid::FluidWorld& cells, ChunkPos key, std::uint32_t col) {
    const vf::FluidChunk* above = cells.find_chunk({key.x, key.y + 1, key.z});
    return above == nullptr || above->mass(col) == 0;
}

}  // namespace

std::pair<std::int32_t, std::int32_t> river_column_current(std::int64_t mass, std::int32_t east, std::int32_t west,
                                                           std::int32_t south, std::int32_t north) {
    // With mass 8192, east 300 and west 100 the faces give 150 and 50, so vx is 100. Equal and
    // opposite flows cancel to 0.
    const std::int32_t vx = (face_velocity(east, mass) + face_velocity(west, mass)) / 2;
    const std::int32_t vz = (face_velocity(south, mass) + face_velocity(north, mass)) / 2;
    return {vx, vz};
}

std::vector<ChunkCurrents> river_currents(RiverFlowCache& flows, const std::set<ChunkPos>& generated,
                                          const voxel_core::fluid::FluidWorld& cells,
                                          const voxel_core::fluid::surface::SurfaceTiles& tiles,
                                          const world::World& world) {
    std::vector<ChunkCurrents> out;
    for (const ChunkPos key : generated) {
        const wg::WaterTable* table = world.cached_water_table(key.x, key.z);
        const vf::FluidChunk* chunk = cells.find_chunk(key);
        if (table == nullptr || chunk == nullptr || table->pieces.empty()) continue;
        const auto slot = tiles.tile_index(key.x, key.z);
        const vf::surface::SurfaceTile* tile = slot ? &tiles.tiles[*slot] : nullptr;
        ChunkCurrents cur;
        cur.key = key;
        bool any = false;
        // The flows across the west border (the +x faces of the chunk column to the west) and the
        // north border, then the chunk column's own.
        constexpr std::uint32_t last = voxel_core::CHUNK_SIZE - 1;
        std::array<std::int32_t, voxel_core::CHUNK_SIZE> west{};
        std::array<std::int32_t, voxel_core::CHUNK_SIZE> north{};
        // The border flows are copied out before the next column_flows call, so no reference into
        // the cache has to outlive a later lookup.
        const PackedFlows& w = flows.column_flows(world.seed, world.generator_kind, key.x - 1, key.z);
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_SIZE; ++i) west[i] = unpack_flow(w[voxel_core::column_index(last, i)]).first;
        const PackedFlows& n = flows.column_flows(world.seed, world.generator_kind, key.x, key.z - 1);
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_SIZE; ++i) north[i] = unpack_flow(n[voxel_core::column_index(i, last)]).second;
        const PackedFlows& own = flows.column_flows(world.seed, world.generator_kind, key.x, key.z);
        for (std::uint32_t col = 0; col < voxel_core::CHUNK_COLUMNS; ++col) {
            if (table->kind_at(col) != wg::WaterKind::River) continue;
            if (tile != nullptr && tile->is_live(col)) continue;
            std::int64_t mass = 0;
            for (std::uint32_t y = 0; y < voxel_core::CHUNK_SIZE; ++y) mass += chunk->mass(y * voxel_core::CHUNK_COLUMNS + col);
            if (mass == 0 || !surface_in_chunk(cells, key, col)) continue;
            const std::uint32_t lx = col % voxel_core::CHUNK_SIZE;
            const std::uint32_t lz = col / voxel_core::CHUNK_SIZE;
            const auto here = unpack_flow(own[col]);
            // Column 64 has lx 0 and lz 2, so it takes west[2], while column 65 takes own[64].
            // Without the border case, col - 1 would land on the far end of the previous z row, or
            // below zero for column 0.
            const std::int32_t from_west = lx == 0 ? west[lz] : unpack_flow(own[col - 1]).first;
            const std::int32_t from_north = lz == 0 ? north[lx] : unpack_flow(own[col - voxel_core::CHUNK_SIZE]).second;
            cur.v[col] = river_column_current(mass, here.first, from_west, here.second, from_north);
            // Bit x of word z marks v[col] as set: column 37 is bit 5 of word 1.
            cur.columns[col >> 5] |= 1u << (col & 31u);
            any = true;
        }
        if (any) out.push_back(std::move(cur));
    }
    return out;
}

}  // namespace server::fluids
