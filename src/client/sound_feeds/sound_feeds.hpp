#pragma once
// The sound's view of features above it in the include order: the sky light and the wind for
// the ambience, and the debris bodies' tracks for their sounds:
//
//   app.add_plugin(client::sound_feeds::SoundFeedsPlugin{});  // with the terrain plugins
//
// It sits above both, so neither those features nor the sound need know the other. In an app
// without sound it does nothing.
#include <string_view>

#include "engine/app.hpp"

namespace client::sound_feeds {

struct SoundFeedsPlugin {
    std::string_view name() const { return "client::sound_feeds::SoundFeedsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sound_feeds
