/*
 * Chooses where wild herds start in one cell, as a pure function of seed, cell, species table and
 * sampler output. For each species and spawn rule, spawn_cells_task draws a spot, samples a 5 x 5
 * grid there, takes the eligible column nearest the middle and lays out the members around it.
 * Every draw is a hash of seed, species, cell and attempt, so no generator state is carried along;
 * only the running member total links one placement to the next.
 */
#include "life/spawn_cells.hpp"

#include <algorithm>
#include <cmath>

#include "life/herd_hash.hpp"
#include "voxel_core/blocks.hpp"

namespace life {

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr std::int32_t SEA_LEVEL = 62;

bool grassy(std::uint16_t b) {
    namespace k = voxel_core::blocks;
    return b == k::GRASS || b == k::GRASS_LUSH || b == k::GRASS_DRY;
}

bool natural_ground(std::uint16_t b) {
    namespace k = voxel_core::blocks;
    // Includes the three grasses, so whatever grassy accepts is accepted here too.
    static constexpr std::uint16_t SET[] = {
        k::STONE,    k::DIRT,      k::GRASS,      k::SAND,     k::GRAVEL,    k::COBBLESTONE,   k::LOG,
        k::LEAVES,   k::SNOW,      k::ICE,        k::MUD,      k::DEEPSLATE, k::SANDSTONE,     k::MOSS,
        k::RUBBLE,   k::MAGMA,     k::GRANITE,    k::TUFF,     k::DRIPSTONE, k::RED_SAND,      k::RED_SANDSTONE,
        k::SALT_CRUST, k::GRASS_LUSH, k::GRASS_DRY, k::LEAVES_DRY, k::RED_EARTH, k::PALE_DIRT, k::BIRCH_LOG,
    };
    return std::find(std::begin(SET), std::end(SET), b) != std::end(SET);
}

}  // namespace

bool surface_allowed(std::uint8_t ground_blocks, std::uint16_t block) {
    return ground_blocks == 0 ? grassy(block) : natural_ground(block);
}

bool column_eligible(const std::vector<voxel_core::worldgen::ColumnSample>& grid, int k, const SpawnRule& rule) {
    const auto& s = grid[static_cast<std::size_t>(k)];
    if (!surface_allowed(rule.ground_blocks, s.top_block)) return false;
    // Biome 255 is refused even if a rule were to list it.
    if (s.biome == 255 ||
        std::find(rule.ground_classes.begin(), rule.ground_classes.end(), s.biome) == rule.ground_classes.end())
        return false;
    // With water, the ground may be level with the surface but not below it; without, it must
    // reach sea level.
    if (s.has_water != 0 ? s.water_level > s.height : s.height < SEA_LEVEL) return false;
    const int row = k / 5, col = k % 5;
    static constexpr int NEIGHBOURS[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (const auto& [dr, dc] : NEIGHBOURS) {
        const int r = row + dr, c = col + dc;
        // Edge columns are compared only with the neighbours they have, so a corner is tested
        // against two.
        if (r < 0 || r > 4 || c < 0 || c > 4) continue;
        const auto& n = grid[static_cast<std::size_t>(r * 5 + c)];
        if (std::abs(n.height - s.height) > rule.max_step) return false;
    }
    return true;
}

std::vector<SpawnCandidate> spawn_cells_task(std::uint64_t seed, const GridSampler& sample, SpawnCell cell,
                                             bool stress) {
    std::array<std::uint64_t, 6> s{};
    // One seed per purpose: chance, x, z, herd size, calves and id, in that order. Renumbering
    // them changes the herds of existing worlds.
    for (std::uint64_t k = 0; k < 6; ++k) s[k] = sm(seed ^ k);
    std::vector<SpawnCandidate> out;
    std::uint32_t placed = 0;
    const auto table = species_table();
    for (std::size_t sp = 0; sp < table.size(); ++sp) {
        const Species& species = table[sp];
        // The unsigned cast keeps a negative cx in the low half, clear of the species number. The
        // table position is part of the key, so reordering species changes their draws.
        const std::uint64_t c = (std::uint64_t{sp} << 32) + static_cast<std::uint32_t>(cell.cx);
        const std::uint64_t kc = sm(c ^ s[0]), kx = sm(c ^ s[1]), kz = sm(c ^ s[2]), ks = sm(c ^ s[3]),
                            kb = sm(c ^ s[4]), ki = sm(c ^ s[5]);
        for (const SpawnRule& rule : species.spawn_rules) {
            const int attempts = stress ? std::min<int>(rule.stress_attempts, 8) : 1;
            for (int a = 0; a < attempts; ++a) {
                const std::uint64_t o = ((0x4C460000ULL + static_cast<std::uint64_t>(a)) << 32) +
                                        static_cast<std::uint32_t>(cell.cz);
                // The draw is below 1, so a chance of 1 passes each time and 0 never does.
                if (!stress && !(unit(sm(o ^ kc)) < rule.chance)) continue;
                // The offset is at most 95 and the grid reaches 32 further, so the last column is
                // at 127, still inside the cell.
                const std::int32_t x0 = cell.cx * 128 + static_cast<std::int32_t>(unit(sm(o ^ kx)) * 96.0f);
                const std::int32_t z0 = cell.cz * 128 + static_cast<std::int32_t>(unit(sm(o ^ kz)) * 96.0f);
                const auto grid = sample(x0, z0);
                if (grid.size() != 25) continue;
                int chosen = -1, best = 0;
                for (int k = 0; k < 25; ++k) {
                    if (!column_eligible(grid, k, rule)) continue;
                    const int d = (k / 5 - 2) * (k / 5 - 2) + (k % 5 - 2) * (k % 5 - 2);
                    // The strict comparison keeps the first of equal distances in row-major order:
                    // column 7 beats column 11, both at 1.
                    if (chosen < 0 || d < best) {
                        chosen = k;
                        best = d;
                    }
                }
                if (chosen < 0) continue;
                int n = 1, calves = 0;
                float spread = 0.0f;
                if (species.herding) {
                    const HerdSpec& h = *species.herding;
                    int size = h.max_size;
                    // The + 1 makes the largest size reachable: for 3 to 6, a draw of 0.5 gives 3
                    // + int(0.5 * 4) = 5.
                    if (!stress)
                        size = std::min<int>(h.max_size, h.min_size + static_cast<int>(unit(sm(o ^ ks)) *
                                                                        static_cast<float>(h.max_size - h.min_size + 1)));
                    // Nine is the length of the candidate's member array.
                    n = std::clamp(size, 1, 9);
                    // Leaves at least two adults in any group of two or more.
                    calves = std::min(std::max(n - 2, 0),
                                      static_cast<int>(static_cast<float>(h.max_calves + 1) * unit(sm(o ^ kb))));
                    spread = std::sqrt(static_cast<float>(n)) * h.spacing * 1.5f;
                }
                // A group that would pass the cap is dropped whole, yet a smaller later one may
                // fit: at 20 placed, 5 is skipped and 4 accepted.
                if (placed + static_cast<std::uint32_t>(n) > CELL_CAP) continue;
                SpawnCandidate cand;
                for (int j = 0; j < n; ++j) {
                    // The added 8 keeps member streams apart from the six above.
                    const std::uint64_t u = sm(o ^ sm(c ^ sm(seed ^ (static_cast<std::uint64_t>(j) + 8))));
                    const float angle = unit(u) * TWO_PI;
                    // Uses bits the angle does not. The square root spreads members evenly over
                    // the disc instead of crowding the middle: a draw of 0.25 gives half the
                    // spread.
                    const float r = std::sqrt(static_cast<float>((u >> 16) & 0xFFFFFF) / 16777216.0f) * spread;
                    // Calves take the last places: with 5 members and 2 calves, 3 and 4.
                    cand.members[static_cast<std::size_t>(j)] =
                        CandidateMember{static_cast<std::uint8_t>(j >= n - calves ? 1 : 0), r * std::cos(angle),
                                        r * std::sin(angle)};
                }
                const int row = chosen / 5, col = chosen % 5;
                cand.id = sm(o ^ ki) & ~(std::uint64_t{1} << 63);
                cand.x = static_cast<float>(x0 + 8 * col) + 0.5f;
                cand.y = static_cast<float>(grid[static_cast<std::size_t>(chosen)].height + 1);
                cand.z = static_cast<float>(z0 + 8 * row) + 0.5f;
                cand.species = static_cast<std::uint16_t>(sp);
                cand.attempt = static_cast<std::uint8_t>(a);
                cand.count = static_cast<std::uint8_t>(n);
                placed += static_cast<std::uint32_t>(n);
                out.push_back(cand);
            }
        }
    }
    return out;
}

GridSampler generator_grid(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind) {
    // Captured by value, so the sampler can outlive this call. The 5, 5, 8 must match the grid
    // arithmetic in spawn_cells_task.
    return [seed, kind](std::int32_t x0, std::int32_t z0) {
        return voxel_core::worldgen::column_sample_grid(seed, kind, x0, z0, 5, 5, 8);
    };
}

}  // namespace life
