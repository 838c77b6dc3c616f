#include "voxel_core/fluid/surface/head.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
