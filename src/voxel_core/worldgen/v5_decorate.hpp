#pragma once
// Decoration of terrain-v5 chunks after layers and caves: ore veins, cave floors and ceilings,
// and clusters of light-emitting blocks.
#include <cstdint>
#include <span>
#include <vector>

#include "voxel_core/worldgen/plan.hpp"

namespace voxel_core::worldgen::v5 {

struct OreVeinCell {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    friend bool operator==(const OreVeinCell&, const OreVeinCell&) = default;
};

// Whether a vein seeded at local x (or z) of the neighbour at offset -1, 0 or +1 may reach this
// chunk; the walk stays within 4 blocks of its seed.
bool ore_border_allows(std::int32_t offset, std::uint32_t local);

// Cells of vein attempt i of ore row r seeded at world cell `at` of chunk (nx, ny, nz), in order.
std::vector<OreVeinCell> ore_vein(std::uint64_t seed, std::uint32_t r, std::int32_t nx, std::int32_t ny, std::int32_t nz,
                                  std::uint32_t i, OreVeinCell at);

// Some face neighbour inside the chunk is not solid (order -x, +x, -z, +z, -y, +y).
bool ore_exposed(std::span<const std::uint16_t> blocks, std::int32_t x, std::int32_t y, std::int32_t z);

// Emitter kinds: 0 glow crystal, 1 magma.
bool emitter_site_ok(std::span<const std::uint16_t> blocks, const std::array<std::int16_t, CHUNK_COLUMNS>& top,
                     std::int32_t bottom, std::uint32_t kind, std::int32_t x, std::int32_t y, std::int32_t z);

// The terrain-v5 decoration step; `cave_mask` is empty when the chunk has no caves.
void decorate_chunk_v5(const ColumnPlan& plan, std::int32_t cx, std::int32_t cy, std::int32_t cz,
                       std::span<const std::uint32_t> cave_mask, std::vector<std::uint16_t>& blocks);

// The ore pass alone (also the whole decoration of a deep-rock chunk).
void place_ores_v5(std::uint64_t seed, std::int32_t cx, std::int32_t cy, std::int32_t cz, std::vector<std::uint16_t>& blocks);

}  // namespace voxel_core::worldgen::v5
