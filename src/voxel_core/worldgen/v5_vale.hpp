#pragma once
// Vales: the ground near rivers and pit lakes bent toward their banks, as one sink per column.
#include <array>
#include <cstdint>
#include <optional>

#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/v5_cells.hpp"

namespace voxel_core::worldgen::v5 {

// Everything of the river network that can reach one 384-block cell: the segment that starts at
// its node, the segments of the +x, -x, +z, -z neighbours that end inside it, and its pit lake.
struct ValeCell {
    std::array<std::optional<RiverSegment>, 5> segments{};
    std::optional<LakeSite> lake;
};

// The lazily built vale cells of a layout's area; empty (no cells) when the area is too large.
using ValeTable = CellTable<std::optional<ValeCell>>;

inline constexpr std::int64_t VALE_TABLE_LIMIT = 4096;

ValeTable vale_table_for(std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1);

ValeCell vale_cell_build(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// The sink of column (x, z) from one vale cell, given the column's own sample (sink still 0).
// Positive lowers the ground, negative raises it.
double vale_sink_in(const ValeCell& cell, std::int32_t x, std::int32_t z, const V5Sample& sample);

struct V5Layout;
double vale_sink_at(V5Layout& layout, std::int32_t x, std::int32_t z, const V5Sample& sample);

}  // namespace voxel_core::worldgen::v5
