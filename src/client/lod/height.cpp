/*
 * Looks up the far surface's height over a block column straight from a tile's bytes. The cursor's
 * remembered tile is tried first; when it does not cover the column, levels 1 to 4 are searched,
 * finest first, and the hit is kept for the next call. The cursor holds a plain pointer into the
 * store, so it is valid only while that entry lives.
 */
#include "client/lod/height.hpp"

#include <algorithm>

#include "base/numeric.hpp"
#include "voxel_core/lod/keys.hpp"

namespace client::lod {

namespace {

bool covers(const game::mirror::TileKey& k, std::int32_t x, std::int32_t z) {
    const std::int64_t e = voxel_core::lod::lod_tile_size(k.level);
    const std::int64_t dx = std::int64_t{x} - std::int64_t{k.x} * e;
    const std::int64_t dz = std::int64_t{z} - std::int64_t{k.z} * e;
    return dx >= 0 && dx < e && dz >= 0 && dz < e;
}

}  // namespace

std::optional<float> lod_surface_height(LodHeightCursor& c, std::int32_t x, std::int32_t z) {
    if (c.tile == nullptr || !c.key || !covers(*c.key, x, z)) {
        if (c.store == nullptr) return std::nullopt;
        bool found = false;
        for (std::uint8_t level = 1; level <= 4 && !found; ++level) {
            const auto e = static_cast<std::int32_t>(voxel_core::lod::lod_tile_size(level));
            // Floored division keeps columns below zero in the right tile: with e = 64, x = -1
            // gives tile -1, where truncation would give 0.
            const game::mirror::TileKey k{level, base::floor_div(x, e), base::floor_div(z, e)};
            if (const auto it = c.store->tiles.find(k); it != c.store->tiles.end()) {
                c.key = k;
                c.tile = &it->second;
                found = true;
            }
        }
        if (!found) return std::nullopt;
    }
    const game::mirror::TileKey& k = *c.key;
    const std::int64_t e = voxel_core::lod::lod_tile_size(k.level);
    const auto cx = static_cast<std::size_t>((std::int64_t{x} - std::int64_t{k.x} * e) >> k.level);
    const auto cz = static_cast<std::size_t>((std::int64_t{z} - std::int64_t{k.z} * e) >> k.level);
    const std::size_t i = cx + 32 * cz;
    // Heights are stored 63 up, so a byte of 126 means height 63.
    const float h = static_cast<float>(c.tile->tile.planes[i]) - 63.0f;
    if (c.tile->tile.planes[voxel_core::lod::LOD_LAYER_BYTES + i] == voxel_core::lod::LOD_NO_SURFACE)
        return std::max(h, 63.0f);
    return h;
}

}  // namespace client::lod
