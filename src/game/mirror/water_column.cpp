/*
 * Finds the vertical run of water blocks around a point by walking down and then up from the
 * point's own cell. A point in a dry cell, or above the surface of the top water block, has no
 * column.
 */
#include "game/mirror/water_column.hpp"

#include <cmath>
#include <cstdint>

#include "base/numeric.hpp"
namespace game::mirror {
namespace {

constexpr std::int32_t WORLD_BOTTOM = -64;
constexpr std::int32_t WORLD_TOP = 192;  // first height above the world

// floor, saturated to the 32-bit range; NaN is 0.
std::int32_t block_coord(float v) { return base::saturating_cast<std::int32_t>(std::floor(static_cast<double>(v))); }

std::uint8_t level_at(const ClientWorld& world, std::int32_t x, std::int32_t y, std::int32_t z) {
    // Outside the world's layers no chunk is mirrored: no water.
    if (y < WORLD_BOTTOM || y >= WORLD_TOP) return 0;
    const BlockPos p{x, y, z};
    // An unmirrored chunk counts as dry, so a column ends where the mirror does.
    if (!world.chunks.contains(voxel_core::chunk_pos_of(p))) return 0;
    return world.fluid_level(p);
}

}  // namespace

std::optional<WaterColumn> water_column_at(const ClientWorld& world, glm::vec3 point) {
    const std::int32_t bx = block_coord(point.x), by = block_coord(point.y), bz = block_coord(point.z);
    const std::uint8_t h = level_at(world, bx, by, bz);
    // Past this test by lies within the world's layers, so by - 1 and by + 1 cannot overflow even
    // though block_coord saturates.
    if (h == 0) return std::nullopt;
    std::int32_t bottom = by;
    while (bottom >= WORLD_BOTTOM + 1 && level_at(world, bx, bottom - 1, bz) != 0) --bottom;
    const std::uint8_t above = by + 1 <= WORLD_TOP - 1 ? level_at(world, bx, by + 1, bz) : 0;
    // Level h fills (h + 1) / 16 of the block: 7 gives half, 15 the whole.
    const float fill = static_cast<float>(h + 1) / 16.0f;
    const float y = point.y;
    // With water above, the block counts as full whatever its own level; without it, the air over
    // a partial fill is outside.
    if (above != 0 ? y >= static_cast<float>(by) + 1.0f : y >= static_cast<float>(by) + fill) return std::nullopt;
    float surface = static_cast<float>(by) + fill;
    if (above != 0) {
        std::int32_t top = by + 1;
        std::uint8_t level = above;
        while (top + 1 < WORLD_TOP) {
            const std::uint8_t next = level_at(world, bx, top + 1, bz);
            if (next == 0) break;
            ++top;
            level = next;
        }
        // The topmost block's level sets the surface: top 62 with level 7 gives 62.5.
        surface = static_cast<float>(top) + static_cast<float>(level + 1) / 16.0f;
    }
    return WaterColumn{static_cast<float>(bottom), surface};
}

}  // namespace game::mirror
