#pragma once
// The ends of debris lives: a piece whose body went non-finite is dropped; a piece at rest long
// enough, too old, told to settle or frozen too long lands as rubble at its final pose, each
// cell at the nearest free cell, within the collapse budget. Beside it: pieces outside the
// simulated area are frozen and thawed held, and poses are copied for the clients on change.
#include <array>
#include <cstdint>
#include <string_view>

#include "engine/world.hpp"
#include "server/debris/debris.hpp"

namespace server::debris {

inline constexpr std::uint32_t REST_RUNS = 127;        // outcome 1 from the 128th resting run
inline constexpr std::uint32_t AGE_LIMIT = 1280;
inline constexpr std::uint32_t LONG_AGE_LIMIT = 3840;
inline constexpr std::uint32_t FROZEN_LIMIT = 3839;
inline constexpr float REST_SPEED = 0.05f;
// Balls were never blocks of the world and leave it without landing: a cannon ball once it lay
// still for more than BALL_REST_RUNS runs or lived more than BALL_AGE_LIMIT, a wrecking ball at
// LONG_AGE_LIMIT, and either at once when it is outside the simulated or the loaded world.
inline constexpr std::uint32_t BALL_REST_RUNS = 63;
inline constexpr std::uint32_t BALL_AGE_LIMIT = 511;
inline constexpr float BALL_REST_SPEED = 0.05f;  // m/s

struct LandingOffset {
    std::int32_t dx = 0, dy = 0, dz = 0;
};
// The 343 offsets within 3 on each axis by (d², dy, dx, dz).
const std::array<LandingOffset, 343>& landing_offsets();

// Motion over one run: the frame's move plus the rotation's arc at the piece's radius.
float piece_motion(sim::Vec3 p, sim::Quat q, sim::Vec3 last_p, sim::Quat last_q, float radius);
// Decides an ordinary piece's outcome for this run; OUTCOME_UNDECIDED while it goes on.
std::uint8_t decide_outcome(Debris& d, const sim::PhysicsWorld& physics);
// Whether a ball's life ends this run (its rest count and last position kept up to date).
bool ball_spent(const engine::World& world, Debris& d, const sim::PhysicsWorld& physics);

void debris_lifecycle_system(engine::World& world);
// In the stop's tick: every piece still in the world lands where it is, as the final save keeps no
// bodies and their cells left the world with them.
void land_debris_at_stop(engine::World& world);
void debris_level_freeze_system(engine::World& world);
void debris_bodies_system(engine::World& world);

}  // namespace server::debris
