/*
 * Builds the surface plan of a chunk column in steps that feed each other. Rivers and standing
 * water are gathered first, since trees, column tops, ground cover and structures all take them
 * into account. Ground levels are sampled once on a coarse lattice; then each column gets a biome,
 * a shaped or flat top and, near water, a cut. The finished tops, margin included, give the cave
 * ceilings, and the plan's own tops go to the structures. Wet columns have their ceilings lowered
 * last, because the general ceiling pass would overwrite the change.
 */
#include "voxel_core/worldgen/v5_plan_body.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/structures.hpp"
#include "voxel_core/worldgen/trees.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_columns.hpp"
#include "voxel_core/worldgen/v5_ground_cover.hpp"
#include "voxel_core/worldgen/v5_standing_water.hpp"
#include "voxel_core/worldgen/v5_surface_cover.hpp"
#include "voxel_core/worldgen/v5_tree_climate.hpp"

namespace voxel_core::worldgen::v5 {
namespace {

constexpr std::int32_t SIDE = V4_GRID_SIDE;

// A column counts as wet when its river edge value is under 8 or a lake touches it as Inside or
// Rim; other touch modes leave it dry.
std::array<bool, CHUNK_COLUMNS> wet_mask(const PlanWaterContext& ctx) {
    std::array<bool, CHUNK_COLUMNS> wet{};
    for (std::int32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        for (std::int32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
            const LakeTouch mode = lake_touch(ctx.lakes, ctx.origin_x + lx, ctx.origin_z + lz).mode;
            wet[column_index(lx, lz)] =
                ctx.river(lx, lz).min_edge < 8 || mode == LakeTouch::Inside || mode == LakeTouch::Rim;
        }
    }
    return wet;
}

// The 11 x 11 ground levels of the lattice points from (x0 - 4, z0 - 4), x fastest.
std::array<double, 121> lattice_levels(V5Layout& layout, std::int32_t x0, std::int32_t z0) {
    std::array<double, 121> levels{};
    // The offsets run from -4 to 36, so the margin columns -1 and 32 also lie between lattice
    // points.
    for (std::int32_t j = 0; j < 11; ++j)
        for (std::int32_t i = 0; i < 11; ++i)
            levels[static_cast<std::size_t>(i + 11 * j)] = v5_ground_level(v5_sample(layout, x0 - 4 + 4 * i, z0 - 4 + 4 * j));
    return levels;
}

std::vector<BlockStamp> plan_trees(V5Layout& layout, std::uint64_t seed, std::int32_t cx, std::int32_t cz,
                                   const std::vector<StructureSite>& footprints, const PlanWaterContext* water) {
    const TreeClimateGrid grid = tree_climate_grid_v5(layout, cx, cz);
    // With no water nearby, the stamps are built without the two water tests below, which would
    // need a context to read.
    if (!water) return build_tree_stamps(seed, grid, cx, cz, footprints);
    const TreeSkipFn skip = [water](std::int32_t x, std::int32_t z) { return near_water(*water, x, z); };
    const TreeSkipFn water_shape = [water](std::int32_t x, std::int32_t z) {
        return water_in_crown_square(water->segments, water->lakes, x, z);
    };
    return build_tree_stamps(seed, grid, cx, cz, footprints, skip, water_shape);
}

// Tops of the 34 x 34 columns of the chunk column and its one-column margin, and their maximum.
struct GridTops {
    // Indexed with a shift of one: column (lx, lz) sits at (lz + 1) * SIDE + lx + 1, so the margin
    // column (-1, -1) is entry 0.
    std::array<std::int32_t, SIDE * SIDE> top{};
    std::int32_t max_top = std::numeric_limits<std::int32_t>::min();
};

// Heights, biomes, levels, shaping and surface blocks of every column (margin columns count for
// the tops only).
GridTops plan_columns(ColumnPlan& plan, V5Layout& layout, const std::array<double, 121>& levels,
                      const PlanWaterContext* water) {
    const std::int32_t x0 = chunk_origin(plan.cx);
    const std::int32_t z0 = chunk_origin(plan.cz);
    const V5SampleGrid climate = climate_grid(layout_lattice(layout), plan.cx, plan.cz, 1);
    const std::vector<double> level_list(levels.begin(), levels.end());
    GridTops tops;
    plan.min_top = std::numeric_limits<std::int32_t>::max();
    plan.blocks.emplace(CHUNK_COLUMNS);
    for (std::int32_t j = 0; j < SIDE; ++j) {
        for (std::int32_t i = 0; i < SIDE; ++i) {
            const std::int32_t lx = i - 1;
            const std::int32_t lz = j - 1;
            const V5Sample& s = climate.columns[static_cast<std::size_t>(j * SIDE + i)];
            const double level = v5_ground_level(s);
            const Biome biome = biome_v5(s, level);
            // A biome marked as shaped is not enough: the column's own level and the lowest
            // lattice level around it must both reach 70. A mountain column at 90 beside a lattice
            // point at 68 therefore gets a flat top.
            bool shaped = biome_row(static_cast<std::uint8_t>(biome)).shaped != 0 &&
                          min_skip_nan(level, lattice_min_3x3(level_list, lx, lz)) >= 70.0;
            std::int32_t top = 0;
            if (shaped) {
                // The profile is made at the first shaped column, which may be a margin one, and
                // then shared by the rest. A chunk column with no shaped column leaves it empty.
                if (!plan.profile) plan.profile = v3_plan_profile(plan.seed, plan.cx, plan.cz);
                top = plan_shaped_top(column_profile_at(*plan.profile, lx, lz, level));
            } else {
                top = v5_flat_top(layout, biome, level, x0 + lx, z0 + lz);
            }
            auto biome_id = static_cast<std::uint8_t>(biome);
            if (water) {
                // The cut may change the top, the biome and the shaped flag, so it must precede
                // everything stored below. Margin columns are cut too, which lets the cave
                // ceilings at the chunk border follow the water-cut ground.
                const ShapedColumn cut = plan_water_shaped_height(*water, lx, lz, level, {top, biome_id, shaped});
                top = cut.top;
                biome_id = cut.biome;
                shaped = cut.shaped;
            }
            tops.top[static_cast<std::size_t>(j * SIDE + i)] = top;
            tops.max_top = std::max(tops.max_top, top);
            // Margin columns have already counted towards max_top, but they stay out of min_top
            // and the per-column arrays, which have no slots for them.
            if (lx < 0 || lx >= CHUNK_SIZE || lz < 0 || lz >= CHUNK_SIZE) continue;
            const auto col = column_index(lx, lz);
            plan.top[col] = static_cast<std::int16_t>(top);
            plan.biome[col] = biome_id;
            // This keeps the ground level from before the water cut, while top and biome carry the
            // cut's result.
            plan.level[col] = level;
            (*plan.blocks)[col] =
                v5_surface_blocks(layout, s, static_cast<Biome>(biome_id), level, top, x0 + lx, z0 + lz);
            plan.min_top = std::min(plan.min_top, top);
            if (shaped) plan.shaped[static_cast<std::size_t>(lz)] |= 1U << lx;
        }
    }
    return tops;
}

// Each column's ceiling lies four blocks under the lowest of the nine tops around it.
void set_cave_ceilings(ColumnPlan& plan, const GridTops& tops) {
    plan.cave_top = std::numeric_limits<std::int32_t>::min();
    for (std::int32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        for (std::int32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
            std::int32_t m = std::numeric_limits<std::int32_t>::max();
            // The grid's shift of one makes offsets 0 to 2 cover the columns lx - 1 to lx + 1. At
            // lx = 0 the first one read is margin column -1, so no neighbouring chunk is needed.
            for (std::int32_t dz = 0; dz < 3; ++dz)
                for (std::int32_t dx = 0; dx < 3; ++dx)
                    m = std::min(m, tops.top[static_cast<std::size_t>((lz + dz) * SIDE + (lx + dx))]);
            // With nine tops of which the lowest is 70, the ceiling is 66, even if this column's
            // own top is 90. That keeps caves from breaking out through the side of a steep drop.
            plan.cave_ceiling[column_index(lx, lz)] = static_cast<std::int16_t>(m - 4);
            plan.cave_top = std::max(plan.cave_top, m - 4);
        }
    }
}

}  // namespace

bool near_water(const PlanWaterContext& ctx, std::int32_t x, std::int32_t z) {
    return v4_near_water(ctx.segments, ctx.lakes, x, z);
}

std::int32_t plan_shaped_top(const ColumnProfile& prof) { return shaped_top_by(prof, plan_density_solid); }

V5Features plan_v5_features(V5Layout& layout, std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    const std::int32_t x0 = chunk_origin(cx);
    const std::int32_t z0 = chunk_origin(cz);
    V5Features out;
    ColumnPlan& plan = out.plan;
    plan.cx = cx;
    plan.cz = cz;
    plan.seed = seed;

    const BlockRect area = v4_plan_area(cx, cz);
    const auto segments = river_segments_near(true, seed, area.x0, area.z0, area.x1, area.z1);
    const auto lakes = standing_water_near(1, seed, area.x0, area.z0, area.x1, area.z1);
    // The context stays empty when neither list has an entry, and the steps below take a null
    // pointer as dry land.
    if (!segments.empty() || !lakes.empty()) out.water = plan_water_context(segments, lakes, cx, cz);
    // Points into `out`, so the lambdas that capture it may only be used while this function runs.
    const PlanWaterContext* water = out.water ? &*out.water : nullptr;

    const std::array<double, 121> levels = lattice_levels(layout, x0, z0);
    // The same levels serve the layout's coarse grid here and the 3 x 3 minimum in plan_columns,
    // so the two agree.
    v5_grid_store(layout, cx, cz, levels);

    // Trees and ground cover receive this full list. Wet sites are dropped only for the structure
    // stamps, so a dropped site still counts as a footprint for the plants.
    const std::vector<StructureSite> footprints = chunk_column_sites(seed, x0, z0, v5_site_column(layout, seed));
    plan.trees = plan_trees(layout, seed, cx, cz, footprints, water);

    const GridTops tops = plan_columns(plan, layout, levels, water);
    set_cave_ceilings(plan, tops);

    NearWaterFn near;
    if (water) near = [water](std::int32_t x, std::int32_t z) { return near_water(*water, x, z); };
    const std::vector<BlockStamp> cover = ground_cover(layout, seed, x0, z0, footprints, near);
    // Ground cover shares the tree list and follows the trees in it, so code that walks plan.trees
    // meets both.
    plan.trees.insert(plan.trees.end(), cover.begin(), cover.end());

    // Needs the finished plan.top, so it must come after plan_columns.
    plan.structures = structure_stamps(water ? drop_wet_structures(*water, footprints) : footprints, x0, z0, plan.top);
    // Starts from the highest top including the margin, then rises to the highest stamp, so it may
    // lie above every column of the chunk itself.
    plan.max_top = tops.max_top;
    for (const BlockStamp& st : plan.trees) plan.max_top = std::max(plan.max_top, st.y);
    for (const BlockStamp& st : plan.structures) plan.max_top = std::max(plan.max_top, st.y);

    // Caves never open under or beside water; cave_top keeps the dry ceilings' maximum.
    if (water) {
        // Must follow set_cave_ceilings, which writes every ceiling. Since cave_top was taken
        // before this step, it can end up above all remaining ceilings, but not below one of them.
        const std::array<bool, CHUNK_COLUMNS> wet = wet_mask(*water);
        for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col)
            if (wet[col]) plan.cave_ceiling[col] = -60;
    }
    return out;
}

}  // namespace voxel_core::worldgen::v5
