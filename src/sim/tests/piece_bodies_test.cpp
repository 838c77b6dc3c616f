// Piece and ball bodies: summed mass properties on principal axes, the hold and release of a
// body, probes against bodies, the contacts a landing leaves, a fast piece's and a fast ball's strike,
// a stack falling together, and a body whose block is taken from under it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sim/chunk_colliders.hpp"
#include "sim/physics_world.hpp"

namespace sim_piece_bodies_test {

namespace {

using namespace sim;

PieceBody cube_of_unit_boxes(Vec3 origin, int n, float density) {
    PieceBody b;
    b.origin = origin;
    for (int y = 0; y < n; ++y)
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x)
                b.boxes.push_back({{x + 0.5f, y + 0.5f, z + 0.5f}, {0.5f, 0.5f, 0.5f}, density});
    b.friction = 0.6f;
    return b;
}

void ground(PhysicsWorld& w, Colliders& c, int height) {
    auto grid = std::make_shared<VoxelGrid>();
    for (int y = 0; y < height; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) grid->set_voxel(x, y, z, true);
    c.collider_index[{0, 0, 0}] = insert_chunk_collider(w, {0, 0, 0}, grid);
}

TEST(PieceBodies, MassIsTheBoxesSumAndTheFrameStaysOnTheMinimumCorner) {
    PhysicsWorld w;
    const auto h = w.add_piece_body({5, 0}, cube_of_unit_boxes({10, 64, -3}, 2, 2700.0f));
    ASSERT_TRUE(h);
    EXPECT_FLOAT_EQ(*w.mass(*h), 21600.0f);
    const Pose p = *w.frame_pose(*h);
    EXPECT_NEAR(p.position.x, 10.0f, 1e-5f);
    EXPECT_NEAR(p.position.y, 64.0f, 1e-5f);
    EXPECT_NEAR(p.position.z, -3.0f, 1e-5f);
    const Vec3 com = *w.position(*h);
    EXPECT_NEAR(com.x, 11.0f, 1e-5f);
    EXPECT_NEAR(com.y, 65.0f, 1e-5f);
    EXPECT_NEAR(com.z, -2.0f, 1e-5f);
    EXPECT_FALSE(w.add_piece_body({6, 0}, PieceBody{}));
    // Started turned a quarter about y: the frame keeps its corner and its rotation, and the
    // centre of mass lies along the turned axes.
    PieceBody turned = cube_of_unit_boxes({10, 64, -3}, 2, 2700.0f);
    turned.rotation = {0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f)};
    const auto t = w.add_piece_body({7, 0}, turned);
    ASSERT_TRUE(t);
    const Pose tp = *w.frame_pose(*t);
    EXPECT_NEAR(tp.position.x, 10.0f, 1e-5f);
    EXPECT_NEAR(tp.position.z, -3.0f, 1e-5f);
    EXPECT_NEAR(std::abs(tp.rotation.y), std::sqrt(0.5f), 1e-5f);
    const Vec3 tc = *w.position(*t);
    EXPECT_NEAR(tc.x, 11.0f, 1e-5f);  // (1, 1, 1) turned a quarter about y is (1, 1, -1)
    EXPECT_NEAR(tc.z, -4.0f, 1e-5f);
}

TEST(PieceBodies, AHeldBodyKeepsStillAndFallsOnceReleased) {
    PhysicsWorld w;
    const auto h = *w.add_piece_body({5, 0}, cube_of_unit_boxes({4, 20, 4}, 1, 2700.0f));
    ASSERT_TRUE(w.set_fixed(h, true));
    EXPECT_EQ(w.kind(h), BodyKind::Fixed);
    for (int i = 0; i < 32; ++i) w.step();
    EXPECT_NEAR(w.frame_pose(h)->position.y, 20.0f, 1e-6f);
    EXPECT_FALSE(w.apply_impulse(h, {0, 100, 0})) << "a held body is never pushed";
    ASSERT_TRUE(w.set_fixed(h, false));
    ASSERT_TRUE(w.set_velocities(h, {1, 0, 0}, {}));
    for (int i = 0; i < 64; ++i) w.step();
    EXPECT_LT(w.frame_pose(h)->position.y, 16.0f);
    EXPECT_NEAR(w.linear_velocity(h)->x, 1.0f, 1e-3f);
}

TEST(PieceBodies, ALandingReportsItsContactAndProbesSeeTheBody) {
    PhysicsWorld w;
    Colliders c;
    ground(w, c, 4);
    const auto h = *w.add_piece_body({9, 0}, cube_of_unit_boxes({8, 10, 8}, 2, 2700.0f));
    std::vector<BodyImpact> hits;
    for (int i = 0; i < 128; ++i) {
        w.step();
        hits.insert(hits.end(), w.impacts().begin(), w.impacts().end());
    }
    // One report for the landing, against a block of the ground's top layer, at about the
    // speed of a 6 m fall.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].body, (UserValue{9, 0}));
    EXPECT_FALSE(hits[0].hit_body);
    EXPECT_EQ(hits[0].block.y, 3);
    EXPECT_GE(hits[0].block.x, 8);
    EXPECT_LE(hits[0].block.x, 9);
    EXPECT_NEAR(hits[0].speed, std::sqrt(2.0f * 9.81f * 6.0f), 1.5f);
    EXPECT_FLOAT_EQ(hits[0].mass, 21600.0f);
    for (int i = 0; i < 128; ++i) w.step();
    EXPECT_NEAR(w.frame_pose(h)->position.y, 4.0f, 0.05f);
    // The body fills 8..10 x 4..6 x 8..10: a probe inside meets it, one beside it does not.
    EXPECT_TRUE(w.box_meets_body({9.5f, 4.5f, 9.5f}, {0.499f, 0.499f, 0.499f}, std::nullopt, nullptr));
    EXPECT_FALSE(w.box_meets_body({9.5f, 4.5f, 9.5f}, {0.499f, 0.499f, 0.499f}, h, nullptr)) << "excluded";
    EXPECT_FALSE(w.box_meets_body({10.5f, 4.5f, 9.5f}, {0.499f, 0.499f, 0.499f}, std::nullopt, nullptr));
    EXPECT_TRUE(w.sphere_meets_body({9.0f, 6.1f, 9.0f}, 0.25f, std::nullopt, nullptr));
    EXPECT_TRUE(w.non_finite().empty());
}

// Pieces meet the voxels box to box: a stack set on the ground neither sinks nor bounces, and a
// piece sliding over many voxels keeps its height and slows only by friction.
TEST(PieceBodies, AStackRestsWithoutSinkingAndASlidingPieceNeverCatches) {
    PhysicsWorld w;
    Colliders c;
    ground(w, c, 4);
    std::vector<BodyHandle> stack;
    for (int level = 0; level < 3; ++level)
        stack.push_back(*w.add_piece_body({static_cast<std::uint64_t>(level + 1), 0},
                                          cube_of_unit_boxes({8.0f, 4.0f + 2.0f * static_cast<float>(level), 8.0f}, 2, 2700.0f)));
    PieceBody slab = cube_of_unit_boxes({3.0f, 4.0f, 20.0f}, 2, 2700.0f);
    const BodyHandle slider = *w.add_piece_body({9, 0}, slab);
    ASSERT_TRUE(w.set_velocities(slider, {5.0f, 0.0f, 0.0f}, {}));
    float sink = 0.0f, rise = 0.0f, slide_low = 4.0f, slide_high = 4.0f, slide_up = 0.0f;
    for (int i = 0; i < 256; ++i) {
        w.step();
        for (std::size_t k = 0; k < stack.size(); ++k) {
            const float y = w.frame_pose(stack[k])->position.y - (4.0f + 2.0f * static_cast<float>(k));
            sink = std::min(sink, y);
            rise = std::max(rise, w.linear_velocity(stack[k])->y);
        }
        slide_low = std::min(slide_low, w.frame_pose(slider)->position.y);
        slide_high = std::max(slide_high, w.frame_pose(slider)->position.y);
        slide_up = std::max(slide_up, w.linear_velocity(slider)->y);
    }
    EXPECT_GT(sink, -0.03f) << "sank into the ground or each other";
    EXPECT_LT(rise, 0.05f) << "bounced";
    for (std::size_t k = 0; k < stack.size(); ++k) {
        const Pose p = *w.frame_pose(stack[k]);
        EXPECT_NEAR(p.position.x, 8.0f, 0.02f) << k;
        EXPECT_NEAR(p.position.z, 8.0f, 0.02f) << k;
        EXPECT_NEAR(std::abs(p.rotation.w), 1.0f, 1e-4f) << k << " tipped";
    }
    EXPECT_GT(w.frame_pose(slider)->position.x, 4.0f) << "it slid";
    EXPECT_GT(slide_low, 3.97f);
    EXPECT_LT(slide_high, 4.02f);
    EXPECT_LT(slide_up, 0.1f) << "caught on a voxel edge";
    EXPECT_NEAR(std::abs(w.frame_pose(slider)->rotation.w), 1.0f, 1e-3f) << "tipped over an edge";
}

// A platform over a pit of its own size drops straight to the pit's floor: it neither catches
// on the rim nor wedges between the flush walls.
TEST(PieceBodies, APieceTheSizeOfAPitFallsToItsFloor) {
    PhysicsWorld w;
    Colliders c;
    auto grid = std::make_shared<VoxelGrid>();
    for (int y = 0; y < 20; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x)
                if (!(x >= 10 && x < 15 && z >= 10 && z < 12 && y >= 14)) grid->set_voxel(x, y, z, true);
    c.collider_index[{0, 0, 0}] = insert_chunk_collider(w, {0, 0, 0}, grid);
    PieceBody platform;
    platform.origin = {10.0f, 21.0f, 10.0f};
    for (int z = 0; z < 2; ++z)
        for (int x = 0; x < 5; ++x) platform.boxes.push_back({{x + 0.5f, 0.5f, z + 0.5f}, {0.5f, 0.5f, 0.5f}, 600.0f});
    platform.friction = 0.6f;
    const BodyHandle h = *w.add_piece_body({1, 0}, platform);
    for (int i = 0; i < 192; ++i) w.step();
    const Pose p = *w.frame_pose(h);
    EXPECT_NEAR(p.position.y, 14.0f, 0.02f);
    EXPECT_NEAR(p.position.x, 10.0f, 0.02f);
    EXPECT_NEAR(p.position.z, 10.0f, 0.02f);
    EXPECT_NEAR(std::abs(p.rotation.w), 1.0f, 1e-4f);
}

// Rubble that fills its box collides as that one box; any other piece keeps its cells. Each
// drops onto the ground, rests flat on it with its centre of mass where its boxes put it, and
// probes meet its cells but never a cell it lacks.
TEST(PieceBodies, PiecesLandAndRestOnTheirCellsWhetherOrNotTheyFillTheirBox) {
    struct Case {
        const char* name;
        std::vector<Cuboid> boxes;
        std::vector<Vec3> empty;  // cell centres the piece lacks, in its frame
        float com_x;              // the centre of mass in the frame
    };
    const Vec3 unit{0.5f, 0.5f, 0.5f};
    const std::vector<Case> cases = {
        {"a 2 x 1 x 2 slab of four stones",
         {{{0.5f, 0.5f, 0.5f}, unit, 2700}, {{1.5f, 0.5f, 0.5f}, unit, 2700}, {{0.5f, 0.5f, 1.5f}, unit, 2700},
          {{1.5f, 0.5f, 1.5f}, unit, 2700}},
         {},
         1.0f},
        {"a slab of two merged boxes", {{{1.0f, 0.5f, 0.5f}, {1.0f, 0.5f, 0.5f}, 2700}, {{1.0f, 0.5f, 1.5f}, {1.0f, 0.5f, 0.5f}, 2700}}, {}, 1.0f},
        {"an L of three", {{{0.5f, 0.5f, 0.5f}, unit, 2700}, {{1.5f, 0.5f, 0.5f}, unit, 2700}, {{0.5f, 0.5f, 1.5f}, unit, 2700}},
         {{1.5f, 0.5f, 1.5f}},
         2.5f / 3.0f},
        // As much volume as the bounding box, but two boxes overlap and leave a hole.
        {"a doubled cell beside a gap",
         {{{0.5f, 0.5f, 0.5f}, unit, 2700}, {{0.5f, 0.5f, 0.5f}, unit, 2700}, {{2.5f, 0.5f, 0.5f}, unit, 2700}},
         {{1.5f, 0.5f, 0.5f}},
         7.0f / 6.0f},
        {"a box of stone and planks", {{{0.5f, 0.5f, 0.5f}, unit, 2700}, {{1.5f, 0.5f, 0.5f}, unit, 600}}, {}, (0.5f * 2700 + 1.5f * 600) / 3300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsWorld w;
        Colliders colliders;
        ground(w, colliders, 4);
        PieceBody piece;
        piece.origin = {8.0f, 6.0f, 8.0f};
        piece.boxes = c.boxes;
        piece.friction = 0.6f;
        const BodyHandle h = *w.add_piece_body({1, 0}, piece);
        float mass = 0;
        for (const Cuboid& b : c.boxes) mass += 8.0f * b.half_extents.x * b.half_extents.y * b.half_extents.z * b.density;
        EXPECT_FLOAT_EQ(*w.mass(h), mass);
        for (int i = 0; i < 192; ++i) w.step();
        const Pose p = *w.frame_pose(h);
        EXPECT_NEAR(p.position.x, 8.0f, 0.02f);
        EXPECT_NEAR(p.position.y, 4.0f, 0.03f) << "rests on the ground, neither in it nor above";
        EXPECT_NEAR(p.position.z, 8.0f, 0.02f);
        EXPECT_NEAR(std::abs(p.rotation.w), 1.0f, 1e-4f) << "tipped";
        EXPECT_LT(std::abs(w.linear_velocity(h)->y), 0.01f);
        EXPECT_NEAR(w.position(h)->x, 8.0f + c.com_x, 1e-3f);
        const Vec3 probe{0.45f, 0.45f, 0.45f};
        for (const Cuboid& b : c.boxes)
            EXPECT_TRUE(w.box_meets_body({8.0f + b.centre.x, 4.0f + b.centre.y, 8.0f + b.centre.z}, probe, std::nullopt, nullptr));
        for (const Vec3& e : c.empty)
            EXPECT_FALSE(w.box_meets_body({8.0f + e.x, 4.0f + e.y, 8.0f + e.z}, probe, std::nullopt, nullptr)) << "a hollow filled";
    }
}

TEST(PieceBodies, ABallHasItsDensityAndSphere) {
    PhysicsWorld w;
    const BodyHandle h = w.add_ball_body({3, 0}, BallBody{{0, 50, 0}, 0.25f, 7850.0f, {60, 0, 0}});
    EXPECT_NEAR(*w.mass(h), 7850.0f * 4.0f / 3.0f * 3.14159265f * 0.015625f, 1e-2f);
    w.step();
    EXPECT_NEAR(w.linear_velocity(h)->x, 60.0f, 1e-4f);
    EXPECT_EQ(w.bodies_near({0.9375f, 50, 0}, 1.0f).size(), 1u);
    EXPECT_TRUE(w.bodies_near({10, 50, 0}, 1.0f).empty());
}

// A cannon ball moves almost a metre a step: against a planks bar one block thick it strikes
// instead of passing through, and the strike, spread over the swept contact and the ordinary
// one after it, is reported once for the bar, at its whole change of speed.
TEST(PieceBodies, AFastBallStrikesAThinBarOnceInsteadOfPassingThrough) {
    PhysicsWorld w;
    PieceBody bar;
    bar.origin = {0, 100, 0};
    for (float x : {0.5f, 1.5f}) bar.boxes.push_back({{x, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 500.0f});
    const BodyHandle b = *w.add_piece_body({1, 0}, bar);
    (void)w.add_ball_body({2, 0}, BallBody{{1.0f, 95.5f, 0.5f}, 0.25f, 7850.0f, {0, 60, 0}});
    std::vector<BodyImpact> reports;
    for (int s = 0; s < 20; ++s) {
        w.step();
        for (const BodyImpact& r : w.impacts())
            if (r.body.lo == 1) reports.push_back(r);
    }
    EXPECT_GT(w.linear_velocity(b)->y, 13.0f) << "the bar took the strike";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].hit_body);
    EXPECT_EQ(reports[0].other.lo, 2u);
    EXPECT_GT(reports[0].speed, 13.0f);
}

// A piece falling from the top of the world meets the ground at some 60 m/s, most of a block
// per step: a floor one block thick still stops it, whether the piece is one box or a compound
// and whether it lands inside a chunk or across the seam of two.
// A chunk's grid holding a floor one block thick at height y across it.
std::shared_ptr<VoxelGrid> floor_grid(int y) {
    auto grid = std::make_shared<VoxelGrid>();
    for (int z = 0; z < 32; ++z)
        for (int x = 0; x < 32; ++x) grid->set_voxel(x, y, z, true);
    return grid;
}

// That floor, its top at 11, over the (2r + 1)² chunks round the origin, their seams stitched.
void lay_floor(PhysicsWorld& w, Colliders& colliders, int r) {
    const auto grid = floor_grid(10);
    for (int cz = -r; cz <= r; ++cz)
        for (int cx = -r; cx <= r; ++cx) colliders.collider_index[{cx, 0, cz}] = insert_chunk_collider(w, {cx, 0, cz}, grid);
    for (int cz = -r; cz <= r; ++cz)
        for (int cx = -r; cx <= r; ++cx) {
            if (cx < r) stitch_chunk_seam(colliders, w, {cx, 0, cz}, {cx + 1, 0, cz});
            if (cz < r) stitch_chunk_seam(colliders, w, {cx, 0, cz}, {cx, 0, cz + 1});
        }
}

TEST(PieceBodies, AFastFallingPieceStopsOnAOneBlockFloor) {
    struct Case {
        const char* name;
        float x;
        bool compound;
    };
    const Case cases[] = {
        {"box inside a chunk", 10.5f, false},
        {"box across a seam", 31.5f, false},
        {"compound inside a chunk", 10.5f, true},
        {"compound across a seam", 31.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsWorld w;
        Colliders colliders;
        auto grid = floor_grid(10);
        for (int i = 0; i < 2; ++i) colliders.collider_index[{i, 0, 0}] = insert_chunk_collider(w, {i, 0, 0}, grid);
        stitch_chunk_seam(colliders, w, {0, 0, 0}, {1, 0, 0});
        PieceBody piece;
        piece.origin = {c.x, 20.0f, 10.0f};
        piece.boxes.push_back({{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2500.0f});
        if (c.compound) {
            piece.boxes.push_back({{1.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2500.0f});
            piece.boxes.push_back({{0.5f, 1.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2500.0f});
        }
        const BodyHandle h = *w.add_piece_body({1, 0}, piece);
        ASSERT_TRUE(w.set_velocities(h, {0.0f, -60.0f, 0.0f}, {0.0f, 0.0f, 0.0f}));
        for (int s = 0; s < 128; ++s) w.step();
        EXPECT_NEAR(w.frame_pose(h)->position.y, 11.0f, 0.02f) << "rests on the floor's top";
    }
}

// The lowest corner of a piece's boxes as it lies now.
float lowest_corner(const PhysicsWorld& w, BodyHandle h, const PieceBody& piece) {
    const Pose pose = *w.frame_pose(h);
    const Quat q = pose.rotation;
    float low = std::numeric_limits<float>::max();
    for (const Cuboid& c : piece.boxes)
        for (int k = 0; k < 8; ++k) {
            const float x = c.centre.x + ((k & 1) ? c.half_extents.x : -c.half_extents.x);
            const float y = c.centre.y + ((k & 2) ? c.half_extents.y : -c.half_extents.y);
            const float z = c.centre.z + ((k & 4) ? c.half_extents.z : -c.half_extents.z);
            const float up = 2 * (q.x * q.y + q.w * q.z) * x + (1 - 2 * (q.x * q.x + q.z * q.z)) * y +
                             2 * (q.y * q.z - q.w * q.x) * z;
            low = std::min(low, pose.position.y + up);
        }
    return low;
}

// A thick piece, a solid cube of blocks two to four on a side, landing at 60 to 120 m/s on a
// floor one block thick, flat or turned onto an edge or a corner: at no step does it come half a
// block into the floor, and it comes to rest on the floor's top. A piece moving less than half
// its own thickness a step went unswept up to two blocks a step into the floor, past its
// underside or through it; turned, its one sphere, well inside its corners, stopped it with a
// corner 0.8 to 1.25 of a block in, at times out under the floor.
TEST(PieceBodies, AThickPieceLandingFastStopsAtTheFloorsTop) {
    // Turned about its least corner: a quarter of a half turn about z puts an edge down; a
    // further turn about x of half the angle whose tangent is 1/sqrt(2) puts a corner down.
    const float a = 0.3926991f, b = 0.3077684f;
    const Quat flat{0.0f, 0.0f, 0.0f, 1.0f};
    const Quat edge_down{0.0f, 0.0f, std::sin(a), std::cos(a)};
    const Quat corner_down{std::sin(b) * std::cos(a), -std::sin(b) * std::sin(a), std::cos(b) * std::sin(a),
                           std::cos(b) * std::cos(a)};
    struct Case {
        int edge;
        float speed, height;
        Quat turn;
        const char* name;
    };
    const Case cases[] = {{2, 60.0f, 20.6f, flat, "flat"},          {3, 80.0f, 20.0f, flat, "flat"},
                          {4, 110.0f, 20.0f, flat, "flat"},         {4, 120.0f, 20.6f, flat, "flat"},
                          {2, 120.0f, 30.0f, corner_down, "corner"}, {3, 90.0f, 30.0f, corner_down, "corner"},
                          {3, 90.0f, 30.0f, edge_down, "edge"},     {4, 90.0f, 30.0f, edge_down, "edge"},
                          {4, 120.0f, 30.0f, corner_down, "corner"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edge << " blocks on a side, " << c.name << " down, at " << c.speed << " m/s from "
                                        << c.height);
        PhysicsWorld w;
        Colliders colliders;
        lay_floor(w, colliders, 1);
        PieceBody piece = cube_of_unit_boxes({10.0f, c.height, 10.0f}, c.edge, 2700.0f);
        piece.rotation = c.turn;
        const BodyHandle h = *w.add_piece_body({1, 0}, piece);
        ASSERT_TRUE(w.set_velocities(h, {0.0f, -c.speed, 0.0f}, {}));
        float deepest = std::numeric_limits<float>::max();
        for (int s = 0; s < 256; ++s) {
            w.step();
            deepest = std::min(deepest, lowest_corner(w, h, piece));
        }
        EXPECT_GT(deepest, 10.5f) << "came half a block into the floor";
        EXPECT_NEAR(lowest_corner(w, h, piece), 11.0f, 0.02f) << "rests on the floor's top";
    }
}

// A thick piece lying on the floor and sent sliding along it fast enough to be swept, across a
// chunk's seam, goes as far as friction lets it: the spheres swept in its corners stand clear of
// the floor it lies on, where touching it they met its blocks' seams and held it back every
// other step, a third of its way lost.
TEST(PieceBodies, AThickPieceSlidingFastAlongTheFloorNeverCatches) {
    struct Case {
        int edge;
        float speed;
    };
    const Case cases[] = {{2, 35.0f}, {2, 80.0f}, {3, 50.0f}, {4, 80.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edge << " blocks on a side at " << c.speed << " m/s");
        PhysicsWorld w;
        Colliders colliders;
        lay_floor(w, colliders, 3);
        const BodyHandle h = *w.add_piece_body({1, 0}, cube_of_unit_boxes({-60.0f, 11.0f, 10.3f}, c.edge, 2700.0f));
        for (int s = 0; s < 30; ++s) w.step();
        const float from = w.position(h)->x;
        ASSERT_TRUE(w.set_velocities(h, {c.speed, 0.0f, 0.0f}, {}));
        for (int s = 0; s < 16; ++s) w.step();
        // A quarter of a second at that speed, less what friction of 0.6 takes: 0.18 m.
        EXPECT_GT(w.position(h)->x - from, c.speed * 0.25f - 0.3f) << "caught on the floor";
    }
}

// A tall piece landing upright at speed meets a floor one block thick with its foot, not its
// middle: at no step does it sink more than a cube's share into the floor, and it comes to rest
// on the floor's top, whether it is a column of three unit boxes (one box) or that column with a
// box beside its top (a compound).
TEST(PieceBodies, AFastTallPieceLandsOnItsFootInsteadOfSinkingIntoTheFloor) {
    for (const bool compound : {false, true})
        for (const float speed : {60.0f, 80.0f})
            for (int phase = 0; phase < 8; ++phase) {
                SCOPED_TRACE(testing::Message() << (compound ? "compound" : "one box") << ", " << speed
                                                << " m/s, dropped from " << 20.0f + 0.12f * phase);
                PhysicsWorld w;
                Colliders colliders;
                auto grid = floor_grid(10);
                colliders.collider_index[{0, 0, 0}] = insert_chunk_collider(w, {0, 0, 0}, grid);
                PieceBody piece;
                piece.origin = {10.0f, 20.0f + 0.12f * phase, 10.0f};
                for (int y = 0; y < 3; ++y) piece.boxes.push_back({{0.5f, y + 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2500.0f});
                if (compound) piece.boxes.push_back({{1.5f, 2.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2500.0f});
                const BodyHandle h = *w.add_piece_body({1, 0}, piece);
                ASSERT_TRUE(w.set_velocities(h, {0.0f, -speed, 0.0f}, {0.0f, 0.0f, 0.0f}));
                float deepest = std::numeric_limits<float>::max();
                for (int s = 0; s < 192; ++s) {
                    w.step();
                    deepest = std::min(deepest, lowest_corner(w, h, piece));
                }
                EXPECT_GT(deepest, 10.85f) << "sank into the floor";
                EXPECT_NEAR(lowest_corner(w, h, piece), 11.0f, 0.02f) << "rests on the floor's top";
            }
}

// A beam of six blocks meets a floor one block thick with its ends wherever they are as it lands,
// tilted or turning: at no step does its lowest corner sink half a block into the floor, and it
// comes to rest on the floor's top, on the floor itself or after glancing off a piece lying there.
TEST(PieceBodies, ATiltedOrTurningBeamLandingFastStopsAtTheFloorWithItsEnds) {
    struct Case {
        const char* name;
        Quat rotation;
        float speed;
        Vec3 turn;
        bool piece_below;
    };
    const Quat tilt45{0.0f, 0.0f, 0.3827f, 0.9239f}, tilt30{0.0f, 0.0f, 0.2588f, 0.9659f};
    const Case cases[] = {
        {"tilted 45 degrees at 80 m/s", tilt45, 80.0f, {}, false},
        {"tilted 30 degrees at 80 m/s", tilt30, 80.0f, {}, false},
        {"turning at 20 rad/s, 60 m/s", {}, 60.0f, {0.0f, 0.0f, 20.0f}, false},
        {"tilted 30 degrees at 80 m/s onto a piece", tilt30, 80.0f, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsWorld w;
        Colliders colliders;
        auto grid = floor_grid(10);
        colliders.collider_index[{0, 0, 0}] = insert_chunk_collider(w, {0, 0, 0}, grid);
        if (c.piece_below) {
            PieceBody slab;
            slab.origin = {8.0f, 11.0f, 8.0f};
            slab.boxes.push_back({{2.0f, 0.5f, 2.0f}, {2.0f, 0.5f, 2.0f}, 2500.0f});
            (void)*w.add_piece_body({2, 0}, slab);
            for (int s = 0; s < 200; ++s) w.step();
        }
        PieceBody beam;
        beam.origin = {9.0f, 20.0f, 9.0f};
        beam.rotation = c.rotation;
        beam.boxes.push_back({{3.0f, 0.5f, 0.5f}, {3.0f, 0.5f, 0.5f}, 2500.0f});
        const BodyHandle h = *w.add_piece_body({1, 0}, beam);
        ASSERT_TRUE(w.set_velocities(h, {0.0f, -c.speed, 0.0f}, c.turn));
        float deepest = std::numeric_limits<float>::max();
        for (int s = 0; s < 300; ++s) {
            w.step();
            deepest = std::min(deepest, lowest_corner(w, h, beam));
        }
        EXPECT_GT(deepest, 10.5f) << "sank into the floor";
        EXPECT_NEAR(lowest_corner(w, h, beam), 11.0f, 0.02f) << "rests on the floor's top";
    }
}

// A slab of four blocks and a piece to lie on it: a cube on its corner cell, or an L of three.
struct Stack {
    const char* name;
    PieceBody slab, upper;
};

std::vector<Stack> stacks_at(float y) {
    const Vec3 unit{0.5f, 0.5f, 0.5f};
    PieceBody slab;
    slab.origin = {8.0f, y, 8.0f};
    for (int z = 0; z < 2; ++z)
        for (int x = 0; x < 2; ++x) slab.boxes.push_back({{x + 0.5f, 0.5f, z + 0.5f}, unit, 2500.0f});
    PieceBody cube;
    cube.origin = {8.0f, y + 1.0f, 8.0f};
    cube.boxes = {{{0.5f, 0.5f, 0.5f}, unit, 2500.0f}};
    PieceBody l = cube;
    l.boxes.push_back({{1.5f, 0.5f, 0.5f}, unit, 2500.0f});
    l.boxes.push_back({{0.5f, 0.5f, 1.5f}, unit, 2500.0f});
    return {{"a cube", slab, cube}, {"an L of three", slab, l}};
}

// A piece lying on another that falls as fast stays on it: neither moves into the other, so
// the one on top is never stopped at the lower one's top and left behind it in the air.
TEST(PieceBodies, APieceLyingOnAFastFallingPieceFallsWithIt) {
    for (const float speed : {40.0f, 60.0f, 80.0f})
        for (const Stack& stack : stacks_at(60.0f)) {
            SCOPED_TRACE(testing::Message() << stack.name << " on a slab at " << speed << " m/s");
            PhysicsWorld w;
            const BodyHandle lower = *w.add_piece_body({1, 0}, stack.slab);
            const BodyHandle upper = *w.add_piece_body({2, 0}, stack.upper);
            for (const BodyHandle h : {lower, upper}) ASSERT_TRUE(w.set_velocities(h, {0.0f, -speed, 0.0f}, {}));
            float widest = 0.0f;
            for (int s = 0; s < 16; ++s) {
                w.step();
                const float gap = lowest_corner(w, upper, stack.upper) - (lowest_corner(w, lower, stack.slab) + 1.0f);
                widest = std::max(widest, std::abs(gap));
            }
            EXPECT_LT(widest, 0.01f) << "the pieces came apart";
        }
}

// Such a stack falling at 20 to 80 m/s onto a floor one block thick lands on it: the slab comes
// to rest on the floor's top, the piece on top on the slab or beside it (a hit at speed may
// throw it off), and neither ever passes the floor. The floor is nine chunks wide, so that a
// piece thrown aside lands on it rather than falling past its edge.
TEST(PieceBodies, AStackFallingFastLandsOnAOneBlockFloorWithoutPassingIt) {
    for (const float speed : {20.0f, 40.0f, 60.0f, 80.0f})
        for (int phase = 0; phase < 6; ++phase)
            for (const Stack& stack : stacks_at(20.0f + 0.15f * static_cast<float>(phase))) {
                SCOPED_TRACE(testing::Message() << stack.name << " on a slab at " << speed << " m/s, dropped from "
                                                << stack.slab.origin.y);
                PhysicsWorld w;
                Colliders colliders;
                lay_floor(w, colliders, 1);
                const BodyHandle lower = *w.add_piece_body({1, 0}, stack.slab);
                const BodyHandle upper = *w.add_piece_body({2, 0}, stack.upper);
                for (const BodyHandle h : {lower, upper}) ASSERT_TRUE(w.set_velocities(h, {0.0f, -speed, 0.0f}, {}));
                float deepest = std::numeric_limits<float>::max();
                for (int s = 0; s < 256; ++s) {
                    w.step();
                    deepest = std::min({deepest, lowest_corner(w, lower, stack.slab), lowest_corner(w, upper, stack.upper)});
                }
                EXPECT_GT(deepest, 10.0f) << "passed into the floor's underside";
                EXPECT_NEAR(lowest_corner(w, lower, stack.slab), 11.0f, 0.02f) << "the slab rests on the floor's top";
                EXPECT_GT(lowest_corner(w, upper, stack.upper), 10.98f) << "the upper piece ended in the floor";
            }
}

// A column of five or eight cubes, each a piece of its own, thrown down at 80 to 160 m/s onto a
// floor one block thick: however the solver shares the landing out among them, no cube comes half
// a block into the floor at any step, and once they have come to rest, thrown aside or not, each
// lies on the floor's top or on another cube. The floor is seven chunks wide, as a landing
// this hard throws cubes tens of blocks aside.
TEST(PieceBodies, AColumnOfCubesThrownDownFastNeverSinksIntoAOneBlockFloor) {
    struct Case {
        int cubes;
        float speed;
    };
    const Case cases[] = {{5, 100.0f}, {5, 160.0f}, {8, 80.0f}, {8, 120.0f}, {8, 160.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cubes << " cubes at " << c.speed << " m/s");
        PhysicsWorld w;
        Colliders colliders;
        lay_floor(w, colliders, 3);
        PieceBody cube;
        cube.boxes = {{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2500.0f}};
        cube.friction = 0.6f;
        std::vector<BodyHandle> column;
        for (int i = 0; i < c.cubes; ++i) {
            cube.origin = {10.0f, 20.0f + static_cast<float>(i), 10.0f};
            column.push_back(*w.add_piece_body({static_cast<std::uint64_t>(i) + 1, 0}, cube));
            ASSERT_TRUE(w.set_velocities(column.back(), {0.0f, -c.speed, 0.0f}, {}));
        }
        float deepest = std::numeric_limits<float>::max();
        for (int s = 0; s < 640; ++s) {
            w.step();
            for (const BodyHandle h : column) deepest = std::min(deepest, lowest_corner(w, h, cube));
        }
        EXPECT_GT(deepest, 10.5f) << "a cube came half a block into the floor";
        for (const BodyHandle h : column) EXPECT_GT(lowest_corner(w, h, cube), 10.98f) << "a cube ended in the floor or under it";
    }
}

// A body resting on a block falls when the block goes, whether it has been lying there long
// enough to sleep or not: a box, a compound and a ball alike.
TEST(PieceBodies, ABodyRestingOnABlockFallsWhenTheBlockGoes) {
    struct Case {
        const char* name;
        int kind;  // 0 box, 1 compound, 2 ball
        int rest_steps;
    };
    const Case cases[] = {
        {"box just landed", 0, 40},  {"box asleep", 0, 256},  {"compound asleep", 1, 256},
        {"ball just landed", 2, 40}, {"ball asleep", 2, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsWorld w;
        Colliders colliders;
        auto grid = floor_grid(0);
        for (int x = 15; x <= 17; ++x) grid->set_voxel(x, 1, 16, true);
        colliders.collider_index[{0, 0, 0}] = insert_chunk_collider(w, {0, 0, 0}, grid);
        BodyHandle h;
        float bottom = 0.0f;  // below the body's frame: a piece's is its minimum corner, a ball's its centre
        if (c.kind == 2) {
            h = w.add_ball_body({1, 0}, BallBody{{16.5f, 2.25f, 16.5f}, 0.25f, 7850.0f, {}, {}});
            bottom = -0.25f;
        } else {
            PieceBody piece;
            piece.origin = {16.0f, 2.0f, 16.0f};
            piece.boxes.push_back({{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2500.0f});
            if (c.kind == 1) {
                piece.boxes.push_back({{0.5f, 1.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2500.0f});
                piece.boxes.push_back({{1.5f, 1.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2500.0f});
            }
            h = *w.add_piece_body({1, 0}, piece);
        }
        for (int s = 0; s < c.rest_steps; ++s) w.step();
        EXPECT_EQ(w.is_sleeping(h), c.rest_steps > 128);
        ASSERT_NEAR(w.frame_pose(h)->position.y + bottom, 2.0f, 0.02f) << "rests on the block";
        // The block goes, and the two beside it: the body has nothing under it but the ground.
        for (int x = 15; x <= 17; ++x) ASSERT_TRUE(set_collider_voxel(colliders, w, {x, 1, 16}, false));
        for (int s = 0; s < 64; ++s) w.step();
        EXPECT_NEAR(w.frame_pose(h)->position.y + bottom, 1.0f, 0.02f) << "fell onto the ground";
    }
}

}  // namespace

namespace {

// A wrecking ball released 60 degrees out swings on its rope at the rope's length, the rope
// going with the ball; a segment probe meets the ball across its middle and not beside it.
TEST(BallRope, AHungBallSwingsAtItsRopeLengthAndTheRopeGoesWithIt) {
    PhysicsWorld w;
    const Vec3 anchor{0.5f, 100.0f, 0.5f};
    const Vec3 start{anchor.x - 6.0f * 0.8660254f, anchor.y - 2.9999998f, anchor.z};
    const BodyHandle ball = w.add_ball_body({7, 0}, BallBody{start, 0.5f, 7850.0f, {}, {}});
    EXPECT_NEAR(*w.mass(ball), 4110.3f, 0.5f);
    const auto rope = w.attach_rope(ball, anchor);
    ASSERT_TRUE(rope);
    float lowest = start.y;
    for (int i = 0; i < 128; ++i) {
        w.step();
        const Vec3 p = *w.position(ball);
        const float dx = p.x - anchor.x, dy = p.y - anchor.y, dz = p.z - anchor.z;
        ASSERT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 6.0f, 0.05f) << "step " << i;
        lowest = std::min(lowest, p.y);
    }
    EXPECT_LT(lowest, anchor.y - 5.9f) << "it swings through the bottom";
    const Vec3 p = *w.position(ball);
    EXPECT_TRUE(w.segment_meets_body({p.x - 2, p.y, p.z}, {p.x + 2, p.y, p.z}, nullptr));
    EXPECT_FALSE(w.segment_meets_body({p.x - 2, p.y + 1, p.z}, {p.x + 2, p.y + 1, p.z}, nullptr));
    EXPECT_FALSE(w.attach_rope(BodyHandle{9, 9}, anchor)) << "a stale ball gets no rope";
    EXPECT_TRUE(w.remove_body(ball));
    EXPECT_FALSE(w.contains(*rope));
    EXPECT_EQ(w.joint_count(), 0u);
}

}  // namespace

}  // namespace sim_piece_bodies_test
