#pragma once
// What a scene still waits for before its capture means anything: the local world, the
// streamed chunks round the player, the meshers, far tiles, light, debris and the scene's own
// content. The scene app gathers the client state into SettleInputs every frame; the test
// itself is pure.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

// A mesher's tasks in flight and the rest it still holds.
struct MesherCounts {
    std::uint64_t in_flight = 0;
    std::uint64_t pending = 0;
};

struct FarTileState {
    std::uint32_t pass_mark = 0;  // 0 before the first sampling pass
    std::uint64_t pending_a = 0, pending_b = 0;
    bool busy = false;
};

struct LodMeshingCounts {
    std::uint64_t meshing_a = 0, meshing_b = 0, queued = 0;
};

struct PanoramaState {
    bool enabled = false;
    std::uint64_t pending_passes = 0;
    std::uint32_t field_id = 0;
    std::uint64_t shared = 0;  // current field id in the high 32 bits, frames of its full pass in the low
};

struct SupportViewState {
    std::uint64_t request_state = 0;  // 0 idle, 3 answered
    std::uint32_t results = 0;
    bool refresh = false;
    std::uint64_t pending = 0;
};

struct InspectState {
    std::uint32_t requests = 0;
    std::uint16_t card_state = 0;  // 2: waiting for the answer
};

struct ModelCounts {
    std::uint64_t expected = 0, ready = 0;
};

// An absent member has nothing to wait for, except where noted.
struct SettleInputs {
    std::optional<bool> local_world_done;     // present in runs that generate their world
    std::optional<glm::vec3> own_player;      // absent: missing or not unique
    std::optional<std::uint8_t> granted_radius;
    const game::mirror::ClientWorld* world = nullptr;  // required
    MesherCounts chunk_meshing;                        // required: in flight, queued
    bool chunk_meshes_unready = false;                 // a pending mesh of the list is not ready
    std::optional<MesherCounts> water, flames, fire_cubes, torches;
    std::optional<FarTileState> far_tiles;
    std::optional<LodMeshingCounts> lod_meshing;
    std::optional<std::array<std::uint64_t, 3>> sky_light;    // sky jobs, dirty chunks, slot uploads
    std::optional<std::array<std::uint64_t, 3>> block_light;  // dirty chunks, flood jobs, page uploads
    std::optional<std::uint32_t> debris_still_frames;
    std::optional<PanoramaState> clouds_panorama;
    std::optional<SupportViewState> support_view;
    std::optional<InspectState> inspect;
    std::optional<ModelCounts> player_models;
    std::optional<std::uint64_t> hybrid_models_ready;
    std::optional<std::uint32_t> fixed_start_frame;
    std::optional<std::uint32_t> frame;
};

enum class WaitKind : std::uint32_t {
    LocalWorldGenerating = 0,
    NotWelcomed = 1,
    ChunksMissing = 2,
    ViewOutside = 3,
    Meshing = 4,
    FarTiles = 5,
    DebrisMoving = 6,
    CloudsPanorama = 7,
    SkyLevels = 8,
    LightPages = 9,
    SupportOrInspect = 10,
    PlayerModels = 11,
    HybridModels = 12,
    FixedStart = 13,
};

inline constexpr std::uint32_t DEBRIS_STILL_FRAMES = 30;
inline constexpr std::uint64_t HYBRID_MODEL_COUNT = 5;

// The kind and its payload; `count` carries the one number of the kinds that have one.
struct WaitReason {
    WaitKind kind = WaitKind::LocalWorldGenerating;
    std::uint64_t count = 0;
    std::uint8_t radius = 0;     // ChunksMissing, ViewOutside
    std::uint64_t total = 0;     // ChunksMissing: `count` of `total` held
    std::int32_t dx = 0, dz = 0;  // ViewOutside: column offset of the view, `count` = dx² + dz²
    friend bool operator==(const WaitReason&, const WaitReason&) = default;
};

// The first reason that holds, or none once everything is settled.
std::optional<WaitReason> settle_wait_reason(const SettleInputs& inputs, std::optional<glm::vec3> view);

// The phrase after "waiting for".
std::string wait_reason_text(const WaitReason& reason);

}  // namespace client::scene_harness
