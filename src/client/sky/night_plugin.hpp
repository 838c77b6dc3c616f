#pragma once
// The star field entity and the frame systems that fade the stars and the
// moon's disk with the sun, and keep the field centred on the game camera.
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "renderer/assets.hpp"

namespace client::sky {

inline constexpr const char* STARS_PIPELINE = "sky/stars";

// Marker of the one star field entity, with its material and the uniform last written to it.
struct StarField {
    renderer::MaterialId material;
    glm::vec4 star{0.0f, 0.46944f, 0.0f, 0.0f};
};

// Resource: the override that stops the cloud cover from dimming the night sky.
struct CloudOverride {};

// Without a horizon of its own the plugin takes the game's far-terrain horizon at start-up.
struct StarsPlugin {
    std::optional<std::uint16_t> horizon_m;
    std::string_view name() const { return "client::sky::StarsPlugin"; }
    void build(engine::App& app) const;
};

// The night sky features of the game, added from the program's assembly.
void add_sky_plugins(engine::App& app);

}  // namespace client::sky
