/*
 * Computes the terrain sample of a block column from the world seed, and gathers what that takes
 * for one area into a V5Layout. v5_build_layout fills the cell tables, climate frame and octaves,
 * and v5_compute_sample then warps the column's position, blends the land cells around it into a
 * continental value, lifts islands out of the sea part, and adds the terrain stage, climate,
 * relief and ridge. The cells depend on seed and cell coordinates alone, so layouts of
 * neighbouring areas agree on them, and the tables act as a cache. Sampling can change the layout,
 * because the island table is built on first need.
 */
#include "voxel_core/worldgen/v5_layout.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"
#include "voxel_core/worldgen/v5_standing_water.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

// Negative cell coordinates wrap modulo 2^64, which keeps the hash products below in well-defined
// unsigned arithmetic.
constexpr std::uint64_t u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }

constexpr std::int64_t LAND_CELL = 4096;
constexpr std::int64_t ISLAND_CELL = 768;
// Warp (192) plus the 8-block margin of every area.
constexpr std::int64_t AREA_MARGIN = 200;
// The most lattice points a dense grid may hold, for example 256 by 256, or about 1024 blocks a
// side. A larger area gets no grid.
constexpr std::int64_t GRID_LIMIT = 65536;

std::int64_t fdiv(std::int64_t a, std::int64_t b) { return base::floor_div(a, b); }

constexpr std::array<std::array<double, 2>, 4> FRAME_BASE = {{{1, 0}, {2, 1}, {1, 1}, {1, 2}}};

// Built on floor, so negative input also lands in 0..1: -0.25 gives 0.75. The climate bands rely
// on this to repeat evenly across the world origin.
double frac(double v) { return v - std::floor(v); }

double n(std::uint64_t seed, std::uint64_t layer, std::int32_t x, std::int32_t z, std::int32_t cell) {
    return value_noise_2d(seed, layer, x, z, cell);
}

// (dx, dz) is a direction in whole numbers and len its length, as in 12, 5, 13 where 144 + 25 =
// 169. The length goes into the scale (80 * 13 = 1040) instead of being divided out of dx and dz.
// The two keys shift the octave by seed-dependent amounts.
RotatedOctave single_octave(std::uint64_t seed, std::uint64_t layer, double cell, double dx, double dz, double len,
                            std::uint64_t ku, std::uint64_t kv) {
    RotatedOctave o;
    o.dx = dx;
    o.dz = dz;
    o.scale = cell * len;
    o.layer = layer;
    o.offset_u = unit(seed ^ ku);
    o.offset_v = unit(seed ^ kv);
    return o;
}

// Each noise value is moved from 0..1 to -1..1 before summing, so the result can fall on either
// side of zero.
double rotated_fbm(std::uint64_t seed, const std::array<RotatedOctave, 4>& o, double x, double z) {
    const double n0 = 2.0 * rotated_noise(seed, o[0], x, z) - 1.0;
    const double n1 = 2.0 * rotated_noise(seed, o[1], x, z) - 1.0;
    const double n2 = 2.0 * rotated_noise(seed, o[2], x, z) - 1.0;
    const double n3 = 2.0 * rotated_noise(seed, o[3], x, z) - 1.0;
    return 2.0 * octave_sum(n0, n1, n2, n3) / 1.875;
}

// Builds the table on the first call from the cell range that v5_build_layout stored, and returns
// the same table afterwards. The reference points into the layout, and the first call writes to
// it, so two threads must not sample one layout at once.
const CellTable<IslandCell>& island_table(V5Layout& layout) {
    if (!layout.island_cells) {
        const std::uint64_t seed = layout.seed;
        layout.island_cells = fill_cell_table<IslandCell>(
            layout.island_cx0, layout.island_cz0, layout.island_cx1, layout.island_cz1,
            [seed](std::int64_t cx, std::int64_t cz) { return island_cell_at(seed, cx, cz); });
    }
    return *layout.island_cells;
}

}  // namespace

// Cells are grouped two by two, and each group holds two land cells, one coast and one sea in a
// hashed order, so no group lacks any kind. The seed also picks one of four phases that shift the
// grouping by 0 or 1 cell along each axis.
LandKind land_kind_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz) {
    const std::int64_t ph = static_cast<std::int64_t>(std::floor(4.0 * unit(seed ^ 0xbceffec85ca8186bULL)));
    const std::int64_t bx = cx + (ph & 1);
    const std::int64_t bz = cz + (ph >> 1);
    const std::int64_t gx = fdiv(bx, 2);
    const std::int64_t gz = fdiv(bz, 2);
    const std::uint64_t o = base::splitmix64(seed ^ (u64(gz) * K_Z) ^ (u64(gx) * K_X) ^ 0x93d8fd80c30215feULL) >> 11;
    std::array<std::uint8_t, 4> p = {0, 1, 2, 3};
    // A Fisher-Yates shuffle that takes its three choices from separate digits of o, which reaches
    // all 24 orders. With o = 0 the swaps give {1, 2, 3, 0}, so the group reads land, coast, sea,
    // land.
    std::swap(p[3], p[o % 4]);
    std::swap(p[2], p[(o / 4) % 3]);
    std::swap(p[1], p[(o / 12) % 2]);
    constexpr std::array<LandKind, 4> kinds = {LandKind::Land, LandKind::Land, LandKind::Coast, LandKind::Sea};
    return kinds[p[static_cast<std::size_t>((bx - 2 * gx) + 2 * (bz - 2 * gz))]];
}

LandCell land_cell_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz) {
    return {jittered_cell_point(seed, LAND_CELL, 768, 200, cx, cz), land_kind_at(seed, cx, cz)};
}

// A cell is active either by its own hash (about 60 percent) or because a sea cell's point lies in
// it or leans towards it. The radius runs from 160 to 400 for a unit value in [0, 1), and is
// stored squared so that samples compare integer distances without a root.
IslandCell island_cell_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz) {
    const std::uint64_t d = (u64(cx) * K_X) ^ (u64(cz) * K_Z) ^ seed;
    IslandCell c;
    c.point = jittered_cell_point(seed, ISLAND_CELL, 128, 206, cx, cz);
    const std::int64_t radius = 160 + static_cast<std::int64_t>(std::floor(241.0 * unit(d ^ 0xc665f71ac2c409ddULL)));
    c.radius_sq = radius * radius;
    c.active = unit(d ^ 0x714b81db2320705fULL) < 0.6;
    // Leaves before the scan below, which matters only to cells the hash left inactive.
    if (c.active) return c;
    // Every sea cell's point raises an island in its own cell and the side neighbour it leans to.
    const std::int64_t lz0 = fdiv(ISLAND_CELL * cz - 3584, LAND_CELL);
    // The ranges take in the land cells from 3584 blocks before the island cell's corner to 256
    // after it. For cz = 0 that is rows -1 and 0.
    const std::int64_t lz1 = fdiv(ISLAND_CELL * cz + 256, LAND_CELL);
    const std::int64_t lx0 = fdiv(ISLAND_CELL * cx - 3584, LAND_CELL);
    const std::int64_t lx1 = fdiv(ISLAND_CELL * cx + 256, LAND_CELL);
    for (std::int64_t lz = lz0; lz <= lz1; ++lz) {
        for (std::int64_t lx = lx0; lx <= lx1; ++lx) {
            if (land_kind_at(seed, lx, lz) != LandKind::Sea) continue;
            const CellPoint p = jittered_cell_point(seed, LAND_CELL, 768, 200, lx, lz);
            const std::int64_t fx = fdiv(p.x, ISLAND_CELL);
            const std::int64_t fz = fdiv(p.z, ISLAND_CELL);
            // 384 is half of ISLAND_CELL and must follow it. A point at x = 1000 is 232 blocks
            // into cell 1, so it leans to cell 0.
            const std::int64_t sx = p.x - ISLAND_CELL * fx < 384 ? fx - 1 : fx + 1;
            const std::int64_t sz = p.z - ISLAND_CELL * fz < 384 ? fz - 1 : fz + 1;
            // The lean counts along one axis at a time: the point's own cell, its x neighbour and
            // its z neighbour match, the diagonal one does not.
            if (((fx == cx || sx == cx) && fz == cz) || (fx == cx && sz == cz)) {
                c.active = true;
                return c;
            }
        }
    }
    return c;
}

// Picks one of 16 directions: the low two bits of i choose a base direction and the high two a
// number of quarter turns. For i = 5 the base (2, 1) turns once into (-1, 2) and is then divided
// by the square root of 5. The across axis is the along axis turned by 90 degrees.
ClimateFrame v5_layout_frame(std::uint64_t seed) {
    const double fi = std::floor(16.0 * unit(seed ^ 0x9d4ef5d3291e0770ULL));
    const std::uint32_t i = fi < 15.0 ? static_cast<std::uint32_t>(fi) : 15u;
    double x = FRAME_BASE[i & 3][0];
    double z = FRAME_BASE[i & 3][1];
    switch (i >> 2) {
        // The pair holds copies of the old values, so x can be overwritten before z is assigned.
        case 1: std::tie(x, z) = std::pair{-z, x}; break;
        case 2: std::tie(x, z) = std::pair{-x, -z}; break;
        case 3: std::tie(x, z) = std::pair{z, -x}; break;
        default: break;
    }
    const double len = std::sqrt(x * x + z * z);
    ClimateFrame f;
    f.axis_x = x / len;
    f.axis_z = z / len;
    f.across_x = -f.axis_z;
    f.across_z = f.axis_x;
    // The offsets span one full period of their band, 8192 along and 6144 across, so the seed can
    // place the origin anywhere in the cycle.
    f.offset_x = 8192.0 * unit(seed ^ 0x621f5a04c44b8bbdULL);
    f.offset_z = 6144.0 * unit(seed ^ 0x7437f48b8f780503ULL);
    f.seed = seed;
    return f;
}

// Projects the column onto the two frame axes, bends each by up to 768 blocks of slow noise, and
// divides by the band's period.
ClimateBands v5_climate_bands(const ClimateFrame& frame, std::int32_t x, std::int32_t z) {
    const std::uint64_t s = frame.seed;
    const double fx = static_cast<double>(x);
    const double fz = static_cast<double>(z);
    const double along =
        (frame.axis_x * fx + frame.axis_z * fz + frame.offset_x + 768.0 * (2.0 * n(s, 220, x, z, 4096) - 1.0)) /
        8192.0;
    const double across =
        (frame.across_x * fx + frame.across_z * fz + frame.offset_z + 768.0 * (2.0 * n(s, 221, x, z, 4096) - 1.0)) /
        6144.0;
    ClimateBands b;
    // A triangle wave: 1 where along is a whole number, 0 a quarter period later and -1 at the
    // half. The moisture band adds up to 0.1 of noise, so it can pass -1 or 1 slightly.
    b.temp_b = 4.0 * std::fabs(frac(along) - 0.5) - 1.0;
    b.moist_b = 4.0 * std::fabs(frac(across) - 0.5) - 1.0 + 0.1 * (2.0 * n(s, 222, x, z, 2048) - 1.0);
    b.temp_a = 0.03 * (2.0 * n(s, 210, x, z, 16) - 1.0);
    b.moist_a = 0.03 * (2.0 * n(s, 211, x, z, 16) - 1.0);
    return b;
}

V5Layout v5_build_layout(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1,
                         bool dense) {
    V5Layout l;
    l.seed = seed;
    l.x0 = x0;
    l.z0 = z0;
    l.x1 = x1;
    l.z1 = z1;
    if (dense) {
        // Lattice indices in 64 bits, so the margin cannot overflow at the ends of the block
        // range. For x0 = 0 and x1 = 31 the points run from -2 to 9, which makes nx 12.
        const std::int64_t gx0 = fdiv(std::int64_t{x0} - 8, 4);
        const std::int64_t gz0 = fdiv(std::int64_t{z0} - 8, 4);
        const std::int64_t nx = fdiv(std::int64_t{x1} + 8, 4) - gx0 + 1;
        const std::int64_t nz = fdiv(std::int64_t{z1} + 8, 4) - gz0 + 1;
        // An empty or oversized area leaves the grid unset, so users of the grid must check for
        // it.
        if (nx > 0 && nz > 0 && nx * nz <= GRID_LIMIT) {
            CoarseGrid g;
            g.gx0 = gx0;
            g.gz0 = gz0;
            g.nx = nx;
            g.nz = nz;
            g.samples.assign(static_cast<std::size_t>(nx * nz), std::nullopt);
            g.heights.assign(static_cast<std::size_t>(nx * nz), std::numeric_limits<double>::quiet_NaN());
            l.grid = std::move(g);
        }
    }
    const std::int64_t wx0 = std::int64_t{x0} - AREA_MARGIN;
    const std::int64_t wz0 = std::int64_t{z0} - AREA_MARGIN;
    const std::int64_t wx1 = std::int64_t{x1} + AREA_MARGIN;
    const std::int64_t wz1 = std::int64_t{z1} + AREA_MARGIN;
    // One more cell on each side, because a sample reads the 3 by 3 cells around its warped
    // position.
    l.land_cells = fill_cell_table<LandCell>(
        fdiv(wx0, LAND_CELL) - 1, fdiv(wz0, LAND_CELL) - 1, fdiv(wx1, LAND_CELL) + 1, fdiv(wz1, LAND_CELL) + 1,
        [seed](std::int64_t cx, std::int64_t cz) { return land_cell_at(seed, cx, cz); });
    l.terrain_cells = fill_cell_table<TerrainCell>(
        fdiv(wx0, 1536) - 1, fdiv(wz0, 1536) - 1, fdiv(wx1, 1536) + 1, fdiv(wz1, 1536) + 1,
        [seed](std::int64_t cx, std::int64_t cz) { return terrain_cell_at(seed, cx, cz); });
    // Only the range is fixed here; areas that never meet sea skip the cost of filling it.
    l.island_cx0 = fdiv(wx0, ISLAND_CELL) - 1;
    l.island_cz0 = fdiv(wz0, ISLAND_CELL) - 1;
    l.island_cx1 = fdiv(wx1, ISLAND_CELL) + 1;
    l.island_cz1 = fdiv(wz1, ISLAND_CELL) + 1;
    l.vale_cells = vale_table_for(x0, z0, x1, z1);
    l.frame = v5_layout_frame(seed);
    l.relief_octaves = rotated_octaves(0, 19, 512, seed);
    l.ridge_octaves = rotated_octaves(2, 20, 256, seed);
    l.detail_octaves = {
        single_octave(seed, 1212, 80, 12, 5, 13, 0xe92288bded46ffe1ULL, 0x4b7b02766c987bdeULL),
        single_octave(seed, 1213, 40, 8, 15, 17, 0xd3c99605872cfd92ULL, 0x71901cce06f279adULL),
        single_octave(seed, 1214, 20, 7, 24, 25, 0xbad097cc218a030fULL, 0x18891d07a0548730ULL),
    };
    l.gate_octave = single_octave(seed, 1216, 512, 4, 3, 5, 0x4c8e925f543e0655ULL, 0xeed71894d5e0826aULL);
    l.water_source = v5_area_waters;
    return l;
}

V5Layout v5_build_layout_with_ponds(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                    std::int32_t z1, bool dense) {
    V5Layout l = v5_build_layout(seed, x0, z0, x1, z1, dense);
    for (const PondSite& p : basin_ponds_near(seed, x0, z0, x1, z1))
        if (p.kind == PondKind::MoistBasin) l.ponds.push_back(as_lake_site(p));
    return l;
}

V5Layout v5_column_layout(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    const std::int32_t x0 = chunk_origin(cx);
    const std::int32_t z0 = chunk_origin(cz);
    // Stops at the ends of the block range: a wrapped margin left the first and last columns an
    // empty area, so no dense grid and no moist-basin ponds.
    return v5_build_layout_with_ponds(seed, clamped_add(x0, -8), clamped_add(z0, -8), clamped_add(x0, 39),
                                      clamped_add(z0, 39), true);
}

// The order matters: the warp picks the cells, the cells give the continental value, and the
// terrain stage takes that value as input.
V5Sample v5_compute_sample(V5Layout& layout, std::int32_t x, std::int32_t z) {
    const std::uint64_t s = layout.seed;
    const double c =
        2.0 *
        octave_sum(2.0 * n(s, 72, x, z, 1024) - 1.0, 2.0 * n(s, 73, x, z, 512) - 1.0, 2.0 * n(s, 74, x, z, 256) - 1.0,
                   2.0 * n(s, 75, x, z, 128) - 1.0) /
        1.875;
    const double wx = 192.0 * ((2.0 * n(s, 1200, x, z, 1024) - 1.0) + 0.5 * (2.0 * n(s, 1201, x, z, 512) - 1.0)) / 1.5;
    const double wz = 192.0 * ((2.0 * n(s, 1204, x, z, 1024) - 1.0) + 0.5 * (2.0 * n(s, 1205, x, z, 512) - 1.0)) / 1.5;
    // |warp| <= 192, so the floors are exact small integers.
    const std::int64_t Wx = std::int64_t{x} + static_cast<std::int64_t>(std::floor(wx));
    const std::int64_t Wz = std::int64_t{z} + static_cast<std::int64_t>(std::floor(wz));

    const std::int64_t lcx = fdiv(Wx, LAND_CELL);
    const std::int64_t lcz = fdiv(Wz, LAND_CELL);
    std::array<LandCell, 9> land{};
    std::array<std::int64_t, 9> d2{};
    for (std::size_t i = 0; i < 9; ++i) {
        const std::int64_t cx = lcx + NEIGHBOURS_3X3[i][0];
        const std::int64_t cz = lcz + NEIGHBOURS_3X3[i][1];
        const LandCell* t = layout.land_cells.find(cx, cz);
        // A column outside the layout's area may miss the table; computing the cell directly gives
        // the same value.
        land[i] = t != nullptr ? *t : land_cell_at(s, cx, cz);
        const std::int64_t ex = Wx - land[i].point.x;
        const std::int64_t ez = Wz - land[i].point.z;
        d2[i] = ex * ex + ez * ez;
    }
    const std::array<double, 9> w = soft_cell_weights(d2, 1024.0);
    double sea_weight = 0.0;
    for (std::size_t i = 0; i < 9; ++i)
        if (land[i].kind == LandKind::Sea) sea_weight += w[i];
    double island_bump = 0.0;
    // Without sea nearby the bump would be multiplied by zero, so the island table is neither
    // built nor read.
    if (sea_weight > 0.0) {
        const CellTable<IslandCell>& table = island_table(layout);
        const std::int64_t icx = fdiv(Wx, ISLAND_CELL);
        const std::int64_t icz = fdiv(Wz, ISLAND_CELL);
        for (std::size_t i = 0; i < 9; ++i) {
            const std::int64_t cx = icx + NEIGHBOURS_3X3[i][0];
            const std::int64_t cz = icz + NEIGHBOURS_3X3[i][1];
            const IslandCell* t = table.find(cx, cz);
            const IslandCell cell = t != nullptr ? *t : island_cell_at(s, cx, cz);
            if (!cell.active) continue;
            const std::int64_t ex = Wx - cell.point.x;
            const std::int64_t ez = Wz - cell.point.z;
            const std::int64_t dd = ex * ex + ez * ez;
            if (dd >= cell.radius_sq) continue;
            const double t1 = 1.0 - static_cast<double>(dd) / static_cast<double>(cell.radius_sq);
            // The strongest island wins instead of a sum, so overlapping islands stay within 0.9.
            // Halfway out from the centre t1 is 0.75 and the bump about 0.506. At full sea weight
            // a centre reaches -0.8 + 0.9 = 0.1 before the noise term.
            island_bump = max_of(island_bump, 0.9 * (t1 * t1));
        }
    }
    double base = 0.0;
    for (std::size_t i = 0; i < 9; ++i) base += w[i] * LAND_BASE[static_cast<std::size_t>(land[i].kind)];

    V5Sample out;
    out.continental = base + 0.35 * c + sea_weight * island_bump;
    // Assigns just the TerrainFields part of the sample; the other fields are set one by one
    // around it.
    static_cast<TerrainFields&>(out) = terrain_stage(layout, x, z, Wx, Wz, out.continental);
    const ClimateBands b = v5_climate_bands(layout.frame, x, z);
    out.temp_b = b.temp_b;
    out.moist_b = b.moist_b;
    out.temp_a = b.temp_a;
    out.moist_a = b.moist_a;
    const double fx = static_cast<double>(x);
    const double fz = static_cast<double>(z);
    out.relief = rotated_fbm(s, layout.relief_octaves, fx, fz);
    // The ridges follow half of the land warp, while the relief above uses the plain position.
    out.ridge = rotated_fbm(s, layout.ridge_octaves, fx + 0.5 * wx, fz + 0.5 * wz);
    out.sink = 0.0;
    return out;
}

}  // namespace voxel_core::worldgen::v5
