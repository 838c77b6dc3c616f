/*
 * Places lakes at river nodes that have no downstream and works out how lakes and rivers reshape a
 * column's ground. lakes_in_rect gathers the lakes whose margin box meets a rectangle, lake_touch
 * classifies a column against that list, and water_shaped_height turns the result, together with
 * the river data, into the final top and biome. The lake pointer passed between the last two
 * points into the caller's list, which must outlive it unchanged.
 */
#include "voxel_core/worldgen/lakes.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/rivers.hpp"

namespace voxel_core::worldgen {

std::int64_t lake_distance_sq(const LakeSite& lake, std::int32_t x, std::int32_t z) {
    const std::int64_t dx = static_cast<std::int64_t>(x) - lake.centre_x;
    const std::int64_t dz = static_cast<std::int64_t>(z) - lake.centre_z;
    return dx * dx + dz * dz;
}

bool in_lake_margin(const LakeSite& lake, std::int32_t x, std::int32_t z) {
    const std::int64_t m = static_cast<std::int64_t>(lake.radius) + 8;
    return lake_distance_sq(lake, x, z) <= m * m;
}

std::optional<LakeSite> pit_lake_at(std::uint8_t flavour, std::uint64_t seed, std::int32_t cell_x,
                                    std::int32_t cell_z) {
    const bool v5 = flavour != 0;
    const RiverNode node = river_node(v5, seed, cell_x, cell_z);
    // Written as a negated comparison so that a NaN height is rejected too.
    if (!(node.height >= 62.0)) return std::nullopt;
    if (river_downstream(v5, seed, cell_x, cell_z).drains) return std::nullopt;
    std::int32_t spill = std::numeric_limits<std::int32_t>::max();
    const std::int32_t nb[4][2] = {{wrap_add(cell_x, 1), cell_z}, {wrap_add(cell_x, -1), cell_z},
                                   {cell_x, wrap_add(cell_z, 1)}, {cell_x, wrap_add(cell_z, -1)}};
    for (const auto& n : nb) {
        const Downstream d = river_downstream(v5, seed, n[0], n[1]);
        if (!d.drains || d.tx != cell_x || d.tz != cell_z) continue;
        // Only neighbours that drain into this cell with order 2 or more can lower the spill
        // level.
        if (river_order(v5, seed, n[0], n[1]) < 2) continue;
        const std::int64_t nh = floor_to_i32(river_node(v5, seed, n[0], n[1]).height);
        std::int64_t bank = nh - 5;
        // The v5 bank sinks further as the node rises, by at most 27 more: nh = 90 gives 90 - 10 -
        // 5 = 75, and nh = 130 gives 130 - 27 - 5 = 98.
        if (v5) bank = nh - std::clamp<std::int64_t>((nh - 70) >> 1, 0, 27) - 5;
        spill = static_cast<std::int32_t>(std::min<std::int64_t>(spill, std::max<std::int64_t>(bank, 62)));
    }
    const std::uint32_t order = river_order(v5, seed, cell_x, cell_z);
    std::int32_t radius = 16;
    if (order >= 16) radius = 48;
    else if (order >= 10) radius = 40;
    else if (order >= 6) radius = 32;
    else if (order >= 3) radius = 24;
    // The level stays at least two below the node's floored height and no higher than the lowest
    // inflow bank, but 62 wins over both. Without a counted inflow, spill is still the i32 maximum
    // and the node height decides.
    const std::int64_t level =
        std::max<std::int64_t>(62, std::min<std::int64_t>(spill, static_cast<std::int64_t>(floor_to_i32(node.height)) - 2));
    LakeSite lake;
    lake.cell_x = cell_x;
    lake.cell_z = cell_z;
    lake.centre_x = node.x;
    lake.centre_z = node.z;
    lake.radius = radius;
    // Node heights lie far below the i16 range; the clamp only guards the conversion.
    lake.level = static_cast<std::int16_t>(std::min<std::int64_t>(level, std::numeric_limits<std::int16_t>::max()));
    lake.depth = 6;
    return lake;
}

std::vector<LakeSite> lakes_in_rect(std::uint8_t flavour, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                    std::int32_t x1, std::int32_t z1) {
    const std::int64_t c = RIVER_CELL;
    // The widest margin is 48 + 8 = 56, so 296 and 88 cover centres lying 144 to 240 blocks into
    // their cell. Larger radii or centres outside that span need new offsets, or the scan misses
    // lakes.
    const std::int64_t cx0 = base::floor_div<std::int64_t>(static_cast<std::int64_t>(x0) - 296, c);
    const std::int64_t cx1 = base::floor_div<std::int64_t>(static_cast<std::int64_t>(x1) - 88, c);
    const std::int64_t cz0 = base::floor_div<std::int64_t>(static_cast<std::int64_t>(z0) - 296, c);
    const std::int64_t cz1 = base::floor_div<std::int64_t>(static_cast<std::int64_t>(z1) - 88, c);
    std::vector<LakeSite> out;
    out.reserve(4);
    for (std::int64_t cz = cz0; cz <= cz1; ++cz) {
        for (std::int64_t cx = cx0; cx <= cx1; ++cx) {
            const auto lake = pit_lake_at(flavour, seed, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
            if (!lake) continue;
            const std::int64_t m = static_cast<std::int64_t>(lake->radius) + 8;
            if (lake->centre_x - m <= x1 && lake->centre_z - m <= z1 && lake->centre_x + m >= x0 &&
                lake->centre_z + m >= z0) {
                out.push_back(*lake);
            }
        }
    }
    return out;
}

LakeTouchResult lake_touch(const std::vector<LakeSite>& lakes, std::int32_t x, std::int32_t z) {
    // The first lake with the column inside its radius + 8 decides, so list order matters where
    // margins overlap. For radius 16, distances up to 16 are Inside, up to 19 Rim, and up to 24
    // Clear without trying later lakes.
    for (const LakeSite& lake : lakes) {
        const std::int64_t d2 = lake_distance_sq(lake, x, z);
        const std::int64_t r = lake.radius;
        if (d2 <= r * r) return {LakeTouch::Inside, &lake};
        if (d2 <= (r + 3) * (r + 3)) return {LakeTouch::Rim, &lake};
        if (d2 <= (r + 8) * (r + 8)) return {LakeTouch::Clear, nullptr};
    }
    return {LakeTouch::Clear, nullptr};
}

ShapedColumn water_shaped_height(const RiverColumn& river, const LakeSite* lake, LakeTouch mode, std::int32_t x,
                                 std::int32_t z, double height, const ShapedColumn& current) {
    const std::int32_t h = floor_to_i32(height);
    if (mode == LakeTouch::Inside) {
        assert(lake != nullptr && lake->radius > 0);
        const std::int64_t level = lake->level;
        const std::int64_t d = lake->depth;
        // Ground this far above the water stays as it is and stands out of the lake as an island.
        if (d == 6 && h >= level + 6) return {h, current.biome, false};
        const std::int64_t r2 = static_cast<std::int64_t>(lake->radius) * lake->radius;
        // The bed is a bowl: q is 0 at the shore and d - 1 at the centre. With radius 16, depth 6
        // and distance 8, q = floor(192 * 5 / 256) = 3, so the bed lies at level - 4 unless the
        // ground is already lower.
        const std::int64_t q = base::floor_div<std::int64_t>((r2 - lake_distance_sq(*lake, x, z)) * (d - 1), r2);
        const std::int64_t top = std::max(level - d, std::min<std::int64_t>(level - 1 - q, h));
        return {static_cast<std::int32_t>(top), static_cast<std::uint8_t>(Biome::RiverBank), false};
    }
    std::int64_t t = h;
    std::uint8_t biome = current.biome;
    bool dry = true;
    if (river.min_edge >= 22) {
        // A Rim column away from rivers goes on with its own height, since the lake wall below may
        // still have to raise it.
        if (mode == LakeTouch::Clear) return current;
    } else if (river.water != RiverWater::None) {
        t = std::min<std::int64_t>(h, river.bed);
        biome = static_cast<std::uint8_t>(Biome::RiverBank);
        dry = false;
    } else {
        // Higher ground is pulled towards the bank in proportion to the edge distance: bank 64,
        // height 86 and edge 11 give 64 + 22 * 11 / 22 = 75.
        if (river.near_edge < 22 && h > river.near_bank) {
            t = river.near_bank +
                base::floor_div<std::int64_t>((static_cast<std::int64_t>(h) - river.near_bank) * river.near_edge, 22);
        }
        if (river.bank_top > 63 || (river.bank_top == 63 && h >= 62)) t = std::max<std::int64_t>(t, river.bank_top);
    }
    if (mode == LakeTouch::Rim) {
        assert(lake != nullptr);
        // Raises the rim one block above the lake so that it holds the water. A river column whose
        // water is at or above the lake level keeps its cut bed.
        if (dry || river.water_level < lake->level) t = std::max<std::int64_t>(t, static_cast<std::int64_t>(lake->level) + 1);
    }
    return {static_cast<std::int32_t>(t), biome, false};
}

}  // namespace voxel_core::worldgen
