#include "server/wreck/wreck.hpp"

#include "server/debris/balls.hpp"
#include "server/debris/debris.hpp"
#include "server/destruction/destruction_plugin.hpp"
#include "server/fx/fx.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server::wreck {

inline constexpr std::uint8_t FX_ROPE_GONE = 6;

void wreck_step(engine::World& world) {
    const auto& chunks = world.resource<world::World>();
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    auto& wrecks = world.resource_mut<debris::Wrecks>();
    auto* fx_queue = world.get_resource_mut<fx::FxQueue>();
    world.each<debris::Wreck>([&](engine::Entity, debris::Wreck& w) {
        if (!w.has_anchor) return;
        // An unloaded anchor holds; a known kind that is not solid lets go.
        const auto b = chunks.block_at(w.anchor);
        if (!b || *b >= voxel_core::BLOCK_KIND_COUNT || voxel_core::block_is_solid(*b)) return;
        (void)physics.remove_joint(w.rope);
        w.has_anchor = false;
        ++wrecks.cut;
        if (fx_queue != nullptr) fx::touch_chunk(*fx_queue, FX_ROPE_GONE, 1, w.anchor);
    });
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
    app.add_systems(engine::FixedUpdate, engine::system(std::string(WRECK_STEP), wreck_step)
                                             .in_set(SimSet)
                                             .after_if_present(destruction::LOOSE_STEP)
                                             .before_if_present(system_names::DEBRIS_LEVEL_FREEZE));
    sections::add_report_section(app, "wreck", wreck_section);
}

}  // namespace server::wreck
