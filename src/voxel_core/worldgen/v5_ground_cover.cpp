/*
 * Places small items on the ground: fallen logs, bushes, boulders and driftwood. A hash of seed
 * and column decides whether a column is a candidate and fixes the item's kind, direction and
 * claimed cells; cover_item then checks rival claims, habitat and site before it builds the block
 * stamps. cover_items runs this for the origins whose items can touch a chunk, and ground_cover
 * keeps the blocks that fall inside it. Since claims come from the hash alone, a column is settled
 * without knowing which other items were really placed.
 */
#include "voxel_core/worldgen/v5_ground_cover.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/trees.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_column_plan.hpp"
#include "voxel_core/worldgen/v5_columns.hpp"
#include "voxel_core/worldgen/v5_tree_climate.hpp"

namespace voxel_core::worldgen::v5 {
namespace {

constexpr std::uint64_t COVER_TAG = 0xE7;
// The limits cut u into consecutive bands: logs below 1/300, bushes up to 0.01333, boulders up to
// 0.01383 and driftwood up to this limit. About 1.9 % of columns are candidates. They must stay in
// ascending order, because kind() and cover_item test them from the lowest up.
constexpr double CANDIDATE_BELOW = 0.018833333333333334;
constexpr double LOG_BELOW = 1.0 / 300.0;
constexpr double BUSH_EITHER_BELOW = 0.007333333333333334;
constexpr double BUSH_SCRUB_BELOW = 0.013333333333333334;
constexpr double BOULDER_BELOW = 0.013833333333333335;

// The low 32 bits of h become u, while the choices of length, direction and shape read bits from
// 32 up, so they don't depend on the band. kind() has a meaning only when candidate() is true,
// since it calls anything past the boulder band driftwood.
struct CoverHash {
    std::uint64_t h = 0;
    double u = 1.0;

    bool candidate() const { return u < CANDIDATE_BELOW; }
    bool bit(unsigned n) const { return ((h >> n) & 1U) != 0; }
    bool along_z() const { return bit(33); }
    std::uint32_t q() const { return static_cast<std::uint32_t>((h >> 36) % 3); }
    CoverKind kind() const {
        if (u < LOG_BELOW) return CoverKind::FallenLog;
        if (u < BUSH_SCRUB_BELOW) return CoverKind::Bush;
        if (u < BOULDER_BELOW) return CoverKind::Boulder;
        return CoverKind::Driftwood;
    }
    // Cells the item claims along its direction, from the hash alone.
    std::int32_t reserved() const {
        // These counts must match the furthest block cover_item may place for the kind. The
        // largest is 4, which is why searches for rival claims look back 3 cells.
        switch (kind()) {
            case CoverKind::FallenLog: return 3 + (bit(32) ? 1 : 0);
            case CoverKind::Bush: return 1 + (bit(34) ? 1 : 0);
            case CoverKind::Boulder: return q() == 2 ? 2 : 1;
            case CoverKind::Driftwood: return 1;
        }
        return 1;
    }
};

// Whether v + d still names a block: the world does not run on across the ends of the i32 range.
constexpr bool in_range(std::int32_t v, std::int64_t d) {
    const std::int64_t sum = std::int64_t{v} + d;
    return sum >= std::numeric_limits<std::int32_t>::min() && sum <= std::numeric_limits<std::int32_t>::max();
}

CoverHash cover_hash(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    CoverHash c;
    c.h = cover_column_hash(seed, x, z);
    c.u = static_cast<double>(c.h & 0xffffffffULL) * 0x1.0p-32;
    return c;
}

// The habitat bits an item of the band of u may ask a column for.
std::uint8_t class_habitats(std::uint64_t seed, const V5Sample& s, Biome biome, std::int32_t y0, std::int32_t x,
                            std::int32_t z) {
    const double t = s.temp_a + s.temp_b;
    const double m = s.moist_a + s.moist_b;
    // Height counts here, not just climate: a column with t = 0 at y0 = 170 lapses to -0.702 and
    // gets no cover.
    if (cover_lapsed(t, y0) < -0.7) return 0;
    int cls = 10;
    switch (biome) {
        case Biome::Ocean:
        case Biome::RiverBank:
        case Biome::Mountains: cls = 10; break;
        case Biome::Shore: cls = (y0 >= 69 || t < 0.2) ? 10 : 8; break;
        case Biome::Desert: cls = 7; break;
        default:
            // Columns with t below -0.6 end in class 9 whatever their moisture, and like classes
            // 7, 8 and 10 it yields no habitat.
            if (m >= -0.05 || t < -0.6) cls = t < -0.6 ? 9 : 4;
            else if (m >= -0.4) cls = 5;
            else cls = t < 0.2 ? 10 : 6;
            break;
    }
    switch (cls) {
        case 4: {
            const double n = value_noise_2d(seed, 230, x, z, 64);
            if (n >= 0.45) return HABITAT_WOODLAND;
            // Between 0.3 and 0.45 both bits are set, so logs and bushes mix in a fringe around
            // the woodland.
            if (n >= 0.3) return HABITAT_WOODLAND | HABITAT_SCRUB;
            return 0;
        }
        case 5: return HABITAT_SCRUB;
        case 6: return HABITAT_DRY_GRASS;
        default: return 0;
    }
}

// Bundles the inputs of the site checks. It holds references only, so it must not outlive the call
// that built it.
struct CoverSite {
    V5Layout& layout;
    std::uint64_t seed;
    const std::vector<StructureSite>& structures;
    const NearWaterFn& near_water;

    std::int32_t height(std::int32_t x, std::int32_t z) const {
        return climate_column_height(layout, seed, x, z).height;
    }
    bool tree(std::int32_t x, std::int32_t z) const {
        // Trees are never built on columns near water, so the tree answer is vetoed there too.
        return tree_at_column(layout, seed, structures, x, z, near_water);
    }
    bool by_structure(std::int32_t x, std::int32_t z) const {
        return std::any_of(structures.begin(), structures.end(),
                           [&](const StructureSite& f) { return in_footprint(f, x, z, 1); });
    }
    bool neighbours_below(std::int32_t x, std::int32_t z, std::int32_t w) const {
        // A neighbour may stand at most 4 blocks above w: with w = 70, one at 74 passes and one at
        // 75 rejects the site.
        return height(x + 1, z) < w + 5 && height(x - 1, z) < w + 5 && height(x, z + 1) < w + 5 &&
               height(x, z - 1) < w + 5;
    }
    // The shared site rule of an origin and of every further block.
    bool fits(std::int32_t x, std::int32_t z, Biome biome, std::int32_t w) const {
        if (biome == Biome::Ocean || biome == Biome::RiverBank) return false;
        if (near_water && near_water(x, z)) return false;
        if (by_structure(x, z)) return false;
        if (tree(x, z)) return false;
        return neighbours_below(x, z, w);
    }
    // A further block on (x, z) at the origin's surface w.
    bool extends(std::int32_t x, std::int32_t z, std::int32_t dx, std::int32_t dz, std::int32_t w) const {
        // Must come before the additions, which would overflow at the end of the range.
        if (!in_range(x, dx) || !in_range(z, dz)) return false;
        x += dx;
        z += dz;
        const V5ColumnHeight c = climate_column_height(layout, seed, x, z);
        // Equal height keeps the item level, and the further column is judged by its own biome,
        // not the origin's.
        return c.height == w && fits(x, z, c.biome, w);
    }
    bool tree_in_square(std::int32_t x, std::int32_t z) const {
        for (std::int32_t dz = -3; dz <= 3; ++dz)
            for (std::int32_t dx = -3; dx <= 3; ++dx)
                if (tree(x + dx, z + dz)) return true;
        return false;
    }
};

// Cells 1.. of the item must be free of other candidates, and no earlier candidate may reach any.
bool cells_free(std::uint64_t seed, std::int32_t x, std::int32_t z, std::int32_t dx, std::int32_t dz, std::int32_t n) {
    // Cell 0 is the origin, so only its reach test applies. When one candidate claims another's
    // origin or their claims cross, both find the conflict and both are dropped, so the outcome
    // doesn't depend on which is looked at first. A rival blocks even if its own habitat or site
    // checks would later refuse it.
    for (std::int32_t i = 0; i < n; ++i) {
        if (!in_range(x, i * dx) || !in_range(z, i * dz)) break;  // past the end nothing claims a cell
        const std::int32_t cx = x + i * dx;
        const std::int32_t cz = z + i * dz;
        if (i > 0 && cover_hash(seed, cx, cz).candidate()) return false;
        for (std::int32_t a = 1; a <= 3; ++a)
            if (cover_item_reaches(cx, cz, seed, x, z, a)) return false;
    }
    return true;
}

// The item of candidate (x, z), when it is placed.
std::optional<CoverItem> cover_item(const CoverSite& site, std::int32_t x, std::int32_t z, const CoverHash& ch) {
    const std::uint64_t seed = site.seed;
    const CoverKind kind = ch.kind();
    const std::int32_t dx = ch.along_z() ? 0 : 1;
    const std::int32_t dz = ch.along_z() ? 1 : 0;
    if (!cells_free(seed, x, z, dx, dz, ch.reserved())) return std::nullopt;

    const V5ColumnHeight col = climate_column_height(site.layout, seed, x, z);
    const V5Sample& s = col.sample;
    const std::int32_t y0 = floor_to_i32(v5_ground_level(s));
    // need holds the habitats the band accepts and have those the column offers; one shared bit is
    // enough. A bush with u = 0.005 accepts scrub or dry grass, one with u = 0.01 only scrub.
    std::uint8_t need = 0;
    std::uint8_t have = 0;
    if (ch.u < LOG_BELOW) need = HABITAT_WOODLAND;
    else if (ch.u < BUSH_EITHER_BELOW) need = HABITAT_SCRUB | HABITAT_DRY_GRASS;
    else if (ch.u < BUSH_SCRUB_BELOW) need = HABITAT_SCRUB;
    if (need != 0) {
        have = class_habitats(seed, s, col.biome, y0, x, z);
    } else if (kind == CoverKind::Boulder) {
        need = HABITAT_STEEP;
        const double slope = v5_grid_slope(site.layout, x, z);
        if (s.relief_gain >= 0.9 && slope >= 0.3 && slope <= 1.0) have = HABITAT_STEEP;
    } else {
        need = HABITAT_BEACH;
        if (col.biome == Biome::Shore && y0 >= 63 && y0 <= 65) have = HABITAT_BEACH;
    }
    if ((have & need) == 0) return std::nullopt;

    const std::int32_t w = col.height;
    if (w < 63) return std::nullopt;
    if (!site.fits(x, z, col.biome, w)) return std::nullopt;

    CoverItem item;
    item.x = x;
    item.z = z;
    // Records the accepted mask rather than the habitat found, so a bush of the lower band carries
    // both bits.
    item.habitat = need;
    item.kind = kind;
    auto put = [&item](std::int32_t bx, std::int32_t by, std::int32_t bz, std::uint16_t id) {
        // There is no bounds check, so stamps needs room for 4 entries, the length of the longest
        // log.
        item.stamps[item.count++] = BlockStamp{bx, by, bz, id};
    };
    switch (kind) {
        case CoverKind::Driftwood: put(x, w + 1, z, block::LOG); break;
        case CoverKind::Bush: {
            const double t = s.temp_a + s.temp_b;
            const double m = s.moist_a + s.moist_b;
            const std::uint16_t leaf = (t >= 0.2 && m < -0.05) ? block::LEAVES_DRY : block::LEAVES;
            put(x, w + 1, z, leaf);
            // If the second column doesn't fit, the bush stays a single block, though its claim
            // still covered two cells.
            if (ch.bit(34) && site.extends(x, z, dx, dz, w)) put(x + dx, w + 1, z + dz, leaf);
            break;
        }
        case CoverKind::Boulder: {
            const std::uint16_t rock = cover_rock(seed, x, z, w);
            put(x, w + 1, z, rock);
            if (ch.q() == 0) break;
            // The upper block is left out when a tree stands in the 7 by 7 columns around the
            // origin. The side block for q() == 2 doesn't depend on it.
            if (!site.tree_in_square(x, z)) put(x, w + 2, z, rock);
            if (ch.q() == 2 && site.extends(x, z, dx, dz, w)) put(x + dx, w + 1, z + dz, rock);
            break;
        }
        case CoverKind::FallenLog: {
            put(x, w + 1, z, block::LOG);
            const std::int32_t last = 2 + (ch.bit(32) ? 1 : 0);
            // Stops at the first column that doesn't fit, so a log never has a gap. With bit 32
            // set and the column at k = 2 one block higher, two blocks remain.
            for (std::int32_t k = 1; k <= last && site.extends(x, z, k * dx, k * dz, w); ++k)
                put(x + k * dx, w + 1, z + k * dz, block::LOG);
            // A lone block is no fallen log, so the whole item is dropped.
            if (item.count < 2) return std::nullopt;
            break;
        }
    }
    return item;
}

}  // namespace

std::uint64_t cover_column_hash(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    // x and z enter in separate rounds, so swapping them changes the hash. The tag sits above the
    // 32 bits of z and can't overlap them.
    const std::uint64_t a = base::splitmix64(low32(x) ^ base::splitmix64(seed));
    return base::splitmix64(a ^ (low32(z) | (COVER_TAG << 32)));
}

double cover_lapsed(double temperature, std::int32_t y) {
    // Nothing is taken off up to y = 62; y = 162 costs 0.65. The 64-bit subtraction can't overflow
    // for very low y.
    return temperature - 0.0065 * static_cast<double>(std::max<std::int64_t>(std::int64_t{y} - 62, 0));
}

std::uint16_t cover_rock(std::uint64_t seed, std::int32_t x, std::int32_t z, std::int32_t y) {
    const double f = rock_noise(seed, x, z);
    if (f > 0.35) return block::GRANITE;
    // From y = 110 up, low noise gives stone instead of sandstone.
    if (f < -0.35 && y < 110) return block::SANDSTONE;
    return block::STONE;
}

bool cover_item_reaches(std::int32_t cell_x, std::int32_t cell_z, std::uint64_t seed, std::int32_t origin_x,
                        std::int32_t origin_z, std::int32_t a) {
    const auto blocks = [&](std::int32_t x, std::int32_t z, bool along_z) {
        // The item being tested must not count as its own rival.
        if (x == origin_x && z == origin_z) return false;
        const CoverHash c = cover_hash(seed, x, z);
        // The cell at distance a is claimed when the count is above a: a log of 3 cells covers
        // distances 1 and 2 but not 3.
        return c.candidate() && c.along_z() == along_z && c.reserved() > a;
    };
    return (in_range(cell_x, -a) && blocks(cell_x - a, cell_z, false)) ||
           (in_range(cell_z, -a) && blocks(cell_x, cell_z - a, true));
}

bool cover_block_fits(V5Layout& layout, std::uint64_t seed, const std::vector<StructureSite>& structures,
                      const NearWaterFn& near_water, std::int32_t x, std::int32_t z, std::uint8_t biome,
                      std::int32_t w) {
    // Applies the same site rule as the items use; biome must be the numeric value of a Biome.
    const CoverSite site{layout, seed, structures, near_water};
    return site.fits(x, z, static_cast<Biome>(biome), w);
}

std::vector<CoverItem> cover_items(V5Layout& layout, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                   const std::vector<StructureSite>& structures, const NearWaterFn& near_water) {
    const CoverSite site{layout, seed, structures, near_water};
    std::vector<CoverItem> out;
    // Offsets rather than coordinates bound the loops, so a chunk at the +x or +z end of the
    // block range still ends them (x0 + 31 is the largest coordinate there); at the -x or -z end
    // they start at the chunk, as no item stands across the end of the range.
    const std::int32_t first_x = in_range(x0, -3) ? -3 : 0;
    const std::int32_t first_z = in_range(z0, -3) ? -3 : 0;
    for (std::int32_t dz = first_z; dz <= 31; ++dz) {
        const std::int32_t z = z0 + dz;
        for (std::int32_t dx = first_x; dx <= 31; ++dx) {
            const std::int32_t x = x0 + dx;
            const CoverHash ch = cover_hash(seed, x, z);
            if (!ch.candidate()) continue;
            if (std::optional<CoverItem> item = cover_item(site, x, z, ch)) out.push_back(*item);
        }
    }
    return out;
}

std::vector<BlockStamp> ground_cover(V5Layout& layout, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                     const std::vector<StructureSite>& structures, const NearWaterFn& near_water) {
    std::vector<BlockStamp> out;
    for (const CoverItem& item : cover_items(layout, seed, x0, z0, structures, near_water)) {
        for (std::uint8_t i = 0; i < item.count; ++i) {
            const BlockStamp& b = item.stamps[i];
            // Trims by column only, not by height, so an item across a chunk border is split and
            // each chunk keeps the blocks over its own columns.
            if (b.x - x0 >= 0 && b.x - x0 <= 31 && b.z - z0 >= 0 && b.z - z0 <= 31) out.push_back(b);
        }
    }
    return out;
}

}  // namespace voxel_core::worldgen::v5
