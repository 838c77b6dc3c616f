#pragma once
// The sky under heavy cloud: the atmosphere's medium greyed toward its own
// luminance when the cover is heavy and the camera is below the cloud base,
// in steps of 1/64 so that the renderer's tables are remade rarely.
#include <optional>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "renderer/lit/settings.hpp"

namespace client::sky {

// The greying factor for a camera height (none without one game camera) and a cover (none before the clouds).
float overcast_factor(std::optional<float> camera_y, std::optional<float> cover);

// The standard Earth medium with each colour moved toward its Rec. 709 grey by f.
std::vector<renderer::lit::MediumTerm> overcast_medium(float f);

struct OvercastPlugin {
    std::string_view name() const { return "client::sky::OvercastPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sky
