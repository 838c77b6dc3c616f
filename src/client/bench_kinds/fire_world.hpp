#pragma once
// The fire benchmark's world: thirty fuel structures (plank huts or trees) on a 6 x 5 grid
// around the origin, and the empty cells beside their fuel where fires start, nearest the
// centre first. Everything follows from the fuel alone, so every run burns the same cells.
#include <cstdint>
#include <optional>
#include <vector>

#include "client/fire/fire_state.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"

namespace client::bench_kinds {

using fire::FireFuel;
using voxel_core::BlockPos;

inline constexpr std::uint16_t BLOCK_AIR = 0;
inline constexpr std::uint16_t BLOCK_PLANKS = 6;
inline constexpr std::uint16_t BLOCK_LOG = 9;
inline constexpr std::uint16_t BLOCK_LEAVES = 10;
inline constexpr std::uint16_t BLOCK_FIRE = 26;

// The box every list of the world is built over.
inline constexpr std::int32_t FIRE_BOX_X = 18, FIRE_BOX_Y0 = 65, FIRE_BOX_Y1 = 71, FIRE_BOX_Z = 15;

struct BlockWrite {
    BlockPos pos;
    std::uint16_t block = 0;
    friend bool operator==(const BlockWrite&, const BlockWrite&) = default;
};

// The plank hut of the fire worlds and the tie-break hash, shared with the fire scene worlds.
using voxel_core::worldgen::fire_cell_hash;
using voxel_core::worldgen::fire_fixture_block;

// The fuel structure's block at a cell, or none.
std::optional<std::uint16_t> fire_bench_fixture_block(FireFuel fuel, BlockPos p);
// Every block of the world, y outermost, then z, then x, each ascending.
std::vector<BlockWrite> fire_bench_fuel_blocks(FireFuel fuel);
// At most `limit` empty cells with fuel on a face, nearest (0.5, 68.5, 0.5) first.
std::vector<BlockPos> fire_bench_cells(FireFuel fuel, std::uint32_t limit);

const char* fire_fuel_name(FireFuel fuel);

}  // namespace client::bench_kinds
