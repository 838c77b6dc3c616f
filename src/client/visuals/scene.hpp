#pragma once
// The components of what the client draws around the terrain: the game
// camera's settings, the two directional lights and the atmosphere, held on
// entities so that the frame's extraction can hand them to the renderer.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/visuals/profile.hpp"
#include "engine/world.hpp"
#include "renderer/camera.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/lit/settings.hpp"

namespace client::visuals {

using Transform = renderer::hierarchy::Transform;
using Visibility = renderer::hierarchy::Visibility;

// Marker of the main camera, the one the chunk streaming and the HUD follow.
struct ChunkViewer {};

// The main camera while exactly one entity carries the marker; with none or several, nothing
// follows a camera this frame.
inline std::optional<engine::Entity> sole_chunk_viewer(engine::World& w) {
    std::optional<engine::Entity> camera;
    std::size_t cameras = 0;
    w.query<const ChunkViewer>().each([&](engine::Entity e, const ChunkViewer&) {
        camera = e;
        ++cameras;
    });
    return cameras == 1 ? camera : std::nullopt;
}

// Whether a camera draws this frame; a camera without it draws.
struct CameraActive {
    bool active = true;
    friend bool operator==(const CameraActive&, const CameraActive&) = default;
};

// Marker of the camera that draws the interface trees which name no camera of their own.
struct DefaultUiCamera {};

// A component taken off its entity for a while, to be given back as it was.
template <typename T>
struct Stashed {
    T value;
};

// The far clip's inputs: view radius in chunks and the least horizontal reach in metres.
struct CameraRange {
    std::int32_t radius = 12;
    std::uint16_t horizon_m = 4096;
    friend bool operator==(const CameraRange&, const CameraRange&) = default;
};

struct CameraVisuals {
    renderer::Perspective projection;
    float ev100 = 13.2803f;
    float bloom_intensity = 0.15f;
    bool deband = false;
    bool taa = true;  // else SMAA
    SsaoQuality ssao;
    std::uint32_t contact_steps = 0;
    float contact_thickness = 0.1f;
    float contact_length = 0.3f;
    renderer::lit::ColorGrading grading;
};

// Component of a camera: drop its temporal anti-aliasing history in the next frame drawn (the
// view jumped, and the old history would smear over the new place).
struct TaaHistoryReset {
    bool now = false;
};

// The camera's component set from the graphics record.
struct CameraSettings {
    CameraVisuals visuals;
    CameraRange range;
};
CameraSettings visuals_settings_from(const GraphicsSettings& profile);

// A camera's contact shadows, anti-aliasing (temporal, its history dropped when `reset` asks and
// the request taken, else SMAA with the high preset) and bloom, as the lit renderer takes them.
void apply_camera_effects(const CameraVisuals& v, TaaHistoryReset* reset, renderer::lit::LitCamera& lc);

// The far plane that reaches the farthest loaded chunk, the far terrain and the world's top and bottom.
float far_clip(std::int32_t radius, std::uint16_t horizon_m, float camera_y);

struct DirectionalLightC {
    renderer::lit::DirectionalLight light;
    bool shadows = false;
    float disk_size = 0.0f;  // angular size; 0: no disk
    float disk_intensity = 1.0f;
};

// A texture mask on a directional light's entity: the renderer lays it over the world along the
// light, tiled, its square as wide as twice the entity's transform scale (x), and scales the
// light by its first channel wherever the light falls. A light with one counts as textured.
struct DirectionalLightTexture {
    renderer::TextureId image;
    friend bool operator==(const DirectionalLightTexture&, const DirectionalLightTexture&) = default;
};

// A point light of the scene, drawn while its entity's Visibility (absent: visible) is on.
struct PointLightC {
    renderer::lit::PointLight light;
};

// Resource: the graphics record's point-light pool size (0 off).
struct PointLightPoolSize {
    std::uint8_t n = 0;
};

struct AtmosphereC {
    renderer::lit::Atmosphere atmosphere;
};

// Resource: the renderer's global ambient light.
struct AmbientLight {
    glm::vec3 colour{1.0f};
    float brightness = 0.0f;
};

// Resource: the size of the sun's and moon's shadow maps.
struct DirectionalShadowMapSize {
    std::uint64_t size = 3072;
};

}  // namespace client::visuals
