/*
 * Sets up the stars, fades them and the moon's disk with the sun's elevation and the cloud cover,
 * and adds the other sky plugins. One hidden star entity is spawned at start-up with its own mesh
 * and material; Update systems then set its brightness and visibility and move it with the viewer.
 * Its uniform is held twice, in StarField and in the material's bytes, and the StarField copy
 * decides when the bytes are rewritten. Night vision is separate and patches a single float of the
 * chunk material in PostUpdate.
 */
#include "client/sky/night_plugin.hpp"

#include <cstring>
#include <limits>
#include <optional>

#include "client/admin/panel.hpp"
#include "client/app/render_hooks.hpp"
#include "client/clouds/cover.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/draw.hpp"
#include "client/sky/material_light.hpp"
#include "client/sky/outline.hpp"
#include "client/sky/overcast.hpp"
#include "client/sky/shafts.hpp"
#include "client/sky/skirt.hpp"
#include "client/sky/skirt_composite.hpp"
#include "client/sky/stars.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/stages.hpp"
#include "game/client_net/config.hpp"
#include "game/mirror/water_column.hpp"
#include "renderer/renderer.hpp"

namespace client::sky {
namespace {

// The stars add their light to what is already drawn and leave the depth buffer alone. Culling is
// off because the eye sits inside the field.
renderer::PipelineDesc stars_pipeline() {
    renderer::PipelineDesc d;
    d.vertex = "sky/stars.vert";
    d.fragment = "sky/stars.frag";
    d.state.blend = renderer::BlendMode::Additive;
    d.state.cull = renderer::CullMode::None;
    d.state.depth_write = false;
    d.depth_fragment.clear();
    return d;
}

// The star vector is the material's whole uniform block, 16 bytes.
std::vector<std::uint8_t> star_bytes(const glm::vec4& star) {
    std::vector<std::uint8_t> out(16);
    std::memcpy(out.data(), &star[0], 16);
    return out;
}

class SpawnStarField {
public:
    explicit SpawnStarField(std::optional<std::uint16_t> horizon_m) : horizon_m_(horizon_m) {}
    void operator()(engine::World& w) const {
        // The joined horizon as it is, 0 too: the camera's far plane comes in with it, and a
        // sphere sized for another horizon would lie beyond it.
        std::uint16_t horizon = horizon_m_.value_or(DEFAULT_HORIZON_M);
        // The plugin's own horizon comes first, then the network configuration's, then the
        // default. A configured 0 is kept and does not fall back to 4096.
        if (const auto* net = w.get_resource<game::client_net::ClientNetConfig>(); !horizon_m_ && net)
            horizon = net->lod_horizon_m;
        const auto* stores = w.get_resource<render::MeshAssets>();
        // Without a renderer nothing draws the sky.
        if (stores == nullptr || stores->assets == nullptr) return;
        renderer::RenderAssets& assets = *stores->assets;
        const renderer::MeshId mesh = assets.add_mesh(build_star_mesh(generate_stars(), star_sphere_radius(horizon)));
        StarField field;
        renderer::Material m;
        m.pipeline = STARS_PIPELINE;
        m.phase = renderer::Phase::Transparent;
        // Field and material start from the same value, so the comparison in update_star_field
        // holds from the first frame.
        m.uniforms = star_bytes(field.star);
        field.material = assets.add_material(std::move(m));
        // The field starts hidden and is shown once update_star_field finds a positive brightness.
        // A draw order of minus infinity lies below every finite one.
        w.spawn(field, render::MeshDraw{mesh, field.material}, visuals::Transform{}, visuals::Visibility{false},
                render::NoShadow{}, render::DrawOrder{-std::numeric_limits<float>::infinity()});
    }

private:
    static constexpr std::uint16_t DEFAULT_HORIZON_M = 4096;
    std::optional<std::uint16_t> horizon_m_;
};

// A missing cover is passed on as no value rather than as 0, so cloud_fade can tell an absent
// cloud layer from a clear sky.
float night_cloud_fade(engine::World& w) {
    const auto* cover = w.get_resource<clouds::CloudCover>();
    return cloud_fade(cover ? std::optional(cover->cover) : std::nullopt, w.has_resource<CloudOverride>());
}

void update_star_field(engine::World& w) {
    const float elevation = w.resource<visuals::SunAngles>().elevation_deg;
    // Stays empty without a game camera, and the stars are then worked out with no eye height and
    // as if above water.
    std::optional<float> height;
    bool under_water = false;
    if (const auto cam = visuals::game_camera(w))
        if (const auto* t = w.get<visuals::Transform>(*cam)) {
            height = t->translation.y;
            const auto* mirror = w.get_resource<game::mirror::ClientWorld>();
            under_water = mirror != nullptr && game::mirror::water_column_at(*mirror, t->translation).has_value();
        }
    const glm::vec4 star = star_uniform(elevation, night_cloud_fade(w), height);
    auto* stores = w.get_resource<render::MeshAssets>();
    w.query<StarField, visuals::Visibility>().each([&](StarField& field, visuals::Visibility& v) {
        // The field is added after the water is drawn and the water writes no depth, so from
        // under water it would shine through the surface's mirror and the whole column; the
        // surface seen from below draws its own sky.
        const bool visible = star.x > 0.0f && !under_water;
        // Visibility is settled before the early return below, because the camera can dive or
        // surface while the star value stays the same.
        if (v.visible != visible) v.visible = visible;
        if (field.star == star) return;
        field.star = star;
        if (stores && stores->assets)
            if (renderer::Material* m = stores->assets->edit_material(field.material)) m->uniforms = star_bytes(star);
    });
}

void update_moon_disk(engine::World& w) {
    // This uses the same cloud fade as the stars, so both follow one cover value and one override.
    const float intensity = moon_disk_intensity(w.resource<visuals::SunAngles>().elevation_deg, night_cloud_fade(w));
    w.query<visuals::DirectionalLightC>().with<visuals::Moon>().each([&](visuals::DirectionalLightC& l) {
        if (l.disk_intensity != intensity) l.disk_intensity = intensity;
    });
}

// The field surrounds the eye wherever it goes, and the skirt lies under it at height 0.
void keep_sky_on_camera(engine::World& w) {
    std::size_t cameras = 0;
    glm::vec3 at(0.0f);
    // The filters keep the viewer query apart from the two below that hand out writable
    // transforms, and keep those two apart from each other.
    w.query<const visuals::ChunkViewer, const visuals::Transform>().without<HorizonSkirt>().without<StarField>().each(
        [&](const visuals::ChunkViewer&, const visuals::Transform& t) {
            ++cameras;
            at = t.translation;
        });
    // With no viewer, or with several, there is no single eye to follow and everything stays where
    // it was.
    if (cameras != 1) return;
    // Each follower moves only while it is the one of its kind.
    std::size_t skirts = 0, fields = 0;
    // These pointers outlive their queries, which holds because nothing is spawned or removed
    // before they are used. Each is read only when its count is exactly 1, so it is never null
    // there.
    visuals::Transform* skirt = nullptr;
    visuals::Transform* field = nullptr;
    w.query<visuals::Transform>().with<HorizonSkirt>().without<StarField>().each([&](visuals::Transform& t) {
        ++skirts;
        skirt = &t;
    });
    w.query<visuals::Transform>().with<StarField>().without<HorizonSkirt>().each([&](visuals::Transform& t) {
        ++fields;
        field = &t;
    });
    // For a camera at (10, 50, -3) the skirt goes to (10, 0, -3) and the field to (10, 50, -3).
    if (skirts == 1) skirt->translation = glm::vec3(at.x, 0.0f, at.z);
    if (fields == 1) field->translation = at;
}

// The administrator's night vision raises one light parameter of the block material.
void apply_night_vision(engine::World& w) {
    const auto* vision = w.get_resource<admin::NightVision>();
    const auto* handle = w.get_resource<render::ChunkMaterial>();
    const auto* stores = w.get_resource<render::MeshAssets>();
    if (!vision || !handle || !stores || !stores->assets) return;
    const renderer::Material* m = stores->assets->material(handle->handle);
    constexpr std::size_t AID_X = render::chunk_block::LIGHT_PARAMS + 800;
    // The block must reach past the four bytes that are read and written below.
    if (m == nullptr || m->uniforms.size() < AID_X + 4) return;
    const float target = vision->on ? 0.15f : 0.0f;
    float now = 0.0f;
    std::memcpy(&now, m->uniforms.data() + AID_X, 4);
    // The exact comparison works because the value written is one of two constants. The material
    // is therefore edited when the switch turns, not every frame.
    if (now == target) return;
    std::memcpy(stores->assets->edit_material(handle->handle)->uniforms.data() + AID_X, &target, 4);
}

}  // namespace

void StarsPlugin::build(engine::App& app) const {
    // The material refers to the pipeline by name, so the pipeline is registered under that same
    // name here.
    app::add_render_setup(app, [](renderer::Renderer& r) { r.pipelines().add(STARS_PIPELINE, stars_pipeline()); });
    app.add_systems(engine::Startup, engine::system("client::sky::spawn_star_field", SpawnStarField{horizon_m}));
    // Ordered after the sun and moon are placed, so the fade follows this frame's elevation.
    app.add_systems(engine::Update, engine::system("client::sky::update_moon_disk", update_moon_disk)
                                        .after_if_present(frame_order::PLACE_SUN_AND_MOON));
    app.add_systems(engine::Update, engine::system("client::sky::update_star_field", update_star_field));
    app.add_systems(engine::Update, engine::system("client::sky::keep_sky_on_camera", keep_sky_on_camera));
}

void add_sky_plugins(engine::App& app) {
    app.add_plugin(StarsPlugin{});
    // The graphics record the run joined with: its view radius and far-terrain horizon.
    visuals::GraphicsSettings joined;
    // The values are copied into the plugins here, so LiveVisuals has to be in the world before
    // this call. Otherwise the default settings are used.
    if (const auto* live = app.world().get_resource<visuals::LiveVisuals>()) joined = live->join;
    app.add_plugin(SkirtPlugin{joined.view_radius});
    app.add_plugin(SkirtCompositePlugin{});
    app.add_plugin(MaterialLightPlugin{joined.view_radius, joined.horizon_m, joined.ssao_flat});
    app.add_plugin(OvercastPlugin{});
    app.add_plugin(ShaftsPlugin{joined.shafts});
    app.add_plugin(OutlinePlugin{});
    // PostUpdate comes after the material light's writes in Update. Both edit the chunk material,
    // but at different offsets.
    app.add_systems(engine::PostUpdate, engine::system("client::sky::apply_night_vision", apply_night_vision));
}

}  // namespace client::sky
