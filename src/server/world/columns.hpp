#pragma once
// The server's world: loaded chunks held by reference counts, the requests and load tasks
// that bring them in, and, per chunk column, the generator's results that the column's chunks
// share, computed once while any chunk of the column is loaded.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/world/chunk_requests.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/chunk_set.hpp"
#include "voxel_core/edit_marks.hpp"
#include "voxel_core/region.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"
#include "voxel_core/world/column.hpp"

namespace server::world {

using voxel_core::world::ColumnPos;

// The column generator, behind an interface so that tests can count its calls.
class ColumnGenerator {
public:
    virtual ~ColumnGenerator() = default;
    virtual ColumnHeights heights(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t cx,
                                  std::int32_t cz) = 0;
    virtual std::optional<WaterTable> water_table(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                                  std::int32_t cx, std::int32_t cz, const ColumnHeights& heights) = 0;
    virtual std::int32_t column_height(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t x,
                                       std::int32_t z) = 0;
    virtual InitialFluid water_cells(const WaterTable* table, const ColumnHeights& heights, std::int32_t cy) = 0;
};

// The world generators.
class WorldgenColumns final : public ColumnGenerator {
public:
    ColumnHeights heights(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t cx,
                          std::int32_t cz) override;
    std::optional<WaterTable> water_table(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t cx,
                                          std::int32_t cz, const ColumnHeights& heights) override;
    std::int32_t column_height(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t x,
                               std::int32_t z) override;
    InitialFluid water_cells(const WaterTable* table, const ColumnHeights& heights, std::int32_t cy) override;
};

struct RecordKey {
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int16_t c = 0;
    friend constexpr auto operator<=>(const RecordKey&, const RecordKey&) = default;
};

struct ColumnRecord {
    RecordKey key;
    std::uint8_t value = 0;
};

using ChunkSet = voxel_core::ChunkPosSet;

// A loaded chunk. Blocks are shared with tasks that read them; writers go through
// World::set_block, which copies them first when a task still holds them.
struct WorldChunk {
    std::shared_ptr<voxel_core::Chunk> chunk;
    std::vector<ColumnRecord> records;  // the river pieces the chunk's water lists
    InitialFluid fluid;                 // the chunk's generated water record
    ChunkPayload payload;               // wire payload; none until encoded, dropped by an edit
    std::uint32_t edit_stamp = 0;       // grows with every block written; 0 when loaded
    // The cells block writes changed since generation; generated water stays in the others.
    voxel_core::EditMarks edit_marks;
    std::uint16_t refs = 0;             // viewers holding the chunk
    bool dirty = false;                 // has changes that are not saved yet
    std::uint8_t water_kind = 0;        // unmaterialised water: 0 generated, 1 sea
    std::uint64_t dirty_mark = 0;       // the world's dirty count when it was last marked
    // Differs from the generated chunk (or came from a region file): saved, and never unloaded,
    // since a region file is rebuilt from the chunks held here.
    bool edited = false;
    bool clean = false;  // the fluid snapshot is current
    // The fluid cells the next region write stores beside the blocks.
    voxel_core::RegionCells fluid_snapshot;
    // The encoded record the chunk was read with; stored as it is while the blocks are unchanged.
    std::shared_ptr<const std::vector<std::uint8_t>> side_payload;
};

struct ColumnKeyHash {
    std::size_t operator()(std::uint64_t k) const noexcept { return static_cast<std::size_t>(base::splitmix64_mix(k)); }
};

struct LakeKeyHash {
    std::size_t operator()(const voxel_core::worldgen::LakeId& k) const noexcept {
        return ColumnKeyHash{}(voxel_core::world::column_key({k.first, k.second}));
    }
};

// The chunk position hash for the world's hot maps. Not noexcept on purpose: the standard
// library then keeps each node's hash code, so a find walks a bucket comparing stored codes
// instead of hashing every node it passes.
struct StoredChunkPosHash {
    std::size_t operator()(const ChunkPos& p) const { return voxel_core::ChunkPosHash{}(p); }
};

class World {
public:
    // Without a loader every chunk is generated.
    World(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::shared_ptr<ColumnGenerator> generator,
          std::shared_ptr<const ChunkLoader> loader = nullptr);

    std::uint64_t seed = 0;
    voxel_core::worldgen::WorldgenKind generator_kind{};
    std::unordered_map<ChunkPos, WorldChunk, voxel_core::ChunkPosHash> chunks;
    std::unordered_map<std::uint64_t, ColumnHeights, ColumnKeyHash> heights;
    std::unordered_map<std::uint64_t, WaterTable, ColumnKeyHash> water_tables;
    std::unordered_map<std::uint64_t, std::uint64_t, ColumnKeyHash> column_stamps;
    std::uint64_t stamp_counter = 0;
    std::map<RecordKey, std::uint8_t> stored_records;
    std::map<RecordKey, std::vector<ChunkPos>> record_index;
    // Chunks pinned by the developer control; their columns anchor the simulation levels.
    ChunkSet pinned_chunks;
    // Current lake levels; a chunk loaded later takes them over its generated ones.
    std::unordered_map<voxel_core::worldgen::LakeId, std::int16_t, LakeKeyHash> lake_levels;

    // Residency: requests waiting for a load, the queue of first requests, the columns they
    // share a generation context in, and the load tasks running.
    std::unordered_map<ChunkPos, PendingRequest, StoredChunkPosHash> pending_requests;
    std::size_t pending_peak = 0;
    std::vector<QueuedRequest> request_queue;  // a binary heap, least first
    std::uint64_t request_sequence = 0;
    bool last_request_pending = false;  // the last request found its chunk asked for, not loaded
    std::unordered_map<std::uint64_t, ColumnUsers, ColumnKeyHash> column_users;
    std::uint64_t columns_requested = 0;
    std::unordered_set<std::uint64_t, ColumnKeyHash> columns_awaiting_data;
    std::vector<RunningLoad> load_tasks;
    // Layers held back while another load makes their column's plan, in the order popped.
    std::vector<QueuedRequest> held_for_plan;
    LoadStats load_stats;
    std::shared_ptr<const ChunkLoader> loader;

    // Chunks with changes to save, and the count that orders the marks.
    ChunkSet dirty_chunks;
    std::uint64_t dirty_count = 0;
    // Regions holding a chunk changed since their last region write.
    voxel_core::RegionSet dirty_regions;

    // Caches the column unless it is cached already; handed-in data for a cached column is dropped.
    void column_data(std::int32_t cx, std::int32_t cz, std::optional<ColumnHeights> precomputed = std::nullopt,
                     std::optional<WaterTable> table = std::nullopt);
    void ensure_column(ChunkPos p, std::shared_ptr<voxel_core::Chunk> chunk, std::vector<ColumnRecord> records);
    const std::unordered_map<std::uint64_t, std::uint64_t, ColumnKeyHash>& fill_chunk_columns(ChunkPos p,
                                                                                                WorldChunk entry);
    const std::unordered_map<std::uint64_t, std::uint64_t, ColumnKeyHash>& column_cache_slot(std::int32_t cx,
                                                                                               std::int32_t cz);

    // ---- chunk access (edits, streaming, saving)

    // Null when the chunk is not loaded.
    const WorldChunk* chunk_at(ChunkPos p) const;
    // None when the block's chunk is not loaded.
    std::optional<voxel_core::BlockId> block_at(voxel_core::BlockPos p) const;
    // Writes one block of a loaded chunk: the edit stamp grows, the wire payload is dropped
    // and the chunk is marked dirty. Returns the previous id; none when the chunk is not
    // loaded (nothing is written).
    std::optional<voxel_core::BlockId> set_block(voxel_core::BlockPos p, voxel_core::BlockId id);
    // The chunk has changes to save; nothing for a chunk that is not loaded.
    void mark_chunk_dirty(ChunkPos p);
    // The save of the chunk as it was at `dirty_mark` finished. The chunk stays dirty when it
    // was marked again since; a clean chunk that no viewer holds is unloaded.
    void mark_chunk_saved(ChunkPos p, std::uint64_t dirty_mark);

    // ---- requests, loads and releases

    // One more viewer of the chunk; layers outside -2..5 are ignored. True when the request
    // queued a load, false when the chunk was loaded or asked for already.
    bool request_chunk(ChunkPos p, std::uint32_t priority);
    // One viewer less. The last viewer's release unloads a clean chunk (the column's cached
    // data goes with the column's last chunk) or withdraws a request not yet started.
    void release_chunk(ChunkPos p);
    std::optional<PendingRequest> take_pending_chunk(ChunkPos p);
    // Polls the chunk's load task; true while it has not finished.
    bool apply_chunk_load(ChunkPos p, engine::Task<LoadOutcome>& task, bool samples);
    void insert_chunk(ChunkPos p, ChunkLoad load, std::uint16_t refs);
    // The least queued request, popped; none when the queue is empty.
    std::optional<QueuedRequest> pop_request();

    const ColumnHeights* cached_heights(std::int32_t cx, std::int32_t cz) const;
    const WaterTable* cached_water_table(std::int32_t cx, std::int32_t cz) const;
    // The surface height of one block column, cached or computed alone.
    std::int32_t cached_column_info(std::int32_t x, std::int32_t z) const;

    ColumnGenerator& generator() const { return *generator_; }

private:
    void unload_chunk(ChunkPos p);
    void retry_failed_load(ChunkPos p, const base::Error& error);
    void push_request(ChunkPos p, std::uint32_t priority);

    std::shared_ptr<ColumnGenerator> generator_;
};

// Tops of one chunk column for a client: cached heights, else the generator's column heights.
std::array<std::int32_t, voxel_core::CHUNK_COLUMNS> column_tops(const World& world, std::int32_t cx, std::int32_t cz);

}  // namespace server::world
