// The debris drawing on the null back end: shape validity and meshes, the
// delayed pose track, a body's way from arrival to retirement, and ropes.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "base/tests/waits.hpp"
#include "client/debris/plugin.hpp"
#include "client/debris/pose.hpp"
#include "client/debris/rope.hpp"
#include "client/debris/shapes.hpp"
#include "client/play/stats.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/triangle_mesh.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::debris::debris_drawing_test {
namespace {

namespace pd = game::protocol::debris;
using namespace std::chrono_literals;
using game::protocol::BlockPos;

// Every cell gets value 1, which selects the first palette entry; a cell of 0 is empty. The kind
// keeps its default and no anchor is set, so the result counts as a block body whatever its size,
// and the tests use it for valid and invalid sizes alike.
DebrisShape block_body(std::uint32_t id, std::uint8_t sx, std::uint8_t sy, std::uint8_t sz) {
    DebrisShape s;
    s.id = id;
    s.sx = sx;
    s.sy = sy;
    s.sz = sz;
    s.palette = {voxel_core::blocks::PLANKS};
    // Multiplied as std::size_t, so the count doesn't depend on the one-byte sizes: 17 x 17 x 17
    // gives 4913 cells.
    s.cells.assign(std::size_t(sx) * sy * sz, 1);
    return s;
}

// Starts from a 1 x 1 x 1 block body because a valid ball has exactly one cell and one palette
// entry. Kind 1 is the cannon ball and kind 2 the wrecking ball.
DebrisShape ball(std::uint32_t id, std::uint8_t kind) {
    DebrisShape s = block_body(id, 1, 1, 1);
    s.kind = kind;
    s.palette = {voxel_core::blocks::DEEPSLATE};
    // Only kind 2 may carry an anchor and it must have one. The rope test places its stone at this
    // very position.
    if (kind == 2) s.at = BlockPos{10, 9, 4};
    return s;
}

std::size_t vertex_count(const renderer::MeshData& m) { return m.vertices.size() / render::TRIANGLE_VERTEX_BYTES; }
// A mesh fills either its 32-bit or its 16-bit index list, so the sum is the index count whichever
// was chosen.
std::size_t index_count(const renderer::MeshData& m) { return m.indices.size() + m.short_indices.size(); }
// Reads float k of vertex v out of the byte buffer; memcpy avoids reading bytes through a float
// pointer. Slots 0 to 2 are the position, 8 the texture layer and 9 the flags. Nothing is
// bounds-checked, so v must be below vertex_count.
float vertex_float(const renderer::MeshData& m, std::size_t v, std::size_t k) {
    float f = 0.0f;
    std::memcpy(&f, m.vertices.data() + v * render::TRIANGLE_VERTEX_BYTES + k * 4, 4);
    return f;
}

TEST(DebrisShapes, ValidityFollowsTheReceiverRule) {
    // The shape comes in by value, so each case changes its own copy and `good` and `wreck` stay
    // valid for the cases after it.
    const auto with = [](DebrisShape s, auto&& change) {
        change(s);
        return s;
    };
    const DebrisShape good = block_body(1, 2, 1, 1);
    const DebrisShape wreck = ball(2, 2);
    struct Case {
        const char* name;
        DebrisShape shape;
        bool valid;
    };
    // Each invalid case breaks one rule and keeps the rest consistent, so that no other rule can
    // cause the rejection. The ball of 1 x 1 x 2 gets two cells to match its new size, and the 33
    // x 1 x 1 body has only 33 cells, far fewer than the 4096 of the 16-cubed bodies that later
    // tests draw.
    const Case cases[] = {
        {"a block body", good, true},
        {"a wrecking ball at the lowest, westmost anchor", with(wreck, [](DebrisShape& s) { s.at = BlockPos{-15000, -64, 0}; }), true},
        {"17 cubed", block_body(3, 17, 17, 17), false},
        {"a 17th palette entry", with(good, [](DebrisShape& s) { s.palette.assign(17, 1); }), false},
        {"palette id 48", with(good, [](DebrisShape& s) { s.palette = {48}; }), false},
        {"a cell beyond the palette", with(good, [](DebrisShape& s) { s.cells[1] = 2; }), false},
        {"size 0", with(good, [](DebrisShape& s) { s.sx = 0; s.cells.clear(); }), false},
        {"size 33", block_body(4, 33, 1, 1), false},
        {"only empty cells", with(good, [](DebrisShape& s) { s.cells = {0, 0}; }), false},
        {"a ball of 1 x 1 x 2", with(ball(5, 1), [](DebrisShape& s) { s.sz = 2; s.cells = {1, 1}; }), false},
        {"a ball of two palette entries", with(ball(5, 1), [](DebrisShape& s) { s.palette = {1, 2}; }), false},
        {"a wrecking ball without anchor", with(wreck, [](DebrisShape& s) { s.at.reset(); }), false},
        {"a block body with an anchor", with(good, [](DebrisShape& s) { s.at = BlockPos{}; }), false},
        {"an anchor at y 192", with(wreck, [](DebrisShape& s) { s.at->y = 192; }), false},
        {"an anchor at x 15001", with(wreck, [](DebrisShape& s) { s.at->x = 15001; }), false},
        {"a cannon ball of id 48", with(ball(6, 1), [](DebrisShape& s) { s.palette = {48}; }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_debris_body(c.shape), c.valid) << c.name;
}

TEST(DebrisShapes, BlockBodiesShowTheirOuterAndInnerFacesAndBallsAreSpheres) {
    const auto cube = mesh_debris_shape(block_body(1, 1, 1, 1));
    ASSERT_TRUE(cube);
    // Six faces of four vertices each: faces share no vertices, even where their corners coincide.
    EXPECT_EQ(vertex_count(*cube), 24u) << "six faces";
    for (std::size_t v = 0; v < vertex_count(*cube); ++v) {
        // A block body's mesh starts at its lowest corner and fills 0 to 1 on each axis, with a
        // hundredth of slack. The balls below are centred on their origin instead.
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_GE(vertex_float(*cube, v, k), -0.01f);
            EXPECT_LE(vertex_float(*cube, v, k), 1.01f);
        }
        // The flags are stored as a float holding a whole number, so the value is converted rather
        // than its bits reinterpreted. Masking leaves room for other flags in the same slot.
        EXPECT_EQ(std::uint32_t(vertex_float(*cube, v, 9)) & DEBRIS_VERTEX_FLAG, DEBRIS_VERTEX_FLAG);
    }
    // A 3-cube with its centre hollow shows the six faces round the hole too; a full one does not.
    DebrisShape hollow = block_body(2, 3, 3, 3);
    // Meshed before the centre is emptied below, since both meshes come from the same shape
    // object.
    const auto full = mesh_debris_shape(hollow);
    // Cell 13 is 1 + 3 * 1 + 9 * 1, the middle of the 27, whichever axis runs first.
    hollow.cells[13] = 0;
    const auto holed = mesh_debris_shape(hollow);
    ASSERT_TRUE(full && holed);
    // Six more faces of two triangles with three indices each make 36.
    EXPECT_EQ(index_count(*holed), index_count(*full) + 36u);

    const auto cannon = mesh_debris_shape(ball(3, 1));
    ASSERT_TRUE(cannon);
    // 13 rings of 25 points make 325 vertices. The 25th point of a ring closes the seam over 24
    // segments, so the 12 bands hold 12 * 24 * 2 = 576 triangles.
    EXPECT_EQ(vertex_count(*cannon), 325u);
    EXPECT_EQ(cannon->short_indices.size(), 576u * 3u);
    EXPECT_NEAR(vertex_float(*cannon, 0, 1), CANNON_BALL_RADIUS, 1e-6f) << "the first ring is the top pole";
    EXPECT_EQ(vertex_float(*cannon, 0, 9), 2.0f);
    EXPECT_EQ(vertex_float(*cannon, 0, 8), float(voxel_core::mesh::mesh_face_layer(voxel_core::blocks::DEEPSLATE, 0)));
    const auto wreck = mesh_debris_ball(ball(4, 2));
    ASSERT_TRUE(wreck);
    // Vertex 300 is the first one of the thirteenth ring.
    EXPECT_NEAR(vertex_float(*wreck, 12 * 25, 1), -WRECKING_BALL_RADIUS, 1e-6f) << "the last ring is the bottom pole";
    // The ball mesher returns nothing for a block body, while mesh_debris_shape above takes both
    // kinds.
    EXPECT_FALSE(mesh_debris_ball(block_body(5, 1, 1, 1)));
}

// Records the keys in the order of the list, so callers give them from oldest to newest.
DebrisPoseHistory track(std::initializer_list<std::pair<std::uint32_t, pd::DebrisPose>> keys) {
    DebrisPoseHistory h;
    for (const auto& [tick, pose] : keys) h.record(tick, pose);
    return h;
}

TEST(DebrisTrack, InterpolatesBetweenBracketingKeysAndNeverBeyond) {
    const pd::DebrisPose at0{0, 0, 0, pd::pack_rotation({})};
    // Positions are packed in steps of 1/512 block, so 512 is one block along x.
    const pd::DebrisPose at1{512, 0, 0, pd::pack_rotation({})};
    const DebrisPoseHistory two = track({{100, at0}, {104, at1}});
    struct Case {
        double time;
        float x;
    };
    // Tick 102 lies halfway between the keys at 100 and 104, hence 0.5. Times before the first or
    // after the last key take that key's pose, with no extrapolation.
    for (const Case c : {Case{90.0, 0.0f}, Case{100.0, 0.0f}, Case{102.0, 0.5f}, Case{104.0, 1.0f}, Case{200.0, 1.0f}})
        EXPECT_FLOAT_EQ(sample_debris_track(two, c.time)->translation.x, c.x) << c.time;
    // An empty history gives no pose at all, so callers have to check the result before using it.
    EXPECT_FALSE(sample_debris_track(DebrisPoseHistory{}, 0.0));
    const DebrisPoseHistory one = track({{7, at1}});
    EXPECT_FLOAT_EQ(sample_debris_track(one, 0.0)->translation.x, 1.0f);
    EXPECT_FLOAT_EQ(sample_debris_track(one, 99.0)->translation.x, 1.0f);

    // Rotation fields 511, 511, 511 with w left out are the identity.
    const glm::quat id = sample_debris_track(track({{1, {0, 0, 0, 3u << 30 | 511u << 20 | 511u << 10 | 511u}}}), 1.0)->rotation;
    EXPECT_EQ(id, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));

    // q and -q are one orientation: the blend stays there instead of swinging through the opposite one.
    const float h = 0.70710677f;
    // pd::Quat lists x, y, z, w while glm::quat's constructor takes w first. So {0, h, 0, h} here
    // and glm::quat(h, 0, h, 0) below are the same quarter turn about y.
    const pd::Quat q{0.0f, h, 0.0f, h};
    const pd::DebrisPose a{0, 0, 0, pd::pack_rotation(q)};
    const pd::DebrisPose b{0, 0, 0, pd::pack_rotation({-q.x, -q.y, -q.z, -q.w})};
    const glm::quat mid = sample_debris_track(track({{10, a}, {12, b}}), 11.0)->rotation;
    // The sign of the dot product is ignored because either sign of the quaternion is a correct
    // answer.
    EXPECT_NEAR(std::abs(glm::dot(mid, glm::quat(h, 0.0f, h, 0.0f))), 1.0f, 1e-3f);

    // Before the clock is synced every body shows its newest key; after, 4.8 ticks behind.
    game::mirror::ServerClock clock;
    // Infinity lies past any key, so the clamp at the end of the track picks the newest pose
    // without a special case. Once the clock is valid, 106.8 - 4.8 gives 102.
    EXPECT_TRUE(std::isinf(debris_sample_time(&clock)));
    clock.valid = true;
    clock.now_tick = 106.8;
    EXPECT_DOUBLE_EQ(debris_sample_time(&clock), 102.0);
}

// Keys stamped either side of the server's 32-bit tick wrap stay in order, whichever side of it
// the clock estimate reads.
TEST(DebrisTrack, KeysAcrossTheTickWrapInterpolateInOrder) {
    const pd::DebrisPose at0{0, 0, 0, pd::pack_rotation({})};
    const pd::DebrisPose at1{512, 0, 0, pd::pack_rotation({})};
    const pd::DebrisPose at2{1024, 0, 0, pd::pack_rotation({})};
    // 0xFFFFFFFC is four ticks before the wrap, so the three keys are evenly spaced four ticks
    // apart although their raw numbers fall from the first to the second.
    const DebrisPoseHistory keys = track({{0xFFFFFFFCu, at0}, {0u, at1}, {4u, at2}});
    struct Case {
        double time;
        float x;
    };
    // 4294967294 is two ticks past the first key, which gives 0.5. 2.0 is two ticks past the
    // second and gives 1.5. 4294967297 is the same clock counted on past 32 bits, one tick after
    // the wrap, and gives 1.25. The others clamp to an end.
    for (const Case c : {Case{4294967280.0, 0.0f}, Case{4294967294.0, 0.5f}, Case{2.0, 1.5f}, Case{4294967296.0 + 1.0, 1.25f},
                         Case{30.0, 2.0f}, Case{std::numeric_limits<double>::infinity(), 2.0f}})
        EXPECT_FLOAT_EQ(sample_debris_track(keys, c.time)->translation.x, c.x) << c.time;
}

// The clock, the pools, the chunk side and the debris drawing over a store of its own.
struct Harness {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    // The app keeps this member's address in MeshAssets, so a harness has to stay where it was
    // built.
    renderer::RenderAssets assets;
    std::shared_ptr<engine::Instant> now = std::make_shared<engine::Instant>();

    Harness() {
        // The lambda shares ownership of `now`, and time moves only when update() adds its step.
        // Deadlines such as the 150 ms of a retiring body therefore don't depend on the speed of
        // the machine.
        app->insert_resource(engine::Clock{[t = now] { return *t; }});
        app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app->insert_resource(game::mirror::ClientWorld{});
        app->add_plugin(render::ChunkRenderPlugin{});
        app->add_plugin(DebrisPlugin{});
        app->insert_resource(render::MeshAssets{&assets});
        app->insert_resource(render::ChunkMaterial{assets.add_material({})});
        app->insert_resource(render::WaterMaterial{assets.add_material({})});
        app->insert_resource(play::DrawnCounts{});
        app->finish();
        app->cleanup();
    }
    engine::World& w() { return app->world(); }
    const DebrisRender& r() { return w().resource<DebrisRender>(); }
    bool has_id(std::uint32_t id) { return w().resource<render::DebrisIds>().ids.contains(id); }
    void update(std::chrono::nanoseconds step = 16ms) {
        *now += step;
        app->update();
    }
    // Shape and first pose arrive together in one spawn. The pose is stamped tick 1, so later keys
    // need a higher tick to count as newer.
    engine::Entity arrive(const DebrisShape& s) {
        DebrisPoseHistory h;
        h.record(1, pd::pack_debris_pose({4.0f, 10.0f, 4.0f}, {}));
        return w().spawn(s, h);
    }
    // Counts the drawings, not the bodies: one that is retiring is still included.
    std::size_t drawn() {
        std::size_t n = 0;
        w().each<const DebrisVisual>([&](engine::Entity, const DebrisVisual&) { ++n; });
        return n;
    }
    // Updates until every queued body is drawn.
    void settle() {
        // New bodies enter the queue only during an update. Without this one the loop could find
        // both lists empty and stop before any meshing began.
        update();
        // Mesh tasks take real time, so the limit is on the steady clock. Each turn also moves the
        // harness clock on by 16 ms, which can use up a retiring body's grace period. On a timeout
        // the function just returns and the caller's checks fail.
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up && !(r().queue.empty() && r().in_flight.empty())) {
            update();
            std::this_thread::sleep_for(1ms);
        }
        update();
    }
};

TEST(DebrisDrawing, ABodyIsDrawnAtItsPoseAndRetiresWithin150Ms) {
    Harness h;
    const engine::Entity body = h.arrive(block_body(7, 2, 1, 1));
    h.update();
    EXPECT_TRUE(h.has_id(7));
    h.settle();
    ASSERT_EQ(h.drawn(), 1u);
    // The drawing is an entity of its own. Its handle is copied here so that it can still be
    // checked after the body has moved.
    const engine::Entity visual = *h.r().bodies.at(body).visual;
    EXPECT_EQ(h.w().get<render::Transform>(visual)->translation, glm::vec3(4.0f, 10.0f, 4.0f));
    EXPECT_NE(h.w().get<render::MeshDraw>(visual), nullptr);
    EXPECT_EQ(h.w().resource<play::DrawnCounts>().debris_bodies, 1u);
    EXPECT_EQ(h.w().resource<play::DrawnCounts>().debris_meshes, 1u);

    // Resting: nothing moves, so still frames count up.
    for (int i = 0; i < 3; ++i) h.update();
    EXPECT_GE(h.r().still_frames, 2u);
    // Without a synced server clock a body shows its newest key, so the move is visible in the
    // very next frame.
    h.w().get_mut<DebrisPoseHistory>(body)->record(2, pd::pack_debris_pose({5.0f, 10.0f, 4.0f}, {}));
    h.update();
    EXPECT_EQ(h.r().still_frames, 0u);
    EXPECT_EQ(h.w().get<render::Transform>(visual)->translation.x, 5.0f);

    // The server removes it: the drawing stays for 150 ms of real time while no landing is meshed.
    h.w().despawn(body);
    // This frame notices the removal. The next adds 100 ms, still inside the 150, and the one
    // after that brings the total to 160, past it.
    h.update();
    h.update(100ms);
    EXPECT_EQ(h.drawn(), 1u);
    EXPECT_TRUE(h.has_id(7));
    h.update(60ms);
    h.update();
    EXPECT_EQ(h.drawn(), 0u);
    EXPECT_FALSE(h.has_id(7));
    EXPECT_TRUE(h.r().bodies.empty());
}

TEST(DebrisDrawing, BodiesGoneBeforeTheirMeshLeaveNothingBehind) {
    Harness h;
    // Arriving and leaving in one frame.
    const engine::Entity brief = h.arrive(block_body(1, 1, 1, 1));
    h.w().despawn(brief);
    h.update();
    EXPECT_TRUE(h.r().bodies.empty());
    EXPECT_TRUE(h.r().queue.empty());
    EXPECT_FALSE(h.has_id(1));

    // Leaving while meshed: the finished mesh is dropped. The body leaves in the frame after its
    // task started, before any frame could take the task's result, however fast it ran.
    const engine::Entity meshing = h.arrive(block_body(2, 16, 16, 16));
    h.update();
    // The task starts in the same frame the body arrives, so the despawn below hits a body that is
    // already being meshed.
    ASSERT_FALSE(h.r().in_flight.empty());
    EXPECT_EQ(h.drawn(), 0u);
    h.w().despawn(meshing);
    h.settle();
    EXPECT_EQ(h.drawn(), 0u);
    EXPECT_FALSE(h.has_id(2));
}

TEST(DebrisDrawing, MeshingRunsSixteenAtATimeAndInvalidShapesAreCountedAndLogged) {
    Harness h;
    std::vector<std::string> warnings;
    // The hook writes into the local `warnings`, which is destroyed before the harness. It has to
    // be taken off again before the test ends, and no check that could leave the test early stands
    // in between.
    engine::log::set_count_hook([&](engine::log::Level level, std::string_view, std::string_view message) {
        if (level == engine::log::Level::Warn) warnings.emplace_back(message);
    });
    for (std::uint32_t i = 0; i < 40; ++i) h.arrive(block_body(100 + i, 16, 16, 16));
    h.arrive(block_body(7, 33, 1, 1));
    h.update();
    h.update();
    engine::log::set_count_hook(nullptr);
    EXPECT_EQ(h.r().in_flight.size(), MAX_DEBRIS_TASKS);
    // A job may finish before the second frame polls; the next one then starts in its place.
    EXPECT_LE(h.r().queue.size(), 40u - MAX_DEBRIS_TASKS);
    // With 16 tasks at a time, 24 bodies wait if no task has finished by the second frame and 8 if
    // all of the first sixteen have.
    EXPECT_GE(h.r().queue.size(), 40u - 2 * MAX_DEBRIS_TASKS);
    EXPECT_EQ(h.r().rejected, 1u);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "debris 7: invalid shape [33, 1, 1] not drawn"), warnings.end());
    EXPECT_FALSE(h.has_id(7));
    h.settle();
    // The 40 valid bodies only; the rejected one never gets a drawing.
    EXPECT_EQ(h.drawn(), 40u);
}

TEST(DebrisDrawing, AFloodOfInvalidShapesIsSummedUpOnceASecond) {
    Harness h;
    std::vector<std::string> warnings;
    engine::log::set_count_hook([&](engine::log::Level level, std::string_view, std::string_view message) {
        if (level == engine::log::Level::Warn) warnings.emplace_back(message);
    });
    for (std::uint32_t i = 0; i < 200; ++i) h.arrive(block_body(1000 + i, 33, 1, 1));
    h.update();
    for (std::uint32_t i = 0; i < 50; ++i) h.arrive(block_body(2000 + i, 33, 1, 1));
    h.update(300ms);
    // Taken 300 ms after the first rejects: the 50 new ones have been counted but have added no
    // line. The next update brings the total to 1100 ms and lets the summary out.
    const std::size_t within_the_second = warnings.size();
    h.update(800ms);
    h.update();
    engine::log::set_count_hook(nullptr);
    EXPECT_EQ(h.r().rejected, 250u) << "every shape is counted";
    EXPECT_EQ(within_the_second, REJECTS_LOGGED_EACH) << "the first sixteen, one line each";
    ASSERT_EQ(warnings.size(), REJECTS_LOGGED_EACH + 1);
    EXPECT_EQ(warnings.front(), "debris 1000: invalid shape [33, 1, 1] not drawn");
    // 250 rejected less the 16 with a line of their own leaves 234.
    EXPECT_EQ(warnings.back(), "debris: 234 more invalid shapes not drawn (250 in all)");
}

TEST(DebrisDrawing, AnIdOfARetiringVisualAndANewBodyStaysUntilBothAreGone) {
    Harness h;
    const engine::Entity first = h.arrive(block_body(9, 1, 1, 1));
    h.settle();
    ASSERT_EQ(h.drawn(), 1u);
    h.w().despawn(first);
    // The second body takes id 9 before the first one's drawing has gone, so for a while two
    // holders share the id. Dropping it with the first holder would lose it for the second.
    const engine::Entity second = h.arrive(block_body(9, 1, 1, 1));
    h.update();
    h.update(200ms);
    EXPECT_TRUE(h.has_id(9)) << "the new body still carries it";
    h.w().despawn(second);
    h.update();
    h.update(200ms);
    h.update();
    EXPECT_FALSE(h.has_id(9));
}

// A body whose shape the server takes back and sends anew in one update (it left this client's
// view and came back), whether drawn, still queued or being meshed: the old drawing retires,
// exactly one drawing shows the body, and nothing stays once it is gone.
TEST(DebrisDrawing, AShapeSentAnewInOneFrameLeavesOneDrawing) {
    Harness h;
    const engine::Entity drawn = h.arrive(block_body(5, 1, 1, 1));
    h.settle();
    ASSERT_EQ(h.drawn(), 1u);
    const engine::Entity old_visual = *h.r().bodies.at(drawn).visual;
    std::vector<engine::Entity> bodies{drawn};
    // One body more than can be meshed at once, which leaves exactly one in the queue and so
    // covers all three stages.
    for (std::uint32_t i = 0; i < MAX_DEBRIS_TASKS + 1; ++i) bodies.push_back(h.arrive(block_body(200 + i, 16, 16, 16)));
    h.update();
    ASSERT_EQ(h.r().in_flight.size(), MAX_DEBRIS_TASKS);
    ASSERT_EQ(h.r().queue.size(), 1u);
    // The drawn one, one being meshed and the one still queued.
    for (const engine::Entity body : {bodies[0], bodies[1], bodies.back()}) {
        // A copy, because the removal on the next line destroys the component the pointer refers
        // to.
        const DebrisShape shape = *h.w().get<DebrisShape>(body);
        ASSERT_TRUE(h.w().remove<DebrisShape>(body));
        h.w().insert(body, shape);
    }
    h.update();
    // 200 ms outlasts the 150 ms grace period, so the old drawing has gone before the count below:
    // 1 + 17 = 18 bodies with one drawing each.
    h.update(200ms);
    h.settle();
    EXPECT_FALSE(h.w().is_alive(old_visual)) << "the drawing from before the shape came anew retires";
    EXPECT_EQ(h.drawn(), bodies.size());
    EXPECT_TRUE(h.r().retiring.empty());
    for (const engine::Entity body : bodies) h.w().despawn(body);
    h.update();
    h.update(200ms);
    h.update();
    EXPECT_EQ(h.drawn(), 0u);
    EXPECT_TRUE(h.r().bodies.empty());
    EXPECT_FALSE(h.has_id(5));
    EXPECT_FALSE(h.has_id(200));
}

TEST(DebrisRopes, ARopeHangsFromItsAnchorWhileTheAnchorStandsAndGoesWithItsBall) {
    // The rope runs from the middle of the anchor block's underside, (10.5, 9, 4.5), down to the
    // ball at y 3. It is placed at the midpoint, y 6, stretched to its length of 6, and turned
    // half round so that its axis points down.
    const render::Transform t = rope_transform(BlockPos{10, 9, 4}, glm::vec3(10.5f, 3.0f, 4.5f));
    EXPECT_EQ(t.translation, glm::vec3(10.5f, 6.0f, 4.5f));
    EXPECT_EQ(t.scale, glm::vec3(1.0f, 6.0f, 1.0f));
    EXPECT_NEAR(std::abs(glm::dot(t.rotation, glm::angleAxis(3.14159265f, glm::vec3(0, 0, 1)))), 1.0f, 1e-6f);
    const renderer::MeshData mesh = build_rope_mesh(0.0f);
    EXPECT_EQ(vertex_count(mesh), 18u);
    EXPECT_EQ(index_count(mesh), 48u);

    Harness h;
    auto& mirror = h.w().resource_mut<game::mirror::ClientWorld>();
    // set_block needs the chunk to be there. Both anchors used in this test, x 10 and x 12, lie
    // inside this one.
    mirror.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>());
    ASSERT_TRUE(mirror.set_block({10, 9, 4}, voxel_core::blocks::STONE, h.w()));
    const engine::Entity wreck = h.arrive(ball(3, 2));
    h.arrive(block_body(4, 1, 1, 1));
    h.update();
    h.update();
    // Looks the rope up afresh at each call, because the entity changes when the ball's shape is
    // sent anew, and checks each time that there is never more than one.
    const auto rope = [&]() -> std::optional<engine::Entity> {
        std::optional<engine::Entity> out;
        std::size_t n = 0;
        h.w().each<const Rope>([&](engine::Entity e, const Rope&) { out = e, ++n; });
        EXPECT_LE(n, 1u) << "one rope, for the wrecking ball only";
        return out;
    };
    ASSERT_TRUE(rope());
    EXPECT_TRUE(h.w().get<visuals::Visibility>(*rope())->visible);
    ASSERT_TRUE(mirror.set_block({10, 9, 4}, voxel_core::blocks::AIR, h.w()));
    h.update();
    // Breaking the anchor block only hides the rope. The entity stays, and putting the block back
    // shows it again.
    EXPECT_FALSE(h.w().get<visuals::Visibility>(*rope())->visible);
    ASSERT_TRUE(mirror.set_block({10, 9, 4}, voxel_core::blocks::STONE, h.w()));
    h.update();
    EXPECT_TRUE(h.w().get<visuals::Visibility>(*rope())->visible);
    // The ball's shape taken back and sent anew in one frame, hung elsewhere: the old rope goes.
    ASSERT_TRUE(mirror.set_block({12, 9, 4}, voxel_core::blocks::STONE, h.w()));
    DebrisShape moved = *h.w().get<DebrisShape>(wreck);
    moved.at = BlockPos{12, 9, 4};
    ASSERT_TRUE(h.w().remove<DebrisShape>(wreck));
    h.w().insert(wreck, moved);
    h.update();
    h.update();
    ASSERT_TRUE(rope());
    EXPECT_EQ(h.w().get<Rope>(*rope())->anchor, (BlockPos{12, 9, 4}));
    // The rope goes within two frames of 16 ms; unlike the ball's own drawing it doesn't wait out
    // the 150 ms.
    h.w().despawn(wreck);
    h.update();
    h.update();
    EXPECT_FALSE(rope());
}

}  // namespace
}  // namespace client::debris::debris_drawing_test
