#pragma once
// The standing water in or near a block rectangle: pit lakes and, for terrain-v5, its ponds, as
// one list of discs. River segments are listed apart (river_segments_near).
#include <cstdint>
#include <vector>

#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core::worldgen::v5 {

// flavour 0 (terrain-v4): the lakes only. Otherwise (terrain-v5) the lakes, then the spring,
// side and basin ponds whose box (centre +- (radius + 8)) overlaps the inclusive rectangle; the
// order is kept, since consumers let the first disc that holds a column decide.
std::vector<LakeSite> standing_water_near(std::uint8_t flavour, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                          std::int32_t x1, std::int32_t z1);

// The terrain-v5 river segments and standing water of an inclusive rectangle.
AreaWaters v5_area_waters(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1);

}  // namespace voxel_core::worldgen::v5
