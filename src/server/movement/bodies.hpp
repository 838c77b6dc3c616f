#pragma once
// Player bodies: each non-spectator player has a kinematic box in the rigid-body world, kept
// on the player's position every tick, so that debris meets players. Spectators carry the
// Spectator marker and no body.
#include <optional>

#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "server/world/player_role.hpp"
#include "sim/handles.hpp"
#include "sim/physics_world.hpp"

namespace server::movement {

// On the player entity exactly while its session is a spectator's.
using Spectator = server::world::Spectator;

// On the connection entity: the player's body, when it has one.
struct BodySession {
    std::optional<sim::BodyHandle> body_handle;
};

// Half-extents of the player's box, which stands 0.9 m above the feet.
inline constexpr sim::Vec3 PLAYER_BODY_HALF{0.3f, 0.9f, 0.3f};
inline constexpr float PLAYER_BODY_RAISE = 0.9f;
// Farther than this from its player, a body jumps there instead of moving.
inline constexpr float BODY_JUMP_DISTANCE = 2.0f;

// One player's body for this tick: made, moved, jumped or removed. `target` is none for a
// spectator or a player without PlayerState.
void sync_body(sim::PhysicsWorld& physics, BodySession& session, std::optional<sim::Vec3> target);

// Every session in connection order (so bodies come and go in a fixed order). Needs PhysicsWorld.
void sync_player_bodies(engine::World& world);

// The session's removal: its body goes with it.
void remove_player_body(engine::World& world, engine::Entity connection);

}  // namespace server::movement
