#pragma once
// Sky light on the client: for every complete chunk column the heights where
// its solid blocks end, for every chunk its sky level per block, computed on
// the async compute pool unless the chunk is wholly open sky or wholly out of
// the sky's reach, kept in 8192 GPU slots (stored as 15 − level, so an unwritten
// slot reads as open sky) of which at most 64 are written a frame.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "client/light/light_pages.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/light/sky_light.hpp"

namespace client::light {

inline constexpr std::size_t SKY_WORDS = 4096;
inline constexpr std::size_t SKY_SLOT_BYTES = SKY_WORDS * 4;
inline constexpr std::size_t SKY_WRITES_PER_FRAME = 64;
inline constexpr std::int16_t NO_SOLID_HEIGHT = -64;
inline constexpr std::int16_t NO_COLUMN_HEIGHT = 32767;

using SkyWords = std::array<std::uint32_t, SKY_WORDS>;
// Word (y·32 + z)·4 + x/8, nibble x mod 8 lowest first.
struct SkyFull {};
struct SkyDark {};
using SkyData = std::variant<SkyFull, SkyDark, std::shared_ptr<const SkyWords>>;

using ColumnHeights = voxel_core::light::ColumnTopTable;
using SharedHeights = std::shared_ptr<const ColumnHeights>;

struct ColumnPos {
    std::int32_t x = 0, z = 0;
    friend bool operator==(ColumnPos, ColumnPos) = default;
};
struct ColumnPosHash {
    std::size_t operator()(ColumnPos c) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t(std::uint32_t(c.x)) << 32) | std::uint32_t(c.z));
    }
};

// The eight chunks of layers -2..5 of a column; none unless all are in the mirror.
std::optional<std::array<const voxel_core::Chunk*, 8>> column_chunks(const game::mirror::ClientWorld& mirror, ColumnPos c);

// World y of the highest solid block + 1 of each block column over layers -2..5 (-64 without one).
ColumnHeights column_heights(const std::array<const voxel_core::Chunk*, 8>& layers);

class ChunkSlots {
public:
    void claim(ChunkPos c);
    void release(ChunkPos c);
    void queue_slot_write(ChunkPos c, SkyData data);
    void drain(std::vector<std::pair<std::uint64_t, SkyData>>& out);
    std::size_t pending() const { return order_.size(); }
    // Whether a whole write of the chunk's slot waits in the queue.
    bool write_waits(ChunkPos c) const;
    // The chunk's slot, for words written over what the GPU holds; none when the chunk holds no
    // slot or a whole write of it waits (that write must carry the words instead).
    std::optional<std::uint32_t> slot_for_words(ChunkPos c);
    bool nondefault(std::uint32_t slot) const { return nondefault_[slot]; }

private:
    struct Record {
        bool used = false;
        ChunkPos pos;
    };
    std::deque<std::uint64_t> order_;
    std::vector<Record> records_ = std::vector<Record>(LIGHT_SLOTS);
    std::vector<bool> nondefault_ = std::vector<bool>(LIGHT_SLOTS, false);
    std::unordered_map<std::uint64_t, SkyData> writes_;
};

struct SkyJob {
    SharedChunk chunk;
    std::array<SharedHeights, 9> heights;  // x fastest, then z; the chunk's own column fifth
    std::array<SharedChunk, 26> neighbours;
    std::uint64_t version = 0;
};
struct SkyScratch {
    voxel_core::light::SkyFloodScratch flood{};
};
struct SkyResult {
    std::uint64_t version = 0;
    std::shared_ptr<const SkyWords> words;
};
SkyResult sky_job(ChunkPos pos, SkyJob job, SkyScratch& scratch);
using SkyJobPool = JobPool<SkyJob, SkyResult, SkyScratch>;
// A chunk's levels (a nibble a cell, the low one first) as its slot's words.
std::shared_ptr<SkyWords> sky_words_of(std::span<const std::uint8_t, SKY_SLOT_BYTES> levels);

// Resource.
struct SkyLight {
    explicit SkyLight(engine::TaskPool* pool = nullptr) : jobs(sky_job, pool) {}

    std::vector<ChunkPos> pending;
    SkyJobPool jobs;
    ChunkSlots slots;
    std::unordered_map<ColumnPos, SharedHeights, ColumnPosHash> columns;
    SharedHeights no_column = [] {
        auto h = std::make_shared<ColumnHeights>();
        h->fill(NO_COLUMN_HEIGHT);
        return SharedHeights(std::move(h));
    }();
    std::unordered_map<ChunkPos, bool, voxel_core::ChunkPosHash> dark;
    ChunkSet dark_changed;
    std::unordered_map<ChunkPos, std::uint64_t, voxel_core::ChunkPosHash> lit_masks;
    // Raised when a chunk's sky was worked out here in place: a job already running for it
    // carries the older number and its result is dropped.
    std::unordered_map<ChunkPos, std::uint64_t, voxel_core::ChunkPosHash> versions;
    std::uint64_t seq = 0;

    // The viewer: its block when its level was last worked out, that level, its sky factor
    // ((level / 15)^10, 1 in open sky) and whether no sub-block around it has sky light.
    std::optional<voxel_core::BlockPos> viewer;
    bool near_viewer = false;
    std::uint8_t viewer_level = 15;
    float viewer_sky = 1.0f;
    bool viewer_buried = false;
    std::unique_ptr<voxel_core::light::SkyQueryState> probe = std::make_unique<voxel_core::light::SkyQueryState>();

    // Nine arrays around a column, or none while one of them is partly loaded.
    std::optional<std::array<SharedHeights, 9>> gather_column_heights(const game::mirror::ClientWorld& mirror,
                                                                      ColumnPos c) const;
    void apply_sky_result(ChunkPos c, SkyData d);
    // The lit mask and darkness of a chunk whose words are written as they are.
    void note_sky_outcome(ChunkPos c, const SkyData& d);
};

// Words of one slot written over what the GPU holds: word[k] (levels, before 15 − level) at words[k].
struct SkyWordWrite {
    std::uint32_t slot = 0;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> levels;
};

// Resource: the slot writes handed to the GPU this frame (at most 64), then the words written in place.
struct SkyWrites {
    std::vector<std::pair<std::uint64_t, SkyData>> writes;
    std::vector<SkyWordWrite> words;
};

// A slot write's words as storage writes: (offset, bytes), words that follow one another merged.
std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> sky_word_bytes(const SkyWordWrite& w);

// Full, Dark, or the words: the quick classification before a job.
enum class SkyClass : std::uint8_t { Full, Dark, Job };
SkyClass classify_sky_chunk(std::int32_t y, const std::array<SharedHeights, 9>& heights);

// The layers a change of column heights can reach; none when no height changed.
std::optional<std::pair<std::int32_t, std::int32_t>> changed_layer_range(const ColumnHeights& old, const ColumnHeights& fresh);

// The lit-mask bit of each 8 x 8 x 8 sub-block with some sky light.
std::uint64_t sky_lit_mask(const SkyData& d);

// The bytes of one slot write: 15 − level in every nibble.
std::vector<std::uint8_t> sky_slot_bytes(const SkyData& d);

struct LightEditing;

// The frame's sky work; the chunks `edits` relit in place this frame are not flooded again, their
// words written over the slots instead.
void run_sky_jobs(SkyLight& sky, SkyWrites& writes, const game::mirror::ClientWorld& mirror,
                  std::span<const game::mirror::ChunkEvent> events, const LightEditing* edits = nullptr);
void run_ao_jobs(engine::World& world);

// The sky level of a world block by the local flood, 15 while its columns' heights are unknown.
std::uint8_t viewer_sky_level(SkyLight& sky, const game::mirror::ClientWorld& mirror, voxel_core::BlockPos b);
// (level / 15)^10, and 1 at level 15.
float sky_factor(std::uint8_t level);
// Whether a chunk and every in-world neighbour is dark (below the world counts as dark).
bool chunk_sun_dark(const SkyLight& sky, ChunkPos c);
// The viewer's level, factor and buried flag for a camera translation.
void update_viewer(SkyLight& sky, const game::mirror::ClientWorld& mirror, glm::vec3 camera);

void mark_sun_dark_chunks(engine::World& world);
void update_viewer_sky(engine::World& world);
void upload_sky_slots(engine::World& world);

struct SkyPlugin {
    std::string_view name() const { return "client::light::SkyPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::light
