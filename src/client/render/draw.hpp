#pragma once
// What the app draws: meshes with a material and a placement, the cameras
// that render into capture images, and the sun. The extract step hands
// them to the renderer each frame; systems reach the renderer's stores
// through MeshAssets.
#include <array>
#include <optional>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/app/capture_target.hpp"
#include "client/visuals/eye_light.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"
#include "renderer/camera.hpp"
#include "renderer/device.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/lit/settings.hpp"

namespace client::visuals {
struct GraphicsSettings;
struct M4Parts;
}  // namespace client::visuals

namespace client::render {

// Resource: the renderer's asset stores, once a renderer exists (tests put in their own).
struct MeshAssets {
    renderer::RenderAssets* assets = nullptr;
};

// Resource: what the device can sample, for the material preparation.
struct CompressedTextureCaps {
    bool bc = false;
    bool software = false;  // the device rasterises on the CPU
};

using MeshDraw = renderer::hierarchy::MeshDraw;

// One placement for everything the app places: the game camera, the lights and the meshes.
using Transform = visuals::Transform;
glm::mat4 transform_matrix(const Transform& t);

// Axis-aligned bounds in the mesh's own space, given by whoever built the mesh.
struct Bounds {
    glm::vec3 center{0.0f};
    glm::vec3 half_extents{0.0f};
};

// Marker: the mesh casts no shadow.
struct NoShadow {};

// The mesh's vertex shader moves no vertex further than margin (metres, on each axis) from where
// its Bounds hold it, so a camera that cannot see those bounds grown by the margin leaves it out,
// as it does a chunk's.
struct BoxedDraw {
    float margin = 0.0f;
};

// A transparent mesh's place among the transparent draws, ascending, in place of its distance.
struct DrawOrder {
    float value = 0.0f;
};

struct SceneCamera {
    renderer::Projection projection = renderer::Perspective{};
    client::app::ImageHandle image;
    std::optional<std::array<float, 4>> clear_color = std::array<float, 4>{0.53f, 0.70f, 0.92f, 1.0f};
};

// The sun of the basic lit pass: a direction towards it, its colour and a flat ambient term.
struct Sun {
    glm::vec3 towards{0.0f, 1.0f, 0.0f};
    glm::vec3 color{1.0f};
    glm::vec3 ambient{0.3f};
    bool moon = true;  // false once the moon is taken out of the sky: no moon light or disk at night
};

// On a SceneCamera of an app with LitScenePlugin: the camera draws through the lit renderer,
// lit as the game lights the open world with the sun where the Sun resource puts it: its
// light with cascaded shadows, the sky's ambient and environment light, the atmosphere and
// the exposure the open sky meters at that height of the sun.
// Its cascades are the sun's, and the moon's when the moon is the key light; a view that keeps
// the defaults draws the fixed set the scenes were calibrated with.
struct LitView {
    renderer::lit::CascadeConfig sun{4, 0.1f, 256.0f, 10.0f, 0.2f};
    renderer::lit::CascadeConfig moon = sun;
    visuals::SsaoQuality ssao;  // the view's ambient occlusion quality
    std::uint32_t far_cascade_period = 1;  // renderer::lit::LitCamera's: 1 redraws every cascade each frame
};

// A view whose sun and moon cascades and ambient occlusion are those the graphics record gives
// the game's camera.
LitView lit_view_from(const visuals::GraphicsSettings& profile, const visuals::M4Parts& parts);

// The frame block of common/lighting.glsl.
std::vector<std::uint8_t> sun_frame_block(const Sun& sun);

// Publishes MeshAssets and CompressedTextureCaps when the offscreen renderer
// is made, and extracts MeshDraw entities, SceneCamera entities and the Sun
// every frame.
struct SceneDrawPlugin {
    std::string_view name() const { return "client::render::SceneDrawPlugin"; }
    void build(engine::App& app) const;
};

// Makes the offscreen renderer draw through the lit renderer, and names the SceneCameras with
// a LitView to it each frame. Goes with SceneDrawPlugin and the lit chunk shading.
struct LitScenePlugin {
    std::string_view name() const { return "client::render::LitScenePlugin"; }
    void build(engine::App& app) const;
};

// Resource of a lit scene that draws the clouds: their shadow map, which the scene's sun and
// moon carry as their mask as the game's lights do, once the device can bind one.
struct SceneCloudShadow {
    std::optional<renderer::TextureId> map;
};

// The clouds a lit scene's light is balanced under: the cover and optical depth the clouds set
// (a clear sky without them) and their shadow map.
struct SceneSky {
    visuals::SkyCover clouds;
    std::optional<renderer::TextureId> shadow_map;
    // The light at the viewer's eye, which the view's exposure meters as the game camera's does.
    std::optional<visuals::EyeLight> eye;
};
SceneSky scene_sky(const engine::World& w);

// What the lit renderer takes for a lit view of a camera at camera_y under a sun towards `towards`.
// The moon stands opposite the sun and lights (with shadows and its disk) once the sun is 1
// degree under the horizon, as the game places the two (unless the sun has no moon). The sun, the moon, the sky's
// environment and the overcast ambient are balanced under the sky's cover as the game's sky
// lights are, the exposure meters that cover and the atmosphere greys under it; with a shadow
// map both lights carry it, and the shares say what the map is to keep of them on the land.
struct LitSceneLight {
    renderer::lit::LitCamera camera;
    renderer::lit::DirectionalLight sun;
    std::optional<renderer::lit::DirectionalLight> moon;
    glm::vec3 ambient{0.0f};
    float sun_sky_share = 1.0f;
    float sun_land_share = 1.0f;
    float moon_land_share = 1.0f;
};
LitSceneLight lit_scene_light(const Sun& sun, const LitView& view, float camera_y, const SceneSky& sky = {});

// What a camera with the game camera's settings adds to its lit view, as the game camera draws
// them: its environment map's size, contact shadows (the sun's with them), anti-aliasing and bloom.
void apply_camera_settings(engine::World& world, engine::Entity camera, LitSceneLight& light);

// The device limit the chunk material's storage check reads, kept for it.
struct DeviceLimitsSeen {
    renderer::DeviceLimits limits;
};

}  // namespace client::render
