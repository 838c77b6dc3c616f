#pragma once
// Tree climate of terrain-v5 columns over a layout, and the single-column tree question that
// ground cover asks.
#include <cstdint>
#include <functional>
#include <vector>

#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/structures.hpp"
#include "voxel_core/worldgen/trees.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core::worldgen::v5 {

// `s` is the blended sample of column (x, z).
TreeClimate tree_climate_at(V5Layout& layout, const V5Sample& s, std::int32_t x, std::int32_t z);

// The 44 x 44 tree climate around chunk column (cx, cz).
TreeClimateGrid tree_climate_grid_v5(V5Layout& layout, std::int32_t cx, std::int32_t cz);

// True when a column must not carry a tree (the caller's veto).
using TreeVetoFn = std::function<bool(std::int32_t x, std::int32_t z)>;

// Whether a terrain-v5 tree has its trunk on column (x, z).
bool tree_at_column(V5Layout& layout, std::uint64_t seed, const std::vector<StructureSite>& footprints,
                    std::int32_t x, std::int32_t z, const TreeVetoFn& veto);

// Some column of the 7 x 7 square around (x, z) lies near the given water: such trees take the
// near-water crown.
bool water_in_crown_square(const std::vector<RiverSegment>& segments, const std::vector<LakeSite>& lakes,
                           std::int32_t x, std::int32_t z);

// The trees of chunk column (cx, cz) as the tree-site query lists them.
std::vector<TreeSiteInfo> v5_tree_sites(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

}  // namespace voxel_core::worldgen::v5
