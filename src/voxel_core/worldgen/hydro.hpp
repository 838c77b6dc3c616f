#pragma once
// Water volume tables of generated lakes and river reaches: how much water a body holds at each
// surface height, from the generated terrain alone.
#include <cstdint>
#include <vector>

#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen {

// Mass of the cells y = bottom..top under a surface at s: each counts 4096 + 82 (s - y).
std::uint64_t water_cells_mass(std::int64_t bottom, std::int64_t top, std::int64_t s);

// depth + 1 entries; entry n is the lake's mass in the chunk with its surface at level - n.
std::vector<std::uint64_t> lake_chunk_masses(const LakeSite& lake, std::uint64_t seed, WorldgenKind kind,
                                             std::int32_t cx, std::int32_t cy, std::int32_t cz);

// Entry k: the reach's mass in the chunk column with each member's surface at its level + 1 - k.
std::vector<std::uint64_t> reach_volume_curve(const WaterTable& table, const ColumnHeights& heights, const ReachId& id);

struct ReachVolumeColumn {
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    std::vector<std::uint64_t> curve;
};

struct ReachVolume {
    ReachId reach;
    std::vector<std::uint64_t> totals;
    std::vector<ReachVolumeColumn> columns;
    float micros = 0;
};

std::vector<ReachVolume> reach_volume_tables(std::uint64_t seed, WorldgenKind kind, const std::vector<ReachId>& reaches);

}  // namespace voxel_core::worldgen
