#include "client/render/draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "client/capture/render_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_sight.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/light_setup.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/visuals/sun.hpp"
#include "engine/hierarchy.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/renderer.hpp"

namespace client::render {
namespace {

// Resource: this frame's draws, gathered on the main schedule for the extract step.
struct DrawList {
    std::vector<renderer::ExtractedMesh> meshes;
    std::vector<std::pair<renderer::ExtractedCamera, client::app::ImageHandle>> cameras;
    std::vector<std::uint8_t> frame;
    struct LitCamera {
        client::app::ImageHandle image;
        LitSceneLight light;
    };
    std::vector<LitCamera> lit;
    std::vector<renderer::lit::PointLight> points;  // shown point lights, placed
};

// The shaders' clock: a pinned light clock's time, the one the materials are given, else the
// game's time, as the game's view takes it; the fire, flicker and sway keep their time stamps
// against it.
float shader_clock(const engine::World& w) {
    if (const auto* clock = w.get_resource<visuals::LightClock>()) {
        if (const auto* pinned = std::get_if<visuals::LightClock::Pinned>(&clock->value)) {
            if (!std::isfinite(pinned->seconds)) return 0.0f;
            const float r = std::fmod(pinned->seconds, 3600.0f);
            return r >= 0.0f ? r : r + 3600.0f;
        }
    }
    const auto* time = w.get_resource<engine::Time>();
    return time != nullptr ? static_cast<float>(std::fmod(time->elapsed_secs(), 3600.0)) : 0.0f;
}

// A lit scene's lights without the shadows the run switches off, as the game's lights lose
// theirs: "shadows" takes the sun's and the moon's, "moonshadows" the moon's. Without the
// switches every shadow stays.
void drop_switched_shadows(LitSceneLight& light, const visuals::FeatureSwitches* switches) {
    if (switches == nullptr) return;
    const bool all_off = !switches->is_on(visuals::Feature::Shadows);
    if (all_off) light.sun.shadows.reset();
    if (light.moon && (all_off || !switches->is_on(visuals::Feature::MoonShadows))) light.moon->shadows.reset();
}

void put_vec4(std::vector<std::uint8_t>& out, std::size_t offset, glm::vec4 v) {
    std::memcpy(out.data() + offset, &v[0], 16);
}

void collect_draws(engine::World& world) {
    DrawList& list = world.resource_mut<DrawList>();
    list.meshes.clear();
    list.cameras.clear();
    list.lit.clear();
    list.points.clear();
    // With one camera, the chunks it cannot see whichever way it turns stay out of its passes.
    int cameras = 0;
    glm::vec3 eye(0.0f);
    std::optional<std::array<glm::vec4, 4>> planes;
    float near_reach = 0.0f;
    world.each<const SceneCamera, const Transform>([&](engine::Entity, const SceneCamera& c, const Transform& t) {
        ++cameras;
        eye = t.translation;
        // The view's sides as the renderer takes them, when the image's shape is known.
        const auto* images = world.get_resource<client::app::RenderImages>();
        const client::app::RenderImage* img = images != nullptr ? images->get(c.image) : nullptr;
        planes.reset();
        near_reach = renderer::near_plane_reach(c.projection);
        if (img != nullptr && img->width != 0 && img->height != 0) {
            const float aspect = static_cast<float>(img->width) / static_cast<float>(img->height);
            const renderer::CameraPose pose{t.translation, t.rotation};
            const renderer::Projection projection = renderer::with_aspect(c.projection, aspect);
            planes = renderer::side_planes(renderer::projection_matrix(projection) * renderer::view_matrix(pose));
            near_reach = renderer::near_plane_reach(projection);
        }
    });
    ChunkSight sight;
    const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
    const auto* meshing = world.get_resource<ChunkMeshing>();
    if (cameras == 1 && mirror != nullptr && meshing != nullptr)
        sight = chunk_sight(eye, *mirror, *meshing, planes, near_reach);
    world.each<const MeshDraw, const Transform>([&](engine::Entity e, const MeshDraw& d, const Transform& t) {
        if (const auto* v = world.get<visuals::Visibility>(e); v != nullptr && !v->visible) return;
        // A child is placed and hidden through its parents; a root by its own transform, which
        // systems of this stage may still have moved after the propagation.
        glm::mat4 model = transform_matrix(t);
        if (world.has<engine::ChildOf>(e)) {
            const auto* shown = world.get<renderer::hierarchy::InheritedVisibility>(e);
            const auto* global = world.get<renderer::hierarchy::GlobalTransform>(e);
            if (shown == nullptr || global == nullptr || !shown->visible) return;
            model = global->matrix;
        }
        const bool casts = world.get<NoShadow>(e) == nullptr && world.get<SunDark>(e) == nullptr;
        const auto* order = world.get<DrawOrder>(e);
        // The entity is the object's key, so the renderer sees it move between frames.
        const std::uint64_t key = ((std::uint64_t{e.generation} << 32) | e.index) + 1;
        const Bounds* frozen = world.has<renderer::FrozenBounds>(e) ? world.get<Bounds>(e) : nullptr;
        // A chunk's vertex shader only places its vertices, so its box bounds what it draws.
        const auto* boxed = world.get<BoxedDraw>(e);
        const ChunkMesh* of_chunk = world.get<ChunkMesh>(e);
        const Bounds* chunk = of_chunk != nullptr || boxed != nullptr ? world.get<Bounds>(e) : nullptr;
        const float margin = boxed != nullptr ? boxed->margin : 0.0f;
        list.meshes.push_back({d.mesh, d.material, model, order ? std::optional(order->value) : std::nullopt, casts, key,
                               frozen ? std::optional(renderer::Aabb{frozen->center, frozen->half_extents}) : std::nullopt,
                               chunk ? std::optional(renderer::Aabb{chunk->center, chunk->half_extents + glm::vec3(margin)})
                                     : std::nullopt,
                               of_chunk != nullptr && !sight.sees(of_chunk->pos)});
    });
    world.each<const SceneCamera, const Transform>([&](engine::Entity, const SceneCamera& c, const Transform& t) {
        renderer::ExtractedCamera cam;
        cam.pose = {t.translation, t.rotation};
        cam.projection = c.projection;
        cam.clear_color = c.clear_color;
        list.cameras.emplace_back(cam, c.image);
    });
    const Sun* sun = world.get_resource<Sun>();
    const SceneSky sky = scene_sky(world);
    std::vector<engine::Entity> lit_views;
    world.each<const SceneCamera, const LitView, const Transform>(
        [&](engine::Entity e, const SceneCamera& c, const LitView& v, const Transform& t) {
            list.lit.push_back({c.image, lit_scene_light(sun ? *sun : Sun{}, v, t.translation.y, sky)});
            lit_views.push_back(e);
        });
    for (std::size_t i = 0; i < lit_views.size(); ++i) apply_camera_settings(world, lit_views[i], list.lit[i].light);
    for (DrawList::LitCamera& view : list.lit) drop_switched_shadows(view.light, world.get_resource<visuals::FeatureSwitches>());
    // The point lights (a blast's flash, lamps) light a lit scene as they light the game's view.
    world.each<const visuals::PointLightC, const Transform>([&](engine::Entity e, const visuals::PointLightC& p, const Transform& t) {
        if (const auto* v = world.get<visuals::Visibility>(e); v != nullptr && !v->visible) return;
        renderer::lit::PointLight light = p.light;
        light.position = t.translation;
        list.points.push_back(light);
    });
    list.frame = sun ? sun_frame_block(*sun) : std::vector<std::uint8_t>{};
}

}  // namespace

glm::mat4 transform_matrix(const Transform& t) { return renderer::hierarchy::matrix_of(t); }

std::vector<std::uint8_t> sun_frame_block(const Sun& sun) {
    std::vector<std::uint8_t> out(48, 0);
    put_vec4(out, 0, glm::vec4(glm::normalize(sun.towards), 0.0f));
    put_vec4(out, 16, glm::vec4(sun.color, 1.0f));
    put_vec4(out, 32, glm::vec4(sun.ambient, 1.0f));
    return out;
}

SceneSky scene_sky(const engine::World& w) {
    SceneSky sky;
    sky.clouds = visuals::published_sky_cover(w);
    if (const auto* shadow = w.get_resource<SceneCloudShadow>()) sky.shadow_map = shadow->map;
    if (const auto* eye = w.get_resource<visuals::EyeLight>()) sky.eye = *eye;
    return sky;
}

void apply_camera_settings(engine::World& world, engine::Entity camera, LitSceneLight& light) {
    if (const auto* map = world.get<visuals::SkyEnvMap>(camera); map != nullptr && light.camera.environment)
        light.camera.environment->size = map->size;
    const auto* lens = world.get<visuals::CameraVisuals>(camera);
    if (lens == nullptr) return;
    visuals::apply_camera_effects(*lens, world.get_mut<visuals::TaaHistoryReset>(camera), light.camera);
    light.sun.contact_shadows = light.camera.contact_shadows.has_value();
}

LitView lit_view_from(const visuals::GraphicsSettings& profile, const visuals::M4Parts& parts) {
    return LitView{visuals::sun_cascades(profile), visuals::moon_cascades(profile, parts), visuals::ssao_for(profile, parts)};
}

// The sun's depth under the horizon at which the sky is fully dark.
constexpr float NIGHT_DEPTH_DEG = 18.0f;

LitSceneLight lit_scene_light(const Sun& sun, const LitView& view, float camera_y, const SceneSky& sky) {
    const glm::vec3 towards = glm::normalize(sun.towards);
    const float elevation = glm::degrees(std::asin(std::clamp(towards.y, -1.0f, 1.0f)));
    const bool mapped = sky.shadow_map.has_value();
    const visuals::SkyLightBalance balance =
        visuals::balance_sky_lights(visuals::sky_light_input(elevation, sky.clouds, camera_y, mapped, mapped));
    LitSceneLight out;
    visuals::CameraMeter meter;
    visuals::meter_sky_cover(meter, sky.clouds, camera_y);
    out.camera.ev100 = visuals::sky_meter(elevation, meter);
    // An eye the sky's light does not reach at all (a cave's) is exposed by day and at twilight
    // as the night opposite, whose moon stands where the sun is (and at least as deep as
    // astronomical night), so a torch-lit cave looks the same at noon, at sunset and at
    // midnight, and it sees none of the air's in-scattering, as on the game's camera. An eye any sky light reaches (a hall the sun
    // shines into) keeps the open sky's exposure and air.
    const bool dark_eye = sky.eye && !(sky.eye->sky_share > 0.0f);
    if (dark_eye && elevation > -NIGHT_DEPTH_DEG)
        out.camera.ev100 = visuals::sky_meter(-std::max(elevation, NIGHT_DEPTH_DEG), meter);
    out.camera.atmosphere = renderer::lit::Atmosphere::earth();
    if (dark_eye)
        out.camera.atmosphere->transform = glm::scale(glm::mat4(1.0f), glm::vec3(visuals::atmosphere_scale(0.0f)));
    if (const float grey = visuals::overcast_factor(camera_y, sky.clouds.cover); grey != 0.0f)
        out.camera.atmosphere->medium = visuals::overcast_medium(grey);
    renderer::lit::EnvironmentLight environment;
    environment.intensity = balance.environment;
    out.camera.environment = environment;
    // No dither: a capture is read pixel by pixel.
    out.camera.tonemap = renderer::lit::Tonemap{{}, false};
    out.camera.far_cascade_period = view.far_cascade_period;
    out.sun.direction = -towards;
    out.sun.color = sun.color;
    out.sun.illuminance = balance.sun_lux;
    renderer::lit::DirectionalShadows shadows;
    shadows.cascades = view.sun;
    out.sun.shadows = shadows;
    out.sun.disk_radius = visuals::SUN_DISK_SIZE * 0.5f;
    // The map spans a 1024 m tile across the key light, as on the game's lights.
    const std::optional<renderer::lit::LightMask> mask =
        sky.shadow_map ? std::optional(renderer::lit::LightMask{*sky.shadow_map, 512.0f}) : std::nullopt;
    out.sun.mask = mask;
    out.ambient = glm::vec3(balance.ambient);
    out.sun_sky_share = balance.sun_sky_share;
    out.sun_land_share = balance.sun_land_share;
    out.moon_land_share = balance.moon_land_share;
    const float azimuth = glm::degrees(std::atan2(towards.x, -towards.z));
    const visuals::SunMoonPlacement placed = visuals::place_sun_and_moon(azimuth, elevation);
    // The night's shadows are the moon's: a sun under the horizon casts none, moon or not.
    if (placed.moon_visible) out.sun.shadows.reset();
    if (placed.moon_visible && sun.moon) {
        renderer::lit::DirectionalLight moon;
        moon.direction = towards;
        moon.color = visuals::MOON_COLOUR;
        moon.illuminance = balance.moon_lux;
        moon.shadows = shadows;
        moon.shadows->cascades = view.moon;
        moon.disk_intensity = placed.moon.disk_intensity;
        moon.disk_radius = moon.disk_intensity > 0.0f ? visuals::SUN_DISK_SIZE * 0.5f : 0.0f;
        moon.mask = mask;
        out.moon = moon;
    }
    return out;
}

namespace {

// The shares of the scene's light that the cloud shadow map and the clouds' own light read, as
// the game's sky lights publish them.
void publish_scene_shares(engine::World& w) {
    const Sun* sun = w.get_resource<Sun>();
    if (sun == nullptr) return;
    const auto cam = visuals::game_camera(w);
    const Transform* eye = cam ? w.get<Transform>(*cam) : nullptr;
    const LitSceneLight light = lit_scene_light(*sun, LitView{}, eye ? eye->translation.y : -200.0f, scene_sky(w));
    const auto set = [&w](auto share, float value) {
        using Share = decltype(share);
        if (w.resource<Share>().value != value) w.resource_mut<Share>().value = value;
    };
    set(visuals::SunSkyShare{}, light.sun_sky_share);
    set(visuals::SunLandShare{}, light.sun_land_share);
    set(visuals::MoonLandShare{}, light.moon_land_share);
}

}  // namespace

void LitScenePlugin::build(engine::App& app) const {
    if (!app.world().has_resource<SceneCloudShadow>()) app.insert_resource(SceneCloudShadow{});
    if (!app.world().has_resource<visuals::SunSkyShare>()) app.insert_resource(visuals::SunSkyShare{});
    if (!app.world().has_resource<visuals::SunLandShare>()) app.insert_resource(visuals::SunLandShare{});
    if (!app.world().has_resource<visuals::MoonLandShare>()) app.insert_resource(visuals::MoonLandShare{});
    app.add_systems(engine::Last, engine::system("render::publish_scene_shares", publish_scene_shares));
    client::app::add_lit_extract(app, [](capture::ExtractContext& c, renderer::lit::LitWorld& lit) {
        const DrawList& list = c.world.resource<DrawList>();
        lit.time = shader_clock(c.world);
        lit.shadow_map_size = visuals::shadow_map_size_of(c.world);
        for (const DrawList::LitCamera& view : list.lit) {
            const renderer::TargetHandle target = c.target_of(view.image);
            for (std::size_t i = 0; i < c.render.cameras.size(); ++i) {
                if (!(c.render.cameras[i].target == target)) continue;
                renderer::lit::LitCamera camera = view.light.camera;
                camera.camera = static_cast<std::uint32_t>(i);
                lit.cameras.push_back(camera);
                // One sun and sky for the scene: the first lit camera's.
                if (lit.directional.empty()) {
                    lit.directional.push_back(view.light.sun);
                    if (view.light.moon) lit.directional.push_back(*view.light.moon);
                    lit.ambient = view.light.ambient;
                    lit.points = list.points;
                }
                break;
            }
        }
    });
}

void SceneDrawPlugin::build(engine::App& app) const {
    app.init_resource<DrawList>();
    if (!app.is_added(renderer::hierarchy::HierarchyPlugin{}.name())) app.add_plugin(renderer::hierarchy::HierarchyPlugin{});
    engine::World* world = &app.world();
    // The renderer is made in pre-start-up; its stores outlive every system.
    capture::add_render_setup(app, [world](renderer::Renderer& r) {
        world->insert_resource(MeshAssets{&r.assets()});
        world->insert_resource(CompressedTextureCaps{r.device().limits().bc_compression,
                                                     renderer::gl::software_rasterizer(r.device().adapter_name())});
        world->insert_resource(DeviceLimitsSeen{r.device().limits()});
    });
    capture::add_extract(app, [](capture::ExtractContext& c) {
        const DrawList& list = c.world.resource<DrawList>();
        for (const auto& [cam, image] : list.cameras) {
            renderer::ExtractedCamera out = cam;
            out.target = c.target_of(image);
            if (const auto* images = c.world.get_resource<client::app::RenderImages>()) {
                if (const client::app::RenderImage* img = images->get(image)) {
                    out.width = img->width;
                    out.height = img->height;
                }
            }
            c.render.cameras.push_back(out);
        }
        c.render.meshes.insert(c.render.meshes.end(), list.meshes.begin(), list.meshes.end());
        // Without a Sun another feature may own the frame block.
        if (!list.frame.empty()) c.render.frame_uniforms = list.frame;
    });
    app.add_systems(engine::Last, engine::system("render::collect_draws", collect_draws));
}

}  // namespace client::render
