/*
 * Builds the full plan of a chunk column in stages that fill one shared ColumnPlan. The plan body
 * comes first, then deep rock for each column, then cave mouths, and last the surface rock class.
 * The deep rock and the class share one byte per column, so lay_rock, which writes the whole byte,
 * has to run before classify_rock, which replaces its low two bits.
 */
#include "voxel_core/worldgen/v5_column_plan.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_columns.hpp"
#include "voxel_core/worldgen/v5_mouths.hpp"
#include "voxel_core/worldgen/v5_plan_body.hpp"

namespace voxel_core::worldgen::v5 {
namespace {

constexpr std::int32_t ROCK_CELL = 192;

// Value of lattice point (i, j): each 2 x 2 block of points holds one 1, one -1 and two 0.
double rock_corner(std::uint64_t seed, std::int32_t i, std::int32_t j) {
    const std::uint64_t s = seed ^ (61 * K_LAYER);
    const std::uint64_t k = s ^ (sext(i >> 1) * K_X) ^ (sext(j >> 1) * K_Z);
    const std::uint64_t u = base::splitmix64(k) >> 11;
    std::array<int, 4> p = {0, 1, 2, 3};
    std::swap(p[3], p[u % 4]);
    std::swap(p[2], p[(u / 4) % 3]);
    std::swap(p[1], p[(u / 12) % 2]);
    static constexpr std::array<double, 4> VALUES = {1.0, -1.0, 0.0, 0.0};
    return VALUES[static_cast<std::size_t>(p[static_cast<std::size_t>(2 * (j & 1) + (i & 1))])];
}

// moist_b and continental of the 9 x 9 lattice points of the chunk column, blended per column.
class ClassFields {
public:
    ClassFields(V5Layout& layout, std::int32_t x0, std::int32_t z0) : layout_(layout), x0_(x0), z0_(z0) {}

    // Expects local coordinates from 0 to 31. For lx = 13 the left point is 3 and the fraction
    // 0.25; for lx = 31 the right point is 8, which is why nine points per axis are stored for
    // eight intervals.
    std::pair<double, double> at(std::int32_t lx, std::int32_t lz) {
        if (!filled_) fill();
        const auto i = static_cast<std::size_t>(lx >> 2);
        const auto j = static_cast<std::size_t>(lz >> 2);
        const double fx = static_cast<double>(lx & 3) / 4.0;
        const double fz = static_cast<double>(lz & 3) / 4.0;
        const auto blend = [&](const std::array<double, 81>& v) {
            const double a = lerp(v[i + 9 * j], v[i + 1 + 9 * j], fx);
            const double b = lerp(v[i + 9 * (j + 1)], v[i + 1 + 9 * (j + 1)], fx);
            return lerp(a, b, fz);
        };
        return {blend(moist_b_), blend(continental_)};
    }

private:
    void fill() {
        for (std::int32_t j = 0; j < 9; ++j) {
            for (std::int32_t i = 0; i < 9; ++i) {
                const V5Sample s = v5_sample(layout_, x0_ + 4 * i, z0_ + 4 * j);
                moist_b_[static_cast<std::size_t>(i + 9 * j)] = s.moist_b;
                continental_[static_cast<std::size_t>(i + 9 * j)] = s.continental;
            }
        }
        filled_ = true;
    }

    V5Layout& layout_;
    std::int32_t x0_;
    std::int32_t z0_;
    bool filled_ = false;
    std::array<double, 81> moist_b_{};
    std::array<double, 81> continental_{};
};

// Needs plan.ext to be set already.
void lay_rock(ColumnPlan& plan, std::uint64_t seed) {
    ColumnExt& ext = *plan.ext;
    for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col) {
        const DeepRock r =
            deep_rock_at(seed, chunk_origin(plan.cx) + static_cast<std::int32_t>(col % CHUNK_SIZE), chunk_origin(plan.cz) + static_cast<std::int32_t>(col / CHUNK_SIZE));
        // The high four bits hold the level shifted from -8..7 to 0..15, the next two the kind,
        // and the low two stay zero for the class. Level -3 with kind 2 gives 5 * 16 + 2 * 4 = 88.
        ext.rock[col] = static_cast<std::uint8_t>(((r.deepslate + 8) << 4) | (r.kind << 2));
        ext.tuff[col] = r.tuff;
    }
}

void classify_rock(ColumnPlan& plan, V5Layout& layout, std::uint64_t seed) {
    const std::int32_t x0 = chunk_origin(plan.cx);
    const std::int32_t z0 = chunk_origin(plan.cz);
    ClassFields fields(layout, x0, z0);
    for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col) {
        const auto lx = static_cast<std::int32_t>(col % CHUNK_SIZE);
        const auto lz = static_cast<std::int32_t>(col / CHUNK_SIZE);
        const double o = rock_class_blend(seed, x0 + lx, z0 + lz);
        double moist_b = 0.0;
        double continental = 0.0;
        const double mag = std::fabs(o);
        // These bounds must equal the ones in rock_class_of. Outside the band that function
        // ignores both fields, so the zeros passed there have no effect; inside it they would
        // shift the result.
        if (mag >= 0.30000000000000004 && mag <= 0.6) std::tie(moist_b, continental) = fields.at(lx, lz);
        plan.ext->rock[col] = static_cast<std::uint8_t>((plan.ext->rock[col] & ~3U) | rock_class_of(o, moist_b, continental));
    }
}

}  // namespace

DeepRock deep_rock_from(double n22, double rock) {
    DeepRock r;
    // Noise close to 1 would round up to 8, which does not fit the four bits that lay_rock
    // reserves, so the level is capped at 7. With n22 = 0.75 and rock = 0.5 the result is level 4,
    // kind 1 and tuff 3.
    r.deepslate = std::min(round_to_i32(8.0 * (2.0 * n22 - 1.0)), 7);
    r.kind = rock > 0.35 ? 1 : (rock < -0.35 ? 2 : 0);
    r.tuff = static_cast<std::int8_t>(round_to_i32(6.0 * rock));
    return r;
}

double rock_noise(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    return fbm4(seed, 84, x, z, {512, 256, 128, 64});
}

DeepRock deep_rock_at(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    return deep_rock_from(value_noise_2d(seed, 22, x, z, 128), rock_noise(seed, x, z));
}

double rock_class_blend(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    // Floor division keeps the lattice even across zero: x = -48 falls in cell -1 at offset 144, a
    // fraction of 0.75, not in cell 0.
    const std::int32_t i = base::floor_div(x, ROCK_CELL);
    const std::int32_t j = base::floor_div(z, ROCK_CELL);
    const double sx = noise_fade(static_cast<double>(base::floor_mod(x, ROCK_CELL)) / 192.0);
    const double sz = noise_fade(static_cast<double>(base::floor_mod(z, ROCK_CELL)) / 192.0);
    const double a = lerp(rock_corner(seed, i, j), rock_corner(seed, i + 1, j), sx);
    const double b = lerp(rock_corner(seed, i, j + 1), rock_corner(seed, i + 1, j + 1), sx);
    return lerp(a, b, sz);
}

// The fields can shift the 0.45 threshold by at most 0.15 either way, so they matter just for
// magnitudes from 0.3 to 0.6. With o = 0.4, a moist_b of 0.3 adds 0.1 and gives class 1, while a
// moist_b of 0.1 adds nothing and leaves class 0.
std::uint8_t rock_class_of(double o, double moist_b, double continental) {
    const double mag = std::fabs(o);
    if (mag >= 0.30000000000000004 && mag <= 0.6) {
        const double a = clamp((moist_b - 0.1) * 0.5, -0.15, 0.15);
        const double b = clamp((continental - 0.2) * 0.5, -0.15, 0.15);
        if (a + o > 0.45) return 1;
        if (b - o > 0.45) return 2;
        return 0;
    }
    if (o > 0.45) return 1;
    if (o < -0.45) return 2;
    return 0;
}

ColumnPlan plan_v5_column(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    V5Layout layout = v5_column_layout(seed, cx, cz);
    V5Features f = plan_v5_features(layout, seed, cx, cz);
    ColumnPlan plan = std::move(f.plan);
    plan.ext.emplace();
    lay_rock(plan, seed);
    // Points into f, from which just the plan was moved, so f has to stay alive while the probe is
    // in use. The two empty lists stand in when there is no water, and the probe's callback refers
    // to them too.
    const PlanWaterContext* water = f.water ? &*f.water : nullptr;
    const std::vector<RiverSegment> no_segments;
    const std::vector<LakeSite> no_lakes;
    const auto& segments = water ? water->segments : no_segments;
    const auto& lakes = water ? water->lakes : no_lakes;
    MouthProbe probe(plan, water, [&](std::int32_t x, std::int32_t z) {
        const ColumnSample c = water_shaped_column(layout, segments, lakes, x, z);
        return ProbeColumn{static_cast<std::int16_t>(c.height), c.biome};
    });
    find_cave_mouths(plan, probe);
    classify_rock(plan, layout, seed);
    return plan;
}

}  // namespace voxel_core::worldgen::v5
