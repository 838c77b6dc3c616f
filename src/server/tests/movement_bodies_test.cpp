// Player bodies in the rigid-body world: made at the player, following it, jumping with a
// teleport, gone for a spectator and with the session.
#include <gtest/gtest.h>

#include "engine/app.hpp"
#include "game/protocol/messages.hpp"
#include "server/movement/bodies.hpp"
#include "server/movement/movement_plugin.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/tests/players_fixture.hpp"
#include "sim/physics_world.hpp"

namespace server_movement_bodies_test {

namespace {

using server::movement::BodySession;
using server::movement::sync_body;
using sim::Vec3;

TEST(MovementBodies, ABodyFollowsItsPlayerAndJumpsWithATeleport) {
    sim::PhysicsWorld physics;
    BodySession s;
    sync_body(physics, s, Vec3{0, 10.9f, 0});
    ASSERT_TRUE(s.body_handle.has_value());
    const sim::BodyHandle h = *s.body_handle;
    EXPECT_EQ(physics.kind(h), sim::BodyKind::Kinematic);
    EXPECT_EQ(physics.position(h), (Vec3{0, 10.9f, 0}));

    // Walking: the step moves the body there with the walking velocity.
    sync_body(physics, s, Vec3{0.09375f, 10.9f, 0});
    EXPECT_EQ(physics.position(h), (Vec3{0, 10.9f, 0}));
    physics.step();
    EXPECT_NEAR(physics.position(h)->x, 0.09375f, 1e-6f);
    EXPECT_NEAR(physics.linear_velocity(h)->x, 6.0f, 1e-3f);

    // A teleport of 50 m: the body is there at once.
    sync_body(physics, s, Vec3{50.09375f, 10.9f, 0});
    EXPECT_EQ(physics.position(h), (Vec3{50.09375f, 10.9f, 0}));
    EXPECT_EQ(s.body_handle, h);

    // A spectator (or a player without state) has none.
    sync_body(physics, s, std::nullopt);
    EXPECT_FALSE(s.body_handle.has_value());
    EXPECT_EQ(physics.body_count(), 0u);

    // A stale handle is no error: a new body is made.
    BodySession stale{h};
    sync_body(physics, stale, Vec3{1, 2, 3});
    ASSERT_TRUE(stale.body_handle.has_value());
    EXPECT_NE(*stale.body_handle, h);
    EXPECT_EQ(physics.body_count(), 1u);
}

TEST(MovementBodies, SpectatorsCarryTheMarkerAndBodiesGoWithTheSession) {
    players_test::PlayersFixture f;
    f.app.add_plugin(server::physics::PhysicsPlugin{1});
    f.app.add_plugin(server::movement::MovementPlugin{});
    game::protocol::PlayerState state;
    state.pos = {4, 5, 6};
    const engine::Entity player = f.world().spawn(game::protocol::PlayerId{1}, state);
    const engine::Entity client = f.join_with(player);
    ASSERT_NE(f.world().get<BodySession>(client), nullptr) << "the record comes with the session";

    // As a system would: the marker changes with the tick's commands.
    auto sync = [&] {
        server::movement::sync_player_bodies(f.world());
        f.world().apply_commands();
    };
    sync();
    const auto& physics = f.world().resource<sim::PhysicsWorld>();
    ASSERT_EQ(physics.body_count(), 1u);
    EXPECT_EQ(physics.position(*f.world().get<BodySession>(client)->body_handle), (Vec3{4, 5.9f, 6}));
    EXPECT_FALSE(f.world().has<server::movement::Spectator>(player));

    f.session(client).settings.spectator = true;
    sync();
    EXPECT_TRUE(f.world().has<server::movement::Spectator>(player));
    EXPECT_EQ(physics.body_count(), 0u);

    f.session(client).settings.spectator = false;
    sync();
    EXPECT_FALSE(f.world().has<server::movement::Spectator>(player));
    EXPECT_EQ(physics.body_count(), 1u);

    f.world().despawn(client);
    EXPECT_EQ(physics.body_count(), 0u) << "the session's removal takes the body";
}

}  // namespace

}  // namespace server_movement_bodies_test
