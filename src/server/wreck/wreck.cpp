#include "server/wreck/wreck.hpp"

#include <cmath>
#include <optional>

#include "base/numeric.hpp"
#include "server/debris/balls.hpp"
#include "server/debris/debris.hpp"
#include "server/destruction/destruction_plugin.hpp"
#include "server/fx/fx.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server::wreck {

void wreck_step(engine::World& world) {
    const auto& chunks = world.resource<world::World>();
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    auto& wrecks = world.resource_mut<debris::Wrecks>();
    world.each<debris::Wreck>([&](engine::Entity, debris::Wreck& w) {
        if (!w.has_anchor) return;
        // An unloaded anchor holds; a known kind that is not solid lets go.
        const auto b = chunks.block_at(w.anchor);
        if (!b || *b >= voxel_core::BLOCK_KIND_COUNT || voxel_core::block_is_solid(*b)) return;
        (void)physics.remove_joint(w.rope);
        w.has_anchor = false;
        ++wrecks.cut;
    });
}

void release_removed_wreck(engine::World& world, engine::Entity e) {
    const auto* w = world.get<debris::Wreck>(e);
    const auto* d = world.get<debris::Debris>(e);
    if (w == nullptr || d == nullptr) return;
    auto* physics = world.get_resource_mut<sim::PhysicsWorld>();
    // Most ends take the ball's body, and the rope with it, first; a ball that outlives its
    // Wreck must not stay tied.
    if (physics != nullptr && w->has_anchor) (void)physics->remove_joint(w->rope);
    // Where the ball is now, or where the lifecycle last saw it when its body is already gone.
    const auto pose = physics != nullptr ? physics->frame_pose(d->body) : std::nullopt;
    const sim::Vec3 p = pose ? pose->position : d->last_position;
    const auto cell = [](float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); };
    if (auto* fx_queue = world.get_resource_mut<fx::FxQueue>())
        fx::touch_chunk(*fx_queue, fx::FX_ROPE_GONE, 1, {cell(p.x), cell(p.y), cell(p.z)});
}

base::json::Value wreck_section(const engine::World& world) {
    const auto& w = world.resource<debris::Wrecks>();
    base::json::Value v = base::json::Value::object();
    v.set("swung", w.swung);
    v.set("cut", w.cut);
    v.set("live_peak", w.live_peak);
    return v;
}

void WreckPlugin::build(engine::App& app) const {
    app.init_resource<debris::Wrecks>();
    app.world().on_remove<debris::Wreck>(release_removed_wreck);
    app.add_systems(engine::FixedUpdate, engine::system(std::string(WRECK_STEP), wreck_step)
                                             .in_set(SimSet)
                                             .after_if_present(destruction::LOOSE_STEP)
                                             .before_if_present(system_names::DEBRIS_LEVEL_FREEZE));
    sections::add_report_section(app, "wreck", wreck_section);
}

}  // namespace server::wreck
