#pragma once
// Places on the default world (terrain-v5) where a dig meets generated water, found by walking
// out from the origin through the generated chunks (inserted into `world` as loads would).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>

#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/reach.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace server_test {

struct V5Dig {
    voxel_core::BlockPos cell;   // the solid cell to dig out
    voxel_core::ChunkPos chunk;  // the chunk of generated water it opens
    std::optional<voxel_core::worldgen::ReachId> piece;  // the river piece beside it, for a bank
};

// Calls `try_chunk` for the chunks of layers `y0..y1` in rings of chunk columns around the origin
// until it finds a dig. Where `column_may_hold` says from the column's water table (null when it
// has none) that no chunk of it can hold the dig, the column's chunks are neither generated nor
// tried: a column's heights and water cost a small part of generating its chunks, and a search
// far from the origin would otherwise generate thousands of them.
template <typename ColumnMayHold, typename TryChunk>
std::invoke_result_t<TryChunk&, voxel_core::ChunkPos> v5_walk(server::world::World& world, std::int32_t y0, std::int32_t y1,
                                                              ColumnMayHold&& column_may_hold, TryChunk&& try_chunk) {
    for (std::int32_t ring = 0; ring < 48; ++ring) {
        for (std::int32_t x = -ring; x <= ring; ++x) {
            for (std::int32_t z = -ring; z <= ring; ++z) {
                if (std::max(std::abs(x), std::abs(z)) != ring) continue;
                world.column_data(x, z);
                if (!column_may_hold(world.cached_water_table(x, z))) continue;
                for (std::int32_t y = y0; y <= y1; ++y) {
                    insert_generated_chunks(world, {x, y, z}, {x, y, z});
                    if (auto dig = try_chunk(voxel_core::ChunkPos{x, y, z})) return dig;
                }
            }
        }
    }
    return std::nullopt;
}

template <typename TryChunk>
std::invoke_result_t<TryChunk&, voxel_core::ChunkPos> v5_walk(server::world::World& world, std::int32_t y0, std::int32_t y1, TryChunk&& try_chunk) {
    return v5_walk(world, y0, y1, [](const voxel_core::worldgen::WaterTable*) { return true; }, try_chunk);
}

// A column whose table has a column of `kind`.
inline bool has_water_kind(const voxel_core::worldgen::WaterTable* table, voxel_core::worldgen::WaterKind kind) {
    if (table == nullptr) return false;
    for (std::size_t col = 0; col < 1024; ++col) {
        if (table->kind_at(col) == kind) return true;
    }
    return false;
}

// The column table of a walked chunk that holds river pieces, else none.
inline const auto* river_table(server::world::World& world, voxel_core::ChunkPos c) {
    const auto* e = world.chunk_at(c);
    const auto* table = world.cached_water_table(c.x, c.z);
    return e != nullptr && e->fluid && !e->fluid->water.pieces.empty() ? table : nullptr;
}

// The bank beside a river column at the river's level: solid, in a column without water, next
// (+x) to the river's surface cell, on a piece that has pieces flowing into it.
inline std::optional<V5Dig> v5_river_bank(server::world::World& world) {
    namespace wg = voxel_core::worldgen;
    return v5_walk(world, 1, 2, [&](voxel_core::ChunkPos c) -> std::optional<V5Dig> {
        const auto* table = river_table(world, c);
        if (table == nullptr) return std::nullopt;
        for (std::uint32_t col = 0; col < 1024; ++col) {
            const std::uint32_t lx = col % 32;
            const auto piece = table->piece_at(col);
            if (lx == 31 || !piece || table->kind_at(col) != wg::WaterKind::River) continue;
            if (table->kind_at(col + 1) != wg::WaterKind::None) continue;
            const std::int32_t level = table->level[col];
            if (level < 32 * c.y || level > 32 * c.y + 31) continue;
            if (wg::reach_upstream(world.seed, world.generator_kind, *piece).empty()) continue;
            const voxel_core::BlockPos water{32 * c.x + static_cast<std::int32_t>(lx), level,
                                             32 * c.z + static_cast<std::int32_t>(col / 32)};
            const voxel_core::BlockPos bank{water.x + 1, water.y, water.z};
            if (voxel_core::block_is_solid(*world.block_at(water)) || !voxel_core::block_is_solid(*world.block_at(bank))) {
                continue;
            }
            return V5Dig{bank, c, piece};
        }
        return std::nullopt;
    });
}

// The solid cell under a lake column's water, inside the lake's chunk.
inline std::optional<V5Dig> v5_lake_bed(server::world::World& world) {
    return v5_walk(world, 1, 3, [&](voxel_core::ChunkPos c) -> std::optional<V5Dig> {
        const auto* e = world.chunk_at(c);
        if (e == nullptr || !e->fluid || e->fluid->water.lakes.empty() || !e->fluid->water.lake_slot) return std::nullopt;
        for (std::uint32_t col = 0; col < 1024; ++col) {
            const std::uint8_t bottom = e->fluid->water.bottom[col];
            if ((*e->fluid->water.lake_slot)[col] == 0 || bottom == 0 || bottom >= 32) continue;
            const voxel_core::BlockPos below{32 * c.x + static_cast<std::int32_t>(col % 32), 32 * c.y + bottom - 1,
                                             32 * c.z + static_cast<std::int32_t>(col / 32)};
            if (voxel_core::block_is_solid(*world.block_at(below))) return V5Dig{below, c, std::nullopt};
        }
        return std::nullopt;
    });
}

// A channel out of a lake or a river: from a water column at its level across its solid bank
// (+x) to the first column whose ground lies below that level. The channel is the bank's cells at
// the level and one below; the water's chunk and level, and a lake's id, come with it.
struct V5Channel {
    voxel_core::BlockPos lo;  // the channel's cells: x from lo.x to hi.x, y from lo.y to hi.y
    voxel_core::BlockPos hi;
    voxel_core::ChunkPos water_chunk;
    voxel_core::worldgen::LakeId lake;
    std::int32_t level = 0;
};

// From the water column `col` of chunk `c` at `level` across its solid bank (+x) to the first
// column without water whose ground lies two cells below the level; none where the bank is not
// solid, runs into water or goes on for more than 12 columns.
inline std::optional<std::pair<voxel_core::BlockPos, voxel_core::BlockPos>> v5_bank_channel(server::world::World& world,
                                                                                          voxel_core::ChunkPos c,
                                                                                          std::uint32_t col,
                                                                                          std::int32_t level) {
    namespace wg = voxel_core::worldgen;
    constexpr std::int32_t LONGEST = 12;
    const auto solid = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        const auto b = world.block_at({x, y, z});
        return b && voxel_core::block_is_solid(*b);
    };
    // The level and the cell below it inside this chunk layer.
    if (level - 1 < 32 * c.y || level > 32 * c.y + 31) return std::nullopt;
    const std::int32_t x = 32 * c.x + static_cast<std::int32_t>(col % 32);
    const std::int32_t z = 32 * c.z + static_cast<std::int32_t>(col / 32);
    if (solid(x, level, z) || !solid(x + 1, level - 1, z)) return std::nullopt;
    for (std::int32_t k = 2; k <= LONGEST; ++k) {
        const std::int32_t bx = x + k;
        const auto* t = world.cached_water_table(voxel_core::chunk_coord_of(bx), c.z);
        const std::uint32_t bcol = static_cast<std::uint32_t>(voxel_core::local_coord_of(bx)) + 32 * (col / 32);
        if (t == nullptr || t->kind_at(bcol) != wg::WaterKind::None) return std::nullopt;
        if (solid(bx, level - 1, z)) continue;
        if (solid(bx, level - 2, z)) return std::nullopt;  // lower ground: two cells of air below the level
        return std::pair{voxel_core::BlockPos{x + 1, level - 1, z}, voxel_core::BlockPos{bx - 1, level, z}};
    }
    return std::nullopt;
}

inline std::optional<V5Channel> v5_lake_channel(server::world::World& world) {
    namespace wg = voxel_core::worldgen;
    const auto lake_column = [](const wg::WaterTable* table) { return has_water_kind(table, wg::WaterKind::Lake); };
    return v5_walk(world, 1, 3, lake_column, [&](voxel_core::ChunkPos c) -> std::optional<V5Channel> {
        const auto* e = world.chunk_at(c);
        const auto* table = world.cached_water_table(c.x, c.z);
        if (e == nullptr || !e->fluid || e->fluid->water.lakes.empty() || !e->fluid->water.lake_slot || table == nullptr) {
            return std::nullopt;
        }
        // The bank may run into the next chunk column.
        insert_generated_chunks(world, {c.x + 1, c.y - 1, c.z}, {c.x + 1, c.y, c.z});
        for (std::uint32_t col = 0; col < 1024; ++col) {
            const std::uint8_t slot = (*e->fluid->water.lake_slot)[col];
            if (slot == 0 || slot > e->fluid->water.lakes.size() || table->kind_at(col) != wg::WaterKind::Lake) continue;
            const std::int32_t level = table->level[col];
            if (const auto bank = v5_bank_channel(world, c, col, level)) {
                return V5Channel{bank->first, bank->second, c, e->fluid->water.lakes[slot - 1].id, level};
            }
        }
        return std::nullopt;
    });
}

// The same out of a river: from a river column at its level across the bank (+x) to lower
// ground; the channel carries no lake id.
inline std::optional<V5Channel> v5_river_channel(server::world::World& world) {
    namespace wg = voxel_core::worldgen;
    const auto river_column = [](const wg::WaterTable* table) { return has_water_kind(table, wg::WaterKind::River); };
    return v5_walk(world, 1, 2, river_column, [&](voxel_core::ChunkPos c) -> std::optional<V5Channel> {
        const auto* table = river_table(world, c);
        if (table == nullptr) return std::nullopt;
        insert_generated_chunks(world, {c.x + 1, c.y - 1, c.z}, {c.x + 1, c.y, c.z});
        for (std::uint32_t col = 0; col < 1024; ++col) {
            if (table->kind_at(col) != wg::WaterKind::River || !table->piece_at(col)) continue;
            const std::int32_t level = table->level[col];
            if (const auto bank = v5_bank_channel(world, c, col, level)) return V5Channel{bank->first, bank->second, c, {}, level};
        }
        return std::nullopt;
    });
}

}  // namespace server_test
