#pragma once
// The published currents: every 16 ticks the surface tiles' column flows become one current byte
// per water column (direction and strength, held against flicker), and what changed since the
// last publication becomes one delta frame per chunk. A pass visits a bounded number of columns
// and resumes where the last one stopped; chunks whose currents are gone are zeroed once and then
// forgotten.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/frames.hpp"

namespace voxel_core::fluid::surface {
class SurfaceTiles;
}

namespace server::fluids {

// Wet columns a pass counts before it stops at the next tile.
inline constexpr std::uint64_t CURRENT_PASS_COLUMNS = 9499;

struct CurrentRecord {
    std::vector<std::uint8_t> payload;  // the full frame of `sent`
    voxel_core::fluid::CurrentGrid sent{};
    voxel_core::fluid::CurrentGrid hold{};  // 0, or a one-step turn's direction + 1 waiting to be seen again
    voxel_core::fluid::RowBitmap mask{};    // columns to visit next pass even when their water is gone
    std::uint64_t pass = 0;
};

struct CurrentWire {
    std::vector<voxel_core::ChunkPos> reset_chunks;
    std::vector<std::vector<std::uint8_t>> spare_buffers;
    std::vector<std::pair<std::int32_t, voxel_core::fluid::RowBitmap>> column_groups;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tile_passes;  // (previous, latest) pass per tile
    std::map<voxel_core::ChunkPos, CurrentRecord> records;
    std::map<voxel_core::ChunkPos, std::vector<std::uint8_t>> frames;
    std::uint64_t current_bytes = 0;
    std::uint64_t pass = 0;
    std::uint64_t next_tile = 0;
};

// The current byte of a flow, held: a current must reach 48 to appear, a strength holds within 16
// beyond its rounding bounds, and a one-step turn shows only when seen in two passes in a row.
std::uint8_t current_hysteresis(std::uint8_t prev, std::uint8_t next, std::int32_t vx, std::int32_t vz,
                                std::uint8_t held, std::uint8_t& hold);

// This window's frames and reset chunks dropped, their buffers kept.
void clear_current_frames(CurrentWire& wire);
// Currents of water the surface tiles do not carry (river water in cells): the columns of
// `columns` in chunk `key` flow with `v` (x, z).
struct ChunkCurrents {
    voxel_core::ChunkPos key;
    voxel_core::fluid::RowBitmap columns{};
    std::array<std::pair<std::int32_t, std::int32_t>, voxel_core::CHUNK_COLUMNS> v{};
};

// One build pass (which clears first, then expires what the tiles no longer touch). The columns
// of `more` are published beside the tiles' own, a tile's column winning where both name one.
void build_current_frames(CurrentWire& wire, const voxel_core::fluid::surface::SurfaceTiles& tiles,
                          std::span<const ChunkCurrents> more = {});
void expire_current_records(CurrentWire& wire, const voxel_core::fluid::surface::SurfaceTiles& tiles);

// The published current byte of a column, none without a record.
const CurrentRecord* current_record(const CurrentWire& wire, voxel_core::ChunkPos key);

}  // namespace server::fluids
