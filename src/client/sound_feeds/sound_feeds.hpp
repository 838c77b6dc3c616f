#pragma once
// The sound's view of features above it in the include order: the sky light and the wind for
// the ambience, the debris bodies' tracks for their sounds, the fire's clusters and its pops;
// and the other way, the frame's sound span into the frame's spans that the frame trace and the
// frame-time report read:
//
//   app.add_plugin(client::sound_feeds::SoundFeedsPlugin{});  // with the terrain plugins
//
// It sits above both, so neither those features nor the sound need know the other. In an app
// without sound it does nothing.
#include <string_view>

#include "engine/app.hpp"

namespace client::fire {
struct FireClusters;
}
namespace client::sound::sources {
struct FireClustersIn;
}

namespace client::sound_feeds {

// The clusters as the fire sound reads them: each cluster's key, cells, box, centre, axis,
// length, heat and leaf share, and its burning cells.
void fire_clusters_for_sound(const fire::FireClusters& from, sound::sources::FireClustersIn& to);

// The sound span of the frame, the commands handed over after the voices included.
void publish_sound_span(engine::World& w);

struct SoundFeedsPlugin {
    std::string_view name() const { return "client::sound_feeds::SoundFeedsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sound_feeds
