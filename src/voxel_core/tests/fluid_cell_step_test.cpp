// The cell step's worked numbers: the lower share, settling, sideways shares, pushes, outboxes.
#include <gtest/gtest.h>

#include "voxel_core/tests/fluid_fixture.hpp"

namespace voxel_core_fluid_cell_step_test {

namespace {

using namespace fluid_fixture;

// Builds tiny worlds by hand, runs a cell step on the chunk at the origin and compares the mass it
// wants to move with numbers worked out in advance. Masses go in through put, which wakes nothing,
// so a cell has to be woken before the chunk's view can be taken. The step leaves the world as it
// is: moves inside the chunk come back as signed deltas per cell, and moves across its border as
// outbox entries addressed in the neighbour's own cell indices.
constexpr ChunkPos ORIGIN{0, 0, 0};

// The argument is the mass of two stacked cells together, the result the part that belongs in the
// lower one. Up to 4096 the share is a flat 4096, so the whole mass may sink. Above that it is (82
// * c + 16777216) / 4178, rounded down: 5000 gives 17187216 / 4178 = 4113. From 8273 on, (c + 82)
// / 2 gives 4541 for 9000.
TEST(FluidCellStep, LowerShareMeetsAtTheBranches) {
    struct Case {
        std::int32_t c, lower;
    };
    for (const Case k : {Case{0, 4096}, Case{3000, 4096}, Case{4096, 4096}, Case{8192, 4176}, Case{8273, 4177},
                         Case{8274, 4178}, Case{9000, 4541}, Case{5000, 4113}}) {
        EXPECT_EQ(vf::lower_share(k.c), k.lower) << k.c;
    }
    // Both branches give 4177 at 8273.
    EXPECT_EQ((82 * 8273 + 16777216) / 4178, (8273 + 82) / 2);
}

// A cell at (5, 1, 5) boxed in by walls on its four sides, with the given mass below and above.
struct StackCase {
    // A below of 65535 marks a wall under the cell and is not a mass.
    std::uint16_t self, below;
    std::int32_t down, up;
};

TEST(FluidCellStep, SettlesDownAndPushesExcessUp) {
    const std::uint32_t c = cell(5, 1, 5);
    // 4096 above 4096 makes 8192, whose lower share is 4176, so 80 sinks. Over a wall the cell is
    // itself the lower of the pair: 9000 keeps 4541 and pushes up 4459, 5000 keeps 4113 and pushes
    // up 887.
    for (const StackCase k : {StackCase{3000, 0, 3000, 0}, StackCase{4096, 0, 4096, 0}, StackCase{4096, 4096, 80, 0},
                              StackCase{9000, 65535, 0, 4459}, StackCase{5000, 65535, 0, 887}}) {
        vf::FluidWorld world;
        const bool wall_below = k.below == 65535;
        world.insert_chunk(ORIGIN, wall_below ? walls_at({cell(4, 1, 5), cell(6, 1, 5), cell(5, 1, 4), cell(5, 1, 6),
                                                          cell(5, 0, 5)})
                                              : walls_at({cell(4, 1, 5), cell(6, 1, 5), cell(5, 1, 4), cell(5, 1, 6)}));
        put(world, ORIGIN, c, k.self);
        // The wall marker must not reach put, which would store it as a mass inside the wall.
        if (!wall_below) put(world, ORIGIN, cell(5, 0, 5), k.below);
        world.find_chunk(ORIGIN)->wake(c);
        const vf::CellStepOut out = step(world, ORIGIN);
        EXPECT_EQ(out.deltas[cell(5, 0, 5)], k.down) << k.self;
        EXPECT_EQ(out.deltas[cell(5, 2, 5)], k.up) << k.self;
        // Mass is conserved: with the four sides walled, the cell loses exactly what the cells
        // below and above gain.
        EXPECT_EQ(out.deltas[c], -k.down - k.up) << k.self;
    }
}

TEST(FluidCellStep, SidewaysSharesOpenAndInChannel) {
    // 600 at (5,1,5) beside 100 at (6,1,5) on a floor of walls at y = 0: in the open, and in a
    // one-cell-wide channel along x (walls at z = 4 and 6 on y = 1, its -x end shut at x = 4).
    struct Case {
        const char* name;
        bool channel;
        std::int32_t to_target, to_minus_x;
    };
    // In the open the difference 600 - 100 is divided by 5, giving 100, and each empty side gets
    // 600 / 5 = 120. In the channel the divisor is 3: 500 / 3 = 166, rounded down.
    for (const Case c : {Case{"open", false, 100, 120}, Case{"channel", true, 166, 0}}) {
        vf::RowWords w{};
        // A row word has index y * 32 + z and one bit per x, so the first 32 words are the whole
        // layer y = 0.
        for (std::uint32_t z = 0; z < 32; ++z) w[z] = ~0u;
        if (c.channel) {
            w[32 + 4] = ~0u;
            w[32 + 6] = ~0u;
            // Bit 4 is the wall at (4, 1, 5), which leaves +x as the only way out.
            w[32 + 5] = 1u << 4;
        }
        vf::FluidWorld world;
        world.insert_chunk(ORIGIN, vf::SolidMask::bits(w));
        put(world, ORIGIN, cell(5, 1, 5), 600);
        put(world, ORIGIN, cell(6, 1, 5), 100);
        world.find_chunk(ORIGIN)->wake(cell(5, 1, 5));
        const vf::CellStepOut out = step(world, ORIGIN);
        EXPECT_EQ(out.deltas[cell(6, 1, 5)], c.to_target) << c.name;
        EXPECT_EQ(out.deltas[cell(4, 1, 5)], c.to_minus_x) << c.name;
        // In the open the budget also feeds +z and -z with 120 each.
        EXPECT_EQ(out.deltas[cell(5, 1, 5)], c.channel ? -166 : -100 - 3 * 120) << c.name;
    }
}

TEST(FluidCellStep, FilmNeedsAFloorUnderItsTarget) {
    // A film of 300 at (5,1,5) on a wall, walled in except towards +x; (6,0,5) under the target is
    // a wall or air.
    for (const bool open_below : {false, true}) {
        vf::FluidWorld world;
        // Both lists are named variables so that their backing arrays live until the end of the
        // loop body; the conditional below copies only the list object, not the cells.
        const std::initializer_list<std::uint32_t> shut = {cell(5, 0, 5), cell(4, 1, 5), cell(5, 1, 4), cell(5, 1, 6),
                                                           cell(6, 0, 5)};
        const std::initializer_list<std::uint32_t> open = {cell(5, 0, 5), cell(4, 1, 5), cell(5, 1, 4), cell(5, 1, 6)};
        world.insert_chunk(ORIGIN, walls_at(open_below ? open : shut));
        put(world, ORIGIN, cell(5, 1, 5), 300);
        world.find_chunk(ORIGIN)->wake(cell(5, 1, 5));
        const vf::CellStepOut out = step(world, ORIGIN);
        // In a channel (one open side) towards a target with four open sides: d = 5.
        EXPECT_EQ(out.deltas[cell(6, 1, 5)], open_below ? 60 : 0);
    }
    // Water below the target counts as a floor too.
    vf::FluidWorld world;
    // (6, 0, 5) gets no wall here, because it has to hold the water.
    world.insert_chunk(ORIGIN, walls_at({cell(5, 0, 5), cell(4, 1, 5), cell(5, 1, 4), cell(5, 1, 6)}));
    put(world, ORIGIN, cell(5, 1, 5), 300);
    put(world, ORIGIN, cell(6, 0, 5), 4096);
    world.find_chunk(ORIGIN)->wake(cell(5, 1, 5));
    // The target is empty, so the whole 300 is the difference: 300 / 5 = 60.
    EXPECT_EQ(step(world, ORIGIN).deltas[cell(6, 1, 5)], 60);
}

TEST(FluidCellStep, OutboxesCarryTheNeighbourIndex) {
    vf::FluidWorld world;
    // The wall lies right under the eastern cell, so its 600 cannot sink and has to leave
    // sideways.
    world.insert_chunk(ORIGIN, walls_at({cell(31, 4, 7)}));
    world.insert_chunk({1, 0, 0}, vf::SolidMask::empty());
    world.insert_chunk({0, -1, 0}, vf::SolidMask::empty());
    const std::uint32_t east = cell(31, 5, 7);
    const std::uint32_t low = cell(3, 0, 9);
    put(world, ORIGIN, east, 600);
    put(world, ORIGIN, low, 3000);
    world.find_chunk(ORIGIN)->wake(east);
    world.find_chunk(ORIGIN)->wake(low);
    const vf::CellStepOut out = step(world, ORIGIN);
    // Stops the test before the next line would index an empty outbox.
    ASSERT_FALSE(out.outboxes[0].empty());
    // Crossing +x turns x = 31 into x = 0 in the same row, 31 indices lower.
    EXPECT_EQ(out.outboxes[0][0].cell, east - 31);
    ASSERT_EQ(out.outboxes[3].size(), 1u);
    // A layer is 1024 cells, so going from y = 0 to y = 31 of the chunk below adds 31 * 1024 =
    // 31744.
    EXPECT_EQ(out.outboxes[3][0].cell, low + 31744);
    EXPECT_EQ(out.outboxes[3][0].amount, 3000);
}

TEST(FluidCellStep, AbsentOrSealedNeighboursTakeNothing) {
    for (const bool sealed : {false, true}) {
        vf::FluidWorld world;
        world.insert_chunk(ORIGIN, vf::SolidMask::empty());
        if (sealed) {
            world.insert_chunk({1, 0, 0}, vf::SolidMask::empty());
            world.insert_chunk({0, -1, 0}, vf::SolidMask::empty());
            world.find_chunk({1, 0, 0})->sealed = 1;
            world.find_chunk({0, -1, 0})->sealed = 1;
        }
        // A cell at x = 31 and y = 0 touches both borders, so one mass tests both outboxes.
        put(world, ORIGIN, cell(31, 0, 7), 2000);
        world.find_chunk(ORIGIN)->wake(cell(31, 0, 7));
        const vf::CellStepOut out = step(world, ORIGIN);
        EXPECT_TRUE(out.outboxes[0].empty());
        EXPECT_TRUE(out.outboxes[3].empty());
    }
}

// The caller keeps one result object over several steps, so the step has to clear what the last
// one left in it.
TEST(FluidCellStep, ReusedResultDescribesOnlyThisTick) {
    vf::FluidWorld world;
    world.insert_chunk(ORIGIN, vf::SolidMask::empty());
    put(world, ORIGIN, cell(3, 9, 3), 1000);
    world.find_chunk(ORIGIN)->wake(cell(3, 9, 3));
    vf::CellStepOut out;
    vf::fluid_cell_step(vf::fluid_chunk_view(world, ORIGIN), out);
    EXPECT_NE(out.deltas[cell(3, 9, 3)], 0);
    // put does not put the chunk to sleep either: its view can still be taken, but there is
    // nothing left to move.
    put(world, ORIGIN, cell(3, 9, 3), 0);
    vf::fluid_cell_step(vf::fluid_chunk_view(world, ORIGIN), out);
    for (const std::int32_t d : out.deltas) ASSERT_EQ(d, 0);
    for (const std::uint32_t t : out.touched) ASSERT_EQ(t, 0u);
}

// The first chunk exists but was never woken, the second was never inserted. Both calls must end
// the process, which EXPECT_DEATH runs as a child, matching the message against its error output.
TEST(FluidCellStepDeath, RefusedViews) {
    vf::FluidWorld world;
    world.insert_chunk(ORIGIN, vf::SolidMask::empty());
    EXPECT_DEATH(vf::fluid_chunk_view(world, ORIGIN), "view of an inactive chunk");
    EXPECT_DEATH(vf::fluid_chunk_view(world, {9, 9, 9}), "no entry found for key");
}

}  // namespace

}  // namespace voxel_core_fluid_cell_step_test
