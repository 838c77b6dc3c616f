#include "voxel_core/fluid/cell_step.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace voxel_core::fluid {

namespace {

// The last local coordinate. A row is the word of one (y, z) line of cells along x: row
// z + y * CHUNK_SIZE, cell x of it cell row * CHUNK_SIZE + x.
constexpr std::uint32_t LAST = CHUNK_SIZE - 1;
static_assert(CHUNK_SIZE == 32, "a row of cells is one 32-bit word: its bit masks are written for that width");

constexpr const char* COMPACT_READ = "dense read of a compact store (dense_mut first)";

// Where a move lands: a cell of this chunk (dir < 0) or of the face neighbour `dir`.
struct Target {
    const std::uint16_t* cells = nullptr;
    const SolidMask* walls = nullptr;
    std::uint32_t cell = 0;
    std::int32_t dir = -1;
};

// The horizontal neighbour of `cell` in direction d (0, 1, 4, 5): inside the chunk or across the
// face. A target without cells is returned with null cells.
Target side_target(const CellStepView& v, std::uint32_t cell, std::size_t d) {
    const LocalPos at = local_pos_of_cell(cell);
    const std::uint32_t x = at.x;
    const std::uint32_t z = at.z;
    switch (d) {
        case 0:
            if (x < LAST) return {v.cells, v.wall_mask, cell + 1, -1};
            return {v.neighbours[0].cells, v.neighbours[0].walls, cell - LAST, 0};
        case 1:
            if (x > 0) return {v.cells, v.wall_mask, cell - 1, -1};
            return {v.neighbours[1].cells, v.neighbours[1].walls, cell + LAST, 1};
        case 4:
            if (z < LAST) return {v.cells, v.wall_mask, cell + CHUNK_SIZE, -1};
            return {v.neighbours[4].cells, v.neighbours[4].walls, cell - LAST * CHUNK_SIZE, 4};
        default:
            if (z > 0) return {v.cells, v.wall_mask, cell - CHUNK_SIZE, -1};
            return {v.neighbours[5].cells, v.neighbours[5].walls, cell + LAST * CHUNK_SIZE, 5};
    }
}

constexpr std::array<std::size_t, 4> SIDES = {0, 1, 4, 5};

}  // namespace

CellStepView fluid_chunk_view(const FluidWorld& world, ChunkPos key) {
    const FluidChunk* c = world.find_chunk(key);
    fluid_check(c != nullptr, "no entry found for key");
    fluid_check(c->activity != nullptr, "view of an inactive chunk");
    fluid_check(!c->store.is_compact(), COMPACT_READ);
    CellStepView v;
    v.cells = c->store.dense.data();
    v.wall_mask = &c->effective_walls();
    v.active = &c->activity->active;
    v.key = key;
    for (std::size_t d = 0; d < 6; ++d) {
        const FluidChunk* n = world.find_chunk(offset_key(key, d));
        if (n == nullptr) continue;
        fluid_check(!n->store.is_compact(), COMPACT_READ);
        v.neighbours[d].walls = &n->effective_walls();
        if (n->sealed == 0) v.neighbours[d].cells = n->store.dense.data();
    }
    const auto& act = c->activity->active;
    const bool bottom_active = std::any_of(act.begin(), act.begin() + CHUNK_SIZE, [](std::uint32_t w) { return w != 0; });
    if (bottom_active) {
        for (std::size_t s = 0; s < 4; ++s) {
            const FluidChunk* n = world.find_chunk({key.x + SIDE_STEPS[s][0], key.y - 1, key.z + SIDE_STEPS[s][1]});
            if (n != nullptr && n->sealed == 0) v.below_diagonal[s] = &n->effective_walls();
        }
    }
    return v;
}

std::uint32_t open_sides(const CellStepView& v, std::uint32_t cell, bool in_neighbour, std::size_t dir) {
    const LocalPos at = local_pos_of_cell(cell);
    const std::uint32_t x = at.x;
    const std::uint32_t z = at.z;
    std::uint32_t open = 0;
    if (!in_neighbour) {
        for (const std::size_t d : SIDES) {
            const Target t = side_target(v, cell, d);
            if (t.dir >= 0 && t.cells == nullptr) continue;
            if (!t.walls->wall(t.cell)) ++open;
        }
        return open;
    }
    const CellStepNeighbour& n = v.neighbours[dir];
    if (n.cells == nullptr) return 4;
    const SolidMask& w = *n.walls;
    open += (x == LAST || !w.wall(cell + 1)) ? 1u : 0u;
    open += (x == 0 || !w.wall(cell - 1)) ? 1u : 0u;
    open += (z == LAST || !w.wall(cell + CHUNK_SIZE)) ? 1u : 0u;
    open += (z == 0 || !w.wall(cell - CHUNK_SIZE)) ? 1u : 0u;
    return open;
}

namespace {

const RowWords& rows_of(const SolidMask& m) {
    static const RowWords NONE{};
    static const RowWords ALL = [] {
        RowWords w;
        w.fill(~0u);
        return w;
    }();
    switch (m.kind) {
        case SolidMask::Kind::Empty: return NONE;
        case SolidMask::Kind::Full: return ALL;
        default: return *m.words;
    }
}

// The wall rows of a face neighbour with cells, or null.
const RowWords* neighbour_rows(const CellStepNeighbour& n) { return n.cells != nullptr ? &rows_of(*n.walls) : nullptr; }

std::uint32_t bit(std::uint32_t word, std::uint32_t x) { return (word >> x) & 1u; }


}  // namespace

namespace {

// The step works on whole rows, eight cells at a time: lane i of a vector is cell x = 8g + i of
// the row. Every cell reads only the frozen masses and its own running remainder, so the lanes are
// independent; the rules are the per-cell ones, done with selects instead of branches.
using Lanes = std::int32_t __attribute__((vector_size(32)));
using ULanes = std::uint32_t __attribute__((vector_size(32)));
using Lanes16 = std::uint16_t __attribute__((vector_size(16)));

// x / 3 and x / 5 for 0 <= x < 65536, and 82u / 4178 for 1 <= u <= 4177, by multiplies that stay
// within 32 bits (checked over the whole range below).
constexpr std::uint32_t DIV3_MUL = 0xAAABu;
constexpr std::uint32_t DIV5_MUL = 0xCCCDu;
constexpr std::uint32_t SHARE_MUL = 5145u;

constexpr bool divisions_hold() {
    for (std::uint32_t x = 0; x < 65536; ++x) {
        if ((x * DIV3_MUL) >> 17 != x / 3 || (x * DIV5_MUL) >> 18 != x / 5) return false;
    }
    for (std::int32_t c = 4097; c <= 8273; ++c) {
        if (4096 + static_cast<std::int32_t>((static_cast<std::uint32_t>(c - 4096) * SHARE_MUL) >> 18) != lower_share(c)) {
            return false;
        }
    }
    return true;
}
static_assert(divisions_hold());

constexpr ULanes LANE_BIT = {1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4, 1u << 5, 1u << 6, 1u << 7};

#define TZN_LANES_INLINE [[gnu::always_inline]] inline

// The vector helpers are always inlined, so how a non-inlined call would pass them never matters
// (the compiler reports it at the end of the file, so this holds to the end).
#pragma GCC diagnostic ignored "-Wpsabi"

// -1 in the lanes whose bit is set (bits 0..7), else 0.
TZN_LANES_INLINE Lanes lanes_of(std::uint32_t bits) { return (Lanes)(((ULanes{} + bits) & LANE_BIT) != 0); }

TZN_LANES_INLINE Lanes load_row(const std::uint16_t* p) {
    Lanes16 t;
    std::memcpy(&t, p, sizeof t);
    return __builtin_convertvector(t, Lanes);
}

TZN_LANES_INLINE Lanes load_deltas(const std::int32_t* p) {
    Lanes t;
    std::memcpy(&t, p, sizeof t);
    return t;
}

TZN_LANES_INLINE void store_deltas(std::int32_t* p, const Lanes& v) { std::memcpy(p, &v, sizeof v); }
TZN_LANES_INLINE void add_deltas(std::int32_t* p, const Lanes& v) { store_deltas(p, load_deltas(p) + v); }

TZN_LANES_INLINE Lanes select(const Lanes& m, const Lanes& a, const Lanes& b) { return (m & a) | (~m & b); }
TZN_LANES_INLINE Lanes min_of(const Lanes& a, const Lanes& b) { return select(a < b, a, b); }
TZN_LANES_INLINE Lanes max_of(const Lanes& a, const Lanes& b) { return select(a > b, a, b); }

TZN_LANES_INLINE Lanes lower_share_lanes(const Lanes& c) {
    const ULanes u = (ULanes)min_of(max_of(c - 4096, Lanes{} + 0), Lanes{} + 4177);
    const Lanes middle = 4096 + (Lanes)((u * SHARE_MUL) >> 18);
    const Lanes upper = (c + 82) >> 1;
    return select(c <= 4096, Lanes{} + 4096, select(c <= 8273, middle, upper));
}

// Bits of cells with at least three of the four sides set.
constexpr std::uint32_t three_or_more(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a & b & (c | d)) | (c & d & (a | b));
}

// Per direction 0 (+x), 1 (-x), 2 (+z), 3 (-z), bit x: the side target of cell x of `row` has
// cells and is not a wall.
struct RowOpen {
    std::uint32_t open[4];
};

struct StepRows {
    const RowWords& own;
    const RowWords* nb[6];

    RowOpen open_of(std::uint32_t row) const {
        const std::uint32_t z = row & LAST;
        RowOpen o;
        o.open[0] = ~(own[row] >> 1) & 0x7FFFFFFFu;
        if (nb[0] && !bit((*nb[0])[row], 0)) o.open[0] |= 1u << 31;
        o.open[1] = ~(own[row] << 1) & 0xFFFFFFFEu;
        if (nb[1] && !bit((*nb[1])[row], 31)) o.open[1] |= 1u;
        o.open[2] = z < LAST ? ~own[row + 1] : (nb[4] ? ~(*nb[4])[row - LAST] : 0u);
        o.open[3] = z > 0 ? ~own[row - 1] : (nb[5] ? ~(*nb[5])[row + LAST] : 0u);
        return o;
    }

    // Bits of this chunk's cells of `row` with fewer than three open sides.
    std::uint32_t narrow(std::uint32_t row) const {
        const RowOpen o = open_of(row);
        return ~three_or_more(o.open[0], o.open[1], o.open[2], o.open[3]);
    }

    // The same for a row of the face neighbour d, whose own sides count open at its edges.
    std::uint32_t narrow_in(std::size_t d, std::uint32_t row) const {
        const RowWords& w = *nb[d];
        const std::uint32_t z = row & LAST;
        const std::uint32_t px = ~(w[row] >> 1) | (1u << 31);
        const std::uint32_t mx = ~(w[row] << 1) | 1u;
        const std::uint32_t pz = z == LAST ? ~0u : ~w[row + 1];
        const std::uint32_t mz = z == 0 ? ~0u : ~w[row - 1];
        return ~three_or_more(px, mx, pz, mz);
    }
};

TZN_LANES_INLINE void touch_row(CellStepOut& out, std::uint32_t row, std::uint32_t bits) {
    if (bits == 0) return;
    out.touched[row] |= bits;
    out.row_summary[row >> CHUNK_SHIFT] |= 1u << (row & LAST);
}

// The moves of the cells in `bits` into outbox d at cell + offset.
TZN_LANES_INLINE void post(CellStepOut& out, std::size_t d, std::uint32_t row, std::int32_t offset,
                           const std::int32_t* moves, std::uint32_t bits) {
    auto& box = out.outboxes[d];
    for (; bits != 0; bits &= bits - 1) {
        const auto x = static_cast<std::uint32_t>(std::countr_zero(bits));
        const auto t = static_cast<std::int32_t>(row * CHUNK_SIZE + x) + offset;
        box.push_back({static_cast<std::uint16_t>(t), moves[x]});
    }
}

using FloatLanes = float __attribute__((vector_size(32)));
using FloatHalf = float __attribute__((vector_size(16)));

// Bit i set where lane i of m is -1 (the sign bits, two halves at a time, which the baseline
// instruction set has).
TZN_LANES_INLINE std::uint32_t lane_bits(const Lanes& m) {
    const auto f = (FloatLanes)m;
    const FloatHalf lo = __builtin_shufflevector(f, f, 0, 1, 2, 3);
    const FloatHalf hi = __builtin_shufflevector(f, f, 4, 5, 6, 7);
    return static_cast<std::uint32_t>(__builtin_ia32_movmskps(lo) | (__builtin_ia32_movmskps(hi) << 4));
}

// Lanes 1..8 of the sixteen in a then b: each lane takes its right-hand neighbour.
TZN_LANES_INLINE Lanes16 from_right(const Lanes16& a, const Lanes16& b) {
    return __builtin_shufflevector(a, b, 1, 2, 3, 4, 5, 6, 7, 8);
}
// Lanes 7..14: each lane takes its left-hand neighbour.
TZN_LANES_INLINE Lanes16 from_left(const Lanes16& a, const Lanes16& b) {
    return __builtin_shufflevector(a, b, 7, 8, 9, 10, 11, 12, 13, 14);
}
TZN_LANES_INLINE Lanes from_right(const Lanes& a, const Lanes& b) {
    return __builtin_shufflevector(a, b, 1, 2, 3, 4, 5, 6, 7, 8);
}
TZN_LANES_INLINE Lanes from_left(const Lanes& a, const Lanes& b) {
    return __builtin_shufflevector(a, b, 7, 8, 9, 10, 11, 12, 13, 14);
}

TZN_LANES_INLINE Lanes16 load16(const std::uint16_t* p) {
    Lanes16 t;
    std::memcpy(&t, p, sizeof t);
    return t;
}

using Lanes16s = std::int16_t __attribute__((vector_size(16)));
using Bytes = char __attribute__((vector_size(16)));

// Bit x set where cell x of the row (four groups of eight) holds water.
TZN_LANES_INLINE std::uint32_t wet_bits(const Lanes16 (&row)[4]) {
    const auto half = [&](std::uint32_t g) {
        const Bytes b = __builtin_ia32_packsswb128((Lanes16s)(row[g] != 0), (Lanes16s)(row[g + 1] != 0));
        return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128(b));
    };
    return half(0) | (half(2) << 16);
}

// The rows with active cells, a bit a row, eight words at a time.
TZN_LANES_INLINE void active_rows(const RowWords& active, std::uint32_t (&rows)[CHUNK_SIZE]) {
    for (std::uint32_t w = 0; w < CHUNK_SIZE; ++w) {
        std::uint32_t s = 0;
        for (std::uint32_t j = 0; j < 4; ++j) {
            ULanes a;
            std::memcpy(&a, &active[w * CHUNK_SIZE + 8 * j], sizeof a);
            s |= lane_bits((Lanes)(a != 0)) << (8 * j);
        }
        rows[w] = s;
    }
}

// The masses of a row by groups of eight: each cell reads the frozen masses only, so the groups
// and their lanes are independent. A group with no wet active cell gives nothing and is skipped,
// and what it would hand on is stored only where a neighbouring group reads it: in a falling or
// spreading front most rows hold one or two such groups.
TZN_LANES_INLINE void step_row(const CellStepView& v, const StepRows& rows, const RowWords* const (&diag)[4],
                               const std::uint16_t* const (&nbc)[6], std::uint32_t row, CellStepOut& out) {
    static const std::uint16_t NO_CELLS[CHUNK_SIZE] = {};
    const RowWords& own = rows.own;
    const RowWords* const* nb = rows.nb;
    const std::uint16_t* cells = v.cells;
    std::int32_t* deltas = out.deltas.data();
    const std::uint32_t y = row >> CHUNK_SHIFT;
    const std::uint32_t z = row & LAST;
    const std::uint32_t base = row * CHUNK_SIZE;
    const Lanes16 own_row[4] = {load16(cells + base), load16(cells + base + 8), load16(cells + base + 16),
                                load16(cells + base + 24)};
    // A dry cell gives nothing (there is nothing to settle, spread or push up), so only the wet
    // active cells step: behind a falling front most active cells are dry.
    const std::uint32_t bits = (*v.active)[row] & wet_bits(own_row);
    if (bits == 0) return;

    const RowOpen ro = rows.open_of(row);
    const std::uint32_t* open = ro.open;

    // Per direction, bit x: the cell under the target exists and is not a wall.
    std::uint32_t floor[4];
    if (y >= 1) {
        const std::uint32_t b = row - CHUNK_SIZE;
        floor[0] = (~(own[b] >> 1) & 0x7FFFFFFFu) | (nb[0] && !bit((*nb[0])[b], 0) ? 1u << 31 : 0u);
        floor[1] = (~(own[b] << 1) & 0xFFFFFFFEu) | (nb[1] && !bit((*nb[1])[b], 31) ? 1u : 0u);
        floor[2] = z < LAST ? ~own[b + 1] : (nb[4] ? ~(*nb[4])[b - LAST] : 0u);
        floor[3] = z > 0 ? ~own[b - 1] : (nb[5] ? ~(*nb[5])[b + LAST] : 0u);
    } else {
        const RowWords* under = nb[3];
        const std::uint32_t b = LAST * CHUNK_SIZE + z;
        floor[0] = (under ? ~((*under)[b] >> 1) & 0x7FFFFFFFu : 0u) | (diag[0] && !bit((*diag[0])[b], 0) ? 1u << 31 : 0u);
        floor[1] = (under ? ~((*under)[b] << 1) & 0xFFFFFFFEu : 0u) | (diag[1] && !bit((*diag[1])[b], 31) ? 1u : 0u);
        floor[2] = z < LAST ? (under ? ~(*under)[b + 1] : 0u) : (diag[2] ? ~(*diag[2])[LAST * CHUNK_SIZE] : 0u);
        floor[3] = z > 0 ? (under ? ~(*under)[b - 1] : 0u) : (diag[3] ? ~(*diag[3])[LAST * CHUNK_SIZE + LAST] : 0u);
    }
    const std::uint32_t below_open = y >= 1 ? ~own[row - CHUNK_SIZE] : (nb[3] ? ~(*nb[3])[LAST * CHUNK_SIZE + z] : 0u);
    const std::uint32_t above_open = y < LAST ? ~own[row + CHUNK_SIZE] : (nb[2] ? ~(*nb[2])[z] : 0u);

    // Sideways moves split by three where both the cell and its target have fewer than
    // three open sides.
    const std::uint32_t source_narrow = ~three_or_more(open[0], open[1], open[2], open[3]);
    std::uint32_t by_three[4] = {0, 0, 0, 0};
    if ((source_narrow & bits & (open[0] | open[1] | open[2] | open[3])) != 0) {
        by_three[0] = (source_narrow >> 1) | (nb[0] && ((rows.narrow_in(0, row) & 1u) != 0) ? 1u << 31 : 0u);
        by_three[1] = (source_narrow << 1) | (nb[1] && ((rows.narrow_in(1, row) >> 31) != 0) ? 1u : 0u);
        by_three[2] = z < LAST ? rows.narrow(row + 1) : (nb[4] ? rows.narrow_in(4, row - LAST) : 0u);
        by_three[3] = z > 0 ? rows.narrow(row - 1) : (nb[5] ? rows.narrow_in(5, row + LAST) : 0u);
        for (std::uint32_t& b3 : by_three) b3 &= source_narrow;
    }

    const std::uint16_t* plus_z = z < LAST ? cells + base + CHUNK_SIZE : (nbc[4] != nullptr ? nbc[4] + base - LAST * CHUNK_SIZE : NO_CELLS);
    const std::uint16_t* minus_z = z > 0 ? cells + base - CHUNK_SIZE : (nbc[5] != nullptr ? nbc[5] + base + LAST * CHUNK_SIZE : NO_CELLS);
    constexpr std::uint32_t TOP_LAYER = CHUNK_CELLS - CHUNK_COLUMNS;
    const std::uint16_t* under_row = y >= 1 ? cells + base - CHUNK_COLUMNS : (nbc[3] != nullptr ? nbc[3] + base + TOP_LAYER : NO_CELLS);
    const std::uint16_t* over_row = y < LAST ? cells + base + CHUNK_COLUMNS : (nbc[2] != nullptr ? nbc[2] + base - TOP_LAYER : NO_CELLS);
    // The cell of each side neighbour chunk beyond the row's ends.
    const Lanes16 west = {0, 0, 0, 0, 0, 0, 0, nbc[1] != nullptr ? nbc[1][base + LAST] : std::uint16_t{0}};
    const Lanes16 east = {nbc[0] != nullptr ? nbc[0][base] : std::uint16_t{0}, 0, 0, 0, 0, 0, 0, 0};

    // What each cell gives: down, the four sides in the fixed order +x, -x, +z, -z from what is
    // left, and up what the cell above would not hold.
    alignas(32) std::int32_t down[CHUNK_SIZE];
    alignas(32) std::int32_t side[4][CHUNK_SIZE];
    alignas(32) std::int32_t up[CHUNK_SIZE];
    alignas(32) std::int32_t given[CHUNK_SIZE];
    std::uint32_t down_bits = 0;
    std::uint32_t side_bits[4] = {0, 0, 0, 0};
    std::uint32_t up_bits = 0;
    for (std::uint32_t g = 0; g < 4; ++g) {
        const std::uint32_t at = 8 * g;
        if (((bits >> at) & 0xFFu) == 0) {
            // Read by the groups beside it when they hand a cell across.
            store_deltas(&side[0][at], Lanes{});
            store_deltas(&side[1][at], Lanes{});
            store_deltas(given + at, Lanes{});
            continue;
        }
        const Lanes n = __builtin_convertvector(own_row[g], Lanes) & lanes_of(bits >> at);
        const Lanes q[4] = {__builtin_convertvector(from_right(own_row[g], g < 3 ? own_row[g + 1] : east), Lanes),
                            __builtin_convertvector(from_left(g > 0 ? own_row[g - 1] : west, own_row[g]), Lanes),
                            load_row(plus_z + at), load_row(minus_z + at)};
        const Lanes below = load_row(under_row + at);
        const Lanes above = load_row(over_row + at);

        const Lanes d = min_of(max_of(lower_share_lanes(n + below) - below, Lanes{}), n) & lanes_of(below_open >> at);
        const Lanes m = n - d;
        Lanes left = m;
        const Lanes thin = m <= 511;
        Lanes gave = d;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const Lanes moves = lanes_of(open[k] >> at) & (m > q[k]) & ~(thin & (q[k] <= 255) & ~lanes_of(floor[k] >> at));
            const ULanes diff = (ULanes)((m - q[k]) & moves);
            const Lanes share =
                select(lanes_of(by_three[k] >> at), (Lanes)((diff * DIV3_MUL) >> 17), (Lanes)((diff * DIV5_MUL) >> 18));
            const Lanes s = min_of(share, left);
            left -= s;
            gave += s;
            store_deltas(&side[k][at], s);
            side_bits[k] |= lane_bits(s > 0) << at;
        }
        const Lanes u = max_of(left - lower_share_lanes(left + above), Lanes{}) & lanes_of(above_open >> at);
        gave += u;
        store_deltas(given + at, gave);
        store_deltas(down + at, d);
        store_deltas(up + at, u);
        down_bits |= lane_bits(d > 0) << at;
        up_bits |= lane_bits(u > 0) << at;
    }
    const std::uint32_t moved = down_bits | side_bits[0] | side_bits[1] | side_bits[2] | side_bits[3] | up_bits;
    if (moved == 0) return;

    // The groups of a row that take a move.
    const auto each_group = [](std::uint32_t targets, const auto& fn) {
        for (std::uint32_t g = 0; g < 4; ++g) {
            if (((targets >> (8 * g)) & 0xFFu) != 0) fn(8 * g);
        }
    };
    if (down_bits != 0) {
        if (y >= 1) {
            each_group(down_bits, [&](std::uint32_t at) { add_deltas(deltas + base - CHUNK_COLUMNS + at, load_deltas(down + at)); });
            touch_row(out, row - CHUNK_SIZE, down_bits);
        } else {
            post(out, 3, row, (CHUNK_SIZE - 1) * CHUNK_SIZE * CHUNK_SIZE, down, down_bits);
        }
    }
    // Cell x gives side 0 to x + 1 and side 1 to x - 1; the ends cross into the neighbours.
    const std::uint32_t in_row = moved | (side_bits[0] << 1) | (side_bits[1] >> 1);
    each_group(in_row, [&](std::uint32_t at) {
        const Lanes from_west = from_left(at > 0 ? load_deltas(&side[0][at - 8]) : Lanes{}, load_deltas(&side[0][at]));
        const Lanes from_east = from_right(load_deltas(&side[1][at]), at < 24 ? load_deltas(&side[1][at + 8]) : Lanes{});
        add_deltas(deltas + base + at, from_west + from_east - load_deltas(given + at));
    });
    if (side_bits[0] >> 31) post(out, 0, row, 1 - CHUNK_SIZE, side[0], 1u << 31);
    if (side_bits[1] & 1u) post(out, 1, row, CHUNK_SIZE - 1, side[1], 1u);
    if (side_bits[2] != 0) {
        if (z < LAST) {
            each_group(side_bits[2], [&](std::uint32_t at) { add_deltas(deltas + base + CHUNK_SIZE + at, load_deltas(&side[2][at])); });
            touch_row(out, row + 1, side_bits[2]);
        } else {
            post(out, 4, row, -(CHUNK_SIZE - 1) * CHUNK_SIZE, side[2], side_bits[2]);
        }
    }
    if (side_bits[3] != 0) {
        if (z > 0) {
            each_group(side_bits[3], [&](std::uint32_t at) { add_deltas(deltas + base - CHUNK_SIZE + at, load_deltas(&side[3][at])); });
            touch_row(out, row - 1, side_bits[3]);
        } else {
            post(out, 5, row, (CHUNK_SIZE - 1) * CHUNK_SIZE, side[3], side_bits[3]);
        }
    }
    if (up_bits != 0) {
        if (y < LAST) {
            each_group(up_bits, [&](std::uint32_t at) { add_deltas(deltas + base + CHUNK_COLUMNS + at, load_deltas(up + at)); });
            touch_row(out, row + CHUNK_SIZE, up_bits);
        } else {
            post(out, 2, row, -(CHUNK_SIZE - 1) * CHUNK_SIZE * CHUNK_SIZE, up, up_bits);
        }
    }
    touch_row(out, row, in_row);
}

// Clears what the last step wrote into `out`, then steps the active rows in order (the outboxes
// list their moves by row).
TZN_LANES_INLINE void step_all_rows(const CellStepView& v, CellStepOut& out) {
    for (std::uint32_t w = 0; w < CHUNK_SIZE; ++w) {
        for (std::uint32_t rs = out.row_summary[w]; rs != 0; rs &= rs - 1) {
            const std::uint32_t row = w * CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(rs));
            for (std::uint32_t at = 0; at < CHUNK_SIZE; at += 8) store_deltas(out.deltas.data() + row * CHUNK_SIZE + at, Lanes{});
            out.touched[row] = 0;
        }
    }
    out.row_summary.fill(0);
    for (auto& box : out.outboxes) box.clear();

    const StepRows rows{rows_of(*v.wall_mask),
                        {neighbour_rows(v.neighbours[0]), neighbour_rows(v.neighbours[1]), neighbour_rows(v.neighbours[2]),
                         neighbour_rows(v.neighbours[3]), neighbour_rows(v.neighbours[4]), neighbour_rows(v.neighbours[5])}};
    const RowWords* diag[4];
    for (std::size_t s = 0; s < 4; ++s) diag[s] = v.below_diagonal[s] != nullptr ? &rows_of(*v.below_diagonal[s]) : nullptr;
    const std::uint16_t* nbc[6];
    for (std::size_t d = 0; d < 6; ++d) nbc[d] = v.neighbours[d].cells;

    std::uint32_t busy[CHUNK_SIZE];
    active_rows(*v.active, busy);
    for (std::uint32_t w = 0; w < CHUNK_SIZE; ++w) {
        for (std::uint32_t rs = busy[w]; rs != 0; rs &= rs - 1) {
            step_row(v, rows, diag, nbc, w * CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(rs)), out);
        }
    }
}

#undef TZN_LANES_INLINE

__attribute__((target("avx2"))) void step_all_rows_avx2(const CellStepView& v, CellStepOut& out) { step_all_rows(v, out); }
void step_all_rows_plain(const CellStepView& v, CellStepOut& out) { step_all_rows(v, out); }

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

void begin_step(const CellStepView& v, CellStepOut& out) {
    out.key = v.key;
    out.stepped_on = std::this_thread::get_id();
}

}  // namespace

void fluid_cell_step(const CellStepView& v, CellStepOut& out) {
    begin_step(v, out);
    if (has_avx2()) {
        step_all_rows_avx2(v, out);
    } else {
        step_all_rows_plain(v, out);
    }
}

void fluid_cell_step_baseline(const CellStepView& v, CellStepOut& out) {
    begin_step(v, out);
    step_all_rows_plain(v, out);
}

}  // namespace voxel_core::fluid
