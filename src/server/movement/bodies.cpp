/*
 * Keeps one physics box in step with each playing client. sync_player_bodies turns every session
 * that has a BodySession into a target position or none, and sync_body turns that into adding,
 * moving, teleporting or removing the box. The handle in BodySession ties a connection to its box,
 * so remove_player_body has to read it before the component is gone.
 */
#include "server/movement/bodies.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "engine/commands.hpp"
#include "engine/query.hpp"
#include "game/protocol/messages.hpp"
#include "server/movement/session_rights.hpp"
#include "server/players/client_session.hpp"

namespace server::movement {

namespace {

float distance(sim::Vec3 a, sim::Vec3 b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

void sync_body(sim::PhysicsWorld& physics, BodySession& s, std::optional<sim::Vec3> target) {
    // A handle whose body has already left the physics world is forgotten here, so a new body is
    // made below instead of the dead handle being read.
    if (s.body_handle && !physics.contains(*s.body_handle)) s.body_handle.reset();
    if (!target) {
        if (s.body_handle) physics.remove_body(*s.body_handle);
        s.body_handle.reset();
        return;
    }
    if (!s.body_handle) {
        sim::BoxBody body;
        body.kind = sim::BodyKind::Kinematic;
        body.position = *target;
        body.half_extents = PLAYER_BODY_HALF;
        s.body_handle = physics.add_body(sim::UserValue{}, body);
        return;
    }
    const sim::BodyHandle h = *s.body_handle;
    const sim::Vec3 at = *physics.position(h);
    // The limit itself still counts as a move: 2.0 m is a normal step, 2.5 m a teleport.
    if (distance(at, *target) > BODY_JUMP_DISTANCE) {
        physics.teleport(h, *target);
        physics.wake(h);
        return;
    }
    if (physics.kind(h) != sim::BodyKind::Kinematic) return;
    physics.set_next_position(h, *target);
    // A body already on its target is not woken, so a player standing still does not keep it awake
    // from here.
    if (at != *target) physics.wake(h);
}

void sync_player_bodies(engine::World& world) {
    struct Client {
        engine::Entity connection;
        engine::Entity player;
        bool spectator;
    };
    std::vector<Client> clients;
    world.query<const players::ClientSession>().each([&](engine::Entity e, const players::ClientSession& s) {
        clients.push_back({e, s.player, rights_of(world, e).spectator});
    });
    // Index first, then generation: (3, 1), (3, 2), (5, 0).
    std::sort(clients.begin(), clients.end(), [](const Client& a, const Client& b) {
        return std::tie(a.connection.index, a.connection.generation) < std::tie(b.connection.index, b.connection.generation);
    });
    sim::PhysicsWorld& physics = world.resource_mut<sim::PhysicsWorld>();
    for (const Client& c : clients) {
        BodySession* body = world.get_mut<BodySession>(c.connection);
        if (body == nullptr) continue;
        const bool alive = world.is_alive(c.player);
        // Written only on a difference; the target below goes by the session's flag, not by this
        // marker.
        if (alive && c.spectator != world.has<Spectator>(c.player)) {
            if (c.spectator) {
                world.commands().entity(c.player).insert(Spectator{});
            } else {
                world.commands().entity(c.player).remove<Spectator>();
            }
        }
        const auto* state = alive ? world.get<game::protocol::PlayerState>(c.player) : nullptr;
        std::optional<sim::Vec3> target;
        // Feet at y = 64 put the centre at 64.9, so the box spans 64.0 to 65.8.
        if (state != nullptr && !c.spectator) target = sim::Vec3{state->pos.x, state->pos.y + PLAYER_BODY_RAISE, state->pos.z};
        sync_body(physics, *body, target);
    }
}

void remove_player_body(engine::World& world, engine::Entity connection) {
    const BodySession* body = world.get<BodySession>(connection);
    sim::PhysicsWorld* physics = world.get_resource_mut<sim::PhysicsWorld>();
    if (body == nullptr || physics == nullptr || !body->body_handle) return;
    physics->remove_body(*body->body_handle);
}

}  // namespace server::movement
