// The row-at-a-time cell step against the rules written cell by cell, on random chunks: walls of
// every kind, absent and sealed neighbours, masses around every threshold of the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "voxel_core/tests/fluid_fixture.hpp"

namespace voxel_core_fluid_cell_step_lanes_test {

namespace {

using namespace fluid_fixture;

std::uint32_t bit(std::uint32_t word, std::uint32_t x) { return (word >> x) & 1u; }

// A null mask counts as having no wall.
bool wall_of(const vf::SolidMask* m, std::uint32_t cell) { return m != nullptr && m->wall(cell); }

// The rules one cell at a time, as plainly as they read.
void reference_step(const vf::CellStepView& v, vf::CellStepOut& out) {
    out = vf::CellStepOut{};
    out.key = v.key;
    const vf::SolidMask& own = *v.wall_mask;
    // Is the cell beside `cell` in direction k (0 +x, 1 -x, 2 +z, 3 -z) one with cells and no wall;
    // where is it (dir -1: this chunk), and is there a floor under it.
    struct Side {
        bool open = false;
        bool floor = false;
        const std::uint16_t* cells = nullptr;
        std::uint32_t cell = 0;
        std::int32_t dir = -1;
    };
    const auto side = [&](std::uint32_t cell, std::uint32_t k) {
        // A cell index is x + 32 * z + 1024 * y, so 4229 is x 5, z 4, y 4.
        const std::uint32_t x = cell & 31u;
        const std::uint32_t y = cell >> 10;
        const std::uint32_t z = (cell >> 5) & 31u;
        // Slots of the four sides in the view's neighbour array; 2 is the chunk above and 3 the
        // one below.
        static constexpr std::int32_t DIRS[4] = {0, 1, 4, 5};
        const bool inside = k == 0 ? x < 31 : k == 1 ? x > 0 : k == 2 ? z < 31 : z > 0;
        const std::int32_t in_step = k == 0 ? 1 : k == 1 ? -1 : k == 2 ? 32 : -32;
        // Crossing a face lands on the opposite side of the next chunk: from x 31 to x 0 is -31,
        // from z 31 to z 0 is -31 * 32 = -992.
        const std::int32_t out_step = k == 0 ? -31 : k == 1 ? 31 : k == 2 ? -992 : 992;
        Side s;
        const vf::SolidMask* walls = &own;
        if (inside) {
            s.cells = v.cells;
            s.cell = static_cast<std::uint32_t>(static_cast<std::int32_t>(cell) + in_step);
        } else {
            s.dir = DIRS[k];
            s.cells = v.neighbours[static_cast<std::size_t>(s.dir)].cells;
            walls = v.neighbours[static_cast<std::size_t>(s.dir)].walls;
            s.cell = static_cast<std::uint32_t>(static_cast<std::int32_t>(cell) + out_step);
        }
        // The null check comes first, because the walls are read only when the neighbour has
        // cells.
        s.open = s.cells != nullptr && !walls->wall(s.cell);
        if (y >= 1) {
            // By this code `floor` is true when the cell under the target is there and is not a
            // wall, so water moved to the target could fall further.
            s.floor = s.cells != nullptr && !walls->wall(s.cell - 1024);
        } else {
            // Under the target: the chunk below, or the one below and beside it.
            const vf::SolidMask* under = inside ? (v.neighbours[3].cells ? v.neighbours[3].walls : nullptr)
                                                : v.below_diagonal[k];
            // Adding 31 * 1024 = 31744 goes from the bottom layer to the top layer of the chunk
            // below. With no chunk there, `floor` stays false.
            s.floor = under != nullptr && !wall_of(under, s.cell + 31744);
        }
        return s;
    };
    // Rows run through z and then y, and the x loop is inside. The order matters, since
    // expect_same compares the outboxes entry by entry.
    for (std::uint32_t row = 0; row < vf::ROWS; ++row) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            if (!bit((*v.active)[row], x)) continue;
            const std::uint32_t cell = row * 32 + x;
            const std::uint32_t y = row >> 5;
            // Masses are read from the view and moves are written only to `out`, so each cell
            // works from the masses at the start of the step, whatever earlier cells did.
            std::int32_t n = v.cells[cell];
            if (n == 0) continue;
            bool moved = false;
            const std::uint16_t* below = y >= 1 ? v.cells : v.neighbours[3].cells;
            const vf::SolidMask* below_walls = y >= 1 ? &own : v.neighbours[3].walls;
            const std::uint32_t bt = y >= 1 ? cell - 1024 : cell + 31744;
            if (below != nullptr && !below_walls->wall(bt)) {
                const std::int32_t a = below[bt];
                // The lower cell is topped up to its share of the two masses together. The clamp
                // stops water from being drawn upwards here and from moving more than the cell
                // has.
                const std::int32_t b = std::clamp(vf::lower_share(n + a) - a, 0, n);
                if (b > 0) {
                    moved = true;
                    out.deltas[cell] -= b;
                    if (y >= 1) {
                        out.deltas[bt] += b;
                        out.touch(bt);
                    } else {
                        out.outboxes[3].push_back({static_cast<std::uint16_t>(bt), b});
                    }
                    // Only what did not fall is left to spread sideways.
                    n -= b;
                }
            }
            // `n` stays fixed through the side loop so that all four sides are measured against
            // the same mass, while `o` tracks what is left to give.
            std::int32_t o = n;
            std::uint32_t source_open = 0;
            for (std::uint32_t k = 0; k < 4; ++k) source_open += side(cell, k).open ? 1u : 0u;
            for (std::uint32_t k = 0; k < 4 && o > 0; ++k) {
                const Side s = side(cell, k);
                if (!s.open) continue;
                const std::int32_t q = s.cells[s.cell];
                if (n <= q) continue;
                // Thin water stays put unless it could fall beyond the target. With 300 here and
                // 100 there, nothing moves over a wall, but 512 here would pass the test.
                if (n <= 511 && q <= 255 && !s.floor) continue;
                // Thirds are used only when source and target both have fewer than three open
                // sides. From 1000 into empty cells, four open sides get 200 each and leave 200;
                // two sides by thirds get 333 each and leave 334.
                const bool by_three =
                    source_open < 3 &&
                    vf::open_sides(v, s.cell, s.dir >= 0, s.dir >= 0 ? static_cast<std::size_t>(s.dir) : 0) < 3;
                const std::int32_t share = std::min(by_three ? (n - q) / 3 : (n - q) / 5, o);
                // The division rounds down, so a difference of 4 shared by fifths moves nothing
                // and nearly level water can come to rest.
                if (share < 1) continue;
                moved = true;
                out.deltas[cell] -= share;
                if (s.dir < 0) {
                    out.deltas[s.cell] += share;
                    out.touch(s.cell);
                } else {
                    out.outboxes[static_cast<std::size_t>(s.dir)].push_back({static_cast<std::uint16_t>(s.cell), share});
                }
                o -= share;
            }
            const std::uint16_t* above = y < 31 ? v.cells : v.neighbours[2].cells;
            const vf::SolidMask* above_walls = y < 31 ? &own : v.neighbours[2].walls;
            const std::uint32_t at = y < 31 ? cell + 1024 : cell - 31744;
            if (o > 0 && above != nullptr && !above_walls->wall(at)) {
                // Now this cell is the lower of the pair, and only what exceeds its own share
                // rises. It uses what the sides left over, so this step has to come last.
                const std::int32_t e = o - vf::lower_share(o + above[at]);
                if (e > 0) {
                    moved = true;
                    out.deltas[cell] -= e;
                    if (y < 31) {
                        out.deltas[at] += e;
                        out.touch(at);
                    } else {
                        out.outboxes[2].push_back({static_cast<std::uint16_t>(at), e});
                    }
                }
            }
            // The source is marked once, after all its moves. Targets in this chunk were marked as
            // they received mass; those in other chunks appear only in the outboxes.
            if (moved) out.touch(cell);
        }
    }
}

// Masses near the rules' thresholds as often as anywhere else.
std::uint16_t random_mass(std::mt19937& rng) {
    static constexpr std::uint16_t NEAR[] = {0, 1, 255, 256, 511, 512, 4096, 4097, 8192, 8273, 8274, 65535};
    switch (rng() % 4) {
        case 0: return 0;
        // Shifts the threshold by -2 to 2. The cast wraps at both ends, so 0 - 2 gives 65534 and
        // 65535 + 2 gives 1.
        case 1: return static_cast<std::uint16_t>(static_cast<std::int32_t>(NEAR[rng() % std::size(NEAR)]) + static_cast<std::int32_t>(rng() % 5) - 2);
        case 2: return static_cast<std::uint16_t>(rng() % 9000);
        default: return static_cast<std::uint16_t>(rng());
    }
}

vf::SolidMask random_walls(std::mt19937& rng) {
    switch (rng() % 6) {
        case 0: return vf::SolidMask::empty();
        case 1: return vf::SolidMask::full();
        default: {
            vf::RowWords w{};
            // Density 0 makes a mask through bits() that has no walls, alongside the one made by
            // empty().
            const std::uint32_t density = rng() % 4;  // 0: none, up to 3 in 8
            for (std::uint32_t& r : w) {
                for (std::uint32_t x = 0; x < 32; ++x) {
                    if (rng() % 8 < density) r |= 1u << x;
                }
            }
            return vf::SolidMask::bits(w);
        }
    }
}

// A failed ASSERT leaves only this helper, so the test carries on with later rounds. The round
// number tells which chunk differed.
void expect_same(const vf::CellStepOut& got, const vf::CellStepOut& want, int round) {
    ASSERT_EQ(got.deltas, want.deltas) << "round " << round;
    ASSERT_EQ(got.touched, want.touched) << "round " << round;
    ASSERT_EQ(got.row_summary, want.row_summary) << "round " << round;
    for (std::size_t d = 0; d < 6; ++d) {
        ASSERT_EQ(got.outboxes[d].size(), want.outboxes[d].size()) << "round " << round << " box " << d;
        for (std::size_t i = 0; i < got.outboxes[d].size(); ++i) {
            ASSERT_EQ(got.outboxes[d][i].cell, want.outboxes[d][i].cell) << "round " << round << " box " << d;
            ASSERT_EQ(got.outboxes[d][i].amount, want.outboxes[d][i].amount) << "round " << round << " box " << d;
        }
    }
}

TEST(FluidCellStepLanes, RowsGiveWhatTheCellByCellRulesGive) {
    // The fixed seed makes every run build the same chunks, so a failing round can be repeated.
    std::mt19937 rng(2024);
    // Carried over rounds, so that their reset is checked too.
    vf::CellStepOut reused;
    // A result of its own, so that each build is checked against its own leftovers.
    vf::CellStepOut reused_baseline;
    for (int round = 0; round < 40; ++round) {
        vf::FluidWorld world;
        // The middle of a 3 by 3 by 3 block, so all its neighbours, including those diagonally
        // below, can be present.
        const ChunkPos centre{1, 1, 1};
        for (std::int32_t x = 0; x < 3; ++x) {
            for (std::int32_t y = 0; y < 3; ++y) {
                for (std::int32_t z = 0; z < 3; ++z) {
                    const ChunkPos k{x, y, z};
                    // The centre is never left out, because it is the chunk being stepped.
                    if (k != centre && rng() % 5 == 0) continue;  // absent
                    world.insert_chunk(k, random_walls(rng));
                    vf::FluidChunk& c = *world.find_chunk(k);
                    if (k != centre && rng() % 6 == 0) c.sealed = 1;
                    const auto cells = c.make_dense();
                    // Wall cells get mass as well. The reference does not ask whether a source is
                    // a wall, so the row version must agree there too.
                    for (std::uint16_t& m : cells) m = random_mass(rng);
                }
            }
        }
        vf::FluidActivity& a = world.find_chunk(centre)->ensure_activity();
        // Every cell, most, a few, or as in a falling front: most rows idle, the others with a
        // short run of cells (within one group of eight or across two).
        const std::uint32_t sparse = rng() % 4;
        for (std::uint32_t& r : a.active) {
            if (sparse == 3) {
                // For example 7 << 6 sets x 6, 7 and 8, which crosses from one group of eight into
                // the next. The highest bit reached is 30, so nothing is shifted out.
                r = rng() % 4 == 0 ? ((rng() % 7 + 1) << (rng() % 29)) : 0u;
                continue;
            }
            // Or-ing two random words sets about three bits in four, and-ing three sets about one
            // in eight.
            r = sparse == 0 ? ~0u : sparse == 1 ? static_cast<std::uint32_t>(rng() | rng()) : static_cast<std::uint32_t>(rng() & rng() & rng());
        }
        const vf::CellStepView view = vf::fluid_chunk_view(world, centre);
        vf::CellStepOut want;
        reference_step(view, want);
        vf::fluid_cell_step(view, reused);
        expect_same(reused, want, round);
        // The baseline build, which a processor without the wider instructions runs.
        vf::fluid_cell_step_baseline(view, reused_baseline);
        expect_same(reused_baseline, want, round);
    }
}

}  // namespace

}  // namespace voxel_core_fluid_cell_step_lanes_test
