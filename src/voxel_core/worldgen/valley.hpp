#pragma once
// Column-level geometry of river segments: distance, along position, water level, banks, and
// the one river sample of a column over a list of segments.
#include <cstdint>
#include <limits>
#include <vector>

#include "voxel_core/worldgen/rivers.hpp"

namespace voxel_core::worldgen {

inline constexpr std::int32_t NO_BANK_TOP = std::numeric_limits<std::int32_t>::min();

enum class RiverWater : std::uint8_t { River = 0, Sea = 1, None = 2 };

struct RiverColumn {
    std::int32_t near_edge = 28;
    std::int32_t near_bank = 0;
    std::int64_t in_dist4 = 0;
    std::int32_t in_a_x = 0;
    std::int32_t in_a_z = 0;
    std::int32_t in_cell_x = 0;
    std::int32_t in_cell_z = 0;
    std::int32_t water_level = 0;
    std::int32_t bed = 0;
    std::int32_t along = 0;
    std::uint8_t in_style = 0;
    RiverWater water = RiverWater::None;
    std::int32_t bank_top = NO_BANK_TOP;
    std::int32_t min_edge = 28;
    friend bool operator==(const RiverColumn&, const RiverColumn&) = default;
};

struct SegmentDistance {
    std::int64_t d4 = 0;  // four times the squared distance from the column centre
    std::int64_t t2 = 0;  // twice the dot product of (centre - A) with (B - A)
};
SegmentDistance segment_distance(const RiverSegment& s, std::int32_t x, std::int32_t z);

std::int32_t segment_along(const RiverSegment& s, std::int32_t x, std::int32_t z);
std::int32_t segment_level_at(const RiverSegment& s, std::int64_t t2);

struct SegmentEdge {
    std::int64_t edge = 0;     // bank distance in blocks, negative inside the water
    std::int64_t inside8 = 0;  // how far inside, in eighths of a block
};
SegmentEdge segment_edge(const RiverSegment& s, std::int64_t d4, std::int64_t t2);

RiverColumn river_column_at(const std::vector<RiverSegment>& segments, std::int32_t x, std::int32_t z);

}  // namespace voxel_core::worldgen
