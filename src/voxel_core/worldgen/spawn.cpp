/*
 * Picks a spawn column by walking a 16-block lattice outward from the origin in square rings and
 * taking the first point that passes its tests. ring_walk samples each point and hands it to a
 * visitor; the strict visitors chain the biome, coast, flatness and stamp tests and share ocean
 * verdicts through an OceanCache that lives for one walk. The terrain-v5 search adds a
 * land-majority test and two weaker results to fall back on. find_spawn_column supplies the
 * samplers and planners for a world kind, and find_spawn_point turns the column into a standing
 * position.
 */
#include "voxel_core/worldgen/spawn.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/v5_column_plan.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen {
namespace {

constexpr std::int32_t COAST_STEPS = 32;  // 512 blocks at 16-block spacing

// Ocean verdicts of lattice points: 0 not sampled, 1 Ocean, 2 any other biome. Lives for one search.
class OceanCache {
public:
    // The radius is in lattice steps and must cover the walk's outermost ring plus COAST_STEPS.
    // For terrain-v3 that is 256 + 32 = 288, a square of side 577.
    OceanCache(const SpawnSampleFn& sample, std::int32_t radius)
        : sample_(sample), radius_(radius), side_(2 * radius + 1),
          bytes_(static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_), 0) {}

    // Stores the sample the walk has already taken, so a coast or land search reaching this point
    // need not sample the column again.
    void record(std::int32_t i, std::int32_t j, const ColumnSample& s) { slot(i, j) = verdict(s); }

    bool is_ocean(std::int32_t i, std::int32_t j) {
        // The reference stays valid across the sample_ call because bytes_ keeps its size after
        // construction.
        std::uint8_t& b = slot(i, j);
        if (b == 0) b = verdict(sample_(16 * i, 16 * j));
        return b == 1;
    }

private:
    static std::uint8_t verdict(const ColumnSample& s) {
        return s.biome == static_cast<std::uint8_t>(Biome::Ocean) ? 1 : 2;
    }
    // Row-major with the origin in the middle: at radius 288, point (0, 0) is byte 288 * 577 + 288
    // = 166464. Both i and j must stay within the radius, since at() checks just the combined
    // index and an i too large would land in the next row.
    std::uint8_t& slot(std::int32_t i, std::int32_t j) {
        return bytes_.at(static_cast<std::size_t>(j + radius_) * static_cast<std::size_t>(side_) +
                         static_cast<std::size_t>(i + radius_));
    }

    // Held by reference, so the sampler must outlive the cache.
    const SpawnSampleFn& sample_;
    std::int32_t radius_;
    std::int32_t side_;
    std::vector<std::uint8_t> bytes_;
};

// Some lattice point within 512 blocks of (ci, cj) is Ocean.
bool near_coast(OceanCache& cache, std::int32_t ci, std::int32_t cj) {
    // Going ring by ring from the centre finds a close coast after few samples; a point with no
    // ocean in reach costs the whole disc.
    for (std::int32_t r = 0; r <= COAST_STEPS; ++r) {
        const std::int32_t n = r == 0 ? 1 : 8 * r;
        for (std::int32_t k = 0; k < n; ++k) {
            const auto [di, dj] = spawn_ring_point(r, k);
            // Rings are squares, so their corners leave the circle: (32, 32) gives 2048 > 1024 and
            // is skipped, while (32, 0) gives 1024 and counts.
            if (di * di + dj * dj > COAST_STEPS * COAST_STEPS) continue;
            if (cache.is_ocean(ci + di, cj + dj)) return true;
        }
    }
    return false;
}

// Samples the 5 by 5 blocks centred on (x, z), at single-block spacing rather than on the lattice,
// so the OceanCache cannot serve it. Heights 64 to 66 pass, 64 to 67 do not.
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
    // Ring 0 has no sides, and 2 * r would be a zero divisor below.
    if (r == 0) return {0, 0};
    // Each side owns 2r points and stops one short of the next side's first, so no corner is
    // visited twice. Ring 1 runs (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1,
    // -1). This order decides which of several passing columns wins, so changing it moves spawns.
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

namespace {

// Search radii in lattice steps: 256 is 4096 blocks and 512 is 8192.
constexpr std::int32_t R_MAX_V3 = 256;
constexpr std::int32_t R_MAX_V5 = 512;
constexpr std::int32_t NEIGHBOURHOOD = 3209;  // lattice points within 512 blocks
// Half of 3209 rounded up, 1605.
constexpr std::int32_t LAND_NEEDED = (NEIGHBOURHOOD + 1) / 2;

using Column = std::pair<std::int32_t, std::int32_t>;
// Called with the lattice point and its sample; true ends the walk.
using RingVisitFn = std::function<bool(std::int32_t i, std::int32_t j, const ColumnSample& s)>;

// Visits the lattice points of rings 0..r_max within 16 r_max blocks of the origin, in ring order.
std::optional<Column> ring_walk(const SpawnSampleFn& sample, std::int32_t r_max, const RingVisitFn& visit) {
    const std::int64_t limit = static_cast<std::int64_t>(16 * r_max) * (16 * r_max);
    for (std::int32_t r = 0; r <= r_max; ++r) {
        const std::int32_t n = r == 0 ? 1 : 8 * r;
        for (std::int32_t k = 0; k < n; ++k) {
            const auto [i, j] = spawn_ring_point(r, k);
            const std::int64_t bx = 16 * static_cast<std::int64_t>(i);
            const std::int64_t bz = 16 * static_cast<std::int64_t>(j);
            // Trims square rings to a circle. The order is still by ring, not by distance: the
            // corner (10, 10), about 226 blocks out, comes before (11, 0) at 176.
            if (bx * bx + bz * bz > limit) continue;
            if (visit(i, j, sample(16 * i, 16 * j))) return Column{16 * i, 16 * j};
        }
    }
    return std::nullopt;
}

// The strict rules shared by both variants: level grassland near the sea, free of stamps.
bool strict_candidate(const SpawnSampleFn& sample, const SpawnClearFn& clear, OceanCache& cache, std::int32_t i,
                      std::int32_t j, const ColumnSample& s) {
    // The tests run from cheap to costly: the sample in hand, then cached ocean lookups, then 25
    // fresh samples, and last the stamp test, which plans a whole chunk column in
    // find_spawn_column.
    if (s.biome != static_cast<std::uint8_t>(Biome::Plains) || s.height < 64) return false;
    if (!near_coast(cache, i, j)) return false;
    if (!level_around(sample, 16 * i, 16 * j)) return false;
    return clear(16 * i, 16 * j, s.height);
}

// At least half of the lattice points within 512 blocks are land.
bool mostly_land(OceanCache& cache, std::int32_t ci, std::int32_t cj) {
    std::int32_t land = 0;
    std::int32_t ocean = 0;
    for (std::int32_t r = 0; r <= COAST_STEPS; ++r) {
        const std::int32_t n = r == 0 ? 1 : 8 * r;
        for (std::int32_t k = 0; k < n; ++k) {
            const auto [di, dj] = spawn_ring_point(r, k);
            if (di * di + dj * dj > COAST_STEPS * COAST_STEPS) continue;
            if (cache.is_ocean(ci + di, cj + dj)) ++ocean;
            else ++land;
            // Stops as soon as the outcome is settled: 1605 land points are enough, and 1605 ocean
            // points leave at most 1604 for land. The disc has 3209 points, so one of the two
            // limits is met by its last point.
            if (land >= LAND_NEEDED) return true;
            if (ocean > NEIGHBOURHOOD - LAND_NEEDED) return false;
        }
    }
    return land >= LAND_NEEDED;
}

}  // namespace

std::optional<std::pair<std::int32_t, std::int32_t>> spawn_search_v3(const SpawnSampleFn& sample,
                                                                     const SpawnClearFn& clear) {
    OceanCache cache(sample, R_MAX_V3 + COAST_STEPS);
    return ring_walk(sample, R_MAX_V3, [&](std::int32_t i, std::int32_t j, const ColumnSample& s) {
        // Recorded before the tests, because near_coast starts its search at this very point.
        cache.record(i, j, s);
        return strict_candidate(sample, clear, cache, i, j, s);
    });
}

std::optional<std::pair<std::int32_t, std::int32_t>> spawn_search_v5(const SpawnSampleFn& sample,
                                                                     const SpawnClearFn& clear) {
    // First column to pass the strict rules without being mostly land; it is set inside the walk,
    // which carries on looking for a better one.
    std::optional<Column> fallback;
    {
        // The inner scope frees the cache, 1089 * 1089 bytes, before the relaxed walk, which asks
        // nothing about oceans.
        OceanCache cache(sample, R_MAX_V5 + COAST_STEPS);
        const auto strict = ring_walk(sample, R_MAX_V5, [&](std::int32_t i, std::int32_t j, const ColumnSample& s) {
            cache.record(i, j, s);
            if (!strict_candidate(sample, clear, cache, i, j, s)) return false;
            if (!fallback) fallback = Column{16 * i, 16 * j};
            return mostly_land(cache, i, j);
        });
        if (strict) return strict;
    }
    if (fallback) return fallback;
    // Reached when no column passed even the terrain-v3 rules. It walks the same lattice again
    // from the origin, dropping the biome and coast tests but refusing columns with water.
    return ring_walk(sample, R_MAX_V5, [&](std::int32_t i, std::int32_t j, const ColumnSample& s) {
        if (s.height < 64 || s.has_water != 0) return false;
        return level_around(sample, 16 * i, 16 * j) && clear(16 * i, 16 * j, s.height);
    });
}

std::pair<std::int32_t, std::int32_t> find_spawn_column(std::uint64_t seed, WorldgenKind kind) {
    switch (kind) {
        case WorldgenKind::TerrainV3:
        case WorldgenKind::TerrainV4: {
            const SpawnSampleFn sample = [&](std::int32_t x, std::int32_t z) { return column_sample(seed, kind, x, z); };
            // The terrain-v3 planner decides for terrain-v4 worlds too.
            const SpawnClearFn clear = [&](std::int32_t x, std::int32_t z, std::int32_t h) {
                // Stamps carry world coordinates, so the plan of the one chunk column holding (x,
                // z) is enough to test the candidate.
                return !stamps_block_spawn(plan_v3_column(seed, chunk_coord_of(x), chunk_coord_of(z)), x, z, h);
            };
            // A search that finds nothing still yields a column, the origin, which has passed none
            // of the tests.
            return spawn_search_v3(sample, clear).value_or(std::pair{0, 0});
        }
        case WorldgenKind::TerrainV5: {
            const SpawnSampleFn sample = [&](std::int32_t x, std::int32_t z) { return column_sample(seed, kind, x, z); };
            const SpawnClearFn clear = [&](std::int32_t x, std::int32_t z, std::int32_t h) {
                return !stamps_block_spawn(v5::plan_v5_column(seed, chunk_coord_of(x), chunk_coord_of(z)), x, z,
                                           h);
            };
            return spawn_search_v5(sample, clear).value_or(std::pair{0, 0});
        }
        case WorldgenKind::FlatRiver: return {0, 16};
        default: return {0, 0};
    }
}

SpawnPoint find_spawn_point(std::uint64_t seed, WorldgenKind kind) {
    const auto [x, z] = find_spawn_column(seed, kind);
    const std::int32_t h = column_height(seed, kind, x, z);
    // The half block centres the point on the column, and h + 1 is the first level above the
    // ground block. Column (32, -16) at height 70 gives (32.5, 71, -15.5).
    return {static_cast<float>(x) + 0.5f, static_cast<float>(h + 1), static_cast<float>(z) + 0.5f};
}

}  // namespace voxel_core::worldgen
