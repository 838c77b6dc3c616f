#pragma once
// Placed objects of the mirrored chunks: which chunk listed which object, so that an object
// spanning several chunks stays while any of them is mirrored.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "game/objects/world_objects.hpp"
#include "game/protocol/world_msg.hpp"

namespace game::mirror {

// Resource.
struct ObjectResidency {
    std::unordered_map<voxel_core::ChunkPos, std::unordered_set<std::uint64_t>, voxel_core::ChunkPosHash> chunk_sets;
    std::unordered_map<std::uint64_t, std::uint64_t> counts;

    void unload_chunk(voxel_core::ChunkPos chunk, objects::WorldObjects& objects);
    void remove_object(std::uint64_t id, objects::WorldObjects& objects);
    void upsert_object(const protocol::world_msg::PlacedObject& record, objects::WorldObjects& objects);
};

// Resource: the server's answer to the last object action.
struct ObjectFeedback {
    std::uint32_t seq = 0;
    bool ok = false;
};

objects::ObjectInstance object_instance(const protocol::world_msg::PlacedObject& record);

// Makes a chunk's snapshot its residency; false (nothing changed) when any record is invalid,
// lies outside the chunk, or repeats an id.
bool apply_object_snapshot(ObjectResidency& residency, voxel_core::ChunkPos chunk,
                           std::span<const protocol::world_msg::PlacedObject> records,
                           objects::WorldObjects& objects);

}  // namespace game::mirror
