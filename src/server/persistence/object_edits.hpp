#pragma once
// Placing, removing and using placed objects: every check in its fixed order, each refusal with
// its reason code.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "game/objects/world_objects.hpp"
#include "server/persistence/object_state.hpp"

namespace server::persistence {

using game::objects::ObjectBox;
using game::objects::Vec3;

// Edit reason codes; 255 is an accepted edit.
enum class EditReason : std::uint8_t {
    Stale = 0,
    Rate = 1,
    Range = 2,
    Id = 3,
    NotLoaded = 4,
    Reach = 5,
    Occupied = 6,
    NoSupport = 7,
    Air = 8,
    Spectator = 9,
    Debris = 10,
    PourSolid = 11,
    ToolTarget = 12,
    ToolCap = 13,
};
inline constexpr std::uint8_t EDIT_ACCEPTED = 255;
// Accepted object edits are counted at this index of the per-reason counters.
inline constexpr std::size_t EDIT_ACCEPTED_INDEX = 15;

constexpr std::uint8_t reason_code(EditReason r) { return static_cast<std::uint8_t>(r); }

inline constexpr float EYE_HEIGHT = 1.62f;
inline constexpr float REACH = 6.5f;
inline constexpr float LINE_OF_SIGHT_TOLERANCE = 0.001f;

// The object form of an edit request as the handler sees it.
struct ObjectEdit {
    std::uint8_t op = 0;  // 0 place, 1 remove, 2 use
    std::uint8_t rotation = 0;
    std::uint16_t kind = 0;
    std::uint64_t id = 0;
    std::uint32_t sequence = 0;
    Cell cell{};  // place: the anchor; remove and use: the object's anchor as the client knows it
};

// The requesting client's tally: one counter per reason code and the acknowledgements to send.
struct EditRecord {
    std::array<std::uint32_t, 16> counts{};
    std::vector<std::pair<std::uint32_t, bool>> acks;  // (sequence, accepted)
};

struct PlayerPose {
    Vec3 position{};
    float yaw = 0.0f;
    float pitch = 0.0f;
};

// What an edit is checked against. The player and debris tests belong to their subsystems.
struct EditContext {
    BlockLookup block_at;                                  // loaded chunks only
    std::function<bool(voxel_core::ChunkPos)> chunk_loaded;
    std::function<bool(voxel_core::ChunkPos)> held;        // chunks the client holds
    std::function<bool(const ObjectBox&)> overlaps_player;
    std::function<bool(Cell)> debris_in_cell;
    std::optional<PlayerPose> player;
};

// (0, 0, -1) turned by yaw about +y, then by pitch about the turned x axis.
Vec3 look_direction(float yaw, float pitch);

struct BlockRayHit {
    Cell cell{};
    Cell normal{};  // the cell before the hit minus the hit cell; zero when the origin's cell is hit
    float distance = 0.0f;
};

// Walks the cells along the ray; the first cell that is not loaded air or fire is the hit.
std::optional<BlockRayHit> cast_block_ray(Vec3 origin, Vec3 direction, float max_distance, const BlockLookup& block_at);

std::uint8_t check_object_placement(const ObjectInstance& record, const WorldObjects& objects, const EditContext& ctx);
bool debris_in_object_cells(const ObjectInstance& record, const std::function<bool(Cell)>& debris_in_cell);
bool objects_at_chunk(const WorldObjects& objects, std::uint64_t leave_out, const ObjectBox& box,
                      voxel_core::ChunkPos chunk);

// Decides one object edit and applies it when accepted; an outcome already refused upstream is
// only counted and acknowledged. Returns the outcome.
std::uint8_t edit_object_at(WorldObjects& objects, ObjectState& state, const ObjectEdit& edit, std::uint8_t outcome,
                            EditRecord& record, const EditContext& ctx);

}  // namespace server::persistence
