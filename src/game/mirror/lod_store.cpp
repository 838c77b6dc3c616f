/*
 * Turns the server's tile messages into changes of the tile map: a removal erases a key, and a
 * tile is decoded and stored under its key. The error goes back to the caller.
 */
#include "game/mirror/lod_store.hpp"

#include <fmt/format.h>

#include "base/hash.hpp"

namespace game::mirror {

using voxel_core::lod::LodTileError;
using voxel_core::lod::LodTileErrorKind;

std::string tile_key_debug(const TileKey& k) {
    return fmt::format("TileKey {{ level: {}, x: {}, z: {} }}", k.level, k.x, k.z);
}

std::size_t TileKeyHash::operator()(const TileKey& k) const noexcept {
    std::uint64_t h = base::splitmix64_mix(k.level);
    // The unsigned casts keep a negative coordinate from filling the upper 32 bits. Mixing between
    // x and z makes their order count, so (5, -3) and (-3, 5) are not bound to collide.
    h = base::splitmix64_mix(h ^ static_cast<std::uint32_t>(k.x));
    return static_cast<std::size_t>(base::splitmix64_mix(h ^ static_cast<std::uint32_t>(k.z)));
}

std::expected<void, LodTileError> LodStore::apply(const protocol::lod::LodMsg& message) {
    if (const auto* removal = std::get_if<protocol::lod::Key>(&message.msg)) {
        if (!protocol::lod::lod_level_accepted(removal->level)) {
            return std::unexpected(LodTileError{LodTileErrorKind::Level, removal->level});
        }
        // Removing a tile that is not held is a success.
        tiles.erase(TileKey{removal->level, removal->tx, removal->tz});
        return {};
    }
    const auto& tile = std::get<protocol::lod::Tile>(message.msg);
    // Decoding comes before the map is touched, so a bad body leaves the older tile in place.
    auto decoded = voxel_core::lod::decode_lod_tile_body(tile.level, tile.data);
    if (!decoded) return std::unexpected(decoded.error());
    // The revision is stored but not compared: the last message to arrive wins.
    tiles.insert_or_assign(TileKey{tile.level, tile.tx, tile.tz}, StoredTile{std::move(*decoded), tile.c});
    return {};
}

}  // namespace game::mirror
