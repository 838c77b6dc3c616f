#pragma once
// The surface part of a terrain-v5 chunk-column plan: water features, column tops, biomes and
// levels, shaped mountains, cave ceilings, surface blocks, trees, ground cover and structures.
#include <cstdint>
#include <optional>

#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core::worldgen::v5 {

struct V5Features {
    ColumnPlan plan;                        // everything but `ext`
    std::optional<PlanWaterContext> water;  // present when rivers or standing water are near
};

// `layout` covers the chunk column with a margin; only its coarse grid is written.
V5Features plan_v5_features(V5Layout& layout, std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// A river bank within 27 blocks, or inside the margin of any lake or pond of the context.
bool near_water(const PlanWaterContext& ctx, std::int32_t x, std::int32_t z);

// Downward search of a shaped column with the filler's density test; 63 when nothing is solid.
std::int32_t plan_shaped_top(const ColumnProfile& prof);

}  // namespace voxel_core::worldgen::v5
