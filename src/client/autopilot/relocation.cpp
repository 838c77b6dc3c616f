/*
 * Finds a new starting place for a script from the seed and generator alone, and writes it into
 * the script state. relocate_script_start runs find_relocation in the tick or as a pool task that
 * later ticks poll. The search first settles on a shore site near the spawn column, then for land
 * scripts counts through candidates around it. One ColumnProbeCache serves a whole search, so
 * overlapping site checks share their samples and feature plans. It has no lock and belongs to the
 * one search that created it.
 */
#include "client/autopilot/relocation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.hpp"
#include "game/cli.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/ring_walk.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/v5_plan_body.hpp"

namespace client::autopilot {
namespace {

namespace wg = voxel_core::worldgen;

bool under_water(const wg::ColumnSample& s) { return s.has_water != 0 && s.water_level > s.height; }

// The arguments are 64-bit because a difference of 46341 blocks already overflows 32 bits when
// squared.
std::int64_t distance_sq(std::int64_t ax, std::int64_t az, std::int64_t bx, std::int64_t bz) {
    return (ax - bx) * (ax - bx) + (az - bz) * (az - bz);
}

// The tree and structure columns of a chunk column's plan. Terrain-v5 takes only the plan's
// surface part, which places both lists; its deep rock and cave mouths add nothing to them.
std::unordered_set<std::uint64_t> feature_columns(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz) {
    // Stays empty for generators not handled below, so no column of theirs counts as holding a
    // feature.
    std::unordered_set<std::uint64_t> out;
    const auto add = [&](const wg::ColumnPlan& plan) {
        for (const auto* list : {&plan.trees, &plan.structures}) {
            for (const wg::BlockStamp& b : *list) out.insert(column_key_of(b.x, b.z));
        }
    };
    if (kind == WorldgenKind::TerrainV5) {
        wg::v5::V5Layout layout = wg::v5::v5_column_layout(seed, cx, cz);
        add(wg::v5::plan_v5_features(layout, seed, cx, cz).plan);
    } else if (kind == WorldgenKind::TerrainV3 || kind == WorldgenKind::TerrainV4) {
        if (const auto plan = wg::plan_column(seed, kind, cx, cz)) add(*plan);
    }
    return out;
}

// A dry column of 61 or less: the sea's side of a shore.
bool low_and_dry(const wg::ColumnSample& s) { return s.height <= SHORE_MAX_HEIGHT && s.has_water == 0; }

// cos(k * 45 degrees) and sin(k * 45 degrees), so that every build rounds the same offsets.
constexpr double COS8[8] = {1.0, 0.70710678118654752, 0.0, -0.70710678118654752,
                            -1.0, -0.70710678118654752, 0.0, 0.70710678118654752};

}  // namespace

std::uint64_t column_key_of(std::int32_t x, std::int32_t z) {
    // Both halves go through uint32 first; a negative z would otherwise sign-extend over x. Column
    // (1, -1) gives 0x00000001FFFFFFFF.
    return (std::uint64_t{static_cast<std::uint32_t>(x)} << 32) | static_cast<std::uint32_t>(z);
}

// The reference stays valid while further columns are added, because unordered_map does not move
// its elements on a rehash.
const wg::ColumnSample& ColumnProbeCache::column_info_at(std::int32_t x, std::int32_t z) {
    const auto [it, fresh] = samples_.try_emplace(column_key_of(x, z));
    if (fresh) it->second = wg::column_sample(seed_, kind_, x, z);
    return it->second;
}

void ColumnProbeCache::prefetch(std::int32_t x0, std::int32_t z0, std::int32_t nx, std::int32_t nz) {
    bool missing = false;
    for (std::int32_t j = 0; j < nz && !missing; ++j) {
        for (std::int32_t i = 0; i < nx && !missing; ++i) missing = !samples_.contains(column_key_of(x0 + i, z0 + j));
    }
    // One missing column samples the whole block again, and try_emplace below leaves those already
    // held untouched. An empty block also returns here, before the division by nx.
    if (!missing) return;
    const auto grid = wg::column_sample_grid(seed_, kind_, x0, z0, nx, nz, 1);
    for (std::size_t k = 0; k < grid.size(); ++k) {
        const auto i = static_cast<std::int32_t>(k % static_cast<std::size_t>(nx));
        const auto j = static_cast<std::int32_t>(k / static_cast<std::size_t>(nx));
        samples_.try_emplace(column_key_of(x0 + i, z0 + j), grid[k]);
    }
}

const std::unordered_set<std::uint64_t>& ColumnProbeCache::features(std::int32_t cx, std::int32_t cz) {
    const auto [it, fresh] = features_.try_emplace(column_key_of(cx, cz));
    if (fresh) it->second = feature_columns(seed_, kind_, cx, cz);
    return it->second;
}

bool ColumnProbeCache::has_feature(std::int32_t x, std::int32_t z) {
    return features(voxel_core::chunk_coord_of(x), voxel_core::chunk_coord_of(z)).contains(column_key_of(x, z));
}

void ColumnProbeCache::put_sample(std::int32_t x, std::int32_t z, const wg::ColumnSample& s) {
    samples_.insert_or_assign(column_key_of(x, z), s);
}

void ColumnProbeCache::put_features(std::int32_t cx, std::int32_t cz, std::unordered_set<std::uint64_t> columns) {
    features_.insert_or_assign(column_key_of(cx, cz), std::move(columns));
}

bool column_blocked(ColumnProbeCache& cache, ColumnXz centre, std::int32_t h, std::int32_t dx, std::int32_t dz) {
    const std::int32_t x = centre.x + dx, z = centre.z + dz;
    // The feature test comes first, so a tree on low or flooded ground still blocks. For h = 64,
    // dry neighbours at 63 and 65 pass, 62 and 66 block, and 61 passes as low ground.
    if (cache.has_feature(x, z)) return true;
    const wg::ColumnSample& q = cache.column_info_at(x, z);
    // Low or flooded ground beside a site never spoils it.
    if (q.height < TREE_SITE_MIN_HEIGHT || under_water(q)) return false;
    return std::abs(q.height - h) >= 2;
}

bool tree_site_ok(ColumnProbeCache& cache, std::int32_t x, std::int32_t z) {
    const wg::ColumnSample s = cache.column_info_at(x, z);
    if (s.height < TREE_SITE_MIN_HEIGHT || under_water(s)) return false;
    // Reached only once the centre itself qualifies, so a hopeless column costs a single sample.
    cache.prefetch(x - 1, z - 1, 3, 3);
    for (std::int32_t dz = -1; dz <= 1; ++dz) {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
            if (column_blocked(cache, {x, z}, s.height, dx, dz)) return false;
        }
    }
    return true;
}

std::optional<ColumnXz> find_shore_site(ColumnProbeCache& cache, ColumnXz c) {
    RingSamples ring(cache.seed(), cache.kind(), c.x, c.z, SHORE_SPACING, SHORE_LIMIT_SQ);
    std::optional<ColumnXz> hit;
    std::vector<ColumnXz> block;
    block.reserve(33 * 33);
    wg::ring_walk(0, SHORE_LAST_RING, SHORE_SPACING, SHORE_LIMIT_SQ, [&](std::int32_t dx, std::int32_t dz) {
        if (!low_and_dry(ring.at(dx, dz))) return false;
        const std::int32_t px = c.x + dx, pz = c.z + dz;
        // The block and the neighbours its columns look at, as one grid.
        cache.prefetch(px - 17, pz - 17, 35, 35);
        block.clear();
        for (std::int32_t oz = -16; oz <= 16; ++oz) {
            for (std::int32_t ox = -16; ox <= 16; ++ox) block.push_back({px + ox, pz + oz});
        }
        // Nearness is measured from the spawn column, not from the ring point. The stable sort
        // settles ties by the order of filling, smaller z first and then smaller x, so the same
        // seed gives the same site.
        std::stable_sort(block.begin(), block.end(), [&](const ColumnXz& a, const ColumnXz& b) {
            return distance_sq(a.x, a.z, c.x, c.z) < distance_sq(b.x, b.z, c.x, c.z);
        });
        for (const ColumnXz& q : block) {
            const ColumnXz beside[4] = {{q.x + 1, q.z}, {q.x - 1, q.z}, {q.x, q.z + 1}, {q.x, q.z - 1}};
            const bool shore = std::any_of(std::begin(beside), std::end(beside), [&](const ColumnXz& n) {
                return low_and_dry(cache.column_info_at(n.x, n.z));
            });
            // The neighbour test needs only samples already prefetched; the site test may have to
            // build a chunk column's plan, so it goes second.
            if (shore && tree_site_ok(cache, q.x, q.z)) {
                hit = q;
                return true;
            }
        }
        return false;
    });
    return hit;
}

ColumnXz tree_site_offset(std::uint32_t n) {
    const std::size_t d = n % 8;
    // Eight candidates share a ring: n = 0 gives (16, 0), n = 1 gives (11, 11) from 11.31 rounded,
    // and n = 8 starts the next ring at (32, 0). Index d + 6 turns the cosine table into the sine.
    const double rho = static_cast<double>(n / 8 + 1) * 16.0;
    // std::round rounds halves away from zero.
    return {static_cast<std::int32_t>(std::round(COS8[d] * rho)), static_cast<std::int32_t>(std::round(COS8[(d + 6) % 8] * rho))};
}

std::optional<Relocation> find_relocation(const RelocationSearch& q) {
    ColumnProbeCache cache(q.seed, q.kind);
    const ColumnXz spawn{base::saturating_cast<std::int32_t>(std::floor(q.spawn.x)),
                         base::saturating_cast<std::int32_t>(std::floor(q.spawn.z))};
    const auto shore = find_shore_site(cache, spawn);
    if (!shore) return std::nullopt;
    const auto centre = [](ColumnXz c) { return Xz{static_cast<float>(c.x) + 0.5f, static_cast<float>(c.z) + 0.5f}; };
    if (q.sea) return Relocation{centre(*shore), std::nullopt};
    std::uint32_t passed = 0;
    // Candidate 0 is the shore site itself, which has already passed the site test, so a skip of 0
    // takes it. The last of the 512 offsets lies on ring 64, 1024 blocks out.
    for (std::uint32_t i = 0; i <= TREE_SITE_CANDIDATES; ++i) {
        ColumnXz t = *shore;
        if (i > 0) {
            const ColumnXz o = tree_site_offset(i - 1);
            t = {shore->x + o.x, shore->z + o.z};
        }
        if (!tree_site_ok(cache, t.x, t.z)) continue;
        // Only valid sites are counted. With skip = 2 the first two are passed over and the third
        // is taken.
        if (passed++ < q.skip) continue;
        const Xz target = centre(t);
        // The offset is taken from the exact spawn position, not its floored column, so that
        // adding it to the spawn point gives the target.
        return Relocation{target, Xz{target.x - q.spawn.x, target.z - q.spawn.z}};
    }
    return std::nullopt;
}

bool relocate_script_start(ScriptState& s, std::string_view generator, Vec3 spawn, engine::TaskPool* pool) {
    const auto take = [&](const std::optional<Relocation>& found) {
        // Finding nothing leaves the script's start as it was. A sea result sets the travel target
        // but keeps the old spawn offset.
        if (!found) return;
        s.travel_target = found->travel_target;
        s.travel_pending = true;
        if (found->spawn_offset) s.spawn_offset = *found->spawn_offset;
    };
    if (s.relocate_pending) {
        // Cleared before the generator is looked at, so an unknown or different one is not parsed
        // again each tick.
        s.relocate_pending = false;
        const auto kind = game::cli::parse_worldgen(generator);
        if (!kind || *kind != WorldgenKind::TerrainV5) return true;
        const RelocationSearch q{s.seed, *kind, {spawn.x, spawn.z}, s.kind == ScriptKind::Sea, s.instance};
        if (!pool) {
            take(find_relocation(q));
            return true;
        }
        // The search is captured by value because the task outlives this call and must not read
        // the script state from another thread.
        s.relocation = std::make_shared<engine::Task<std::optional<Relocation>>>(pool->spawn([q] { return find_relocation(q); }));
    }
    // The usual exit on later ticks, when no search was started or its result was already taken.
    if (!s.relocation) return true;
    auto done = s.relocation->poll();
    // An empty poll means the search is still running; a finished one without a site holds an
    // empty inner optional, which take ignores.
    if (!done) return false;
    s.relocation.reset();
    take(*done);
    return true;
}

}  // namespace client::autopilot
