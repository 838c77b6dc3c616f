#pragma once
// Cubic 32x32x32 chunks with palette storage and a solid mask, the chunk map and world lookups.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace voxel_core {

inline constexpr std::int32_t CHUNK_SHIFT = 5;
inline constexpr std::int32_t CHUNK_SIZE = 1 << CHUNK_SHIFT;  // 32
inline constexpr std::uint32_t CHUNK_COLUMNS = CHUNK_SIZE * CHUNK_SIZE;
inline constexpr std::uint32_t CHUNK_CELLS = CHUNK_COLUMNS * CHUNK_SIZE;
inline constexpr std::int32_t MIN_CHUNK_Y = -2;
inline constexpr std::int32_t MAX_CHUNK_Y = 5;
inline constexpr std::int32_t MIN_BLOCK_Y = MIN_CHUNK_Y * CHUNK_SIZE;            // -64
inline constexpr std::int32_t MAX_BLOCK_Y = (MAX_CHUNK_Y + 1) * CHUNK_SIZE - 1;  // 191
inline constexpr std::int32_t REGION_CHUNKS = 8;

// A world position in blocks, y up.
struct BlockPos {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    friend constexpr auto operator<=>(const BlockPos&, const BlockPos&) = default;
};

// The steps to the six face neighbours, in face order +x, -x, +y, -y, +z, -z (face d's axis is
// d / 2, its sign + for even d).
inline constexpr std::array<std::array<std::int32_t, 3>, 6> FACE_STEPS = {{
    {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1},
}};

// The (x, z) steps to the four side neighbours in a layer, in the face order of FACE_STEPS'
// sides: +x, -x, +z, -z.
inline constexpr std::array<std::array<std::int32_t, 2>, 4> SIDE_STEPS = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};

// Ordered by x, then y, then z.
struct ChunkPos {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    friend constexpr auto operator<=>(const ChunkPos&, const ChunkPos&) = default;
};

// Euclidean quotient of a chunk position by 8.
struct RegionKey {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    friend constexpr auto operator<=>(const RegionKey&, const RegionKey&) = default;
};

// A position inside one chunk, each axis 0..31.
struct LocalPos {
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    std::uint8_t z = 0;

    friend constexpr auto operator<=>(const LocalPos&, const LocalPos&) = default;
};

struct ChunkPosHash {
    std::size_t operator()(const ChunkPos& p) const noexcept {
        std::uint64_t h = static_cast<std::uint32_t>(p.x);
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(p.y);
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(p.z);
        return static_cast<std::size_t>(base::splitmix64_mix(h));
    }
};

struct RegionKeyHash {
    std::size_t operator()(const RegionKey& k) const noexcept {
        return ChunkPosHash{}(ChunkPos{k.x, k.y, k.z});
    }
};

// The chunk coordinate of a block coordinate, floor(block / 32): an arithmetic shift, which
// rounds toward negative infinity for negative values too.
template <std::signed_integral Int>
constexpr Int chunk_coord_of(Int block) {
    return block >> CHUNK_SHIFT;
}

// The coordinate inside its chunk, 0..31 for negative blocks too.
template <std::signed_integral Int>
constexpr Int local_coord_of(Int block) {
    return block & Int{CHUNK_SIZE - 1};
}

// The lowest block coordinate of a chunk coordinate.
constexpr std::int32_t chunk_origin(std::int32_t chunk) { return chunk * CHUNK_SIZE; }

constexpr ChunkPos chunk_pos_of(BlockPos p) {
    return {voxel_core::chunk_coord_of(p.x), voxel_core::chunk_coord_of(p.y),
            voxel_core::chunk_coord_of(p.z)};
}

constexpr LocalPos local_pos_of(BlockPos p) {
    return {static_cast<std::uint8_t>(voxel_core::local_coord_of(p.x)),
            static_cast<std::uint8_t>(voxel_core::local_coord_of(p.y)),
            static_cast<std::uint8_t>(voxel_core::local_coord_of(p.z))};
}

// Cell index x + z*32 + y*1024.
constexpr std::uint32_t cell_index(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x + z * CHUNK_SIZE + y * CHUNK_COLUMNS;
}
constexpr std::uint32_t cell_index(LocalPos p) { return cell_index(p.x, p.y, p.z); }

constexpr LocalPos local_pos_of_cell(std::uint32_t index) {
    constexpr std::uint32_t low = CHUNK_SIZE - 1;
    return {static_cast<std::uint8_t>(index & low), static_cast<std::uint8_t>((index >> (2 * CHUNK_SHIFT)) & low),
            static_cast<std::uint8_t>((index >> CHUNK_SHIFT) & low)};
}

// Column index x + z*32.
constexpr std::uint32_t column_index(std::uint32_t x, std::uint32_t z) { return x + z * CHUNK_SIZE; }

constexpr RegionKey region_key_of(ChunkPos c) {
    return {base::floor_div(c.x, REGION_CHUNKS), base::floor_div(c.y, REGION_CHUNKS),
            base::floor_div(c.z, REGION_CHUNKS)};
}

// The block position of a chunk's local cell.
constexpr BlockPos block_pos_of(ChunkPos c, LocalPos l) {
    return {c.x * CHUNK_SIZE + l.x, c.y * CHUNK_SIZE + l.y, c.z * CHUNK_SIZE + l.z};
}

enum class SolidMaskKind : std::uint8_t { AllEmpty, AllSolid, Mixed };

// One chunk's block ids as a palette plus bit-packed indices, with a solid mask beside them.
class Chunk {
public:
    // All cells `air`.
    Chunk();
    // All cells `id` (bits 0).
    explicit Chunk(BlockId id);

    const std::vector<BlockId>& palette() const { return palette_; }
    std::uint8_t bits() const { return bits_; }
    const std::vector<std::uint64_t>& words() const { return words_; }

    SolidMaskKind solid_kind() const { return solid_kind_; }
    // 1024 words (bit x of word z + y*32) when mixed, else empty.
    std::span<const std::uint32_t> solid_words() const { return solid_mask_; }

    std::uint32_t palette_index(std::uint32_t cell) const {
        if (bits_ == 0) {
            return 0;
        }
        const std::uint32_t bit = cell * bits_;
        const std::uint64_t mask = (1ULL << bits_) - 1;
        return static_cast<std::uint32_t>((words_[bit >> 6] >> (bit & 63u)) & mask);
    }
    BlockId block_at(std::uint32_t cell) const { return palette_[palette_index(cell)]; }
    BlockId block_at(LocalPos p) const { return block_at(cell_index(p)); }

    bool solid_at(std::uint32_t cell) const {
        switch (solid_kind_) {
            case SolidMaskKind::AllEmpty:
                return false;
            case SolidMaskKind::AllSolid:
                return true;
            case SolidMaskKind::Mixed:
                break;
        }
        return ((solid_mask_[cell >> 5] >> (cell & 31u)) & 1u) != 0;
    }
    bool solid_at(LocalPos p) const { return solid_at(cell_index(p)); }

    friend bool operator==(const Chunk& a, const Chunk& b);

private:
    friend Chunk chunk_from_parts(std::vector<BlockId> palette, std::uint8_t bits,
                                  std::vector<std::uint64_t> words);
    friend BlockId chunk_set_block(Chunk& chunk, std::uint32_t cell, BlockId id);

    std::vector<BlockId> palette_;
    std::vector<std::uint64_t> words_;
    std::vector<std::uint32_t> solid_mask_;
    std::uint8_t bits_ = 0;
    SolidMaskKind solid_kind_ = SolidMaskKind::AllEmpty;
};

// Takes the parts as they are (the caller has checked them: palette not empty and at most
// 2^bits long, bits in {0,1,2,4,8,16}, 512*bits words, every index below the palette length)
// and computes the solid mask.
Chunk chunk_from_parts(std::vector<BlockId> palette, std::uint8_t bits, std::vector<std::uint64_t> words);

// Writes one cell and returns the previous id; an id with the top bit set writes nothing.
BlockId chunk_set_block(Chunk& chunk, std::uint32_t cell, BlockId id);
inline BlockId chunk_set_block(Chunk& chunk, LocalPos p, BlockId id) {
    return chunk_set_block(chunk, cell_index(p), id);
}

// All 32768 palette indices, lowest bits first in each word (zeros for bits 0).
std::vector<std::uint16_t> unpack_indices(std::uint8_t bits, std::span<const std::uint64_t> words);
void unpack_indices(std::uint8_t bits, std::span<const std::uint64_t> words,
                    std::span<std::uint16_t, CHUNK_CELLS> out);

struct CompactedParts {
    std::vector<BlockId> palette;  // sorted, no duplicates, only ids in use
    std::uint8_t bits = 0;
    std::vector<std::uint64_t> words;
};

// Rebuilds minimal storage; every index must be below palette.size().
CompactedParts palette_compact(std::span<const BlockId> palette, std::span<const std::uint16_t> indices);

// Smallest bits of {0,1,2,4,8,16} that hold `count` palette entries.
std::uint8_t bits_for_palette(std::size_t count);

// Packs indices (32768 of them) at `bits` per index, lowest bits first.
std::vector<std::uint64_t> pack_indices(std::uint8_t bits, std::span<const std::uint16_t> indices);

// Copy-on-write: clones the chunk first when someone else (a worker task) still holds it.
Chunk& make_chunk_mut(std::shared_ptr<Chunk>& chunk);

struct ChunkEntry {
    std::shared_ptr<Chunk> chunk;
    bool changed = false;
    std::uint64_t clean_stamp = 0;
};

using ChunkMap = std::unordered_map<ChunkPos, ChunkEntry, ChunkPosHash>;
using RegionSet = std::unordered_set<RegionKey, RegionKeyHash>;

// The loaded chunks and the regions changed since they were last saved.
struct ChunkWorld {
    ChunkMap chunks;
    RegionSet dirty_regions;
};

// None when the position's chunk is not loaded.
std::optional<BlockId> world_block_at(const ChunkMap& chunks, BlockPos p);

// Solid below the world, empty above it, solid where no chunk is loaded.
bool world_solid_at(const ChunkMap& chunks, BlockPos p);

// Sets the entry's changed flag, clears its clean stamp and records its region as dirty;
// nothing for a chunk that is not loaded.
void mark_chunk_dirty(ChunkWorld& world, ChunkPos pos);

// A one-chunk cache over a chunk map; misses are cached too. The map must outlive the
// cursor and not change while it is used.
struct ChunkCursor {
    const ChunkMap* chunks = nullptr;
    bool valid = false;
    ChunkPos last{};
    const Chunk* chunk = nullptr;

    explicit ChunkCursor(const ChunkMap& map) : chunks(&map) {}
};

// Null when not loaded.
const Chunk* cursor_chunk_at(ChunkCursor& cursor, BlockPos p);
std::optional<BlockId> cursor_block_at(ChunkCursor& cursor, BlockPos p);

// The 8 per-chunk records of one chunk column, layers -2..5.
inline constexpr std::size_t COLUMN_LAYERS = static_cast<std::size_t>(MAX_CHUNK_Y - MIN_CHUNK_Y + 1);

template <typename Record>
using ColumnRecordMap = std::map<ChunkPos, std::remove_const_t<Record>>;

// A cursor over the records of one chunk column, from a preset array or an ordered map.
// Record may be const-qualified for read-only walks.
template <typename Record>
class ColumnChunks {
public:
    using MapType = std::conditional_t<std::is_const_v<Record>, const ColumnRecordMap<Record>,
                                       ColumnRecordMap<Record>>;

    // x and z in blocks; layers[i] is layer i - 2, null where absent.
    ColumnChunks(std::int32_t x, std::int32_t z, std::array<Record*, COLUMN_LAYERS> layers)
        : x_(x), z_(z), preset_(layers) {}
    ColumnChunks(std::int32_t x, std::int32_t z, MapType& map) : x_(x), z_(z), map_(&map) {}

    std::int32_t x() const { return x_; }
    std::int32_t z() const { return z_; }

    // The record of height y and the cell index of (x, y, z) in it; none where absent.
    std::optional<std::pair<Record*, std::uint32_t>> at_y(std::int32_t y) {
        const std::int32_t layer = chunk_coord_of(y);
        if (!cached_ || layer != cached_layer_) {
            cached_record_ = lookup(layer);
            cached_layer_ = layer;
            cached_ = true;
        }
        if (cached_record_ == nullptr) {
            return std::nullopt;
        }
        const auto idx = cell_index(static_cast<std::uint32_t>(local_coord_of(x_)),
                                    static_cast<std::uint32_t>(local_coord_of(y)),
                                    static_cast<std::uint32_t>(local_coord_of(z_)));
        return std::pair<Record*, std::uint32_t>{cached_record_, idx};
    }

private:
    Record* lookup(std::int32_t layer) {
        if (map_ == nullptr) {
            if (layer < MIN_CHUNK_Y || layer > MAX_CHUNK_Y) {
                return nullptr;
            }
            return preset_[static_cast<std::size_t>(layer - MIN_CHUNK_Y)];
        }
        auto it = map_->find(ChunkPos{chunk_coord_of(x_), layer, chunk_coord_of(z_)});
        return it == map_->end() ? nullptr : &it->second;
    }

    std::int32_t x_;
    std::int32_t z_;
    std::array<Record*, COLUMN_LAYERS> preset_{};
    MapType* map_ = nullptr;
    bool cached_ = false;
    std::int32_t cached_layer_ = 0;
    Record* cached_record_ = nullptr;
};

template <typename Record>
std::optional<std::pair<Record*, std::uint32_t>> column_chunk_at_y(ColumnChunks<Record>& column, std::int32_t y) {
    return column.at_y(y);
}

}  // namespace voxel_core
