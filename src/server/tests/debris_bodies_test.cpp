// Debris bodies from cells: the box merge, the client shape, the landing offsets, and a test
// body in the whole app that is held until its cover is built, falls, rests and lands as rubble.
#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"
#include "server/debris/cover.hpp"
#include "server/debris/debris.hpp"
#include "server/debris/lifecycle.hpp"
#include "server/destruction/blasts.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/blocks.hpp"

namespace server_debris_bodies_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace dbr = server::debris;
using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::structure::PieceCell;

std::vector<PieceCell> box_of(BlockPos min, BlockPos size, BlockId block) {
    std::vector<PieceCell> out;
    for (int y = 0; y < size.y; ++y)
        for (int z = 0; z < size.z; ++z)
            for (int x = 0; x < size.x; ++x) out.push_back({{min.x + x, min.y + y, min.z + z}, block});
    return out;
}

TEST(DebrisBodies, BoxesMergeOnlyLargePiecesAndNeverAcrossKinds) {
    EXPECT_EQ(dbr::merge_blocks_into_boxes(box_of({0, 0, 0}, {2, 2, 2}, blocks::STONE), false).size(), 8u);
    const auto cube = dbr::merge_blocks_into_boxes(box_of({3, 4, 5}, {5, 5, 5}, blocks::STONE), true);
    EXPECT_EQ(cube, (std::vector<dbr::BlockBox>{{{3, 4, 5}, 5, 5, 5, blocks::STONE}}));
    EXPECT_EQ(dbr::merge_blocks_into_boxes(box_of({0, 0, 0}, {70, 1, 1}, blocks::PLANKS), true),
              (std::vector<dbr::BlockBox>{{{0, 0, 0}, 70, 1, 1, blocks::PLANKS}}));
    // 70 cells whose bounding box exceeds 4096 cells: one box each.
    std::vector<PieceCell> spread = box_of({0, 0, 0}, {69, 1, 1}, blocks::PLANKS);
    spread.push_back({{0, 20, 20}, blocks::PLANKS});
    EXPECT_EQ(dbr::merge_blocks_into_boxes(spread, true).size(), 70u);
    // Planks below, stone above: two boxes, and the friction is the volume-weighted mean.
    std::vector<PieceCell> mixed = box_of({0, 0, 0}, {5, 1, 5}, blocks::PLANKS);
    for (const PieceCell& c : box_of({0, 1, 0}, {5, 2, 4}, blocks::STONE)) mixed.push_back(c);
    const auto boxes = dbr::merge_blocks_into_boxes(mixed, true);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].block, blocks::PLANKS);
    EXPECT_EQ(boxes[1].block, blocks::STONE);
    const sim::PieceBody body = dbr::piece_body_of(boxes, {0, 0, 0});
    const float planks = voxel_core::block_def(blocks::PLANKS)->friction;
    const float stone = voxel_core::block_def(blocks::STONE)->friction;
    EXPECT_NEAR(body.friction, (planks * 25.0f + stone * 40.0f) / 65.0f, 1e-6f);
}

TEST(DebrisBodies, AStruckPieceBreaksIntoTheCubesOfItsGridOrIntoCells) {
    struct Case {
        BlockPos min, size;
        std::size_t fragments;
        std::size_t largest;
    };
    for (const Case& c : std::vector<Case>{{{0, 0, 0}, {1, 1, 1}, 0, 0},   // one cell: nothing to break
                                           {{5, 9, -3}, {2, 1, 2}, 4, 1},  // within one cube: cells
                                           {{5, 9, -3}, {2, 2, 2}, 8, 1},
                                           {{41, 93, 0}, {4, 1, 4}, 4, 4},  // a deck: its quarters
                                           {{-7, 0, 0}, {3, 3, 3}, 8, 8},
                                           {{0, 0, 0}, {5, 1, 1}, 3, 2}}) {
        const auto cells = box_of(c.min, c.size, blocks::PLANKS);
        const auto parts = dbr::shatter_fragments(cells, c.min);
        EXPECT_EQ(parts.size(), c.fragments) << c.size.x << "x" << c.size.y << "x" << c.size.z;
        std::size_t total = 0, largest = 0;
        for (const auto& p : parts) {
            total += p.size();
            largest = std::max(largest, p.size());
        }
        EXPECT_EQ(total, c.fragments == 0 ? 0 : cells.size()) << "every cell goes to one fragment";
        EXPECT_EQ(largest, c.largest);
    }
}

TEST(DebrisBodies, ShapesForTheClientsAndTheirLimits) {
    const auto one = dbr::shape_from_cells({{{5, 6, 7}, blocks::PLANKS}}, 9);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->id, 9u);
    EXPECT_EQ((std::vector<int>{one->sx, one->sy, one->sz}), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(one->palette, std::vector<std::uint16_t>{blocks::PLANKS});
    EXPECT_EQ(one->cells, game::protocol::Bytes{1});
    EXPECT_TRUE(game::protocol::debris::debris_shape_acceptable(*one));
    auto corner = box_of({0, 0, 0}, {2, 3, 4}, blocks::STONE);
    corner.back().block = blocks::LOG;
    const auto s = dbr::shape_from_cells(corner, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->palette, (std::vector<std::uint16_t>{blocks::STONE, blocks::LOG}));
    EXPECT_EQ(s->cells.back(), 2u) << "the maximum corner is the last cell";
    EXPECT_EQ(s->cells.front(), 1u);
    EXPECT_FALSE(dbr::shape_from_cells(box_of({0, 0, 0}, {33, 1, 1}, blocks::STONE), 1));
    EXPECT_FALSE(dbr::shape_from_cells(box_of({0, 0, 0}, {16, 16, 17}, blocks::STONE), 1));
    std::vector<PieceCell> kinds;
    for (BlockId b = 1; b <= 17; ++b) kinds.push_back({{b, 0, 0}, b});
    EXPECT_FALSE(dbr::shape_from_cells(kinds, 1));
    EXPECT_FALSE(dbr::shape_from_cells({}, 1));
}

TEST(DebrisBodies, LandingTriesTheNearestCellsLowerFirst) {
    const auto& o = dbr::landing_offsets();
    EXPECT_EQ((std::vector<int>{o[0].dx, o[0].dy, o[0].dz}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ((std::vector<int>{o[1].dx, o[1].dy, o[1].dz}), (std::vector<int>{0, -1, 0}));
    EXPECT_EQ((std::vector<int>{o[2].dx, o[2].dy, o[2].dz}), (std::vector<int>{-1, 0, 0}));
    EXPECT_EQ((std::vector<int>{o[342].dx, o[342].dy, o[342].dz}), (std::vector<int>{3, 3, 3}));
    EXPECT_FLOAT_EQ(dbr::cover_margin(0.0f), 2.0f);
    EXPECT_FLOAT_EQ(dbr::cover_margin(64.0f), 6.0f);
    EXPECT_FLOAT_EQ(dbr::cover_margin(1000.0f), 32.0f);
}

TEST(DebrisBodies, IdsRunOutOnceAndAreNeverReused) {
    dbr::DebrisStats stats;
    EXPECT_EQ(dbr::take_debris_id(stats), 1u);
    EXPECT_EQ(dbr::take_debris_id(stats), 2u);
    stats.next_id = 0xFFFFFEFF;
    EXPECT_EQ(dbr::take_debris_id(stats), 0xFFFFFEFFu);
    EXPECT_EQ(dbr::take_debris_id(stats), std::nullopt);
    EXPECT_EQ(dbr::take_debris_id(stats), std::nullopt);
    EXPECT_TRUE(stats.ids_exhausted_logged);
}

class DebrisInApp : public ::testing::Test {
protected:
    void SetUp() override {
        auto h = server::testing::ServerHarness::start();
        ASSERT_TRUE(h.has_value()) << h.error().message;
        harness.emplace(std::move(*h));
    }
    engine::World& world() { return harness->world(); }
    std::string call(std::string_view method, std::string_view params) {
        auto p = base::json::parse(params);
        auto r = game::devbridge::dispatch_bridge_method(world(), method, p ? *p : base::json::Value());
        return r ? game::devbridge::compact_json(*r) : std::to_string(r.error().code) + " " + r.error().message;
    }
    const dbr::Debris* only_body() {
        const dbr::Debris* found = nullptr;
        world().each<const dbr::Debris>([&](engine::Entity, const dbr::Debris& d) { found = &d; });
        return found;
    }
    std::optional<server::testing::ServerHarness> harness;
};

TEST_F(DebrisInApp, ATestBodyWaitsForItsCoverFallsRestsAndLandsAsRubble) {
    // A stone floor at y 150 and a 2 x 2 x 2 body three cells above it.
    ASSERT_EQ(call("game.fill", R"({"min":[0,150,0],"max":[7,150,7],"block":"stone"})"), R"({"apply_tick":1,"queued":64})");
    harness->step(2);
    // A body waits while a chunk of its margin box at layer 5 or below is not loaded: the layer
    // below it and the neighbours its margin reaches into.
    ASSERT_EQ(call("game.pin", R"({"min":[-1,100,-1],"max":[0,150,0]})"), R"({"loaded":7,"pinned":8})");
    EXPECT_EQ(call("game.spawn_test_body", R"({"pos":[2,153,2],"size":[2,2,2],"vel":[0,0,0]})"), R"({"id":1})");
    const dbr::Debris* d = only_body();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->held);
    EXPECT_EQ(d->cells.size(), 8u);
    const auto& physics = world().resource<sim::PhysicsWorld>();
    // Held while its chunks' colliders are built: they land 4 ticks after they were asked for.
    harness->step(3);
    EXPECT_TRUE(only_body()->held);
    EXPECT_NEAR(physics.frame_pose(only_body()->body)->position.y, 153.0f, 1e-4f);
    harness->step(3);
    EXPECT_FALSE(only_body()->held);
    EXPECT_GT(world().resource<dbr::ColliderCover>().built, 0u);
    // Falls onto the floor, rests 128 runs and lands.
    for (int i = 0; i < 400 && only_body() != nullptr; ++i) harness->step();
    EXPECT_EQ(only_body(), nullptr);
    const auto& stats = world().resource<dbr::DebrisStats>();
    EXPECT_EQ(stats.landed, 1u);
    EXPECT_EQ(stats.landed_by_outcome[dbr::OUTCOME_RESTED], 1u);
    EXPECT_EQ(stats.rubble_placed, 8u);
    EXPECT_EQ(stats.cells_lost, 0u);
    const auto& chunks = world().resource<server::world::World>();
    for (int y = 151; y <= 152; ++y)
        for (int z = 2; z <= 3; ++z)
            for (int x = 2; x <= 3; ++x) EXPECT_EQ(chunks.block_at({x, y, z}), blocks::RUBBLE) << x << " " << y << " " << z;
    EXPECT_EQ(physics.body_count(), 0u);
}

// A body resting on blocks falls the moment they are taken from under it, before its rest
// has lasted long enough for it to land where it lay.
TEST_F(DebrisInApp, ABodyFallsWhenTheBlocksUnderItGo) {
    // The ground's top at y -61, a ridge on it, and a body lying on the ridge.
    ASSERT_EQ(call("game.fill", R"({"min":[0,-60,0],"max":[7,-50,7],"block":"air"})"), R"({"apply_tick":1,"queued":704})");
    ASSERT_NE(call("game.fill", R"({"min":[1,-60,2],"max":[4,-60,3],"block":"stone"})").find(R"("queued":8)"), std::string::npos);
    harness->step(2);
    ASSERT_EQ(call("game.pin", R"({"min":[-1,-64,-1],"max":[0,-33,0]})"), R"({"loaded":3,"pinned":4})");
    ASSERT_EQ(call("game.spawn_test_body", R"({"pos":[2,-57,2],"size":[2,2,2],"vel":[0,0,0]})"), R"({"id":1})");
    harness->step(80);
    const auto& physics = world().resource<sim::PhysicsWorld>();
    ASSERT_NE(only_body(), nullptr);
    ASSERT_NEAR(physics.frame_pose(only_body()->body)->position.y, -59.0f, 0.02f) << "rests on the ridge";
    ASSERT_NE(call("game.fill", R"({"min":[1,-60,2],"max":[4,-60,3],"block":"air"})").find(R"("queued":8)"), std::string::npos);
    harness->step(32);
    ASSERT_NE(only_body(), nullptr);
    EXPECT_NEAR(physics.frame_pose(only_body()->body)->position.y, -60.0f, 0.02f) << "on the ground, not where the ridge was";
}

// Under the lowest layer lies rock that no chunk holds: a body there is not held waiting for it,
// and it comes to rest on the world's floor rather than falling through.
TEST_F(DebrisInApp, ABodyInTheLowestLayerFallsOntoTheRockUnderTheWorld) {
    ASSERT_EQ(call("game.fill", R"({"min":[0,-64,0],"max":[7,-50,7],"block":"air"})"), R"({"apply_tick":1,"queued":960})");
    harness->step(2);
    ASSERT_EQ(call("game.pin", R"({"min":[-1,-64,-1],"max":[0,-33,0]})"), R"({"loaded":3,"pinned":4})");
    ASSERT_EQ(call("game.spawn_test_body", R"({"pos":[2,-56,2],"size":[2,2,2],"vel":[0,0,0]})"), R"({"id":1})");
    harness->step(6);
    ASSERT_NE(only_body(), nullptr);
    EXPECT_FALSE(only_body()->held);
    for (int i = 0; i < 600 && only_body() != nullptr; ++i) harness->step();
    EXPECT_EQ(only_body(), nullptr);
    const auto& stats = world().resource<dbr::DebrisStats>();
    EXPECT_EQ(stats.landed_by_outcome[dbr::OUTCOME_RESTED], 1u);
    EXPECT_EQ(stats.cells_lost, 0u);
    const auto& chunks = world().resource<server::world::World>();
    for (int y = -64; y <= -63; ++y)
        for (int z = 2; z <= 3; ++z)
            for (int x = 2; x <= 3; ++x) EXPECT_EQ(chunks.block_at({x, y, z}), blocks::RUBBLE) << x << " " << y << " " << z;
}

// A piece that comes to its end where it hangs (aged, frozen or settled while held) leaves its
// rubble over open air: the rubble is loose, so it comes down onto the floor.
TEST_F(DebrisInApp, RubbleLeftOverOpenAirFallsOntoTheFloor) {
    ASSERT_EQ(call("game.fill", R"({"min":[0,150,0],"max":[7,150,7],"block":"stone"})"), R"({"apply_tick":1,"queued":64})");
    harness->step(2);
    ASSERT_EQ(call("game.pin", R"({"min":[-1,100,-1],"max":[0,150,0]})"), R"({"loaded":7,"pinned":8})");
    ASSERT_EQ(call("game.spawn_test_body", R"({"pos":[2,160,2],"size":[2,2,2],"vel":[0,0,0]})"), R"({"id":1})");
    world().each<dbr::Debris>([](engine::Entity, dbr::Debris& d) { d.settle_now = true; });
    harness->step();
    ASSERT_EQ(only_body(), nullptr);
    const auto& chunks = world().resource<server::world::World>();
    ASSERT_EQ(chunks.block_at({2, 160, 2}), blocks::RUBBLE) << "landed where it was held";
    const auto on_floor = [&] {
        for (int y = 151; y <= 152; ++y)
            for (int z = 2; z <= 3; ++z)
                for (int x = 2; x <= 3; ++x)
                    if (chunks.block_at({x, y, z}) != blocks::RUBBLE) return false;
        return true;
    };
    for (int i = 0; i < 600 && !on_floor(); ++i) harness->step();
    EXPECT_TRUE(on_floor());
    for (int y = 153; y <= 161; ++y) EXPECT_EQ(chunks.block_at({2, y, 2}), blocks::AIR) << y;
}

// At the live cap a test body is refused before its box is pinned or filled; below it again,
// one is made.
TEST_F(DebrisInApp, ATestBodyIsRefusedAtTheLiveCap) {
    world().resource_mut<dbr::DebrisStats>().live_cap = 2;
    EXPECT_EQ(call("game.spawn_test_body", R"({"pos":[2,153,2],"size":[1,1,1]})"), R"({"id":1})");
    EXPECT_EQ(call("game.spawn_test_body", R"({"pos":[5,153,2],"size":[1,1,1]})"), R"({"id":2})");
    const auto& chunks = world().resource<server::world::World>();
    const std::size_t pinned = chunks.pinned_chunks.size();
    EXPECT_EQ(call("game.spawn_test_body", R"({"pos":[200,153,200],"size":[2,2,2]})"),
              "-32000 the live debris cap 2 is reached; wait for bodies to despawn");
    EXPECT_EQ(chunks.pinned_chunks.size(), pinned) << "nothing pinned on a refusal";
    std::size_t bodies = 0;
    world().each<const dbr::Debris>([&](engine::Entity, const dbr::Debris&) { ++bodies; });
    EXPECT_EQ(bodies, 2u);
    world().resource_mut<dbr::DebrisStats>().live_cap = 3;
    EXPECT_EQ(call("game.spawn_test_body", R"({"pos":[200,153,200],"size":[2,2,2]})"), R"({"id":3})");
}

// A struck piece breaks up only when its fragments fit under the live cap; one that does not
// fit stays whole for good, and the next struck piece with room breaks up.
TEST_F(DebrisInApp, AStruckPieceStaysWholeWhenItsFragmentsWouldPassTheLiveCap) {
    ASSERT_EQ(call("game.fill", R"({"min":[0,150,0],"max":[15,150,7],"block":"stone"})"), R"({"apply_tick":1,"queued":128})");
    harness->step(2);
    ASSERT_EQ(call("game.pin", R"({"min":[-1,100,-1],"max":[0,150,0]})"), R"({"loaded":7,"pinned":8})");
    const auto body = [&](const char* pos) {
        const std::string id = call("game.spawn_test_body", std::string(R"({"size":[2,2,2],"vel":[0,0,0],"pos":)") + pos + "}");
        EXPECT_TRUE(id.starts_with(R"({"id":)")) << id;
        harness->step(6);  // released once its chunks have colliders
        dbr::Debris* found = nullptr;
        world().each<dbr::Debris>([&](engine::Entity, dbr::Debris& d) { found = d.cells.size() == 8 && !found ? &d : found; });
        EXPECT_NE(found, nullptr);
        EXPECT_FALSE(found == nullptr || found->held);
        return found;
    };
    const auto count = [&] {
        std::size_t n = 0;
        world().each<const dbr::Debris>([&](engine::Entity, const dbr::Debris&) { ++n; });
        return n;
    };
    auto& stats = world().resource_mut<dbr::DebrisStats>();
    dbr::Debris* first = body("[2,153,2]");
    ASSERT_NE(first, nullptr);
    first->mark_state = 0;
    stats.live_cap = 7;  // one live body whose eight cells would make eight
    EXPECT_EQ(dbr::shatter_struck_pieces(world()), 0u);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(first->mark_state, dbr::MARK_KEPT_WHOLE);
    stats.live_cap = 9;
    EXPECT_EQ(dbr::shatter_struck_pieces(world()), 0u) << "its strike is spent";
    dbr::Debris* second = body("[10,153,2]");
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    second->mark_state = 0;
    EXPECT_EQ(dbr::shatter_struck_pieces(world()), 1u) << "two live, one goes and eight come: nine";
    EXPECT_EQ(count(), 9u);
    EXPECT_LE(dbr::live_debris_bodies(world()), 9u);
}

// The live performance view counts the falling bodies and the support checks still queued; a
// held body waiting for its colliders, a body at rest and a checked cell do not count.
TEST_F(DebrisInApp, LivePerformanceCountsAwakeBodiesAndQueuedChecks) {
    const auto activity = [&] {
        const std::string perf = call("perf.live", "{}");
        const std::size_t at = perf.find(R"("activity":)");
        return at == std::string::npos ? perf : perf.substr(at, perf.find('}', at) - at + 1);
    };
    const auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
    ASSERT_EQ(call("game.fill", R"({"min":[0,150,0],"max":[7,150,7],"block":"stone"})"), R"({"apply_tick":1,"queued":64})");
    harness->step(2);
    ASSERT_EQ(call("game.pin", R"({"min":[-1,100,-1],"max":[0,150,0]})"), R"({"loaded":7,"pinned":8})");
    ASSERT_EQ(call("game.spawn_test_body", R"({"pos":[2,153,2],"size":[2,2,2],"vel":[0,0,0]})"), R"({"id":1})");
    std::string seen = activity();
    EXPECT_TRUE(has(seen, R"("collapse_queued":0)") && has(seen, R"("debris_awake":0)")) << "held: " << seen;
    harness->step(6);
    ASSERT_NE(only_body(), nullptr);
    ASSERT_FALSE(only_body()->held);
    auto& changes = world().resource_mut<server::world::ChunkChanges>();
    server::world::cell_set_insert(changes.support_cells, {3, 151, 3});
    server::world::cell_set_insert(changes.support_cells, {4, 151, 3});
    seen = activity();
    EXPECT_TRUE(has(seen, R"("collapse_queued":2)") && has(seen, R"("debris_awake":1)")) << "falling: " << seen;
    changes.support_cells = {};
    for (int i = 0; i < 400 && only_body() != nullptr; ++i) harness->step();
    ASSERT_EQ(only_body(), nullptr) << "landed";
    seen = activity();
    EXPECT_TRUE(has(seen, R"("debris_awake":0)")) << "landed: " << seen;
}

}  // namespace

namespace {

TEST(DebrisBodies, ABlastKicksDynamicBodiesAwayAndLeavesHeldOnesAlone) {
    sim::PhysicsWorld w;
    const auto piece = [](float x) {
        sim::PieceBody b;
        b.origin = {x, 100.0f, 0.0f};
        b.boxes.push_back({{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 2700.0f});
        return b;
    };
    const auto at_centre = *w.add_piece_body({1, 0}, piece(-0.5f));  // centre of mass on the blast's centre
    const auto beside = *w.add_piece_body({2, 0}, piece(3.5f));      // 4 m away
    const auto held = *w.add_piece_body({3, 0}, piece(-4.5f));
    ASSERT_TRUE(w.set_fixed(held, true));
    const auto far = *w.add_piece_body({4, 0}, piece(19.5f));
    EXPECT_EQ(server::destruction::blast_push_bodies(w, {0.0f, 100.5f, 0.5f}, 14.0f, 8.0f), 2u);
    EXPECT_NEAR(w.linear_velocity(at_centre)->y, 8.0f, 1e-4f) << "straight up at the full speed";
    EXPECT_NEAR(w.linear_velocity(beside)->x, 8.0f * (1.0f - 4.0f / 14.0f), 1e-4f);
    EXPECT_EQ(*w.linear_velocity(held), (sim::Vec3{}));
    EXPECT_EQ(*w.linear_velocity(far), (sim::Vec3{}));
}

}  // namespace

}  // namespace server_debris_bodies_test
