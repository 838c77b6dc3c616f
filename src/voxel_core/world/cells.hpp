#pragma once
// The questions the simulation asks of the world many times per tick: solid cells in boxes,
// rows and columns, fall depth, chunk coverage, nearest points. Only sort_dedup_cells allocates.
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "voxel_core/chunk.hpp"

namespace voxel_core::world {

// Inclusive on every axis; an axis with max < min is empty.
struct IntBox {
    BlockPos min{};
    BlockPos max{};
};

struct FloatBox {
    float min_x = 0, min_y = 0, min_z = 0;
    float max_x = 0, max_y = 0, max_z = 0;
};

struct Vec3f {
    float x = 0, y = 0, z = 0;
};

// The cells a float box overlaps: floor(min) .. ceil(max) - 1.
IntBox cell_box_of(const FloatBox& box);

// Resumable walk over an integer box, y outer, z middle, x inner, each ascending.
class BoxCursor {
public:
    explicit BoxCursor(IntBox box);
    std::optional<BlockPos> next();

private:
    IntBox box_;
    std::int64_t x_, y_, z_;
    bool done_;
};

// The chunk positions of a float box: chunk of floor(min) .. chunk of ceil(max), inclusive.
BoxCursor chunk_box_of(const FloatBox& box);

template <typename Pred>
bool any_cell_in_box(std::span<const IntBox> boxes, Pred&& pred) {
    for (const IntBox& b : boxes) {
        BoxCursor cur(b);
        while (auto p = cur.next()) {
            if (pred(*p)) {
                return true;
            }
        }
    }
    return false;
}

template <typename Pred>
std::optional<BlockPos> first_cell_in_box_where(const ChunkMap& chunks, IntBox box, Pred&& pred) {
    BoxCursor cur(box);
    while (auto p = cur.next()) {
        if (pred(world_solid_at(chunks, *p))) {
            return p;
        }
    }
    return std::nullopt;
}

using ChunkSet = std::unordered_set<ChunkPos, ChunkPosHash>;

struct BlockPosHash {
    std::size_t operator()(const BlockPos& p) const noexcept { return ChunkPosHash{}(ChunkPos{p.x, p.y, p.z}); }
};
using CellSet = std::unordered_set<BlockPos, BlockPosHash>;

bool box_chunks_missing(BoxCursor chunks_of_box, const ChunkSet& wanted, const ChunkMap& chunks);

// Walks (x, top - i, z) for i = a..=b, skipping excluded cells; level(p) is the fluid level.
template <typename Level>
bool column_has_fluid(BlockPos top, std::int32_t a, std::int32_t b, const CellSet* excluded, Level&& level) {
    for (std::int64_t i = a; i <= b; ++i) {
        const std::int64_t y = static_cast<std::int64_t>(top.y) - i;
        if (y < INT32_MIN || y > INT32_MAX) {
            continue;
        }
        const BlockPos p{top.x, static_cast<std::int32_t>(y), top.z};
        if (excluded != nullptr && excluded->contains(p)) {
            continue;
        }
        if (level(p) != 0) {
            return true;
        }
    }
    return false;
}

// A falling group: its bounding box and its cells sorted by (y, x, z).
struct FallingGroup {
    IntBox bounds;
    std::span<const BlockPos> cells;
};

// Free cells directly below `start`, up to n; the group never blocks itself.
std::int32_t free_depth_below(const ChunkMap& chunks, std::int32_t n, BlockPos start, const FallingGroup& group);

bool rect_has_solid(const ChunkMap& chunks, std::int32_t y, float x0, float x1, float z0, float z1);

// True when a solid cell of the row (x0..=x1, y, z) has a unit cube strictly inside the sphere's reach.
bool row_touches_solid(const ChunkMap& chunks, std::int32_t x0, std::int32_t x1, std::int32_t y, std::int32_t z,
                       Vec3f centre, float radius);

bool block_is_loose_at(const ChunkMap& chunks, BlockPos p);
// False where no chunk is loaded (unlike world_solid_at).
bool cursor_solid_at(ChunkCursor& cursor, BlockPos p);
std::optional<BlockId> block_at_if_chunk_known(const ChunkMap& chunks, const ChunkSet& known, BlockPos p);
// The next cell of the box with the id debris is built from: solid non-loose kinds keep their id,
// anything else (or an unloaded chunk) gives 1.
std::optional<std::pair<BlockPos, BlockId>> next_box_cell_kind(BoxCursor& cursor, const ChunkMap& chunks);
bool column_mask_exposed(const Chunk& chunk, LocalPos p);

float distance_to_box(Vec3f p, const FloatBox& box);

// The owner's cells sorted by (x, y, z) without duplicates, in the owner's former storage; the
// owner takes over the spare's storage, emptied, so the next round gathers without allocating.
std::vector<BlockPos> sort_dedup_cells(std::vector<BlockPos>& owner, std::vector<BlockPos>& spare);

struct DiscOffset {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int64_t distance_sq = 0;
    friend bool operator==(const DiscOffset&, const DiscOffset&) = default;
};

// Offsets with x^2 + z^2 <= R^2, x outer, z inner; R is read afresh at each step.
class DiscCursor {
public:
    DiscCursor(const std::int32_t& radius, std::int32_t x_first, std::int32_t x_last);
    std::optional<DiscOffset> next();

private:
    const std::int32_t* radius_;
    std::int64_t x_;
    std::int64_t x_last_;
    std::int64_t z_;
    bool row_started_ = false;
};

// Low 4 bits: strength in quarter blocks; high 4 bits: direction in steps of 22.5 degrees.
bool add_current_push(Vec3f& velocity, std::uint8_t current, float scale);

}  // namespace voxel_core::world
