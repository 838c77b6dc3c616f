#pragma once
// The burn store: every chunk's burn marks, kept in client memory for the
// connection (an unloaded chunk keeps its marks and gets its decal back when
// it returns), rescanned on the async pool when the chunk or a fiery
// neighbour changes, and drawn as one decal mesh a chunk with the burnt decal
// material. Blast scorch and the marks a neighbour's rescan finds come in
// through add_cell.
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/fire/burnt_marks.hpp"
#include "client/render/scorch_map.hpp"
#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "engine/tasks.hpp"
#include "renderer/binding_layout.hpp"
#include "renderer/pipeline_cache.hpp"

namespace client::visuals {
struct LightClock;
}

namespace client::fire {

inline constexpr std::size_t BURN_RESCAN_LIMIT = 4;
inline constexpr std::uint64_t BURN_RECORD_BUDGET = 65536;

struct ChunkBurns {
    std::vector<BurnMark> added;  // handed in since the last rescan started
    MarkList marks = std::make_shared<const std::vector<BurnMark>>();
    std::optional<engine::Entity> decal;
};

// Component of a decal entity: the chunk it draws.
struct BurnDecal {
    ChunkPos chunk;
};

// Resource.
struct BurnStore {
    std::deque<ChunkPos> queue;
    std::vector<std::pair<ChunkPos, engine::Task<RescanResult>>> inflight;
    ChunkSet wanted, queued, busy;
    std::unordered_map<ChunkPos, ChunkBurns, voxel_core::ChunkPosHash> chunks;
    ChunkSet fire_chunks;  // mirrored chunks whose palette holds fire
    std::uint64_t records = 0;

    BurnStore() = default;
    BurnStore(BurnStore&&) = default;
    BurnStore& operator=(BurnStore&&) = default;
    // The running rescans own their inputs: a dropped store lets them finish unread.
    ~BurnStore();

    // Hands a mark to a chunk from outside a rescan and queues the chunk.
    void add_cell(ChunkPos key, const BurnMark& mark);
    void want(ChunkPos key);
    // True when no rescan of the chunk waits or runs.
    bool decals_idle(ChunkPos key) const;
    // Every mark the chunk holds, its handed-in ones included; empty for a chunk without marks.
    std::vector<BurnMark> marks_of(ChunkPos key) const;
};

// A mark as the foliage's scorch map takes it: its column, face and kind as the tags, its
// level bytes as the intensities, its block.
render::BurnSample scorch_sample(const BurnMark& m);

// Resource: the one material every decal shares.
struct BurntDecalMaterial {
    std::optional<renderer::MaterialId> handle;
};

// Resource: the GL points the binding table gave the decal material's storage buffers and the
// block albedo and ambient-occlusion arrays.
struct BurntDecalPoints {
    std::optional<std::uint32_t> occupancy, sky_levels, block_light, arm, albedo;
};

inline constexpr const char* BURNT_DECAL_PIPELINE = "fire/burnt";
// The material block (std140): the light parameters (816 bytes, the clock's running flag at
// CLOCK_Y and its pinned time after it), then the clock base and the char-look switch, then the
// chunk material's per-kind layer table (48 vec4s), by which char finds the wood's texels.
namespace burnt_block {
inline constexpr std::size_t LIGHT_PARAMS = 0, CLOCK_Y = 20, CLOCK = 816, LAYERS = 832, SIZE = 1600;
}
inline constexpr std::uint32_t BURNT_ALBEDO_BINDING = 100, BURNT_ARM_BINDING = 104;
inline constexpr std::uint32_t BURNT_OCCUPANCY_BINDING = 110, BURNT_SKY_LEVELS_BINDING = 115, BURNT_BLOCK_LIGHT_BINDING = 116;

base::Result<std::vector<renderer::BindingAssignment>> burnt_binding_table(const renderer::DeviceLimits& limits);
renderer::PipelineDesc burnt_pipeline_desc(const std::vector<renderer::BindingAssignment>& table);

// The light clock as the decals read it: running flag, pinned time in [0, 3600), clock base.
struct BurntClock {
    float running = 0.0f;
    float frozen = 0.0f;
    float epoch = 0.0f;
    friend bool operator==(const BurntClock&, const BurntClock&) = default;
};
// Resource: the clock the decal material was last given.
struct BurntClockSeen {
    std::optional<BurntClock> clock;
};
// Resource: the connection state the store last saw; 255 before the first.
struct BurnResetSeen {
    std::uint8_t state = 255;
};
BurntClock burnt_clock(const visuals::LightClock* clock, double elapsed_secs);
// The time stamp of new marks: the light clock's seconds unwrapped, 0 without a clock.
float burn_stamp(const visuals::LightClock* clock, double elapsed_secs);

// Systems, chained in this order.
void note_burn_chunks(engine::World& world);
void reset_burn_store(engine::World& world);
void update_burn_store(engine::World& world);
void spawn_burn_rescans(engine::World& world);
// Post-update: the decal material follows the light clock.
void sync_burnt_clock(engine::World& world);
// Makes the decal material once the renderer's assets exist (a no-op once made).
void create_burnt_decal_material(engine::World& world);

struct BurntPlugin {
    std::string_view name() const { return "client::fire::BurntPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
