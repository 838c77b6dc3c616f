#pragma once
// One world column of fluid cells as the surface solver sees it: the view of a chunk column's
// fluid records, measuring a still column, taking free water out of it, and writing a column's
// mass back into its cells by the resting-water rule.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace voxel_core::fluid::surface {

inline constexpr std::int16_t NO_FLOOR = -32768;
inline constexpr std::size_t MAX_SLOTS = 64;

// The fluid records of one chunk column, layers -2..5 (null where absent).
struct TileChunks {
    std::int32_t tile_x = 0;
    std::int32_t tile_z = 0;
    std::array<FluidChunk*, COLUMN_LAYERS> layers{};

    // The record holding block y, null outside -64..191 or where absent.
    FluidChunk* at_y(std::int32_t y) const {
        const std::int32_t layer = chunk_coord_of(y);
        if (layer < MIN_CHUNK_Y || layer > MAX_CHUNK_Y) return nullptr;
        return layers[static_cast<std::size_t>(layer - MIN_CHUNK_Y)];
    }
    ChunkPos key_of_y(std::int32_t y) const { return {tile_x, chunk_coord_of(y), tile_z}; }
};

TileChunks column_chunks_keyed(FluidWorld& world, std::int32_t tile_x, std::int32_t tile_z);

inline std::uint32_t column_cell(std::int32_t x, std::int32_t y, std::int32_t z) {
    return cell_index(static_cast<std::uint32_t>(local_coord_of(x)), static_cast<std::uint32_t>(local_coord_of(y)),
                      static_cast<std::uint32_t>(local_coord_of(z)));
}

// Where surface writes report what they changed.
struct WriteLists {
    std::vector<ChunkPos> touched_chunks;
    std::vector<BlockPos> released_cells;
    // Mass a fill could not store because its column's slots were full; kept so that the mass
    // account still balances.
    std::int64_t dropped = 0;

    void touch(ChunkPos key) {
        if (touched_chunks.empty() || touched_chunks.back() != key) touched_chunks.push_back(key);
    }
};

// Marks a changed cell's row and faces; the store must already be dense.
void mark_cell_changed(FluidChunk& chunk, std::uint32_t cell);

struct ColumnMeasure {
    bool found = false;
    std::int32_t floor = 0;
    std::int32_t ceiling = 0;
    std::int32_t mass = 0;
};

inline constexpr std::uint16_t MEASURE_FREE = 1;

// The still body of water in column (x, z) found from start_y, with a free surface. In free mode
// the floor must not lie below lowest_floor; in any other mode it is pinned to stored_floor (set
// from the first floor found).
ColumnMeasure surface_column_measure(const TileChunks& view, std::int32_t x, std::int32_t z, std::int32_t start_y,
                                     std::int16_t& stored_floor, std::uint16_t mode, std::int16_t lowest_floor);

// Takes the water of the cells y in [first_y, end_y) of the column that are not owned.
std::uint32_t surface_column_drain(WriteLists& lists, const TileChunks& view, std::int32_t x, std::int32_t z,
                                   std::int32_t first_y, std::int32_t end_y);

// The mass M resting on n full cells (the full-cell count of M) spread over the slots of a column
// (floor f, ceiling t); returns the slots written. What does not fit the slots is added to
// `dropped` when given.
std::uint64_t surface_column_fill(std::int32_t f, std::int32_t t, std::int32_t mass, std::int64_t n,
                                  std::array<std::int32_t, MAX_SLOTS>& out, std::int64_t* dropped = nullptr);

// Writes a column's mass e into its cells after taking in the free water found there; walls owns
// the written cells (or releases them when off); rise extends a mirror write only as far as the
// water needs (w is the mass written last time). Returns (new mass, drained mass).
std::pair<std::uint32_t, std::uint32_t> surface_column_write(WriteLists& lists, const TileChunks& view, std::int32_t x,
                                                             std::int32_t z, std::int32_t f, std::int32_t t,
                                                             std::uint32_t e, std::int64_t guess, bool walls, bool rise,
                                                             std::int32_t w);

}  // namespace voxel_core::fluid::surface
