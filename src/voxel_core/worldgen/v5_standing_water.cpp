/*
 * Gathers lakes and ponds into one list of discs, with each pond converted to a LakeSite so that
 * callers handle a single type. Flavour 0 stops after the lakes.
 */
#include "voxel_core/worldgen/v5_standing_water.hpp"

#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"

namespace voxel_core::worldgen::v5 {

std::vector<LakeSite> standing_water_near(std::uint8_t flavour, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                          std::int32_t x1, std::int32_t z1) {
    std::vector<LakeSite> out = lakes_in_rect(flavour, seed, x0, z0, x1, z1);
    if (flavour == 0) return out;
    const auto append = [&out](const std::vector<PondSite>& ponds) {
        for (const PondSite& p : ponds) out.push_back(as_lake_site(p));
    };
    // The sequence of these appends sets precedence where discs overlap, so lakes win over ponds
    // and spring ponds over side and basin ponds.
    append(spring_ponds_near(seed, x0, z0, x1, z1));
    append(side_ponds_near(seed, x0, z0, x1, z1));
    append(basin_ponds_near(seed, x0, z0, x1, z1));
    return out;
}

AreaWaters v5_area_waters(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1) {
    return {river_segments_near(true, seed, x0, z0, x1, z1), standing_water_near(1, seed, x0, z0, x1, z1)};
}

}  // namespace voxel_core::worldgen::v5
