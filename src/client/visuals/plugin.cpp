#include "client/visuals/plugin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include <glm/gtc/matrix_transform.hpp>

#include "client/order/frame_order.hpp"
#include "client/visuals/light_setup.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/visuals/sky_view.hpp"
#include "client/visuals/sun.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/session.hpp"

namespace client::visuals {

std::optional<engine::Entity> game_camera(engine::World& w) {
    std::optional<engine::Entity> found;
    std::size_t n = 0;
    w.query<const ChunkViewer>().each([&](engine::Entity e, const ChunkViewer&) {
        found = e;
        ++n;
    });
    if (n != 1) return std::nullopt;
    return found;
}

namespace {

constexpr float PLANET_RADIUS = 6360000.0f;
constexpr std::string_view VIEW_SKY_SYSTEM = "client::visuals::update_view_sky";

float game_camera_height(engine::World& w) {
    const auto cam = game_camera(w);
    const Transform* t = cam ? w.get<Transform>(*cam) : nullptr;
    return t ? t->translation.y : -200.0f;
}

DirectionalLightC sun_light(const GraphicsSettings& p) {
    DirectionalLightC c;
    c.light.color = glm::vec3(1.0f);
    c.light.illuminance = DAYLIGHT_LUX;
    renderer::lit::DirectionalShadows shadows;
    shadows.cascades = {static_cast<std::uint32_t>(p.sun_cascades), 0.1f, 256.0f, p.sun_first_cascade, 0.2f};
    shadows.depth_bias = 0.02f;
    shadows.normal_bias = 1.8f;
    c.light.shadows = shadows;
    c.light.contact_shadows = p.contact_steps != 0;
    c.shadows = true;
    c.disk_size = SUN_DISK_SIZE;
    c.disk_intensity = 1.0f;
    return c;
}

DirectionalLightC moon_light(const GraphicsSettings& p) {
    DirectionalLightC c = sun_light(p);
    c.light.color = MOON_COLOUR;
    c.light.illuminance = MOONLIGHT_LUX;
    c.light.shadows->cascades.count = static_cast<std::uint32_t>(p.moon_cascades);
    c.light.contact_shadows = false;
    c.shadows = false;
    return c;
}

class SetupVisuals {
public:
    explicit SetupVisuals(GraphicsSettings profile) : profile_(std::move(profile)) {}
    void operator()(engine::World& w) {
        Transform ground;
        ground.translation = glm::vec3(0.0f, -PLANET_RADIUS, 0.0f);
        w.spawn(AtmosphereC{renderer::lit::Atmosphere::earth()}, ground);
        // The horizon skirt ring spawns here with the sky's far terrain.
        w.spawn(Moon{}, moon_light(profile_), Transform{}, Visibility{false});
        w.spawn(Sun{}, sun_light(profile_), Transform{}, Visibility{true});
    }

private:
    GraphicsSettings profile_;
};

void place_lights(engine::World& w) {
    const SunAngles& angles = w.resource<SunAngles>();
    const SunMoonPlacement p = place_sun_and_moon(angles.azimuth_deg, angles.elevation_deg);
    const auto apply = [](const LightPlacement& at, DirectionalLightC& light, Transform& t) {
        t.rotation = at.rotation;
        t.translation = at.translation;
        t.scale = glm::vec3(512.0f);
        light.light.direction = at.direction;
        if (light.shadows != at.shadows) light.shadows = at.shadows;
        if (light.disk_intensity != at.disk_intensity) light.disk_intensity = at.disk_intensity;
    };
    w.query<DirectionalLightC, Transform>().with<Sun>().each(
        [&](DirectionalLightC& l, Transform& t) { apply(p.sun, l, t); });
    w.query<DirectionalLightC, Transform, Visibility>().with<Moon>().each(
        [&](DirectionalLightC& l, Transform& t, Visibility& v) {
            apply(p.moon, l, t);
            if (v.visible != p.moon_visible) v.visible = p.moon_visible;
        });
}

void update_sky_lights(engine::World& w) {
    const float h = w.resource<SunAngles>().elevation_deg;
    bool sun_textured = false, moon_textured = false;
    w.query<const DirectionalLightTexture>().with<Sun>().each([&](const DirectionalLightTexture&) { sun_textured = true; });
    w.query<const DirectionalLightTexture>().with<Moon>().each([&](const DirectionalLightTexture&) { moon_textured = true; });
    const SkyLightBalance b =
        balance_sky_lights(sky_light_input(h, published_sky_cover(w), game_camera_height(w), sun_textured, moon_textured));
    w.query<DirectionalLightC>().with<Moon>().each([&](DirectionalLightC& l) { l.light.illuminance = b.moon_lux; });
    w.query<DirectionalLightC>().with<Sun>().each([&](DirectionalLightC& l) { l.light.illuminance = b.sun_lux; });
    const auto set = [](float& slot, float value) {
        if (slot != value) slot = value;
    };
    set(w.resource_mut<SunSkyShare>().value, b.sun_sky_share);
    set(w.resource_mut<SunLandShare>().value, b.sun_land_share);
    set(w.resource_mut<MoonLandShare>().value, b.moon_land_share);
    if (w.resource<AmbientLight>().brightness != b.ambient) w.resource_mut<AmbientLight>().brightness = b.ambient;
    if (w.resource<EnvironmentScale>().value != b.environment) w.resource_mut<EnvironmentScale>().value = b.environment;
}

void update_far_clip(engine::World& w) {
    const auto* granted = w.get_resource<game::mirror::GrantedRadius>();
    w.query<const CameraRange, const Transform, CameraVisuals>().each(
        [&](const CameraRange& range, const Transform& t, CameraVisuals& v) {
            const std::int32_t radius = granted && granted->value > 0 ? granted->value : range.radius;
            const float far = far_clip(radius, range.horizon_m, t.translation.y);
            if (v.projection.far != far) v.projection.far = far;
        });
}

bool any_enforced_switch_off(engine::World& w) {
    const auto* s = w.get_resource<FeatureSwitches>();
    return s && !(s->is_on(Feature::Water) && s->is_on(Feature::Shadows) && s->is_on(Feature::Ssao) &&
                  s->is_on(Feature::Occlusion));
}

void drop_shadows(engine::World& w) {
    if (w.resource<FeatureSwitches>().is_on(Feature::Shadows)) return;
    w.query<DirectionalLightC>().each([](DirectionalLightC& l) { l.shadows = false; });
}

renderer::CameraPose pose_of(const Transform& t) { return renderer::CameraPose{t.translation, t.rotation}; }

}  // namespace

bool contact_shadows_disabled(engine::World& w) {
    const auto* s = w.get_resource<FeatureSwitches>();
    return s && !(s->is_on(Feature::ContactShadows) && s->is_on(Feature::Contact));
}

void disable_contact_shadows(engine::World& w) {
    w.query<CameraVisuals>().each([](CameraVisuals& v) {
        if (v.contact_steps != 0) v.contact_steps = 0;
    });
    w.query<DirectionalLightC>().each([](DirectionalLightC& l) {
        if (l.light.contact_shadows) l.light.contact_shadows = false;
    });
}

void apply_eye_light(CameraMeter& target, const EyeLight& eye) {
    target.v = eye.sky_share;
    target.block_lux = eye.block_lux;
    const std::uint8_t top = std::max({eye.levels[0], eye.levels[1], eye.levels[2]});
    target.lit = std::min(static_cast<float>(top) / 12.0f, 1.0f);
    target.colour = eye.colour ? 1.0f : 0.0f;
    target.sealed = eye.sealed ? 1.0f : 0.0f;
}

std::string exposure_line(float ev, const CameraMeter& meter) {
    return fmt::format("exposure: EV100 {:.3f} for {}", ev, describe(meter));
}

void UpdateCameraExposure::operator()(engine::World& w) {
    const float h = w.resource<SunAngles>().elevation_deg;
    // The eye adapts in wall-clock seconds: the game clock is capped at a short step a frame, and
    // on a client drawing a frame a second it would take many times as long to settle as the
    // same view on a fast one, which at any moment shows a different exposure.
    const float dt = w.resource<engine::RealTime>().delta_secs();
    CameraMeter target;
    // The eye's sky share, block light and enclosure come from the light state once it
    // exists; the view rays with it. Until then the eye sees open sky.
    meter_sky_cover(target, published_sky_cover(w), game_camera_height(w));
    if (const auto* eye = w.get_resource<EyeLight>()) apply_eye_light(target, *eye);
    // Only rays cast measure what the eye looks at: a fan never cast (no sky light state, no
    // mirror) reads level 0 and would expose an open noon as a dark hall, and rays left from
    // an earlier view, with no camera now, would hold the eye adapted to that view's dark.
    if (const auto* view = w.get_resource<ViewSky>(); view != nullptr && view_rays_cast(w)) target.look = view_look(*view);
    float ev = 0.0f;
    if (w.has_resource<InstantSky>()) {
        meter_ = target;
        ev = sky_meter(h, meter_);
        if (!logged_ || std::abs(ev - last_logged_) >= 0.02f) {
            engine::log::info("client::visuals", "{}", exposure_line(ev, meter_));
            logged_ = true;
            last_logged_ = ev;
        }
    } else {
        // The eye opens adapted to what it first sees: easing from an arbitrary record would
        // hand every client its own start, and the light probe filtered meanwhile keeps it.
        meter_ = started_ ? ease_meter(meter_, target, dt) : target;
        ev = sky_meter(h, meter_);
    }
    started_ = true;
    const float sat = night_saturation(ev, meter_.colour);
    w.query<CameraVisuals>().each([&](CameraVisuals& v) {
        if (v.ev100 != ev) v.ev100 = ev;
        if (v.grading.midtones_saturation != sat) {
            v.grading.midtones_saturation = sat;
            v.grading.highlights_saturation = sat;
        }
    });
    const float scale = atmosphere_scale(meter_.v);
    w.query<const AtmosphereC, Transform>().each([&](const AtmosphereC& a, Transform& t) {
        Transform next;
        next.scale = glm::vec3(scale);
        next.translation = glm::vec3(0.0f, -a.atmosphere.bottom_radius * scale, 0.0f);
        if (!(t == next)) t = next;
    });
}

void FeaturesPlugin::build(engine::App& app) const {
    // Water meshes, ambient occlusion and occlusion culling join this group with their features.
    app.add_systems(engine::PostUpdate, engine::system("client::features::drop_shadows", drop_shadows).run_if(any_enforced_switch_off));
}

void VisualsPlugin::build(engine::App& app) const {
    app.insert_resource(SunSkyShare{1.0f});
    if (!app.world().has_resource<ViewSky>()) app.insert_resource(ViewSky{});
    app.add_systems(engine::PostUpdate, engine::system("client::visuals::update_far_clip", update_far_clip));
    // Clouds and the skirt material come with the program's assembly and its sky plugins.
    app.add_plugin(FeaturesPlugin{});
    // Light set-up, half-resolution ambient occlusion, foliage, marks, stars, shafts and light
    // pools join here in that order; the stars are the game's sky plugins (the program's assembly).
    app.add_plugin(LivePlugin{profile});
    app.add_plugin(LightSetupPlugin{profile});
    app.add_systems(engine::PostUpdate, engine::system("client::visuals::disable_contact_shadows", disable_contact_shadows)
                                            .run_if(contact_shadows_disabled));
    app.insert_resource(DirectionalShadowMapSize{profile.sun_map_size});
    app.insert_resource(AmbientLight{glm::vec3(1.0f), 0.0f});
    app.insert_resource(SunAngles{150.0f, 30.0f});
    app.insert_resource(SunLandShare{1.0f});
    app.insert_resource(MoonLandShare{1.0f});
    app.insert_resource(EnvironmentScale{1.0f});
    app.insert_resource(PointLightPoolSize{profile.point_lights});
    app.add_systems(engine::Startup, engine::system(std::string(frame_order::SETUP_VISUALS), SetupVisuals{profile}));
    app.add_systems(engine::Update,
                    engine::system(std::string(frame_order::PLACE_SUN_AND_MOON), place_lights).run_if(engine::resource_changed<SunAngles>()));
    app.add_systems(engine::Update, engine::system(std::string(frame_order::UPDATE_SKY_LIGHTS), update_sky_lights));
    // The view rays first, so each frame's exposure sees that frame's rays.
    app.add_systems(engine::Update, engine::system(std::string(VIEW_SKY_SYSTEM), update_view_sky));
    app.add_systems(engine::Update,
                    engine::system("client::visuals::update_camera_exposure", UpdateCameraExposure{}).after(VIEW_SKY_SYSTEM));
    // The overcast atmosphere, keeping the sky on the camera and the material light come with the
    // sky plugins of the program's assembly.
}

std::uint32_t shadow_map_size_of(const engine::World& w) {
    const auto* size = w.get_resource<DirectionalShadowMapSize>();
    return size == nullptr ? 0u : static_cast<std::uint32_t>(std::min<std::uint64_t>(size->size, UINT32_MAX));
}

bool extract_visuals(engine::World& w, renderer::RenderWorld& rw, renderer::lit::LitWorld& lit, std::uint32_t width,
                     std::uint32_t height) {
    const auto cam = game_camera(w);
    if (!cam) return false;
    const Transform* t = w.get<Transform>(*cam);
    const CameraVisuals* v = w.get<CameraVisuals>(*cam);
    if (!t || !v) return false;
    renderer::ExtractedCamera ec;
    ec.pose = pose_of(*t);
    ec.projection = v->projection;
    ec.width = width;
    ec.height = height;
    const std::uint32_t index = static_cast<std::uint32_t>(rw.cameras.size());
    rw.cameras.push_back(ec);

    renderer::lit::LitCamera lc;
    lc.camera = index;
    lc.ev100 = v->ev100;
    w.query<const AtmosphereC, const Transform>().each([&](const AtmosphereC& a, const Transform& at) {
        renderer::lit::Atmosphere atmosphere = a.atmosphere;
        // The renderer places the atmosphere by its ground point; the entity holds the planet's centre.
        const glm::vec3 ground = at.translation + glm::vec3(0.0f, atmosphere.bottom_radius * at.scale.y, 0.0f);
        atmosphere.transform = glm::scale(glm::translate(glm::mat4(1.0f), ground), at.scale);
        lc.atmosphere = atmosphere;
    });
    if (lc.atmosphere) {
        renderer::lit::EnvironmentLight env;
        env.intensity = w.resource<EnvironmentScale>().value;
        if (const auto* map = w.get<SkyEnvMap>(*cam)) env.size = map->size;
        lc.environment = env;
    }
    apply_camera_effects(*v, w.get_mut<TaaHistoryReset>(*cam), lc);
    lc.tonemap = renderer::lit::Tonemap{v->grading, v->deband};
    lit.cameras.push_back(lc);
    // The shaders' clock (flicker, ripples, swaying blades), wrapped as the materials that keep
    // time stamps against it wrap it.
    if (const auto* time = w.get_resource<engine::Time>()) lit.time = static_cast<float>(std::fmod(time->elapsed_secs(), 3600.0));

    // The sun first: the renderer lights with the first two.
    const auto add_light = [&](engine::Entity e, const DirectionalLightC& l, const Visibility* vis) {
        renderer::lit::DirectionalLight d = l.light;
        if (!l.shadows) d.shadows.reset();
        const auto* mask = w.get<DirectionalLightTexture>(e);
        const auto* at = w.get<Transform>(e);
        if (mask && at) d.mask = renderer::lit::LightMask{mask->image, at->scale.x};
        d.disk_radius = (vis == nullptr || vis->visible) && l.disk_intensity > 0.0f ? l.disk_size * 0.5f : 0.0f;
        d.disk_intensity = l.disk_intensity;
        lit.directional.push_back(d);
    };
    w.query<const DirectionalLightC>().with<Sun>().each([&](engine::Entity e, const DirectionalLightC& l) {
        add_light(e, l, w.get<Visibility>(e));
    });
    w.query<const DirectionalLightC>().with<Moon>().each([&](engine::Entity e, const DirectionalLightC& l) {
        const Visibility* vis = w.get<Visibility>(e);
        if (vis && !vis->visible) return;
        add_light(e, l, vis);
    });
    w.query<const PointLightC, const Transform>().each([&](engine::Entity e, const PointLightC& p, const Transform& at) {
        if (const Visibility* vis = w.get<Visibility>(e); vis && !vis->visible) return;
        renderer::lit::PointLight light = p.light;
        light.position = at.translation;
        lit.points.push_back(light);
    });
    const AmbientLight& ambient = w.resource<AmbientLight>();
    lit.ambient = ambient.colour * ambient.brightness;
    lit.shadow_map_size = shadow_map_size_of(w);
    return true;
}

}  // namespace client::visuals
