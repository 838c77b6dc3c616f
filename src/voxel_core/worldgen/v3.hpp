#pragma once
// terrain-v3: columns on the climate of the 4-block lattice, and the chunk-column plan.
#include <array>
#include <cstdint>
#include <vector>

#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/structures.hpp"

namespace voxel_core::worldgen {

struct V3Column {
    std::int32_t height = 0;
    std::uint16_t top_block = 0;
    Biome biome = Biome::Ocean;
    friend bool operator==(const V3Column&, const V3Column&) = default;
};

// 14 x the 3-D shaping noise at (x, y, z).
double v3_profile_sample(std::uint64_t seed, std::int32_t x, std::int32_t y, std::int32_t z);

// The plan's 11 x 11 x 17 profile samples of chunk column (cx, cz).
std::vector<double> v3_plan_profile(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// The column model's solid test: L - y + P(y) > 0 near the level, L >= y elsewhere.
bool v3_column_solid(const ColumnProfile& prof, std::int32_t y);

// Downward search from min(floor(L + 16), 191) to 64 for the first solid block; 63 when none.
std::int32_t v3_shaped_top(const ColumnProfile& prof);

// A loose top found at y of a shaped column, replaced by its stable filler unless the four
// blocks below it are solid.
std::uint16_t v3_hardened_top(const ColumnProfile& prof, std::uint16_t top, std::int32_t y);

// The density profile of one column from its four lattice columns (68 noise samples).
ColumnProfile v3_column_profile(std::uint64_t seed, std::int32_t x, std::int32_t z, double level);

V3Column v3_column_height(std::uint64_t seed, std::int32_t x, std::int32_t z);

ColumnPlan plan_v3_column(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// What a generator with water changes in the terrain-v3 plan: the water cut of every grid
// column (margin included), trees and structures kept off wet ground, no caves under water.
class PlanWaterRules {
public:
    virtual ~PlanWaterRules() = default;
    // lx, lz in -1..32; height is the unrounded ground height.
    virtual ShapedColumn shape(std::int32_t lx, std::int32_t lz, double height, const ShapedColumn& current) const = 0;
    virtual bool tree_near_water(std::int32_t x, std::int32_t z) const = 0;
    virtual std::vector<StructureSite> dry_structures(const std::vector<StructureSite>& sites) const = 0;
    virtual bool wet(std::size_t col) const = 0;
};

// The terrain-v3 plan with the given water rules (none: exactly plan_v3_column).
ColumnPlan plan_v3_column_with(std::uint64_t seed, std::int32_t cx, std::int32_t cz, const PlanWaterRules* water);

}  // namespace voxel_core::worldgen
