#pragma once
// Generated water in fluid chunks: placing a chunk's generated water, clamping a face to the
// neighbour's generated level, one cell's target; face scans and levels from stage volumes.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core::fluid {

// Local heights [lo, hi] of a column's generated water in the record's chunk; empty when hi < lo.
struct GeneratedSpan {
    std::int32_t lo = 0;
    std::int32_t hi = -1;
    bool empty() const { return hi < lo; }
    bool holds(std::int32_t y) const { return y >= lo && y <= hi; }
};
GeneratedSpan generated_span(const worldgen::GeneratedWater& record, std::uint32_t column);

// 4096 + 82 (level - height), clamped to a cell mass.
std::uint16_t generated_mass(std::int32_t level, std::int32_t height);

// The cell `k` of face layer d (0..1023 in face order), and the cell across the face.
std::uint32_t face_cell(std::size_t d, std::uint32_t k);
std::uint32_t across_face(std::size_t d, std::uint32_t cell);

std::int64_t place_generated(FluidWorld& world, ChunkPos key, SolidMask mask, const worldgen::GeneratedWater& record,
                             const worldgen::WaterTable& table);

// (added, removed).
std::pair<std::int64_t, std::int64_t> sea_level_clamp(FluidWorld& world, ChunkPos key, std::size_t d,
                                                      const SolidMask& neighbour_walls,
                                                      const worldgen::GeneratedWater& neighbour_record,
                                                      const worldgen::WaterTable& neighbour_table,
                                                      std::vector<BlockPos>& outside);
std::pair<std::uint16_t, std::uint16_t> sea_cell_target(FluidChunk& chunk, ChunkPos key, const worldgen::GeneratedWater& record,
                                                        const worldgen::WaterTable& table, std::uint32_t cell,
                                                        std::vector<BlockPos>& outside);

bool fluid_face_scan(std::size_t d, const FluidCells& own, const SolidMask& neighbour_walls,
                     const worldgen::GeneratedWater* neighbour_record);
std::pair<bool, std::uint32_t> generated_face_outflow(std::size_t d, const FluidCells& own, const SolidMask& neighbour_walls,
                                                      const worldgen::GeneratedWater& neighbour_record,
                                                      const worldgen::WaterTable& neighbour_table);
// Whether water on the face reaches an open cell of the neighbour whose column holds no generated
// water at all: ground that no lake, river or sea of the neighbour's takes the water onto.
bool generated_face_reaches_dry(std::size_t d, const FluidCells& own, const SolidMask& neighbour_walls,
                                const worldgen::GeneratedWater& neighbour_record, const worldgen::WaterTable& neighbour_table);

// 0 the current enters through the face, 1 it leaves, 2 neither.
std::uint8_t face_axis_side(std::uint8_t flow, std::int32_t nx, std::int32_t nz);
std::int32_t stage_level(std::span<const std::int64_t> table, std::int64_t volume, std::int16_t top);
std::int32_t reach_head_rule(std::span<const std::int64_t> table, std::int64_t volume, std::int32_t top, std::int32_t floor);

}  // namespace voxel_core::fluid
