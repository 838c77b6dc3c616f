/*
 * Keeps a chunk's encoded blocks on its world entry and builds the water record that travels
 * beside them. lookup_payload only reports what is there, so a chunk in state NotEncoded has to go
 * through queue_chunk_send before it becomes Ready.
 */
#include "server/streaming/chunk_payloads.hpp"

#include <memory>
#include <vector>

#include "voxel_core/codec.hpp"
#include "voxel_core/water_frame.hpp"
#include "voxel_core/worldgen/water_frame_source.hpp"

namespace server::streaming {

PayloadLookup lookup_payload(const world::World& world, voxel_core::ChunkPos pos) {
    const world::WorldChunk* entry = world.chunk_at(pos);
    if (!entry || !entry->chunk) return {};
    if (!entry->payload) return {PayloadState::NotEncoded, nullptr};
    return {PayloadState::Ready, entry->payload};
}

bool queue_chunk_send(world::World& world, PayloadStats& stats, voxel_core::ChunkPos pos) {
    auto it = world.chunks.find(pos);
    // An existing payload is kept as it is, so repeated calls for one chunk encode it once.
    if (it == world.chunks.end() || !it->second.chunk || it->second.payload) return false;
    it->second.payload = std::make_shared<const std::vector<std::uint8_t>>(voxel_core::pack_chunk_payload(*it->second.chunk));
    ++stats.payloads_encoded;
    return true;
}

namespace {

std::uint8_t piece_state(const voxel_core::worldgen::ChunkPiece& piece, std::size_t index,
                         std::span<const world::ColumnRecord> states) {
    const world::RecordKey key{piece.id.ax, piece.id.az, static_cast<std::int16_t>(piece.id.piece)};
    // The chunk's states are made from its pieces, in their order.
    if (index < states.size() && states[index].key == key) return states[index].value;
    for (const world::ColumnRecord& r : states) {
        if (r.key == key) return r.value;
    }
    // Without a record the piece's own offset stands.
    return static_cast<std::uint8_t>(piece.offset);
}

}  // namespace

std::vector<std::uint8_t> build_fluid_frame_record(const voxel_core::worldgen::GeneratedWater& water,
                                                   std::span<const world::ColumnRecord> piece_states) {
    return voxel_core::encode_generated_water_frame(voxel_core::worldgen::water_frame_source(
        water, [piece_states](const voxel_core::worldgen::ChunkPiece& p, std::size_t i) {
            return piece_state(p, i, piece_states);
        }));
}

}  // namespace server::streaming
