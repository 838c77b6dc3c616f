/*
 * Dresses a carved chunk in three passes over the same block array: ores, then cave floors and
 * ceilings, then glowing or hot clusters. The order matters, because a pass replaces just its
 * listed host blocks and therefore sees what earlier passes left behind. Random choices come from
 * hashes of the seed and of world or chunk coordinates, so a chunk can be built in any order
 * relative to its neighbours. Ore veins cross chunk borders by being recomputed in each chunk they
 * may reach, while the clusters stay within one chunk.
 */
#include "voxel_core/worldgen/v5_decorate.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/hash.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

std::uint64_t mix64(std::uint64_t v) { return base::splitmix64(v); }

// (h >> 11) 2^-53 of an already mixed word.
double unit_of(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

std::uint64_t pack(std::int32_t a, std::int32_t b) { return low32(a) | (low32(b) << 32); }

// Returns the mix of the current state and advances afterwards, so the first output for a start
// value h is mix64(h) and not h itself. place_emitters relies on this when it uses h for the
// chance roll and then starts a stream from it.
struct Stream {
    std::uint64_t state;
    std::uint64_t next() {
        const std::uint64_t r = mix64(state);
        state += base::SPLITMIX64_GAMMA;
        return r;
    }
};

// The first host_count entries of hosts are valid and the rest is zero padding that is_host never
// reads. count is the expected number of veins per chunk at the peak height, and it falls in a
// straight line to zero at y_min and y_max.
struct OreRow {
    std::uint16_t block;
    std::array<std::uint16_t, 4> hosts;
    std::size_t host_count;
    std::int32_t y_min, y_max, peak;
    double count;
    std::uint32_t vein_min, vein_max;
    double exposed_drop;
};

// The row index goes into the hashes as r + 50, so reordering or inserting rows moves the ores of
// existing seeds. place_ores_v5 and its loop bound also depend on there being six rows.
constexpr std::array<OreRow, 6> ORES = {{
    {block::COAL_ORE, {block::STONE, block::GRANITE, block::SANDSTONE, block::RED_SANDSTONE}, 4, 0, 140, 60, 8.0, 6, 14, 0.5},
    {block::COPPER_ORE, {block::STONE, block::GRANITE, 0, 0}, 2, -16, 96, 40, 5.0, 4, 10, 0.5},
    {block::IRON_ORE, {block::STONE, block::GRANITE, block::DEEPSLATE, block::TUFF}, 4, -56, 72, 8, 6.0, 4, 9, 0.5},
    {block::GOLD_ORE, {block::DEEPSLATE, block::TUFF, 0, 0}, 2, -60, 16, -30, 2.0, 3, 7, 0.7},
    {block::DIAMOND_ORE, {block::DEEPSLATE, 0, 0, 0}, 1, -60, -24, -60, 1.5, 1, 5, 0.8},
    {block::IRON_ORE, {block::DEEPSLATE, block::STONE, 0, 0}, 2, -40, 0, -20, 0.12, 24, 40, 0.7},
}};

struct EmitterRow {
    std::uint16_t block;
    std::array<std::uint16_t, 5> hosts;
    std::size_t host_count;
    double chance;
    std::uint32_t cells_min, cells_max;
    std::int32_t y_min, y_max;
    std::uint64_t salt;
    bool air_above;
};

// Salts 56 and 57 follow the 50 to 55 used by the ore rows, and decorate_caves takes 58 to 60,
// which keeps their hash inputs apart. A new row needs a value outside these.
constexpr std::array<EmitterRow, 2> EMITTERS = {{
    {block::GLOW_CRYSTAL, {block::STONE, block::GRANITE, block::DEEPSLATE, block::TUFF, block::SANDSTONE}, 5, 1.0 / 26.0, 3,
     8, -60, -36, 56, false},
    {block::MAGMA, {block::DEEPSLATE, block::TUFF, 0, 0, 0}, 2, 1.0 / 12.0, 3, 10, -64, -51, 57, true},
}};

// Indexed by neighbour offset + 1: the last four local positions for the neighbour below on an
// axis, all 32 for the chunk itself, and the first four for the neighbour above.
constexpr std::array<std::uint32_t, 3> BORDER = {0xF0000000u, 0xFFFFFFFFu, 0x0000000Fu};

// +x, -x, +y, -y, +z, -z.

template <std::size_t N>
bool is_host(const std::array<std::uint16_t, N>& hosts, std::size_t count, std::uint16_t b) {
    for (std::size_t i = 0; i < count; ++i)
        if (hosts[i] == b) return true;
    return false;
}

bool decoration_host(std::uint16_t b) {
    return b == block::STONE || b == block::DEEPSLATE || b == block::SANDSTONE || b == block::GRANITE || b == block::TUFF;
}

std::size_t idx(std::int32_t x, std::int32_t y, std::int32_t z) {
    return cell_index(x, y, z);
}

bool inside(std::int32_t x, std::int32_t y, std::int32_t z) {
    return x >= 0 && x < CHUNK_SIZE && y >= 0 && y < CHUNK_SIZE && z >= 0 && z < CHUNK_SIZE;
}

}  // namespace

// A vein strays at most 4 blocks from its start, so a start further from the shared border cannot
// reach this chunk. From the neighbour at offset -1, local 28 reaches 32, which is position 0
// here, while 27 stops at 31. The offset must be -1, 0 or 1 and local below 32.
bool ore_border_allows(std::int32_t offset, std::uint32_t local) {
    return ((BORDER[static_cast<std::size_t>(offset + 1)] >> local) & 1U) != 0;
}

// Grows a vein by a random walk inside a 9 x 9 x 9 cube around the start. The stream is keyed by
// the chunk that owns the start and the try number i, not by the chunk being filled, so each chunk
// the vein touches gets the same cells in the same order. The step limit of 16 per wanted cell
// ends walks that keep revisiting cells, so the list may be shorter than s.
std::vector<OreVeinCell> ore_vein(std::uint64_t seed, std::uint32_t r, std::int32_t nx, std::int32_t ny, std::int32_t nz,
                                  std::uint32_t i, OreVeinCell at) {
    const OreRow& row = ORES[r];
    const std::uint64_t k = std::uint64_t{r + 50} << 32;
    Stream v{mix64((k | low32(nz)) ^ mix64(pack(nx, ny) ^ mix64((std::uint64_t{i} | (std::uint64_t{1} << 32)) ^ seed)))};
    const std::uint32_t s = row.vein_min + static_cast<std::uint32_t>(v.next() % (row.vein_max - row.vein_min + 1));
    std::vector<OreVeinCell> list{at};
    if (s < 2) return list;
    std::array<bool, 729> visited{};
    std::array<std::int32_t, 3> o{0, 0, 0};
    // Maps offsets of -4..4 on each axis to 0..728, the size of visited, so positions must be kept
    // in the cube before they are looked up.
    const auto slot = [](const std::array<std::int32_t, 3>& p) {
        return static_cast<std::size_t>((p[0] + 4) + 9 * (p[1] + 4) + 81 * (p[2] + 4));
    };
    visited[slot(o)] = true;
    std::uint32_t steps = 0;
    while (list.size() < s && list.size() < 40 && steps < 16 * s) {
        const std::uint64_t d = v.next();
        // One 64-bit draw holds 21 groups of three bits. Values 6 and 7 are skipped instead of
        // being folded back, which keeps the six directions equally likely, and they do not count
        // as steps.
        for (std::uint32_t gi = 0; gi < 21 && list.size() < s && steps < 16 * s; ++gi) {
            const std::uint32_t g = static_cast<std::uint32_t>((d >> (3 * gi)) & 7U);
            if (g >= 6) continue;
            ++steps;
            std::array<std::int32_t, 3> p{o[0] + FACE_STEPS[g][0], o[1] + FACE_STEPS[g][1], o[2] + FACE_STEPS[g][2]};
            // A step that would leave the cube is turned round: from offset 4, a move to 5 becomes
            // a move to 3.
            if (std::abs(p[0]) > 4 || std::abs(p[1]) > 4 || std::abs(p[2]) > 4)
                p = {o[0] - FACE_STEPS[g][0], o[1] - FACE_STEPS[g][1], o[2] - FACE_STEPS[g][2]};
            // The walk moves on even through cells it has already listed, so each new cell touches
            // an earlier one and the vein stays connected.
            o = p;
            if (visited[slot(o)]) continue;
            visited[slot(o)] = true;
            list.push_back({at.x + o[0], at.y + o[1], at.z + o[2]});
            if (list.size() >= 40) break;
        }
    }
    return list;
}

// Neighbours outside the chunk are ignored, because their blocks are not at hand. An ore cell on
// the chunk's face therefore counts as covered when its one open side lies in the next chunk.
bool ore_exposed(std::span<const std::uint16_t> blocks, std::int32_t x, std::int32_t y, std::int32_t z) {
    constexpr std::array<std::array<std::int32_t, 3>, 6> order = {{{-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}}};
    for (const auto& d : order) {
        const std::int32_t a = x + d[0], b = y + d[1], c = z + d[2];
        if (inside(a, b, c) && !block_is_solid(blocks[idx(a, b, c)])) return true;
    }
    return false;
}

void place_ores_v5(std::uint64_t seed, std::int32_t cx, std::int32_t cy, std::int32_t cz, std::vector<std::uint16_t>& blocks) {
    const std::uint64_t h0 = mix64(seed);
    const std::uint64_t h1 = mix64(seed ^ (std::uint64_t{1} << 32));
    const std::int64_t bottom = std::int64_t{cy} * CHUNK_SIZE;
    // Rows run from last to first. Ore blocks are not in the host lists, so where veins overlap
    // the later row keeps the cell.
    for (std::uint32_t r = 6; r-- > 0;) {
        const OreRow& row = ORES[r];
        // Quick exit for the row, with its height range widened by the 4 blocks a vein can stray.
        if (!(row.y_min - 4 < bottom + CHUNK_SIZE && row.y_max + 4 >= bottom)) continue;
        const auto n = static_cast<std::uint32_t>(std::ceil(row.count));
        if (n == 0) continue;
        const std::uint64_t k = std::uint64_t{r + 50} << 32;
        for (std::int32_t h = 0; h < 27; ++h) {
            const std::int32_t dx = h % 3 - 1, dy = (h / 3) % 3 - 1, dz = h / 9 - 1;
            const std::int32_t nx = wrap_add(cx, dx), ny = wrap_add(cy, dy), nz = wrap_add(cz, dz);
            const std::int64_t nb = std::int64_t{ny} * CHUNK_SIZE;
            if (!(row.y_max >= nb && row.y_min < nb + CHUNK_SIZE)) continue;
            Stream st{mix64((k | low32(nz)) ^ mix64(pack(nx, ny) ^ h1))};
            std::uint64_t draw = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                // Two tries share one 64-bit draw, the even one taking the low half and the odd
                // one the high half. The draw must happen before the skips below, or a skipped try
                // would shift the numbers of the tries after it.
                if ((i & 1U) == 0) draw = st.next();
                const std::uint32_t t = (i & 1U) == 0 ? static_cast<std::uint32_t>(draw) : static_cast<std::uint32_t>(draw >> 32);
                // Splits the 32 bits into 5 each for x, y and z and leaves 17 for the density
                // roll.
                const std::uint32_t x = t & 31U, yl = (t >> 5) & 31U, z = (t >> 10) & 31U, q = t >> 15;
                if (!ore_border_allows(dx, x) || !ore_border_allows(dz, z)) continue;
                // Clamping pulls starts outside the row's range to its edge: for gold, with a
                // lowest height of -60, a start at -63 moves to -60. The vertical border test
                // follows this line because it needs the final height.
                const std::int64_t y = std::clamp<std::int64_t>(nb + yl, row.y_min, row.y_max);
                if (!(bottom - 4 <= y && y < bottom + 36)) continue;
                const std::int64_t w = y < row.peak ? row.peak - row.y_min : row.y_max - row.peak;
                // Falls off linearly on either side of the peak, and a side of zero width uses the
                // full count to avoid dividing by zero. For copper at y = 68 the distance 28 over
                // a width of 56 gives a = 2.5.
                const double a = w == 0 ? row.count
                                        : (1.0 - static_cast<double>(std::abs(y - row.peak)) / static_cast<double>(w)) * row.count;
                // The scaled q is spread evenly over 0 to n, so a try succeeds with chance a / n.
                // With n = 5 and a = 2.5 half of the tries pass; the large iron row has n = 1 and
                // a count of 0.12, so at most 12 in 100 do.
                if (a <= static_cast<double>(q) * 0x1.0p-17 * static_cast<double>(n)) continue;
                const OreVeinCell at{static_cast<std::int32_t>(std::int64_t{nx} * CHUNK_SIZE + x), static_cast<std::int32_t>(y),
                                     static_cast<std::int32_t>(std::int64_t{nz} * CHUNK_SIZE + z)};
                for (const OreVeinCell& c : ore_vein(seed, r, nx, ny, nz, i, at)) {
                    const std::int64_t lx = std::int64_t{c.x} - std::int64_t{cx} * CHUNK_SIZE;
                    const std::int64_t ly = std::int64_t{c.y} - bottom;
                    const std::int64_t lz = std::int64_t{c.z} - std::int64_t{cz} * CHUNK_SIZE;
                    // Cells in other chunks are dropped here, since those chunks compute the same
                    // vein and place their own part.
                    if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE || lz < 0 || lz >= CHUNK_SIZE) continue;
                    const auto bx = static_cast<std::int32_t>(lx), by = static_cast<std::int32_t>(ly), bz = static_cast<std::int32_t>(lz);
                    std::uint16_t& b = blocks[idx(bx, by, bz)];
                    if (!is_host(row.hosts, row.host_count, b)) continue;
                    // The roll is keyed by the row and the world position of the cell, so exposed
                    // cells are thinned one by one and not as whole veins.
                    if (ore_exposed(blocks, bx, by, bz) &&
                        unit_of(mix64((k | low32(c.z)) ^ mix64(pack(c.x, c.y) ^ h0))) < row.exposed_drop)
                        continue;
                    b = row.block;
                }
            }
        }
    }
}

// Requires local coordinates inside the chunk and a place at least 3 blocks below the column's
// top. Rows with air_above need air directly on top, which rules out y = 31 as that neighbour is
// in the next chunk.
bool emitter_site_ok(std::span<const std::uint16_t> blocks, const std::array<std::int16_t, CHUNK_COLUMNS>& top,
                     std::int32_t bottom, std::uint32_t kind, std::int32_t x, std::int32_t y, std::int32_t z) {
    const EmitterRow& e = EMITTERS[kind];
    const std::int64_t wy = std::int64_t{bottom} + y;
    if (wy < e.y_min || wy > e.y_max || wy > std::int64_t{top[column_index(x, z)]} - 3) return false;
    if (!is_host(e.hosts, e.host_count, blocks[idx(x, y, z)])) return false;
    if (e.air_above) return y <= 30 && blocks[idx(x, y + 1, z)] == block::AIR;
    // The cell above is left out, so air overhead alone does not qualify a site for this kind.
    constexpr std::array<std::array<std::int32_t, 3>, 5> around = {{{0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}}};
    for (const auto& d : around) {
        const std::int32_t a = x + d[0], b = y + d[1], c = z + d[2];
        if (inside(a, b, c) && blocks[idx(a, b, c)] == block::AIR) return true;
    }
    return false;
}

namespace {

// Starts beside the base cell (x, y, z), which it does not write, and stops at the chunk's edge or
// the first block that is not air. One hash serves twice: its high bits give the 5 percent chance
// and its low 16 bits the length. A low part of 7 gives 7 % 3 + 1 = 2 blocks.
void grow_drip(std::vector<std::uint16_t>& blocks, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
               std::uint64_t h59) {
    if (unit_of(h59) >= 0.05) return;
    const std::uint64_t m = (h59 & 0xFFFFU) % 3 + 1;
    std::int32_t py = y;
    for (std::uint64_t i = 0; i < m; ++i) {
        py += step;
        if (py < 0 || py >= CHUNK_SIZE || blocks[idx(x, py, z)] != block::AIR) return;
        blocks[idx(x, py, z)] = block::DRIPSTONE;
    }
}

// Finds uncarved cells next to carved ones: the first pass takes floors, with the opening above,
// and the second takes ceilings, with the opening below. The mask must hold a word for each column
// and plan.ext must be set, which decorate_chunk_v5 checks before calling. Openings are read from
// the mask and not from the blocks, so dripstone grown earlier does not change which cells count
// as floor or ceiling.
void decorate_caves(const ColumnPlan& plan, std::int32_t cx, std::int32_t cy, std::int32_t cz,
                    std::span<const std::uint32_t> mask, std::vector<std::uint16_t>& blocks, std::uint64_t h0) {
    const std::int64_t bottom = std::int64_t{cy} * CHUNK_SIZE;
    for (std::int32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        for (std::int32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
            const std::size_t col = column_index(lx, lz);
            const std::int64_t t = plan.top[col];
            const std::uint8_t cls = plan.ext->rock[col] & 3U;
            const std::uint32_t carved = mask[col];
            const std::int32_t x = static_cast<std::int32_t>(std::int64_t{cx} * CHUNK_SIZE + lx);
            const std::int32_t z = static_cast<std::int32_t>(std::int64_t{cz} * CHUNK_SIZE + lz);
            const auto is_carved = [carved](std::int32_t ly) { return ((carved >> ly) & 1U) != 0; };
            for (int pass = 0; pass < 2; ++pass) {
                const bool floor = pass == 0;
                for (std::int32_t ly = 0; ly < CHUNK_SIZE; ++ly) {
                    const std::int64_t wy = bottom + ly;
                    // Shallow rock is dressed just where the column has a class above 0, while
                    // from y = -21 down it is always a candidate.
                    if (wy > t - 3 || !(cls > 0 || wy <= -21) || is_carved(ly)) continue;
                    const std::int32_t other = floor ? ly + 1 : ly - 1;
                    // The opening has to be in this chunk, so a floor at ly = 31 and a ceiling at
                    // ly = 0 are left plain.
                    if (other < 0 || other >= CHUNK_SIZE || !is_carved(other)) continue;
                    std::uint16_t& b = blocks[idx(lx, ly, lz)];
                    // Moss, clay and dripstone are not hosts, so a ledge one block thick that
                    // changed in the floor pass is not changed again as a ceiling.
                    if (!decoration_host(b)) continue;
                    // Depth overrides the surface class, so deep cells get the tuff patches
                    // whatever their column's class is.
                    const std::uint32_t kind = wy <= -21 ? 3U : cls;
                    const std::int32_t y = static_cast<std::int32_t>(wy);
                    const std::uint64_t a = mix64(pack(x, y) ^ h0);
                    const std::uint64_t h58 = mix64(((std::uint64_t{58} << 32) | low32(z)) ^ a);
                    const std::uint64_t h59 = mix64(((std::uint64_t{59} << 32) | low32(z)) ^ a);
                    if (kind == 1) {
                        if (floor) b = unit_of(h58) < 0.85 ? block::MOSS : block::CLAY;
                        else if (unit_of(h58) < 0.4) b = block::MOSS;
                    } else if (kind == 2) {
                        b = block::DRIPSTONE;
                        grow_drip(blocks, lx, ly, lz, floor ? 1 : -1, h59);
                    } else if (kind == 3 && floor) {
                        // Patches on 4-block cells.
                        const std::uint64_t p = mix64(((std::uint64_t{60} << 32) | low32(z >> 2)) ^ mix64(pack(x >> 2, y >> 2) ^ h0));
                        if (unit_of(p) < 0.3) b = block::TUFF;
                    }
                }
            }
        }
    }
}

// Tries one cluster per row. A start site is searched for first, then the cluster grows in a list,
// and blocks are written at the end, so the site tests see the chunk unchanged by an unfinished
// cluster.
void place_emitters(const ColumnPlan& plan, std::int32_t cx, std::int32_t cy, std::int32_t cz,
                    std::vector<std::uint16_t>& blocks, std::uint64_t h0) {
    const std::int64_t bottom64 = std::int64_t{cy} * CHUNK_SIZE;
    if (bottom64 < -1000 || bottom64 > 1000) return;  // no emitter row reaches such heights
    const auto bottom = static_cast<std::int32_t>(bottom64);
    const std::uint64_t e0 = mix64(pack(cx, cy) ^ h0);
    std::uint32_t written = 0;
    for (std::uint32_t e = 0; e < 2; ++e) {
        const EmitterRow& row = EMITTERS[e];
        // Sites keep 3 blocks from the chunk's faces because a cluster spreads up to 3 blocks.
        // With bottom -64 the glow crystal row gives 4..28 and the magma row 3..13; in other
        // layers both rows come out empty.
        const std::int32_t lo = std::max(row.y_min - bottom, 3);
        const std::int32_t hi = std::min(row.y_max - bottom, 28);
        if (hi < lo) continue;
        const std::uint64_t h = mix64(((row.salt << 32) | low32(cz)) ^ e0);
        if (!(unit_of(h) < row.chance)) continue;
        Stream st{h};
        std::array<std::int32_t, 3> site{};
        bool found = false;
        for (int attempt = 0; attempt < 64 && !found; ++attempt) {
            const auto x = static_cast<std::int32_t>(3 + st.next() % 26);
            const auto y = static_cast<std::int32_t>(lo + static_cast<std::int64_t>(st.next() % static_cast<std::uint64_t>(hi - lo + 1)));
            const auto z = static_cast<std::int32_t>(3 + st.next() % 26);
            if (emitter_site_ok(blocks, plan.top, bottom, e, x, y, z)) {
                site = {x, y, z};
                found = true;
            }
        }
        if (!found) continue;
        const std::uint32_t k = row.cells_min + static_cast<std::uint32_t>(st.next() % (row.cells_max - row.cells_min + 1));
        std::vector<std::array<std::int32_t, 3>> list{site};
        for (std::uint32_t step = 0; step < 16 * k && list.size() < k; ++step) {
            const std::uint64_t j = st.next() & 0xFFFFFFFFULL;
            // Picking from the cells found so far and moving one face keeps the cluster connected.
            // The list grows below, so this reference must not be used after the push.
            const auto& from = list[static_cast<std::size_t>(j % list.size())];
            const auto& d = FACE_STEPS[static_cast<std::size_t>((j >> 16) % 6)];
            const std::array<std::int32_t, 3> c{from[0] + d[0], from[1] + d[1], from[2] + d[2]};
            const std::int32_t cheb = std::max({std::abs(c[0] - site[0]), std::abs(c[1] - site[1]), std::abs(c[2] - site[2])});
            if (cheb > 3) continue;
            // Same half of the chunk as the site on every axis (this also keeps the cell inside).
            const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
            // Values of 16 or more after the XOR mean that the upper half bit, or a higher one,
            // differs: a site at 14 may grow to 15 but not to 16, since 14 ^ 16 = 30.
            if (((u(c[0]) ^ u(site[0])) | (u(c[1]) ^ u(site[1]))) > 15 || (u(c[2]) ^ u(site[2])) >= 16) continue;
            if (std::find(list.begin(), list.end(), c) != list.end()) continue;
            if (!emitter_site_ok(blocks, plan.top, bottom, e, c[0], c[1], c[2])) continue;
            list.push_back(c);
            if (list.size() >= 10) break;
        }
        // A cluster that stayed below its minimum size is dropped whole and leaves no blocks
        // behind.
        if (list.size() >= row.cells_min && written + list.size() <= 24) {
            for (const auto& c : list) blocks[idx(c[0], c[1], c[2])] = row.block;
            written += static_cast<std::uint32_t>(list.size());
        }
    }
}

}  // namespace

void decorate_chunk_v5(const ColumnPlan& plan, std::int32_t cx, std::int32_t cy, std::int32_t cz,
                       std::span<const std::uint32_t> cave_mask, std::vector<std::uint16_t>& blocks) {
    const std::uint64_t h0 = mix64(plan.seed);
    place_ores_v5(plan.seed, cx, cy, cz, blocks);
    // An empty mask, as v5_cave_mask returns for uncarved layers, skips the cave pass. Running it
    // after the ores leaves ore in cave walls untouched, since ore is not a decoration host.
    if (cave_mask.size() == CHUNK_COLUMNS && plan.ext) decorate_caves(plan, cx, cy, cz, cave_mask, blocks, h0);
    place_emitters(plan, cx, cy, cz, blocks, h0);
}

}  // namespace voxel_core::worldgen::v5
