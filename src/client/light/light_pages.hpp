#pragma once
// The client's block light, kept in step with the mirrored chunks once a
// frame: the chunk messages are rescanned for light sources, chunks whose
// light may have changed are flooded on the async compute pool in batches,
// the finished pages installed nearest the camera first and at most 16 a
// frame handed to LightWrites for upload. A teleport of the own player or a
// connection made or lost resets it all; the camera's own light is sampled
// with the same flood.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <span>

#include <glm/glm.hpp>

#include "client/light/job_pool.hpp"
#include "client/light/page_table.hpp"
#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/light/block_light.hpp"
#include "voxel_core/light/emitter_scan.hpp"

namespace client::light {

using LightClockTime = std::chrono::steady_clock::time_point;

// The dirty state of a chunk's light, beside its emitter record.
struct ChunkLightState {
    std::uint64_t version = 0;
    std::optional<LightClockTime> dirty_since;
    std::optional<LightClockTime> next_dirty_since;
    bool queued = false;
};

using SharedChunk = std::shared_ptr<const voxel_core::Chunk>;

struct LightJob {
    SharedChunk chunk;
    std::array<SharedChunk, 26> neighbours;  // offset order (dx, dy, dz) = (n%3-1, n/3%3-1, n/9-1), 13 skipped
    std::uint64_t version = 0;
};

struct LightJobResult {
    std::uint64_t version = 0;
    SharedPage page;  // none: no light reaches the chunk
    float ms = 0.0f;
};

struct LightJobContext {
    voxel_core::light::LightFloodScratch flood{};
    SharedPage spare;
};

LightJobResult run_light_page_job(ChunkPos pos, LightJob job, LightJobContext& context);

// The 26 neighbours of a chunk as the mirror holds them, in the jobs' offset order.
std::array<SharedChunk, 26> shared_neighbours(const game::mirror::ClientWorld& mirror, ChunkPos pos);

using LightJobPool = JobPool<LightJob, LightJobResult, LightJobContext>;

inline constexpr std::size_t UPLOADS_PER_FRAME = 16;
inline constexpr std::size_t UNSENT_DISPATCH_LIMIT = 32;

// Resource.
struct BlockLight {
    explicit BlockLight(engine::TaskPool* pool = nullptr) : jobs(run_light_page_job, pool) {}

    LightJobPool jobs;
    PageTable pages;
    std::vector<ChunkPos> dirty;
    std::vector<ChunkPos> readmitted;
    std::vector<ChunkPos> changed;
    std::vector<float> latency_ms;
    LightClockTime run_start{};
    voxel_core::light::LightScanState scan;  // the emitter records, by chunk
    std::unordered_map<ChunkPos, ChunkLightState, voxel_core::ChunkPosHash> states;
    std::unordered_map<ChunkPos, std::uint8_t, voxel_core::ChunkPosHash> lit_near;
    std::uint64_t seq = 0;
    float job_ms = 0.0f;
    std::uint32_t resets = 0;
    // Own player present (2 unknown), its teleport count, connection state (255 unknown).
    std::uint8_t last_present = 2, last_teleports = 0, last_connection = 255;

    // The camera light sample.
    std::unique_ptr<voxel_core::light::LightFloodScratch> probe_scratch =
        std::make_unique<voxel_core::light::LightFloodScratch>();
    std::optional<voxel_core::BlockPos> probe;
    std::uint64_t probe_count = 0;
    std::uint32_t probe_light = 0;  // bytes red, green, blue, flicker
    bool probe_stale = false;
    bool near_lit = false;

    void mark_light_dirty(ChunkPos pos);
    void mark_neighbours_dirty(ChunkPos pos);
    void mark_neighbour_pages(ChunkPos pos, bool add);
    void camera_sample_check(ChunkPos pos);
};

// What the page build reads of the world besides its messages.
struct LightFrameInput {
    std::optional<glm::vec3> camera;        // the 3D camera's translation
    std::optional<std::uint8_t> teleports;  // the own player's teleport count, when it exists
    std::uint8_t connection = 255;          // 0 connecting, 1 connected, 2 disconnected, 255 unknown
};

struct LightEditing;

// One run of the page build over this frame's chunk messages. The chunks `edits` relit in place
// this frame are rescanned but not flooded again: the cells the edit wrote go over their pages.
void run_light_pages(BlockLight& light, LightWrites& writes, const game::mirror::ClientWorld& mirror,
                     std::span<const game::mirror::ChunkEvent> events, const LightFrameInput& input,
                     const LightEditing* edits = nullptr);

// The system, once a frame: reads the messages, the 3D camera, the own player and the connection.
void build_light_pages(engine::World& world);

// The floored block of a camera translation (NaN as 0, saturating) and its chunk.
voxel_core::BlockPos camera_block(glm::vec3 t);

// The seven cells' light as the pages hold it: the centre and its face neighbours, each channel's largest.
std::uint32_t sample_block_light(const game::mirror::ClientWorld& mirror, voxel_core::BlockPos b,
                                 voxel_core::light::LightFloodScratch& scratch);

// Block-light levels (0..15) to a linear colour of 0..12 a channel.
std::array<float, 3> block_light_color(float r, float g, float b, bool light_law);

}  // namespace client::light
