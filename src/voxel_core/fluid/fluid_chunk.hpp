#pragma once
// The fluid record of one chunk: walls, masses, which cells may still move, and the fluid world's
// chunk map with the wake, mass and border operations around it.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid_cells.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core::fluid {

inline constexpr std::uint16_t UNIT = 4096;
inline constexpr std::uint16_t DEPTH_STEP = 82;
inline constexpr std::uint8_t QUIET_LIMIT = 10;
inline constexpr std::uint32_t ROWS = CHUNK_COLUMNS;

using RowWords = std::array<std::uint32_t, ROWS>;

// Direction d is face d of FACE_STEPS: 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z.
constexpr ChunkPos offset_key(ChunkPos k, std::size_t d) {
    return {k.x + FACE_STEPS[d][0], k.y + FACE_STEPS[d][1], k.z + FACE_STEPS[d][2]};
}
constexpr BlockPos offset_pos(BlockPos p, std::size_t d) {
    return {p.x + FACE_STEPS[d][0], p.y + FACE_STEPS[d][1], p.z + FACE_STEPS[d][2]};
}

// Level 0..16 as clients see it: 16 is a film of 1..255.
constexpr std::uint8_t fluid_level(std::uint16_t mass) {
    if (mass == 0) return 0;
    if (mass < 256) return 16;
    const std::uint32_t l = mass >> 8u;
    return static_cast<std::uint8_t>(l < 15 ? l : 15);
}

// Stops the server with the invariant's wording.
[[noreturn]] void fluid_invariant_broken(const char* wording);
inline void fluid_check(bool holds, const char* wording) {
    if (!holds) fluid_invariant_broken(wording);
}

struct SolidMask {
    enum class Kind : std::uint64_t { Empty = 0, Full = 1, Bits = 2 };
    Kind kind = Kind::Empty;
    std::unique_ptr<RowWords> words;  // only for Bits

    static SolidMask empty() { return {}; }
    static SolidMask full() { return SolidMask{Kind::Full, nullptr}; }
    static SolidMask bits(const RowWords& w) { return SolidMask{Kind::Bits, std::make_unique<RowWords>(w)}; }
    // The world chunk's solid blocks.
    static SolidMask of_chunk(const Chunk& chunk);
    SolidMask clone() const { return words ? bits(*words) : SolidMask{kind, nullptr}; }

    // The wall bits of one row.
    std::uint32_t row(std::uint32_t r) const {
        switch (kind) {
            case Kind::Empty: return 0;
            case Kind::Full: return ~0u;
            default: return (*words)[r];
        }
    }
    bool wall(std::uint32_t cell) const { return ((row(cell >> 5) >> (cell & 31u)) & 1u) != 0; }
};

struct FluidActivity {
    std::array<std::uint8_t, CHUNK_CELLS> quiet{};
    RowWords active{};
    RowWords changed{};
    RowWords wake{};
    std::uint32_t active_count = 0;
};

struct OwnedWalls {
    SolidMask mask;  // always Bits: walls | owned
    RowWords owned{};
    std::uint32_t owned_count = 0;
};

struct FluidChunk {
    // What the fluid work schedule reads of every stored chunk each tick comes first, so that its
    // walk over the store touches few cache lines a chunk.
    std::unique_ptr<FluidActivity> activity;
    std::unique_ptr<OwnedWalls> owned_walls;
    std::uint8_t sealed = 0;
    // The schedule's record of the chunk: ticks it had work but was not admitted, consecutive
    // ticks without active cells (saturating), out of range at the last schedule, and its
    // compaction refused.
    std::uint8_t parked = 0;
    std::uint8_t no_compact = 0;
    std::uint32_t ticks_waited = 0;
    std::uint32_t idle_ticks = 0;
    SolidMask walls;
    // The masses in the codec's shape: dense or a shared compact payload. Its changed_rows are the
    // dirty rows, touched_faces the dirty faces, status {calm passes, compaction mark}.
    FluidCells store;

    std::array<std::uint32_t, CHUNK_SIZE>& dirty_rows() { return store.changed_rows; }
    std::uint8_t& dirty_faces() { return store.touched_faces; }
    std::uint32_t calm_passes() const { return store.status[0]; }
    std::uint32_t compaction_mark() const { return store.status[1]; }

    const SolidMask& effective_walls() const { return owned_walls ? owned_walls->mask : walls; }
    bool owned(std::uint32_t cell) const {
        return owned_walls && ((owned_walls->owned[cell >> 5] >> (cell & 31u)) & 1u) != 0;
    }
    std::uint16_t mass(std::uint32_t cell) const { return store.at(cell); }
    // Null for a compact store.
    const std::uint16_t* dense_cells() const { return store.compact ? nullptr : store.dense.data(); }

    FluidActivity& ensure_activity();
    void wake(std::uint32_t cell);
    void wake_with_neighbours(ChunkPos key, std::uint32_t cell, std::vector<BlockPos>& outside);
    std::span<std::uint16_t, CHUNK_CELLS> make_dense();
};

struct ListedChunk {
    ChunkPos key;
    std::uint8_t flags = 0;
};
inline constexpr std::uint8_t LISTED_STEPPED = 1;
inline constexpr std::uint8_t LISTED_CHANGED = 2;
inline constexpr std::uint8_t LISTED_WOKEN = 4;

// What the apply notes of a chunk whose cells changed: the changed rows (bit z of word y), and per
// face the changed bits there as the chunk across reads them: faces 0 and 1 a bit a row, faces 2
// and 3 the row word at each z, faces 4 and 5 the row word at each y.
struct ChangedCells {
    std::array<std::uint32_t, CHUNK_SIZE> rows{};
    std::array<std::array<std::uint32_t, CHUNK_SIZE>, 6> face{};
    std::uint8_t faces = 0;
};

// What the fluid records read of the server world: its loaded chunks and their generated water.
class FluidWorldChunks {
public:
    virtual ~FluidWorldChunks() = default;
    // Null when the chunk is not loaded.
    virtual const Chunk* world_chunk(ChunkPos key) const = 0;
    // The chunk's generated-water record with its column's table, or none.
    virtual std::optional<worldgen::FluidWaterView::Entry> generated_water_of(ChunkPos key) const = 0;
    // The chunk's sea flag.
    virtual bool sea_flag(ChunkPos key) const = 0;
};

// The fluid world's chunk map, its work lists and the mass the saturating writes clamped off.
class FluidWorld {
public:
    std::map<ChunkPos, FluidChunk> chunks;
    std::vector<ChunkPos> active_chunks;
    std::vector<ChunkPos> changed_keys;
    std::vector<ListedChunk> listed;
    std::vector<BlockPos> border_positions;
    // The apply's notes of the chunks it changed, kept so that their memory is reused.
    std::vector<ChangedCells> apply_notes;
    // Mass removed by clamping at 65535 less mass added by clamping at 0, so that for a closed
    // set of chunks the total before equals the total after plus this.
    std::int64_t clamped = 0;

    FluidChunk* find_chunk(ChunkPos key);
    const FluidChunk* find_chunk(ChunkPos key) const;

    void wake_at(BlockPos p);
    std::uint16_t mass_at(BlockPos p) const;
    void set_mass_at(BlockPos p, std::uint16_t mass);
    void retain_active_chunks();

    void insert_chunk(ChunkPos key, SolidMask walls);
    void ensure_chunk(const FluidWorldChunks& world, ChunkPos key);
    void wake_borders_of(ChunkPos key);

    void wake_spill_sources(BlockPos p);
    void wake_around(BlockPos p);
    void wake_open_cell_at(BlockPos p);

    // Sum of every cell mass of every record.
    std::int64_t total_mass() const;
};

// Stores clamp(cell + amount, 0, 65535) and adds to `clamped` what the clamp took (negative for
// mass the clamp at 0 made).
inline void add_clamped(std::uint16_t& cell, std::int64_t amount, std::int64_t& clamped) {
    const std::int64_t want = static_cast<std::int64_t>(cell) + amount;
    const std::int64_t stored = want < 0 ? 0 : (want > 65535 ? 65535 : want);
    clamped += want - stored;
    cell = static_cast<std::uint16_t>(stored);
}

// Moves up to `rate` into (fill) or out of (drain) the open face neighbours of p, smallest
// capacity first; out[d] is what went to direction d.
void fluid_source_step(std::array<std::int32_t, 6>& out, FluidWorld& world, BlockPos p, std::int32_t rate, bool fill);

// The river pieces crossing the given chunks, from their generated-water records: sorted, once each.
// Chunks not loaded, without generated water or without their column's table give none.
std::vector<worldgen::ReachId> reach_columns_collect(const FluidWorldChunks& world, std::span<const ChunkPos> keys);

// Reads water anywhere: a fluid record, else the generated water under the generated surface.
class FluidMassCursor {
public:
    FluidMassCursor(const FluidWorld& fluid, const FluidWorldChunks& world) : fluid_(fluid), world_(world) {}
    std::uint16_t mass_at(BlockPos p);
    // How many times a chunk was looked up (for the cache's tests).
    std::uint32_t resolves() const { return resolves_; }

private:
    const FluidWorld& fluid_;
    const FluidWorldChunks& world_;
    ChunkPos cached_key_{};
    std::int8_t cached_state_ = -1;
    const FluidChunk* record_ = nullptr;
    const Chunk* chunk_ = nullptr;
    worldgen::FluidWaterView::Entry water_{};
    std::uint32_t resolves_ = 0;
};

}  // namespace voxel_core::fluid
