/*
 * Cuts rivers and lakes into terrain-v3 ground, either for a whole chunk column or for one sampled
 * column. Planning gathers the segments and lakes around the chunk column, builds a context
 * holding one river record per grid column, and passes it to the terrain-v3 planner wrapped in
 * V4WaterRules. Sampling a single column looks up the water at just that column and goes through
 * the same water_shaped_height cut. Both paths hand over to plain terrain-v3 when water is out of
 * reach.
 */
#include "voxel_core/worldgen/v4.hpp"

#include <cassert>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/v3.hpp"

namespace voxel_core::worldgen {
namespace {

class V4WaterRules final : public PlanWaterRules {
public:
    explicit V4WaterRules(const PlanWaterContext& ctx) : ctx_(ctx) {
        // Only the 32 x 32 columns of the chunk itself get a wet flag, not the margin. A column
        // counts as wet within 8 of a river edge, or inside or on the rim of a lake.
        for (std::int32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
            for (std::int32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
                const LakeTouch mode = lake_touch(ctx.lakes, ctx.origin_x + lx, ctx.origin_z + lz).mode;
                wet_[column_index(lx, lz)] =
                    ctx.river(lx, lz).min_edge < 8 || mode == LakeTouch::Inside || mode == LakeTouch::Rim;
            }
        }
    }
    ShapedColumn shape(std::int32_t lx, std::int32_t lz, double height, const ShapedColumn& current) const override {
        return plan_water_shaped_height(ctx_, lx, lz, height, current);
    }
    bool tree_near_water(std::int32_t x, std::int32_t z) const override {
        return v4_near_water(ctx_.segments, ctx_.lakes, x, z);
    }
    std::vector<StructureSite> dry_structures(const std::vector<StructureSite>& sites) const override {
        return drop_wet_structures(ctx_, sites);
    }
    bool wet(std::size_t col) const override { return wet_[col]; }

private:
    // Held by reference, so the context has to outlive the rules object.
    const PlanWaterContext& ctx_;
    std::array<bool, CHUNK_COLUMNS> wet_{};
};

// The checks run from low to high and the first match wins: a mountain column cut down to 47 gets
// gravel, at 61 sand, at 151 snow, and between 62 and 150 the biome's own block.
std::uint16_t v4_top_block(std::int32_t top, std::uint8_t biome) {
    if (top < 48) return block::GRAVEL;
    if (top < 62) return block::SAND;
    if (biome == static_cast<std::uint8_t>(Biome::Mountains) && top >= 151) return block::SNOW;
    return biome_row(biome).top_block;
}

}  // namespace

const RiverColumn& PlanWaterContext::river(std::int32_t lx, std::int32_t lz) const {
    // The one-column margin shifts both coordinates by 1: (-1, -1) is entry 0 and (32, 32) is
    // entry 33 + 34 * 33 = 1155, the last one. Outside that range x would spill into a
    // neighbouring row.
    assert(lx >= -1 && lx <= CHUNK_SIZE && lz >= -1 && lz <= CHUNK_SIZE);
    return rivers[static_cast<std::size_t>((lx + 1) + V4_GRID_SIDE * (lz + 1))];
}

PlanWaterContext plan_water_context(const std::vector<RiverSegment>& segments, const std::vector<LakeSite>& lakes,
                                    std::int32_t cx, std::int32_t cz) {
    PlanWaterContext ctx;
    ctx.segments = segments;
    ctx.lakes = lakes;
    ctx.origin_x = chunk_origin(cx);
    ctx.origin_z = chunk_origin(cz);
    ctx.rivers.resize(static_cast<std::size_t>(V4_GRID_SIDE * V4_GRID_SIDE));
    // Fills in the same order that river() indexes; change both formulas together.
    for (std::int32_t lz = -1; lz <= CHUNK_SIZE; ++lz)
        for (std::int32_t lx = -1; lx <= CHUNK_SIZE; ++lx)
            ctx.rivers[static_cast<std::size_t>((lx + 1) + V4_GRID_SIDE * (lz + 1))] =
                river_column_at(ctx.segments, ctx.origin_x + lx, ctx.origin_z + lz);
    return ctx;
}

ShapedColumn plan_water_shaped_height(const PlanWaterContext& ctx, std::int32_t lx, std::int32_t lz, double height,
                                      const ShapedColumn& current) {
    const std::int32_t x = ctx.origin_x + lx;
    const std::int32_t z = ctx.origin_z + lz;
    const LakeTouchResult t = lake_touch(ctx.lakes, x, z);
    return water_shaped_height(ctx.river(lx, lz), t.lake, t.mode, x, z, height, current);
}

bool v4_near_water(const std::vector<RiverSegment>& segments, const std::vector<LakeSite>& lakes, std::int32_t x,
                   std::int32_t z) {
    for (const LakeSite& lake : lakes)
        if (in_lake_margin(lake, x, z)) return true;
    return river_column_at(segments, x, z).min_edge < 28;
}

std::vector<StructureSite> drop_wet_structures(const PlanWaterContext& ctx, const std::vector<StructureSite>& sites) {
    std::vector<StructureSite> kept;
    for (const StructureSite& s : sites) {
        // The footprint is walked as one 64-bit counter: with size_x 3, i = 7 is the column at x +
        // 1, z + 2. A zero size gives n = 0, so the loop never divides by it and the site is kept.
        // One wet column drops the whole structure.
        const std::int64_t n = static_cast<std::int64_t>(s.size_x) * s.size_z;
        bool dry = true;
        for (std::int64_t i = 0; dry && i < n; ++i) {
            const auto x = static_cast<std::int32_t>(s.x + i % s.size_x);
            const auto z = static_cast<std::int32_t>(s.z + i / s.size_x);
            dry = !v4_near_water(ctx.segments, ctx.lakes, x, z);
        }
        if (dry) kept.push_back(s);
    }
    return kept;
}

// Stops at the ends of the block range: a wrapped margin left the first and last columns an empty
// area, so no rivers, lakes or ponds.
BlockRect v4_plan_area(std::int32_t cx, std::int32_t cz) {
    const std::int32_t x0 = chunk_origin(cx), z0 = chunk_origin(cz);
    // The far corner is inclusive: 95 = 31 + 64, so chunk 0 covers -64 to 95.
    return {clamped_add(x0, -64), clamped_add(z0, -64), clamped_add(x0, 95), clamped_add(z0, 95)};
}

ColumnPlan plan_v4_column(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    const BlockRect area = v4_plan_area(cx, cz);
    const auto segments = river_segments_near(false, seed, area.x0, area.z0, area.x1, area.z1);
    const auto lakes = lakes_in_rect(0, seed, area.x0, area.z0, area.x1, area.z1);
    if (segments.empty() && lakes.empty()) return plan_v3_column(seed, cx, cz);
    // The rules point into ctx, so ctx is declared first and stays alive until the planner
    // returns.
    const PlanWaterContext ctx = plan_water_context(segments, lakes, cx, cz);
    const V4WaterRules rules(ctx);
    return plan_v3_column_with(seed, cx, cz, &rules);
}

ColumnSample column_water_fields(const RiverColumn& river, const LakeTouchResult& touch) {
    ColumnSample out;
    // The lake pointer is read only in the Inside case; a column on the rim takes its water from
    // the river fields.
    if (touch.mode == LakeTouch::Inside) {
        out.has_water = 1;
        out.water_level = touch.lake->level;
    } else {
        out.has_water = river.water == RiverWater::River ? 1 : 0;
        out.water_level = river.water_level;
    }
    return out;
}

ColumnSample v4_column_height(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    const auto segments = river_segments_near(false, seed, x, z, x, z);
    const auto lakes = lakes_in_rect(0, seed, x, z, x, z);
    const RiverColumn river = river_column_at(segments, x, z);
    const LakeTouchResult touch = lake_touch(lakes, x, z);
    ColumnSample out = column_water_fields(river, touch);
    // Off every lake and more than 21 from a river edge, the terrain-v3 column is used unchanged.
    // The water fields set above stay in the result.
    if (touch.mode == LakeTouch::Clear && river.min_edge > 21) {
        const V3Column c = v3_column_height(seed, x, z);
        out.height = c.height;
        out.top_block = c.top_block;
        out.biome = static_cast<std::uint8_t>(c.biome);
        return out;
    }
    const ClimateSample sample = climate_sample_at_column(seed, x, z);
    // The cut receives the unrounded ground height next to its floored value, and the surface
    // block is chosen afterwards from the height and biome the cut returns.
    const GroundHeight g = v3_ground_height(sample);
    const auto biome = static_cast<std::uint8_t>(biome_v3(sample, g.height, g.valley));
    const ShapedColumn cut =
        water_shaped_height(river, touch.lake, touch.mode, x, z, g.height, {floor_to_i32(g.height), biome, false});
    out.height = cut.top;
    out.biome = cut.biome;
    out.top_block = v4_top_block(cut.top, cut.biome);
    return out;
}

}  // namespace voxel_core::worldgen
