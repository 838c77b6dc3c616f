#pragma once
// Whether the solid blocks around a change still rest on ground: up to six floods through
// face-adjacent solid blocks, lowest block first, joined when they meet. The work of one call is
// bounded; a search that runs out keeps its exact place and goes on at the next call.
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "voxel_core/chunk.hpp"

namespace voxel_core::structure {

// What the search reads of the world: loaded blocks and the generated terrain height.
class SupportWorld {
public:
    virtual ~SupportWorld() = default;
    // None when the chunk is not loaded.
    virtual std::optional<BlockId> loaded_block_at(BlockPos p) const = 0;
    virtual std::int32_t column_height(std::int32_t x, std::int32_t z) const = 0;
};

// The six face neighbours in search order: down, +x, -x, +z, -z, up.
inline constexpr std::array<BlockPos, 6> NEIGHBOURS{
    {{0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}}};

constexpr BlockPos offset(BlockPos p, BlockPos d) { return {p.x + d.x, p.y + d.y, p.z + d.z}; }
// The search's order of cells: by layer, then x, then z.
constexpr bool yxz_less(const BlockPos& a, const BlockPos& b) {
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    return a.z < b.z;
}

inline constexpr std::int32_t AIR_FROM_Y = 192;
inline constexpr std::int32_t GROUND_BELOW_Y = -64;

enum class SupportVerdict : std::uint8_t { Undecided = 0, Supported = 1, Detached = 2 };

inline constexpr std::uint32_t NO_LABEL = 0xFFFFFFFF;
inline constexpr std::uint32_t MIXED_LABEL = 0xFFFFFFFE;

class HeightQueue {
public:
    void push(BlockPos p);
    // The last block of the lowest non-empty bucket; none when empty.
    std::optional<BlockPos> pop();
    void clear();
    std::uint64_t size() const { return count_; }

private:
    std::vector<std::vector<BlockPos>> buckets_;
    std::uint64_t lowest_ = 0;
    std::uint64_t count_ = 0;
};

struct SavedStep {
    bool present = false;
    std::uint8_t front = 0;
    BlockPos block;
    std::uint8_t neighbour = 0;
};

struct MarkedBlock {
    BlockPos pos;
    std::uint32_t set = NO_LABEL;  // NO_LABEL once cleared
};

struct SearchFront {
    std::uint32_t active = 0;
    std::uint32_t set = 0;
};

struct SupportLabel {
    bool marked = false;
    std::uint32_t set = 0;
};

struct SupportGrid {
    SavedStep saved;
    std::vector<BlockPos> seeds;
    std::array<HeightQueue, 6> queues;
    std::vector<std::uint64_t> marked_bits;  // 512 words per chunk slot
    std::vector<std::uint32_t> chunk_labels;
    std::vector<std::uint32_t> chunk_pages;
    std::vector<std::uint32_t> label_pages;  // 32768 per page
    std::unordered_map<ChunkPos, std::uint32_t, ChunkPosHash> slot_of_chunk;
    std::uint64_t slot_count = 0;
    std::uint64_t page_count = 0;
    std::vector<MarkedBlock> marked;
    std::vector<std::uint32_t> parent;
    std::vector<std::int32_t> live_fronts;
    std::vector<std::uint8_t> grounded;
    std::vector<std::uint32_t> group_index;
    std::array<SearchFront, 6> fronts{};
    std::uint64_t next_seed = 0;
    std::uint64_t cursor = 0;
    bool cleared = false;
    // The chunk slot found last: most lookups fall in the chunk of the one before.
    mutable ChunkPos last_chunk;
    mutable std::uint32_t last_slot = NO_LABEL;

    std::uint64_t visited() const { return marked.size(); }
};

// Blocks at or above 192 are air; ids 48 and above are solid.
bool support_solid(BlockId id);
// Ground of the search: below -64, or at or below the generated height of the column.
bool below_terrain(const SupportWorld& world, BlockPos p);

// Seeds sorted by (y, x, z) without duplicates; every list emptied with its capacity kept.
void reset(SupportGrid& grid, std::vector<BlockPos> seeds);
SupportVerdict support_probe(SupportGrid& grid, const SupportWorld& world, std::uint32_t budget);
SupportLabel support_label_at(const SupportGrid& grid, BlockPos p, std::optional<std::uint32_t> known_slot = {});
std::uint32_t find_support_root(SupportGrid& grid, std::uint32_t set);
std::uint32_t union_support_sets(SupportGrid& grid, std::uint32_t a, std::uint32_t b);
void mark_set_grounded(SupportGrid& grid, std::uint32_t root);
void label_support_block(SupportGrid& grid, BlockPos p, std::uint32_t set);
// Takes a block out of its set; its chunk label and page entry stay.
void clear_support_block(SupportGrid& grid, std::size_t index);

}  // namespace voxel_core::structure
