#pragma once
// The relief map's heights on the CPU: a window of side x side texels (4 x 4 blocks each) that
// follows the camera on a torus, the heights of complete chunk columns, and far tiles baked in
// where no column is loaded. Each frame it yields the strips a window move exposed and the
// height uploads; the render side applies them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "engine/world.hpp"
#include "game/mirror/lod_store.hpp"
#include "voxel_core/lod/build.hpp"

namespace client::lod {

struct HeightRect {
    std::int32_t x0 = 0, z0 = 0, x1 = 0, z1 = 0;  // half-open, world texels
    friend bool operator==(const HeightRect&, const HeightRect&) = default;
};

// A rectangle of texels on the torus that never crosses its seam.
struct HeightUpload {
    std::int32_t x = 0, z = 0, w = 0, h = 0;
    std::uint64_t offset = 0;  // into upload_texels
    friend bool operator==(const HeightUpload&, const HeightUpload&) = default;
};

using ColumnKey = std::pair<std::int32_t, std::int32_t>;
using ColumnTexels = std::array<std::uint16_t, 64>;  // 8 x 8, rows along x

struct TileKeyLess {
    bool operator()(const voxel_core::lod::LodTileKey& a, const voxel_core::lod::LodTileKey& b) const noexcept {
        if (a.level != b.level) return a.level < b.level;
        if (a.tx != b.tx) return a.tx < b.tx;
        return a.tz < b.tz;
    }
};

inline constexpr std::size_t RELIEF_COLUMNS_PER_FRAME = 4;
inline constexpr std::size_t RELIEF_TILES_PER_FRAME = 4;

// Resource.
struct ReliefHeights {
    std::vector<HeightRect> dirty_rects;
    std::vector<HeightUpload> uploads;
    std::vector<std::uint16_t> upload_texels;
    std::vector<voxel_core::lod::LodTileKey> lod_queue;  // the last is baked next
    std::vector<ColumnKey> visited_columns;
    std::map<voxel_core::lod::LodTileKey, std::uint16_t, TileKeyLess> baked_tiles;
    std::map<ColumnKey, ColumnTexels> column_heights;
    std::set<ColumnKey> dirty_columns;
    std::int32_t origin_x = 0, origin_z = 0;
    std::uint32_t side = 0;
    bool has_window = false;
    std::optional<glm::vec3> camera;  // this frame's world camera, for the render side
};

// Re-places the window around the camera texel when it strays more than side/8 from its centre.
bool move_relief_window(ReliefHeights& r, std::int32_t tx, std::int32_t tz);

// Appends an upload of the rectangle and returns its texels (zeros) to fill.
std::span<std::uint16_t> queue_height_upload(ReliefHeights& r, const HeightRect& rect);

// The 8 x 8 texel heights of a column from its block surfaces (y above the top block, 32 x 32).
ColumnTexels column_texel_heights(std::span<const std::int16_t, 1024> surfaces);

// The height of a texel of a baked far tile.
std::uint16_t tile_texel_height(const voxel_core::lod::LodTile& tile, const voxel_core::lod::LodTileKey& key,
                                std::int32_t i, std::int32_t j);

// One frame of upkeep: chunk events, the window, four columns and four far tiles.
void update_relief(engine::World& world);

}  // namespace client::lod
