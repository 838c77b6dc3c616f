/*
 * Sets up the physics world and its colliders as resources and adds the system that advances the
 * simulation by one step on each fixed update.
 */
#include "server/physics/physics_plugin.hpp"

#include <chrono>

#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/tick_order.hpp"
#include "sim/chunk_colliders.hpp"
#include "sim/physics_world.hpp"

namespace server::physics {

namespace {
constexpr std::string_view TARGET = "server::physics";
}  // namespace

void surface_step_system(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    world.resource_mut<sim::PhysicsWorld>().step();
    // Timings are optional: without the resource the step still runs and nothing is recorded. The
    // measured span covers the step and this lookup, on a clock that never goes backwards.
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
        timings->phase_ms[runtime::PHASE_PHYSICS].push_back(static_cast<float>(elapsed.count()));
    }
}

void PhysicsPlugin::build(engine::App& app) const {
    const auto threads = static_cast<std::uint32_t>(physics_threads);
    // Must be present before the system first runs, since surface_step_system takes the resource
    // without checking for it.
    app.insert_resource(sim::PhysicsWorld(threads));
    app.init_resource<sim::Colliders>();
    // The rest of chain 4 (collapse, loose blocks, debris) joins around it as it is built.
    app.add_systems(engine::FixedUpdate,
                    engine::system(std::string(physics::SURFACE_STEP), surface_step_system).in_set(SimSet));
    engine::log::info(TARGET, "physics: the step runs on one thread (--physics-threads {} recorded)", threads);
}

}  // namespace server::physics
