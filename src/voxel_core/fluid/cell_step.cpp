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

std::size_t diagonal_slot(std::int32_t dir) {
    switch (dir) {
        case 0: return 0;
        case 1: return 1;
        case 4: return 2;
        default: return 3;
    }
}

void record_move(CellStepOut& out, std::uint32_t from, const Target& t, std::int32_t amount) {
    out.deltas[from] -= amount;
    out.touch(from);
    if (t.dir < 0) {
        out.deltas[t.cell] += amount;
        out.touch(t.cell);
    } else {
        out.outboxes[static_cast<std::size_t>(t.dir)].push_back({static_cast<std::uint16_t>(t.cell), amount});
    }
}

// The cell below a sideways target exists and is not a wall.
bool floor_under_target(const CellStepView& v, const Target& t) {
    if (t.cell >= 1024) return !t.walls->wall(t.cell - 1024);
    const std::uint32_t below = t.cell + 31744;
    if (t.dir < 0) {
        const CellStepNeighbour& n = v.neighbours[3];
        return n.cells != nullptr && !n.walls->wall(below);
    }
    const SolidMask* m = v.below_diagonal[diagonal_slot(t.dir)];
    return m != nullptr && !m->wall(below);
}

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

    const SolidMask& walls = *v.wall_mask;
    for (std::uint32_t row = 0; row < ROWS; ++row) {
        std::uint32_t bits = (*v.active)[row];
        while (bits != 0) {
            const std::uint32_t cell = row * 32 + static_cast<std::uint32_t>(std::countr_zero(bits));
            bits &= bits - 1;
            std::int32_t n = v.cells[cell];
            if (n == 0) continue;

            // Down.
            Target below;
            if (cell >= 1024) {
                below = {v.cells, &walls, cell - 1024, -1};
            } else {
                below = {v.neighbours[3].cells, v.neighbours[3].walls, cell + 31744, 3};
            }
            if (below.cells != nullptr && !below.walls->wall(below.cell)) {
                const std::int32_t a = below.cells[below.cell];
                const std::int32_t b = std::clamp(lower_share(n + a) - a, 0, n);
                if (b > 0) {
                    record_move(out, cell, below, b);
                    n -= b;
                }
            }

            // Sideways: shares from n, the budget o shrinks.
            std::int32_t o = n;
            std::int32_t source_open = -1;
            for (const std::size_t d : SIDES) {
                if (o <= 0) break;
                const Target t = side_target(v, cell, d);
                if (t.cells == nullptr || t.walls->wall(t.cell)) continue;
                const std::int32_t q = t.cells[t.cell];
                if (n <= q) continue;
                if (n <= 511 && q <= 255 && !floor_under_target(v, t)) continue;
                if (source_open < 0) source_open = static_cast<std::int32_t>(open_sides(v, cell, false, 0));
                std::int32_t div = 5;
                if (source_open < 3) {
                    const std::uint32_t target_open =
                        open_sides(v, t.cell, t.dir >= 0, t.dir >= 0 ? static_cast<std::size_t>(t.dir) : 0);
                    div = target_open < 3 ? 3 : 5;
                }
                const std::int32_t s = std::min((n - q) / div, o);
                if (s < 1) continue;
                record_move(out, cell, t, s);
                o -= s;
            }

            // Up.
            if (o > 0) {
                Target above;
                if (cell < 31744) {
                    above = {v.cells, &walls, cell + 1024, -1};
                } else {
                    above = {v.neighbours[2].cells, v.neighbours[2].walls, cell - 31744, 2};
                }
                if (above.cells != nullptr && !above.walls->wall(above.cell)) {
                    const std::int32_t a = above.cells[above.cell];
                    const std::int32_t e = o - lower_share(o + a);
                    if (e > 0) record_move(out, cell, above, e);
                }
            }
        }
    }
}

}  // namespace voxel_core::fluid
