// The tool balls in the whole app: the dev methods' refusals in their order, a cannon ball that
// breaks through a planks wall and slows by what it paid, a cannon ball stopped by stone and one
// that lights TNT, and a wrecking ball that swings into a wall on its rope and lets go when its
// anchor goes.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"
#include "game/replication/tick.hpp"
#include "server/cannon/cannon.hpp"
#include "server/debris/admit.hpp"
#include "server/debris/balls.hpp"
#include "server/debris/debris.hpp"
#include "server/debris/lifecycle.hpp"
#include "server/edits/edit_checks.hpp"
#include "server/fx/fx.hpp"
#include "server/impact/impacts.hpp"
#include "server/metrics/report/report.hpp"
#include "server/persistence/object_edits.hpp"
#include "server/players/name_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/columns.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/blocks.hpp"

namespace server_tool_balls_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace dbr = server::debris;
using voxel_core::BlockPos;

class ToolBalls : public ::testing::Test {
protected:
    void SetUp() override {
        auto h = server::testing::ServerHarness::start();
        ASSERT_TRUE(h.has_value()) << h.error().message;
        harness.emplace(std::move(*h));
        // The chunks the balls fly through, loaded and kept.
        ASSERT_EQ(call("game.pin", R"({"min":[-32,-64,-32],"max":[63,191,31]})").find("-32"), std::string::npos);
        for (ground = 191; ground > -64 && !voxel_core::block_is_solid(*block({0, ground, 0})); --ground) {
        }
    }
    // Runs a method whose parameters name heights above the ground: "{g+3}" reads ground + 3.
    std::string call_at(std::string_view method, std::string params) {
        for (std::size_t at = params.find("{g+"); at != std::string::npos; at = params.find("{g+")) {
            const std::size_t end = params.find('}', at);
            const int dy = std::stoi(params.substr(at + 3, end - at - 3));
            params.replace(at, end - at + 1, std::to_string(ground + dy));
        }
        return call(method, params);
    }
    int ground = 0;
    engine::World& world() { return harness->world(); }
    std::string call(std::string_view method, std::string_view params) {
        auto p = base::json::parse(params);
        EXPECT_TRUE(p.has_value()) << params;
        auto r = game::devbridge::dispatch_bridge_method(world(), method, p ? *p : base::json::Value());
        return r ? game::devbridge::compact_json(*r) : std::to_string(r.error().code) + " " + r.error().message;
    }
    std::optional<voxel_core::BlockId> block(BlockPos p) { return world().resource<server::world::World>().block_at(p); }
    float ball_speed() {
        float speed = -1.0f;
        const auto& physics = world().resource<sim::PhysicsWorld>();
        world().each<const dbr::Ball>([&](engine::Entity, const dbr::Ball& b) {
            const auto v = physics.linear_velocity(b.body);
            if (v) speed = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
        });
        return speed;
    }
    std::optional<server::testing::ServerHarness> harness;
};

TEST_F(ToolBalls, TheMethodsRefuseInTheirOrder) {
    ASSERT_EQ(call("game.set_block", R"({"pos":[2,150,2],"block":"stone"})").find("-32"), std::string::npos);
    ASSERT_EQ(call("game.set_block", R"({"pos":[30,150,2],"block":"stone"})").find("-32"), std::string::npos);
    ASSERT_EQ(call("game.set_block", R"({"pos":[30,149,2],"block":"stone"})").find("-32"), std::string::npos);
    ASSERT_EQ(call("game.set_block", R"({"pos":[10,160,10],"block":"stone"})").find("-32"), std::string::npos);
    harness->step(2);
    struct Case {
        const char* method;
        const char* params;
        const char* reply;
    };
    const Case cases[] = {
        {"tool.cannon", R"({"from":[40.5,160.5,40.5],"dir":[1,0,0],"x":1})", "-32602 unknown param `x`; this method takes from, dir"},
        {"tool.cannon", R"({"dir":[1,0,0]})", "-32602 `from` is required"},
        {"tool.cannon", R"({"from":[1,2],"dir":[1,0,0]})", "-32602 `from` must be [x, y, z] finite numbers, got [1,2]"},
        {"tool.cannon", R"({"from":[1e39,2,3],"dir":[1,0,0]})", "-32602 `from` must be [x, y, z] finite numbers, got [1e+39,2,3]"},
        {"tool.cannon", R"({"from":[40.5,160.5,40.5],"dir":[0,0,0]})", "-32602 `dir` must not be zero"},
        {"tool.cannon", R"({"from":[40.5,192.0,40.5],"dir":[1,0,0]})", "-32602 `from` [40.5, 192, 40.5] is outside the world"},
        {"tool.cannon", R"({"from":[15001.0,150,0],"dir":[1,0,0]})", "-32602 `from` [15001, 150, 0] is outside the world"},
        {"tool.cannon", R"({"from":[10.5,160.5,10.5],"dir":[1,0,0]})", "-32000 the start sphere meets a solid cell"},
        {"tool.cannon", R"({"from":[10.5,160.5,11.2],"dir":[1,0,0]})", "-32000 the start sphere meets a solid cell"},
        {"tool.cannon", R"({"from":[20.5,160.5,20.5],"dir":[0,0,2]})", R"({"queued":1})"},
        {"tool.cannon", R"({"from":[20.5,160.5,20.9],"dir":[1,0,0]})", "-32000 the start sphere meets a debris body or a waiting ball"},
        {"tool.wreck", R"({"anchor":[2,150,2],"dir":[0,1,0]})", "-32602 `dir` has no horizontal part"},
        {"tool.wreck", R"({"anchor":[2.5,150,2],"dir":[1,0,0]})", "-32602 `anchor` must be [x, y, z] integers, got [2.5,150,2]"},
        {"tool.wreck", R"({"dir":[1,0,0]})", "-32602 `anchor` is required"},
        {"tool.wreck", R"({"anchor":[3,150,2],"dir":[1,0,0]})", "-32000 ToolTarget: anchor, rope or ball"},
        {"tool.wreck", R"({"anchor":[30,150,2],"dir":[1,0,0]})", "-32000 ToolTarget: anchor, rope or ball"},
        {"tool.wreck", R"({"anchor":[2,200,2],"dir":[1,0,0]})", "-32000 Range: anchor, rope or ball"},
        {"tool.wreck", R"({"anchor":[2,150,2],"dir":[1,0,0]})", R"({"queued":1,"start":[-2.6961527,147.0,2.5]})"},
        {"tool.wreck", R"({"anchor":[2,150,2],"dir":[1,0,0]})", "-32000 the rope or the ball meets a body or a waiting ball"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.method, c.params), c.reply) << c.method << " " << c.params;
    // A block on the rope's line: the anchor at 10, 160, 10 with a block 3 below and 2 back.
    ASSERT_EQ(call("game.set_block", R"({"pos":[8,158,10],"block":"stone"})").find("-32"), std::string::npos);
    harness->step(2);
    EXPECT_EQ(call("tool.wreck", R"({"anchor":[10,160,10],"dir":[1,0,0]})"), "-32000 ToolTarget: anchor, rope or ball");
    harness->step();
    EXPECT_TRUE(world().resource<dbr::Admission>().shots.empty());
    EXPECT_EQ(world().resource<dbr::Cannon>().fire, 1u);
    EXPECT_EQ(world().resource<dbr::Wrecks>().swung, 1u);
}

TEST_F(ToolBalls, ACannonBallBreaksThroughPlanksSlowingAndStoneStopsTheNext) {
    // Walls on the ground: planks, stone, and TNT, each in its own row.
    ASSERT_EQ(call_at("game.fill", R"({"min":[20,{g+1},0],"max":[22,{g+3},2],"block":"planks"})"), R"({"apply_tick":1,"queued":27})");
    ASSERT_EQ(call_at("game.fill", R"({"min":[20,{g+1},10],"max":[20,{g+3},12],"block":"stone"})"), R"({"apply_tick":1,"queued":9})");
    ASSERT_EQ(call_at("game.set_block", R"({"pos":[20,{g+1},21],"block":"tnt"})").find("-32"), std::string::npos);
    harness->step(2);
    const int row = ground + 2;
    ASSERT_EQ(call_at("tool.cannon", R"({"from":[12.5,{g+2}.5,1.5],"dir":[1,0,0]})"), R"({"queued":1})");
    harness->step();
    const auto& cannon = world().resource<dbr::Cannon>();
    EXPECT_EQ(cannon.fire, 1u);
    std::size_t shapes = 0;
    world().each<const dbr::Ball, const game::protocol::debris::DebrisShape>(
        [&](engine::Entity, const dbr::Ball&, const game::protocol::debris::DebrisShape& s) {
            ++shapes;
            EXPECT_EQ(s.kind, dbr::KIND_CANNON_BALL);
            EXPECT_TRUE(game::protocol::debris::debris_shape_acceptable(s));
        });
    EXPECT_EQ(shapes, 1u);
    // The debris digest follows the ball: it changes as the ball moves and leaves a box it is not in.
    const auto digest = [&](const char* params) {
        const auto v = base::json::parse(call("game.hash", params));
        return v && v->find("debris") ? *v->find("debris")->as_string() : std::string();
    };
    const std::string held = digest("{}");
    EXPECT_NE(held, "0000000000000000");
    EXPECT_EQ(digest(R"({"min":[100,0,100],"max":[101,1,101]})"), "0000000000000000");
    harness->step(4);
    EXPECT_NE(digest("{}"), held);
    for (int i = 0; i < 40 && block({22, row, 1}) != blocks::AIR; ++i) harness->step();
    EXPECT_EQ(block({20, row, 1}), blocks::AIR);
    EXPECT_EQ(block({21, row, 1}), blocks::AIR);
    EXPECT_EQ(block({22, row, 1}), blocks::AIR);
    EXPECT_EQ(block({20, row - 1, 1}), blocks::PLANKS) << "only the ball's row";
    EXPECT_EQ(cannon.broken, 3u);
    // 3 planks of 20 000 J from 0.5 x 514 kg x 60^2.
    const float paid = std::sqrt(1.0f - 60000.0f / (0.5f * 513.8f * 3600.0f));
    EXPECT_NEAR(ball_speed(), 60.0f * paid, 0.5f);
    EXPECT_LT(ball_speed(), 59.0f);

    // Stone has no load limit: the sweep stops at it. TNT in the way is lit.
    ASSERT_EQ(call_at("tool.cannon", R"({"from":[12.5,{g+2}.5,11.5],"dir":[1,0,0]})"), R"({"queued":1})");
    ASSERT_EQ(call_at("tool.cannon", R"({"from":[12.5,{g+1}.5,21.5],"dir":[1,0,0]})"), R"({"queued":1})");
    for (int i = 0; i < 40; ++i) harness->step();
    EXPECT_EQ(block({20, row, 11}), blocks::STONE);
    EXPECT_EQ(cannon.broken, 3u);
    EXPECT_EQ(cannon.lit, 1u);
    EXPECT_NE(block({20, ground + 1, 21}), blocks::TNT);
    EXPECT_EQ(cannon.fire, 3u);
    EXPECT_GE(cannon.live_peak, 2u);
    // The ball that struck the stone at 60 m/s carries its hit mark, started once.
    int marked = 0;
    world().each<const dbr::Debris>([&](engine::Entity, const dbr::Debris& d) { marked += d.mark_state == 0 ? 1 : 0; });
    EXPECT_GE(marked, 1);
    EXPECT_EQ(world().resource<server::impact::Impacts>().shatters, static_cast<std::uint64_t>(marked));
}

TEST_F(ToolBalls, AWreckingBallSwingsIntoAWallAndLetsGoWhenItsAnchorGoes) {
    // A stone post with an arm: the anchor at the arm's end, 9 above the ground.
    ASSERT_EQ(call_at("game.fill", R"({"min":[44,{g+1},0],"max":[44,{g+9},0],"block":"stone"})").find("-32"), std::string::npos);
    ASSERT_EQ(call_at("game.fill", R"({"min":[40,{g+9},0],"max":[43,{g+9},0],"block":"stone"})").find("-32"), std::string::npos);
    // The ball hangs 60 degrees back towards -x and swings through x 40.5 at the bottom, its front
    // meeting the wall at x 41 (on the ground, before the post).
    ASSERT_EQ(call_at("game.fill", R"({"min":[41,{g+1},-1],"max":[41,{g+4},1],"block":"planks"})"), R"({"apply_tick":1,"queued":12})");
    harness->step(2);
    const std::string start = fmt::format(R"({{"queued":1,"start":[35.30385,{}.0,0.5]}})", ground + 9 - 3);
    ASSERT_EQ(call_at("tool.wreck", R"({"anchor":[40,{g+9},0],"dir":[1,0,0]})"), start);
    harness->step();
    const auto& wrecks = world().resource<dbr::Wrecks>();
    EXPECT_EQ(wrecks.swung, 1u);
    const auto& physics = world().resource<sim::PhysicsWorld>();
    EXPECT_EQ(physics.joint_count(), 1u);
    const auto broken = [&] {
        int n = 0;
        for (int y = ground + 1; y <= ground + 4; ++y)
            for (int z = -1; z <= 1; ++z) n += block({41, y, z}) == blocks::AIR ? 1 : 0;
        return n;
    };
    for (int i = 0; i < 200 && broken() == 0; ++i) harness->step();
    EXPECT_GT(broken(), 0) << "the swing breaks the planks it meets";
    float rope = 0.0f;
    world().each<const dbr::Wreck>([&](engine::Entity, const dbr::Wreck& w) {
        const auto p = physics.position(w.body);
        rope = std::sqrt((p->x - 40.5f) * (p->x - 40.5f) + (p->y - static_cast<float>(ground + 9)) * (p->y - static_cast<float>(ground + 9)) + (p->z - 0.5f) * (p->z - 0.5f));
        EXPECT_TRUE(w.has_anchor);
    });
    EXPECT_NEAR(rope, 6.0f, 0.1f);

    ASSERT_EQ(call_at("game.set_block", R"({"pos":[40,{g+9},0],"block":"air"})").find("-32"), std::string::npos);
    harness->step(3);
    EXPECT_EQ(wrecks.cut, 1u);
    EXPECT_EQ(physics.joint_count(), 0u);
    world().each<const dbr::Wreck>([&](engine::Entity, const dbr::Wreck& w) { EXPECT_FALSE(w.has_anchor); });
}

// The clients draw a ball's sphere round the pose they are sent and hang a rope from its anchor
// to that pose: the pose is the ball's centre, as made and where it comes to rest.
TEST_F(ToolBalls, ABallsPoseIsItsCentre) {
    ASSERT_EQ(call_at("game.set_block", R"({"pos":[30,{g+9},20],"block":"stone"})").find("-32"), std::string::npos);
    harness->step(2);
    ASSERT_EQ(call_at("tool.cannon", R"({"from":[10.5,{g+3}.5,20.5],"dir":[0,-1,0]})"), R"({"queued":1})");
    ASSERT_NE(call_at("tool.wreck", R"({"anchor":[30,{g+9},20],"dir":[1,0,0]})").find("queued"), std::string::npos);
    const auto& physics = world().resource<sim::PhysicsWorld>();
    const auto off_centre = [&](std::uint8_t kind) {
        float off = -1.0f;
        world().each<const dbr::Debris, const game::protocol::debris::DebrisPose>(
            [&](engine::Entity, const dbr::Debris& d, const game::protocol::debris::DebrisPose& pose) {
                const auto c = physics.position(d.body);
                if (d.kind != kind || !c) return;
                const auto p = game::protocol::debris::debris_pose_position(pose);
                off = std::max({std::fabs(p.x - c->x), std::fabs(p.y - c->y), std::fabs(p.z - c->z)});
            });
        return off;
    };
    harness->step();
    EXPECT_NEAR(off_centre(dbr::KIND_CANNON_BALL), 0.0f, 0.01f) << "as made";
    EXPECT_NEAR(off_centre(dbr::KIND_WRECKING_BALL), 0.0f, 0.01f) << "as made";
    const auto resting = [&] {
        bool still = false;
        world().each<const dbr::Ball>([&](engine::Entity, const dbr::Ball& b) {
            const auto v = physics.linear_velocity(b.body);
            still = !physics.is_sleeping(b.body) && v && std::fabs(v->x) + std::fabs(v->y) + std::fabs(v->z) < 1e-3f;
        });
        return still;
    };
    for (int i = 0; i < 200 && !resting(); ++i) harness->step();
    harness->step();
    ASSERT_TRUE(resting());
    EXPECT_NEAR(off_centre(dbr::KIND_CANNON_BALL), 0.0f, 0.01f) << "at rest on the ground";
}

// Balls leave the world by lives of their own, never landing: a wrecking ball hangs and swings
// for a minute, a cannon ball goes a second after it came to rest, and one that the simulated
// area leaves behind goes at once instead of hanging frozen in the air.
TEST_F(ToolBalls, BallsLiveTheirOwnLivesAndLeaveWithoutLanding) {
    const auto& physics = world().resource<sim::PhysicsWorld>();
    const auto count = [&](std::uint8_t kind) {
        int n = 0;
        world().each<const dbr::Debris>([&](engine::Entity, const dbr::Debris& d) { n += d.kind == kind ? 1 : 0; });
        return n;
    };
    const auto age_to = [&](std::uint32_t age) {
        world().each<dbr::Debris>([&](engine::Entity, dbr::Debris& d) { d.age = age; });
    };
    const std::uint64_t rubble = world().resource<dbr::DebrisStats>().rubble_placed;

    ASSERT_EQ(call_at("game.set_block", R"({"pos":[30,{g+9},20],"block":"stone"})").find("-32"), std::string::npos);
    harness->step(2);
    ASSERT_NE(call_at("tool.wreck", R"({"anchor":[30,{g+9},20],"dir":[1,0,0]})").find("queued"), std::string::npos);
    harness->step();
    ASSERT_EQ(count(dbr::KIND_WRECKING_BALL), 1);
    age_to(1300);
    harness->step(4);
    EXPECT_EQ(count(dbr::KIND_WRECKING_BALL), 1) << "still swinging past the age of a loose piece";
    EXPECT_EQ(physics.joint_count(), 1u);
    age_to(3836);
    harness->step(8);
    EXPECT_EQ(count(dbr::KIND_WRECKING_BALL), 0) << "gone after a minute";
    EXPECT_EQ(physics.joint_count(), 0u) << "its rope with it";

    ASSERT_EQ(call_at("tool.cannon", R"({"from":[10.5,{g+3}.5,20.5],"dir":[0,-1,0]})"), R"({"queued":1})");
    // Down on the ground, not merely held still while its colliders are built.
    const auto still = [&] {
        bool at_rest = false;
        world().each<const dbr::Debris>([&](engine::Entity, const dbr::Debris& d) {
            const auto v = physics.linear_velocity(d.body);
            at_rest = !d.held && v && std::fabs(v->x) + std::fabs(v->y) + std::fabs(v->z) < 1e-3f;
        });
        return at_rest;
    };
    for (int i = 0; i < 400 && !still(); ++i) harness->step();
    ASSERT_TRUE(still());
    harness->step(dbr::BALL_REST_RUNS + 8);
    EXPECT_EQ(count(dbr::KIND_CANNON_BALL), 0) << "a second after it came to rest";
    EXPECT_EQ(world().resource<dbr::Cannon>().spent, 1u);

    // In flight when the simulated area moves away from it.
    ASSERT_EQ(call_at("tool.cannon", R"({"from":[20.5,{g+40}.5,0.5],"dir":[0,0,1]})"), R"({"queued":1})");
    harness->step();
    ASSERT_EQ(count(dbr::KIND_CANNON_BALL), 1);
    ASSERT_EQ(call("sim.levels", R"({"distance":2,"pin":[20,20]})").find("-32"), std::string::npos);
    for (int i = 0; i < 64 && count(dbr::KIND_CANNON_BALL) > 0; ++i) harness->step();
    EXPECT_EQ(count(dbr::KIND_CANNON_BALL), 0) << "out of the simulated world";
    EXPECT_EQ(world().resource<dbr::DebrisStats>().balls_removed, 3u);
    EXPECT_EQ(server::metrics::report::metrics_report(world()).at_pointer("/debris/spent")->as_u64(), std::uint64_t{3})
        << "the report counts them";
    const auto live = base::json::parse(call("bridge.metrics", "{}"));
    ASSERT_TRUE(live.has_value());
    const base::json::Value* spent = live->at_pointer("/counters/debris_spent");
    ASSERT_NE(spent, nullptr);
    EXPECT_EQ(spent->as_u64(), std::uint64_t{3}) << "and so do the live counters";
    EXPECT_EQ(world().resource<dbr::DebrisStats>().rubble_placed, rubble) << "no ball lands as rubble";
}

// However a ball's life ends, it ends the same way: its body and rope leave the physics world,
// a cannon ball counts as spent and a wrecking ball's clients are sent one rope-gone effect
// where the ball was, whether its rope still held or had been cut before.
TEST_F(ToolBalls, EveryEndOfABallCountsItAndEveryEndOfAWreckingBallSendsOneRopeGone) {
    auto& physics = world().resource_mut<sim::PhysicsWorld>();
    const auto ball = [&](std::uint8_t kind) {
        std::pair<engine::Entity, dbr::Debris*> found{};
        world().each<dbr::Debris>([&](engine::Entity e, dbr::Debris& d) {
            if (d.kind == kind) found = {e, &d};
        });
        return found;
    };
    const auto rope_gone = [&] {
        std::vector<server::fx::FxRecord> out;
        for (const auto& r : world().resource<server::fx::FxQueue>().records)
            if (r.kind == server::fx::FX_ROPE_GONE) out.push_back(r);
        return out;
    };
    const auto chunk_of = [](sim::Vec3 p) {
        return voxel_core::chunk_pos_of({static_cast<std::int32_t>(std::floor(p.x)), static_cast<std::int32_t>(std::floor(p.y)),
                                         static_cast<std::int32_t>(std::floor(p.z))});
    };
    ASSERT_EQ(call_at("game.set_block", R"({"pos":[30,{g+9},20],"block":"stone"})").find("-32"), std::string::npos);
    harness->step(2);
    // Each way returns where the ball ends.
    using End = std::function<sim::Vec3(dbr::Debris&)>;
    const End minute = [&](dbr::Debris& d) {
        d.age = d.kind == dbr::KIND_WRECKING_BALL ? dbr::LONG_AGE_LIMIT : dbr::BALL_AGE_LIMIT + 1;
        return d.last_position;
    };
    const End out_of_the_world = [&](dbr::Debris& d) {
        const sim::Vec3 far{5000.5f, 100.5f, 5000.5f};
        EXPECT_TRUE(physics.teleport(d.body, far));
        return far;
    };
    const End non_finite = [&](dbr::Debris& d) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        EXPECT_TRUE(physics.set_velocities(d.body, {nan, nan, nan}, {}));
        physics.step();
        return d.last_position;
    };
    struct Case {
        const char* name;
        std::uint8_t kind;
        End end;
        bool cut_first = false;
    };
    const Case cases[] = {
        {"a wrecking ball's minute ends", dbr::KIND_WRECKING_BALL, minute},
        {"a wrecking ball leaves the loaded world", dbr::KIND_WRECKING_BALL, out_of_the_world},
        {"a wrecking ball's body turns non-finite", dbr::KIND_WRECKING_BALL, non_finite},
        {"a cut wrecking ball's minute ends", dbr::KIND_WRECKING_BALL, minute, true},
        {"a cannon ball ages out", dbr::KIND_CANNON_BALL, minute},
        {"a cannon ball leaves the loaded world", dbr::KIND_CANNON_BALL, out_of_the_world},
        {"a cannon ball's body turns non-finite", dbr::KIND_CANNON_BALL, non_finite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool wreck = c.kind == dbr::KIND_WRECKING_BALL;
        ASSERT_NE(call_at(wreck ? "tool.wreck" : "tool.cannon",
                          wreck ? R"({"anchor":[30,{g+9},20],"dir":[1,0,0]})" : R"({"from":[10.5,{g+3}.5,20.5],"dir":[0,-1,0]})")
                      .find("queued"),
                  std::string::npos);
        // Out of its hold, moving on its own.
        for (int i = 0; i < 200 && (ball(c.kind).second == nullptr || ball(c.kind).second->held); ++i) harness->step();
        ASSERT_NE(ball(c.kind).second, nullptr);
        ASSERT_FALSE(ball(c.kind).second->held);
        if (c.cut_first) {
            ASSERT_EQ(call_at("game.set_block", R"({"pos":[30,{g+9},20],"block":"air"})").find("-32"), std::string::npos);
            for (int i = 0; i < 8 && physics.joint_count() > 0; ++i) harness->step();
            ASSERT_EQ(physics.joint_count(), 0u);
        }
        const std::uint64_t spent = world().resource<dbr::Cannon>().spent;
        const std::uint64_t fire = world().resource<dbr::Cannon>().fire;
        auto& fx = world().resource_mut<server::fx::FxQueue>();
        fx.records.clear();
        fx.keys.clear();
        const sim::Vec3 where = c.end(*ball(c.kind).second);
        dbr::debris_lifecycle_system(world());
        EXPECT_EQ(ball(c.kind).second, nullptr) << "the ball is gone";
        EXPECT_EQ(physics.body_count(), 0u) << "with its body";
        EXPECT_EQ(physics.joint_count(), 0u) << "and its rope";
        EXPECT_EQ(world().resource<dbr::Cannon>().spent, spent + (wreck ? 0 : 1));
        EXPECT_EQ(world().resource<dbr::Cannon>().fire, fire);
        const auto gone = rope_gone();
        ASSERT_EQ(gone.size(), wreck ? 1u : 0u);
        if (wreck) {
            EXPECT_EQ(voxel_core::chunk_pos_of(gone[0].pos), chunk_of(where)) << "where the ball was";
            EXPECT_EQ(gone[0].extra, 1u);
        }
        if (c.cut_first) {
            ASSERT_EQ(call_at("game.set_block", R"({"pos":[30,{g+9},20],"block":"stone"})").find("-32"), std::string::npos);
        }
        harness->step(2);
    }

    // Many at once: every wrecking ball that ends in a tick adds to the chunk's one effect.
    for (const int z : {2, 6, 10}) {
        ASSERT_EQ(call_at("game.set_block", fmt::format(R"({{"pos":[30,{{g+9}},{}],"block":"stone"}})", z)).find("-32"),
                  std::string::npos);
    }
    harness->step(2);
    for (const int z : {2, 6, 10})
        ASSERT_NE(call_at("tool.wreck", fmt::format(R"({{"anchor":[30,{{g+9}},{}],"dir":[1,0,0]}})", z)).find("queued"),
                  std::string::npos);
    harness->step(2);
    ASSERT_EQ(physics.joint_count(), 3u);
    world().each<dbr::Debris>([&](engine::Entity, dbr::Debris& d) { d.age = dbr::LONG_AGE_LIMIT; });
    auto& fx = world().resource_mut<server::fx::FxQueue>();
    fx.records.clear();
    fx.keys.clear();
    dbr::debris_lifecycle_system(world());
    EXPECT_EQ(physics.joint_count(), 0u);
    const auto gone = rope_gone();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].extra, 3u);
}

}  // namespace

namespace {

TEST_F(ToolBalls, ToolEditsCoolDownWaitForTheirSlotAndRefuseBlockedMuzzles) {
    namespace ed = server::edits;
    const engine::Entity client = world().spawn(server::players::NameSession{"Ann", true, 0});
    game::protocol::PlayerState player;
    player.pos = {0.5f, static_cast<float>(ground + 1), 0.5f};
    const BlockPos anchor{0, ground + 8, -3};
    ASSERT_EQ(call_at("game.set_block", R"({"pos":[0,{g+8},-3],"block":"stone"})").find("-32"), std::string::npos);
    harness->step(2);
    const auto decide = [&](game::protocol::EditOp op, bool waited = false) {
        const BlockPos at = std::holds_alternative<game::protocol::edit::Wreck>(op) ? anchor : BlockPos{0, ground + 2, -3};
        const game::protocol::EditRequest r{1, at, std::move(op)};
        return server::cannon::decide_tool_edit(world(), ed::ToolEditCall{client, &player, r, waited});
    };
    auto& tick = world().resource_mut<server::runtime::SimTick>();
    const std::uint64_t fired = tick.value;
    const auto first = decide(game::protocol::edit::Cannon{});
    EXPECT_FALSE(first.reason);
    EXPECT_FALSE(first.wait);
    EXPECT_EQ(decide(game::protocol::edit::Cannon{}).reason, ed::EditReject::ToolCap);
    // While the player's shot is queued, the next tool edit waits, counted once.
    const auto waiting = decide(game::protocol::edit::Wreck{});
    EXPECT_TRUE(waiting.wait);
    EXPECT_TRUE(decide(game::protocol::edit::Wreck{}, true).wait);
    EXPECT_EQ(world().resource<dbr::Admission>().tool_waits, 1u);
    harness->step();
    EXPECT_EQ(world().resource<dbr::Cannon>().fire, 1u);
    // The cooldown is the cannon's alone: a wrecking ball goes at once.
    EXPECT_EQ(decide(game::protocol::edit::Wreck{}).reason, std::nullopt);
    harness->step(12);
    EXPECT_EQ(world().resource<dbr::Wrecks>().swung, 1u);
    tick.value = fired + 31;
    EXPECT_EQ(decide(game::protocol::edit::Cannon{}).reason, ed::EditReject::ToolCap);
    tick.value = fired + 32;
    EXPECT_FALSE(decide(game::protocol::edit::Cannon{}).reason) << "32 ticks on";
    harness->step();
    // That ball leaves the muzzle's cell first: no block is set inside a ball.
    const BlockPos muzzle{0, ground + 2, -1};
    for (int i = 0; i < 640 && ed::debris_in_cell(world().get_resource<sim::PhysicsWorld>(), muzzle); ++i) harness->step();
    ASSERT_FALSE(ed::debris_in_cell(world().get_resource<sim::PhysicsWorld>(), muzzle));
    // Facing a block half a block from the eye: the muzzle is inside it.
    ASSERT_EQ(call_at("game.set_block", R"({"pos":[0,{g+2},-1],"block":"stone"})").find("-32"), std::string::npos);
    harness->step(2);
    ASSERT_EQ(*block(muzzle), blocks::STONE);
    player.pos.z = -0.0f + 0.1f;
    tick.value += 64;
    EXPECT_EQ(decide(game::protocol::edit::Cannon{}).reason, ed::EditReject::ToolTarget);
    // An anchor with a solid block under it holds no rope.
    ASSERT_EQ(call_at("game.set_block", R"({"pos":[0,{g+7},-3],"block":"stone"})").find("-32"), std::string::npos);
    harness->step(2);
    EXPECT_EQ(decide(game::protocol::edit::Wreck{}).reason, ed::EditReject::ToolTarget);
}

// The cooldown is 32 simulation ticks, half a second, whatever the 32-bit replication tick does:
// counted on that one it lasted a second, and a shot just before it wrapped left an expiry the
// wrapped ticks never reached.
TEST_F(ToolBalls, ACannonCooldownIsHalfASecondOfSimulationTicks) {
    namespace ed = server::edits;
    auto& sim = world().resource_mut<server::runtime::SimTick>();
    auto& replication = world().resource_mut<game::replication::ReplicationTick>();
    game::protocol::PlayerState player;
    player.pos = {0.5f, static_cast<float>(ground + 1), 0.5f};
    const engine::Entity client = world().spawn(server::players::NameSession{"Ann", true, 0});
    const auto decide = [&] {
        const game::protocol::EditRequest r{1, {0, ground + 2, -3}, game::protocol::edit::Cannon{}};
        const auto v = server::cannon::decide_tool_edit(world(), ed::ToolEditCall{client, &player, r, false});
        world().resource_mut<dbr::Admission>().shots.clear();
        return v.reason;
    };
    // The replication tick goes at half the pace from just before its wrap; the simulation tick
    // starts low, at 2^32 - 16 (where a 32-bit copy of it would wrap) and high.
    for (const std::uint64_t fired : {std::uint64_t{1000}, std::uint64_t{0xFFFFFFF0}, std::uint64_t{1} << 40}) {
        SCOPED_TRACE(fired);
        world().resource_mut<dbr::Cannon>().cooldowns.clear();
        const auto at = [&](std::uint64_t s) {
            sim.value = s;
            replication.value = static_cast<std::uint32_t>(0xFFFFFFF0u + (s - fired) / 2);
        };
        at(fired);
        ASSERT_EQ(decide(), std::nullopt);
        at(fired + 31);
        EXPECT_EQ(decide(), ed::EditReject::ToolCap);
        at(fired + 32);
        EXPECT_EQ(decide(), std::nullopt) << "32 ticks on";
        // That shot's entry, and every one before it, goes with the next shot after it ends.
        at(fired + 64);
        EXPECT_EQ(decide(), std::nullopt);
        EXPECT_EQ(world().resource<dbr::Cannon>().cooldowns.size(), 1u);
    }
}

// The tool slot counts every live ball of the player, resting or flying, cannon balls and
// wrecking balls together; the spacing from queued balls and the cooldown go by the rules of
// every player, the cooldown by name, so that it outlasts a reconnect.
TEST_F(ToolBalls, ToolEditsCountEveryLiveBallAndKeepTheirSpacingAndCooldownAcrossPlayers) {
    namespace ed = server::edits;
    namespace edit = game::protocol::edit;
    auto& tick = world().resource_mut<server::runtime::SimTick>();
    const auto player_at = [&](float x) {
        game::protocol::PlayerState p;
        p.pos = {x, static_cast<float>(ground + 1), 0.5f};
        return p;
    };
    const auto decide = [&](engine::Entity client, const game::protocol::PlayerState& p, game::protocol::EditOp op,
                            bool waited = false) {
        const game::protocol::EditRequest r{1, {0, ground + 2, -3}, std::move(op)};
        return server::cannon::decide_tool_edit(world(), ed::ToolEditCall{client, &p, r, waited});
    };
    const auto forget_shots = [&] {
        world().resource_mut<dbr::Admission>().shots.clear();
        world().resource_mut<dbr::Cannon>().cooldowns.clear();
    };
    struct SlotCase {
        const char* name;
        int balls;
        int wrecks;
        bool others;  // the balls are another player's
        bool wait;
    };
    const SlotCase slots[] = {
        {"15 resting balls", 15, 0, false, false},
        {"16 resting balls", 16, 0, false, true},
        {"8 balls and 8 wrecking balls", 8, 8, false, true},
        {"16 balls of another player", 16, 0, true, false},
    };
    for (const SlotCase& c : slots) {
        SCOPED_TRACE(c.name);
        const engine::Entity client = world().spawn(server::players::NameSession{"Ann", true, 0});
        const std::uint64_t owner = dbr::owner_of(c.others ? engine::Entity{client.index + 1000, 1} : client);
        std::vector<engine::Entity> live;
        // Balls at rest: their bodies sleep, or are gone while their entities wait to land.
        for (int i = 0; i < c.balls; ++i) live.push_back(world().spawn(dbr::Ball{owner, 0, {}}));
        for (int i = 0; i < c.wrecks; ++i) live.push_back(world().spawn(dbr::Wreck{owner, 0, false, {}, {}, {}, {}}));
        const auto v = decide(client, player_at(0.5f), edit::Cannon{});
        EXPECT_EQ(v.wait, c.wait);
        EXPECT_EQ(v.reason, std::nullopt);
        if (c.wait) {
            // One ball gone: the waiting edit goes on its next try.
            (void)world().despawn(live.back());
            live.pop_back();
            const auto retried = decide(client, player_at(0.5f), edit::Cannon{}, true);
            EXPECT_FALSE(retried.wait);
            EXPECT_EQ(retried.reason, std::nullopt);
        }
        for (const engine::Entity e : live) (void)world().despawn(e);
        (void)world().despawn(client);
        forget_shots();
    }

    // A muzzle beside a queued cannon ball (radius 0.25 each) or wrecking ball (0.5).
    struct SpacingCase {
        const char* name;
        std::uint32_t queued_wreck;
        float apart;
        std::optional<ed::EditReject> reason;
    };
    const SpacingCase spacings[] = {
        {"a cannon ball 0.49 away", 0, 0.49f, ed::EditReject::ToolTarget},
        {"a cannon ball 0.5 away", 0, 0.5f, std::nullopt},
        {"a wrecking ball 0.74 away", 1, 0.74f, ed::EditReject::ToolTarget},
        {"a wrecking ball 0.75 away", 1, 0.75f, std::nullopt},
    };
    for (const SpacingCase& c : spacings) {
        SCOPED_TRACE(c.name);
        const engine::Entity client = world().spawn(server::players::NameSession{"Ann", true, 0});
        const game::protocol::PlayerState p = player_at(0.5f + c.apart);
        dbr::ToolShot queued;
        queued.wreck = c.queued_wreck;
        queued.start = {0.5f, p.pos.y + server::persistence::EYE_HEIGHT, 0.5f - 0.6f};
        dbr::queue_shot(world().resource_mut<dbr::Admission>(), queued);
        EXPECT_EQ(decide(client, p, edit::Cannon{}).reason, c.reason);
        (void)world().despawn(client);
        forget_shots();
    }

    // The cooldown is the name's: the same name on a new session still waits, another name fires.
    const engine::Entity first = world().spawn(server::players::NameSession{"Ann", true, 0});
    ASSERT_EQ(decide(first, player_at(0.5f), edit::Cannon{}).reason, std::nullopt);
    (void)world().despawn(first);
    world().resource_mut<dbr::Admission>().shots.clear();
    const engine::Entity again = world().spawn(server::players::NameSession{"Ann", true, 0});
    const engine::Entity other = world().spawn(server::players::NameSession{"Bea", true, 0});
    EXPECT_EQ(decide(again, player_at(0.5f), edit::Cannon{}).reason, ed::EditReject::ToolCap);
    EXPECT_EQ(decide(other, player_at(1.5f), edit::Cannon{}).reason, std::nullopt);
    world().resource_mut<dbr::Admission>().shots.clear();
    tick.value += 32;
    EXPECT_EQ(decide(again, player_at(0.5f), edit::Cannon{}).reason, std::nullopt);
}

}  // namespace

}  // namespace server_tool_balls_test
