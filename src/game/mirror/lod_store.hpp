#pragma once
// Far-terrain tiles as the server streamed them, decoded, by tile key.
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

#include "game/protocol/lod.hpp"
#include "voxel_core/lod/tile.hpp"

namespace game::mirror {

struct TileKey {
    std::uint8_t level = 0;
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend bool operator==(const TileKey&, const TileKey&) = default;
};

// "TileKey { level: 2, x: 5, z: -3 }".
std::string tile_key_debug(const TileKey& key);

struct TileKeyHash {
    std::size_t operator()(const TileKey& k) const noexcept;
};

struct StoredTile {
    voxel_core::lod::LodTile tile;
    std::uint16_t revision = 0;
};

// Resource.
struct LodStore {
    std::unordered_map<TileKey, StoredTile, TileKeyHash> tiles;

    // A refused message leaves the store as it was.
    std::expected<void, voxel_core::lod::LodTileError> apply(const protocol::lod::LodMsg& message);
};

// Resource: whether the server granted this client an admin session.
struct AdminSession {
    bool granted = false;
};

}  // namespace game::mirror
