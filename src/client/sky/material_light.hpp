#pragma once
// The sky's and the camera's inputs of the two chunk material instances: the
// sun and moon light on level ground, the fog distance, the water column
// the camera stands in and the sky's environment cube. Written only when they change enough to show, since
// each write makes the renderer prepare the terrain's material again.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/water_column.hpp"
#include "renderer/assets.hpp"

namespace client::sky {

inline constexpr float FOG_DENSITY = 0.0003912f;

// One directional light as the ground receives it.
struct GroundLightSource {
    float elevation_deg = 0.0f;  // of this light (the moon's is the sun's negated)
    float share = 1.0f;
    float illuminance = 0.0f;
    glm::vec3 colour{1.0f};  // linear
};
glm::vec3 ground_light(std::span<const GroundLightSource> lights);

// max((r - 2.25) * 32, horizon): the fog starts beyond the loaded chunks and the far terrain.
float fog_distance(std::uint32_t view_radius, std::uint16_t horizon_m);

// Whether a material holding `old` must take `now`: fog exactly, ground light within 1 %.
bool ground_light_changed(const glm::vec4& old, const glm::vec4& now);

// Resource: the game camera's generated environment cube among the renderer's texture assets,
// once the lit renderer has made it (none before, or with several lit cameras). The lit
// renderer's set-up puts it in; the material light hands it to both block materials.
struct SkyCubeSource {
    std::function<std::optional<renderer::TextureId>()> asset;
};

// The view radius, far-terrain horizon and flat-surface occlusion of the run's graphics record;
// the occlusion is written once at start (1.0 with the ssao part of --m4-config).
struct MaterialLightPlugin {
    std::uint32_t view_radius = 12;
    std::uint16_t horizon_m = 4096;
    float ssao_flat = 1.0f;
    std::string_view name() const { return "client::sky::MaterialLightPlugin"; }
    void build(engine::App& app) const;
};

// The fog and ground light of the same two materials for a view lit by one render::Sun (the
// scene harness's lit set-up) rather than the game's sun and moon entities.
struct SunMaterialLightPlugin {
    std::uint32_t view_radius = 12;
    std::uint16_t horizon_m = 4096;
    std::string_view name() const { return "client::sky::SunMaterialLightPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sky
