/*
 * Keeps a square window of terrain heights current around the camera and turns each change into
 * small texture uploads. update_relief clears the last frame's output, marks changed chunk
 * columns, moves the window, then lets columns and after them far tiles queue uploads under
 * per-frame limits. ReliefHeights carries dirty columns, cached column heights, baked tile
 * revisions and the tile queue between frames. Cached columns win over tiles, so columns are
 * handled first. A window move drops the records of what it exposes, which makes the later steps
 * upload it again.
 */
#include "client/lod/relief_heights.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/numeric.hpp"
#include "client/light/sky.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/render/chunk_systems.hpp"
#include "game/mirror/client_world.hpp"

namespace client::lod {
namespace {

using voxel_core::lod::LodTileKey;

// Rectangles that merely share an edge do not intersect, as both are half-open: x ranges 0 to 8
// and 8 to 16 give 8 < 8, which is false.
bool intersects(const HeightRect& a, const HeightRect& b) {
    return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.z0, b.z0) < std::min(a.z1, b.z1);
}

HeightRect clip(const HeightRect& a, const HeightRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.z0, b.z0), std::min(a.x1, b.x1), std::min(a.z1, b.z1)};
}

bool empty(const HeightRect& r) { return r.x0 >= r.x1 || r.z0 >= r.z1; }

HeightRect window_of(const ReliefHeights& r) {
    const auto s = static_cast<std::int32_t>(r.side);
    return {r.origin_x, r.origin_z, r.origin_x + s, r.origin_z + s};
}

std::int32_t clamped_texel(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

// Tile and column rectangles are taken wide and clamped to the texel range: a tile key or a
// chunk key from the wire may lie a whole turn of the 32-bit range away, and what it holds must
// not wrap round into the window.
HeightRect column_rect(const ColumnKey& c) {
    const std::int64_t x = 8 * std::int64_t{c.first}, z = 8 * std::int64_t{c.second};
    return {clamped_texel(x), clamped_texel(z), clamped_texel(x + 8), clamped_texel(z + 8)};
}

HeightRect tile_rect(const LodTileKey& k) {
    // Tile edge in texels: 32 cells of 2^level blocks at 4 blocks a texel. Level 0 gives 8 and
    // level 2 gives 32, so tile -1 at level 2 covers texels -32 to 0.
    const std::int64_t e = (std::int64_t{32} << k.level) / 4;
    return {clamped_texel(k.tx * e), clamped_texel(k.tz * e), clamped_texel(k.tx * e + e), clamped_texel(k.tz * e + e)};
}

// Floors rather than truncates, so block -1 falls in texel -1 and not in texel 0 with the blocks
// beyond zero.
std::int32_t camera_texel(float v) { return base::saturating_cast<std::int32_t>(std::floor(v * 0.25f)); }

void handle_columns(ReliefHeights& r, const game::mirror::ClientWorld& mirror) {
    r.visited_columns.clear();
    std::size_t complete = 0;
    for (const ColumnKey& c : r.dirty_columns) {
        // The limit counts complete columns alone; incomplete ones met on the way cost little and
        // are visited without using it up.
        if (complete == RELIEF_COLUMNS_PER_FRAME) break;
        r.visited_columns.push_back(c);
        if (light::column_chunks(mirror, {c.first, c.second})) ++complete;
    }
    const HeightRect window = window_of(r);
    for (const ColumnKey& c : r.visited_columns) {
        // Erased here and not in the first loop, which is still iterating over the set. An
        // incomplete column leaves the set too and returns with its next chunk event.
        r.dirty_columns.erase(c);
        const auto chunks = light::column_chunks(mirror, {c.first, c.second});
        if (!chunks) {
            r.column_heights.erase(c);
            continue;
        }
        const ColumnTexels texels = column_texel_heights(light::column_heights(*chunks));
        r.column_heights[c] = texels;
        const HeightRect cut = clip(column_rect(c), window);
        // A column outside the window keeps its cached heights without an upload;
        // move_relief_window marks it dirty again when the window reaches it.
        if (empty(cut)) continue;
        std::span<std::uint16_t> out = queue_height_upload(r, cut);
        const std::int32_t w = cut.x1 - cut.x0;
        for (std::int32_t z = cut.z0; z < cut.z1; ++z)
            for (std::int32_t x = cut.x0; x < cut.x1; ++x)
                out[static_cast<std::size_t>((z - cut.z0) * w + (x - cut.x0))] =
                    texels[static_cast<std::size_t>((x - 8 * c.first) + 8 * (z - 8 * c.second))];
    }
}

void rescan_tiles(ReliefHeights& r, const game::mirror::LodStore& store, std::int32_t tx, std::int32_t tz) {
    if (store.tiles.empty()) {
        r.baked_tiles.clear();
    } else {
        std::erase_if(r.baked_tiles, [&](const auto& e) { return !store.tiles.contains(store_key(e.first)); });
    }
    r.lod_queue.clear();
    const HeightRect window = window_of(r);
    for (const auto& [k, stored] : store.tiles) {
        const LodTileKey key = key_of(k);
        auto baked = r.baked_tiles.find(key);
        // A tile already baked at its stored revision needs no work; a new revision, or a record
        // erased by a window move, puts it back in the queue.
        if (baked != r.baked_tiles.end() && baked->second == stored.revision) continue;
        if (intersects(tile_rect(key), window)) r.lod_queue.push_back(key);
    }
    sort_want(r.lod_queue, tx * 4, tz * 4);
}

void bake_tiles(ReliefHeights& r, const game::mirror::LodStore& store) {
    if (store.tiles.empty()) {
        r.lod_queue.clear();
        return;
    }
    const HeightRect window = window_of(r);
    std::size_t baked = 0;
    while (baked < RELIEF_TILES_PER_FRAME && !r.lod_queue.empty()) {
        const LodTileKey key = r.lod_queue.back();
        r.lod_queue.pop_back();
        auto it = store.tiles.find(store_key(key));
        // A queued tile that has left the store is skipped without counting towards the frame's
        // limit.
        if (it == store.tiles.end()) continue;
        const HeightRect cut = clip(tile_rect(key), window);
        if (!empty(cut)) {
            std::span<std::uint16_t> out = queue_height_upload(r, cut);
            const std::int32_t w = cut.x1 - cut.x0;
            // One column lookup per run of 8 texels along a row.
            ColumnKey last{INT32_MIN, INT32_MIN};
            // The starting key matches no real column, since dividing a 32-bit texel by 8 stays
            // far from INT32_MIN, so the first texel does a lookup.
            auto col = r.column_heights.end();
            for (std::int32_t j = cut.z0; j < cut.z1; ++j)
                for (std::int32_t i = cut.x0; i < cut.x1; ++i) {
                    const ColumnKey c{base::floor_div(i, 8), base::floor_div(j, 8)};
                    if (c != last) {
                        col = r.column_heights.find(c);
                        last = c;
                    }
                    // A cached column supplies its own finer height, so a bake cannot cover loaded
                    // terrain with tile data. Texel -3 lies in column -1 at local x 5.
                    out[static_cast<std::size_t>((j - cut.z0) * w + (i - cut.x0))] =
                        col != r.column_heights.end()
                            ? col->second[static_cast<std::size_t>((i - 8 * c.first) + 8 * (j - 8 * c.second))]
                            : tile_texel_height(it->second.tile, key, i, j);
                }
        }
        r.baked_tiles[key] = it->second.revision;
        ++baked;
    }
}

}  // namespace


bool move_relief_window(ReliefHeights& r, std::int32_t tx, std::int32_t tz) {
    const auto side = static_cast<std::int32_t>(r.side);
    const std::int32_t nx = tx - side / 2, nz = tz - side / 2;
    // The slack of side/8 keeps small camera steps from causing uploads: with side 256 a shift of
    // 32 texels leaves the window alone and 33 re-centres it.
    if (r.has_window && std::max(std::abs(nx - r.origin_x), std::abs(nz - r.origin_z)) <= side / 8) return false;
    const bool had = r.has_window;
    const HeightRect old = window_of(r);
    r.origin_x = nx;
    r.origin_z = nz;
    r.has_window = true;
    const HeightRect now = window_of(r);
    const std::size_t first = r.dirty_rects.size();
    if (!had || !intersects(old, now)) {
        r.dirty_rects.push_back(now);
    } else {
        const HeightRect o = clip(old, now);
        // Left and right strips take the full height and the other two just the overlap's width,
        // so corners are not listed twice. Moving a 256 window from x 0 to 40 leaves one strip, x
        // 256 to 296.
        for (const HeightRect& strip : {HeightRect{now.x0, now.z0, o.x0, now.z1}, HeightRect{o.x1, now.z0, now.x1, now.z1},
                                        HeightRect{o.x0, now.z0, o.x1, o.z0}, HeightRect{o.x0, o.z1, o.x1, now.z1}})
            if (!empty(strip)) r.dirty_rects.push_back(strip);
    }
    const std::span<const HeightRect> exposed(r.dirty_rects.begin() + static_cast<std::ptrdiff_t>(first), r.dirty_rects.end());
    const auto touched = [&](const HeightRect& rect) {
        return std::ranges::any_of(exposed, [&](const HeightRect& e) { return intersects(rect, e); });
    };
    // Exposed torus cells still hold the texels of the opposite edge. Forgetting the tiles and
    // re-marking the cached columns that touch them gets both uploaded again, though neither has
    // changed.
    std::erase_if(r.baked_tiles, [&](const auto& e) { return touched(tile_rect(e.first)); });
    for (const auto& [c, _] : r.column_heights)
        if (touched(column_rect(c))) r.dirty_columns.insert(c);
    return true;
}

// Does not split the rectangle, so it must be non-empty and must not straddle a multiple of side.
// With side 256, x0 -8 and width 8 land at 248 to 256. The returned span lasts until the next
// call, whose resize may move the texels.
std::span<std::uint16_t> queue_height_upload(ReliefHeights& r, const HeightRect& rect) {
    const auto side = static_cast<std::int32_t>(r.side);
    const std::size_t offset = r.upload_texels.size();
    const std::int32_t w = rect.x1 - rect.x0, h = rect.z1 - rect.z0;
    r.uploads.push_back({base::floor_mod(rect.x0, side), base::floor_mod(rect.z0, side), w, h, offset});
    r.upload_texels.resize(offset + static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    return std::span<std::uint16_t>(r.upload_texels).subspan(offset);
}

ColumnTexels column_texel_heights(std::span<const std::int16_t, 1024> surfaces) {
    ColumnTexels t;
    t.fill(1);
    for (std::size_t i = 0; i < 1024; ++i) {
        const std::int32_t s = surfaces[i];
        // Shifts heights so that the lowest value is 1, leaving 0 free for texels with no known
        // height: -62 and below give 1, -61 gives 2 and 64 gives 127.
        const auto v = static_cast<std::uint16_t>((s >= -61 ? s : -62) + 63);
        // Each texel keeps the highest of its 4 x 4 blocks. Entry 165 is x 5, z 5, which goes to
        // cell 1 + 8 * 1 = 9.
        std::uint16_t& cell = t[(i & 31) / 4 + 8 * ((i >> 5) / 4)];
        cell = std::max(cell, v);
    }
    return t;
}

// Takes the highest cell under the texel, and at least 1. At level 0 a texel spans 4 x 4 cells;
// from level 2 up it lies within one, which the x0 + 1 and z0 + 1 bounds keep from becoming an
// empty range. The texel must lie inside the tile, or the plane index runs out of range.
std::uint16_t tile_texel_height(const voxel_core::lod::LodTile& tile, const LodTileKey& key, std::int32_t i,
                                std::int32_t j) {
    const std::int64_t e = std::int64_t{32} << key.level, c = std::int64_t{1} << key.level;
    const std::int64_t bx = 4 * std::int64_t{i} - key.tx * e, bz = 4 * std::int64_t{j} - key.tz * e;
    // The texel's cells of the tile, worked out once: a wide division in the loops' tests would
    // be redone for every cell.
    const std::int64_t x0 = bx / c, x1 = std::max(x0 + 1, (bx + 4) / c);
    const std::int64_t z0 = bz / c, z1 = std::max(z0 + 1, (bz + 4) / c);
    std::uint16_t h = 1;
    for (std::int64_t z = z0; z < z1; ++z)
        for (std::int64_t x = x0; x < x1; ++x)
            h = std::max<std::uint16_t>(h, tile.planes[static_cast<std::size_t>(x + 32 * z)]);
    return h;
}

void update_relief(engine::World& world) {
    ReliefHeights& r = world.resource_mut<ReliefHeights>();
    r.dirty_rects.clear();
    r.uploads.clear();
    r.upload_texels.clear();
    // Marked before the camera is looked up, so changes seen in frames without a camera wait in
    // the set. Chunks stacked in one column share one entry.
    if (world.get_resource<engine::Messages<game::mirror::ChunkEvent>>() != nullptr)
        for (const game::mirror::ChunkEvent& e : world.read<game::mirror::ChunkEvent>())
            if (static_cast<std::uint8_t>(e.kind) <= 2) r.dirty_columns.insert({e.pos.x, e.pos.z});
    const std::optional<glm::vec3> eye = render::find_viewer_eye(world);
    r.camera = eye;
    if (!eye) return;
    const std::int32_t tx = camera_texel(eye->x), tz = camera_texel(eye->z);
    const bool moved = move_relief_window(r, tx, tz);
    if (const auto* mirror = world.get_resource<game::mirror::ClientWorld>()) handle_columns(r, *mirror);
    const auto* store = world.get_resource<game::mirror::LodStore>();
    if (store == nullptr) return;
    // A move needs a rescan even with an unchanged store, because it has erased baked records and
    // changed which tiles meet the window.
    if (moved || world.resource_changed<game::mirror::LodStore>()) rescan_tiles(r, *store, tx, tz);
    bake_tiles(r, *store);
}

}  // namespace client::lod
