#include "client/clouds/shadow.hpp"

#include <vector>

#include "client/clouds/plugin.hpp"
#include "client/clouds/render_records.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/visuals/sun.hpp"

namespace client::clouds {

namespace {

std::optional<float> share_of(const float* v) { return v ? std::optional<float>(*v) : std::nullopt; }

ShadowLight key_light(engine::World& w) {
    const visuals::SunAngles& sun = w.resource<visuals::SunAngles>();
    const auto* s = w.get_resource<visuals::SunLandShare>();
    const auto* m = w.get_resource<visuals::MoonLandShare>();
    return {sun.azimuth_deg, sun.elevation_deg, share_of(s ? &s->value : nullptr), share_of(m ? &m->value : nullptr)};
}

renderer::TextureData shadow_texels(std::uint32_t size, std::array<std::uint8_t, 4> texel) {
    renderer::TextureData data;
    data.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba8, size, size, 1, 1};
    std::vector<std::uint8_t> bytes(std::size_t{size} * size * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) std::copy(texel.begin(), texel.end(), bytes.begin() + i);
    data.uploads.push_back({0, 0, std::move(bytes)});
    // The shadow pass writes it on the GPU; the main world keeps no copy.
    data.render_only = true;
    return data;
}

}  // namespace

void create_cloud_shadow_image(engine::World& w) {
    auto* images = w.get_resource_mut<CloudImages>();
    if (!images || w.has_resource<CloudShadow>() || images->values.shadow_resolution == 0) return;
    renderer::RenderAssets* assets = w.resource<render::MeshAssets>().assets;
    if (assets == nullptr) return;
    assets->drop_texture(images->shadow);
    images->shadow = assets->add_texture(shadow_texels(images->values.shadow_resolution, {255, 255, 255, 0}));
    w.commands().insert_resource(CloudShadow{});
}

void update_shadow_basis(engine::World& w) {
    if (!w.has_resource<CloudShadow>()) return;
    std::optional<glm::vec3> camera;
    int cameras = 0;
    w.query<const visuals::ChunkViewer, const visuals::Transform>().each(
        [&](const visuals::ChunkViewer&, const visuals::Transform& t) {
            camera = t.translation;
            ++cameras;
        });
    // Without exactly one camera the last frame's record stands, slice included.
    if (cameras != 1) return;
    auto& counter = w.resource_mut<ShadowSliceCounter>();
    const CloudShadow s = shadow_basis(key_light(w), *camera, counter.frames % 8u);
    ++counter.frames;
    if (!(w.resource<CloudShadow>() == s)) w.resource_mut<CloudShadow>() = s;
}

void fill_flat_cloud_shadow(engine::World& w) {
    const auto* images = w.get_resource<CloudImages>();
    if (w.has_resource<CloudShadow>() || !images) return;
    const ShadowLight light = key_light(w);
    const bool moon = light.elevation_deg <= -1.0f;
    const std::uint8_t byte = flat_shadow_byte((moon ? light.moon_land_share : light.sun_land_share).value_or(1.0f));
    auto& last = w.resource_mut<FlatShadowWrite>();
    if (last.image == images->shadow && last.byte == byte) return;
    renderer::RenderAssets* assets = w.resource<render::MeshAssets>().assets;
    if (assets == nullptr || assets->texture(images->shadow) == nullptr) return;
    if (!assets->set_texture(images->shadow, shadow_texels(1, {byte, 255, 255, 0}))) return;
    last = {images->shadow, byte};
}

void ShadowPlugin::build(engine::App& app) const {
    using engine::system;
    app.insert_resource(ShadowSliceCounter{});
    app.insert_resource(FlatShadowWrite{});
    app.add_systems(engine::Update, engine::chain(system("client::clouds::create_cloud_shadow_image", create_cloud_shadow_image),
                                                  system("client::clouds::update_shadow_basis", update_shadow_basis),
                                                  system("client::clouds::fill_flat_cloud_shadow", fill_flat_cloud_shadow))
                                        .in_set(CLOUD_SYSTEMS));
}

}  // namespace client::clouds
