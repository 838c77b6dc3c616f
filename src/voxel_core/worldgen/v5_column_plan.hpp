#pragma once
// The ColumnPlan of one terrain-v5 chunk column: the plan body plus deep rock layering, cave
// mouths and the surface rock class that steers cave decoration.
#include <array>
#include <cstdint>

#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core::worldgen::v5 {

// Every terrain-v5 chunk column has a plan, and it always carries its `ext`.
ColumnPlan plan_v5_column(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// Deep rock of a column: deepslate level (-8..7), rock kind (0 stone, 1 granite, 2 sandstone cap)
// and tuff offset (-6..6).
struct DeepRock {
    std::int32_t deepslate = 0;
    std::uint8_t kind = 0;
    std::int8_t tuff = 0;
};
DeepRock deep_rock_at(std::uint64_t seed, std::int32_t x, std::int32_t z);
// The rock noise of a column (fBm of layers 84..87), in [-1, 1]; boulders and bare rock read it too.
double rock_noise(std::uint64_t seed, std::int32_t x, std::int32_t z);
DeepRock deep_rock_from(double n22, double rock);

// The blend O of the 192-block rock-class lattice at a column, in [-1, 1].
double rock_class_blend(std::uint64_t seed, std::int32_t x, std::int32_t z);

// The surface rock class (0..2) from the blend O and the blended moist_b and continental fields.
std::uint8_t rock_class_of(double o, double moist_b, double continental);

}  // namespace voxel_core::worldgen::v5
