/*
 * Derives tree climate from terrain samples and decides where trees stand. tree_climate_at turns
 * one sample into a climate with a surface height, and tree_climate_grid_v5 does so for every
 * column around a chunk. tree_at_column answers for a single column by repeating the cell hash,
 * climate, neighbour and footprint tests, without building a grid. v5_tree_sites lists a whole
 * chunk from the grid, then drops trees near water and picks their species.
 */
#include "voxel_core/worldgen/v5_tree_climate.hpp"

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_columns.hpp"
#include "voxel_core/worldgen/v5_desert.hpp"
#include "voxel_core/worldgen/v5_standing_water.hpp"

namespace voxel_core::worldgen::v5 {

// The climate is computed from the floored ground level y; only afterwards is its height replaced,
// by y + 15 in mountains and by the flattened top elsewhere.
TreeClimate tree_climate_at(V5Layout& layout, const V5Sample& s, std::int32_t x, std::int32_t z) {
    const double g = v5_ground_level(s);
    const Biome biome = biome_v5(s, g);
    const std::int32_t y = floor_to_i32(g);
    TreeClimate c = tree_climate_v5(s, biome, y);
    if (biome == Biome::Mountains) c.height = wrap_add(y, 15);
    else c.height = v5_flat_top(layout, biome, g, x, z);
    return c;
}

TreeClimateGrid tree_climate_grid_v5(V5Layout& layout, std::int32_t cx, std::int32_t cz) {
    const V5SampleGrid cg = climate_grid(layout_lattice(layout), cx, cz, 6);
    TreeClimateGrid g;
    g.x0 = chunk_origin(cx);
    g.z0 = chunk_origin(cz);
    g.entries.resize(cg.columns.size());
    for (std::size_t i = 0; i < cg.columns.size(); ++i) {
        const auto side = static_cast<std::size_t>(cg.side);
        // Columns are stored row by row with x running fastest: with a side of 44, index 45 is one
        // step in x and one in z from the grid's corner.
        const std::int32_t x = cg.x0 + static_cast<std::int32_t>(i % side);
        const std::int32_t z = cg.z0 + static_cast<std::int32_t>(i / side);
        const TreeClimate c = tree_climate_at(layout, cg.columns[i], x, z);
        // The entry is stored before the skip below, so treeless columns can be looked up as well.
        g.entries[i] = c;
        if (c.allowed != 1 || c.kind >= NO_TREE) continue;
        // Moist and half-dry land pass sites of each other's kind by noise: a grid showing only one
        // of them must still list both, or chunk columns on either side of a border disagree.
        const bool mixed = c.kind == tree_kind::MOIST || c.kind == tree_kind::HALF_DRY;
        // One bit per kind. Kinds from NO_TREE upwards have been skipped already, so they never
        // reach the shift.
        const unsigned bits = mixed ? (1U << tree_kind::MOIST) | (1U << tree_kind::HALF_DRY) : 1U << c.kind;
        g.kinds = static_cast<std::uint16_t>(g.kinds | bits);
    }
    return g;
}

namespace {

// The site tests of kind k at a column that is its cell's site.
bool site_accepts(V5Layout& layout, std::uint64_t seed, const TreeKeys& keys, const std::vector<StructureSite>& footprints,
                  std::uint8_t k, std::int32_t x, std::int32_t z, const TreeClimate& e) {
    const std::int32_t w = tree_cell_size(k);
    const std::int32_t cx = base::floor_div(x, w);
    const std::int32_t cz = base::floor_div(z, w);
    const std::uint64_t h = tree_cell_hash(k, cx, cz, keys.k1);
    // Offsets run from 0 to w - 2, leaving the last row and column of each cell empty, so two
    // sites of one kind are never side by side. A cell size of 5 gives offsets 0 to 3. The size
    // must be at least 2, or the modulo would divide by zero.
    const auto wm = static_cast<std::uint64_t>(w - 1);
    if (cx * w + static_cast<std::int32_t>(h % wm) != x || cz * w + static_cast<std::int32_t>((h >> 16) % wm) != z)
        return false;
    // Kind 7 is thinned further: a second hash keeps about one cell in 160.
    if (k == 7 && (tree_cell_hash(7, cx, cz, keys.k2) & 0xffffffffULL) % 160 != 0) return false;
    if (e.allowed != 1 || !tree_kind_test(seed, e, k, x, z) || e.height < 63) return false;
    for (const auto& d : SIDE_STEPS) {
        const std::int32_t nx = x + d[0];
        const std::int32_t nz = z + d[1];
        const TreeClimate c = tree_climate_at(layout, climate_at_column(layout_lattice(layout), nx, nz), nx, nz);
        // A neighbour may be one block higher but not two, while lower ground is not limited. It
        // must also allow trees and pass the test for the same kind, which keeps trunks off the
        // edge of their climate.
        if (c.height > e.height + 1 || c.allowed != 1 || !tree_kind_test(seed, c, k, nx, nz)) return false;
    }
    for (const StructureSite& f : footprints)
        if (in_footprint(f, x, z, 2)) return false;
    return true;
}

}  // namespace

bool tree_at_column(V5Layout& layout, std::uint64_t seed, const std::vector<StructureSite>& footprints,
                    std::int32_t x, std::int32_t z, const TreeVetoFn& veto) {
    const TreeClimate c = tree_climate_at(layout, climate_at_column(layout_lattice(layout), x, z), x, z);
    if (c.allowed != 1 || c.kind == NO_TREE) return false;
    // An empty veto function counts as no veto. Asking here spares vetoed columns the site tests.
    if (veto && veto(x, z)) return false;
    const TreeKeys keys = tree_keys(seed);
    // The climate's own kind does not settle which of these two grows here, so both site grids are
    // tried, matching the pair of bits set in tree_climate_grid_v5.
    if (c.kind == tree_kind::MOIST || c.kind == tree_kind::HALF_DRY) {
        return site_accepts(layout, seed, keys, footprints, tree_kind::MOIST, x, z, c) ||
               site_accepts(layout, seed, keys, footprints, tree_kind::HALF_DRY, x, z, c);
    }
    return site_accepts(layout, seed, keys, footprints, c.kind, x, z, c);
}

bool water_in_crown_square(const std::vector<RiverSegment>& segments, const std::vector<LakeSite>& lakes,
                           std::int32_t x, std::int32_t z) {
    // Stops at the first hit, so dry surroundings cost the most: all 49 columns are tested.
    for (std::int32_t dz = -3; dz <= 3; ++dz)
        for (std::int32_t dx = -3; dx <= 3; ++dx)
            if (v4_near_water(segments, lakes, x + dx, z + dz)) return true;
    return false;
}

std::vector<TreeSiteInfo> v5_tree_sites(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    const std::int32_t x0 = chunk_origin(cx);
    const std::int32_t z0 = chunk_origin(cz);
    V5Layout layout = v5_column_layout(seed, cx, cz);
    const BlockRect area = v4_plan_area(cx, cz);
    const auto segments = river_segments_near(true, seed, area.x0, area.z0, area.x1, area.z1);
    const auto lakes = standing_water_near(1, seed, area.x0, area.z0, area.x1, area.z1);
    const auto footprints = chunk_column_sites(seed, x0, z0, v5_site_column(layout, seed));
    const TreeClimateGrid grid = tree_climate_grid_v5(layout, cx, cz);
    // With no water in the area, both water tests are skipped for every tree.
    const bool wet = !segments.empty() || !lakes.empty();
    std::vector<TreeSiteInfo> out;
    for (const TreeSite& s : tree_sites(seed, grid, x0, z0, x0 + CHUNK_SIZE - 1, z0 + CHUNK_SIZE - 1, footprints)) {
        if (wet && v4_near_water(segments, lakes, s.x, s.z)) continue;
        // The trunk's own column is known to be away from water here, so this finds water near the
        // other columns of the square.
        const bool by_water = wet && water_in_crown_square(segments, lakes, s.x, s.z);
        const Tree t = tree_species(seed, s, grid.at(s.x, s.z), by_water);
        out.push_back({s.x, s.z, static_cast<std::uint8_t>(t.trunk), static_cast<std::uint8_t>(t.shape)});
    }
    return out;
}

}  // namespace voxel_core::worldgen::v5
