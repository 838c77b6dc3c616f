#include "voxel_core/worldgen/worldgen.hpp"

#include <algorithm>
#include <limits>

#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/v4.hpp"

namespace voxel_core::worldgen {

std::int32_t column_height(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z) {
    refuse_unbuilt_kind(kind);
    if (kind == WorldgenKind::TerrainV3) return v3_column_height(seed, x, z).height;
    if (kind == WorldgenKind::TerrainV4) return v4_column_height(seed, x, z).height;
    return heightmap_column_height(seed, kind, x, z);
}

SurfacePair column_surface(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z,
                           std::int32_t height) {
    return heightmap_column_surface(seed, kind, x, z, height);
}

ColumnSample column_sample(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z) {
    refuse_unbuilt_kind(kind);
    if (kind == WorldgenKind::TerrainV4) return v4_column_height(seed, x, z);
    ColumnSample s;
    if (kind == WorldgenKind::TerrainV3) {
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
        if (flat_river_in_basin(x, z)) {
            s.has_water = 1;
            s.water_level = 71;
        } else if (x <= 1023 && flat_river_on_channel_strip(z)) {
            s.has_water = 1;
            s.water_level = 62 + x / 128;
        }
    }
    return s;
}

std::vector<ColumnSample> column_sample_grid(std::uint64_t seed, WorldgenKind kind, std::int32_t x0, std::int32_t z0,
                                             std::int32_t nx, std::int32_t nz, std::int32_t step) {
    std::vector<ColumnSample> out;
    if (nx <= 0 || nz <= 0) return out;
    const std::int64_t count = std::min(static_cast<std::int64_t>(nx) * nz, COLUMN_GRID_MAX_SAMPLES);
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x0) +
                                                 static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(i % nx));
        const auto z = static_cast<std::int32_t>(static_cast<std::uint32_t>(z0) +
                                                 static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(i / nx));
        out.push_back(column_sample(seed, kind, x, z));
    }
    return out;
}

std::optional<ColumnPlan> plan_column(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz) {
    refuse_unbuilt_kind(kind);
    if (kind == WorldgenKind::TerrainV3) return plan_v3_column(seed, cx, cz);
    if (kind == WorldgenKind::TerrainV4) return plan_v4_column(seed, cx, cz);
    return std::nullopt;
}

ColumnHeights plan_heights(const ColumnPlan& plan) { return plan.top; }

ColumnHeights chunk_column_heights(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz) {
    if (is_plan_kind(kind)) {
        if (auto plan = plan_column(seed, kind, cx, cz)) return plan_heights(*plan);
    }
    ColumnHeights h{};
    for (std::size_t i = 0; i < 1024; ++i) {
        const std::int32_t x = 32 * cx + static_cast<std::int32_t>(i % 32);
        const std::int32_t z = 32 * cz + static_cast<std::int32_t>(i / 32);
        h[i] = static_cast<std::int16_t>(column_height(seed, kind, x, z));
    }
    return h;
}

ChunkBlocks heightmap_chunk_blocks(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t layer,
                                   std::int32_t cz) {
    refuse_unbuilt_kind(kind);
    const std::int32_t bottom = 32 * bounded_layer(layer);
    const std::int32_t wx = 32 * cx;
    const std::int32_t wz = 32 * cz;
    std::array<std::int32_t, 1024> h{};
    std::int32_t lo = std::numeric_limits<std::int32_t>::max();
    std::int32_t hi = std::numeric_limits<std::int32_t>::min();
    for (std::size_t i = 0; i < 1024; ++i) {
        h[i] = column_height(seed, kind, wx + static_cast<std::int32_t>(i % 32), wz + static_cast<std::int32_t>(i / 32));
        lo = std::min(lo, h[i]);
        hi = std::max(hi, h[i]);
    }
    const bool display = cx == 0 && cz == 0 && (kind == WorldgenKind::TerrainV1 || kind == WorldgenKind::TerrainV2);
    if (static_cast<std::int64_t>(hi) + (display ? 5 : 0) < bottom) return ChunkBlocks::filled(block::AIR);
    if (static_cast<std::int64_t>(lo) - 4 >= static_cast<std::int64_t>(bottom) + 31) {
        return ChunkBlocks::filled(block::STONE);
    }
    ChunkBlocks out;
    out.blocks.assign(CHUNK_VOLUME, block::AIR);
    for (std::size_t col = 0; col < 1024; ++col) {
        const std::int32_t x = wx + static_cast<std::int32_t>(col % 32);
        const std::int32_t z = wz + static_cast<std::int32_t>(col / 32);
        const std::int64_t hc = h[col];
        SurfacePair pair{block::GRASS, block::DIRT};
        if (hc >= bottom && hc - 3 < static_cast<std::int64_t>(bottom) + 32) {
            pair = column_surface(seed, kind, x, z, h[col]);
        }
        for (std::int32_t ly = 0; ly < 32; ++ly) {
            const std::int64_t y = bottom + ly;
            std::uint16_t id = block::AIR;
            if (y == hc) id = pair.top;
            else if (y < hc && y >= hc - 3) id = pair.under;
            else if (y < hc) id = block::STONE;
            out.blocks[col + 1024 * static_cast<std::size_t>(ly)] = id;
        }
    }
    if (display) {
        for (std::int32_t g = 0; g < 8; ++g) {
            std::int32_t top = std::numeric_limits<std::int32_t>::min();
            for (std::int32_t z = 8; z <= 10; ++z)
                for (std::int32_t x = 4 + 3 * g; x <= 6 + 3 * g; ++x)
                    top = std::max(top, h[static_cast<std::size_t>(x + 32 * z)]);
            top += 5;
            for (std::int32_t z = 8; z <= 10; ++z) {
                for (std::int32_t x = 4 + 3 * g; x <= 6 + 3 * g; ++x) {
                    const auto col = static_cast<std::size_t>(x + 32 * z);
                    for (std::int32_t ly = 0; ly < 32; ++ly) {
                        const std::int32_t y = bottom + ly;
                        if (y > h[col] && y <= top) {
                            out.blocks[col + 1024 * static_cast<std::size_t>(ly)] = static_cast<std::uint16_t>(g + 1);
                        }
                    }
                }
            }
        }
    }
    if (kind == WorldgenKind::FlatRiver) {
        for (std::size_t col = 0; col < 1024; ++col) {
            const std::int32_t x = wx + static_cast<std::int32_t>(col % 32);
            const std::int32_t z = wz + static_cast<std::int32_t>(col / 32);
            if (x < 96 || x > 127 || z < -16 || z > 15) continue;
            for (std::int32_t ly = 0; ly < 32; ++ly) {
                const std::int32_t y = bottom + ly;
                if (y >= 44 && y <= 50 && y <= h[col]) out.blocks[col + 1024 * static_cast<std::size_t>(ly)] = block::AIR;
            }
        }
    }
    return out;
}

ChunkBlocks fill_from_plan(const ColumnPlan& plan, WorldgenKind /*kind*/, std::int32_t cy) {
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
        if (auto plan = plan_column(seed, kind, cx, cz)) return {fill_from_plan(*plan, kind, cy), plan_heights(*plan)};
        return {heightmap_chunk_blocks(seed, kind, cx, cy, cz), chunk_column_heights(seed, kind, cx, cz)};
    }
    ChunkBlocksWithHeights out{heightmap_chunk_blocks(seed, kind, cx, cy, cz), std::nullopt};
    if (want_heights || kind == WorldgenKind::FlatCoast || kind == WorldgenKind::FlatRiver) {
        out.heights = chunk_column_heights(seed, kind, cx, cz);
    }
    return out;
}

}  // namespace voxel_core::worldgen
