#pragma once
// Chunk payloads for the wire: every client that is sent a chunk gets the same bytes, kept on
// the world's chunk entry from their encoding until the chunk's blocks change.
#include <cstdint>
#include <span>
#include <vector>

#include "server/world/columns.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace server::streaming {

// Payloads made here, over the server's run.
struct PayloadStats {
    std::uint64_t payloads_encoded = 0;
};

enum class PayloadState : std::uint8_t { NotLoaded, NotEncoded, Ready };

struct PayloadLookup {
    PayloadState state = PayloadState::NotLoaded;
    world::ChunkPayload payload;  // set when ready
};

// What the stream can send of the chunk now; never encodes.
PayloadLookup lookup_payload(const world::World& world, voxel_core::ChunkPos pos);

// Makes sure the loaded chunk has its payload; true only when this call encoded it. A chunk
// that is not loaded, or already has its payload, reports false.
bool queue_chunk_send(world::World& world, PayloadStats& stats, voxel_core::ChunkPos pos);

// A chunk's generated water as clients decode it beside the chunk (u32 length, one LZ4 block):
// its column tables, its lakes at their present levels and its river pieces at the states the
// chunk holds for them (`piece_states`, by key; a piece without one keeps its own). Never fails.
std::vector<std::uint8_t> build_fluid_frame_record(const voxel_core::worldgen::GeneratedWater& water,
                                                   std::span<const world::ColumnRecord> piece_states);

}  // namespace server::streaming
