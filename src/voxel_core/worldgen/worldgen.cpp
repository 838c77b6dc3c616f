/*
 * Answers column and chunk queries by picking a generator from the kind. Plan kinds make one
 * ColumnPlan for a whole chunk column and fill each layer from it, while the other kinds, and a
 * plan kind whose planner returns nothing, build blocks from one height and one surface pair per
 * column. Terrain v5 samples come from a layout over an area, which a grid shares when it is
 * narrow enough. Nothing is kept between calls here, so a caller that needs several layers of a
 * column saves work by holding the plan and calling fill_from_plan itself.
 */
#include "voxel_core/worldgen/worldgen.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/v5_column_plan.hpp"
#include "voxel_core/worldgen/v5_columns.hpp"

namespace voxel_core::worldgen {
namespace {

// Grid column i wraps like every i32 coordinate sum of world generation.
std::int32_t grid_coordinate(std::int32_t base, std::int32_t step, std::int64_t i) {
    // Unsigned arithmetic makes the wrap well defined, where signed overflow would not be. A
    // negative step still works modulo 2^32: base 10, step -16 and i 2 give -22.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) +
                                     static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(i));
}

// The two structs hold the same fields in different orders, so the initialiser must follow
// ColumnSample's. Height and water_level have the same type, and a swap would compile unnoticed.
ColumnSample from_record(const V5ColumnRecord& r) {
    return ColumnSample{r.has_water, r.water_level, r.height, r.top_block, r.biome};
}

// A 1 by 1 grid has a count of 1, so front() has an element to return. Each call builds a layout
// of its own, which makes a grid the cheaper way to ask for many neighbouring columns.
ColumnSample v5_single_sample(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    return from_record(v5_column_samples(seed, x, z, 1, 1, 1).front());
}

}  // namespace

std::vector<V5ColumnRecord> v5_column_samples(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t nx,
                                              std::int32_t nz, std::int32_t step) {
    std::vector<V5ColumnRecord> out;
    if (nx <= 0 || nz <= 0) return out;
    // The product is taken in 64 bits because nx * nz can exceed an int32_t: 65536 by 65536 is
    // 2^32 before the cap lowers it to 1048576.
    const std::int64_t count = std::min(static_cast<std::int64_t>(nx) * nz, COLUMN_GRID_MAX_SAMPLES);
    // The far corner comes from the full nx and nz, even when the cap cuts the samples short. A
    // negative step puts it below x0, so the bounds are sorted before the layout is built.
    const std::int32_t x1 = grid_coordinate(x0, step, nx - 1);
    const std::int32_t z1 = grid_coordinate(z0, step, nz - 1);
    const std::int32_t ax0 = std::min(x0, x1);
    const std::int32_t az0 = std::min(z0, z1);
    const std::int32_t ax1 = std::max(x0, x1);
    const std::int32_t az1 = std::max(z0, z1);
    out.reserve(static_cast<std::size_t>(count));
    // Grids may come from outside input. The waters and ponds of a layout grow with its area, so
    // a grid spread wider than one area asks each column on its own layout: the answers are the
    // same, the work stays bounded per column.
    if (count > 1 && (std::int64_t{ax1} - ax0 > V5_GRID_AREA_SIDE || std::int64_t{az1} - az0 > V5_GRID_AREA_SIDE)) {
        // The inner call has a count of 1 and cannot enter this branch again, so the recursion is
        // one level deep. The span is last minus first coordinate: 257 columns at step 16 span
        // 4096 and still share a layout, 258 span 4112 and come here.
        for (std::int64_t i = 0; i < count; ++i)
            out.push_back(v5_column_samples(seed, grid_coordinate(x0, step, i % nx), grid_coordinate(z0, step, i / nx), 1, 1, 1)[0]);
        return out;
    }
    // Steps of magnitude 8 or less count as dense, if there are at least two samples. The step is
    // widened first because the smallest int32_t has no positive counterpart for abs.
    const bool dense = count >= 2 && std::abs(static_cast<std::int64_t>(step)) < 9;
    v5::V5Layout layout = v5::v5_build_layout_with_ponds(seed, ax0, az0, ax1, az1, dense);
    const v5::AreaWaters& waters = v5::layout_area_waters(layout);
    for (std::int64_t i = 0; i < count; ++i) {
        // The index runs along x first, then z: with nx 4, sample 6 is column 2 of row 1. Callers
        // rely on this order to match records to positions.
        const std::int32_t x = grid_coordinate(x0, step, i % nx);
        const std::int32_t z = grid_coordinate(z0, step, i / nx);
        const ColumnSample c = v5::water_shaped_column(layout, waters.segments, waters.sites, x, z);
        out.push_back({c.height, c.top_block, c.biome, c.has_water, c.water_level});
    }
    return out;
}

std::int32_t column_height(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z) {
    if (kind == WorldgenKind::TerrainV3) return v3_column_height(seed, x, z).height;
    if (kind == WorldgenKind::TerrainV4) return v4_column_height(seed, x, z).height;
    if (kind == WorldgenKind::TerrainV5) return v5_single_sample(seed, x, z).height;
    return heightmap_column_height(seed, kind, x, z);
}

// Takes the height as an argument so that it need not be worked out twice; the uses here pass what
// column_height gave for the same column.
SurfacePair column_surface(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z,
                           std::int32_t height) {
    return heightmap_column_surface(seed, kind, x, z, height);
}

ColumnSample column_sample(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z) {
    if (kind == WorldgenKind::TerrainV4) return v4_column_height(seed, x, z);
    if (kind == WorldgenKind::TerrainV5) return v5_single_sample(seed, x, z);
    ColumnSample s;
    if (kind == WorldgenKind::TerrainV3) {
        // The v3 column brings no water fields, so has_water and water_level keep their default of
        // 0.
        const V3Column c = v3_column_height(seed, x, z);
        s.height = c.height;
        s.top_block = c.top_block;
        s.biome = static_cast<std::uint8_t>(c.biome);
        return s;
    }
    s.height = column_height(seed, kind, x, z);
    s.top_block = column_surface(seed, kind, x, z, s.height).top;
    s.biome = NO_BIOME;
    if (kind == WorldgenKind::FlatRiver && x >= 0) {
        // The basin is tested before the channel strip, so a column that lies in both gets the
        // basin's level of 71.
        if (flat_river_in_basin(x, z)) {
            s.has_water = 1;
            s.water_level = 71;
        } else if (x <= 1023 && flat_river_on_channel_strip(z)) {
            s.has_water = 1;
            // The level rises by one every 128 columns: x 0 to 127 gives 62 and x 1023 gives 69.
            // The outer test keeps x from being negative, where integer division would round
            // toward zero and not down.
            s.water_level = 62 + x / 128;
        }
    }
    return s;
}

std::vector<ColumnSample> column_sample_grid(std::uint64_t seed, WorldgenKind kind, std::int32_t x0, std::int32_t z0,
                                             std::int32_t nx, std::int32_t nz, std::int32_t step) {
    std::vector<ColumnSample> out;
    if (nx <= 0 || nz <= 0) return out;
    // Terrain v5 leaves the loop below aside so that the grid can share a layout;
    // v5_column_samples applies the same sample cap and order.
    if (kind == WorldgenKind::TerrainV5) {
        const std::vector<V5ColumnRecord> records = v5_column_samples(seed, x0, z0, nx, nz, step);
        out.reserve(records.size());
        for (const V5ColumnRecord& r : records) out.push_back(from_record(r));
        return out;
    }
    const std::int64_t count = std::min(static_cast<std::int64_t>(nx) * nz, COLUMN_GRID_MAX_SAMPLES);
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        out.push_back(column_sample(seed, kind, grid_coordinate(x0, step, i % nx), grid_coordinate(z0, step, i / nx)));
    return out;
}

std::optional<ColumnPlan> plan_column(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz) {
    if (kind == WorldgenKind::TerrainV3) return plan_v3_column(seed, cx, cz);
    if (kind == WorldgenKind::TerrainV4) return plan_v4_column(seed, cx, cz);
    if (kind == WorldgenKind::TerrainV5) return v5::plan_v5_column(seed, cx, cz);
    // An empty result also covers kinds without a planner, so callers test it before use and fall
    // back to the height map.
    return std::nullopt;
}

ColumnHeights plan_heights(const ColumnPlan& plan) { return plan.top; }

ColumnHeights chunk_column_heights(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz) {
    if (is_plan_kind(kind)) {
        // An absent plan falls through to the per-column loop, so the caller gets heights either
        // way.
        if (auto plan = plan_column(seed, kind, cx, cz)) return plan_heights(*plan);
    }
    ColumnHeights h{};
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
        // Column i is x + CHUNK_SIZE * z in local coordinates, the same order the block arrays use
        // within a layer.
        const std::int32_t x = chunk_origin(cx) + static_cast<std::int32_t>(i % CHUNK_SIZE);
        const std::int32_t z = chunk_origin(cz) + static_cast<std::int32_t>(i / CHUNK_SIZE);
        h[i] = static_cast<std::int16_t>(column_height(seed, kind, x, z));
    }
    return h;
}

ChunkBlocks heightmap_chunk_blocks(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t layer,
                                   std::int32_t cz) {
    const std::int32_t bottom = chunk_origin(bounded_layer(layer));
    const std::int32_t wx = chunk_origin(cx);
    const std::int32_t wz = chunk_origin(cz);
    std::array<std::int32_t, CHUNK_COLUMNS> h{};
    std::int32_t lo = std::numeric_limits<std::int32_t>::max();
    std::int32_t hi = std::numeric_limits<std::int32_t>::min();
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
        h[i] = column_height(seed, kind, wx + static_cast<std::int32_t>(i % CHUNK_SIZE), wz + static_cast<std::int32_t>(i / CHUNK_SIZE));
        lo = std::min(lo, h[i]);
        hi = std::max(hi, h[i]);
    }
    const bool display = cx == 0 && cz == 0 && (kind == WorldgenKind::TerrainV1 || kind == WorldgenKind::TerrainV2);
    // Nothing stands above the highest ground except the display pillars, which reach at most 5
    // blocks over it. With bottom 64 and hi 60, a display chunk must still be filled, since 65 is
    // not below 64, while an ordinary one is all air.
    if (static_cast<std::int64_t>(hi) + (display ? 5 : 0) < bottom) return ChunkBlocks::filled(block::AIR);
    // The top block and the three under it are not stone, so stone begins 4 below the height: a
    // height of 100 has stone from 96 down. If even the lowest column has stone at the chunk's
    // highest block, the whole chunk is stone.
    if (static_cast<std::int64_t>(lo) - 4 >= static_cast<std::int64_t>(bottom) + CHUNK_SIZE - 1) {
        return ChunkBlocks::filled(block::STONE);
    }
    ChunkBlocks out;
    out.blocks.assign(CHUNK_VOLUME, block::AIR);
    for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col) {
        const std::int32_t x = wx + static_cast<std::int32_t>(col % CHUNK_SIZE);
        const std::int32_t z = wz + static_cast<std::int32_t>(col / CHUNK_SIZE);
        const std::int64_t hc = h[col];
        SurfacePair pair{block::GRASS, block::DIRT};
        // The surface is looked up only when the blocks from hc - 3 to hc meet this chunk.
        // Otherwise each block of the column is plain air or stone, and the grass and dirt
        // defaults are never read.
        if (hc >= bottom && hc - 3 < static_cast<std::int64_t>(bottom) + CHUNK_SIZE) {
            pair = column_surface(seed, kind, x, z, h[col]);
        }
        for (std::int32_t ly = 0; ly < CHUNK_SIZE; ++ly) {
            const std::int64_t y = bottom + ly;
            std::uint16_t id = block::AIR;
            // For hc 70 this puts the top block at 70, the under block at 67 to 69 and stone from
            // 66 down.
            if (y == hc) id = pair.top;
            else if (y < hc && y >= hc - 3) id = pair.under;
            else if (y < hc) id = block::STONE;
            out.blocks[col + CHUNK_COLUMNS * static_cast<std::size_t>(ly)] = id;
        }
    }
    if (display) {
        // Eight pillars, each 3 by 3, stand in a row at z 8 to 10, one for each block id from 1 to
        // 8. Pillar 0 covers x 4 to 6 and pillar 7 covers x 25 to 27, so the row needs a chunk at
        // least 28 wide.
        for (std::int32_t g = 0; g < 8; ++g) {
            std::int32_t top = std::numeric_limits<std::int32_t>::min();
            for (std::int32_t z = 8; z <= 10; ++z)
                for (std::int32_t x = 4 + 3 * g; x <= 6 + 3 * g; ++x)
                    top = std::max(top, h[column_index(x, z)]);
            // The top is 5 above the highest of the nine columns, so a pillar ends level on
            // sloping ground and its lower columns get more than 5 blocks. The 5 must agree with
            // the one in the all-air test above.
            top += 5;
            for (std::int32_t z = 8; z <= 10; ++z) {
                for (std::int32_t x = 4 + 3 * g; x <= 6 + 3 * g; ++x) {
                    const auto col = column_index(x, z);
                    for (std::int32_t ly = 0; ly < CHUNK_SIZE; ++ly) {
                        const std::int32_t y = bottom + ly;
                        // Only blocks above the ground are replaced. A pillar that crosses a layer
                        // border is completed by the next layer, which works out the same top from
                        // the same heights.
                        if (y > h[col] && y <= top) {
                            out.blocks[col + CHUNK_COLUMNS * static_cast<std::size_t>(ly)] = static_cast<std::uint16_t>(g + 1);
                        }
                    }
                }
            }
        }
    }
    // Hollows out the box x 96 to 127, y 44 to 50, z -16 to 15 in world coordinates. It must run
    // after the fill, which would otherwise put the stone back.
    if (kind == WorldgenKind::FlatRiver) {
        for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col) {
            const std::int32_t x = wx + static_cast<std::int32_t>(col % CHUNK_SIZE);
            const std::int32_t z = wz + static_cast<std::int32_t>(col / CHUNK_SIZE);
            if (x < 96 || x > 127 || z < -16 || z > 15) continue;
            for (std::int32_t ly = 0; ly < CHUNK_SIZE; ++ly) {
                const std::int32_t y = bottom + ly;
                if (y >= 44 && y <= 50 && y <= h[col]) out.blocks[col + CHUNK_COLUMNS * static_cast<std::size_t>(ly)] = block::AIR;
            }
        }
    }
    return out;
}

// The kind must be the one the plan was made for, as it alone selects the filler; v3 and v4 plans
// share one.
ChunkBlocks fill_from_plan(const ColumnPlan& plan, WorldgenKind kind, std::int32_t cy) {
    if (kind == WorldgenKind::TerrainV5) return fill_chunk_from_plan(plan, cy, true);
    return fill_chunk_v3_blocks(plan, cy);
}

ChunkBlocks generate_chunk_blocks(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cy,
                                  std::int32_t cz) {
    if (is_plan_kind(kind)) {
        if (auto plan = plan_column(seed, kind, cx, cz)) return fill_from_plan(*plan, kind, cy);
    }
    return heightmap_chunk_blocks(seed, kind, cx, cy, cz);
}

ChunkBlocksWithHeights generate_chunk_blocks_with_heights(std::uint64_t seed, WorldgenKind kind, std::int32_t cx,
                                                          std::int32_t cy, std::int32_t cz, bool want_heights) {
    if (is_plan_kind(kind)) {
        // The plan already holds the heights, so they are returned even when want_heights is
        // false.
        if (auto plan = plan_column(seed, kind, cx, cz)) return {fill_from_plan(*plan, kind, cy), plan_heights(*plan)};
        return {heightmap_chunk_blocks(seed, kind, cx, cy, cz), chunk_column_heights(seed, kind, cx, cz)};
    }
    ChunkBlocksWithHeights out{heightmap_chunk_blocks(seed, kind, cx, cy, cz), std::nullopt};
    // These two flat kinds get heights whether asked for or not; for the other height-map kinds
    // the field stays empty unless wanted.
    if (want_heights || kind == WorldgenKind::FlatCoast || kind == WorldgenKind::FlatRiver) {
        out.heights = chunk_column_heights(seed, kind, cx, cz);
    }
    return out;
}

}  // namespace voxel_core::worldgen
