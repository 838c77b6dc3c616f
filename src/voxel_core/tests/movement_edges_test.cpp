// The movement step at its edges: terminal-speed falls onto thin floors, narrow gaps, corners
// and seams of walls, ceilings, fast flight into walls, a box that never ends up inside a
// solid cell, and all of it again far from the origin.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/chunk.hpp"
#include "voxel_core/movement/step.hpp"
#include "voxel_core/movement/sweep.hpp"
#include "voxel_core/tests/movement_world.hpp"

namespace voxel_core_movement_edges_test {

namespace {

using namespace voxel_core::movement;
using movement_test::GridWorld;

constexpr Vec3f NO_WIND{};
constexpr float QUARTER_TURN = 1.5707964f;
constexpr float EIGHTH_TURN = 0.7853982f;

MoveInput walk(std::int8_t forward, std::int8_t strafe, float yaw, std::uint16_t buttons = 0,
               std::uint8_t fly_mult = FLY_MULT_ONE) {
    MoveInput in;
    in.forward = forward;
    in.strafe = strafe;
    in.yaw = yaw;
    in.buttons = buttons;
    in.fly_mult = fly_mult;
    return in;
}

// Whether the player's box at `pos` strictly overlaps a solid cell of the world.
bool inside_solid(const GridWorld& w, Vec3f pos) {
    const FloatBox b = box_at(PLAYER_BOX, pos);
    const CellSpan xs = cell_span(b.min_x, b.max_x);
    const CellSpan ys = cell_span(b.min_y, b.max_y);
    const CellSpan zs = cell_span(b.min_z, b.max_z);
    for (std::int64_t x = xs.first; x <= xs.last; ++x)
        for (std::int64_t y = ys.first; y <= ys.last; ++y)
            for (std::int64_t z = zs.first; z <= zs.last; ++z)
                if (w.solid_at({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                static_cast<std::int32_t>(z)}))
                    return true;
    return false;
}

std::string where(Vec3f p) { return std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z); }

// Falls from the world's top, or from any sixteenth of a block above a layer, at terminal speed
// onto a floor one block thin with nothing below it: the player lands on it every time, however
// the 1.22 m of a tick's fall lines up with the layers.
TEST(MovementEdges, TerminalFallsLandOnAOneBlockFloor) {
    struct Case {
        float start_y;
        std::int32_t floor_y;
    };
    constexpr float TOP = static_cast<float>(voxel_core::MAX_BLOCK_Y);
    const Case cases[] = {
        {TOP + 60.0f, 0}, {TOP + 1.0f, -40}, {TOP - 2.0f, 100}, {150.0f, 3}, {150.0f, -63}, {81.0f, 79},
    };
    for (const Case& c : cases) {
        for (int sixteenth = 0; sixteenth < 16; ++sixteenth) {
            for (const float x : {0.5f, 0.3f, 0.7f, 14999.5f, -14999.05f}) {
                GridWorld w;
                w.floor = false;
                const std::int32_t cx = static_cast<std::int32_t>(std::floor(x));
                w.fill_solid({cx - 1, c.floor_y, -1}, {cx + 1, c.floor_y, 1});
                MoveState s;
                s.pos = {x, c.start_y + static_cast<float>(sixteenth) / 16.0f, 0.5f};
                s.vel = {0.0f, -TERMINAL_SPEED, 0.0f};
                for (int i = 0; i < 1000 && !s.grounded; ++i) movement_step(s, walk(0, 0, 0.0f), w, NO_WIND);
                const std::string at = "from " + std::to_string(c.start_y) + " + " + std::to_string(sixteenth) +
                                       "/16 onto " + std::to_string(c.floor_y) + " at x " + std::to_string(x);
                EXPECT_TRUE(s.grounded) << at;
                EXPECT_NEAR(s.pos.y, static_cast<float>(c.floor_y + 1) + SKIN, 1e-4f) << at;
                EXPECT_EQ(s.vel.y, 0.0f) << at;
            }
        }
    }
}

// A block one high stops a walker; a corridor one block wide lets them through; walking along
// a wall made of separate cells or at an angle into it slides without catching on the seams.
TEST(MovementEdges, GapsWallsAndSeams) {
    struct Case {
        const char* name;
        float x, z;  // start, standing at y 0.001
        MoveInput in;
        int steps;
        float want_x, want_z;
    };
    // Walls: the line x = 2 for z -20..20 (cell by cell), a corridor one block wide at x 10
    // between x 9 and x 11 for z -20..0, and two columns at (21, 0) and (20, 1) that meet only
    // at their edges.
    GridWorld w;
    w.fill_solid({2, 0, -20}, {2, 1, 20});
    w.fill_solid({9, 0, -20}, {9, 1, 0});
    w.fill_solid({11, 0, -20}, {11, 1, 0});
    w.fill_solid({21, 0, 0}, {21, 1, 0});
    w.fill_solid({20, 0, 1}, {20, 1, 1});
    const float slide = 6.0f * std::cos(EIGHTH_TURN);  // the wall-parallel part of a 45 degree walk
    const Case cases[] = {
        {"straight into the wall", 0.5f, 0.5f, walk(0, 1, 0.0f), 64, 2.0f - SKIN - 0.3f, 0.5f},
        {"45 degrees along the wall slides at the wall's share", 0.5f, 0.5f, walk(1, 1, 0.0f), 64,
         2.0f - SKIN - 0.3f, 0.5f - slide},
        {"along the corridor", 10.5f, 1.5f, walk(1, 0, 0.0f), 64, 10.5f, 1.5f - 6.0f},
        {"45 degrees inside the corridor keeps to it", 10.5f, 0.5f, walk(1, 1, 0.0f), 64, 11.0f - SKIN - 0.3f,
         0.5f - slide},
        {"hugging the corridor wall", 10.699f, 1.5f, walk(1, 0, 0.0f), 128, 10.699f, 1.5f - 12.0f},
        {"touching the corridor wall exactly", 10.7f, 1.5f, walk(1, 0, 0.0f), 128, 10.7f, 1.5f - 12.0f},
        {"touching the wall exactly from the west", 1.7f, 0.5f, walk(1, 0, 0.0f), 64, 1.7f, 0.5f - 6.0f},
        {"no way through where two columns meet at an edge", 20.5f, 0.5f, walk(-1, 1, 0.0f), 64, 21.0f - SKIN - 0.3f,
         1.0f - SKIN - 0.3f},
    };
    for (const Case& c : cases) {
        MoveState s;
        s.pos = {c.x, SKIN, c.z};
        s.grounded = true;
        for (int i = 0; i < c.steps; ++i) {
            movement_step(s, c.in, w, NO_WIND);
            ASSERT_FALSE(inside_solid(w, s.pos)) << c.name << " at step " << i << ": " << where(s.pos);
        }
        EXPECT_NEAR(s.pos.x, c.want_x, 2e-3f) << c.name;
        EXPECT_NEAR(s.pos.z, c.want_z, 2e-3f) << c.name;
        EXPECT_TRUE(s.grounded) << c.name;
    }
}

// Under a ceiling a jump or a climbing flight stops 0.001 m below it with no upward speed,
// and a fall resumes at once.
TEST(MovementEdges, HeadBumpsUnderACeiling) {
    struct Case {
        const char* name;
        std::int32_t ceiling_y;
        MoveInput in;
    };
    const Case cases[] = {
        {"jump under a ceiling two high", 2, walk(0, 0, 0.0f, JUMP)},
        {"jump under a ceiling three high", 3, walk(0, 0, 0.0f, JUMP)},
        {"flying up", 4, walk(0, 0, 0.0f, FLY | UP)},
        {"flying up at the top speed", 40, walk(0, 0, 0.3f, FLY | UP | SPRINT, 255)},
    };
    for (const Case& c : cases) {
        GridWorld w;
        w.fill_solid({-3, c.ceiling_y, -3}, {3, c.ceiling_y, 3});
        MoveState s;
        s.pos = {0.5f, SKIN, 0.5f};
        s.grounded = true;
        float top = 0.0f;
        for (int i = 0; i < 64; ++i) {
            movement_step(s, c.in, w, NO_WIND);
            top = std::max(top, s.pos.y);
            ASSERT_FALSE(inside_solid(w, s.pos)) << c.name << " at step " << i << ": " << where(s.pos);
        }
        EXPECT_NEAR(top, static_cast<float>(c.ceiling_y) - SKIN - PLAYER_BOX.height, 1e-4f) << c.name;
    }
}

// A flight at the highest speed multiplier into a wall, a pillar's corner and a one-block
// hole in a wall: the box stops at the wall and never enters a solid cell, near the origin and
// at the world's edges.
TEST(MovementEdges, FastFlightNeverEndsInsideABlock) {
    struct Case {
        const char* name;
        float yaw;
        std::int8_t forward, strafe;
        std::uint16_t extra;
    };
    const Case cases[] = {
        {"head on", 0.0f, 1, 0, 0},
        {"diagonal", EIGHTH_TURN, 1, 1, 0},
        {"shallow", 0.2f, 1, 0, UP},
        {"steep down", -0.4f, 1, -1, DOWN},
        {"sideways", QUARTER_TURN, 0, 1, 0},
    };
    for (const float origin_x : {0.0f, 14980.0f, -14990.0f}) {
        for (const float origin_z : {0.0f, -14990.0f}) {
            GridWorld w;
            w.floor = true;
            const auto ox = static_cast<std::int32_t>(origin_x);
            const auto oz = static_cast<std::int32_t>(origin_z);
            // A room of walls around the start with a one-block hole and a pillar inside.
            w.fill_solid({ox - 8, 0, oz - 8}, {ox + 8, 6, oz - 8});
            w.fill_solid({ox - 8, 0, oz + 8}, {ox + 8, 6, oz + 8});
            w.fill_solid({ox - 8, 0, oz - 8}, {ox - 8, 6, oz + 8});
            w.fill_solid({ox + 8, 0, oz - 8}, {ox + 8, 6, oz + 8});
            w.fill_solid({ox - 8, 7, oz - 8}, {ox + 8, 7, oz + 8});
            w.solid.erase({ox, 2, oz - 8});
            w.fill_solid({ox + 3, 0, oz - 3}, {ox + 3, 6, oz - 3});
            for (const Case& c : cases) {
                MoveState s;
                s.pos = {origin_x + 0.5f, 2.0f, origin_z + 0.5f};
                const MoveInput in = walk(c.forward, c.strafe, c.yaw, FLY | SPRINT | c.extra, 255);
                for (int i = 0; i < 64; ++i) {
                    movement_step(s, in, w, NO_WIND);
                    ASSERT_FALSE(inside_solid(w, s.pos))
                        << c.name << " from " << origin_x << " " << origin_z << " at step " << i << ": " << where(s.pos);
                }
            }
        }
    }
}

// The ground changing under and around a standing player: the block under the feet broken, a
// block set into the body (the sweeps test only the layers a move enters, so the player walks
// out of it), and a block set just above the head.
TEST(MovementEdges, TheGroundChangingUnderAndAroundAStandingPlayer) {
    struct Case {
        const char* name;
        std::vector<voxel_core::BlockPos> added;
        std::vector<voxel_core::BlockPos> removed;
        MoveInput in;
        int steps;
        float want_y;
        float want_z;
        bool grounded;
    };
    const float walked = 0.5f - 6.0f;
    const Case cases[] = {
        {"the block underfoot broken: a fall to the next layer", {}, {{0, 4, 0}}, walk(0, 0, 0.0f), 64, 4.0f + SKIN,
         0.5f, true},
        {"a block set at the feet: walks out", {{0, 5, 0}}, {}, walk(1, 0, 0.0f), 64, 5.0f + SKIN, walked, true},
        {"a block set in the head: walks out", {{0, 6, 0}}, {}, walk(1, 0, 0.0f), 64, 5.0f + SKIN, walked, true},
        {"a block set above the head: the jump stops under it", {{0, 7, 0}}, {}, walk(0, 0, 0.0f, JUMP), 2,
         7.0f - SKIN - PLAYER_BOX.height, 0.5f, false},
    };
    for (const Case& c : cases) {
        GridWorld w;
        w.floor = false;
        w.fill_solid({-8, 3, -8}, {8, 4, 8});
        for (const auto& p : c.added) w.solid.insert(p);
        for (const auto& p : c.removed) w.solid.erase(p);
        MoveState s;
        s.pos = {0.5f, 5.0f + SKIN, 0.5f};
        s.grounded = true;
        for (int i = 0; i < c.steps; ++i) movement_step(s, c.in, w, NO_WIND);
        EXPECT_NEAR(s.pos.y, c.want_y, 1e-4f) << c.name;
        EXPECT_NEAR(s.pos.z, c.want_z, 2e-3f) << c.name;
        EXPECT_EQ(s.grounded, c.grounded) << c.name;
        EXPECT_FALSE(inside_solid(w, s.pos)) << c.name << ": " << where(s.pos);
    }
}

// Into and out of water: walking off a bank into a pool, swimming across it and climbing out
// onto the far bank, at the origin and far from it.
TEST(MovementEdges, WalkingIntoAPoolAndClimbingOutOnTheFarSide) {
    for (const float origin : {0.0f, 14990.0f, -14990.0f}) {
        const auto o = static_cast<std::int32_t>(origin);
        GridWorld w;
        // Ground at layers below 0; a pool from z o-1 down to o-6, three deep, full of water.
        w.fill_solid({o - 8, -4, o - 6}, {o + 8, -4, o - 1});
        w.fill_water({o - 8, -3, o - 6}, {o + 8, -1, o - 1}, 15);
        w.floor = false;
        w.fill_solid({o - 8, -4, o}, {o + 8, -1, o + 4});
        w.fill_solid({o - 8, -4, o - 12}, {o + 8, -1, o - 7});
        MoveState s;
        s.pos = {origin + 0.5f, SKIN, origin + 2.5f};
        s.grounded = true;
        bool swam = false;
        const MoveInput in = walk(1, 0, 0.0f, JUMP);
        for (int i = 0; i < 64 * 12 && !(s.grounded && s.pos.z < origin - 7.0f); ++i) {
            movement_step(s, in, w, NO_WIND);
            swam = swam || s.swimming;
            ASSERT_FALSE(inside_solid(w, s.pos)) << origin << " at step " << i << ": " << where(s.pos);
        }
        EXPECT_TRUE(swam) << origin;
        EXPECT_FALSE(s.swimming) << origin;
        EXPECT_TRUE(s.grounded) << origin << ": " << where(s.pos);
        EXPECT_NEAR(s.pos.y, SKIN, 1e-3f) << origin;
        EXPECT_LT(s.pos.z, origin - 7.0f) << origin;
    }
}

// The boat from the bottom of a lake to its shore and out: boarded on the bottom it rises to
// the surface and settles on it, rows to the shore and stops at the last water cell, and once
// left the player sinks, swims and climbs out onto the bank, near the origin and far from it.
TEST(MovementEdges, ABoatFromTheLakeBottomToTheBankAndOut) {
    for (const float origin : {0.0f, 14990.0f, -14990.0f}) {
        const auto o = static_cast<std::int32_t>(origin);
        GridWorld w;
        w.fill_water({o - 3, 0, o - 10}, {o + 3, 2, o}, 15);
        w.fill_solid({o - 3, 0, o + 1}, {o + 3, 2, o + 6});
        MoveState s;
        s.pos = {origin + 0.5f, SKIN, origin - 5.0f};
        s.swimming = true;
        s.grounded = true;
        movement_step(s, walk(0, 0, 0.0f, BOAT), w, NO_WIND);
        ASSERT_TRUE(s.in_boat) << origin;
        for (int i = 0; i < 128; ++i) movement_step(s, walk(0, 0, 0.0f), w, NO_WIND);
        const float surface = 3.0f - 0.2f;
        EXPECT_FLOAT_EQ(s.pos.y, surface) << origin << ": settled on the surface";
        EXPECT_EQ(s.vel.y, 0.0f) << origin;
        for (int i = 0; i < 200; ++i) movement_step(s, walk(-1, 0, 0.0f), w, NO_WIND);
        EXPECT_TRUE(s.in_boat) << origin;
        EXPECT_NEAR(s.pos.z, origin + 1.0f - SKIN - 0.3f, 2e-3f) << origin << ": stopped at the last water cell";
        movement_step(s, walk(0, 0, 0.0f, BOAT), w, NO_WIND);
        EXPECT_FALSE(s.in_boat) << origin;
        bool swam = false;
        for (int i = 0; i < 64 * 8 && !(s.grounded && s.pos.y > 2.5f); ++i) {
            movement_step(s, walk(-1, 0, 0.0f, JUMP), w, NO_WIND);
            swam = swam || s.swimming;
            ASSERT_FALSE(inside_solid(w, s.pos)) << origin << " at step " << i << ": " << where(s.pos);
        }
        EXPECT_TRUE(swam) << origin;
        EXPECT_TRUE(s.grounded) << origin << ": " << where(s.pos);
        EXPECT_NEAR(s.pos.y, 3.0f + SKIN, 1e-3f) << origin << ": on the bank";
    }
}

// A boat coming up to the surface settles on it without rising past it: boarded on the bottom
// of a lake, lifted by its top cell filling a level or five, or set just under the surface.
// The hull never bobs above the water and rests with no vertical speed.
TEST(MovementEdges, ABoatReachesTheSurfaceWithoutRisingPastIt) {
    struct Case {
        const char* what;
        float start_y;
        std::uint8_t level_before, level_after;  // of the lake's top cell, y 3
    };
    const Case cases[] = {
        {"boarded on the bottom", SKIN, 15, 15},
        {"the top cell filling by one level", SKIN, 10, 11},
        {"the top cell filling by five levels", SKIN, 10, 15},
        {"set 0.04 m under the surface", 3.0f + 15.0f / 15.0f - 0.2f - 0.04f, 15, 15},
    };
    for (const Case& c : cases) {
        GridWorld w;
        w.fill_water({-3, 0, -3}, {3, 2, 3}, 15);
        w.fill_water({-3, 3, -3}, {3, 3, 3}, c.level_before);
        MoveState s;
        s.pos = {0.5f, c.start_y, 0.5f};
        s.in_boat = true;
        if (c.level_before != c.level_after) {
            for (int i = 0; i < 256; ++i) movement_step(s, walk(0, 0, 0.0f), w, NO_WIND);
            w.fill_water({-3, 3, -3}, {3, 3, 3}, c.level_after);
        }
        const float surface = 3.0f + static_cast<float>(c.level_after) / 15.0f - 0.2f;
        float highest = s.pos.y;
        for (int i = 0; i < 256; ++i) {
            movement_step(s, walk(0, 0, 0.0f), w, NO_WIND);
            highest = std::max(highest, s.pos.y);
        }
        EXPECT_LE(highest, surface + 1e-4f) << c.what << ": rose past the surface";
        EXPECT_FLOAT_EQ(s.pos.y, surface) << c.what;
        EXPECT_EQ(s.vel.y, 0.0f) << c.what;
    }
}

}  // namespace

}  // namespace voxel_core_movement_edges_test
