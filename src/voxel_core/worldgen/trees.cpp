/*
 * Decides where trees stand and which trunk and leaf blocks they add to a chunk column. A climate
 * grid gives ground height and tree kind around the chunk, tree_sites hashes cells into candidate
 * positions and drops the unfit ones, tree_species turns a site into a shape and size, and leaf_at
 * answers for one block of the crown. build_tree_stamps runs these steps but keeps just the blocks
 * inside its own chunk, so a tree on a border is worked out again for the neighbouring chunk. The
 * two agree because no state is kept here: results follow from the seed, the coordinates and the
 * arguments.
 */
#include "voxel_core/worldgen/trees.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <limits>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/v5_tree_climate.hpp"

namespace voxel_core::worldgen {
namespace {

// A chunk side of 32 plus six columns on both sides. Sites are sought up to five columns outside
// the chunk and their side neighbours are looked up as well, so six is the smallest margin that
// works.
constexpr std::int32_t GRID_SIDE = 44;
// Floor of a column that may hold no leaves. A loop from here up to the crown top never runs, and
// because floors are combined with max, the ban also carries over to the columns farther out.
constexpr std::int32_t NO_FLOOR = std::numeric_limits<std::int32_t>::max();

std::int32_t sign(std::int32_t v) { return (v > 0) - (v < 0); }

}  // namespace

// A column normally passes for its own kind alone, and one marked NO_TREE passes for no kind.
// MOIST and HALF_DRY are the exception: both accept either kind, and the noise at (x, z) picks one
// of the two, or neither.
bool tree_kind_test(std::uint64_t seed, const TreeClimate& c, std::uint8_t k, std::int32_t x, std::int32_t z) {
    using namespace tree_kind;
    const bool mixed = (c.kind == MOIST || c.kind == HALF_DRY) && (k == MOIST || k == HALF_DRY);
    if (!mixed) return c.kind == k;
    const double n = value_noise_2d(seed, 230, x, z, 64);
    // On moist land noise below 0.3 leaves a clearing, 0.3 up to 0.4 goes to HALF_DRY and 0.4
    // upwards to MOIST. On half-dry land there is no clearing, and MOIST gets just the patches
    // above 0.85.
    if (c.kind == MOIST) {
        if (n < 0.3) return false;
        return k == MOIST ? n >= 0.4 : n < 0.4;
    }
    return k == MOIST ? n > 0.85 : n <= 0.85;
}

bool in_footprint(const StructureSite& f, std::int32_t x, std::int32_t z, std::int32_t grow) {
    // In 64 bits: a footprint at an end of the block range, grown, reaches past it.
    const std::int64_t lx = std::int64_t{x} - f.x, lz = std::int64_t{z} - f.z;
    // The high side is exclusive before growing: a footprint at 10 of size 5 covers 10 to 14, and
    // with grow 2 it covers 8 to 16.
    return lx >= -grow && lx < std::int64_t{f.size_x} + grow && lz >= -grow && lz < std::int64_t{f.size_z} + grow;
}

std::int32_t tree_cell_size(std::uint8_t kind) {
    // Cell side in blocks, indexed by kind. A cell yields at most one site, so a larger side means
    // sparser trees; changing an entry moves all the sites of that kind.
    static constexpr std::int32_t SIZES[tree_kind::COUNT] = {6, 7, 12, 24, 6, 12, 24, 32, 16, 7};
    assert(kind < tree_kind::COUNT);
    return SIZES[kind];
}

const TreeClimate& TreeClimateGrid::at(std::int32_t x, std::int32_t z) const {
    // The entries start six columns before the chunk origin, so x may run from x0 - 6 to x0 + 37,
    // and z likewise. The assert is the sole range check, so callers have to stay inside the
    // window themselves.
    const std::int32_t i = x - x0 + 6;
    const std::int32_t j = z - z0 + 6;
    assert(i >= 0 && i < GRID_SIDE && j >= 0 && j < GRID_SIDE);
    return entries[static_cast<std::size_t>(j * GRID_SIDE + i)];
}

// Two independent streams from one seed: k1 places the sites, while k2 thins out the desert and
// draws the size, so neither of those choices is tied to the position inside the cell.
TreeKeys tree_keys(std::uint64_t seed) { return {base::splitmix64(seed), base::splitmix64(seed ^ 1)}; }

std::uint64_t tree_cell_hash(std::uint8_t kind, std::int32_t cx, std::int32_t cz, std::uint64_t key) {
    // Mixing in two rounds keeps kind, cell x and cell z from cancelling each other out. The kind
    // sits above the 32 bits of the cell x, so equal cells of different kinds hash differently.
    const std::uint64_t a = base::splitmix64(((static_cast<std::uint64_t>(kind) << 32) | low32(cx)) ^ key);
    return base::splitmix64(a ^ ((TREE_CELL_TAG << 32) | low32(cz)));
}

TreeClimateGrid tree_climate_grid_v3(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    // The margin of 6 has to match the offset in TreeClimateGrid::at and GRID_SIDE, since the
    // samples are copied over by plain index.
    const ClimateSampleGrid cg = climate_sample_grid(seed, cx, cz, 6);
    TreeClimateGrid g;
    g.x0 = chunk_origin(cx);
    g.z0 = chunk_origin(cz);
    g.entries.resize(static_cast<std::size_t>(GRID_SIDE * GRID_SIDE));
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        const ClimateSample& s = cg.columns[i];
        const GroundHeight gh = v3_ground_height(s);
        const Biome b = biome_v3(s, gh.height, gh.valley);
        TreeClimate& e = g.entries[i];
        e.height = floor_to_i32(gh.height);
        e.kind = NO_TREE;
        switch (b) {
            case Biome::Forest: e.kind = tree_kind::FOREST; break;
            case Biome::Snowfield: e.kind = tree_kind::SNOWFIELD; break;
            case Biome::Swamp: e.kind = tree_kind::SWAMP; break;
            case Biome::Plains: e.kind = tree_kind::PLAINS; break;
            // Mountains grow no trees, so the raised height matters just for crowns that reach
            // over from a neighbouring biome: build_tree_stamps takes its leaf floor from it and
            // starts those leaves 15 blocks higher.
            case Biome::Mountains: e.height = wrap_add(e.height, 15); break;
            default: break;
        }
        e.leaf_block = block::LEAVES;
        e.temp_band = 2;
        e.allowed = 1;
        e.biome = static_cast<std::uint8_t>(b);
        // Records which kinds occur so that tree_sites can skip the others. NO_TREE sets bit 10,
        // which is past the last kind and is not read there.
        g.kinds = static_cast<std::uint16_t>(g.kinds | (1U << e.kind));
    }
    return g;
}

TreeClimate tree_climate_v5(const V5Sample& s, Biome biome, std::int32_t y) {
    const std::uint8_t tb = temperature_band(s.temp_a + s.temp_b);
    const std::uint8_t mb = moisture_band(s.moist_a + s.moist_b);
    TreeClimate c;
    c.height = y;
    c.biome = static_cast<std::uint8_t>(biome);
    c.leaf_block = (tb >= 3 && mb <= 1) ? block::LEAVES_DRY : block::LEAVES;
    c.temp_band = tb;
    // The temperature is taken at the ground height, so the same climate can allow trees in a
    // valley and refuse them on a peak.
    c.allowed = lapsed_temperature(s, static_cast<double>(y)) >= -0.7 ? 1 : 0;
    switch (biome) {
        case Biome::Ocean:
        case Biome::Mountains: c.kind = NO_TREE; break;
        case Biome::Shore: c.kind = (tb >= 3 && y < 69) ? tree_kind::WARM_SHORE : NO_TREE; break;
        case Biome::Desert: c.kind = tree_kind::DESERT; break;
        default:
            // The order matters: the coldest band wins over moisture, and moisture wins over
            // warmth. Dry land (moisture band 0) carries trees just from temperature band 3 up,
            // which leaves bands 1 and 2 bare.
            if (tb == 0) c.kind = tree_kind::COLD;
            else if (mb >= 2) c.kind = tree_kind::MOIST;
            else if (mb == 1) c.kind = tree_kind::HALF_DRY;
            else c.kind = tb >= 3 ? tree_kind::WARM_DRY : NO_TREE;
            break;
    }
    return c;
}

std::vector<TreeSite> tree_sites(std::uint64_t seed, const TreeClimateGrid& grid, std::int32_t wx0, std::int32_t wz0,
                                 std::int32_t wx1, std::int32_t wz1, const std::vector<StructureSite>& footprints) {
    const TreeKeys keys = tree_keys(seed);
    std::vector<TreeSite> out;
    for (std::uint8_t k = 0; k < tree_kind::COUNT; ++k) {
        if (((grid.kinds >> k) & 1U) == 0) continue;
        const std::int32_t w = tree_cell_size(k);
        // Offsets are taken modulo w - 1, so the last row and column of a cell stay empty. With w
        // = 6 they run from 0 to 4, and two sites of one kind in neighbouring cells are at least
        // two blocks apart instead of touching.
        const auto wm = static_cast<std::uint64_t>(w - 1);
        for (std::int32_t cz = base::floor_div(wz0, w); cz <= base::floor_div(wz1, w); ++cz) {
            for (std::int32_t cx = base::floor_div(wx0, w); cx <= base::floor_div(wx1, w); ++cx) {
                const std::uint64_t h = tree_cell_hash(k, cx, cz, keys.k1);
                const std::int32_t x = cx * w + static_cast<std::int32_t>(h % wm);
                const std::int32_t z = cz * w + static_cast<std::int32_t>((h >> 16) % wm);
                // Whole cells are visited, so a cell on the rim can place its site outside the
                // window. This has to come before grid.at, which accepts just columns inside the
                // grid.
                if (x < wx0 || x > wx1 || z < wz0 || z > wz1) continue;
                if (k == tree_kind::DESERT && (tree_cell_hash(k, cx, cz, keys.k2) & 0xffffffffULL) % 160 != 0) continue;
                const TreeClimate& e = grid.at(x, z);
                // The noise of tree_kind_test is read at the site itself, so one climate column
                // can pass for one kind and fail for another. Ground below 63 is refused.
                if (e.allowed != 1 || !tree_kind_test(seed, e, k, x, z) || e.height < 63) continue;
                bool ok = true;
                for (const auto& d : SIDE_STEPS) {
                    const std::int32_t nx = x + d[0];
                    const std::int32_t nz = z + d[1];
                    const TreeClimate& c = grid.at(nx, nz);
                    // A side neighbour may be at most one block higher, while a drop of any depth
                    // is accepted. It also has to pass for the same kind, which keeps trees off
                    // the very edge of their patch.
                    if (c.height > e.height + 1 || c.allowed != 1 || !tree_kind_test(seed, c, k, nx, nz)) {
                        ok = false;
                        break;
                    }
                }
                if (!ok) continue;
                for (const StructureSite& f : footprints) {
                    if (in_footprint(f, x, z, 2)) {
                        ok = false;
                        break;
                    }
                }
                if (!ok) continue;
                out.push_back({x, z, cx, cz, h, k});
            }
        }
    }
    return out;
}

std::vector<TreeSite> chunk_column_tree_sites(std::uint64_t seed, const TreeClimateGrid& grid, std::int32_t x0,
                                              std::int32_t z0, const std::vector<StructureSite>& footprints) {
    // The margin stops at the ends of the block range: past the last column the far edge would
    // wrap round below the first, and before the first the near edge above the last.
    return tree_sites(seed, grid, clamped_add(x0, -TREE_SITE_MARGIN), clamped_add(z0, -TREE_SITE_MARGIN),
                      clamped_add(x0, CHUNK_SIZE - 1 + TREE_SITE_MARGIN),
                      clamped_add(z0, CHUNK_SIZE - 1 + TREE_SITE_MARGIN), footprints);
}

Tree tree_species(std::uint64_t seed, const TreeSite& site, const TreeClimate& ground, bool near_water) {
    const std::uint8_t k = site.kind;
    const std::uint8_t tb = ground.temp_band;
    // The terrain-v3/v4 kinds take fixed shapes; the terrain-v5 ones draw theirs.
    const bool v5_kind = k >= tree_kind::MOIST;
    const double a = v5_kind ? value_noise_2d(seed, 237, site.x, site.z, 256) : 0.5;
    // The top eight bits of the hash give a draw in steps of 1/256 from 0 up to, but not
    // including, 1.
    const double u = static_cast<double>(site.hash >> 56) / 256.0;
    TreeShape shape = TreeShape::Round;
    if (k == tree_kind::FOREST || k == tree_kind::SWAMP || k == tree_kind::PLAINS) shape = TreeShape::Round;
    else if (k == tree_kind::SNOWFIELD) shape = TreeShape::Spruce;
    else if (k == tree_kind::DESERT) shape = TreeShape::Cactus;
    else if (tb <= 1) {
        // Slow noise makes stands: where a is low nine in ten trees are Spruce, where it is high
        // about one in ten, and in between half. This branch precedes the near_water test, so cold
        // sites keep their spruces at the waterside.
        const double q = a < 0.34 ? 0.9 : (a > 0.66 ? 0.1 : 0.5);
        shape = u < q ? TreeShape::Spruce : TreeShape::TallSpruce;
    } else if (k == tree_kind::WARM_SHORE) shape = TreeShape::Parasol;
    else if (near_water) shape = TreeShape::Skirted;
    else if (tb == 2) {
        // p is the share of Round trees: about 90 percent where a is low, 10 percent where it is
        // high and 80 percent in between, with Birch taking the rest.
        const double p = a < 0.34 ? 0.9 : (a > 0.66 ? 0.1 : 0.8);
        shape = u >= p ? TreeShape::Birch : TreeShape::Round;
    } else shape = TreeShape::Round;

    const auto h_hi = static_cast<std::uint32_t>(site.hash >> 32);
    const std::int32_t bit48 = static_cast<std::int32_t>((site.hash >> 48) & 1);
    const auto m3 = static_cast<std::int32_t>(h_hi % 3);
    Tree t;
    t.base = ground.height;
    t.shape = shape;
    t.hash = site.hash;
    t.trunk_block = block::LOG;
    std::int32_t large_extra = 0;
    switch (shape) {
        case TreeShape::Round: t.trunk = m3 + 5; t.radius = 2 + bit48; large_extra = 3; t.leaf = ground.leaf_block; break;
        case TreeShape::Birch: t.trunk = m3 + 6; t.radius = 1 + bit48; large_extra = 4; t.trunk_block = block::BIRCH_LOG;
                t.leaf = ground.leaf_block; break;
        case TreeShape::Spruce: t.trunk = m3 + 7; t.radius = 0; large_extra = 6; t.leaf = block::LEAVES; break;
        case TreeShape::TallSpruce: t.trunk = m3 + 8; t.radius = 0; large_extra = 8; t.leaf = block::LEAVES; break;
        case TreeShape::Skirted: t.trunk = static_cast<std::int32_t>(h_hi % 2) + 5; t.radius = 3; large_extra = 2;
                t.leaf = ground.leaf_block; break;
        case TreeShape::Parasol: t.trunk = m3 + 6; t.radius = 0; large_extra = 2; t.leaf = block::LEAVES; break;
        case TreeShape::Cactus: t.trunk = m3 + 3; t.radius = 0; large_extra = 2; t.leaf = block::LEAVES; break;
    }
    if (v5_kind) {
        // A second noise field sets the share of small (s) and large (l) trees. High c gives about
        // 5 percent small and 60 percent large, low c 60 percent small and no large ones because v
        // never exceeds INF, and the middle 20 and 10 percent.
        const double c = value_noise_2d(seed, 238, site.x, site.z, 384);
        double s = 0.2;
        double l = 0.9;
        if (c > 0.66) { s = 0.05; l = 0.4; }
        else if (c < 0.34) { s = 0.6; l = INF; }
        const TreeKeys keys = tree_keys(seed);
        // Uses the upper half of the k2 hash, scaled to run from 0 to just under 1. The desert
        // thinning in tree_sites reads the lower half, so a surviving cactus is not biased in
        // size.
        const double v = static_cast<double>(tree_cell_hash(k, site.cell_x, site.cell_z, keys.k2) >> 32) * 0x1.0p-32;
        if (v < s) {
            t.trunk -= 2;
            if (t.radius >= 2) t.radius -= 1;
        } else if (v > l) {
            t.trunk += large_extra;
            // Three is the limit because build_tree_stamps scans three columns to each side of the
            // trunk. A Round tree with trunk 6 and radius 3 becomes 9 and 3 when large, and 4 and
            // 2 when small.
            if (t.radius >= 1) t.radius = std::min(t.radius + 1, 3);
            t.large = true;
        }
    }
    return t;
}

// Tests one block by its offset from the trunk. t is the top trunk block, e the squared distance
// from the trunk, and j counts layers downwards, with 0 for the layer just above the trunk.
LeafAt leaf_at(const Tree& tree, std::int32_t dx, std::int32_t dz, std::int32_t y) {
    const std::int32_t t = tree.base + tree.trunk;
    const std::int32_t e = dx * dx + dz * dz;
    const std::int32_t j = t - y + 1;
    const LeafAt yes{true, tree.leaf};
    const LeafAt no{};
    if (e == 0 && y <= t) return no;
    switch (tree.shape) {
        case TreeShape::Spruce: {
            if (y < tree.base + 3) return no;
            std::int32_t l = j;
            // Layers from j = 8 down have no ring of their own. A large tree repeats rings 6 and 7
            // there, so j = 8 uses 6 and j = 9 uses 7, while other trees and the layers below base
            // + 5 keep l = j, fall outside the table and stay bare.
            if (!(y < tree.base + 5 || j < 8)) l = tree.large ? (j % 2) + 6 : j;
            static constexpr std::int32_t R[8] = {0, 1, 2, 1, 5, 2, 8, 4};
            return (l >= 0 && l <= 7 && e <= R[l]) ? yes : no;
        }
        case TreeShape::TallSpruce: {
            if (y < tree.base + 3) return no;
            std::int32_t l = j;
            if (!(y < tree.base + 5 || j < 10)) l = tree.large ? (j % 2) + 8 : j;
            static constexpr std::int32_t R[10] = {0, 1, 1, 2, 1, 2, 1, 2, 4, 2};
            return (l >= 0 && l <= 9 && e <= R[l]) ? yes : no;
        }
        // The layer at the trunk top is a 5 by 5 square without its corners (e = 8), and the one
        // above it is a plus of five blocks.
        case TreeShape::Parasol: return ((y == t && e <= 5) || (y == t + 1 && e <= 1)) ? yes : no;
        case TreeShape::Cactus: {
            if (y < tree.base + 2) return no;
            // Bits 48 and 49 choose the side of the first arm and bit 50 decides on a second, one
            // block lower and two entries on in SIDE_STEPS. A cactus with a trunk of 1 gets no
            // arms, because its top lies under base + 2.
            const auto i = static_cast<std::size_t>((tree.hash >> 48) % 4);
            if (dx == SIDE_STEPS[i][0] && dz == SIDE_STEPS[i][1] && y == t) return yes;
            const auto i2 = (i + 2) % 4;
            if (((tree.hash >> 50) & 1) != 0 && dx == SIDE_STEPS[i2][0] && dz == SIDE_STEPS[i2][1] && y == t - 1) return yes;
            return no;
        }
        case TreeShape::Round:
        case TreeShape::Birch:
        case TreeShape::Skirted: {
            // o is zero for both the top trunk block and the one below, so the widest layer is two
            // thick. With radius 2 the limit is 5: e may reach 5 there, 4 one layer away and 1 two
            // layers away.
            const std::int32_t o = std::max({y - t, t - 1 - y, 0});
            const std::int32_t r2 = tree.radius * tree.radius;
            const bool inside = y >= tree.base + 3 && e + o * o <= r2 + 1;
            // Columns of the outer ring hang from the trunk top down to base + 2. With radius 3
            // that is e from 6 to 10, leaving the space nearer the trunk open.
            if (tree.shape == TreeShape::Skirted && e > (tree.radius - 1) * (tree.radius - 1) + 1) {
                return (inside || (tree.base + 2 <= y && y <= t && e <= r2 + 1)) ? yes : no;
            }
            return inside ? yes : no;
        }
    }
    return no;  // not reached: every shape has its case
}

std::vector<BlockStamp> build_tree_stamps(std::uint64_t seed, const TreeClimateGrid& grid, std::int32_t cx,
                                          std::int32_t cz, const std::vector<StructureSite>& footprints,
                                          const TreeSkipFn& skip, const TreeSkipFn& water_shape) {
    const std::int32_t x0 = chunk_origin(cx);
    const std::int32_t z0 = chunk_origin(cz);
    const std::vector<TreeSite> sites = chunk_column_tree_sites(seed, grid, x0, z0, footprints);
    std::vector<BlockStamp> out;
    // Offsets in 64 bits: at the ends of the block range the column's edges and reach lie past it.
    auto in_chunk = [&](std::int32_t x, std::int32_t z) {
        const std::int64_t lx = std::int64_t{x} - x0, lz = std::int64_t{z} - z0;
        return lx >= 0 && lx < CHUNK_SIZE && lz >= 0 && lz < CHUNK_SIZE;
    };
    auto in_reach = [&](std::int32_t x, std::int32_t z) {
        const std::int64_t lx = std::int64_t{x} - x0, lz = std::int64_t{z} - z0;
        return lx >= -3 && lx <= CHUNK_SIZE + 2 && lz >= -3 && lz <= CHUNK_SIZE + 2;
    };
    static constexpr std::int32_t ORDER[7] = {0, 1, -1, 2, -2, 3, -3};
    for (std::size_t si = 0; si < sites.size(); ++si) {
        const TreeSite& site = sites[si];
        // Crowns reach at most three columns, so a site farther out sets nothing here. It stays in
        // the list because it still counts as a rival trunk below, as do the sites that skip
        // rejects.
        if (!in_reach(site.x, site.z)) continue;
        if (skip && skip(site.x, site.z)) continue;
        const bool by_water = water_shape && water_shape(site.x, site.z);
        const Tree tree = tree_species(seed, site, grid.at(site.x, site.z), by_water);
        const std::int32_t b = tree.base;
        if (in_chunk(site.x, site.z)) {
            for (std::int32_t y = b + 1; y <= std::min(b + tree.trunk, 191); ++y) {
                out.push_back({site.x, y, site.z, tree.trunk_block});
            }
        }
        std::vector<const TreeSite*> near;
        for (std::size_t oi = 0; oi < sites.size(); ++oi) {
            if (oi == si) continue;
            // Less than 10 loses no rival: for a leaf four steps out, a rival must be within five
            // steps of that leaf, hence within nine of this trunk.
            if (std::abs(sites[oi].x - site.x) + std::abs(sites[oi].z - site.z) < 10) near.push_back(&sites[oi]);
        }
        std::int32_t floor_at[7][7];  // [dz + 3][dx + 3]
        for (auto& row : floor_at) std::fill(std::begin(row), std::end(row), NO_FLOOR);
        // Columns are visited from the trunk outwards, because each one reads the floor of its
        // inner neighbour, which has to be filled in already.
        for (std::int32_t dz : ORDER) {
            for (std::int32_t dx : ORDER) {
                const std::int32_t x = site.x + dx;
                const std::int32_t z = site.z + dz;
                // Keeps grid.at inside its window, as a site three columns out plus an offset of
                // three would otherwise ask for columns past the margin. The skipped entries stay
                // at NO_FLOOR, and none of them lies in the chunk.
                if (!in_reach(x, z)) continue;
                std::int32_t f = NO_FLOOR;
                bool by_structure = false;
                for (const StructureSite& fp : footprints) by_structure = by_structure || in_footprint(fp, x, z, 1);
                if (!by_structure) {
                    // Leaves one clear block above the column's own ground and stays above the
                    // four neighbours: with ground at 70 and a neighbour at 74 the floor is 75.
                    f = grid.at(x, z).height + 2;
                    f = std::max(f, grid.at(x + 1, z).height + 1);
                    f = std::max(f, grid.at(x - 1, z).height + 1);
                    f = std::max(f, grid.at(x, z + 1).height + 1);
                    f = std::max(f, grid.at(x, z - 1).height + 1);
                }
                // The floor never drops on the way out, so leaves do not reappear lower behind a
                // hump or beyond a structure.
                if (dx != 0) f = std::max(f, floor_at[dz + 3][dx - sign(dx) + 3]);
                else if (dz != 0) f = std::max(f, floor_at[dz - sign(dz) + 3][3]);
                floor_at[dz + 3][dx + 3] = f;
            }
        }
        // Height of the crown above the trunk top. Shapes with radius 0 still need one layer for
        // their tip, while the arms of a cactus stay at or below the top.
        const std::int32_t crown_extra = tree.shape == TreeShape::Cactus ? 0 : std::max(tree.radius, 1);
        const std::int32_t crown_top = std::min(b + tree.trunk + crown_extra, 191);
        for (std::int32_t dz = -3; dz <= 3; ++dz) {
            for (std::int32_t dx = -3; dx <= 3; ++dx) {
                const std::int32_t x = site.x + dx;
                const std::int32_t z = site.z + dz;
                if (!in_chunk(x, z)) continue;
                bool taken = false;
                for (const TreeSite* n : near) {
                    // A column is kept if every rival trunk is at least two steps farther away
                    // than this one. Two trees cannot both meet that, so crowns do not overlap,
                    // and a column halfway between them stays empty.
                    taken = taken || std::abs(x - n->x) + std::abs(z - n->z) < std::abs(dx) + std::abs(dz) + 2;
                }
                if (taken) continue;
                for (std::int32_t y = floor_at[dz + 3][dx + 3]; y <= crown_top; ++y) {
                    const LeafAt l = leaf_at(tree, dx, dz, y);
                    if (l.leaf) out.push_back({x, y, z, l.block});
                }
            }
        }
    }
    return out;
}

std::vector<TreeSiteInfo> tree_sites_in_rect(std::uint64_t seed, WorldgenKind kind, std::int32_t x_min,
                                             std::int32_t z_min, std::int32_t x_max, std::int32_t z_max) {
    std::vector<TreeSiteInfo> out;
    if (kind != WorldgenKind::TerrainV3 && kind != WorldgenKind::TerrainV4 && kind != WorldgenKind::TerrainV5) return out;
    std::int64_t visited = 0;
    for (std::int64_t czl = chunk_coord_of(z_min); czl <= chunk_coord_of(z_max); ++czl) {
        for (std::int64_t cxl = chunk_coord_of(x_min); cxl <= chunk_coord_of(x_max); ++cxl) {
            // Once the limit is used up, the sites gathered so far are returned, and the caller
            // gets no sign that the list is cut short.
            if (visited++ >= TREE_RECT_MAX_CHUNK_COLUMNS) return out;
            const auto cx = static_cast<std::int32_t>(cxl);
            const auto cz = static_cast<std::int32_t>(czl);
            if (kind == WorldgenKind::TerrainV5) {
                const auto v5_sites = v5::v5_tree_sites(seed, cx, cz);
                out.insert(out.end(), v5_sites.begin(), v5_sites.end());
                continue;
            }
            const std::int32_t x0 = chunk_origin(cx);
            const std::int32_t z0 = chunk_origin(cz);
            const auto footprints = chunk_column_sites(seed, x0, z0, v3_site_column(seed));
            const TreeClimateGrid grid = tree_climate_grid_v3(seed, cx, cz);
            std::vector<RiverSegment> segments;
            std::vector<LakeSite> lakes;
            if (kind == WorldgenKind::TerrainV4) {
                const BlockRect area = v4_plan_area(cx, cz);
                segments = river_segments_near(false, seed, area.x0, area.z0, area.x1, area.z1);
                lakes = lakes_in_rect(0, seed, area.x0, area.z0, area.x1, area.z1);
            }
            // The window is exactly the chunk, without the margin used for stamps, so a site on a
            // border is reported by one chunk alone.
            for (const TreeSite& s : tree_sites(seed, grid, x0, z0, x0 + 31, z0 + 31, footprints)) {
                if (kind == WorldgenKind::TerrainV4 && v4_near_water(segments, lakes, s.x, s.z)) continue;
                // These sites have terrain-v3/v4 kinds, whose shape is fixed before near_water is
                // looked at, so false loses nothing.
                const Tree t = tree_species(seed, s, grid.at(s.x, s.z), false);
                out.push_back({s.x, s.z, static_cast<std::uint8_t>(t.trunk), static_cast<std::uint8_t>(t.shape)});
            }
        }
    }
    return out;
}

}  // namespace voxel_core::worldgen
