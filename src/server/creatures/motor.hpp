#pragma once
// The motor: context steering toward each creature's goal around blocks, water, drops and its
// neighbours, the body step through the block world, the herd upkeep and the pose words.
#include <cstdint>
#include <span>

#include "engine/world.hpp"
#include "life/creature_table.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/terrain.hpp"
#include "server/world/columns.hpp"

namespace server::creatures {

// Steps run on the compute pool once a tick's work reaches this many units (20 for a near
// creature's steering tick, 1 for its other ticks, 4 for a mid creature's coarse tick): 0 always
// uses the pool, the largest value never.
struct MotorMode {
    std::size_t parallel_from = 50;
};

// What a step reads of its herd and its threat; gathered before any body moves.
struct SteerContext {
    std::optional<life::Vec2> wish;
    std::optional<life::Vec2> centre;
    std::optional<life::Vec2> leader_heading;
    float radius = 0.0f;
    bool fleeing = false;
    life::Vec2 threat{};
};

// One probe of a direction: 0 free, the weight for a wall or a drop, 1 for fire or unloaded ground.
float terrain_probe(Ground& w, const life::Species& s, const CreatureBody& b, life::Vec2 u, float dist,
                    float weight);
// The body box (feet at y) meets a solid block or unloaded ground.
bool body_box_blocked(Ground& w, float x, float y, float z, float half_width, float height);

// Moves a body buried in blocks to the nearest dry standing place within 8 blocks (velocity 0,
// grounded); false, and the body left as it was, when there is none.
bool relocate_body(Ground& g, const life::Species& s, CreatureBody& b);
// One tick of one creature; reads the world and other creatures' poses only.
CreatureBody steer_creature(Ground& w, const life::Species& s, const Creature& c, TierValue tier,
                            const MotorGoal& goal, const SteerContext& ctx,
                            std::span<const std::pair<life::Vec2, float>> neighbours, CreatureBody body,
                            std::uint64_t tick);
// The velocity a water current byte adds (direction in the high 4 bits times 22.5 degrees,
// strength in the low 4 times 0.25 m/s), scaled by factor.
life::Vec2 current_push(std::uint8_t current, float factor);
// The vertical speed of a slow fall: plain gravity while rising, else easing toward a target
// from -9 m/s standing still to (for k = 0) -3 m/s at 9 m/s across; k picks the curve by sign.
float settle_vertical_speed(float v, float horizontal_speed, std::int8_t k);
// Gravity, water, currents, collisions, one-block steps and the world border, for 1/64 s; a
// floating body is held at the water surface while water stays within reach of its feet.
void body_step(Ground& w, const life::Species& s, CreatureBody& b, float vx, float vz);

void run_motor(engine::World& world);
// One upkeep step of a herd whose members are all far: its centre moves 0.3 block toward its
// waypoint, kept within the species' home range. Returns the move (zero without a waypoint or a
// known species); the members move with it.
life::Vec2 far_herd_step(Herd& herd);
void herd_upkeep(engine::World& world);
void pack_creature_poses(engine::World& world);

}  // namespace server::creatures
