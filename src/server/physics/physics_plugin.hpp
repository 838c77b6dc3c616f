#pragma once
// The server's rigid-body world and the terrain colliders in it, stepped once per simulation
// tick inside the simulation set (surface_step_system, its physics half), timed as physics_ms.
#include <cstdint>
#include <string_view>

#include "engine/app.hpp"
#include "engine/world.hpp"

namespace server::physics {

// The names of the systems this header's code adds.
inline constexpr std::string_view SURFACE_STEP = "server::surface_step_system";

// One PhysicsWorld step. Needs PhysicsWorld.
void surface_step_system(engine::World& world);

struct PhysicsPlugin {
    std::uint64_t physics_threads = 8;  // --physics-threads, recorded
    std::string_view name() const { return "server::physics::PhysicsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::physics
