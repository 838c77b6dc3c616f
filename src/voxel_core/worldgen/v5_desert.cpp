/*
 * Chooses the surface of a desert column: how far the ground is raised or cut, the top and filler
 * blocks, and a feature number. desert_column answers from a one-column memo or calls
 * compute_cover, which tries dunes, mesas, pans, washes, flats and rocky slopes in that order and
 * returns the first match. Dunes, mesas and washes scale their height change by desert_dryness, a
 * factor from 0 to 1 that grows with distance from rivers and lakes. The memo and the gathered
 * waters are both stored in the layout.
 */
#include "voxel_core/worldgen/v5_desert.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v5.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

constexpr double R = 0.7071067811865476;
// Every direction has length 1, so the dune phase advances at the same rate per block for diagonal
// winds as for straight ones.
constexpr std::array<std::array<double, 2>, 8> WIND = {{{1, 0}, {R, R}, {0, 1}, {-R, R}, {-1, 0}, {-R, -R}, {0, -1}, {R, -R}}};

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

double n(std::uint64_t seed, std::uint64_t layer, std::int32_t x, std::int32_t z, std::int32_t cell) {
    return value_noise_2d(seed, layer, x, z, cell);
}

DesertCover cover(std::int32_t lift, std::uint16_t top, std::uint16_t filler, DesertFeature f) {
    return {lift, top, filler, static_cast<std::uint8_t>(f)};
}

DesertCover compute_cover(V5Layout& layout, double height, std::int32_t x, std::int32_t z) {
    const std::uint64_t seed = layout.seed;
    const std::int32_t c = floor_to_i32(height);
    if (c <= 61) return {};
    const double d = ((2.0 * n(seed, 848, x, z, 1024) - 1.0 + 0.5 * (2.0 * n(seed, 849, x, z, 512) - 1.0)) / 1.5 + 1.0) / 2.0;
    if (d > 0.64) {
        // The index depends on the seed alone, so all dunes of a world share one wind direction.
        const double kf = std::floor(8.0 * unit(seed ^ 0x268e90728a1ef2eULL));
        const auto& dir = WIND[static_cast<std::size_t>(kf)];
        double t = std::fmod(12.0 * n(seed, 213, x, z, 128) + dir[0] * static_cast<double>(x) + dir[1] * static_cast<double>(z), 48.0);
        // fmod keeps the sign of its first argument, so a negative phase is moved up into the
        // range dune_profile expects.
        if (t < 0.0) t = t + 48.0;
        // Dunes grow from 3 blocks at the edge of the area to 9 at d = 0.74; d = 0.69 gives 6.
        const double h = 3.0 + 6.0 * clamp((d - 0.64) / 0.1, 0.0, 1.0);
        const std::int32_t lift = floor_to_i32(desert_dryness(layout, x, z) * dune_profile(h, t));
        if (n(seed, 219, x, z, 2048) < 0.4) return cover(lift, block::RED_SAND, block::RED_SANDSTONE, DUNE);
        return cover(lift, block::SAND, block::SANDSTONE, DUNE);
    }
    const double l = n(seed, 214, x, z, 512);
    if (l > 0.7) {
        const double s = smoothstep(clamp((l - 0.7) / 0.06, 0.0, 1.0));
        const std::int32_t m = floor_to_i32(desert_dryness(layout, x, z) * 20.0 * s);
        // Close to water, or at the foot of the rise, m is 0 and the column falls through to the
        // later features.
        if (m > 0) {
            if (s >= 1.0) return cover(m, block::SANDSTONE, block::SANDSTONE, MESA);
            // 4-block colour bands by height on the flanks.
            constexpr std::array<std::uint16_t, 3> bands = {block::RED_SANDSTONE, block::SANDSTONE, block::CLAY};
            // Bands follow the final height, so they run level around a mesa: c = 70 and m = 10
            // give 80 >> 2 = 20, and 20 mod 3 = 2 picks clay.
            const std::int32_t band = base::floor_mod(wrap_add(c, m) >> 2, 3);
            return cover(m, bands[static_cast<std::size_t>(band)], bands[static_cast<std::size_t>(band)], MESA);
        }
    }
    const double w = v5_grid_slope(layout, x, z);
    const double p = n(seed, 215, x, z, 1024);
    if (p > 0.52 && w < 0.05) {
        if (p > 0.56) return cover(0, block::SALT_CRUST, block::CLAY, PAN);
        return cover(0, block::CLAY, block::CLAY, PAN);
    }
    if (c >= 64) {
        // Washes follow the line where the noise crosses 0.5, which makes winding strips rather
        // than patches.
        const double a = std::fabs(n(seed, 216, x, z, 512) - 0.5);
        if (a < 0.03) {
            const double k = 1.0 - a / 0.03;
            // At dryness 1, a = 0.01 gives k = 2/3 and depth floor(1.33) = 1. A depth of 0 still
            // lays gravel.
            const std::int32_t depth = floor_to_i32(desert_dryness(layout, x, z) * 3.0 * (k * k));
            // A wash never cuts below 62.
            return cover(-std::min(c - 62, depth), block::GRAVEL, block::SANDSTONE, DRY_WASH);
        }
    }
    if (w < 0.15) {
        if (n(seed, 217, x, z, 128) > 0.8) return cover(0, block::SAND, block::SANDSTONE, FLAT);
        return cover(0, block::GRAVEL, block::SANDSTONE, FLAT);
    }
    const std::uint64_t key = seed ^ (sext(x) * K_X) ^ 0xb54893f7bd0d8d8eULL ^ (sext(z) * K_Z);
    if (unit(key) < 0.2) return cover(0, block::COBBLESTONE, block::STONE, ROCKY_SLOPE);
    return cover(0, block::STONE, block::STONE, ROCKY_SLOPE);
}

}  // namespace

double dune_profile(double h, double t) {
    // The lee face takes 1.5 * h of the 48 blocks. For h = 6, u is 39 and both branches give 6
    // there, so the crest has no jump.
    const double u = 48.0 - 1.5 * h;
    if (t < u) return h * t / u;  // long windward slope
    return (48.0 - t) / 1.5;      // steep lee face
}

DesertCover desert_column(V5Layout& layout, double height, std::int32_t x, std::int32_t z) {
    // Keyed by the column alone on purpose: the callers of one column ask in a row with the same
    // ground, and the first answer stands for the column.
    if (layout.desert_memo && layout.desert_memo->x == x && layout.desert_memo->z == z) return layout.desert_memo->cover;
    const DesertCover c = compute_cover(layout, height, x, z);
    layout.desert_memo = DesertMemo{x, z, c};
    return c;
}

double desert_dryness(V5Layout& layout, std::int32_t x, std::int32_t z) {
    assert(layout.water_source && "desert dryness needs the layout's water lists");
    const std::int64_t X = x;
    const std::int64_t Z = z;
    if (X >= std::int64_t{layout.x0} - 64 && X <= std::int64_t{layout.x1} + 64 && Z >= std::int64_t{layout.z0} - 64 &&
        Z <= std::int64_t{layout.z1} + 64) {
        if (!layout.desert_waters) {
            // Columns up to 64 outside the box share this list, so 128 leaves them the same 64
            // blocks of searched ground as the single-column query below.
            const auto lo = [](std::int32_t v) { return clamp_i32(std::int64_t{v} - 128); };
            const auto hi = [](std::int32_t v) { return clamp_i32(std::int64_t{v} + 128); };
            layout.desert_waters =
                layout.water_source(layout.seed, lo(layout.x0), lo(layout.z0), hi(layout.x1), hi(layout.z1));
        }
        return water_clearance(layout.desert_waters->segments, layout.desert_waters->sites, x, z);
    }
    const AreaWaters w = layout.water_source(layout.seed, clamp_i32(X - 64),
                                             clamp_i32(Z - 64),
                                             clamp_i32(X + 64),
                                             clamp_i32(Z + 64));
    return water_clearance(w.segments, w.sites, x, z);
}

double water_clearance(const std::vector<RiverSegment>& segments, const std::vector<LakeSite>& sites, std::int32_t x,
                       std::int32_t z) {
    const double px = static_cast<double>(x);
    const double pz = static_cast<double>(z);
    // With no water in either list e stays INF and the result is 1; inside a margin e is negative
    // and the result is 0.
    double e = INF;
    for (const RiverSegment& s : segments) {
        const std::int64_t margin = std::int64_t{s.half_width} + 28;
        // A segment further away than this would give e above 64, where the result is already 1,
        // so skipping it changes nothing.
        const std::int64_t reach = margin + 64;
        if (x < std::min(s.a_x, s.b_x) - reach || x > std::max(s.a_x, s.b_x) + reach ||
            z < std::min(s.a_z, s.b_z) - reach || z > std::max(s.a_z, s.b_z) + reach)
            continue;
        const double ax = static_cast<double>(s.a_x);
        const double az = static_cast<double>(s.a_z);
        const double bx = static_cast<double>(s.b_x) - ax;
        const double bz = static_cast<double>(s.b_z) - az;
        const double len2 = bx * bx + bz * bz;
        // Position of the nearest point along the segment. When both ends coincide the segment
        // counts as a point, which avoids 0 / 0.
        const double t = len2 == 0.0 ? 0.0 : clamp(((px - ax) * bx + (pz - az) * bz) / len2, 0.0, 1.0);
        const double qx = (px - ax) - t * bx;
        const double qz = (pz - az) - t * bz;
        e = std::min(e, std::sqrt(qx * qx + qz * qz) - static_cast<double>(margin));
    }
    for (const LakeSite& l : sites) {
        const double dx = px - static_cast<double>(l.centre_x);
        const double dz = pz - static_cast<double>(l.centre_z);
        // A column 76 blocks from the centre of a lake of radius 20 has e = 76 - 28 = 48, hence
        // dryness 0.5.
        e = std::min(e, std::sqrt(dx * dx + dz * dz) - (static_cast<double>(l.radius) + 8.0));
    }
    return clamp((e - 32.0) / 32.0, 0.0, 1.0);
}

}  // namespace voxel_core::worldgen::v5
