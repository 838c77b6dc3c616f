#pragma once
// Column rules of the height-map kinds: one height and one surface pair per column.
#include <cstdint>

#include "voxel_core/worldgen/kind.hpp"

namespace voxel_core::worldgen {

inline constexpr std::int32_t SEA_LEVEL = 62;

struct SurfacePair {
    std::uint16_t top = 0;
    std::uint16_t under = 0;
    friend bool operator==(const SurfacePair&, const SurfacePair&) = default;
};

std::int32_t terrain_v1_height(std::uint64_t seed, std::int32_t x, std::int32_t z);
std::int32_t terrain_v2_height(std::uint64_t seed, std::int32_t x, std::int32_t z);
std::int32_t flat_coast_height(std::int32_t x);
std::int32_t flat_river_height(std::int32_t x, std::int32_t z);

// flat-river geometry shared by heights, surfaces, samples and the cavity.
bool flat_river_in_basin(std::int32_t x, std::int32_t z);
// Channel strip test alone (callers check the x range).
bool flat_river_on_channel_strip(std::int32_t z);

// Height of kinds 0, 1, 2, 4, 5; plan kinds are answered by the terrain-v1 rule here.
std::int32_t heightmap_column_height(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z);
SurfacePair heightmap_column_surface(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z,
                                     std::int32_t height);

}  // namespace voxel_core::worldgen
