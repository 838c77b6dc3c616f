/*
 * Picks the top and filler block of a column in three passes. v5_surface_blocks wraps the inputs
 * in a Column, base_pair chooses a pair from desert features, depth under water, biome and the
 * ordered SURFACE_RULES, steps_and_moss may then replace the top, and finish applies pond rims,
 * shingle, sea cliffs, grass and soil kinds. Later passes overwrite earlier ones, so their order
 * is part of the result. Column caches slope, noise and the water test for the length of one call.
 */
#include "voxel_core/worldgen/v5_surface_cover.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_columns.hpp"
#include "voxel_core/worldgen/v5_desert.hpp"
#include "voxel_core/worldgen/v5_ground_cover.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

using Pair = std::array<std::uint16_t, 2>;

// Above this width or depth a layout keeps no water lists; columns ask for their own.
constexpr std::int64_t WATER_LIST_SPAN = 257;

bool one_of(Biome b, std::initializer_list<Biome> set) { return std::find(set.begin(), set.end(), b) != set.end(); }

// One column and the values its rules share; slope, fine noise and the water test are computed
// on first use only.
class Column {
public:
    // The layout and sample are held by reference, so both must outlive the Column.
    Column(V5Layout& area, const V5Sample& sample, Biome biome, double ground, std::int32_t top, std::int32_t cx,
           std::int32_t cz)
        : layout(area),
          s(sample),
          b(biome),
          level(ground),
          t(top),
          x(cx),
          z(cz),
          temp(sample.temp_a + sample.temp_b),
          moist(sample.moist_a + sample.moist_b),
          t_band(temperature_band(temp)),
          m_band(moisture_band(moist)),
          depth(std::floor(ground) - static_cast<double>(top) + sample.sink) {}

    double slope() {
        if (!slope_) slope_ = v5_grid_slope(layout, x, z);
        return *slope_;
    }
    double fine_noise() {
        if (!fine_) fine_ = value_noise_2d(layout.seed, 236, x, z, 16);
        return *fine_;
    }
    bool near_water() {
        if (!water_) water_ = v5_near_water(layout, x, z);
        return *water_;
    }
    std::uint16_t rock() const { return cover_rock(layout.seed, x, z, t); }
    std::uint64_t hash() const { return cover_column_hash(layout.seed, x, z); }
    Pair biome_pair() const {
        const BiomeRow& row = biome_row(static_cast<std::uint8_t>(b));
        return {row.top_block, row.filler_block};
    }

    // Members are initialised in the order declared here, not in that of the constructor's list:
    // temp and moist must stay ahead of t_band and m_band, which are computed from them.
    V5Layout& layout;
    const V5Sample& s;
    const Biome b;
    const double level;
    const std::int32_t t;
    const std::int32_t x;
    const std::int32_t z;
    const double temp;
    const double moist;
    const std::uint8_t t_band;
    const std::uint8_t m_band;
    // With ground 70.4, top 66 and sink 2 this is 70 - 66 + 2 = 6, enough for bare rock. It is
    // negative where the surface was raised.
    const double depth;  // how far the surface lies below the ground before vales

private:
    std::optional<double> slope_;
    std::optional<double> fine_;
    std::optional<bool> water_;
};

// Tests take a mutable Column because asking for slope or noise may fill its caches. Order
// matters: a column with depth 7 also passes the scree test, but the rock rule comes first.
struct SurfaceRule {
    bool (*test)(Column&);
    Pair (*blocks)(Column&);
};

// Bare rock, scree, raised banks, gravel patches: the first rule whose test holds.
constexpr SurfaceRule SURFACE_RULES[] = {
    {[](Column& c) { return c.depth >= 6.0 || c.slope() >= 1.0; },
     [](Column& c) {
         const std::uint16_t r = c.rock();
         return Pair{r, r};
     }},
    {[](Column& c) { return c.depth >= 3.0 || c.slope() >= 0.6; },
     [](Column& c) {
         return Pair{c.fine_noise() < 0.5 ? block::GRAVEL : block::COBBLESTONE, c.rock()};
     }},
    {[](Column& c) { return c.depth <= -1.0; },
     [](Column& c) {
         return Pair{c.fine_noise() < 0.5 ? block::SAND : block::GRAVEL, c.biome_pair()[1]};
     }},
    {[](Column& c) {
         // Only columns with a depth between -1 and 3 and a slope under 0.6 get this far, since
         // the rules above take the others.
         return c.b == Biome::Plains && c.m_band <= 1 && (c.t_band == 1 || c.t_band == 3 || c.t_band == 4) &&
                c.fine_noise() > 0.79;
     },
     [](Column&) {
         return Pair{block::GRAVEL, block::DIRT};
     }},
};

// Plains whose doubled jitter would make them desert turn to sand.
bool desert_edge(const Column& c) {
    // The temp_a part counts twice: temp_a = 0.1 and temp_b = 0.3 give 0.5 here, against the
    // column's own 0.4.
    const double t2 = 2.0 * c.s.temp_a + c.s.temp_b;
    const double m2 = 2.0 * c.s.moist_a + c.s.moist_b;
    return band_biome(temperature_band(t2), moisture_band(m2)) == Biome::Desert && cover_lapsed(t2, c.t) >= 0.3;
}

Pair land_pair(Column& c) {
    if (c.b == Biome::Plains && desert_edge(c)) return {block::SAND, block::SANDSTONE};
    // Mountains return from this branch, so the depth and slope rules of the table do not touch
    // them.
    if (c.b == Biome::Mountains) {
        if (c.slope() > 1.0) return {block::GRAVEL, block::STONE};
        const std::uint16_t r = c.s.temp_a <= 0.015 && c.temp >= 0.5 ? block::SANDSTONE : block::STONE;
        return {r, r};
    }
    for (const SurfaceRule& rule : SURFACE_RULES)
        if (rule.test(c)) return rule.blocks(c);
    return c.biome_pair();
}

struct BasePair {
    Pair pair;
    bool steps = false;  // the step and moss rules apply next
};

BasePair base_pair(Column& c) {
    // A top at y = 62 still gets land cover but no terrace steps or moss, which start at 63.
    const bool high = c.t >= 63;
    if (c.b == Biome::Desert) {
        const DesertCover d = desert_column(c.layout, c.level, c.x, c.z);
        // Desert features are asked first, so they also apply below y = 62. A desert column
        // without one goes on to the sea floor or biome pair.
        if (d.feature != NONE) return {{d.top, d.filler}, high};
    }
    if (c.t < 62) return {c.t < 48 ? Pair{block::GRAVEL, block::STONE} : Pair{block::SAND, block::SANDSTONE}, false};
    if (one_of(c.b, {Biome::Ocean, Biome::RiverBank, Biome::Desert})) return {c.biome_pair(), high};
    Pair p = land_pair(c);
    // Snow replaces only the top block; the filler chosen by land_pair stays.
    if (cover_lapsed(c.temp, c.t) < -0.6) p[0] = block::SNOW;
    return {p, high};
}

// Gravel or cobblestone on terrace steps, else moss in warm, wet country.
void steps_and_moss(Column& c, Pair& p) {
    if (one_of(c.b, {Biome::Ocean, Biome::RiverBank, Biome::Shore})) return;
    if (v5_step_edge_at(c.layout, c.x, c.z)) {
        // The top hash byte is at least 179 in 77 of 256 cases, so about 30 percent of step edges
        // get cobblestone.
        if (!c.near_water()) p[0] = (c.hash() >> 56) >= 179 ? block::COBBLESTONE : block::GRAVEL;
        // Returning even when water is near keeps moss off every step edge.
        return;
    }
    // Bits 54 and 55 let one column in four through and do not overlap the byte used for step
    // edges. The water test stands last, so it runs only for columns that pass all the others.
    if (p[0] != block::SNOW && c.temp >= -0.15 && c.moist >= 0.3 &&
        one_of(c.b, {Biome::Plains, Biome::Forest, Biome::Snowfield, Biome::Swamp}) && ((c.hash() >> 54) & 3) == 0 &&
        !c.near_water())
        p[0] = block::MOSS;
}

// Tops other than the three grass kinds pass unchanged. The lush limits equal those for moss,
// while dry grass needs both moist below -0.05 and temp of at least 0.2.
std::uint16_t grass_kind(const Column& c, std::uint16_t top) {
    if (top != block::GRASS && top != block::GRASS_LUSH && top != block::GRASS_DRY) return top;
    if (c.moist >= -0.05) return c.temp >= -0.15 && c.moist >= 0.3 ? block::GRASS_LUSH : block::GRASS;
    return c.temp >= 0.2 ? block::GRASS_DRY : block::GRASS;
}

// Only dirt under a top other than snow is changed, and only where temp is at least 0.2;
// sandstone, stone and gravel fillers stay.
Pair with_soil(const Column& c, Pair p) {
    if (p[1] == block::DIRT && p[0] != block::SNOW && c.temp >= 0.2)
        p[1] = c.moist < -0.05 ? block::PALE_DIRT : block::RED_EARTH;
    return p;
}

// Pond rims, shingle, sea cliffs, grass and soil.
Pair finish(Column& c, Pair p) {
    // The rim test comes before all others, so mud replaces even snow and also applies in ocean
    // and river bank columns.
    if (lake_touch(c.layout.ponds, c.x, c.z).mode == LakeTouch::Rim) {
        p[0] = block::MUD;
        return with_soil(c, p);
    }
    if (!one_of(c.b, {Biome::Ocean, Biome::RiverBank})) {
        // Leaving here keeps snow on high coasts, where the sea cliff rule below would turn it to
        // stone.
        if (p[0] == block::SNOW) return p;
        if (c.b == Biome::Shore && p[0] == block::SAND &&
            (value_noise_2d(c.layout.seed, 235, c.x, c.z, 128) > 0.75 || c.slope() >= 0.25)) {
            p[0] = block::GRAVEL;
            return with_soil(c, p);
        }
        const double k = c.s.continental;
        if (c.t >= 68 && k >= -0.35 && k < -0.25) return {block::STONE, block::STONE};
    }
    p[0] = grass_kind(c, p[0]);
    return with_soil(c, p);
}

}  // namespace

bool v5_near_water(V5Layout& layout, std::int32_t x, std::int32_t z) {
    const bool keeps_lists =
        std::int64_t{layout.x1} - layout.x0 < WATER_LIST_SPAN && std::int64_t{layout.z1} - layout.z0 < WATER_LIST_SPAN;
    // A difference of 256 still uses the shared lists, while 257 makes each call fetch the water
    // of its single column. The 64-bit subtraction cannot overflow for far apart corners.
    if (!keeps_lists) {
        const AreaWaters w = layout.water_source(layout.seed, x, z, x, z);
        return v4_near_water(w.segments, w.sites, x, z);
    }
    const AreaWaters& w = layout_area_waters(layout);
    return v4_near_water(w.segments, w.sites, x, z);
}

std::array<std::uint16_t, 2> v5_surface_blocks(V5Layout& layout, const V5Sample& s, Biome b, double level,
                                               std::int32_t top, std::int32_t x, std::int32_t z) {
    Column c(layout, s, b, level, top, x, z);
    BasePair base = base_pair(c);
    if (base.steps) steps_and_moss(c, base.pair);
    return finish(c, base.pair);
}

}  // namespace voxel_core::worldgen::v5
