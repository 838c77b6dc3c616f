#pragma once
// The server's bookkeeping of placed objects: the changes the clients have not heard of, the
// cells each object stands on, the next id and the revision the object store saves by.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "game/objects/world_objects.hpp"
#include "voxel_core/blocks.hpp"

namespace server::persistence {

using game::objects::Cell;
using game::objects::ObjectInstance;
using game::objects::WorldObjects;

struct ObjectChange {
    ObjectInstance record;
    bool removed = false;
    friend bool operator==(const ObjectChange&, const ObjectChange&) = default;
};

struct CellHash {
    std::size_t operator()(const Cell& c) const noexcept;
};

struct ObjectState {
    std::unordered_map<std::uint64_t, ObjectChange> changes;  // latest change per object
    std::unordered_map<Cell, std::unordered_set<std::uint64_t>, CellHash> support;  // never an empty set
    std::uint64_t next_id = 1;
    std::uint64_t revision = 0;
    // The world is told full once until a placement goes in again: each refused placement
    // told it, a line for each at the edit rate of every client placing.
    bool full_told = false;
};

// Records one change: revision + 1, the change for the clients, the support index kept in step.
void note_object_change(ObjectState& state, const ObjectInstance& record, bool removed);

// Enters a loaded object's support cells without recording a change.
void enter_support_cells(ObjectState& state, const ObjectInstance& record);

// One chunk's changed cells this tick, as local indexes x + z*32 + y*1024.
struct ChangedCells {
    voxel_core::ChunkPos chunk;
    std::span<const std::uint16_t> cells;
};

// The block at a world cell when its chunk is loaded.
using BlockLookup = std::function<std::optional<voxel_core::BlockId>(Cell)>;

// Removes every object standing on a changed cell whose support cell no longer holds a solid
// block; an unloaded chunk or an unknown block id still supports. `scratch` is reused.
void remove_unsupported_objects(WorldObjects& objects, ObjectState& state, std::span<const ChangedCells> changed,
                                const BlockLookup& block_at, std::vector<std::uint64_t>& scratch);

}  // namespace server::persistence
