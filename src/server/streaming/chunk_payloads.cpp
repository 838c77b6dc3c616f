#include "server/streaming/chunk_payloads.hpp"

#include <memory>
#include <vector>

#include "voxel_core/codec.hpp"

namespace server::streaming {

PayloadLookup lookup_payload(const world::World& world, voxel_core::ChunkPos pos) {
    const world::WorldChunk* entry = world.chunk_at(pos);
    if (!entry || !entry->chunk) return {};
    if (!entry->payload) return {PayloadState::NotEncoded, nullptr};
    return {PayloadState::Ready, entry->payload};
}

bool queue_chunk_send(world::World& world, PayloadStats& stats, voxel_core::ChunkPos pos) {
    auto it = world.chunks.find(pos);
    if (it == world.chunks.end() || !it->second.chunk || it->second.payload) return false;
    it->second.payload = std::make_shared<const std::vector<std::uint8_t>>(voxel_core::pack_chunk_payload(*it->second.chunk));
    ++stats.payloads_encoded;
    return true;
}

}  // namespace server::streaming
