// Debris in still water: the eight point forces of a body at rest under the
// surface, the cap at twice its weight, the surface's half fraction, and the
// persistent force the rigid-body world keeps between steps.
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/devbridge/registry.hpp"
#include "server/debris/buoyancy.hpp"
#include "server/debris/debris.hpp"
#include "server/testing/server_harness.hpp"
#include "voxel_core/blocks.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::debris::debris_buoyancy_test {
namespace {

namespace sf = server::fluids;

// Chunk (0, 0, 0) holds full water in every cell up to y = 19: the surface stands at y = 20.
struct Pond {
    sf::FluidSim fluid;
    server::world::World world{1, voxel_core::worldgen::WorldgenKind::Flat, nullptr};
    sim::PhysicsWorld physics;
    Pond() {
        auto levels = std::make_unique<sf::LevelBytes>();
        for (std::size_t i = 0; i < 20 * 1024; ++i) (*levels)[i] = voxel_core::fluid::fluid_level(5000);
        fluid.wire.level_memory[{0, 0, 0}] = std::move(levels);
    }
    BuoyancyRecord piece(float density, sim::Vec3 at) {
        sim::PieceBody b;
        b.origin = at;
        b.boxes.push_back({{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, density});
        BuoyancyRecord r;
        r.body = *physics.add_piece_body({1, 0}, b);
        r.box_max = {1.0f, 1.0f, 1.0f};
        r.volume = 1.0f;
        r.active = true;
        return r;
    }
    void sample(BuoyancyRecord& r) { sample_buoyancy_batch({&r, 1}, world, &fluid, physics, 9.81f); }
};

TEST(DebrisBuoyancy, ABodyAtRestUnderStillWaterIsLiftedByItsWaterCappedAtTwiceItsWeight) {
    Pond p;
    BuoyancyRecord wood = p.piece(600.0f, {8.0f, 10.0f, 8.0f});
    p.sample(wood);
    ASSERT_TRUE(wood.forces);
    for (const PointForce& f : *wood.forces) {
        EXPECT_FLOAT_EQ(f.force.x, 0.0f);
        EXPECT_FLOAT_EQ(f.force.y, 1000.0f * 9.81f / 8.0f);
        EXPECT_FLOAT_EQ(f.force.z, 0.0f);
    }
    EXPECT_TRUE(wood.floating) << "600 kg under a cubic metre of water";

    BuoyancyRecord light = p.piece(400.0f, {12.0f, 10.0f, 8.0f});
    p.sample(light);
    ASSERT_TRUE(light.forces);
    float total = 0.0f;
    for (const PointForce& f : *light.forces) total += f.force.y;
    EXPECT_NEAR(total, 2.0f * 400.0f * 9.81f, 0.05f);

    // A stone cube is held up by less than its weight, and reads as sinking.
    BuoyancyRecord stone = p.piece(2700.0f, {16.0f, 10.0f, 8.0f});
    p.sample(stone);
    EXPECT_FALSE(stone.floating);

    // Out of the water, nothing.
    BuoyancyRecord dry = p.piece(600.0f, {8.0f, 24.0f, 8.0f});
    p.sample(dry);
    EXPECT_FALSE(dry.forces);
    EXPECT_FALSE(dry.floating);
}

TEST(DebrisBuoyancy, AtTheSurfaceASampleIsHalfUnder) {
    Pond p;
    EXPECT_FLOAT_EQ(sample_water(p.world, &p.fluid, {4.5f, 20.0f, 4.5f}, 0.75f).fraction, 0.5f);
    EXPECT_FLOAT_EQ(sample_water(p.world, &p.fluid, {4.5f, 12.0f, 4.5f}, 0.75f).fraction, 1.0f);
    EXPECT_FLOAT_EQ(sample_water(p.world, &p.fluid, {4.5f, 25.0f, 4.5f}, 0.75f).fraction, 0.0f);
}

TEST(DebrisBuoyancy, AnExternalLoadStaysFromStepToStepUntilReset) {
    sim::PhysicsWorld w;
    sim::BallBody b;
    b.centre = {0.0f, 50.0f, 0.0f};
    const sim::BodyHandle h = w.add_ball_body({1, 0}, b);
    const float m = *w.mass(h);
    // Its weight held up exactly: the ball hangs still over many steps.
    ASSERT_TRUE(w.add_force_at_point(h, {0.0f, m * 9.81f, 0.0f}, *w.position(h)));
    for (int i = 0; i < 64; ++i) w.step();
    EXPECT_NEAR(w.position(h)->y, 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ(w.external_load(h)->force.y, m * 9.81f);
    ASSERT_TRUE(w.reset_external_load(h));
    for (int i = 0; i < 64; ++i) w.step();
    EXPECT_LT(w.position(h)->y, 46.0f) << "it falls once the load is gone";
}

// A planks raft dropped into the generated sea of flat-coast (water up to y 62 west of x 0)
// floats: it rides at the surface and the server counts it.
TEST(DebrisBuoyancyInApp, APlanksPieceDroppedIntoTheSeaFloats) {
    server::testing::HarnessOptions options;
    options.config.worldgen = game::cli::WorldgenKind::FlatCoast;
    auto started = server::testing::ServerHarness::start(options);
    ASSERT_TRUE(started) << started.error().message;
    server::testing::ServerHarness& h = *started;
    auto params = base::json::parse(R"({"min":[-40,0,-8],"max":[-8,95,8]})");
    ASSERT_TRUE(params);
    ASSERT_TRUE(game::devbridge::dispatch_bridge_method(h.world(), "game.pin", *params));
    std::vector<voxel_core::structure::PieceCell> cells;
    for (std::int32_t z = 0; z < 2; ++z)
        for (std::int32_t x = -24; x < -21; ++x) cells.push_back({{x, 66, z}, voxel_core::blocks::PLANKS});
    auto& stats = h.world().resource_mut<DebrisStats>();
    const auto id = take_debris_id(stats);
    ASSERT_TRUE(id);
    ASSERT_TRUE(make_debris_body(h.world(), std::move(cells), *id, {0.0f, 0.0f, 0.0f}));
    for (int i = 0; i < 640 && h.world().resource<DebrisStats>().floating_peak == 0; ++i) h.step();
    EXPECT_GE(h.world().resource<DebrisStats>().floating_peak, 1u);
    // It bobs at the surface (y 63) and never sinks; a raft at rest lands as rubble after 128
    // runs, so the window is short.
    float lo = 1000.0f, hi = -1000.0f;
    int floating_steps = 0;
    for (int i = 0; i < 192; ++i) {
        h.step();
        h.world().each<const Debris>([&](engine::Entity, const Debris& d) {
            if (const auto pose = h.world().resource<sim::PhysicsWorld>().frame_pose(d.body)) {
                if (i >= 64) {
                    lo = std::min(lo, pose->position.y);
                    hi = std::max(hi, pose->position.y);
                }
            }
            floating_steps += d.floating ? 1 : 0;
        });
    }
    // Fully under, its buoyancy alone reaches the cap of twice its weight, which leaves the drag
    // little to damp: the bob runs about 2 m deep and comes back up past the surface.
    EXPECT_GT(lo, 58.5f);
    EXPECT_GT(hi, 63.0f);
    EXPECT_LT(hi, 64.5f);
    EXPECT_GT(floating_steps, 96);
}

}  // namespace
}  // namespace server::debris::debris_buoyancy_test
