#pragma once
// Tool balls: cannon balls fired at 60 m/s and wrecking balls hung on a 6 m rope under an anchor
// block. A shot waits in the admission's shot queue until the next admission makes its body (a
// one-cell deepslate body drawn as a ball); the cannon and wreck systems then follow it. The
// records, the placement tests both the dev methods and the players' tool edits run, and the
// counters of the two tools live here, beside the bodies they make.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/world.hpp"
#include "server/edits/edit_session.hpp"
#include "server/world/columns.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/chunk.hpp"

namespace server::debris {

using voxel_core::BlockPos;

inline constexpr float CANNON_RADIUS = 0.25f;
inline constexpr float WRECK_RADIUS = 0.5f;
inline constexpr float BALL_DENSITY = 7850.0f;
inline constexpr float CANNON_SPEED = 60.0f;
inline constexpr float ROPE_LENGTH = 6.0f;
inline constexpr float ROPE_SIN60 = 0.866025447845459f;
inline constexpr float ROPE_DROP = 2.9999998f;  // 6 x cos 60 in f32
inline constexpr std::uint64_t TOOL_BALLS_MAX = 15;  // a player's live balls before a tool edit waits
inline constexpr std::uint64_t CANNON_COOLDOWN_TICKS = 32;  // simulation ticks

// One queued ball; `wreck` 0 is a cannon ball, 1 a wrecking ball.
struct ToolShot {
    std::uint64_t owner = 0;  // the shooter's session entity; 0 for a dev method
    std::uint32_t source = 0;
    std::uint32_t wreck = 0;
    sim::Vec3 aim;     // a cannon ball's unit direction
    BlockPos anchor;   // a wrecking ball's anchor cell
    sim::Vec3 rope_top;
    sim::Vec3 start;   // the ball's centre when made
    std::uint64_t seq = 0;
    bool consumed = false;
};

// A shooter's entity as a shot's owner; 0 stays "no one".
inline std::uint64_t owner_of(engine::Entity e) {
    return ((static_cast<std::uint64_t>(e.generation) << 32) | e.index) + 1;
}

inline float shot_radius(const ToolShot& s) { return s.wreck != 0 ? WRECK_RADIUS : CANNON_RADIUS; }

// On a cannon ball's entity, beside its `Debris`.
struct Ball {
    std::uint64_t owner = 0;
    std::uint32_t source = 0;
    sim::BodyHandle body;
};

// On a wrecking ball's entity: the rope while the anchor holds.
struct Wreck {
    std::uint64_t owner = 0;
    std::uint32_t source = 0;
    bool has_anchor = false;
    sim::JointHandle rope;
    sim::Vec3 rope_top;
    BlockPos anchor;
    sim::BodyHandle body;
};

struct Cannon {
    std::uint64_t fire = 0;       // cannon balls made
    std::uint64_t spent = 0;      // cannon balls whose life ended
    std::uint64_t live_peak = 0;
    std::uint64_t bytes_tick_max = 0;  // change bytes the sweeps wrote in one tick
    std::uint64_t broken = 0;     // blocks the sweeps broke
    std::uint64_t lit = 0;        // TNT the sweeps lit
    std::uint64_t duration_ns = 0;
    // By player name: the simulation tick from which that player may fire again.
    std::map<std::string, std::uint64_t> cooldowns;
};

struct Wrecks {
    std::uint64_t swung = 0;
    std::uint64_t cut = 0;  // ropes let go because the anchor stopped being solid
    std::uint64_t live_peak = 0;
};

// The cells a line from `from` along `dir` enters, in order, each with the distance at which it
// enters, while that distance is at most `length`; `visit` answers false to stop.
void walk_cells(sim::Vec3 from, sim::Vec3 dir, float length, const std::function<bool(BlockPos, float)>& visit);

// A sphere meets a solid cell: a cell of its box whose cube lies closer than r to the centre is
// solid (unloaded chunks and cells below the world count as solid, cells above it do not).
bool sphere_meets_solid(const world::World& world, sim::Vec3 centre, float radius);

// Any queued ball (consumed or not) whose start lies closer than its radius plus `extra`.
bool waiting_ball_near(const std::vector<ToolShot>& shots, sim::Vec3 point, float extra);

// Whether a body of the program (debris ids and balls; players carry no value) meets a sphere.
bool debris_body_near(const sim::PhysicsWorld& physics, sim::Vec3 point, float radius);
// The rope from its top to the ball, then the ball, against every body of the program.
bool rope_or_ball_meets_body(const sim::PhysicsWorld& physics, sim::Vec3 rope_top, sim::Vec3 ball);

struct WreckGeometry {
    sim::Vec3 rope_top;
    sim::Vec3 start;
};
// Under the anchor, 60 degrees back from the horizontal direction (dx, dz) of unit length.
WreckGeometry wreck_geometry(BlockPos anchor, float dx, float dz);
// The unit horizontal part of a direction; none when it has none.
std::optional<std::pair<float, float>> horizontal_unit(float x, float z);

// The anchor must be solid over a cell that is not, the rope's cells free and the ball's sphere
// too; the reach point (when given) within 1 m of the anchor's cube.
std::optional<edits::EditReject> wreck_placement_check(const world::World& world, BlockPos anchor,
                                                       std::optional<sim::Vec3> reach_point, float dx, float dz);

// A ball's body and entity from a shot, held until its chunks have colliders; none when the ids
// ran out. Counts the tool's shot.
std::optional<engine::Entity> make_ball_body(engine::World& world, const ToolShot& shot);

}  // namespace server::debris
