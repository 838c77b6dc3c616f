/*
 * Builds a block world of fuel structures and the cells in it where fire can start. One function
 * answers which fuel block, if any, stands at a cell; the block list and the fire cells both come
 * from scanning the same box with it, so they agree on where the fuel is. No state is kept between
 * calls.
 */
#include "client/bench_kinds/fire_world.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace client::bench_kinds {
namespace {

constexpr std::array<std::int32_t, 6> SITE_X{-15, -9, -3, 3, 9, 15};
constexpr std::array<std::int32_t, 5> SITE_Z{-12, -6, 0, 6, 12};

// The nearest centre; a tie goes to the lower index.
template <std::size_t N>
std::size_t nearest(const std::array<std::int32_t, N>& centres, std::int32_t v) {
    // A later centre must be strictly closer to win, so x = 0, three from both -3 and 3, goes to
    // -3 and has dx = 3.
    std::size_t best = 0;
    for (std::size_t i = 1; i < N; ++i)
        if (std::abs(v - centres[i]) < std::abs(v - centres[best])) best = i;
    return best;
}

}  // namespace

std::optional<std::uint16_t> fire_bench_fixture_block(FireFuel fuel, BlockPos p) {
    const std::size_t i = nearest(SITE_X, p.x);
    const std::size_t j = nearest(SITE_Z, p.z);
    const std::int32_t dx = p.x - SITE_X[i];
    const std::int32_t dz = p.z - SITE_Z[j];
    // Mixed puts huts where i + j is odd, a chequerboard: site (0, 0) is a tree and site (0, 1) a
    // hut.
    const bool hut = fuel == FireFuel::Wood || (fuel == FireFuel::Mixed && (i + j) % 2 == 1);
    if (hut) {
        // Fire in the hut's own pattern is dropped, so such a cell counts as empty and not as
        // fuel.
        const auto b = fire_fixture_block(dx + 2, p.y, dz - 6);
        return b && *b != BLOCK_FIRE ? b : std::nullopt;
    }
    // The trunk goes first because the crown covers the same centre column at y 68 and 69; at y 70
    // the centre is leaves.
    if (dx == 0 && dz == 0 && p.y >= 65 && p.y <= 69) return BLOCK_LOG;
    // Crowns reach two blocks out and centres are six apart, so one open cell is left between
    // neighbouring crowns.
    if (std::abs(dx) > 2) return std::nullopt;
    if (std::abs(dz) <= 2 && p.y >= 68 && p.y <= 70) return BLOCK_LEAVES;
    return std::nullopt;
}

std::vector<BlockWrite> fire_bench_fuel_blocks(FireFuel fuel) {
    std::vector<BlockWrite> out;
    for (std::int32_t y = FIRE_BOX_Y0; y <= FIRE_BOX_Y1; ++y)
        for (std::int32_t z = -FIRE_BOX_Z; z <= FIRE_BOX_Z; ++z)
            for (std::int32_t x = -FIRE_BOX_X; x <= FIRE_BOX_X; ++x)
                if (const auto b = fire_bench_fixture_block(fuel, {x, y, z})) out.push_back({{x, y, z}, *b});
    return out;
}

std::vector<BlockPos> fire_bench_cells(FireFuel fuel, std::uint32_t limit) {
    struct Candidate {
        float distance;
        std::uint64_t tie;
        BlockPos pos;
    };
    std::vector<Candidate> found;
    const auto fuel_at = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        return fire_bench_fixture_block(fuel, {x, y, z}).has_value();
    };
    for (std::int32_t y = FIRE_BOX_Y0; y <= FIRE_BOX_Y1; ++y)
        for (std::int32_t z = -FIRE_BOX_Z; z <= FIRE_BOX_Z; ++z)
            for (std::int32_t x = -FIRE_BOX_X; x <= FIRE_BOX_X; ++x) {
                if (fuel_at(x, y, z)) continue;
                if (!(fuel_at(x - 1, y, z) || fuel_at(x + 1, y, z) || fuel_at(x, y - 1, z) || fuel_at(x, y + 1, z) ||
                      fuel_at(x, y, z - 1) || fuel_at(x, y, z + 1)))
                    continue;
                // The half-block offsets cancel, so the differences are whole numbers and equal
                // distances compare as equal: (0, 68, 1) and (0, 68, -1) both get 1, and the hash
                // orders them.
                const float dx = static_cast<float>(x) + 0.5f - 0.5f;
                const float dy = static_cast<float>(y) + 0.5f - 68.5f;
                const float dz = static_cast<float>(z) + 0.5f - 0.5f;
                found.push_back({dx * dx + dy * dy + dz * dz, fire_cell_hash(x, y, z), {x, y, z}});
            }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.tie < b.tie;
    });
    // Cut after sorting, so the nearest cells are kept; with too few candidates the list is
    // shorter than the limit.
    if (found.size() > limit) found.resize(limit);
    std::vector<BlockPos> out;
    out.reserve(found.size());
    for (const Candidate& c : found) out.push_back(c.pos);
    return out;
}

const char* fire_fuel_name(FireFuel fuel) {
    switch (fuel) {
        case FireFuel::Leaves: return "Leaves";
        case FireFuel::Wood: return "Wood";
        case FireFuel::Mixed: return "Mixed";
    }
    return "Leaves";
}

}  // namespace client::bench_kinds
