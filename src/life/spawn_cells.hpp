#pragma once
// Wild herds seeded from the world seed, one 128-block spawn cell at a time: the same seed and
// cell always give the same candidates.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "life/creature_table.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace life {

inline constexpr std::uint32_t CELL_CAP = 24;
inline constexpr std::size_t MAX_CANDIDATE_MEMBERS = 9;

struct CandidateMember {
    std::uint8_t calf = 0;
    float dx = 0;
    float dz = 0;
};

struct SpawnCandidate {
    std::uint64_t id = 0;  // bit 63 clear
    float x = 0, y = 0, z = 0;
    std::array<CandidateMember, MAX_CANDIDATE_MEMBERS> members{};
    std::uint16_t species = 0;
    std::uint8_t attempt = 0;
    std::uint8_t count = 0;
};

struct SpawnCell {
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    friend auto operator<=>(const SpawnCell&, const SpawnCell&) = default;
};

// The 5 x 5 grid of columns (x0 + 8 col, z0 + 8 row), row-major.
using GridSampler = std::function<std::vector<voxel_core::worldgen::ColumnSample>(std::int32_t x0, std::int32_t z0)>;

bool surface_allowed(std::uint8_t ground_blocks, std::uint16_t block);
bool column_eligible(const std::vector<voxel_core::worldgen::ColumnSample>& grid, int k, const SpawnRule& rule);

std::vector<SpawnCandidate> spawn_cells_task(std::uint64_t seed, const GridSampler& sample, SpawnCell cell,
                                             bool stress);

// The generator's grid sampler for a seed and generator kind.
GridSampler generator_grid(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind);

}  // namespace life
