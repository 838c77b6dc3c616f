#pragma once
// The sky under heavy cloud: the atmosphere's medium greyed toward its own
// luminance when the cover is heavy and the camera is below the cloud base,
// in steps of 1/64 so that the renderer's tables are remade rarely.
#include <string_view>

#include "engine/app.hpp"
#include "client/visuals/sky_lights.hpp"

namespace client::sky {

// The greying itself is the visuals' (a lit scene's light greys its sky by it too).
using visuals::overcast_factor;
using visuals::overcast_medium;

struct OvercastPlugin {
    std::string_view name() const { return "client::sky::OvercastPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sky
