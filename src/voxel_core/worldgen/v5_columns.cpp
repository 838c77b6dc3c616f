/*
 * Answers what a single column looks like: its height, biome and top block. A column is sampled
 * and given a biome, then takes either a density profile or a flat top, and water_shaped_column
 * cuts rivers and lakes into it. The layout is shared, mutable state: the callbacks returned here
 * hold it by reference, so it must outlive them.
 */
#include "voxel_core/worldgen/v5_columns.hpp"

#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_desert.hpp"
#include "voxel_core/worldgen/v5_surface_cover.hpp"

namespace voxel_core::worldgen::v5 {

V5LatticeFn layout_lattice(V5Layout& layout) {
    return [&layout](std::int32_t x, std::int32_t z) { return v5_sample(layout, x, z); };
}

std::optional<ColumnProfile> v5_shaped_profile(V5Layout& layout, std::uint64_t seed, std::int32_t x, std::int32_t z,
                                               Biome biome, double level) {
    if (biome_row(static_cast<std::uint8_t>(biome)).shaped == 0) return std::nullopt;
    // Rounds to the nearest multiple of 4, with halves going up: 13 becomes 12 and 14 becomes 16.
    // The wrapping additions keep columns at the ends of the block range defined.
    const std::int32_t xn = static_cast<std::int32_t>(static_cast<std::uint32_t>(wrap_add(x, 2)) & ~3U);
    const std::int32_t zn = static_cast<std::int32_t>(static_cast<std::uint32_t>(wrap_add(z, 2)) & ~3U);
    double m = level;
    for (std::int32_t j = -1; j <= 1; ++j)
        for (std::int32_t i = -1; i <= 1; ++i)
            m = min_skip_nan(m, v5_ground_level(v5_sample(layout, wrap_add(xn, 4 * i), wrap_add(zn, 4 * j))));
    // Written as a negated comparison so that a NaN level also falls back to the flat surface.
    if (!(m >= 70.0)) return std::nullopt;
    return v3_column_profile(seed, x, z, level);
}

std::int32_t v5_flat_top(V5Layout& layout, Biome biome, double level, std::int32_t x, std::int32_t z) {
    const std::int32_t y = floor_to_i32(level);
    if (biome != Biome::Desert) return y;
    // The desert memo is keyed by the column alone: every caller passes the column's one level.
    return wrap_add(y, desert_column(layout, level, x, z).lift);
}

// Makes the same choice between profile and flat top as climate_column_surface, but skips the
// block lookup. The two must stay in step, or the structure site test would see other heights than
// the dry surface has.
V5ColumnHeight climate_column_height(V5Layout& layout, std::uint64_t seed, std::int32_t x, std::int32_t z) {
    V5ColumnHeight out;
    out.sample = climate_at_column(layout_lattice(layout), x, z);
    const double g = v5_ground_level(out.sample);
    out.biome = biome_v5(out.sample, g);
    if (const auto prof = v5_shaped_profile(layout, seed, x, z, out.biome, g)) out.height = v3_shaped_top(*prof);
    else out.height = v5_flat_top(layout, out.biome, g, x, z);
    return out;
}

V3Column climate_column_surface(V5Layout& layout, std::uint64_t seed, std::int32_t x, std::int32_t z) {
    const V5Sample s = climate_at_column(layout_lattice(layout), x, z);
    const double level = v5_ground_level(s);
    const Biome biome = biome_v5(s, level);
    if (const auto prof = v5_shaped_profile(layout, seed, x, z, biome, level)) {
        const std::int32_t y = v3_shaped_top(*prof);
        const std::uint16_t top = v5_surface_blocks(layout, s, biome, level, y, x, z)[0];
        // The ordinary surface block is looked up first, since v3_hardened_top takes it as input
        // along with the profile.
        return {y, v3_hardened_top(*prof, top, y), biome};
    }
    const std::int32_t y = v5_flat_top(layout, biome, level, x, z);
    return {y, v5_surface_blocks(layout, s, biome, level, y, x, z)[0], biome};
}

ColumnSample water_shaped_column(V5Layout& layout, const std::vector<RiverSegment>& segments,
                                 const std::vector<LakeSite>& lakes, std::int32_t x, std::int32_t z) {
    const RiverColumn river = river_column_at(segments, x, z);
    const LakeTouchResult touch = lake_touch(lakes, x, z);
    ColumnSample out = column_water_fields(river, touch);
    // Far enough from water, the column takes the normal dry surface, profile and desert lift
    // included. Closer in, or at a lake, the cut starts from the plain floor of the ground level
    // instead.
    if (touch.mode == LakeTouch::Clear && river.min_edge > 21) {
        const V3Column c = climate_column_surface(layout, layout.seed, x, z);
        out.height = c.height;
        out.top_block = c.top_block;
        out.biome = static_cast<std::uint8_t>(c.biome);
        return out;
    }
    const V5Sample s = climate_at_column(layout_lattice(layout), x, z);
    const double h = v5_ground_level(s);
    const auto biome = static_cast<std::uint8_t>(biome_v5(s, h));
    const ShapedColumn cut = water_shaped_height(river, touch.lake, touch.mode, x, z, h, {floor_to_i32(h), biome, false});
    out.height = cut.top;
    out.biome = cut.biome;
    // Chosen after the cut, because water may have changed both the height and the biome that
    // decide the block.
    out.top_block = v5_surface_blocks(layout, s, static_cast<Biome>(cut.biome), h, cut.top, x, z)[0];
    return out;
}

// The list is made from the layout's bounds at the first call and then reused, so changing the
// bounds afterwards does not refresh it. The returned reference points into the layout.
const AreaWaters& layout_area_waters(V5Layout& layout) {
    if (!layout.area_waters)
        layout.area_waters = layout.water_source(layout.seed, layout.x0, layout.z0, layout.x1, layout.z1);
    return *layout.area_waters;
}

SiteColumnFn v5_site_column(V5Layout& layout, std::uint64_t seed) {
    return [&layout, seed](std::int32_t x, std::int32_t z) {
        const V5ColumnHeight c = climate_column_height(layout, seed, x, z);
        return SiteColumn{c.height, static_cast<std::uint8_t>(c.biome)};
    };
}

}  // namespace voxel_core::worldgen::v5
