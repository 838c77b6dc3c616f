#pragma once
// Column arithmetic shared by the surface solver: the mass of resting full cells, the head of a
// column's water, and how a column's top cell rests on the full cells below it.
#include <array>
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
namespace detail {

// floor(2^32 / (4096 + 82 o)) for the column heights that occur, so that a head costs a multiply
// and a correction instead of a division.
inline constexpr std::size_t HEAD_RECIPROCALS = 4096;
inline constexpr std::array<std::uint32_t, HEAD_RECIPROCALS> HEAD_RECIPROCAL = [] {
    std::array<std::uint32_t, HEAD_RECIPROCALS> r{};
    for (std::size_t o = 0; o < HEAD_RECIPROCALS; ++o) r[o] = static_cast<std::uint32_t>((1ull << 32) / (4096 + 82 * o));
    return r;
}();

// floor(num / (4096 + 82 o)), exactly.
inline std::uint32_t head_quotient(std::uint32_t num, std::int64_t o) {
    const auto width = static_cast<std::uint32_t>(4096 + 82 * o);
    if (static_cast<std::size_t>(o) >= HEAD_RECIPROCALS) return num / width;
    auto q = static_cast<std::uint32_t>((static_cast<std::uint64_t>(num) * HEAD_RECIPROCAL[static_cast<std::size_t>(o)]) >> 32);
    // With r = floor(2^32 / width), num * r / 2^32 lies within num / 2^32 < 1 below num / width:
    // the estimate is the quotient or one less, so one correction, without a branch, is exact.
    q += static_cast<std::uint64_t>(q + 1) * width <= num ? 1u : 0u;
    return q;
}

}  // namespace detail

// The same result, searching from the full-cell count the previous head `from` stands for.
inline std::int32_t column_head_near(std::int32_t mass, std::int16_t floor, std::int32_t from) {
    const std::int64_t m = mass > 0 ? mass : 0;
    std::int64_t o = (from >> 12) - floor - 1;  // an arithmetic shift: floor(from / 4096)
    if (o < 0) o = 0;
    // Most columns stay in their cell or move by one: the first step of each walk takes no branch.
    o += full_mass(o + 1) <= m ? 1 : 0;
    while (full_mass(o + 1) <= m) ++o;
    o -= o > 0 && full_mass(o) > m ? 1 : 0;
    while (o > 0 && full_mass(o) > m) --o;
    const auto rest = static_cast<std::uint32_t>(m - full_mass(o));
    return static_cast<std::int32_t>(4096 * (static_cast<std::int64_t>(floor) + o + 1) + detail::head_quotient(4096u * rest, o));
}

// A row of 32 next heads: column_head_near(mass[i], floor[i], from[i]) where `want` has bit i,
// else from[i]. Columns whose count of full cells moves by one at most take no branch.
void column_heads_near_row(const std::int32_t* mass, const std::int16_t* floor, const std::int32_t* from, std::uint32_t want,
                           std::int32_t* out);
// The same as a processor without AVX2 works it out, wherever it runs (for tests).
void column_heads_near_row_baseline(const std::int32_t* mass, const std::int16_t* floor, const std::int32_t* from,
                                    std::uint32_t want, std::int32_t* out);

struct StillTop {
    std::int64_t top = 0;      // mass of the partial top cell, 1..4096
    std::int64_t step = 0;     // what the top cell adds to every full cell below it
    std::int64_t surplus = 0;  // 0..n(n-1)/2: by how much top and steps exceed the rest
};

// The resting top over n full cells for `rest` (1 .. 4096 + 82n) above them; any other rest
// breaks the callers' invariant and stops the program.
StillTop still_head(std::int64_t n, std::int64_t rest);

}  // namespace voxel_core::fluid::surface
