#pragma once
// The top and filler block of a terrain-v5 column: the biome pair varied by depth of cut, slope,
// shore, desert edges, terrace steps, moss, pond rims, snow and the climate's grass and soil kinds.
#include <array>
#include <cstdint>

#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core::worldgen::v5 {

// (top, filler) of column (x, z) with sample `s`, biome `b`, ground level `level` and surface
// height `top` (the y of the top block).
std::array<std::uint16_t, 2> v5_surface_blocks(V5Layout& layout, const V5Sample& s, Biome b, double level,
                                               std::int32_t top, std::int32_t x, std::int32_t z);

// Whether (x, z) lies within 28 blocks of a river bank or within radius + 8 of a lake or pond of
// the layout's area.
bool v5_near_water(V5Layout& layout, std::int32_t x, std::int32_t z);

}  // namespace voxel_core::worldgen::v5
