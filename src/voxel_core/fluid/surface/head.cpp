#include "voxel_core/fluid/surface/head.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/numeric.hpp"

namespace voxel_core::fluid::surface {

std::uint64_t isqrt(std::uint64_t v) {
    if (v < 2) return v;
    // Newton from above converges to the floor of the root without floating point; 2^ceil(bits/2)
    // is above the root.
    const int bits = 64 - __builtin_clzll(v);
    std::uint64_t x = 1ull << ((bits + 1) / 2);
    std::uint64_t y = (x + v / x) / 2;
    while (y < x) {
        x = y;
        y = (x + v / x) / 2;
    }
    return x;
}

std::int64_t full_cells_from(std::int64_t mass, std::int64_t start) {
    const std::int64_t m = std::max<std::int64_t>(mass, 0);
    std::int64_t n = std::max<std::int64_t>(start, 0);
    while (full_mass(n + 1) <= m) ++n;
    while (n > 0 && full_mass(n) > m) --n;
    return n;
}

std::int64_t full_cells(std::int64_t mass) {
    const auto m = static_cast<std::uint64_t>(std::max<std::int64_t>(mass, 0));
    const auto root = static_cast<std::int64_t>(isqrt(656 * m + 65772100));
    return full_cells_from(mass, std::max<std::int64_t>(0, (root - 8110) / 164));
}

namespace {

std::int32_t head_of(std::int64_t m, std::int16_t floor, std::int64_t o) {
    const auto rest = static_cast<std::uint32_t>(m - full_mass(o));
    const auto width = static_cast<std::uint32_t>(4096 + 82 * o);
    return static_cast<std::int32_t>(4096 * (static_cast<std::int64_t>(floor) + o + 1) + (4096u * rest) / width);
}

}  // namespace

std::int32_t column_head(std::int32_t mass, std::int16_t floor) {
    const std::int64_t m = std::max<std::int32_t>(mass, 0);
    return head_of(m, floor, full_cells(m));
}

namespace {

#define TZN_HEAD_INLINE [[gnu::always_inline]] inline

// The lane helpers are always inlined, so how a non-inlined call would pass them never matters
// (the compiler reports it at the end of the file, so this holds to the end).
#pragma GCC diagnostic ignored "-Wpsabi"

using Lanes = std::int32_t __attribute__((vector_size(32)));
using ULanes = std::uint32_t __attribute__((vector_size(32)));
using Lanes16 = std::int16_t __attribute__((vector_size(16)));
using Floats = float __attribute__((vector_size(32)));

constexpr ULanes LANE_BIT = {1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4, 1u << 5, 1u << 6, 1u << 7};
// Below this many full cells, the masses of the cell counts around a column's, and a quotient's
// products with its width, fit i32 lanes.
constexpr std::int32_t LANE_CELLS = 4000;

// full_mass(n) for 0 <= n <= LANE_CELLS + 1.
TZN_HEAD_INLINE Lanes lane_full_mass(const Lanes& n) { return n * (4055 + 41 * n); }

// Eight columns of column_head_near; the lanes set in the returned mask did not fit the
// branch-free form (more than a cell's walk, or too deep) and are left for the scalar walk.
TZN_HEAD_INLINE Lanes heads8(const std::int32_t* mass, const std::int16_t* floor, const std::int32_t* from, Lanes& out) {
    Lanes m;
    Lanes h;
    Lanes16 f16;
    std::memcpy(&m, mass, sizeof m);
    std::memcpy(&h, from, sizeof h);
    std::memcpy(&f16, floor, sizeof f16);
    const Lanes f = __builtin_convertvector(f16, Lanes);
    m = m > 0 ? m : Lanes{};
    Lanes o = (h >> 12) - f - 1;
    o = o > 0 ? o : Lanes{};
    const Lanes deep = o > LANE_CELLS;
    o = deep ? Lanes{} + LANE_CELLS : o;
    // The masses of the counts one either side from the previous one's and the cell widths,
    // which grow by 82 a cell.
    const Lanes at = lane_full_mass(o);
    const Lanes step = 4096 + 82 * o;
    const Lanes next = at + step;
    const Lanes up = next <= m;  // a true lane is -1
    const Lanes down = (o > 0) & (at > m);
    o += down - up;
    const Lanes below = up ? next : (down ? at - step + 82 : at);
    const Lanes above = up ? next + step + 82 : (down ? at : next);
    const Lanes bad = deep | (below > m) | (above <= m);
    // The rest lies below the width, so the quotient is below 4096. Both operands are exact as
    // floats (a rest times 2^12, a width below 2^19), so the rounded division is never below the
    // floor of the quotient and at most 2^-12 above it: truncated, it is the floor or one more.
    const Lanes width = above - below;
    const Lanes num = (Lanes)((ULanes)(m - below) << 12);
    Lanes q = __builtin_convertvector(__builtin_convertvector(num, Floats) / __builtin_convertvector(width, Floats), Lanes);
    q += (Lanes)((ULanes)q * (ULanes)width) > num;  // a true lane is -1
    out = (Lanes)((ULanes)(4096 * (f + o + 1)) + (ULanes)q);
    return bad;
}

TZN_HEAD_INLINE void heads_row(const std::int32_t* mass, const std::int16_t* floor, const std::int32_t* from, std::uint32_t want,
                               std::int32_t* out) {
    for (std::uint32_t g = 0; g < 32; g += 8) {
        const ULanes wanted = ((ULanes{} + (want >> g)) & LANE_BIT) != 0;
        Lanes heads;
        const ULanes bad = (ULanes)heads8(mass + g, floor + g, from + g, heads) & wanted;
        Lanes prev;
        std::memcpy(&prev, from + g, sizeof prev);
        const Lanes row = wanted != 0 ? heads : prev;
        std::memcpy(out + g, &row, sizeof row);
        const auto h4 = __builtin_shufflevector(bad, bad, 0, 1, 2, 3) | __builtin_shufflevector(bad, bad, 4, 5, 6, 7);
        const auto h2 = __builtin_shufflevector(h4, h4, 0, 1) | __builtin_shufflevector(h4, h4, 2, 3);
        if ((h2[0] | h2[1]) == 0) continue;
        for (std::uint32_t i = 0; i < 8; ++i) {
            if (bad[i] != 0) out[g + i] = column_head_near(mass[g + i], floor[g + i], from[g + i]);
        }
    }
}

#undef TZN_HEAD_INLINE

[[gnu::target("avx2")]] void heads_row_avx2(const std::int32_t* mass, const std::int16_t* floor, const std::int32_t* from,
                                            std::uint32_t want, std::int32_t* out) {
    heads_row(mass, floor, from, want, out);
}

void heads_row_plain(const std::int32_t* mass, const std::int16_t* floor, const std::int32_t* from, std::uint32_t want,
                     std::int32_t* out) {
    heads_row(mass, floor, from, want, out);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

void column_heads_near_row(const std::int32_t* mass, const std::int16_t* floor, const std::int32_t* from, std::uint32_t want,
                           std::int32_t* out) {
    if (has_avx2()) {
        heads_row_avx2(mass, floor, from, want, out);
    } else {
        heads_row_plain(mass, floor, from, want, out);
    }
}

void column_heads_near_row_baseline(const std::int32_t* mass, const std::int16_t* floor, const std::int32_t* from,
                                    std::uint32_t want, std::int32_t* out) {
    heads_row_plain(mass, floor, from, want, out);
}

namespace {

bool stable(std::int64_t e, std::int64_t i) {
    if (i < 0) return false;
    return static_cast<std::uint32_t>(i) == static_cast<std::uint32_t>(82 * (e + i)) / 4178u;
}

}  // namespace

StillTop still_head(std::int64_t n, std::int64_t rest) {
    const std::int64_t c = (rest * 4096) / (82 * n + 4096) - 2;
    const std::int64_t t = n * (n - 1) / 2;
    if (c <= 4096 && n >= 0 && rest >= 1) {
        for (std::int64_t e = std::max<std::int64_t>(c, 1); e <= 4096; ++e) {
            const std::int64_t i = (82 * e) >> 12;
            for (const std::int64_t k : {i, i - 1}) {
                if (!stable(e, k)) continue;
                const std::int64_t s = e + n * k - rest;
                if (s >= 0 && s <= t) return {e, k, s};
            }
        }
    }
    const std::string wording = fmt::format("no still top over {} full cells for rest {}", n, rest);
    std::fprintf(stderr, "fluid: invariant broken: %s\n", wording.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace voxel_core::fluid::surface
