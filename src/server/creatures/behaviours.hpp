#pragma once
// The eleven behaviours: a score that says how much each wants to run and an action that runs
// it for one think; `decide` keeps or changes the creature's behaviour from their scores.
#include <cstdint>
#include <optional>

#include "engine/world.hpp"
#include "life/creature_table.hpp"
#include "server/creatures/components.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/world/columns.hpp"

namespace server::creatures {

struct ThinkPass {
    std::uint64_t now = 0;
    std::uint64_t seed = 0;
    float elevation = 0.0f;
    std::uint64_t watch_period = 0;
};

// What a member sees of its herd: the first nine members counted.
struct HerdView {
    Herd herd;
    Vec3 centre{};
    Vec3 leader_pos{};
    life::Vec2 leader_heading{};
    bool leader_moving = false;
    std::uint8_t members = 1;
    std::uint8_t leader_index = 0;
    std::uint8_t watch_index = 255;
};

// `record` is the herd's record as the pass has it so far (its members' alarms and its
// leader's plan of this pass included).
HerdView herd_view(const engine::World& world, engine::Entity herd, const Herd& record, const ThinkPass& pass);

struct ThinkContext {
    const ThinkPass& pass;
    const HerdView& herd;
    const life::Species& species;
    const Creature& creature;
    std::uint8_t variant = 0;
    const CreatureBody& body;
    Mind& mind;
    const world::World& world;
    const fluids::FluidSim* fluid = nullptr;  // none without a fluid store
};

float behaviour_score(const ThinkContext& c, std::uint8_t behaviour);
MotorGoal behaviour_action(ThinkContext& c, std::uint8_t behaviour);
MotorGoal decide(ThinkContext& c);
bool same_goal(const MotorGoal& a, const MotorGoal& b);

// The tick at which the herd's alarm reaches the member of this index: its budget lets it think
// then, and its think takes the alarm over from then on.
std::uint64_t alarm_reaches(const Herd& h, std::uint8_t index, const CreatureBody& body, std::uint64_t seed);
// The herd alarm spreads to members one by one.
void adopt_herd_alarm(Mind& mind, const HerdView& herd, const Creature& c, const CreatureBody& body,
                      const ThinkPass& pass);
// A member noticed a threat: the herd's alarm rises to it.
void push_alarm(Herd& herd, const CreatureBody& body, const Mind& mind, std::uint64_t now);
// The leader's plan (watch, bed, waypoint) becomes the herd's.
void push_plan(Herd& herd, const Mind& leader, const HerdView& view, std::uint64_t now);

}  // namespace server::creatures
