#pragma once
// The sky's light probe is filtered again only when what it shows changed: the camera's place
// in the atmosphere, the atmosphere, and the sun and moon. After a change it is remade in that
// frame and the next, then held (the renderer keeps its last maps) until the next change.
#include <array>
#include <cstdint>
#include <optional>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "renderer/lit/settings.hpp"

namespace client::light {

inline constexpr std::size_t PROBE_MAX_LIGHTS = 4;
inline constexpr float PROBE_TURN = 0.00034906584f;  // 0.02 degrees
inline constexpr float PROBE_DISTANCE = 8.0f;
inline constexpr float PROBE_LIGHT_SHARE = 0.005f;

struct ProbeLight {
    glm::vec3 direction{0.0f};
    glm::vec3 radiance{0.0f};  // colour times illuminance
};

// What one frame's probe depends on, as the main world has it.
struct ProbeSignature {
    std::array<ProbeLight, PROBE_MAX_LIGHTS> lights{};
    std::size_t light_count = 0;
    bool too_many_lights = false;  // a fifth visible light: never held
    glm::vec3 camera{0.0f};        // in atmosphere space
};

// The camera relative to the planet's centre, unscaled, lifted onto the ground sphere.
glm::vec3 camera_in_atmosphere(glm::vec3 camera, glm::vec3 centre, glm::vec3 scale, float ground_radius);

bool probe_changed(const ProbeSignature& stored, const ProbeSignature& now);

// What the probe shows this frame: the sky entities' atmosphere and lights, or without them
// the lit scene's (its `Sun` resource), and the one chunk viewer's place. The signature is
// absent without exactly one viewer or without an atmosphere.
struct ProbeView {
    std::optional<ProbeSignature> signature;
    std::optional<renderer::lit::Atmosphere> atmosphere;  // its transform cleared
};
ProbeView probe_view(engine::World& w);

class ProbeRefresh {
public:
    // True when the renderer may keep its maps this frame. `signature` is absent without a
    // camera or an atmosphere; `changed` holds when the atmosphere itself changed.
    bool step(const std::optional<ProbeSignature>& signature, bool changed, bool hold_allowed);
    std::uint8_t stable_frames() const { return stable_frames_; }

private:
    std::optional<ProbeSignature> stored_;
    std::uint8_t stable_frames_ = 0;
};

// Registers the main-world collection and the lit renderer's environment hook.
void add_probe_refresh(engine::App& app);

}  // namespace client::light
