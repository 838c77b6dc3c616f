/*
 * Works out the fog, the light on level ground and the sky cube of the terrain's materials and
 * writes them into the materials' uniform bytes and texture list. Two systems gather the same
 * Inputs from different sources: one from directional light entities with the sun's angles and
 * land shares, the other from a single render::Sun. Both hand over to write_instances, which
 * compares with what each material holds before editing it. ChunkMaterialState, where it exists,
 * keeps a second record of the written values and is updated along with the bytes. The
 * flat-surface occlusion takes its own path, at start-up and on later changes of LiveVisuals, and
 * reaches the chunk material alone.
 */
#include "client/sky/material_light.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/visuals/sun.hpp"
#include "engine/fatal.hpp"
#include "engine/stages.hpp"
#include "game/mirror/session.hpp"
#include "renderer/binding_layout.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::sky {

// Adds up what each light leaves on a level white surface after its way through the air. At 30
// degrees s is 0.5 and m about 1.99, so t is roughly (0.89, 0.77, 0.58): a low light arrives
// dimmer and redder. An empty span gives black.
glm::vec3 ground_light(std::span<const GroundLightSource> lights) {
    constexpr float DEG = 0.017453292f;
    constexpr float PI = 3.14159265f;
    glm::vec3 sum(0.0f);
    for (const GroundLightSource& l : lights) {
        const float s = std::sin(l.elevation_deg * DEG);
        // A light on or under the horizon adds nothing. Skipping it also keeps the power below off
        // a negative base, which would give NaN for elevations under about -6.08 degrees.
        if (s <= 0.0f) continue;
        // Kasten and Young's air mass, and a per-channel extinction through it.
        const float m = 1.0f / (s + 0.50572f * std::pow(l.elevation_deg + 6.07995f, -1.6364f));
        const glm::vec3 t(std::exp(-0.058f * m), std::exp(-0.131f * m), std::exp(-0.271f * m));
        // The sine spreads the beam over level ground, and dividing by pi turns the illuminance
        // into the radiance of a white diffuse surface.
        sum += l.illuminance * l.share * l.colour * t * s / PI;
    }
    return sum;
}

// With a radius of 12 the chunk term is 9.75 * 32 = 312, so a horizon of 4096 wins and a horizon
// of 0 leaves 312. A radius under 2.25 makes the chunk term negative, and the unsigned horizon
// then keeps the result at 0 or more.
float fog_distance(std::uint32_t view_radius, std::uint16_t horizon_m) {
    return std::max((static_cast<float>(view_radius) - 2.25f) * 32.0f, static_cast<float>(horizon_m));
}

// The tolerance comes from the largest component of both vectors, so a dim channel is judged by
// the brightest one. From (100, 50, 10, 0) to (100.5, 50, 10.9, 0) it is 1.005 and no difference
// exceeds it, so nothing counts as changed. Two zero vectors compare as unchanged because the test
// is strict.
bool ground_light_changed(const glm::vec4& old, const glm::vec4& now) {
    const glm::vec4 top = glm::max(old, now);
    const float tolerance = 0.01f * std::max(std::max(top.x, top.y), std::max(top.z, top.w));
    const glm::vec4 d = glm::abs(old - now);
    return d.x > tolerance || d.y > tolerance || d.z > tolerance || d.w > tolerance;
}

namespace {

// What one run wants both materials to hold. An empty sky stands for the fallback cube, which is
// looked up only when a material is updated.
struct Inputs {
    glm::vec4 fog;
    glm::vec4 ground_sun;
    std::optional<renderer::TextureId> sky;
};

// The texture a material binds at the sky cube's binding, if it has that binding.
template <typename M>
auto* sky_texture(M& m, const std::optional<std::uint32_t>& point) {
    // The pointer type follows M, so one template serves the read-only comparison and the later
    // edit. Null means there is no binding point or no texture at it.
    decltype(&m.textures.front()) found = nullptr;
    if (!point) return found;
    // The loop runs to the end, so the last texture at the unit is the one returned.
    for (auto& t : m.textures)
        if (t.unit == *point) found = &t;
    return found;
}

// The uniforms are plain bytes, so the vector is copied out rather than reached through a cast
// pointer. A block too short for the offset reads as zero.
glm::vec4 read_vec4(const renderer::Material& m, std::size_t offset) {
    glm::vec4 v(0.0f);
    if (m.uniforms.size() >= offset + 16) std::memcpy(&v[0], m.uniforms.data() + offset, 16);
    return v;
}

void write_vec4(renderer::Material& m, std::size_t offset, const glm::vec4& v) {
    if (m.uniforms.size() >= offset + 16) std::memcpy(m.uniforms.data() + offset, &v[0], 16);
}

// Writes one instance when its values differ enough; the state record follows what the
// material holds. The sky cube goes in at its binding (the fallback cube when there is none).
void update_instance(renderer::RenderAssets& assets, renderer::MaterialId id, render::ChunkExt* held,
                     const render::ChunkMaterialState* state, const Inputs& in) {
    const renderer::Material* m = assets.material(id);
    if (m == nullptr) return;
    // Without the state record there is no binding point, so the cube stays untouched and just the
    // two vectors are kept up to date.
    const std::optional<std::uint32_t> point =
        state ? renderer::binding_point(state->bindings, render::chunk_bindings::SKY, renderer::BindingKind::Texture)
              : std::nullopt;
    const renderer::TextureId sky = state ? in.sky.value_or(state->fallbacks.cube) : renderer::TextureId{};
    const renderer::MaterialTexture* bound = sky_texture(*m, point);
    // A material with no texture at the sky binding counts as up to date, or it would be edited on
    // every run.
    const bool sky_same = bound == nullptr || bound->texture == sky;
    // The comparison is with the material's own bytes, not last frame's input. A slow sunrise
    // therefore adds up against the last written value and is written once the sum passes the
    // tolerance.
    if (sky_same && read_vec4(*m, render::chunk_block::FOG) == in.fog &&
        !ground_light_changed(read_vec4(*m, render::chunk_block::GROUND_SUN), in.ground_sun))
        return;
    renderer::Material* edit = assets.edit_material(id);
    if (edit == nullptr) engine::fatal("checked above");
    // Once one value differs they are all written, so a ground light still within tolerance is
    // brought up to date by a fog change too.
    write_vec4(*edit, render::chunk_block::FOG, in.fog);
    write_vec4(*edit, render::chunk_block::GROUND_SUN, in.ground_sun);
    if (held != nullptr) {
        held->fog = in.fog;
        held->ground_sun = in.ground_sun;
    }
    // The texture is looked up again because the first pointer came from the read-only material.
    // The record keeps the optional itself, so an absent cube stays distinct from the fallback
    // that was bound for it.
    if (renderer::MaterialTexture* t = sky_texture(*edit, point)) {
        t->texture = sky;
        if (held != nullptr) held->sky = in.sky;
    }
}

// The fog record of the terrain's two materials: the haze beyond the streamed ground and the
// water column the game camera stands in (depth and surface; zero in the air).
glm::vec4 fog_of(engine::World& w, std::uint32_t radius, std::uint16_t horizon, const visuals::Transform* eye) {
    // A granted radius takes precedence over the configured one. With 8 granted and a horizon of 0
    // the fog distance is 5.75 * 32 = 184, whatever radius the plugin was given.
    const auto* granted = w.get_resource<game::mirror::GrantedRadius>();
    const float d = fog_distance(granted ? granted->value : radius, horizon);
    glm::vec2 water(0.0f);
    // This needs both the mirrored world and a camera. A column from 4 up to 10 gives (6, 10).
    if (const auto* world = w.get_resource<game::mirror::ClientWorld>(); world && eye)
        if (const auto column = water_column_at(*world, eye->translation)) water = {column->surface - column->bottom, column->surface};
    return glm::vec4(FOG_DENSITY, d, water.x, water.y);
}

// Null when there is no game camera or it has no Transform. The pointer leads into the world's own
// storage, so callers use it within a single run and don't keep it.
const visuals::Transform* game_eye(engine::World& w) {
    const auto cam = visuals::game_camera(w);
    return cam ? w.get<visuals::Transform>(*cam) : nullptr;
}

// Both instances: the chunks' material and, when there is one, the water's.
void write_instances(engine::World& w, const Inputs& in) {
    const auto* handle = w.get_resource<render::ChunkMaterial>();
    auto* stores = w.get_resource_mut<render::MeshAssets>();
    if (!handle || !stores || !stores->assets) return;
    auto* state = w.get_resource_mut<render::ChunkMaterialState>();
    // Both materials share the state's bindings and fallbacks, but each has its own record in it,
    // block here and water below.
    update_instance(*stores->assets, handle->handle, state ? &state->block : nullptr, state, in);
    if (const auto* water_material = w.get_resource<render::WaterMaterial>())
        update_instance(*stores->assets, water_material->handle, state ? &state->water : nullptr, state, in);
}

class UpdateMaterialLight {
public:
    UpdateMaterialLight(std::uint32_t radius, std::uint16_t horizon) : radius_(radius), horizon_(horizon) {}

    void operator()(engine::World& w) const {
        const auto* angles = w.get_resource<visuals::SunAngles>();
        const auto* sun_share = w.get_resource<visuals::SunLandShare>();
        const auto* moon_share = w.get_resource<visuals::MoonLandShare>();
        // Nothing is written until the angles and both shares exist, so the materials keep their
        // earlier values until then.
        if (!angles || !sun_share || !moon_share) return;
        const visuals::Transform* eye = game_eye(w);

        std::vector<GroundLightSource> lights;
        w.query<const visuals::DirectionalLightC>().each([&](engine::Entity e, const visuals::DirectionalLightC& l) {
            // A light without the Moon marker is taken as the sun. Since the moon's elevation is
            // the negated one, a sun at 10 degrees puts the moon at -10 and ground_light drops it.
            const bool moon = w.get<visuals::Moon>(e) != nullptr;
            lights.push_back({moon ? -angles->elevation_deg : angles->elevation_deg,
                              moon ? moon_share->value : sun_share->value, l.light.illuminance, l.light.color});
        });
        // The game camera's own environment cube, once the lit renderer has made it.
        std::optional<renderer::TextureId> sky;
        // The source is asked on every run, so a cube made later is picked up without further
        // notice. Until then, or without a camera, the fallback cube is bound.
        if (const auto* source = w.get_resource<SkyCubeSource>(); source && source->asset && eye) sky = source->asset();
        write_instances(w, {fog_of(w, radius_, horizon_, eye), glm::vec4(ground_light(lights), 0.0f), sky});
    }

private:
    std::uint32_t radius_;
    std::uint16_t horizon_;
};

// The same record under the one sun (and the moon opposite it) that render::Sun places.
class UpdateSunMaterialLight {
public:
    UpdateSunMaterialLight(std::uint32_t radius, std::uint16_t horizon) : radius_(radius), horizon_(horizon) {}

    void operator()(engine::World& w) const {
        const auto* sun = w.get_resource<render::Sun>();
        if (!sun) return;
        const visuals::Transform* eye = game_eye(w);
        const render::LitSceneLight lit =
            render::lit_scene_light(*sun, render::LitView{}, eye ? eye->translation.y : 0.0f, render::scene_sky(w));
        // The y of a unit vector is the sine of its elevation: towards (0, 1, 1) gives 0.707 and
        // so 45 degrees. The clamp stops rounding just past 1 from making asin return NaN.
        const float elevation = glm::degrees(std::asin(std::clamp(glm::normalize(sun->towards).y, -1.0f, 1.0f)));
        std::vector<GroundLightSource> lights{{elevation, lit.sun_land_share, lit.sun.illuminance, lit.sun.color}};
        if (lit.moon) lights.push_back({-elevation, lit.moon_land_share, lit.moon->illuminance, lit.moon->color});
        // This path has no sky cube to offer, so the materials get the fallback.
        write_instances(w, {fog_of(w, radius_, horizon_, eye), glm::vec4(ground_light(lights), 0.0f), std::nullopt});
    }

private:
    std::uint32_t radius_;
    std::uint16_t horizon_;
};

// The flat-surface occlusion into the block instance: the plugin's value at start, the record's
// whenever a preset is applied while playing. `always` false leaves an equal value unmarked.
void put_ssao_flat(engine::World& w, float record_value, bool always) {
    // With the ssao part on, the value is 1.0 and the record's own is ignored, both at start-up
    // and on later changes.
    const float value = visuals::parts_of(w).ssao ? 1.0f : record_value;
    const auto* handle = w.get_resource<render::ChunkMaterial>();
    auto* stores = w.get_resource_mut<render::MeshAssets>();
    if (!handle || !stores || !stores->assets) return;
    const renderer::Material* now = stores->assets->material(handle->handle);
    // The size check covers the read and the write below, which use the same four bytes.
    if (now == nullptr || now->uniforms.size() < render::chunk_block::SSAO_FLAT + 4) return;
    float held = 0.0f;
    std::memcpy(&held, now->uniforms.data() + render::chunk_block::SSAO_FLAT, 4);
    if (!always && held == value) return;
    renderer::Material* m = stores->assets->edit_material(handle->handle);
    std::memcpy(m->uniforms.data() + render::chunk_block::SSAO_FLAT, &value, 4);
    if (auto* state = w.get_resource_mut<render::ChunkMaterialState>()) state->block.ssao_flat = value;
}

class ApplySsaoFlat {
public:
    explicit ApplySsaoFlat(float value) : value_(value) {}
    void operator()(engine::World& w) const { put_ssao_flat(w, value_, true); }

private:
    float value_;
};

void follow_ssao_flat(engine::World& w) {
    const auto* live = w.get_resource<visuals::LiveVisuals>();
    // The frame that adds the resource is passed over, because the start value is written by
    // ApplySsaoFlat.
    if (live == nullptr || !w.resource_changed<visuals::LiveVisuals>() || w.resource_added<visuals::LiveVisuals>()) return;
    put_ssao_flat(w, live->live.ssao_flat, false);
}

}  // namespace

void MaterialLightPlugin::build(engine::App& app) const {
    engine::World* world = &app.world();
    // The renderer is made before start-up and outlives every system.
    app::add_lit_setup(app, [world](renderer::Renderer&, renderer::lit::LitRenderer& lit) {
        // The cube is fetched at each call rather than here, since it may not have been made yet
        // during set-up.
        world->insert_resource(SkyCubeSource{[&lit] { return lit.sky_cube_asset(); }});
    });
    app.add_systems(engine::Startup, engine::system("client::sky::apply_ssao_flat", ApplySsaoFlat{ssao_flat}));
    app.add_systems(engine::First, engine::system("client::sky::follow_ssao_flat", follow_ssao_flat));
    // Running after the sky lights' update lets the system read this frame's light values instead
    // of the previous frame's.
    app.add_systems(engine::Update, engine::system("client::sky::update_material_light", UpdateMaterialLight{view_radius, horizon_m})
                                        .after_if_present(frame_order::UPDATE_SKY_LIGHTS));
}

void SunMaterialLightPlugin::build(engine::App& app) const {
    app.add_systems(engine::Update, engine::system("client::sky::update_sun_material_light", UpdateSunMaterialLight{view_radius, horizon_m}));
}

}  // namespace client::sky
