#pragma once
// Everything the client draws around the terrain, in one plugin that carries
// the run's graphics record: the sun and moon, the atmosphere, the sky meter
// and exposure, the light balance and the far clip.
#include <optional>
#include <string>
#include <string_view>

#include "client/visuals/eye_light.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/profile.hpp"
#include "engine/app.hpp"
#include "renderer/render_world.hpp"
#include "renderer/lit/settings.hpp"

namespace client::visuals {

// Marker resource: no easing, and each new EV100 is logged.
struct InstantSky {};

// Resource: the environment light's factor from the light balance.
struct EnvironmentScale {
    float value = 1.0f;
};

// The camera's exposure from the meter, eased over time.
class UpdateCameraExposure {
public:
    void operator()(engine::World& world);
    const CameraMeter& meter() const { return meter_; }

private:
    CameraMeter meter_;
    bool started_ = false;  // the first run takes its target as it is
    bool logged_ = false;
    float last_logged_ = 0.0f;
};

// The eye's sky share, block light and enclosure into the meter's target.
void apply_eye_light(CameraMeter& target, const EyeLight& eye);

// "exposure: EV100 {ev:.3} for CameraMeter { ... }".
std::string exposure_line(float ev, const CameraMeter& meter);

struct FeaturesPlugin {
    std::string_view name() const { return "client::visuals::FeaturesPlugin"; }
    void build(engine::App& app) const;
};

struct VisualsPlugin {
    GraphicsSettings profile;
    std::string_view name() const { return "client::visuals::VisualsPlugin"; }
    void build(engine::App& app) const;
};

// Whether the run's switches turn contact shadows off: either of "contactshadows" and "contact".
bool contact_shadows_disabled(engine::World& world);
// Contact shadows off on every camera's settings and every directional light, each written only
// when it differs; re-run every frame while the switches ask for it.
void disable_contact_shadows(engine::World& world);

// The one game camera's entity (the ChunkViewer), or none with zero or several.
std::optional<engine::Entity> game_camera(engine::World& world);

// The directional shadow-map size the lit renderer draws the sun's and moon's cascades at: the
// run's DirectionalShadowMapSize, else 0 (the renderer's own).
std::uint32_t shadow_map_size_of(const engine::World& world);

// The game camera, the lights and the atmosphere as the lit renderer takes them; false
// without exactly one game camera.
bool extract_visuals(engine::World& world, renderer::RenderWorld& rw, renderer::lit::LitWorld& lit,
                     std::uint32_t width, std::uint32_t height);

}  // namespace client::visuals
