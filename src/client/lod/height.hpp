#pragma once
// The far-terrain surface over a block column, for ray marches beyond the loaded chunks.
#include <cstdint>
#include <optional>

#include "game/mirror/lod_store.hpp"

namespace client::lod {

// Remembers the last tile used, so samples inside one tile skip the hash lookups.
struct LodHeightCursor {
    const game::mirror::LodStore* store = nullptr;
    std::optional<game::mirror::TileKey> key;
    const game::mirror::StoredTile* tile = nullptr;
};

// The finest tile over (x, z) unless the cursor's tile covers it; none where no tile does.
// Cells under the sea give at least the sea surface, 63.
std::optional<float> lod_surface_height(LodHeightCursor& cursor, std::int32_t x, std::int32_t z);

}  // namespace client::lod
