#pragma once
// Tree sites, species, shapes and crowns of the planned generators.
#include <cstdint>
#include <functional>
#include <vector>

#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/structures.hpp"

namespace voxel_core::worldgen {

// Tree kinds, named after the land they grow on. A kind's number is its bit in
// `TreeClimateGrid::kinds`, its index into the cell sizes and part of its cell hash.
namespace tree_kind {
inline constexpr std::uint8_t FOREST = 0;      // terrain-v3/v4 forest
inline constexpr std::uint8_t SNOWFIELD = 1;   // terrain-v3/v4 snowfield
inline constexpr std::uint8_t SWAMP = 2;       // terrain-v3/v4 swamp
inline constexpr std::uint8_t PLAINS = 3;      // terrain-v3/v4 plains
inline constexpr std::uint8_t MOIST = 4;       // terrain-v5 moist land
inline constexpr std::uint8_t HALF_DRY = 5;    // terrain-v5 half-dry land
inline constexpr std::uint8_t WARM_DRY = 6;    // terrain-v5 warm dry land
inline constexpr std::uint8_t DESERT = 7;      // terrain-v5 desert, one cell in 160
inline constexpr std::uint8_t WARM_SHORE = 8;  // terrain-v5 warm low shore
inline constexpr std::uint8_t COLD = 9;        // terrain-v5 cold land
inline constexpr std::uint8_t COUNT = 10;
}  // namespace tree_kind
inline constexpr std::uint8_t NO_TREE = tree_kind::COUNT;

// The crown and trunk a tree is built with; the number is the shape the site lists report.
enum class TreeShape : std::uint8_t {
    Round = 0,       // log trunk, round crown
    Birch = 1,       // birch trunk, round crown
    Spruce = 2,      // narrow crown of stacked rings
    TallSpruce = 3,  // the same, taller
    Skirted = 4,     // round crown whose outer ring hangs down the trunk (near water)
    Parasol = 5,     // flat two-layer top
    Cactus = 6,      // a column with one or two side arms (desert)
};

inline constexpr std::uint64_t TREE_CELL_TAG = 0x7ee5;

std::int32_t tree_cell_size(std::uint8_t kind);

struct TreeClimate {
    std::int32_t height = 0;
    std::uint16_t leaf_block = 0;
    std::uint8_t temp_band = 0;
    std::uint8_t kind = NO_TREE;
    std::uint8_t allowed = 0;
    std::uint8_t biome = 0;
};

struct TreeClimateGrid {
    std::vector<TreeClimate> entries;  // 44 x 44 from (x0 - 6, z0 - 6)
    std::int32_t x0 = 0;
    std::int32_t z0 = 0;
    std::uint16_t kinds = 0;

    const TreeClimate& at(std::int32_t x, std::int32_t z) const;  // world coordinates
};

struct TreeSite {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t cell_x = 0;
    std::int32_t cell_z = 0;
    std::uint64_t hash = 0;
    std::uint8_t kind = 0;
    friend bool operator==(const TreeSite&, const TreeSite&) = default;
};

struct Tree {
    std::int32_t base = 0;
    std::int32_t trunk = 0;
    TreeShape shape = TreeShape::Round;
    std::int32_t radius = 0;
    std::uint16_t leaf = 0;
    std::uint16_t trunk_block = 0;
    bool large = false;
    std::uint64_t hash = 0;
};

struct TreeKeys {
    std::uint64_t k1 = 0;
    std::uint64_t k2 = 0;
};
TreeKeys tree_keys(std::uint64_t seed);
// Whether a column of climate c passes for a site of kind k (kinds 4 and 5 share moist land by noise).
bool tree_kind_test(std::uint64_t seed, const TreeClimate& c, std::uint8_t k, std::int32_t x, std::int32_t z);
// Column (x, z) lies within `grow` blocks of the footprint.
bool in_footprint(const StructureSite& f, std::int32_t x, std::int32_t z, std::int32_t grow);
std::uint64_t tree_cell_hash(std::uint8_t kind, std::int32_t cx, std::int32_t cz, std::uint64_t key);

// (leaf_block, temp_band, kind, allowed) of a terrain-v5 column of ground y (without dune or lift).
TreeClimate tree_climate_v5(const V5Sample& s, Biome biome, std::int32_t y);

TreeClimateGrid tree_climate_grid_v3(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// Candidate sites of every kind present in the grid over the inclusive window.
std::vector<TreeSite> tree_sites(std::uint64_t seed, const TreeClimateGrid& grid, std::int32_t wx0, std::int32_t wz0,
                                 std::int32_t wx1, std::int32_t wz1, const std::vector<StructureSite>& footprints);

// The sites whose trees may set blocks in the chunk column with low corner (x0, z0): those in the
// column or the TREE_SITE_MARGIN blocks around it, a margin that stops at the ends of the block range.
inline constexpr std::int32_t TREE_SITE_MARGIN = 5;
std::vector<TreeSite> chunk_column_tree_sites(std::uint64_t seed, const TreeClimateGrid& grid, std::int32_t x0,
                                              std::int32_t z0, const std::vector<StructureSite>& footprints);

// Species and size of a site. near_water applies the near-water shape of the generators with water.
Tree tree_species(std::uint64_t seed, const TreeSite& site, const TreeClimate& ground, bool near_water);

struct LeafAt {
    bool leaf = false;
    std::uint16_t block = 0;
};
LeafAt leaf_at(const Tree& tree, std::int32_t dx, std::int32_t dz, std::int32_t y);

// True for a trunk column where no tree is built (the site still counts as a neighbour trunk).
using TreeSkipFn = std::function<bool(std::int32_t x, std::int32_t z)>;

// The tree stamps of chunk column (cx, cz) (trunks first, then crowns, tree by tree).
// `water_shape` marks trunks that take the near-water crown.
std::vector<BlockStamp> build_tree_stamps(std::uint64_t seed, const TreeClimateGrid& grid, std::int32_t cx,
                                          std::int32_t cz, const std::vector<StructureSite>& footprints,
                                          const TreeSkipFn& skip = {}, const TreeSkipFn& water_shape = {});

struct TreeSiteInfo {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint8_t height = 0;
    std::uint8_t shape = 0;
    friend bool operator==(const TreeSiteInfo&, const TreeSiteInfo&) = default;
};
// Trees of every chunk column meeting the inclusive rectangle (terrain-v3, terrain-v4, terrain-v5). The
// rectangle may come from outside input: at most TREE_RECT_MAX_CHUNK_COLUMNS chunk columns are
// visited (the first ones in visiting order).
inline constexpr std::int64_t TREE_RECT_MAX_CHUNK_COLUMNS = 4096;
std::vector<TreeSiteInfo> tree_sites_in_rect(std::uint64_t seed, WorldgenKind kind, std::int32_t x_min,
                                             std::int32_t z_min, std::int32_t x_max, std::int32_t z_max);

}  // namespace voxel_core::worldgen
