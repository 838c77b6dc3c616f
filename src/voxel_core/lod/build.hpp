#pragma once
// The far tiles a player wants, when an old one may go, and a tile built from the generator
// alone. Server and client call the same code, so both hold byte-identical tiles.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "voxel_core/lod/keys.hpp"
#include "voxel_core/lod/tile.hpp"

namespace voxel_core::lod {

struct LodTileKeyHash {
    std::size_t operator()(const LodTileKey& k) const noexcept;
};
using LodKeySet = std::unordered_set<LodTileKey, LodTileKeyHash>;

// Squared distance from a block column to the nearest point of a tile, in 64-bit integers.
std::int64_t lod_tile_distance_sq(const LodTileKey& key, std::int32_t cx, std::int32_t cz);

// Whether (d2, level, tx, tz) of a orders before b's: nearest first, then the finer level.
bool lod_nearer(const LodTileKey& a, std::int64_t da, const LodTileKey& b, std::int64_t db);

// The tiles wanted around a block column, nearest first. Coarse tiles within the horizon are
// split while close, and level-1 tiles wholly inside the chunk view are left out.
std::vector<LodTileKey> lod_wanted_keys(std::int32_t cx, std::int32_t cz, std::uint32_t horizon,
                                        std::int32_t view_radius);

// Whether a tile the plan no longer wants may go now without leaving a hole.
bool can_unload_lod_tile(const LodTileKey& tile, const LodKeySet& wanted, const LodKeySet& sent);

// The same rule over lookups: `wanted(k)` for the tiles planned, `held(k)` for those in place.
// A tile replaced by a coarser one goes once that is in place; one replaced by finer tiles once
// every planned finer tile is; one with no replacement at once.
template <class Wanted, class Held>
bool lod_replacement_in_place(const LodTileKey& t, bool nothing_wanted, const Wanted& wanted, const Held& held) {
    if (t.level <= 3 && !nothing_wanted) {
        for (int k = 1; t.level + k <= LOD_MAX_LEVEL; ++k) {
            const LodTileKey up{t.tx >> k, t.tz >> k, static_cast<std::uint8_t>(t.level + k)};
            if (wanted(up)) return held(up);
        }
    }
    if (t.level < 2 || nothing_wanted) return true;
    for (int i = 1; i < t.level; ++i) {
        const std::int64_t n = std::int64_t{1} << (t.level - i);
        for (std::int64_t x = std::int64_t{t.tx} * n; x < std::int64_t{t.tx} * n + n; ++x) {
            for (std::int64_t z = std::int64_t{t.tz} * n; z < std::int64_t{t.tz} * n + n; ++z) {
                const LodTileKey d{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z),
                                   static_cast<std::uint8_t>(i)};
                if (wanted(d) && !held(d)) return false;
            }
        }
    }
    return true;
}

// One cell as the tile builder writes it.
struct LodCell {
    std::uint8_t height = 0;
    std::uint8_t id = 0;
    std::uint8_t water = 0;
    friend bool operator==(const LodCell&, const LodCell&) = default;
};

// A column sample (ground g, water flag and level, top block) with its tree mark, if any:
// kinds 0 to 2 take the sample as it is; later kinds raise a dry tree column to its canopy
// and mark ground below 62 as under the sea (id 255).
LodCell lod_cell(std::uint8_t kind, std::int32_t ground, bool has_water, std::int32_t water_level,
                 std::uint16_t top_block, bool tree, std::int32_t canopy_rise, std::uint16_t canopy_block);

// The tile over the generator's columns at its 32 x 32 cell centres; kind is the generator
// kind byte. A kind the generator does not know gives an all-zero tile.
LodTile build_lod_tile(std::uint64_t seed, std::uint8_t kind, const LodTileKey& key);

// build_lod_tile then pack_lod_tile.
std::vector<std::uint8_t> build_packed_lod_tile(std::uint64_t seed, std::uint8_t kind, const LodTileKey& key);

}  // namespace voxel_core::lod
