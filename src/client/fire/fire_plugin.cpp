/*
 * Wires fire drawing into the app. It stores the quality record, the counters, the test switches
 * and the span table, then orders the systems and adds the feature plugins. Within a frame the
 * fire span is zeroed in First, the quality is brought up to date from the live graphics record
 * ahead of the fire set, and the fire systems add their run time to the span after that.
 */
#include "client/fire/fire_plugin.hpp"

#include "client/fire/beyond_impostors.hpp"
#include "client/fire/burn_store.hpp"
#include "client/fire/bursts.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/far_impostors.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/fire/haze.hpp"
#include "client/fire/scorch.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/profile.hpp"
#include "engine/stages.hpp"

namespace client::fire {

FireQuality fire_quality_of(const visuals::GraphicsSettings& g) { return {g.g1, g.g2, g.g3, g.g4 != 0}; }

FireQuality app_fire_quality(const engine::World& world) {
    if (const auto* live = world.get_resource<visuals::LiveVisuals>()) return fire_quality_of(live->live);
    return fire_quality_of(visuals::GraphicsSettings{});
}

void follow_fire_quality(engine::World& world) {
    const auto* live = world.get_resource<visuals::LiveVisuals>();
    if (live == nullptr) return;
    const FireQuality want = fire_quality_of(live->live);
    // An equal record returns early, so the resource is replaced only when a fire field differs.
    if (const auto* now = world.get_resource<FireQuality>(); now != nullptr && *now == want) return;
    world.insert_resource(want);
}

void reset_fire_span(engine::World& world) {
    world.resource_mut<spans::FrameSpans>().spans[spans::SPAN_FIRE] = std::chrono::nanoseconds{0};
}

void FirePlugin::build(engine::App& app) const {
    app.insert_resource(quality);
    auto& w = app.world();
    // Counters or switches the app already holds are kept, and only missing ones start from
    // defaults.
    if (!w.has_resource<FireStats>()) app.insert_resource(FireStats{});
    if (!w.has_resource<FireDebug>()) app.insert_resource(FireDebug{});
    w.init_resource<spans::FrameSpans>();
    app.add_systems(engine::First, engine::system("client::fire::reset_fire_span", reset_fire_span));
    app.configure_sets(engine::Update, engine::sets(FIRE_SYSTEMS));
    // Running before the set lets a settings change reach the fire systems in the same frame.
    app.add_systems(engine::Update, engine::system("client::fire::follow_fire_quality", follow_fire_quality).before(FIRE_SYSTEMS));
    app.add_plugin(FlamesPlugin{});
    app.add_plugin(ClustersPlugin{});
    app.add_plugin(CubesPlugin{});
    app.add_plugin(HazePlugin{});
    app.add_plugin(BurntPlugin{});
    app.add_plugin(ScorchPlugin{});
    app.add_plugin(BurstsPlugin{});
    app.add_plugin(FarPlugin{});
    app.add_plugin(BeyondPlugin{});
}

}  // namespace client::fire
