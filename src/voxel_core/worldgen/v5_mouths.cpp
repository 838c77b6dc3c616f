/*
 * Finds the columns of a chunk column where a cave may break out of a hillside, and records them
 * in the plan. find_cave_mouths narrows the columns by noise, cover, slope and nearby water, then
 * asks cave_rule_carves whether a cave passes at the right height. MouthProbe supplies ground
 * height and wetness for columns up to two outside the border and remembers each answer, since
 * neighbouring columns ask for the same ones.
 */
#include "voxel_core/worldgen/v5_mouths.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v5_caves.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

// An id without a block definition counts as not loose.
bool loose(std::uint16_t id) {
    const BlockDef* d = block_def(id);
    return d != nullptr && d->loose;
}

}  // namespace

MouthProbe::MouthProbe(const ColumnPlan& plan, const PlanWaterContext* water, OutsideColumnFn outside)
    : plan_(plan), water_(water), outside_(std::move(outside)) {}

MouthProbe::Entry MouthProbe::probe(std::int32_t x, std::int32_t z) {
    // Offsets in wrapping arithmetic: the probes beside a chunk column at an end of the i32
    // range wrap to the other end.
    const std::int32_t lx = wrap_sub(x, wrap_chunk_origin(plan_.cx));
    const std::int32_t lz = wrap_sub(z, wrap_chunk_origin(plan_.cz));
    assert(lx >= -2 && lx <= 33 && lz >= -2 && lz <= 33 && "mouth probes stay within two columns of the chunk column");
    // The memo is a 36 by 36 square starting at (-2, -2), and 74 is 2 + 36 * 2. Thus (-2, -2) maps
    // to 0 and (33, 33) to 1295, the last slot.
    auto& slot = memo_[static_cast<std::size_t>(lx + 36 * lz + 74)];
    if (slot) return *slot;
    ProbeColumn c;
    if (lx >= 0 && lx < CHUNK_SIZE && lz >= 0 && lz < CHUNK_SIZE) {
        const auto col = column_index(lx, lz);
        c = {plan_.top[col], plan_.biome[col]};
    } else {
        c = outside_(x, z);
    }
    Entry e;
    e.top = c.top;
    // Without a water context, wetness rests on ground height and biome alone.
    e.wet = water_ != nullptr && v4_near_water(water_->segments, water_->lakes, x, z);
    if (!e.wet) {
        const auto b = static_cast<Biome>(c.biome);
        e.wet = c.top < 62 || b == Biome::Ocean || b == Biome::Shore || b == Biome::RiverBank;
    }
    ++computed_;
    slot = e;
    return e;
}

// Bit x of entry z marks a candidate. The test 2n - 1 > 0.2 passes noise values above 0.6.
std::array<std::uint32_t, 32> mouth_candidates(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    std::array<std::uint32_t, 32> mask{};
    for (std::int32_t z = 0; z < CHUNK_SIZE; ++z)
        for (std::int32_t x = 0; x < CHUNK_SIZE; ++x)
            if (2.0 * value_noise_2d(seed, 23, chunk_origin(cx) + x, chunk_origin(cz) + z, 64) - 1.0 > 0.2)
                mask[static_cast<std::size_t>(z)] |= 1U << x;
    return mask;
}

// Blends the cave fields of the eight lattice corners around the block. Keep the order of the
// blends: another order can round differently and flip a block that lies close to a threshold.
bool cave_rule_carves(std::uint64_t seed, std::int32_t x, std::int32_t y, std::int32_t z) {
    // The filler's lattice: x and z multiples of 4, y multiples of 8, blended along x, y, then z.
    const std::int32_t x0 = x & ~3;
    const std::int32_t z0 = z & ~3;
    const std::int32_t y0 = base::floor_div(y, 8) * 8;
    const double tx = static_cast<double>(x & 3) / 4.0;
    const double ty = static_cast<double>(y - y0) / 8.0;
    const double tz = static_cast<double>(z & 3) / 4.0;
    CaveFields corner[2][2][2];  // [dk][dj][di]
    for (int dk = 0; dk < 2; ++dk)
        for (int dj = 0; dj < 2; ++dj)
            for (int di = 0; di < 2; ++di) corner[dk][dj][di] = cave_fields_at(seed, x0 + 4 * di, y0 + 8 * dj, z0 + 4 * dk);
    auto field = [&](double CaveFields::*m) {
        double along_y[2];
        for (int dk = 0; dk < 2; ++dk) {
            const double a = lerp(corner[dk][0][0].*m, corner[dk][0][1].*m, tx);
            const double b = lerp(corner[dk][1][0].*m, corner[dk][1][1].*m, tx);
            along_y[dk] = lerp(a, b, ty);
        }
        return lerp(along_y[0], along_y[1], tz);
    };
    // Field a carves by itself, while b and c must both be near zero at the same block.
    if (field(&CaveFields::a) < -0.5) return true;
    return std::fabs(field(&CaveFields::b)) < 0.12 && std::fabs(field(&CaveFields::c)) < 0.12;
}

void find_cave_mouths(ColumnPlan& plan, MouthProbe& probe) {
    assert(plan.ext && "terrain-v5 columns carry their Ext");
    const std::array<std::uint32_t, 32> candidates = mouth_candidates(plan.seed, plan.cx, plan.cz);
    std::array<std::optional<std::int32_t>, CHUNK_COLUMNS> lowest{};
    for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col) {
        const auto lx = static_cast<std::int32_t>(col % CHUNK_SIZE);
        const auto lz = static_cast<std::int32_t>(col / CHUNK_SIZE);
        if (((candidates[static_cast<std::size_t>(lz)] >> lx) & 1U) == 0) continue;
        const std::int32_t ceiling = plan.cave_ceiling[col];
        if (ceiling == -60) continue;
        const auto blocks = column_blocks(plan, col);
        if (loose(blocks[0]) || loose(blocks[1])) continue;
        const std::int32_t x = wrap_add(wrap_chunk_origin(plan.cx), lx);
        const std::int32_t z = wrap_add(wrap_chunk_origin(plan.cz), lz);
        // m becomes the lowest ground among the four side neighbours, the level at which a mouth
        // could open.
        std::int32_t m = probe.probe(x, wrap_add(z, -1)).top;
        m = std::min<std::int32_t>(m, probe.probe(wrap_add(x, 1), z).top);
        m = std::min<std::int32_t>(m, probe.probe(x, wrap_add(z, 1)).top);
        m = std::min<std::int32_t>(m, probe.probe(wrap_add(x, -1), z).top);
        // The column must stand at least 5 blocks above that neighbour, whose ground must be at 65
        // or higher.
        if (m < 65 || plan.top[col] - m < 5) continue;
        bool wet = false;
        // Water within two columns rules a mouth out. This reach sets the two-column border of the
        // probe, and the 25 lookups come after the cheaper tests.
        for (std::int32_t dz = -2; dz <= 2 && !wet; ++dz)
            for (std::int32_t dx = -2; dx <= 2 && !wet; ++dx) wet = probe.probe(wrap_add(x, dx), wrap_add(z, dz)).wet;
        if (wet) continue;
        if (m - 15 >= ceiling) continue;
        // The ceiling is exclusive, hence the -1. With m = 70 and a ceiling of 60 the search
        // covers y 55 to 59, and one carved block is enough.
        const std::int32_t y_end = std::min(ceiling - 1, m + 2);
        for (std::int32_t y = m - 15; y <= y_end; ++y) {
            if (cave_rule_carves(plan.seed, x, y, z)) {
                plan.ext->mouths[static_cast<std::size_t>(lz)] |= 1U << lx;
                lowest[col] = m;
                break;
            }
        }
    }
    // Sets the ceiling of each mouth column to m + 3, so m + 2 becomes the highest level below it:
    // 73 for m = 70. As the top is at least m + 5, the new ceiling stays below the surface.
    for (std::size_t col = 0; col < CHUNK_COLUMNS; ++col)
        if (lowest[col]) plan.cave_ceiling[col] = static_cast<std::int16_t>(*lowest[col] + 3);
}

}  // namespace voxel_core::worldgen::v5
