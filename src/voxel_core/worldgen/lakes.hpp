#pragma once
// Lakes at the pits of the river network, and the cut that turns a column's ground into lake
// bed, lake rim or river bank.
#include <cstdint>
#include <optional>
#include <vector>

#include "voxel_core/worldgen/valley.hpp"

namespace voxel_core::worldgen {

struct LakeSite {
    std::int32_t cell_x = 0;
    std::int32_t cell_z = 0;
    std::int32_t centre_x = 0;
    std::int32_t centre_z = 0;
    std::int32_t radius = 0;
    std::int16_t level = 0;
    std::int16_t depth = 0;
    friend bool operator==(const LakeSite&, const LakeSite&) = default;
};

// Squared horizontal distance from the lake centre, in 64 bits.
std::int64_t lake_distance_sq(const LakeSite& lake, std::int32_t x, std::int32_t z);
bool in_lake_margin(const LakeSite& lake, std::int32_t x, std::int32_t z);

// flavour 0: terrain-v4 node heights; 1: terrain-v5.
std::optional<LakeSite> pit_lake_at(std::uint8_t flavour, std::uint64_t seed, std::int32_t cell_x, std::int32_t cell_z);
std::vector<LakeSite> lakes_in_rect(std::uint8_t flavour, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                    std::int32_t x1, std::int32_t z1);

enum class LakeTouch : std::uint8_t { Clear, Inside, Rim };
struct LakeTouchResult {
    LakeTouch mode = LakeTouch::Clear;
    const LakeSite* lake = nullptr;  // into the list given, for Inside and Rim
};
LakeTouchResult lake_touch(const std::vector<LakeSite>& lakes, std::int32_t x, std::int32_t z);

struct ShapedColumn {
    std::int32_t top = 0;
    std::uint8_t biome = 0;
    bool shaped = false;
    friend bool operator==(const ShapedColumn&, const ShapedColumn&) = default;
};
ShapedColumn water_shaped_height(const RiverColumn& river, const LakeSite* lake, LakeTouch mode, std::int32_t x,
                                 std::int32_t z, double height, const ShapedColumn& current);

}  // namespace voxel_core::worldgen
