/*
 * Turns a list of member bundles into a herd entity with its creatures, and gathers a live herd
 * back into a stored record. Both directions meet in the component set that spawn_herd attaches:
 * live_herd_record reads four of those components from each child. The remaining functions are
 * small lookups of the clock, tick and seed, and the text forms of ids.
 */
#include "server/creatures/herds.hpp"

#include <fmt/format.h>

#include "engine/commands.hpp"
#include "game/replication/server.hpp"
#include "life/day_rhythm.hpp"
#include "server/clock/day_clock.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"

namespace server::creatures {

engine::Entity spawn_herd(engine::World& world, const Herd& herd, const std::vector<MemberBundle>& members) {
    auto commands = world.commands();
    const engine::Entity h = commands.spawn(herd);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const MemberBundle& m = members[i];
        // The place in the list becomes the member's index, held in eight bits, so up to 256
        // members get distinct indices.
        const auto index = static_cast<std::uint8_t>(i);
        CreatureBody body;
        body.yaw = m.yaw;
        body.pos = m.pos;
        body.grounded = 1;
        // The pose is packed here from the same position as the body, because pack_creature_poses
        // updates existing poses and adds none.
        commands.spawn(game::replication::Replicated{}, Creature{herd.id, herd.kind, index},
                       CreatureKind{herd.kind, m.variant},
                       game::protocol::creature::pack_creature_pose(m.pos[0], m.pos[1], m.pos[2], m.yaw, true),
                       CreatureAct{m.mind.act}, body, Detour{}, m.mind, MotorGoal{}, Tier{}, IndexedColumn{}, MemberOf{h});
    }
    return h;
}

life::HerdRecord live_herd_record(const engine::World& world, engine::Entity herd, std::uint64_t tick) {
    // The entity must carry a Herd, since the result is dereferenced without a test.
    const Herd& h = *world.get<Herd>(herd);
    life::LiveHerd live;
    live.id = h.id;
    live.kind = h.kind;
    live.home_x = h.home.x;
    live.home_z = h.home.z;
    live.centre_x = h.centre[0];
    live.centre_y = h.centre[1];
    live.centre_z = h.centre[2];
    if (h.waypoint) {
        live.has_waypoint = true;
        live.waypoint_x = h.waypoint->x;
        live.waypoint_z = h.waypoint->z;
    }
    if (h.bed) {
        live.has_bed = true;
        // Only x and z of the bed go into the record; its height is dropped.
        live.bed_x = (*h.bed)[0];
        live.bed_z = (*h.bed)[2];
    }
    std::vector<life::LiveMember> members;
    for (const engine::Entity e : world.children(herd)) {
        const auto* c = world.get<Creature>(e);
        const auto* body = world.get<CreatureBody>(e);
        const auto* mind = world.get<Mind>(e);
        const auto* kind = world.get<CreatureKind>(e);
        // A child lacking one of the four is left out, so a record can hold fewer members than the
        // herd has children.
        if (c == nullptr || body == nullptr || mind == nullptr || kind == nullptr) continue;
        members.push_back(life::LiveMember{c->index, kind->variant, body->pos[0], body->pos[1], body->pos[2], body->yaw,
                                           mind->activity, mind->act, mind->hunger, mind->fatigue, mind->fear});
    }
    return life::herd_record_of(live, std::move(members), tick);
}

float sun_now(const engine::World& world) {
    const auto* clock = world.get_resource<clock::DayClock>();
    // Without a clock the sun stands where it would half-way through the day.
    return life::sun_elevation(clock != nullptr ? clock->day_fraction : 0.5);
}

std::uint64_t sim_now(const engine::World& world) {
    const auto* t = world.get_resource<runtime::SimTick>();
    return t != nullptr ? t->value : 0;
}

std::uint64_t world_seed(const engine::World& world) { return world.resource<world::World>().seed; }

// Padded with zeros to a fixed width: herd 255 gives 00000000000000ff.
std::string herd_text(std::uint64_t herd) { return fmt::format("{:016x}", herd); }
std::string creature_text(std::uint64_t herd, std::uint8_t index) { return fmt::format("{:016x}:{}", herd, index); }

}  // namespace server::creatures
