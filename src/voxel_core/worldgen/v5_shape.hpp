#pragma once
// Terrain cells: the 1536-block regions that carry plains, hills, lowland, plateaus or mountain
// ranges, and the terrain stage that blends their shape parameters into a column sample.
#include <cstdint>

#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/v5_cells.hpp"

namespace voxel_core::worldgen::v5 {

enum class TerrainKind : std::uint8_t { Plains = 0, Hills = 1, Lowland = 2, Plateau = 3, Mountains = 4 };

struct TerrainCell {
    CellPoint point;
    std::int64_t dir_x = 0;  // ridge direction of mountain ranges
    std::int64_t dir_z = 0;
    double r = 0;            // the cell's own position within each parameter range
    TerrainKind kind = TerrainKind::Plains;
};

// Kind of a cell from its seeded 3 x 3 block.
TerrainKind terrain_kind_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz);
TerrainCell terrain_cell_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz);

// Ridged noise aligned with the cell's direction, in [0, 1]; (x, z) the unwarped column.
double ridged(std::uint64_t seed, const TerrainCell& cell, double x, double z);

using worldgen::TerrainFields;

struct V5Layout;

// Fields 0 to 6 of the sample of column (x, z) whose warped column is (wx, wz).
TerrainFields terrain_stage(const V5Layout& layout, std::int32_t x, std::int32_t z, std::int64_t wx, std::int64_t wz,
                            double continental);

}  // namespace voxel_core::worldgen::v5
