#pragma once
// Single terrain-v5 columns over a layout: blended sample, biome and integer surface height,
// the shaped surface of mountain columns and the structure site test's view of a column.
#include <cstdint>
#include <optional>

#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/structures.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen::v5 {

// The lattice samples of a layout as the climate blend asks for them.
V5LatticeFn layout_lattice(V5Layout& layout);

struct V5ColumnHeight {
    V5Sample sample;
    Biome biome = Biome::Ocean;
    std::int32_t height = 0;
};
V5ColumnHeight climate_column_height(V5Layout& layout, std::uint64_t seed, std::int32_t x, std::int32_t z);

// The density profile of a column of a shaped biome whose nine nearest lattice levels and own
// level all reach 70; none when the column keeps the flat surface.
std::optional<ColumnProfile> v5_shaped_profile(V5Layout& layout, std::uint64_t seed, std::int32_t x, std::int32_t z,
                                               Biome biome, double level);

// Integer surface of an unshaped column: the floor of the level, raised by the desert cover.
std::int32_t v5_flat_top(V5Layout& layout, Biome biome, double level, std::int32_t x, std::int32_t z);

// Height, top block and biome of a dry column.
V3Column climate_column_surface(V5Layout& layout, std::uint64_t seed, std::int32_t x, std::int32_t z);

// The column sample with rivers, lakes and ponds cut in (lists of the layout's area).
ColumnSample water_shaped_column(V5Layout& layout, const std::vector<RiverSegment>& segments,
                                 const std::vector<LakeSite>& lakes, std::int32_t x, std::int32_t z);

// The river segments and standing water of the layout's area, listed on first use.
const AreaWaters& layout_area_waters(V5Layout& layout);

// Height and biome of footprint columns for the structure site test.
SiteColumnFn v5_site_column(V5Layout& layout, std::uint64_t seed);

}  // namespace voxel_core::worldgen::v5
