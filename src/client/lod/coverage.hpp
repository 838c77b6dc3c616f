#pragma once
// Whether the real chunks of a column are on screen, so that the far quadrant over it may hide:
// hiding while a chunk is missing or still meshing would open a hole.
#include <cstddef>
#include <cstdint>

#include "client/render/chunk_meshing.hpp"
#include "client/render/water_meshing.hpp"
#include "game/mirror/client_world.hpp"

namespace client::lod {

// True while this chunk keeps the far ground over its column shown.
bool chunk_blocks_lod_hide(voxel_core::ChunkPos pos, const game::mirror::ClientWorld& world,
                           const render::ChunkMeshing& meshing);

// Ground hidden: no chunk of layers -2..5 of the column keeps it shown.
bool column_drawn_for_lod(std::int32_t x, std::int32_t z, const game::mirror::ClientWorld& world,
                          const render::ChunkMeshing& meshing);

// True when no chunk of the column keeps the far water shown.
bool column_clear_for_lod(const render::WaterMeshing& water, const game::mirror::ClientWorld& world, std::int32_t x,
                          std::int32_t z);

// Water meshes still to come, for the loading progress.
std::size_t count_unsettled_chunks(const render::WaterMeshing& water);

}  // namespace client::lod
