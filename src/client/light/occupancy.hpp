#pragma once
// The solid-block masks of the mirrored chunks on the GPU, for the chunk
// material's corner occlusion: one 4096-byte slot per chunk (bit x of word
// 32y + z), slots numbered as the light pages number them. Each frame's chunk
// events become changes, coalesced per chunk, and at most 256 slots are
// written a frame once the occupancy buffer exists.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/light/light_pages.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"

namespace client::light {

inline constexpr std::size_t OCCUPANCY_SLOT_BYTES = 4096;
inline constexpr std::size_t OCCUPANCY_PER_FRAME = 256;

// Resource: this frame's chunk changes (a chunk gone: none).
struct AoChanges {
    std::vector<std::pair<ChunkPos, SharedChunk>> changes;
};

struct AoSlotRecord {
    bool used = false;
    ChunkPos pos;
};

// Resource: the slots as written, and the changes waiting for the buffer.
struct AoSlots {
    std::vector<AoSlotRecord> slots = std::vector<AoSlotRecord>(LIGHT_SLOTS);
    std::unordered_map<ChunkPos, SharedChunk, voxel_core::ChunkPosHash> pending;
    std::optional<renderer::StorageId> target;
};

// The bytes of a chunk's slot: zeros without solid blocks (or gone), 0xFF when all solid, else its words.
std::vector<std::uint8_t> occupancy_bytes(const voxel_core::Chunk* chunk);

// Up to 256 pending changes as (offset, bytes) writes, claiming and freeing slots.
std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> take_occupancy_writes(AoSlots& slots);

void collect_ao_changes(engine::World& world);
void extract_ao_changes(engine::World& world);
void upload_ao_slots(engine::World& world);

struct AoPlugin {
    std::string_view name() const { return "client::light::AoPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::light
