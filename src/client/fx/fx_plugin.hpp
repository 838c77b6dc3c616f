#pragma once
// The client's small effects, as the game assembly adds them:
//
//   app.add_plugin(client::fx::FxPlugin{});
//
// Block fragments (chips of broken blocks, dust puffs) and, where the app draws, the dust
// and ember particles.
#include <string_view>

#include "engine/app.hpp"

namespace client::fx {

struct FxPlugin {
    // The particles join where the app has a renderer; a headless benchmark leaves them out.
    bool particles = true;
    std::string_view name() const { return "client::fx::FxPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fx
