#include "voxel_core/fluid/cell_step.hpp"

#include <algorithm>
#include <bit>

namespace voxel_core::fluid {

namespace {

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
    const std::uint32_t x = cell & 31u;
    const std::uint32_t z = (cell >> 5) & 31u;
    switch (d) {
        case 0:
            if (x < 31) return {v.cells, v.wall_mask, cell + 1, -1};
            return {v.neighbours[0].cells, v.neighbours[0].walls, cell - 31, 0};
        case 1:
            if (x > 0) return {v.cells, v.wall_mask, cell - 1, -1};
            return {v.neighbours[1].cells, v.neighbours[1].walls, cell + 31, 1};
        case 4:
            if (z < 31) return {v.cells, v.wall_mask, cell + 32, -1};
            return {v.neighbours[4].cells, v.neighbours[4].walls, cell - 992, 4};
        default:
            if (z > 0) return {v.cells, v.wall_mask, cell - 32, -1};
            return {v.neighbours[5].cells, v.neighbours[5].walls, cell + 992, 5};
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
    const bool bottom_active = std::any_of(act.begin(), act.begin() + 32, [](std::uint32_t w) { return w != 0; });
    if (bottom_active) {
        static constexpr std::array<std::array<std::int32_t, 2>, 4> DIAG = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
        for (std::size_t s = 0; s < 4; ++s) {
            const FluidChunk* n = world.find_chunk({key.x + DIAG[s][0], key.y - 1, key.z + DIAG[s][1]});
            if (n != nullptr && n->sealed == 0) v.below_diagonal[s] = &n->effective_walls();
        }
    }
    return v;
}

std::uint32_t open_sides(const CellStepView& v, std::uint32_t cell, bool in_neighbour, std::size_t dir) {
    const std::uint32_t x = cell & 31u;
    const std::uint32_t z = (cell >> 5) & 31u;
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
    open += (x == 31 || !w.wall(cell + 1)) ? 1u : 0u;
    open += (x == 0 || !w.wall(cell - 1)) ? 1u : 0u;
    open += (z == 31 || !w.wall(cell + 32)) ? 1u : 0u;
    open += (z == 0 || !w.wall(cell - 32)) ? 1u : 0u;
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

// Integer division by the sideways divisor, by constants so that it compiles to multiplies.
std::int32_t share_of(std::int32_t diff, bool by_three) { return by_three ? diff / 3 : diff / 5; }

}  // namespace

void fluid_cell_step(const CellStepView& v, CellStepOut& out) {
    for (std::uint32_t w = 0; w < 32; ++w) {
        std::uint32_t rows = out.row_summary[w];
        while (rows != 0) {
            const std::uint32_t row = w * 32 + static_cast<std::uint32_t>(std::countr_zero(rows));
            rows &= rows - 1;
            std::fill_n(out.deltas.begin() + row * 32, 32, 0);
            out.touched[row] = 0;
        }
    }
    out.row_summary.fill(0);
    for (auto& box : out.outboxes) box.clear();
    out.key = v.key;

    const RowWords& own = rows_of(*v.wall_mask);
    const std::uint16_t* cells = v.cells;
    const RowWords* nb[6];
    for (std::size_t d = 0; d < 6; ++d) nb[d] = neighbour_rows(v.neighbours[d]);
    const RowWords* diag[4];
    for (std::size_t s = 0; s < 4; ++s) diag[s] = v.below_diagonal[s] != nullptr ? &rows_of(*v.below_diagonal[s]) : nullptr;
    std::int32_t* deltas = out.deltas.data();

    for (std::uint32_t row = 0; row < ROWS; ++row) {
        std::uint32_t bits = (*v.active)[row];
        if (bits == 0) continue;
        const std::uint32_t y = row >> 5;
        const std::uint32_t z = row & 31u;

        // Per direction, bit x: the target of cell x exists with cells and is not a wall.
        std::uint32_t open[4];
        open[0] = ~(own[row] >> 1) & 0x7FFFFFFFu;
        if (nb[0] && !bit((*nb[0])[row], 0)) open[0] |= 1u << 31;
        open[1] = ~(own[row] << 1) & 0xFFFFFFFEu;
        if (nb[1] && !bit((*nb[1])[row], 31)) open[1] |= 1u;
        open[2] = z < 31 ? ~own[row + 1] : (nb[4] ? ~(*nb[4])[row - 31] : 0u);
        open[3] = z > 0 ? ~own[row - 1] : (nb[5] ? ~(*nb[5])[row + 31] : 0u);

        // Per direction, bit x: the cell under the target exists and is not a wall.
        std::uint32_t floor[4];
        if (y >= 1) {
            const std::uint32_t b = row - 32;
            floor[0] = (~(own[b] >> 1) & 0x7FFFFFFFu) | (nb[0] && !bit((*nb[0])[b], 0) ? 1u << 31 : 0u);
            floor[1] = (~(own[b] << 1) & 0xFFFFFFFEu) | (nb[1] && !bit((*nb[1])[b], 31) ? 1u : 0u);
            floor[2] = z < 31 ? ~own[b + 1] : (nb[4] ? ~(*nb[4])[b - 31] : 0u);
            floor[3] = z > 0 ? ~own[b - 1] : (nb[5] ? ~(*nb[5])[b + 31] : 0u);
        } else {
            const RowWords* under = nb[3];
            const std::uint32_t b = 992 + z;
            floor[0] = (under ? ~((*under)[b] >> 1) & 0x7FFFFFFFu : 0u) | (diag[0] && !bit((*diag[0])[b], 0) ? 1u << 31 : 0u);
            floor[1] = (under ? ~((*under)[b] << 1) & 0xFFFFFFFEu : 0u) | (diag[1] && !bit((*diag[1])[b], 31) ? 1u : 0u);
            floor[2] = z < 31 ? (under ? ~(*under)[b + 1] : 0u) : (diag[2] ? ~(*diag[2])[992] : 0u);
            floor[3] = z > 0 ? (under ? ~(*under)[b - 1] : 0u) : (diag[3] ? ~(*diag[3])[992 + 31] : 0u);
        }

        // The cells below and above the row.
        const std::uint16_t* below_cells = y >= 1 ? cells : v.neighbours[3].cells;
        const std::uint32_t below_open = y >= 1 ? ~own[row - 32] : (nb[3] ? ~(*nb[3])[992 + z] : 0u);
        const std::uint16_t* above_cells = y < 31 ? cells : v.neighbours[2].cells;
        const std::uint32_t above_open = y < 31 ? ~own[row + 32] : (nb[2] ? ~(*nb[2])[z] : 0u);

        // Sideways targets: inside the chunk at cell + step, across a face at cell + cross in the
        // face neighbour. Only x decides for +-x; z is the row's.
        const std::uint16_t* side_cells[4] = {cells, cells, z < 31 ? cells : v.neighbours[4].cells,
                                              z > 0 ? cells : v.neighbours[5].cells};
        const std::int32_t side_step[4] = {1, -1, z < 31 ? 32 : -992, z > 0 ? -32 : 992};
        const std::int32_t side_dir[4] = {-1, -1, z < 31 ? -1 : 4, z > 0 ? -1 : 5};
        std::uint32_t row_touched = 0;

        while (bits != 0) {
            const std::uint32_t x = static_cast<std::uint32_t>(std::countr_zero(bits));
            bits &= bits - 1;
            const std::uint32_t cell = row * 32 + x;
            std::int32_t n = cells[cell];
            if (n == 0) continue;

            if (bit(below_open, x)) {
                const std::uint32_t t = y >= 1 ? cell - 1024 : cell + 31744;
                const std::int32_t a = below_cells[t];
                const std::int32_t b = std::clamp(lower_share(n + a) - a, 0, n);
                if (b > 0) {
                    row_touched |= 1u << x;
                    deltas[cell] -= b;
                    if (y >= 1) {
                        deltas[t] += b;
                        out.touch(t);
                    } else {
                        out.outboxes[3].push_back({static_cast<std::uint16_t>(t), b});
                    }
                    n -= b;
                }
            }

            std::int32_t o = n;
            std::int32_t source_open = -1;
            for (std::uint32_t k = 0; k < 4 && o > 0; ++k) {
                if (!bit(open[k], x)) continue;
                const std::uint16_t* tc = side_cells[k];
                std::int32_t step = side_step[k];
                std::int32_t dir = side_dir[k];
                if (k == 0 && x == 31) {
                    tc = v.neighbours[0].cells;
                    step = -31;
                    dir = 0;
                } else if (k == 1 && x == 0) {
                    tc = v.neighbours[1].cells;
                    step = 31;
                    dir = 1;
                }
                const auto t = static_cast<std::uint32_t>(static_cast<std::int32_t>(cell) + step);
                const std::int32_t q = tc[t];
                if (n <= q) continue;
                if (n <= 511 && q <= 255 && !bit(floor[k], x)) continue;
                if (source_open < 0) {
                    source_open = static_cast<std::int32_t>(bit(open[0], x) + bit(open[1], x) + bit(open[2], x) + bit(open[3], x));
                }
                bool by_three = false;
                if (source_open < 3) {
                    by_three = open_sides(v, t, dir >= 0, dir >= 0 ? static_cast<std::size_t>(dir) : 0) < 3;
                }
                const std::int32_t s = std::min(share_of(n - q, by_three), o);
                if (s < 1) continue;
                row_touched |= 1u << x;
                deltas[cell] -= s;
                if (dir < 0) {
                    deltas[t] += s;
                    if (k < 2) {
                        row_touched |= 1u << (t & 31u);
                    } else {
                        out.touch(t);
                    }
                } else {
                    out.outboxes[static_cast<std::size_t>(dir)].push_back({static_cast<std::uint16_t>(t), s});
                }
                o -= s;
            }

            if (o > 0 && bit(above_open, x)) {
                const std::uint32_t t = y < 31 ? cell + 1024 : cell - 31744;
                const std::int32_t a = above_cells[t];
                const std::int32_t e = o - lower_share(o + a);
                if (e > 0) {
                    row_touched |= 1u << x;
                    deltas[cell] -= e;
                    if (y < 31) {
                        deltas[t] += e;
                        out.touch(t);
                    } else {
                        out.outboxes[2].push_back({static_cast<std::uint16_t>(t), e});
                    }
                }
            }
        }
        if (row_touched != 0) {
            out.touched[row] |= row_touched;
            out.row_summary[row >> 5] |= 1u << (row & 31u);
        }
    }
}

}  // namespace voxel_core::fluid
