#pragma once
// Column arithmetic shared by the surface solver: the mass of resting full cells, the head of a
// column's water, and how a column's top cell rests on the full cells below it.
#include <cstdint>

namespace voxel_core::fluid::surface {

// Mass of n resting full cells: each cell holds 4096 plus 82 for every full cell above it.
constexpr std::int64_t full_mass(std::int64_t n) { return 4096 * n + 41 * n * (n - 1); }

// Exact floor(sqrt(v)).
std::uint64_t isqrt(std::uint64_t v);

// The largest n >= 0 with full_mass(n) <= max(mass, 0), walking from `start`.
std::int64_t full_cells_from(std::int64_t mass, std::int64_t start);
// The same, starting from a square-root estimate that is never more than a step off.
std::int64_t full_cells(std::int64_t mass);

// Surface height in 1/4096 block of `mass` resting on the closed cell at `floor`.
std::int32_t column_head(std::int32_t mass, std::int16_t floor);
// The same result, searching from the full-cell count the previous head `from` stands for.
std::int32_t column_head_near(std::int32_t mass, std::int16_t floor, std::int32_t from);

struct StillTop {
    std::int64_t top = 0;      // mass of the partial top cell, 1..4096
    std::int64_t step = 0;     // what the top cell adds to every full cell below it
    std::int64_t surplus = 0;  // 0..n(n-1)/2: by how much top and steps exceed the rest
};

// The resting top over n full cells for `rest` (1 .. 4096 + 82n) above them; any other rest
// breaks the callers' invariant and stops the program.
StillTop still_head(std::int64_t n, std::int64_t rest);

}  // namespace voxel_core::fluid::surface
