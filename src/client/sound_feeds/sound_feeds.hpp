#pragma once
// Hands the sound sources what they hear of the sky light and the wind:
//
//   app.add_plugin(client::sound_feeds::SoundFeedsPlugin{});  // with the terrain plugins
//
// It sits above both in the include order, so neither the light nor the sound need know the other.
#include <string_view>

#include "engine/app.hpp"

namespace client::sound_feeds {

struct SoundFeedsPlugin {
    std::string_view name() const { return "client::sound_feeds::SoundFeedsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sound_feeds
