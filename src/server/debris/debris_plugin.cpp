/*
 * Wires debris into the fixed tick: two resources, one message and six systems, placed by order
 * constraints against edits, fluids, physics, the world schedule, the clock and persistence. The
 * freeze precedes the surface step and the lifecycle follows it, so a frozen piece is already held
 * when the step runs and rest is judged on the poses it leaves. The pose copy comes in the
 * post-update stage, and the landing at a stop in the last stage.
 */
#include "server/debris/debris_plugin.hpp"

#include "engine/stages.hpp"
#include "server/clock/clock_plugin.hpp"
#include "server/debris/cover.hpp"
#include "server/debris/debris.hpp"
#include "server/debris/lifecycle.hpp"
#include "server/edits/edit_systems.hpp"
#include "server/persistence/final_save.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/world/schedule_plugin.hpp"

namespace server::debris {

void DebrisPlugin::build(engine::App& app) const {
    namespace names = system_names;
    app.init_resource<DebrisStats>();
    app.init_resource<ColliderCover>();
    // Not a member of SimSet like the two systems below, so it carries the simulation condition
    // itself.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(names::SYNC_COLLIDERS), sync_colliders)
                                             .after(edits::EDIT_REQUESTS)
                                             .before(streaming::FLUID_WIRE)
                                             .run_if(simulation_step));
    app.add_systems(engine::FixedUpdate, engine::system(std::string(names::DEBRIS_LEVEL_FREEZE), debris_level_freeze_system)
                                             .in_set(SimSet)
                                             .before(physics::SURFACE_STEP));
    app.add_systems(engine::FixedUpdate, engine::system(std::string(names::DEBRIS_LIFECYCLE), debris_lifecycle_system)
                                             .in_set(SimSet)
                                             .after(physics::SURFACE_STEP)
                                             .before(world::SCHEDULE_EVENTS)
                                             .before(clock::ADVANCE_CLOCK));
    // Once the chunk changes are cleared there would be nothing left to tell which chunks were
    // edited this tick.
    app.add_systems(engine::FixedPostUpdate, engine::system(std::string(COLLIDER_TOUCH), collider_touch)
                                                 .before(edits::CLEAR_CHUNK_CHANGES));
    app.add_systems(engine::FixedPostUpdate, engine::system(std::string(names::DEBRIS_BODIES), debris_bodies_system)
                                                 .run_if(replication_tick_changed()));
    app.add_message<runtime::ShutdownRequested>();
    // The rubble has to be in the chunks before the regions are written, or the stop would lose
    // those cells.
    app.add_systems(engine::Last, engine::system(std::string(names::LAND_DEBRIS_AT_STOP), land_debris_at_stop)
                                      .before(persistence::AUTOSAVE_REGIONS));
}

}  // namespace server::debris
