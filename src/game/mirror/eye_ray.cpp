/*
 * Walks the block grid from the eye, crossing one cell face at a time, until a cell stops the ray
 * or the reach is used up. For each axis, t holds the distance along the ray to the next face and
 * dt the distance between faces, so the smallest t names the next cell entered.
 */
#include "game/mirror/eye_ray.hpp"

#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace game::mirror {
namespace {

bool stops(const ClientWorld& world, BlockPos p) {
    if (const auto block = world.block_at(p)) return *block != voxel_core::blocks::AIR && *block != voxel_core::blocks::FIRE;
    return voxel_core::chunk_pos_of(p).y <= voxel_core::MAX_CHUNK_Y;
}

}  // namespace

std::optional<BlockHit> raycast_block(const ClientWorld& world, std::array<float, 3> origin,
                                      std::array<float, 3> direction) {
    const float len2 = direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    const float len = std::sqrt(len2);
    // Written as a negated comparison so that a NaN length fails too; the finite check refuses
    // lengths that overflowed.
    if (!(len2 > 0.0f) || !std::isfinite(len)) return std::nullopt;
    for (float o : origin) {
        if (!std::isfinite(o)) return std::nullopt;
    }
    constexpr float INF = std::numeric_limits<float>::infinity();
    std::array<std::int32_t, 3> cell{};
    std::array<std::int32_t, 3> step{};
    std::array<float, 3> t{};
    std::array<float, 3> dt{};
    for (int a = 0; a < 3; ++a) {
        const float d = direction[static_cast<std::size_t>(a)] / len;
        const float o = origin[static_cast<std::size_t>(a)];
        auto& c = cell[static_cast<std::size_t>(a)];
        c = base::saturating_cast<std::int32_t>(std::floor(o));
        if (d > 0.0f) {
            step[static_cast<std::size_t>(a)] = 1;
            // Heading up from 2.3 the next face is at 3, 0.7 away along the axis; heading down it
            // is at 2, 0.3 away. Dividing by d turns that into distance along the ray.
            t[static_cast<std::size_t>(a)] = (static_cast<float>(c) + 1.0f - o) / d;
            dt[static_cast<std::size_t>(a)] = 1.0f / d;
        } else if (d < 0.0f) {
            step[static_cast<std::size_t>(a)] = -1;
            t[static_cast<std::size_t>(a)] = (o - static_cast<float>(c)) / -d;
            dt[static_cast<std::size_t>(a)] = -1.0f / d;
        } else {
            // An axis the ray does not move along has its next face at infinity, so it never wins
            // the comparison below.
            t[static_cast<std::size_t>(a)] = INF;
            dt[static_cast<std::size_t>(a)] = INF;
        }
    }
    const auto pos = [&] { return BlockPos{cell[0], cell[1], cell[2]}; };
    if (stops(world, pos())) return BlockHit{cell, {0, 0, 0}, 0.0f};
    for (;;) {
        std::size_t a = 0;
        // Strict comparisons settle ties in the order x, y, z, so a ray through an edge still
        // enters one cell at a time.
        if (t[1] < t[a]) a = 1;
        if (t[2] < t[a]) a = 2;
        const float enter = t[a];
        if (!(enter <= PICK_REACH_M)) return std::nullopt;
        const auto previous = cell;
        cell[a] += step[a];
        t[a] += dt[a];
        if (stops(world, pos())) {
            // The normal points back to the cell just left: a step of +1 in x gives -1 in x.
            return BlockHit{cell, {previous[0] - cell[0], previous[1] - cell[1], previous[2] - cell[2]}, enter};
        }
    }
}

}  // namespace game::mirror
