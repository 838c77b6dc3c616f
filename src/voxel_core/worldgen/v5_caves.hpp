#pragma once
// Caves of terrain-v5 chunks: the open caves and tunnels of the planned generators, widening with
// depth, with pillars in the deep caves and openings at the cave-mouth columns.
#include <array>
#include <cstdint>
#include <vector>

#include "voxel_core/worldgen/plan.hpp"

namespace voxel_core::worldgen::v5 {

using worldgen::CaveFields;
using worldgen::cave_fields_at;

// The bias the open-cave field must fall below at height y.
double cave_depth_bias(std::int32_t y);

// Bit x of word z: deep-cave pillar columns of chunk column (cx, cz).
std::array<std::uint32_t, 32> cave_pillar_mask(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// The cave mask of chunk layer cy of a terrain-v5 plan: one word per column, bit (y - bottom)
// carved. Empty when nothing is carved.
std::vector<std::uint32_t> v5_cave_mask(const ColumnPlan& plan, std::int32_t cy);

}  // namespace voxel_core::worldgen::v5
