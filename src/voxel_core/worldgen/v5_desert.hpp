#pragma once
// Desert features of terrain-v5: dunes, mesas, pans, dry washes, gravel flats and rocky slopes,
// kept flat near water.
#include <cstdint>
#include <vector>

#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core::worldgen::v5 {

enum DesertFeature : std::uint8_t { FLAT = 0, ROCKY_SLOPE = 1, DUNE = 2, MESA = 3, PAN = 4, DRY_WASH = 5, NONE = 255 };

// The cover of a Desert column of ground `height`.
DesertCover desert_column(V5Layout& layout, double height, std::int32_t x, std::int32_t z);

// 0 within 32 blocks beyond a river's or lake's margin, 1 from 64 blocks beyond.
double desert_dryness(V5Layout& layout, std::int32_t x, std::int32_t z);

double water_clearance(const std::vector<RiverSegment>& segments, const std::vector<LakeSite>& sites, std::int32_t x,
                       std::int32_t z);

// Dune height above the ground at wind phase t in [0, 48) for dune height h (3 .. 9).
double dune_profile(double h, double t);

}  // namespace voxel_core::worldgen::v5
