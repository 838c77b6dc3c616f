/*
 * Lists the tiles whose squares come strictly within a radius of a centre, as a scan that can be
 * resumed. lod_tiles_in_radius fixes an inclusive tx range, and each next_lod_tile_in_radius call
 * moves the caller's LodRadiusState forward until a tile passes lod_tile_within. The tz range of a
 * row is worked out when the scan enters that tx. These ranges bound a square, so its far corner
 * tiles are dropped by the distance test.
 */
#include "voxel_core/lod/keys.hpp"

#include <cassert>
#include <limits>

#include "base/numeric.hpp"

namespace voxel_core::lod {
namespace {

// At level 24 a tile edge can lie 2^60 blocks out, and its square of 2^120 needs more than 64
// bits.
__extension__ typedef __int128 Wide;

std::int32_t saturate_i32(Wide v) {
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Floor division of a wide value by a positive size.
Wide floor_div_wide(Wide a, Wide b) {
    Wide q = a / b;
    // Integer division truncates towards zero, so -1 / 64 gives 0 and is lowered to -1 here;
    // otherwise the tiles on both sides of zero would share an index.
    if (a % b != 0 && a < 0) {
        --q;
    }
    return q;
}

Wide axis_distance(std::int32_t centre, std::int32_t tile, std::int64_t size) {
    const Wide lo = static_cast<Wide>(tile) * size;
    // Tile 1 of size 64 spans 64 to 128: centre 10 gives 54, while centre 100 lies inside, makes
    // both gaps negative and gives 0.
    const Wide d = std::max(lo - centre, static_cast<Wide>(centre) - (lo + size));
    return d > 0 ? d : 0;
}

}  // namespace

LodRowState lod_row_start(std::int32_t cz, std::int64_t radius, std::uint8_t level) {
    assert(level <= LOD_MAX_KEY_LEVEL);
    const std::int64_t size = lod_tile_size(level);
    LodRowState row;
    row.next_tz = saturate_i32(floor_div_wide(static_cast<Wide>(cz) - radius, size));
    row.last_tz = saturate_i32(floor_div_wide(static_cast<Wide>(cz) + radius, size));
    row.done = radius < 0 || row.next_tz > row.last_tz;
    return row;
}

LodRadiusState lod_tiles_in_radius(std::int32_t cx, std::int32_t cz, std::int64_t radius, std::uint8_t level) {
    assert(level <= LOD_MAX_KEY_LEVEL);
    const std::int64_t size = lod_tile_size(level);
    LodRadiusState s;
    s.cx = cx;
    s.cz = cz;
    s.radius = radius;
    s.level = level;
    s.tx0 = saturate_i32(floor_div_wide(static_cast<Wide>(cx) - radius, size));
    s.tx1 = saturate_i32(floor_div_wide(static_cast<Wide>(cx) + radius, size));
    s.tx = s.tx0;
    // A negative radius holds no tile (no squared distance is below it in sign).
    s.done = radius < 0 || s.tx0 > s.tx1;
    return s;
}

bool lod_tile_within(std::int32_t cx, std::int32_t cz, std::int64_t radius, std::uint8_t level, std::int32_t tx,
                     std::int32_t tz) {
    const std::int64_t size = lod_tile_size(level);
    const Wide dx = axis_distance(cx, tx, size);
    const Wide dz = axis_distance(cz, tz, size);
    const Wide r = radius;
    return dx * dx + dz * dz < r * r;
}

std::optional<std::int32_t> next_lod_tile_in_row(std::int32_t cx, std::int32_t cz, std::int64_t radius,
                                                 std::uint8_t level, std::int32_t tx, LodRowState& row) {
    while (!row.done) {
        const std::int32_t tz = row.next_tz;
        // Testing for the end before the increment keeps a last_tz saturated at the i32 maximum
        // from overflowing. The last tile is still tested below after done is set.
        if (tz == row.last_tz) {
            row.done = true;
        } else {
            ++row.next_tz;
        }
        if (lod_tile_within(cx, cz, radius, level, tx, tz)) {
            return tz;
        }
    }
    return std::nullopt;
}

std::optional<LodTileKey> next_lod_tile_in_radius(LodRadiusState& s) {
    while (!s.done) {
        if (!s.row_started) {
            s.row = lod_row_start(s.cz, s.radius, s.level);
            s.row_started = true;
        }
        if (auto tz = next_lod_tile_in_row(s.cx, s.cz, s.radius, s.level, s.tx, s.row)) {
            return LodTileKey{s.tx, *tz, s.level};
        }
        if (s.tx == s.tx1) {
            s.done = true;
        } else {
            ++s.tx;
            s.row_started = false;
        }
    }
    return std::nullopt;
}

}  // namespace voxel_core::lod
