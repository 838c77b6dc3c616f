#pragma once
// Houses, towers and ruins: sited by a hash of the seed on a 544-block grid.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "voxel_core/worldgen/plan.hpp"

namespace voxel_core::worldgen {

inline constexpr std::int32_t SITE_CELL = 544;
inline constexpr std::uint64_t STRUCTURE_SALT = 0x57070001ULL;

struct StructureSite {
    std::int32_t x = 0;  // footprint low corner
    std::int32_t z = 0;
    std::int32_t size_x = 0;
    std::int32_t size_z = 0;
    std::uint8_t template_id = 0;
    std::int32_t base_y = 0;
    std::uint8_t rotation = 0;
    friend bool operator==(const StructureSite&, const StructureSite&) = default;
};

struct SiteColumn {
    std::int32_t height = 0;
    std::uint8_t biome = 0;
};
// The ground of one footprint column as the site test sees it.
using SiteColumnFn = std::function<SiteColumn(std::int32_t x, std::int32_t z)>;

// Highest ground of an acceptable footprint, none when refused.
std::optional<std::int32_t> site_test(const StructureSite& footprint, const SiteColumnFn& column);

StructureSite structure_candidate(std::uint64_t seed, std::int32_t cell_x, std::int32_t cell_z, std::uint8_t t);

// Accepted sites whose footprint meets the inclusive area.
std::vector<StructureSite> structure_sites(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                           std::int32_t z1, const SiteColumnFn& column);

// The sites a chunk column's plan stamps and keeps its trees and ground cover off: those meeting
// the column (low corner x0, z0) or the SITE_MARGIN blocks around it, a margin that stops at the
// ends of the block range.
inline constexpr std::int32_t SITE_MARGIN = 7;
std::vector<StructureSite> chunk_column_sites(std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                              const SiteColumnFn& column);

// The terrain-v3 site column (height and biome of the terrain-v3 column).
SiteColumnFn v3_site_column(std::uint64_t seed);

// Foundations and blocks of the sites inside chunk column (x0, z0) with the plan's top heights.
std::vector<BlockStamp> structure_stamps(const std::vector<StructureSite>& sites, std::int32_t x0, std::int32_t z0,
                                         const std::array<std::int16_t, CHUNK_COLUMNS>& top);

}  // namespace voxel_core::worldgen
