#pragma once
// terrain-v4: terrain-v3 with the river network and the lakes cut into it.
#include <array>
#include <cstdint>
#include <vector>

#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/structures.hpp"
#include "voxel_core/worldgen/valley.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen {

inline constexpr std::int32_t V4_GRID_SIDE = 34;

struct PlanWaterContext {
    std::vector<RiverSegment> segments;
    std::vector<RiverColumn> rivers;  // 34 x 34, entry (lx + 1) + 34 (lz + 1)
    std::vector<LakeSite> lakes;
    std::int32_t origin_x = 0;
    std::int32_t origin_z = 0;

    const RiverColumn& river(std::int32_t lx, std::int32_t lz) const;
};

// The water context of chunk column (cx, cz) over the given segments and lakes.
PlanWaterContext plan_water_context(const std::vector<RiverSegment>& segments, const std::vector<LakeSite>& lakes,
                                    std::int32_t cx, std::int32_t cz);

ShapedColumn plan_water_shaped_height(const PlanWaterContext& ctx, std::int32_t lx, std::int32_t lz, double height,
                                      const ShapedColumn& current);

// A trunk column near water: a river bank within 27 blocks, or inside some lake's margin.
bool v4_near_water(const std::vector<RiverSegment>& segments, const std::vector<LakeSite>& lakes, std::int32_t x,
                   std::int32_t z);

std::vector<StructureSite> drop_wet_structures(const PlanWaterContext& ctx, const std::vector<StructureSite>& sites);

// The plan area of a chunk column: the chunk column and 64 blocks around it.
struct BlockRect {
    std::int32_t x0, z0, x1, z1;
};
BlockRect v4_plan_area(std::int32_t cx, std::int32_t cz);

// The water fields of a column sample: the lake level inside a lake, else the river's water.
ColumnSample column_water_fields(const RiverColumn& river, const LakeTouchResult& touch);

ColumnPlan plan_v4_column(std::uint64_t seed, std::int32_t cx, std::int32_t cz);
ColumnSample v4_column_height(std::uint64_t seed, std::int32_t x, std::int32_t z);

}  // namespace voxel_core::worldgen
