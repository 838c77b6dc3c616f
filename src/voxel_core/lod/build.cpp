/*
 * Plans which far tiles surround a block column and builds their contents from the world
 * generator. Planning starts from coarse tiles, splits the near ones into quarters and sorts the
 * result into a fixed order. Building samples 32 x 32 columns and trees on the same grid, turns
 * each pair into height, id and water bytes, and can pack the layers. Nothing is kept between
 * calls, so equal arguments to the planner give equal lists.
 */
#include "voxel_core/lod/build.hpp"

#include <algorithm>

#include "base/hash.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::lod {
namespace {

// Distance along one axis from a point to the span [lo, lo + size], zero inside it or on either
// edge. With lo = 64 and size = 64, point 50 gives 14 and point 130 gives 2.
std::int64_t axis_gap(std::int64_t point, std::int64_t lo, std::int64_t size) {
    return std::max({lo - point, point - (lo + size), std::int64_t{0}});
}

// Stores heights -64 to 191 exactly as 0 to 255 and clamps the rest; height 100 becomes 164.
std::uint8_t height_byte(std::int64_t top) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(top + 64, 0, 255)); }

// The lower clamp is 1, not 0, because a zero water byte means the cell has no water.
std::uint8_t water_byte(std::int64_t level) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(level + 64, 1, 255));
}

// Chunk offsets of a level-1 tile's four columns all lie within (r - 1) of the centre chunk.
bool inside_chunk_view(const LodTileKey& k, std::int32_t cx, std::int32_t cz, std::int32_t view_radius) {
    const std::int64_t a = 2 * std::int64_t{k.tx} - (cx >> 5);
    const std::int64_t b = 2 * std::int64_t{k.tz} - (cz >> 5);
    // Radius 1 gives r = 0, which no tile passes, as its four columns cannot all be at offset 0.
    // The radius must be positive, since squaring would hide a negative r.
    const std::int64_t r = std::int64_t{view_radius} - 1;
    for (std::int64_t u : {a, a + 1})
        for (std::int64_t v : {b, b + 1})
            if (u * u + v * v > r * r) return false;
    return true;
}

}  // namespace

std::size_t LodTileKeyHash::operator()(const LodTileKey& k) const noexcept {
    std::uint64_t h = base::splitmix64_mix(k.level);
    // The cast to 32 bits keeps a negative coordinate from sign-extending over the upper half of
    // the hash. Mixing between fields makes their order count.
    h = base::splitmix64_mix(h ^ static_cast<std::uint32_t>(k.tx));
    return static_cast<std::size_t>(base::splitmix64_mix(h ^ static_cast<std::uint32_t>(k.tz)));
}

std::int64_t lod_tile_distance_sq(const LodTileKey& key, std::int32_t cx, std::int32_t cz) {
    const std::int64_t size = lod_tile_size(key.level);
    // The tile index is widened before multiplying, so far tiles do not overflow 32 bits.
    const std::int64_t dx = axis_gap(cx, std::int64_t{key.tx} * size, size);
    const std::int64_t dz = axis_gap(cz, std::int64_t{key.tz} * size, size);
    return dx * dx + dz * dz;
}

// Distinct keys never tie, so the sorted plan does not depend on the order in which tiles were
// found.
bool lod_nearer(const LodTileKey& a, std::int64_t da, const LodTileKey& b, std::int64_t db) {
    if (da != db) return da < db;
    if (a.level != b.level) return a.level < b.level;
    if (a.tx != b.tx) return a.tx < b.tx;
    return a.tz < b.tz;
}

std::vector<LodTileKey> lod_wanted_keys(std::int32_t cx, std::int32_t cz, std::uint32_t horizon,
                                        std::int32_t view_radius) {
    std::vector<LodTileKey> out;
    if (horizon == 0) return out;
    const std::int64_t h = horizon;
    std::vector<LodTileKey> stack;
    LodRadiusState coarse = lod_tiles_in_radius(cx, cz, h, lod_level_for_radius(h));
    while (auto key = next_lod_tile_in_radius(coarse)) stack.push_back(*key);
    while (!stack.empty()) {
        const LodTileKey k = stack.back();
        stack.pop_back();
        if (k.level > 1) {
            // A level 2 tile splits when nearer than 640 blocks and a level 3 tile when nearer
            // than 1280. Its four children replace it, so a tile and its parts are never both
            // listed. Children are not checked against the horizon again.
            const std::int64_t split = std::int64_t{320} << (k.level - 1);
            if (lod_tile_distance_sq(k, cx, cz) < split * split) {
                const std::int32_t x = k.tx * 2;
                const std::int32_t z = k.tz * 2;
                const auto l = static_cast<std::uint8_t>(k.level - 1);
                stack.insert(stack.end(), {{x, z, l}, {x + 1, z, l}, {x, z + 1, l}, {x + 1, z + 1, l}});
                continue;
            }
        } else if (view_radius > 0 && inside_chunk_view(k, cx, cz, view_radius)) {
            continue;
        }
        out.push_back(k);
    }
    struct Sorted {
        std::int64_t d2;
        LodTileKey key;
    };
    std::vector<Sorted> keyed;
    keyed.reserve(out.size());
    for (const LodTileKey& k : out) keyed.push_back({lod_tile_distance_sq(k, cx, cz), k});
    std::sort(keyed.begin(), keyed.end(),
              [](const Sorted& a, const Sorted& b) { return lod_nearer(a.key, a.d2, b.key, b.d2); });
    for (std::size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].key;
    return out;
}

// Only coarser and finer keys are looked up, never t itself, so the caller must already know that
// t is unwanted. An empty plan lets any tile go at once.
bool can_unload_lod_tile(const LodTileKey& t, const LodKeySet& wanted, const LodKeySet& sent) {
    return lod_replacement_in_place(
        t, wanted.empty(), [&](const LodTileKey& k) { return wanted.contains(k); },
        [&](const LodTileKey& k) { return sent.contains(k); });
}

LodCell lod_cell(std::uint8_t kind, std::int32_t ground, bool has_water, std::int32_t water_level,
                 std::uint16_t top_block, bool tree, std::int32_t canopy_rise, std::uint16_t canopy_block) {
    const std::int64_t g = ground;
    LodCell cell;
    if (kind <= 2) {
        cell.height = height_byte(g);
        cell.id = static_cast<std::uint8_t>(top_block);
        if (has_water && water_level > ground) cell.water = water_byte(water_level);
        return cell;
    }
    // A canopy needs dry ground at 63 or higher. Ground 70 with a rise of 6 is stored as height
    // 140; ground 50 under water at level 62 gives height 114, id 255 and water 126.
    const bool canopy = tree && ground >= 63 && !has_water;
    cell.height = height_byte(canopy ? g + canopy_rise : g);
    cell.id = ground < 62 ? LOD_NO_SURFACE : static_cast<std::uint8_t>(canopy ? canopy_block : top_block);
    if (!canopy && has_water && water_level > ground) cell.water = water_byte(water_level);
    return cell;
}

LodTile build_lod_tile(std::uint64_t seed, std::uint8_t kind_byte, const LodTileKey& key) {
    LodTile tile;
    const auto kind = worldgen::worldgen_kind_from_u8(kind_byte);
    if (!kind) return tile;
    const std::int32_t step = std::int32_t{1} << key.level;
    const auto edge = static_cast<std::int32_t>(lod_tile_size(key.level));
    // Tile corners wrap like every other i32 column sum of world generation.
    const auto first = [&](std::int32_t t) {
        // Yields the centre of the tile's first cell: at level 3 the step is 8 and the edge 256,
        // so tile 2 starts at 516. Unsigned arithmetic makes overflow wrap instead of being
        // undefined.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(t) * static_cast<std::uint32_t>(edge) +
                                         static_cast<std::uint32_t>(step / 2));
    };
    const std::int32_t x0 = first(key.tx);
    const std::int32_t z0 = first(key.tz);
    // Both calls take the same origin, size and step, so entry i of each describes the same
    // column.
    const std::vector<worldgen::v5::FarTree> trees = worldgen::v5::v5_far_trees(kind_byte, seed, x0, z0, 32, 32, step);
    const std::vector<worldgen::ColumnSample> columns = worldgen::column_sample_grid(seed, *kind, x0, z0, 32, 32, step);
    std::array<std::uint8_t, LOD_LAYER_BYTES> water{};
    std::uint8_t* heights = tile.planes.data();
    std::uint8_t* ids = tile.planes.data() + LOD_LAYER_BYTES;
    const std::size_t n = std::min<std::size_t>(columns.size(), LOD_LAYER_BYTES);
    for (std::size_t i = 0; i < n; ++i) {
        const worldgen::ColumnSample& c = columns[i];
        // A missing tree entry counts as no tree. For a tree, tree_kind is passed as the canopy
        // rise and leaf as the canopy block.
        const bool tree = i < trees.size() && trees[i].tree == 1;
        const LodCell cell = lod_cell(kind_byte, c.height, c.has_water != 0, c.water_level, c.top_block, tree,
                                      tree ? trees[i].tree_kind : 0, tree ? trees[i].leaf : 0);
        heights[i] = cell.height;
        ids[i] = cell.id;
        water[i] = cell.water;
    }
    // The water layer is allocated only if some cell has water, so a null pointer stands for a dry
    // tile.
    if (std::any_of(water.begin(), water.end(), [](std::uint8_t b) { return b != 0; })) {
        tile.water = std::make_unique<std::array<std::uint8_t, LOD_LAYER_BYTES>>(water);
    }
    return tile;
}

std::vector<std::uint8_t> build_packed_lod_tile(std::uint64_t seed, std::uint8_t kind, const LodTileKey& key) {
    const LodTile tile = build_lod_tile(seed, kind, key);
    // The span only views the tile's water layer, so tile must stay alive until packing returns.
    std::optional<std::span<const std::uint8_t>> water;
    if (tile.water) water = std::span<const std::uint8_t>(*tile.water);
    return pack_lod_tile(tile.planes, water);
}

}  // namespace voxel_core::lod
