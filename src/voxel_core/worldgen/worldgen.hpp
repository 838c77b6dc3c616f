#pragma once
// The front door of world generation: generator dispatch, the height-map chunk path and the
// column services. Everything is a pure function of (seed, kind, position).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/heightmap.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/plan.hpp"

namespace voxel_core::worldgen {

struct ColumnSample {
    std::int32_t has_water = 0;
    std::int32_t water_level = 0;
    std::int32_t height = 0;
    std::uint16_t top_block = 0;
    std::uint8_t biome = 0;
    friend bool operator==(const ColumnSample&, const ColumnSample&) = default;
};

using ColumnHeights = std::array<std::int16_t, CHUNK_COLUMNS>;

// A once-filled plan shared by the chunk tasks of one chunk column. `settled` turns true once
// the plan is made (or known absent), so a scheduler can hold the column's other layers back
// instead of letting their workers sleep in the once.
struct PlanCell {
    std::once_flag once;
    std::optional<ColumnPlan> plan;
    std::atomic<bool> settled{false};
};
using SharedPlanCell = std::shared_ptr<PlanCell>;

std::int32_t column_height(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z);
SurfacePair column_surface(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z,
                           std::int32_t height);
ColumnSample column_sample(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z);
// Grids come from callers that pass outside input: at most this many samples are made
// (the first ones in grid order).
inline constexpr std::int64_t COLUMN_GRID_MAX_SAMPLES = std::int64_t{1} << 20;
std::vector<ColumnSample> column_sample_grid(std::uint64_t seed, WorldgenKind kind, std::int32_t x0, std::int32_t z0,
                                             std::int32_t nx, std::int32_t nz, std::int32_t step);
// One terrain-v5 column as the column services report it, fields in record order.
struct V5ColumnRecord {
    std::int32_t height = 0;
    std::uint16_t top_block = 0;
    std::uint8_t biome = 0;
    std::int32_t has_water = 0;
    std::int32_t water_level = 0;
    friend bool operator==(const V5ColumnRecord&, const V5ColumnRecord&) = default;
};
// Columns x0 + step (i mod nx), z0 + step (i div nx) over one layout; empty for nx or nz <= 0.
// At most COLUMN_GRID_MAX_SAMPLES records are made. A grid wider than V5_GRID_AREA_SIDE blocks
// takes one layout per column.
inline constexpr std::int64_t V5_GRID_AREA_SIDE = 4096;
std::vector<V5ColumnRecord> v5_column_samples(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t nx,
                                              std::int32_t nz, std::int32_t step);

ColumnHeights chunk_column_heights(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz);

// The plan of a chunk column for the plan kinds whose planner exists; none otherwise.
std::optional<ColumnPlan> plan_column(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz);

// The plan's top-block heights.
ColumnHeights plan_heights(const ColumnPlan& plan);

// Blocks of one chunk on the height-map path.
ChunkBlocks heightmap_chunk_blocks(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cy,
                                   std::int32_t cz);

// Blocks of one chunk, by dispatch on the kind.
ChunkBlocks generate_chunk_blocks(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cy,
                                  std::int32_t cz);

// Fills a chunk from a plan of the kind.
ChunkBlocks fill_from_plan(const ColumnPlan& plan, WorldgenKind kind, std::int32_t cy);

struct ChunkBlocksWithHeights {
    ChunkBlocks blocks;
    std::optional<ColumnHeights> heights;
};
ChunkBlocksWithHeights generate_chunk_blocks_with_heights(std::uint64_t seed, WorldgenKind kind, std::int32_t cx,
                                                          std::int32_t cy, std::int32_t cz, bool want_heights);

}  // namespace voxel_core::worldgen
