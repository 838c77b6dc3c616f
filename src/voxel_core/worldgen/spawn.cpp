#include "voxel_core/worldgen/spawn.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen {
namespace {

constexpr std::int32_t COAST_STEPS = 32;  // 512 blocks at 16-block spacing

// Ocean verdicts of lattice points: 0 not sampled, 1 Ocean, 2 any other biome. Lives for one search.
class OceanCache {
public:
    OceanCache(const SpawnSampleFn& sample, std::int32_t radius)
        : sample_(sample), radius_(radius), side_(2 * radius + 1),
          bytes_(static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_), 0) {}

    void record(std::int32_t i, std::int32_t j, const ColumnSample& s) { slot(i, j) = verdict(s); }

    bool is_ocean(std::int32_t i, std::int32_t j) {
        std::uint8_t& b = slot(i, j);
        if (b == 0) b = verdict(sample_(16 * i, 16 * j));
        return b == 1;
    }

private:
    static std::uint8_t verdict(const ColumnSample& s) {
        return s.biome == static_cast<std::uint8_t>(Biome::Ocean) ? 1 : 2;
    }
    std::uint8_t& slot(std::int32_t i, std::int32_t j) {
        return bytes_.at(static_cast<std::size_t>(j + radius_) * static_cast<std::size_t>(side_) +
                         static_cast<std::size_t>(i + radius_));
    }

    const SpawnSampleFn& sample_;
    std::int32_t radius_;
    std::int32_t side_;
    std::vector<std::uint8_t> bytes_;
};

// Some lattice point within 512 blocks of (ci, cj) is Ocean.
bool near_coast(OceanCache& cache, std::int32_t ci, std::int32_t cj) {
    for (std::int32_t r = 0; r <= COAST_STEPS; ++r) {
        const std::int32_t n = r == 0 ? 1 : 8 * r;
        for (std::int32_t k = 0; k < n; ++k) {
            const auto [di, dj] = spawn_ring_point(r, k);
            if (di * di + dj * dj > COAST_STEPS * COAST_STEPS) continue;
            if (cache.is_ocean(ci + di, cj + dj)) return true;
        }
    }
    return false;
}

bool level_around(const SpawnSampleFn& sample, std::int32_t x, std::int32_t z) {
    std::int32_t lo = std::numeric_limits<std::int32_t>::max();
    std::int32_t hi = std::numeric_limits<std::int32_t>::min();
    for (std::int32_t b = -2; b <= 2; ++b) {
        for (std::int32_t a = -2; a <= 2; ++a) {
            const std::int32_t h = sample(x + a, z + b).height;
            lo = std::min(lo, h);
            hi = std::max(hi, h);
        }
    }
    return hi - lo <= 2;
}

}  // namespace

std::pair<std::int32_t, std::int32_t> spawn_ring_point(std::int32_t r, std::int32_t j) {
    if (r == 0) return {0, 0};
    const std::int32_t side = j / (2 * r);
    const std::int32_t k = j % (2 * r);
    switch (side) {
        case 0: return {r, k - r + 1};
        case 1: return {r - k - 1, r};
        case 2: return {-r, r - k - 1};
        default: return {k - r + 1, -r};
    }
}

bool stamps_block_spawn(const ColumnPlan& plan, std::int32_t x, std::int32_t z, std::int32_t h) {
    auto blocked = [&](const std::vector<BlockStamp>& list) {
        return std::any_of(list.begin(), list.end(), [&](const BlockStamp& s) {
            return s.x == x && s.z == z && (s.y == h + 1 || s.y == h + 2);
        });
    };
    return blocked(plan.trees) || blocked(plan.structures);
}

std::optional<std::pair<std::int32_t, std::int32_t>> spawn_search_v3(const SpawnSampleFn& sample,
                                                                     const SpawnClearFn& clear) {
    constexpr std::int32_t R_MAX = 256;
    constexpr std::int64_t LIMIT = static_cast<std::int64_t>(16 * R_MAX) * (16 * R_MAX);
    OceanCache cache(sample, R_MAX + COAST_STEPS);
    for (std::int32_t r = 0; r <= R_MAX; ++r) {
        const std::int32_t n = r == 0 ? 1 : 8 * r;
        for (std::int32_t k = 0; k < n; ++k) {
            const auto [i, j] = spawn_ring_point(r, k);
            const std::int64_t bx = 16 * static_cast<std::int64_t>(i);
            const std::int64_t bz = 16 * static_cast<std::int64_t>(j);
            if (bx * bx + bz * bz > LIMIT) continue;
            const std::int32_t x = 16 * i;
            const std::int32_t z = 16 * j;
            const ColumnSample s = sample(x, z);
            cache.record(i, j, s);
            if (s.biome != static_cast<std::uint8_t>(Biome::Plains) || s.height < 64) continue;
            if (!near_coast(cache, i, j)) continue;
            if (!level_around(sample, x, z)) continue;
            if (!clear(x, z, s.height)) continue;
            return std::pair{x, z};
        }
    }
    return std::nullopt;
}

std::pair<std::int32_t, std::int32_t> find_spawn_column(std::uint64_t seed, WorldgenKind kind) {
    refuse_unbuilt_kind(kind);
    switch (kind) {
        case WorldgenKind::TerrainV3:
        case WorldgenKind::TerrainV4: {
            const SpawnSampleFn sample = [&](std::int32_t x, std::int32_t z) { return column_sample(seed, kind, x, z); };
            // The terrain-v3 planner decides for terrain-v4 worlds too.
            const SpawnClearFn clear = [&](std::int32_t x, std::int32_t z, std::int32_t h) {
                return !stamps_block_spawn(plan_v3_column(seed, base::floor_div(x, 32), base::floor_div(z, 32)), x, z, h);
            };
            return spawn_search_v3(sample, clear).value_or(std::pair{0, 0});
        }
        case WorldgenKind::FlatRiver: return {0, 16};
        default: return {0, 0};
    }
}

SpawnPoint find_spawn_point(std::uint64_t seed, WorldgenKind kind) {
    const auto [x, z] = find_spawn_column(seed, kind);
    const std::int32_t h = column_height(seed, kind, x, z);
    return {static_cast<float>(x) + 0.5f, static_cast<float>(h + 1), static_cast<float>(z) + 0.5f};
}

}  // namespace voxel_core::worldgen
