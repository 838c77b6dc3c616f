#include "client/fire/fire_plugin.hpp"

#include "client/fire/clusters.hpp"
#include "client/fire/flame_scans.hpp"

namespace client::fire {

void reset_fire_span(engine::World& world) {
    world.resource_mut<app::FrameSpans>().spans[app::SPAN_FIRE] = std::chrono::nanoseconds{0};
}

void FirePlugin::build(engine::App& app) const {
    app.insert_resource(quality);
    auto& w = app.world();
    if (!w.has_resource<FireStats>()) app.insert_resource(FireStats{});
    if (!w.has_resource<FireDebug>()) app.insert_resource(FireDebug{});
    w.init_resource<app::FrameSpans>();
    app.add_systems(engine::First, engine::system("client::fire::reset_fire_span", reset_fire_span));
    app.configure_sets(engine::Update, engine::sets(FIRE_SYSTEMS));
    app.add_plugin(FlamesPlugin{});
    app.add_plugin(ClustersPlugin{});
}

}  // namespace client::fire
