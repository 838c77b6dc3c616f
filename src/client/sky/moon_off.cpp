/*
 * Despawns the moon entities and clears the moon flag of render::Sun in the First stage, so a moon
 * spawned during one frame is gone early in the next.
 */
#include "client/sky/moon_off.hpp"

#include <vector>

#include "client/render/draw.hpp"
#include "client/visuals/sun.hpp"
#include "engine/conditions.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"

namespace client::sky {

void remove_moon(engine::World& w) {
    std::vector<engine::Entity> moons;
    // The entities are collected first, because despawning inside the query would change the
    // storage it is walking.
    w.query<const visuals::Moon>().each([&](engine::Entity e, const visuals::Moon&) { moons.push_back(e); });
    for (const engine::Entity e : moons) w.despawn(e);
    // Written only when it changes, so readers of the sun see one change.
    if (const auto* sun = w.get_resource<render::Sun>(); sun != nullptr && sun->moon) w.resource_mut<render::Sun>().moon = false;
}

void add_moon_removal(engine::App& app) {
    app.add_systems(engine::First, engine::system("client::sky::remove_moon", remove_moon).run_if(engine::resource_exists<MoonOff>()));
}

}  // namespace client::sky
