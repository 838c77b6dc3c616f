/*
 * Places structures and turns them into block stamps. Each 544-block cell gets one hashed
 * candidate per template; structure_sites drops those that miss the area, crowd a lower-numbered
 * candidate, stand on unfit ground or rise too high, and sets base_y on the rest. structure_stamps
 * then clips the accepted sites to one chunk column and emits their foundations and rotated
 * template blocks. Candidates depend on nothing but seed, cell and template, so neighbouring chunk
 * columns agree on a shared site as long as the site column source answers them alike.
 */
#include "voxel_core/worldgen/structures.hpp"

#include <algorithm>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/blueprint.hpp"
#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/v3.hpp"

namespace voxel_core::worldgen {
namespace {

// Keeps the low 32 bits, so a corner past the end of the block range wraps to the other end.
std::int32_t wrap_i32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Footprint edges in 64 bits: a site of the last cells of the block range reaches past its end.
std::int64_t end_x(const StructureSite& s) { return std::int64_t{s.x} + s.size_x; }
// Exclusive, like end_x: the first column past the footprint.
std::int64_t end_z(const StructureSite& s) { return std::int64_t{s.z} + s.size_z; }

// True when the footprints overlap or lie less than two columns apart on both axes. With e
// covering x 0 to 6, an s starting at x = 8 is too close and one at x = 9 is not.
bool clashes(const StructureSite& e, const StructureSite& s) {
    return std::int64_t{e.x} - 2 < end_x(s) && std::int64_t{e.z} - 2 < end_z(s) && std::int64_t{s.z} - 2 < end_z(e) &&
           std::int64_t{s.x} - 2 < end_x(e);
}

bool column_passes(const SiteColumn& c) { return c.biome >= 3 && c.biome <= 6 && c.height >= 64; }

}  // namespace

std::optional<std::int32_t> site_test(const StructureSite& f, const SiteColumnFn& column) {
    std::int32_t hi = 0;
    std::int32_t lo = 0;
    bool first = true;
    // A coarse pass at every fourth column refuses most footprints early; the verdict is the full pass.
    for (int pass = 0; pass < 2; ++pass) {
        const std::int32_t step = pass == 0 ? 4 : 1;
        for (std::int32_t dz = 0; dz < f.size_z; dz += step) {
            for (std::int32_t dx = 0; dx < f.size_x; dx += step) {
                // Wrapping matches structure_candidate, whose corners wrap too.
                const SiteColumn c = column(wrap_add(f.x, dx), wrap_add(f.z, dz));
                if (!column_passes(c)) return std::nullopt;
                // The range carries over from the coarse pass, which does no harm because the full
                // pass visits those columns again.
                hi = first ? c.height : std::max(hi, c.height);
                lo = first ? c.height : std::min(lo, c.height);
                first = false;
                // Ground from 64 to 68 is accepted and returns 68; a single column at 69 refuses
                // the footprint.
                if (hi - lo > 4) return std::nullopt;
            }
        }
    }
    return hi;
}

StructureSite structure_candidate(std::uint64_t seed, std::int32_t cell_x, std::int32_t cell_z, std::uint8_t t) {
    const std::uint64_t salt = STRUCTURE_SALT + t;
    // Seed, cell_x, then salt and cell_z are mixed in turn. The salt fills the upper half of the
    // last word and cell_z the lower, so templates in one cell draw separate hashes. Any change
    // here moves the structures of existing seeds.
    const std::uint64_t h = base::splitmix64(base::splitmix64(base::splitmix64(seed) ^ low32(cell_x)) ^ ((salt << 32) | low32(cell_z)));
    StructureSite s;
    // A cell is 17 * 32 = 544 blocks; the corner lies 0 to 12 steps of 32 plus 0 to 31 blocks into
    // it, at most 415. Cell -1 therefore holds corners from -544 to -129. Footprints up to 127
    // wide stay in their cell and two columns clear of the next, which is why structure_sites
    // compares candidates of the same cell alone.
    s.x = wrap_i32(32 * (17 * static_cast<std::int64_t>(cell_x) + static_cast<std::int64_t>(h % 13)) +
                   static_cast<std::int64_t>((h >> 24) & 31));
    s.z = wrap_i32(32 * (17 * static_cast<std::int64_t>(cell_z) + static_cast<std::int64_t>((h >> 8) % 13)) +
                   static_cast<std::int64_t>((h >> 32) & 31));
    s.rotation = static_cast<std::uint8_t>((h >> 16) & 3);
    const Template& tp = structure_templates().at(t);
    // The low bit of the rotation: odd quarter turns swap width and depth.
    const bool turned = ((h >> 16) & 1) != 0;
    s.size_x = turned ? tp.depth : tp.width;
    s.size_z = turned ? tp.width : tp.depth;
    s.template_id = t;
    return s;
}

std::vector<StructureSite> structure_sites(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                           std::int32_t z1, const SiteColumnFn& column) {
    std::vector<StructureSite> out;
    // Cells must be found by rounding down, since block -1 belongs to cell -1 and not to cell 0.
    const std::int32_t cz0 = base::floor_div(z0, SITE_CELL);
    const std::int32_t cz1 = base::floor_div(z1, SITE_CELL);
    const std::int32_t cx0 = base::floor_div(x0, SITE_CELL);
    const std::int32_t cx1 = base::floor_div(x1, SITE_CELL);
    for (std::int32_t cz = cz0; cz <= cz1; ++cz) {
        for (std::int32_t cx = cx0; cx <= cx1; ++cx) {
            StructureSite cand[3];
            // All three are made before any is tested, because a later one is checked against the
            // earlier ones even when those miss the area.
            for (std::uint8_t t = 0; t < 3; ++t) cand[t] = structure_candidate(seed, cx, cz, t);
            for (std::uint8_t t = 0; t < 3; ++t) {
                StructureSite s = cand[t];
                const bool meets = s.x <= x1 && s.z <= z1 && x0 < end_x(s) && z0 < end_z(s);
                if (!meets) continue;
                bool clash = false;
                // A lower-numbered candidate claims its place even if its own ground is refused.
                // The verdict thus never depends on the queried area, and two chunk columns cannot
                // disagree about it.
                for (std::uint8_t e = 0; e < t; ++e) clash = clash || clashes(cand[e], s);
                if (clash) continue;
                const auto h = site_test(s, column);
                if (!h) continue;
                const Template& tp = structure_templates().at(t);
                // The highest ground plus the template height may reach 191 at most: ground 180
                // takes a template 11 high but not one 12 high.
                if (*h + tp.height > 191) continue;
                s.base_y = *h + 1;
                out.push_back(s);
            }
        }
    }
    return out;
}

// Sites that touch just the margin are returned as well; structure_stamps emits no blocks for
// them.
std::vector<StructureSite> chunk_column_sites(std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                              const SiteColumnFn& column) {
    // Past the last column the far edge would wrap round below the first, leaving no area at all.
    return structure_sites(seed, clamped_add(x0, -SITE_MARGIN), clamped_add(z0, -SITE_MARGIN),
                           clamped_add(x0, CHUNK_SIZE - 1 + SITE_MARGIN), clamped_add(z0, CHUNK_SIZE - 1 + SITE_MARGIN), column);
}

SiteColumnFn v3_site_column(std::uint64_t seed) {
    // The seed is captured by value, so the returned function may outlive this call.
    return [seed](std::int32_t x, std::int32_t z) {
        const V3Column c = v3_column_height(seed, x, z);
        return SiteColumn{c.height, static_cast<std::uint8_t>(c.biome)};
    };
}

std::vector<BlockStamp> structure_stamps(const std::vector<StructureSite>& sites, std::int32_t x0, std::int32_t z0,
                                         const std::array<std::int16_t, CHUNK_COLUMNS>& top) {
    std::vector<BlockStamp> out;
    // In 64 bits: the footprint of a site at the end of the block range reaches past it.
    auto inside = [&](std::int64_t x, std::int64_t z) {
        const std::int64_t lx = x - x0;
        const std::int64_t lz = z - z0;
        return lx >= 0 && lx < CHUNK_SIZE && lz >= 0 && lz < CHUNK_SIZE;
    };
    for (const StructureSite& s : sites) {
        const std::int32_t n = s.size_x * s.size_z;
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int64_t x = std::int64_t{s.x} + i % s.size_x;
            const std::int64_t z = std::int64_t{s.z} + i / s.size_x;
            // Must come before the lookup in top, whose index takes unsigned offsets within the
            // chunk column.
            if (!inside(x, z)) continue;
            const std::int32_t g = top[column_index(static_cast<std::uint32_t>(x - x0), static_cast<std::uint32_t>(z - z0))];
            // Fills from above the local ground up to the site's highest ground. With base_y 69
            // and ground 65 it stamps 66, 67 and 68; where the ground is already 68 it stamps
            // nothing.
            for (std::int32_t y = g + 1; y <= s.base_y - 1; ++y)
                out.push_back({static_cast<std::int32_t>(x), y, static_cast<std::int32_t>(z), block::COBBLESTONE});
        }
        const Template& tp = structure_templates().at(s.template_id);
        for (const TemplateCell& c : tp.cells) {
            std::int32_t rx = c.x;
            std::int32_t rz = c.z;
            // Turns the cell within the template and shifts it back to start at 0, matching the
            // swapped sizes from structure_candidate. For width 5 and depth 7, cell (0, 0) goes to
            // (6, 0), (4, 6) and (0, 4) under rotations 1, 2 and 3.
            switch (s.rotation) {
                case 1: rx = tp.depth - 1 - c.z; rz = c.x; break;
                case 2: rx = tp.width - 1 - c.x; rz = tp.depth - 1 - c.z; break;
                case 3: rx = c.z; rz = tp.width - 1 - c.x; break;
                default: break;
            }
            const std::int64_t x = std::int64_t{s.x} + rx;
            const std::int64_t z = std::int64_t{s.z} + rz;
            if (inside(x, z)) out.push_back({static_cast<std::int32_t>(x), s.base_y + c.y, static_cast<std::int32_t>(z), c.block});
        }
    }
    return out;
}

}  // namespace voxel_core::worldgen
