// Debris in still water: the eight point forces of a body at rest under the
// surface, the cap at twice its weight, the surface's half fraction, and the
// persistent force the rigid-body world keeps between steps.
#include <gtest/gtest.h>

#include "server/debris/buoyancy.hpp"
#include "server/fluids/fluid_world.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::debris {
namespace {

namespace sf = server::fluids;

// Chunk (0, 0, 0) holds full water in every cell up to y = 19: the surface stands at y = 20.
struct Pond {
    sf::FluidWorld fluid;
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

}  // namespace
}  // namespace server::debris
