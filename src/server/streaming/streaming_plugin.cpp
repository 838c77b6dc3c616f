#include "server/streaming/streaming_plugin.hpp"

#include <string>

#include "server/players/client_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/streaming/chunk_payloads.hpp"
#include "server/streaming/stream_budget.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/streaming/stream_time.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/streaming/view_requests.hpp"

namespace server::streaming {

namespace {

bool world_exists(engine::World& world) { return world.has_resource<world::World>(); }

}  // namespace

void StreamingPlugin::build(engine::App& app) const {
    app.world().require<players::ClientSession, StreamSession>();
    // The stream and the traffic sampler measure a client from the update it joined in.
    app.world().on_add<StreamSession>([](engine::World& world, engine::Entity connection) {
        auto* session = world.get_mut<StreamSession>(connection);
        session->connected_at = tick_now(world);
        const auto* bounded = world.get_resource<runtime::BoundedTimings>();
        session->keep_all_seconds = bounded == nullptr || !bounded->value;
    });
    app.init_resource<ViewRotation>();
    app.init_resource<PendingViewReleases>();
    app.init_resource<GlobalChunkBucket>();
    app.init_resource<LakeBroadcast>();
    app.init_resource<ReachBroadcast>();
    app.init_resource<PayloadStats>();
    // The view follows the players where this tick's input and step left them, and the stream
    // sends from the view refreshed in the same tick.
    // Departed views are released first, under their budget.
    app.add_systems(engine::FixedUpdate,
                    engine::chain(engine::system(std::string(VIEW_RELEASE_SYSTEM), view_release_system),
                                  engine::system(std::string(VIEW_REFRESH_SYSTEM), view_refresh_system))
                        .after(SimSet)
                        .before(streaming::FLUID_WIRE)
                        .run_if(world_exists));
    // The stream: the output half of the fixed tick, after the simulation step and every write
    // the input half made.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(FLUID_WIRE), StreamingSystem{})
                                             .after(SimSet)
                                             .after_if_present(system_names::OBJECT_SUPPORT));
    // A client whose session ends hands its view to the pending releases.
    app.world().on_remove<players::ClientSession>(
        [](engine::World& world, engine::Entity client) { client_view_release(world, client); });
}

}  // namespace server::streaming
