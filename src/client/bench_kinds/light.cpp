/*
 * Plans a tour over generated terrain and the lights along it, from the seed. The tour gives
 * points on the ground, each point is moved to land near it, and emitters are then looked for in
 * four directions around the moved points. The emitter search needs the full list of sites, so it
 * runs after the last site is found and before the list is handed to the fixture. Points and
 * emitters that find no place become text lines, not errors.
 */
#include "client/bench_kinds/light.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "client/bench_kinds/paths.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/spawn.hpp"

namespace client::bench_kinds {
namespace {

constexpr std::uint16_t EMITTER_IDS[4] = {27, 28, 29, 30};  // lantern, glow crystal, magma, torch

}  // namespace

shell::FlyPath world_path(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind) {
    const auto spawn = voxel_core::worldgen::find_spawn_point(seed, kind);
    const glm::vec2 stops[] = {{spawn.x, spawn.z}, {16.5f, -559.5f}, {64.5f, -543.5f},
                               {-95.5f, -335.5f},  {160.5f, -943.5f}, {spawn.x, spawn.z}};
    std::vector<glm::vec2> points;
    for (std::size_t leg = 0; leg + 1 < std::size(stops); ++leg) {
        const glm::vec2 a = stops[leg], b = stops[leg + 1];
        // At least one piece, so a leg of no length still gives its start and nothing is divided
        // by zero. A leg of 100 blocks gives ceil(100 / 32) = 4 points, at 0, 25, 50 and 75; its
        // end is pushed as the start of the next leg.
        const auto n = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::ceil(glm::length(b - a) / 32.0f)));
        for (std::int32_t j = 0; j < n; ++j) points.push_back(a + (b - a) * (static_cast<float>(j) / static_cast<float>(n)));
    }
    shell::FlyPath path{shell::fly_path_points(seed, kind, points), 0.0f};
    // Measured on the points with their heights, so climbs count towards the 60 s lap too.
    float length = 0.0f;
    for (std::size_t i = 0; i + 1 < path.points.size(); ++i) length += glm::length(path.points[i + 1] - path.points[i]);
    path.speed = length / 60.0f;
    return path;
}

LightSite light_site_search(BlockPos p, const ColumnTop& top) {
    for (std::int32_t r = 0; r <= LIGHT_SITE_REACH; ++r)
        for (std::int32_t dz = -r; dz <= r; ++dz)
            for (std::int32_t dx = -r; dx <= r; ++dx) {
                // Columns inside the ring were already tried at a smaller r.
                if (std::max(std::abs(dx), std::abs(dz)) != r) continue;
                const std::int32_t h = top(p.x + dx, p.z + dz);
                // A top of 62 puts the site at y 63, the same lowest level that light_emitters
                // accepts.
                if (h >= 62) return {{p.x + dx, h + 1, p.z + dz}, true};
            }
    return {p, false};
}

// Emitter w of a site looks first along direction w, 6 to 24 blocks out, then along the next
// directions in turn. It takes the first column that is high enough, more than 3 blocks from each
// site on some axis and not used yet; after 4 x 19 = 76 failed columns it counts as skipped.
std::vector<BlockWrite> light_emitters(const std::vector<BlockPos>& sites, const ColumnTop& top, std::size_t& skipped) {
    std::vector<BlockWrite> cells;
    skipped = 0;
    const auto near_site = [&](std::int32_t x, std::int32_t z) {
        for (const BlockPos& s : sites)
            if (std::abs(x - s.x) <= 3 && std::abs(z - s.z) <= 3) return true;
        return false;
    };
    const auto taken = [&](std::int32_t x, std::int32_t z) {
        for (const BlockWrite& c : cells)
            if (c.pos.x == x && c.pos.z == z) return true;
        return false;
    };
    for (std::size_t k = 0; k < sites.size(); ++k) {
        for (std::size_t w = 0; w < 4; ++w) {
            bool placed = false;
            for (std::size_t j = 0; j < 4 && !placed; ++j) {
                const auto& d = voxel_core::SIDE_STEPS[(w + j) % 4];
                for (std::int32_t s = 6; s <= 24 && !placed; ++s) {
                    const std::int32_t x = sites[k].x + s * d[0], z = sites[k].z + s * d[1];
                    const std::int32_t y = top(x, z) + 1;
                    if (y < 63 || near_site(x, z) || taken(x, z)) continue;
                    if (w < 3) {
                        // The kinds rotate from site to site: site 0 gets 27, 28, 29, site 1 gets
                        // 30, 27, 28, and over four full sites each kind comes up three times.
                        cells.push_back({{x, y, z}, EMITTER_IDS[(w + 3 * k) % 4]});
                    } else {
                        // Two writes in one column, but one emitter in the count.
                        cells.push_back({{x, y, z}, BLOCK_PLANKS});
                        cells.push_back({{x, y + 1, z}, BLOCK_FIRE});
                    }
                    placed = true;
                }
            }
            if (!placed) ++skipped;
        }
    }
    return cells;
}

LightStage light_bench_stage(std::uint64_t seed) {
    const shell::FlyPath path = world_path(seed, voxel_core::worldgen::WorldgenKind::TerrainV3);
    const ColumnTop top = [seed](std::int32_t x, std::int32_t z) { return fixture_column_top(FIXTURE_TERRAIN_V3, seed, x, z); };
    std::vector<BlockPos> sites;
    std::size_t no_land = 0;
    for (const BlockPos& p : path_ground_points(FIXTURE_TERRAIN_V3, seed, path, LIGHT_SITES)) {
        const LightSite site = light_site_search(p, top);
        no_land += site.land ? 0 : 1;
        sites.push_back(site.pos);
    }
    LightStage stage;
    if (no_land > 0)
        stage.lines.push_back(fmt::format("benchmark light: seed {}: {} sites with no land within {} m", seed, no_land,
                                          LIGHT_SITE_REACH));
    std::size_t skipped = 0;
    const std::vector<BlockWrite> cells = light_emitters(sites, top, skipped);
    if (skipped > 0)
        stage.lines.push_back(fmt::format("benchmark light: seed {}: {} emitters skipped (no dry ground)", seed, skipped));
    stage.fixture = make_bench_fixture(std::move(sites), cells, 2.0f, true);
    return stage;
}

}  // namespace client::bench_kinds
