#pragma once
// Column ownership: which columns the surface solver takes over from the cell model, the budgeted
// resumable pass that finds them still, the claim that owns their cells, and the releases that
// hand them back.
#include <cstdint>
#include <optional>
#include <utility>

#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/surface/state.hpp"

namespace voxel_core::fluid::surface {

inline constexpr std::uint64_t OWN_PASS_BUDGET = 4096;
inline constexpr std::uint8_t CLAIM_SCANS = 16;

std::optional<ColumnOwner> column_owner(const TileLakeRecord* lake, const worldgen::WaterTable& table, std::uint32_t c);

// Per column the lake current (x, z) from the generator's stream function at the column corners:
// the river reaches' for terrain-v4 and terrain-v5, the flat river's bands, else none.
std::unique_ptr<std::array<std::pair<std::int32_t, std::int32_t>, TILE_COLUMNS>> lake_flow_field(
    const LakeGenerator& generator, std::int32_t tile_x, std::int32_t tile_z);

// Bit k: layer k - 2 has a fluid record; bit 8 + k: that record is sealed.
std::uint32_t chunk_signature(const TileChunks& view);

bool tile_settled(SurfaceOwnState& state, FluidWorld& world, std::int32_t tile_x, std::int32_t tile_z);

void surface_own_scan_tile(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, std::int32_t tile_x,
                           std::int32_t tile_z, const worldgen::WaterTable& table, std::optional<LakeGenerator> generator);

// Examines candidate columns from `start` until the tile ends or `budget_used` reaches the own-pass
// budget; returns (next column, budget used). 1024 means the tile is finished.
std::pair<std::uint64_t, std::uint64_t> surface_own_pass(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles,
                                                         std::int32_t tile_x, std::int32_t tile_z,
                                                         const worldgen::WaterTable& table, std::uint64_t start,
                                                         std::uint64_t budget_used);

TileOwnership& surface_claim_column(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, std::int32_t tile_x,
                                    std::int32_t tile_z, std::uint32_t c, std::int32_t floor, std::int32_t ceiling,
                                    std::optional<RiverColumn> lake_target);

void surface_disown_column(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, std::uint32_t slot,
                           std::int32_t tile_x, std::int32_t tile_z, std::uint32_t c);
// Releases the live columns of the 3 x 3 around (x, z) whose span holds y (bounds inclusive).
void surface_disown_around(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, BlockPos p);
// Releases the live columns of the chunk column that reach into the chunk's layer.
void surface_disown_chunk(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, ChunkPos key);
// The tile slot whose live column reaches into the chunk, which compaction must leave alone.
std::optional<std::uint32_t> compact_column_owner(const SurfaceTiles& tiles, ChunkPos key);

void wake_cell_and_neighbours(FluidWorld& world, BlockPos p);

}  // namespace voxel_core::fluid::surface
