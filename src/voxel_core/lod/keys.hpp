#pragma once
// Far-terrain tile keys and the enumeration of the tiles within a radius.
#include <cstdint>
#include <optional>

namespace voxel_core::lod {

// A square of (32 << level) blocks on the horizontal plane, sampled as 32x32 cells.
struct LodTileKey {
    std::int32_t tx = 0;
    std::int32_t tz = 0;
    std::uint8_t level = 0;

    friend constexpr bool operator==(const LodTileKey&, const LodTileKey&) = default;
};

// Levels above this would overflow the block coordinates of a tile edge.
inline constexpr std::uint8_t LOD_MAX_KEY_LEVEL = 24;

constexpr std::int64_t lod_tile_size(std::uint8_t level) { return std::int64_t{32} << level; }

// The level the far-terrain session picks for a radius in blocks.
constexpr std::uint8_t lod_level_for_radius(std::int64_t radius) {
    return radius < 641 ? 1 : radius < 1281 ? 2 : radius < 2561 ? 3 : 4;
}

struct LodRowState {
    std::int32_t next_tz = 0;
    std::int32_t last_tz = 0;
    bool done = true;
};

struct LodRadiusState {
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    std::int64_t radius = 0;
    std::uint8_t level = 1;
    std::int32_t tx0 = 0;
    std::int32_t tx1 = -1;
    // Position: the current row and its column state.
    std::int32_t tx = 0;
    bool row_started = false;
    bool done = false;
    LodRowState row;
};

// The columns tz0..=tz1 of a row for this centre and radius, floor-divided and saturated to i32.
LodRowState lod_row_start(std::int32_t cz, std::int64_t radius, std::uint8_t level);

// The state a caller sets up: rows tx0 = floor((cx - R) / size) to tx1 = floor((cx + R) / size).
LodRadiusState lod_tiles_in_radius(std::int32_t cx, std::int32_t cz, std::int64_t radius, std::uint8_t level);

// Whether tile (tx, tz) lies strictly within the radius of the centre (squared distance below R^2).
bool lod_tile_within(std::int32_t cx, std::int32_t cz, std::int64_t radius, std::uint8_t level, std::int32_t tx,
                     std::int32_t tz);

// The next tz of row tx whose tile lies within the radius, or none when the row is exhausted.
std::optional<std::int32_t> next_lod_tile_in_row(std::int32_t cx, std::int32_t cz, std::int64_t radius,
                                                 std::uint8_t level, std::int32_t tx, LodRowState& row);

// The next key in (tx, tz) ascending order, or none when exhausted. Allocates nothing.
std::optional<LodTileKey> next_lod_tile_in_radius(LodRadiusState& state);

}  // namespace voxel_core::lod
