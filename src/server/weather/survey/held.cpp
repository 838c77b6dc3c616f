/*
 * While a hold exists, writes its tick and day fraction back over the clocks on each call, until a
 * call finds a player and drops the hold.
 */
#include "server/weather/survey/held.hpp"

#include "engine/query.hpp"
#include "game/protocol/messages.hpp"
#include "server/clock/day_clock.hpp"

namespace server::world_weather::survey {

void hold_weather_clock(engine::World& world) {
    const Held* held = world.get_resource<Held>();
    if (!held) return;
    bool anyone = false;
    world.query<const game::protocol::PlayerState>().each([&](const game::protocol::PlayerState&) { anyone = true; });
    // The clocks are not written on this call.
    if (anyone) {
        world.remove_resource<Held>();
        return;
    }
    world.resource_mut<clock::WeatherTick>().value = held->tick;
    world.resource_mut<clock::DayClock>().day_fraction = held->fraction;
}

}  // namespace server::world_weather::survey
