/*
 * Connects the clock functions to the app's schedules. The advance runs in FixedUpdate and changes
 * DayClock and WeatherTick; the broadcast runs in FixedPostUpdate, reads them and clears the
 * clock's change flag when it sends to all.
 */
#include "server/clock/clock_plugin.hpp"

#include <string>
#include <vector>

#include "engine/query.hpp"
#include "game/replication/sets.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/tick_order.hpp"

namespace server::clock {

void advance_clock_system(engine::World& world) {
    advance_clock(world.resource_mut<DayClock>(), world.resource_mut<WeatherTick>(),
                  world.resource<runtime::SimControl>().paused);
}

void BroadcastClockSystem::operator()(engine::World& world) {
    std::vector<engine::Entity> joined;
    // Only sessions new since this system's last run are gathered; broadcast_clock uses the list
    // when no message goes to all.
    world.query<const players::ClientSession>().added<players::ClientSession>().each(
        [&](engine::Entity e, const players::ClientSession&) { joined.push_back(e); });
    // state_ lives in the system object, so the last paused flag survives from run to run.
    broadcast_clock(world, state_, joined);
}

void ClockPlugin::build(engine::App& app) const {
    app.add_systems(engine::FixedUpdate, engine::system(std::string(ADVANCE_CLOCK), advance_clock_system)
                                             .in_set(SimSet)
                                             .after_if_present(system_names::DEBRIS_LIFECYCLE));
    // Inserting replaces the value, so a cloud time must be applied after this build, or its
    // weather offset is lost.
    app.insert_resource(WeatherTick{0});
    // The replication tick moves in PostUpdate, after every fixed stage: the condition, not an
    // order within this schedule, keeps the broadcast to once per replication tick.
    app.add_systems(engine::FixedPostUpdate,
                    engine::system(std::string(BROADCAST_CLOCK), BroadcastClockSystem{})
                        .after_if_present(system_names::SEND_DEBRIS)
                        .run_if(replication_tick_changed()));
}

}  // namespace server::clock
