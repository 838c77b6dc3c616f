#pragma once
// Ground cover of terrain-v5 land: fallen logs, bushes, boulders and driftwood, hashed per column
// so that neighbouring chunk columns agree on every item that crosses their border.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/structures.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core::worldgen::v5 {

enum class CoverKind : std::uint8_t { FallenLog = 0, Bush = 1, Boulder = 2, Driftwood = 3 };

// Habitat bits of a column.
inline constexpr std::uint8_t HABITAT_WOODLAND = 1;
inline constexpr std::uint8_t HABITAT_SCRUB = 2;
inline constexpr std::uint8_t HABITAT_DRY_GRASS = 4;
inline constexpr std::uint8_t HABITAT_STEEP = 16;
inline constexpr std::uint8_t HABITAT_BEACH = 64;

struct CoverItem {
    std::array<BlockStamp, 4> stamps{};
    std::uint8_t count = 0;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint8_t habitat = 0;
    CoverKind kind = CoverKind::FallenLog;
};

// The per-column cover hash (key mix(seed + G), tag 0xE7); the surface rules read it too.
std::uint64_t cover_column_hash(std::uint64_t seed, std::int32_t x, std::int32_t z);

// A temperature lapsed to surface height y: T - 0.0065 max(y - 62, 0); the surface rules use it too.
double cover_lapsed(double temperature, std::int32_t y);

// The rock of boulders at column (x, z) on ground of height y: granite, sandstone below 110, or stone.
std::uint16_t cover_rock(std::uint64_t seed, std::int32_t x, std::int32_t z, std::int32_t y);

// True where a column lies near a river, a lake or a pond.
using NearWaterFn = std::function<bool(std::int32_t x, std::int32_t z)>;

// Every item placed by the candidates of columns x0 - 3..x0 + 31 by z0 - 3..z0 + 31, in scan order,
// with all its blocks (also those outside the chunk column).
std::vector<CoverItem> cover_items(V5Layout& layout, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                   const std::vector<StructureSite>& structures, const NearWaterFn& near_water);

// The cover stamps inside chunk column (x0, z0) (its corner in world blocks), in scan order.
std::vector<BlockStamp> ground_cover(V5Layout& layout, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                     const std::vector<StructureSite>& structures, const NearWaterFn& near_water);

// Whether the candidate `a` columns before `cell` along x or z (1..3), other than `origin`, reaches it.
bool cover_item_reaches(std::int32_t cell_x, std::int32_t cell_z, std::uint64_t seed, std::int32_t origin_x,
                        std::int32_t origin_z, std::int32_t a);

// Whether a further block of an item whose surface is at `w` may stand on column (x, z).
bool cover_block_fits(V5Layout& layout, std::uint64_t seed, const std::vector<StructureSite>& structures,
                      const NearWaterFn& near_water, std::int32_t x, std::int32_t z, std::uint8_t biome,
                      std::int32_t w);

}  // namespace voxel_core::worldgen::v5
