#pragma once
// Where players appear in a new world: a pure function of the seed and the kind.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen {

struct SpawnPoint {
    float x = 0;
    float y = 0;
    float z = 0;
    friend bool operator==(const SpawnPoint&, const SpawnPoint&) = default;
};

// Lattice point number j of ring r (8r points for r >= 1, the origin for r = 0).
std::pair<std::int32_t, std::int32_t> spawn_ring_point(std::int32_t r, std::int32_t j);

// True when a tree or structure stamp of the plan fills (x, h + 1, z) or (x, h + 2, z).
bool stamps_block_spawn(const ColumnPlan& plan, std::int32_t x, std::int32_t z, std::int32_t h);

// The terrain-v3 rules over any column source: `sample` answers the column sample, `clear` the
// stamp test of a candidate standing on (x, h, z). Returns the first passing column, or none.
using SpawnSampleFn = std::function<ColumnSample(std::int32_t x, std::int32_t z)>;
using SpawnClearFn = std::function<bool(std::int32_t x, std::int32_t z, std::int32_t h)>;
std::optional<std::pair<std::int32_t, std::int32_t>> spawn_search_v3(const SpawnSampleFn& sample,
                                                                     const SpawnClearFn& clear);

// The terrain-v5 stages over any column source: strict (the terrain-v3 rules and mostly land
// within 512 blocks), then the first column that passed the terrain-v3 rules, then relaxed (dry
// ground at 64 or above, level and clear). None when all three find nothing.
std::optional<std::pair<std::int32_t, std::int32_t>> spawn_search_v5(const SpawnSampleFn& sample,
                                                                     const SpawnClearFn& clear);

// The chosen column (X, Z).
std::pair<std::int32_t, std::int32_t> find_spawn_column(std::uint64_t seed, WorldgenKind kind);

SpawnPoint find_spawn_point(std::uint64_t seed, WorldgenKind kind);

}  // namespace voxel_core::worldgen
