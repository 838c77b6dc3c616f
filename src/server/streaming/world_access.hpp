#pragma once
// What the stream reads of the server world besides chunk payloads: single blocks of held
// chunks and the chunks a river reach crosses.
#include <optional>
#include <span>

#include "server/streaming/stream_session.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace server::streaming {

// The block at `pos` when its chunk is one of `known` and loaded.
std::optional<voxel_core::BlockId> block_at_if_chunk_known(const world::World& world, const ChunkSet& known,
                                                           voxel_core::BlockPos pos);

// The loaded chunks that list the river reach; empty when none does.
std::span<const voxel_core::ChunkPos> reach_chunks(const world::World& world, const voxel_core::worldgen::ReachId& reach);

}  // namespace server::streaming
