// The surface solver's arithmetic and its tile set: heads, still tops, the column fill, tiles and
// their links, ghosts, currents and river faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <random>

#include "voxel_core/fluid/surface/column.hpp"
#include "voxel_core/fluid/surface/head.hpp"
#include "voxel_core/fluid/surface/tiles.hpp"

namespace voxel_core_fluid_surface_test {

namespace {

namespace vs = voxel_core::fluid::surface;

// The expected heads follow 4096 * (floor + 1 + full cells) plus the share of the started cell.
// Each cell down a column holds 82 more than the one above, so full columns weigh 4096, 8274,
// 12534 and so on. For mass 6144 on floor 10, one cell is full, the rest is 2048 of 4178, and
// 49152 + 4096 * 2048 / 4178 gives 51159. A negative mass counts as an empty column.
TEST(SurfaceHead, WorkedHeads) {
    struct Case {
        std::int32_t mass;
        std::int16_t floor;
        std::int32_t head;
    };
    // The last two masses straddle a cell boundary: 12534 fills three cells exactly and gives
    // 16384, while one unit less leaves 4259 of 4260 in the third cell and gives 16383.
    for (const Case c : {Case{0, 10, 45056}, Case{4096, 10, 49152}, Case{6144, 10, 51159}, Case{-500, 10, 45056},
                         Case{12534, 0, 4096 * 4}, Case{12533, 0, 4096 * 3 + (4096 * (12533 - 8274)) / 4260}}) {
        EXPECT_EQ(vs::column_head(c.mass, c.floor), c.head) << c.mass;
    }
}

TEST(SurfaceHead, SquareRootStartIsExactAndNearSearchAgrees) {
    // Perfect squares and their neighbours are where a rounded root is off by one. For 2^40 - 1
    // the root has to be 1048575, for 2^40 it has to be 1048576; 65772100 is 8110 squared.
    for (std::uint64_t v : {0ull, 1ull, 2ull, 3ull, 4ull, 15ull, 16ull, 17ull, (1ull << 40) - 1, 1ull << 40, 65772100ull}) {
        const std::uint64_t r = vs::isqrt(v);
        // Together these two bounds admit a single value, the root rounded down, so no table of
        // expected roots is needed.
        EXPECT_LE(r * r, v);
        EXPECT_GT((r + 1) * (r + 1), v);
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
        const auto mass = static_cast<std::int32_t>(rng() % 2000000);
        const std::int64_t n = vs::full_cells(mass);
        // This pair pins full_cells as the largest count whose full mass still fits: at mass 12533
        // it is 2, at 12534 it is 3.
        ASSERT_LE(vs::full_mass(n), mass);
        ASSERT_GT(vs::full_mass(n + 1), mass);
        // The starting head has nothing to do with the mass and may even lie below the column's
        // floor, so the near search may use it to begin but never let it change the answer.
        const std::int32_t from = static_cast<std::int32_t>(rng() % 400000);
        ASSERT_EQ(vs::column_head_near(mass, 3, from), vs::column_head(mass, 3)) << mass << " from " << from;
    }
}

// A row of heads, lane by lane, against the exact head: masses at and beside cell boundaries and
// quotient steps,
// counts the previous head is off by from none to several cells, columns too deep for the lanes,
// negative masses and floors, and columns left as they were; both as this processor works it out
// and as one without AVX2 does.
TEST(SurfaceHead, RowOfNearHeadsIsTheExactHead) {
    // Both variants run from the same seed and so see identical rows; a failure in just one of
    // them points at that variant rather than at the input.
    for (const auto row_of : {&vs::column_heads_near_row, &vs::column_heads_near_row_baseline}) {
        std::mt19937 rng(29);
        const std::int64_t cells[] = {0, 1, 2, 7, 40, 1000, 3998, 3999, 4000, 4001, 4002, 4003, 7000};
        for (int round = 0; round < 4000; ++round) {
            std::array<std::int32_t, 32> mass{};
            std::array<std::int16_t, 32> floor{};
            std::array<std::int32_t, 32> from{};
            std::array<std::int32_t, 32> out{};
            // Every third round asks for all 32 lanes; the others take a random mask, so wanted
            // and unwanted lanes mix within a row.
            const std::uint32_t want = round % 3 == 0 ? ~0u : static_cast<std::uint32_t>(rng());
            for (std::uint32_t i = 0; i < 32; ++i) {
                const std::int64_t n = cells[rng() % std::size(cells)];
                // This lands within two units of a cell boundary. With n = 0 it can also give a
                // mass of -1 or -2.
                std::int64_t m = vs::full_mass(n) + static_cast<std::int64_t>(rng() % 5) - 2;
                if (rng() % 2 == 0) {
                    // A rest whose quotient by the cell's width sits at or just beside a whole step.
                    const std::int64_t width = 4096 + 82 * n;
                    // For n = 2 the width is 4260, and step 2048 starts at a rest of 2048 * 4260 /
                    // 4096 = 2130. Rest 2129 has quotient 2047 and rest 2130 has 2048, so a
                    // quotient that is off by one shows here.
                    const std::int64_t rest = (static_cast<std::int64_t>(1 + rng() % 4095) * width) / 4096 + static_cast<std::int64_t>(rng() % 3) - 1;
                    // The clamp keeps the rest below one cell's width, so the column still has
                    // exactly n full cells and the previous head built from n below stays off by
                    // the intended distance.
                    m = vs::full_mass(n) + std::clamp<std::int64_t>(rest, 0, width - 1);
                }
                mass[i] = rng() % 16 == 0 ? -static_cast<std::int32_t>(rng() % 5000)
                                          : static_cast<std::int32_t>(std::min<std::int64_t>(m, std::numeric_limits<std::int32_t>::max()));
                // The largest mass replaces whatever was chosen before, but n keeps its old value,
                // so in these lanes the previous head can be thousands of cells away from the true
                // one.
                if (rng() % 32 == 0) mass[i] = std::numeric_limits<std::int32_t>::max();
                floor[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(rng() % 200) - 100);
                const std::int64_t off = static_cast<std::int64_t>(rng() % 7) - 3;
                // The previous head is at most three cells off and never under the floor: n = 1
                // with an offset of -3 becomes 0 cells, not -2.
                const std::int64_t prev = std::max<std::int64_t>(n + off, 0);
                from[i] = static_cast<std::int32_t>(4096 * (floor[i] + prev + 1) + static_cast<std::int64_t>(rng() % 4096));
            }
            row_of(mass.data(), floor.data(), from.data(), want, out.data());
            for (std::uint32_t i = 0; i < 32; ++i) {
                // A lane whose bit is clear must hand back its previous head unchanged, whatever
                // its mass and floor say.
                const std::int32_t expected = (want >> i & 1u) != 0 ? vs::column_head(mass[i], floor[i]) : from[i];
                ASSERT_EQ(out[i], expected) << "mass " << mass[i] << " floor " << floor[i] << " from " << from[i]
                                            << (row_of == &vs::column_heads_near_row_baseline ? " (baseline)" : "");
            }
        }
    }
}

// The reciprocal quotient takes one correction at most: check it against the division for every
// height the table holds, on both sides of quotient steps and at random numerators below 2^32.
TEST(SurfaceHead, ReciprocalQuotientIsTheDivision) {
    std::mt19937_64 rng(11);
    // The loop runs two heights past HEAD_RECIPROCALS, so the switch at the end of the table is
    // covered as well as the table itself.
    for (std::int64_t o = 0; o < static_cast<std::int64_t>(vs::detail::HEAD_RECIPROCALS) + 2; ++o) {
        const auto width = static_cast<std::uint64_t>(4096 + 82 * o);
        for (int i = 0; i < 24; ++i) {
            // The range of k keeps k * width under 2^32, so the cast to 32 bits below loses
            // nothing, and k starts at 1 so that k * width - 1 cannot wrap. At width 4096, k goes
            // up to 1048575.
            const std::uint64_t k = 1 + rng() % ((std::uint64_t{1} << 32) / width - 1);
            for (const std::uint64_t num : {k * width - 1, k * width, static_cast<std::uint64_t>(rng() % (std::uint64_t{1} << 32))}) {
                const auto n = static_cast<std::uint32_t>(num);
                ASSERT_EQ(vs::detail::head_quotient(n, o), n / width) << n << " over " << width;
            }
        }
        // The largest 32-bit numerator is tried at each height, since the random ones will hardly
        // ever hit it.
        ASSERT_EQ(vs::detail::head_quotient(0xFFFFFFFFu, o), 0xFFFFFFFFull / width);
    }
}

// In each case top + n * step - surplus equals the rest, and step is top * 82 / 4096 rounded down.
// Over two full cells no top gives exactly 51: top 49 has step 0 and makes 49, top 50 has step 1
// and makes 52. The answer is therefore top 50 with a surplus of 1.
TEST(SurfaceHead, StillTopsOfTheWorkedCases) {
    struct Case {
        std::int64_t n, rest, top, step, surplus;
    };
    for (const Case c : {Case{0, 1000, 1000, 20, 0}, Case{2, 51, 50, 1, 1}, Case{10, 4000, 3340, 66, 0}, Case{0, 1, 1, 0, 0}}) {
        const vs::StillTop t = vs::still_head(c.n, c.rest);
        EXPECT_EQ(t.top, c.top) << c.n << "/" << c.rest;
        EXPECT_EQ(t.step, c.step) << c.n << "/" << c.rest;
        EXPECT_EQ(t.surplus, c.surplus) << c.n << "/" << c.rest;
    }
}

TEST(SurfaceHead, EveryRestUpToOneMoreCellHasAStillTop) {
    for (const std::int64_t n : {0, 1, 2, 3, 7, 20, 63}) {
        // The upper end is the width of the next cell, 4096 + 82 * n, which is the largest rest
        // still_head accepts.
        for (std::int64_t rest = 1; rest <= 4096 + 82 * n; ++rest) {
            const vs::StillTop t = vs::still_head(n, rest);
            ASSERT_GE(t.top, 1);
            ASSERT_LE(t.top, 4096);
            ASSERT_GE(t.surplus, 0);
            // The bound is 0 for n = 0 and n = 1, so those columns must come out exact; for n = 3
            // it is 3.
            ASSERT_LE(t.surplus, n * (n - 1) / 2);
            // This is the conservation rule: the top cell plus what each full cell gains, less the
            // surplus, has to give back the rest to the unit.
            ASSERT_EQ(t.top + n * t.step - t.surplus, rest);
            if (n == 3) {
                ASSERT_LE(t.surplus, 3);
            }
        }
    }
}

TEST(SurfaceHeadDeathTest, RestBeyondOneMoreCellStops) {
    // Over four full cells the limit is 4096 + 82 * 4 = 4424, so 4425 is the first rest refused.
    // The statement runs in a child process, and its error output is matched against the message.
    EXPECT_DEATH((void)vs::still_head(4, 4096 + 82 * 4 + 1), "no still top over 4 full cells for rest 4425");
}

// Slot 0 is the lowest cell, and a column has ceiling - floor - 1 slots, here three. The returned
// count covers the slots that received water: 4096 fills one, and a single unit more starts a
// second.
TEST(SurfaceFill, WorkedColumns) {
    struct Case {
        std::int32_t floor, ceiling, mass;
        std::uint64_t written;
        std::vector<std::int32_t> slots;
    };
    const std::vector<Case> cases = {
        {0, 4, 0, 0, {0, 0, 0}},
        {0, 4, 4096, 1, {4096, 0, 0}},
        {0, 4, 4097, 2, {4096, 1, 0}},
        {0, 4, 12534, 3, {4260, 4178, 4096}},
    };
    for (const Case& c : cases) {
        std::array<std::int32_t, vs::MAX_SLOTS> out{};
        std::int64_t dropped = 0;
        const std::uint64_t n = vs::surface_column_fill(c.floor, c.ceiling, c.mass, vs::full_cells(c.mass), out, &dropped);
        EXPECT_EQ(n, c.written) << c.mass;
        for (std::size_t s = 0; s < c.slots.size(); ++s) EXPECT_EQ(out[s], c.slots[s]) << c.mass << " slot " << s;
    }
}

TEST(SurfaceFill, SlotsSumToTheMassAndNeverGrowUpwards) {
    std::mt19937 rng(9);
    for (int i = 0; i < 5000; ++i) {
        // Masses below 300000 reach at most 49 full cells and one started cell, well under the 64
        // between floor 0 and ceiling 65, so nothing may be dropped and the sum must be exact.
        const auto mass = static_cast<std::int32_t>(rng() % 300000);
        std::array<std::int32_t, vs::MAX_SLOTS> out{};
        std::int64_t dropped = 0;
        (void)vs::surface_column_fill(0, 65, mass, vs::full_cells(mass), out, &dropped);
        ASSERT_EQ(std::accumulate(out.begin(), out.end(), std::int64_t{0}), mass);
        ASSERT_EQ(dropped, 0);
        for (std::size_t s = 1; s < out.size(); ++s) ASSERT_LE(out[s], out[s - 1]) << mass << " slot " << s;
    }
}

TEST(SurfaceFill, CellsBeyondTheSlotsGoIntoTheSlotsFromTheTopDown) {
    // With room to spare this mass takes five cells: 16876 fills four and leaves 3604. Ceiling 3
    // leaves two slots, so slot 0 keeps its usual amount and the upper slot takes everything that
    // belonged above it.
    const std::int32_t mass = 5 * 4096;
    std::array<std::int32_t, vs::MAX_SLOTS> tall{};
    (void)vs::surface_column_fill(0, 65, mass, vs::full_cells(mass), tall);
    std::array<std::int32_t, vs::MAX_SLOTS> out{};
    EXPECT_EQ(vs::surface_column_fill(0, 3, mass, vs::full_cells(mass), out), 2u);
    EXPECT_EQ(out[0], tall[0]);
    EXPECT_EQ(out[1], mass - tall[0]);
}

TEST(SurfaceFill, WhatTheSlotsCannotHoldIsCountedAsDropped) {
    std::array<std::int32_t, vs::MAX_SLOTS> out{};
    std::int64_t dropped = 0;
    // A slot holds at most 65535. The mass is 197605, two slots take 131070, and the remaining
    // 66535 must be reported through the counter rather than vanish.
    const std::int32_t mass = 3 * 65535 + 1000;
    (void)vs::surface_column_fill(0, 3, mass, vs::full_cells(mass), out, &dropped);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 65535);
    EXPECT_EQ(dropped, mass - 2 * 65535);
}

// A tile set with one tile at (0, 0) and, when asked, its eight neighbours.
vs::SurfaceTiles tiles_around(bool neighbours) {
    // The tile at (0, 0) goes in first and so gets index 0, which the tests below use directly;
    // neighbours inserted after it follow in TILE_DIR order.
    vs::SurfaceTiles t;
    (void)t.tile_or_insert(0, 0);
    if (neighbours) {
        for (const auto& d : vs::TILE_DIR) (void)t.tile_or_insert(d[0], d[1]);
    }
    return t;
}

TEST(SurfaceTiles, InsertLinksAllEightDirectionsBothWaysAndReusesFreedSlots) {
    vs::SurfaceTiles t = tiles_around(true);
    EXPECT_EQ(t.tile_or_insert(0, 0), 0u);
    EXPECT_EQ(t.tiles.size(), 9u);
    for (std::size_t d = 0; d < 8; ++d) {
        const std::uint32_t v = t.tiles[0].neighbours[d];
        ASSERT_NE(v, vs::NO_TILE);
        EXPECT_EQ(t.tiles[v].tile_x, vs::TILE_DIR[d][0]);
        // Flipping the lowest bit of a direction gives its opposite, so TILE_DIR has to keep
        // opposite directions in pairs: 0 with 1, 2 with 3 and so on.
        EXPECT_EQ(t.tiles[v].neighbours[d ^ 1u], 0u);
    }
    // A freed slot in the middle is reused, fully reset.
    t.set_live(3, 5, 0, 10, 9000);
    (*t.steps[3].calm)[7] = 40;
    t.steps[3].awake = 0;
    const vs::SurfaceTile& removed = t.tiles[3];
    // The coordinates are copied before the removal because `removed` refers into the very slot
    // that is about to be freed.
    const std::int32_t rx = removed.tile_x;
    const std::int32_t rz = removed.tile_z;
    t.remove_tile(3);
    // Removing a tile from the middle leaves the list's length alone, as the other tiles are
    // linked by index and must not move.
    EXPECT_EQ(t.tiles.size(), 9u);
    EXPECT_EQ(t.free_slots, std::vector<std::uint32_t>{3});
    EXPECT_EQ(t.tile_or_insert(rx, rz), 3u);
    EXPECT_FALSE(t.tiles[3].is_live(5));
    EXPECT_EQ((*t.tiles[3].mass)[5], 0);
    EXPECT_EQ((*t.steps[3].calm)[7], 0);
    EXPECT_EQ(t.steps[3].awake, 1);
    EXPECT_NE(t.tiles[3].neighbours[0], vs::NO_TILE);
    // Trailing free slots are cut off; others stay on the list.
    t.remove_tile(8);
    t.remove_tile(2);
    // Slot 8 was the last and shortens the list to 8; slot 2 has used slots after it and has to
    // stay as a free entry.
    EXPECT_EQ(t.tiles.size(), 8u);
    EXPECT_EQ(t.free_slots, std::vector<std::uint32_t>{2});
}

TEST(SurfaceTiles, GhostsKeepOneEntryAndGoWhenTheColumnTurnsLive) {
    vs::SurfaceTiles t = tiles_around(false);
    t.set_ghost(0, 40, 0, 10, {8000, 0, 10});
    t.set_ghost(0, 40, 0, 10, {9000, -5, 500});
    t.set_ghost(0, 12, 0, 10, {1, 0, 0});
    ASSERT_EQ(t.tiles[0].ghosts.size(), 2u);
    // Column 12 was added after column 40 yet comes first, so the ghosts are kept in column order,
    // not in order of arrival.
    EXPECT_EQ(t.tiles[0].ghosts[0].column, 12);
    EXPECT_EQ(t.ghost_at(0, 40), (vs::GhostSpec{9000, -5, 500}));
    t.set_live(0, 40, 0, 10, 100);
    EXPECT_FALSE(t.ghost_at(0, 40).has_value());
    EXPECT_EQ(t.tiles[0].ghosts.size(), 1u);
    // Clearing a column that is no ghost does nothing, not even a wake.
    t.steps[0].awake = 0;
    (*t.steps[0].calm)[41] = 30;
    t.clear_ghost(0, 41);
    EXPECT_EQ(t.steps[0].awake, 0);
    EXPECT_EQ((*t.steps[0].calm)[41], 30);
}

TEST(SurfaceTiles, ResetFacesAtTheCornerOfALoneTile) {
    vs::SurfaceTiles t = tiles_around(false);
    (*t.tiles[0].flow_x)[0] = 5;
    (*t.tiles[0].flow_z)[0] = 6;
    // The value 50 is a marker: columns that reset_faces does not touch must still show it
    // afterwards.
    t.steps[0].calm->fill(50);
    t.steps[0].awake = 0;
    t.reset_faces(0, 0);
    EXPECT_EQ((*t.tiles[0].flow_x)[0], 0);
    EXPECT_EQ((*t.tiles[0].flow_z)[0], 0);
    for (std::uint32_t c = 0; c < vs::TILE_COLUMNS; ++c) {
        // Columns are numbered x + 32 * z, so column 0 touches column 1 along x and column 32
        // along z. Its other two sides have no tile and must be skipped.
        EXPECT_EQ((*t.steps[0].calm)[c], (c == 0 || c == 1 || c == 32) ? 0 : 50) << c;
    }
    EXPECT_EQ(t.steps[0].awake, 1);
}

TEST(SurfaceTiles, ResetFacesAcrossBordersZeroesTheNeighboursSharedFaces) {
    vs::SurfaceTiles t = tiles_around(true);
    const std::uint32_t west = t.tiles[0].neighbours[1];
    // A face is stored with the column on its lower side. Column 0 thus shares its -x face with
    // column 31 of one neighbour and its -z face with column 992 = 31 * 32 of the other.
    const std::uint32_t north = t.tiles[0].neighbours[3];
    (*t.tiles[west].flow_x)[31] = 9;
    (*t.tiles[north].flow_z)[992] = 9;
    t.reset_faces(0, 0);
    EXPECT_EQ((*t.tiles[west].flow_x)[31], 0);
    EXPECT_EQ((*t.tiles[north].flow_z)[992], 0);
}

TEST(SurfaceTiles, CurrentAveragesTheFaceVelocities) {
    vs::SurfaceTiles t = tiles_around(false);
    // The middle column and its four side neighbours are all live, so every face of the middle
    // column has water on both sides.
    for (const std::uint32_t c : {32u * 5 + 4, 32u * 5 + 5, 32u * 5 + 6, 32u * 4 + 5, 32u * 6 + 5}) t.set_live(0, c, 0, 10, 8192);
    const std::uint32_t c = 32 * 5 + 5;
    // Equal velocities in opposite directions on x cancel; one z face alone is halved.
    (*t.tiles[0].flow_x)[c] = 100;
    (*t.tiles[0].flow_x)[c - 1] = -100;
    (*t.tiles[0].flow_z)[c] = 200;
    // On z, a flow of 200 over mass 8192 is a velocity of 200 * 4096 / 8192 = 100; averaged with
    // the idle opposite face it becomes 50.
    EXPECT_EQ(t.current_at(0, c), (std::pair<std::int32_t, std::int32_t>{0, 200 * 4096 / 8192 / 2}));
    EXPECT_EQ(t.current_at(0, 0), (std::pair<std::int32_t, std::int32_t>{0, 0}));
}

TEST(SurfaceRiver, SavedFaceFlowsComeBackOnceAndDefaultsSeedOnlyNearTheLevel) {
    vs::SurfaceTiles t = tiles_around(false);
    // Clearing a river from a tile that has none must not allocate the tile's river data.
    t.set_river(0, 3, std::nullopt);
    EXPECT_EQ(t.tiles[0].river, nullptr);
    t.set_live(0, 3, 0, 20, 4096 * 4);
    t.set_live(0, 4, 0, 20, 4096 * 4);
    // The key is tile x, tile z, column and side; side 0 of column 3 is the face towards column 4.
    t.river_faces[{0, 0, 3, 0}] = 777;
    const vs::RiverColumn r{50, 0, 4096 * 5};
    t.set_river(0, 3, r);
    // The saved flow waits while only one side of the face is river; it is applied when column 4
    // becomes river too.
    EXPECT_EQ(t.restored_faces, 0u);
    t.set_river(0, 4, r);
    EXPECT_EQ(t.restored_faces, 1u);
    EXPECT_EQ((*t.tiles[0].flow_x)[3], 777);
    t.set_river(0, 4, r);
    // Setting the same river again must neither count a second restore nor overwrite the flow.
    EXPECT_EQ(t.restored_faces, 1u);
    EXPECT_EQ((*t.tiles[0].flow_x)[3], 777);
    // Columns far below their level get no seeded flow, and the snapshot reports a flow that
    // differs from the default.
    t.set_live(0, 64, 0, 20, 4096);
    t.set_live(0, 65, 0, 20, 4096);
    const vs::RiverColumn high{60, 0, 4096 * 9};
    t.set_river(0, 64, high);
    t.set_river(0, 65, high);
    // One full cell has a head of 8192 against a level of 36864, so the target of 60 is not
    // seeded. The columns set further down reach 20015 against 20480 and do get theirs.
    EXPECT_EQ((*t.tiles[0].flow_x)[64], 0);
    (*t.tiles[0].flow_x)[64] = 12;
    const vs::RiverFaces snap = vs::river_surface_columns(t);
    EXPECT_EQ(snap.at({0, 0, 3, 0}), 777);
    EXPECT_EQ(snap.at({0, 0, 64, 0}), 12);
    // Near their level, the default seeds the target.
    t.set_live(0, 100, 0, 20, 4096 * 4);
    t.set_live(0, 101, 0, 20, 4096 * 4);
    t.set_river(0, 100, r);
    t.set_river(0, 101, r);
    EXPECT_EQ((*t.tiles[0].flow_x)[100], 50);
}

TEST(SurfaceRiver, ForgettingAtATileCornerReachesFourTiles) {
    vs::SurfaceTiles t;
    for (const auto& [x, z] : std::vector<std::pair<int, int>>{{0, 0}, {-1, 0}, {0, -1}, {-1, -1}, {-2, 0}, {5, 0}}) {
        t.river_faces[vs::river_face_key(x, z, 0)] = 1;
        t.river_faces[vs::river_face_key(x, z, 1)] = 1;
    }
    t.forget_river_faces(0, 0);
    // Of twelve entries nine go: both faces of (0, 0), (-1, 0), (0, -1) and (-1, -1), and side 0
    // of (-2, 0). Both faces of (5, 0) and side 1 of (-2, 0) are left.
    ASSERT_EQ(t.river_faces.size(), 3u);
    // Only the -x face of (-2, 0) survives among the near ones: (-2, 0) side 0 is the face to (-1, 0).
    EXPECT_FALSE(t.river_faces.contains(vs::river_face_key(-2, 0, 0)));
    EXPECT_TRUE(t.river_faces.contains(vs::river_face_key(-2, 0, 1)));
    EXPECT_TRUE(t.river_faces.contains(vs::river_face_key(5, 0, 0)));
    // Negative coordinates round down, not towards zero: -1 lies in tile -1 at local position 31,
    // which makes column 1023.
    EXPECT_EQ(vs::river_face_key(-1, -1, 0), (vs::RiverFaceKey{-1, -1, 31 + 32 * 31, 0}));
}

}  // namespace

}  // namespace voxel_core_fluid_surface_test
