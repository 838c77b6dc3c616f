#pragma once
// The chunk mesh pipeline's state: dirty chunks, running jobs, debris holds
// and the mesh entity of each chunk. Every map and set is keyed by ChunkPos
// with the fixed hash; no result depends on iteration order.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/render/chunk_job.hpp"
#include "client/visuals/scene.hpp"
#include "engine/entity.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::render {

using voxel_core::ChunkPos;
using ChunkPosSet = std::unordered_set<ChunkPos, voxel_core::ChunkPosHash>;
template <typename V>
using ChunkPosMap = std::unordered_map<ChunkPos, V, voxel_core::ChunkPosHash>;

inline constexpr std::size_t MAX_CHUNK_JOBS = 64;
inline constexpr unsigned MAX_MESH_WRITES = 24;
inline constexpr std::chrono::nanoseconds HOLD_RELEASE{250'000'000};
inline constexpr std::chrono::nanoseconds HOLD_COMPACT{2'000'000'000};

struct ChunkMeshJob {
    ChunkPos pos;
    engine::Task<ChunkMeshOutput> task;
    bool unloaded = false;  // the chunk left the mirror while the job ran: its result is dropped
};

struct MeshCandidate {
    std::int32_t dist2 = 0;
    std::uint8_t not_urgent = 0;
    ChunkPos pos;
};

// Ascending by urgency, distance, x, y, z: a total order.
bool candidate_before(const MeshCandidate& a, const MeshCandidate& b);

struct DebrisHold {
    std::vector<std::pair<ChunkPos, std::uint8_t>> edits;
    std::chrono::nanoseconds created{0};  // the real-time clock's reading
    std::uint32_t debris_id = 0;
    bool released = false;
};

// Mask bit order is the face order of voxel_core::FACE_STEPS: +x, -x, +y, -y, +z, -z.
inline ChunkPos face_step(ChunkPos p, unsigned bit) {
    const auto& s = voxel_core::FACE_STEPS[bit];
    return {p.x + s[0], p.y + s[1], p.z + s[2]};
}

// The links between a chunk's open sides, with the blocks they were worked out from.
struct ChunkLinks {
    std::shared_ptr<const voxel_core::Chunk> chunk;
    voxel_core::mesh::FaceLinks links = voxel_core::mesh::ALL_FACE_LINKS;
};

// Resource.
struct ChunkMeshing {
    std::vector<ChunkMeshJob> jobs;
    std::vector<MeshCandidate> candidates;
    std::vector<DebrisHold> holds;
    ChunkPosMap<bool> dirty;  // the bool is the urgent flag
    ChunkPosSet in_flight;
    ChunkPosMap<engine::Entity> mesh_entities;
    ChunkPosSet held;
    ChunkPosSet foliage_only;
    // Of the chunks whose block mesh landed: the links of the blocks it was made from.
    ChunkPosMap<ChunkLinks> links;

    // Urgency only rises; the position leaves foliage_only.
    void mark_mesh_dirty(ChunkPos pos, bool urgent);
    // Chunks still waiting for their first mesh.
    std::size_t pending_chunk_meshes() const;
    bool debris_remesh_done(std::uint32_t debris_id, std::chrono::nanoseconds cutoff) const;
    bool refresh_chunk_foliage(ChunkPos pos);
    // Marks the chunk and the neighbours the event touches; for an unload,
    // forgets the chunk's mesh entity and returns it.
    std::optional<engine::Entity> apply_chunk_event(const game::mirror::ChunkEvent& event);
};

// Resource, inserted by the foliage feature: the foliage a new job carries and what a finished
// job's foliage becomes. Without it no job carries foliage.
struct ChunkFoliageHook {
    // None: the job for this chunk grows no foliage.
    std::function<std::shared_ptr<const FoliageJob>(engine::World&, ChunkPos)> inputs;
    // Takes the outcome of a job whose chunk is still mirrored (its blocks perhaps a change or
    // two behind: the chunk is then meshed again); true when it spawned or replaced an entity,
    // which counts against the frame's writes.
    std::function<bool(engine::World&, ChunkPos, FoliageOutcome&&)> apply;
};

// Resource: the debris bodies the debris drawing shows, hashed with a per-process seed.
struct DebrisIds {
    struct SeededHash {
        std::size_t seed;
        std::size_t operator()(std::uint32_t id) const noexcept;
    };
    std::unordered_set<std::uint32_t, SeededHash> ids;

    DebrisIds();
};

// Marker of the game camera: the scheduler meshes around it.
using ChunkViewer = visuals::ChunkViewer;

// Components of a chunk mesh entity.
struct ChunkMesh {
    ChunkPos pos;
};
struct ChunkMeshBytes {
    std::uint64_t bytes = 0;
};

// Marker of a chunk mesh entity whose chunk and in-world neighbours all lie
// out of the sky's reach: it casts no sun shadow.
struct SunDark {};

}  // namespace client::render
