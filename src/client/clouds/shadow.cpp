/*
 * Keeps the cloud shadow map's image, its per-frame basis and its bindings in step with the sky
 * and the camera. The presence of the CloudShadow resource splits the work: once the full-size
 * image exists, update_shadow_basis refreshes the record, and without it fill_flat_cloud_shadow
 * keeps a single texel at the key light's share. CloudImages holds the texture id that the steps
 * share. attach_cloud_shadow comes last and hands that id to the lights, the lit scene and the
 * chunk materials.
 */
#include "client/clouds/shadow.hpp"

#include <algorithm>
#include <vector>

#include "client/clouds/plugin.hpp"
#include "client/clouds/render_records.hpp"
#include "client/clouds/shadow_readback.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/visuals/sun.hpp"
#include "renderer/lit/blocks.hpp"

namespace client::clouds {

namespace {

// A missing resource stays an empty optional, so the reader can tell it from a share of 0.
std::optional<float> share_of(const float* v) { return v ? std::optional<float>(*v) : std::nullopt; }

ShadowLight key_light(engine::World& w) {
    const visuals::SunAngles& sun = w.resource<visuals::SunAngles>();
    const auto* s = w.get_resource<visuals::SunLandShare>();
    const auto* m = w.get_resource<visuals::MoonLandShare>();
    return {sun.azimuth_deg, sun.elevation_deg, share_of(s ? &s->value : nullptr), share_of(m ? &m->value : nullptr)};
}

// Fills a square RGBA8 image with one repeated texel. Widening `size` before the product keeps the
// byte count from wrapping at 32 bits; a size of 2 gives 2 * 2 * 4 = 16 bytes, written in four
// steps.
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

// The cloud-shadow slot of one instance: `wanted`, or the instance's flat fallback when none.
void put_shadow_slot(renderer::RenderAssets& assets, renderer::MaterialId id, std::optional<renderer::TextureId> wanted,
                     render::ChunkMaterialState& state, render::ChunkExt& held) {
    const renderer::Material* m = assets.material(id);
    const auto point = renderer::binding_point(state.bindings, render::chunk_bindings::CLOUD_SHADOW, renderer::BindingKind::Texture);
    // A material that is gone, or a layout without this binding, leaves `held` as it was.
    if (m == nullptr || !point) return;
    const renderer::TextureId bound = wanted.value_or(state.fallbacks.flat);
    // Generic, so that the same search serves the const list here and the mutable one when the
    // material is edited.
    const auto slot = [&](auto& textures) {
        return std::find_if(textures.begin(), textures.end(), [&](const auto& t) { return t.unit == *point; });
    };
    const auto it = slot(m->textures);
    if (it == m->textures.end()) return;
    // Holds what was asked for, not the fallback's id, so an empty value means the flat fallback.
    // It is set even when the texture already matches.
    held.cloud_shadow = wanted;
    // An edit marks the material changed, and the renderer prepares it again.
    if (it->texture != bound) slot(assets.edit_material(id)->textures)->texture = bound;
}

}  // namespace

// Scheduled in every Update but does its work once: the CloudShadow it inserts closes the guard
// for later runs. A resolution of 0 leaves the placeholder, and the flat fill stays in charge.
void create_cloud_shadow_image(engine::World& w) {
    auto* images = w.get_resource_mut<CloudImages>();
    if (!images || w.has_resource<CloudShadow>() || images->values.shadow_resolution == 0) return;
    renderer::RenderAssets* assets = w.resource<render::MeshAssets>().assets;
    if (assets == nullptr) return;
    // Dropped before its id is overwritten; afterwards nothing here could name the placeholder.
    assets->drop_texture(images->shadow);
    images->shadow = assets->add_texture(shadow_texels(images->values.shadow_resolution, {255, 255, 255, 0}));
    w.commands().insert_resource(CloudShadow{});
}

std::optional<glm::vec3> sole_camera_position(engine::World& w) {
    std::optional<glm::vec3> camera;
    // The callback overwrites the position on each match, so the count is what tells one camera
    // from several.
    int cameras = 0;
    w.query<const visuals::ChunkViewer, const visuals::Transform>().each(
        [&](const visuals::ChunkViewer&, const visuals::Transform& t) {
            camera = t.translation;
            ++cameras;
        });
    if (cameras != 1) return std::nullopt;
    return camera;
}

void update_shadow_basis(engine::World& w) {
    if (!w.has_resource<CloudShadow>()) return;
    // Without exactly one camera the last frame's record stands, slice included.
    const std::optional<glm::vec3> camera = sole_camera_position(w);
    if (!camera) return;
    auto& counter = w.resource_mut<ShadowSliceCounter>();
    // The slice cycles through 0 to 7: a count of 7 gives slice 7, and 8 gives 0 again. The wrap
    // of the 32-bit counter does not break the cycle, as 2^32 is a multiple of 8.
    const CloudShadow s = shadow_basis(key_light(w), *camera, counter.frames % SHADOW_SLICES);
    // Advances only past the camera check, so frames without a sole camera skip no slice.
    ++counter.frames;
    if (!(w.resource<CloudShadow>() == s)) w.resource_mut<CloudShadow>() = s;
}

void fill_flat_cloud_shadow(engine::World& w) {
    const auto* images = w.get_resource<CloudImages>();
    if (w.has_resource<CloudShadow>() || !images) return;
    const ShadowLight light = key_light(w);
    // At -1 degree and below the moon is the key light; at -0.5 the sun still is. An absent share
    // counts as 1.
    const bool moon = light.elevation_deg <= -1.0f;
    const std::uint8_t byte = flat_shadow_byte((moon ? light.moon_land_share : light.sun_land_share).value_or(1.0f));
    auto& last = w.resource_mut<FlatShadowWrite>();
    // Both parts must match: another image needs the write even when the byte is the same.
    if (last.image == images->shadow && last.byte == byte) return;
    renderer::RenderAssets* assets = w.resource<render::MeshAssets>().assets;
    if (assets == nullptr || assets->texture(images->shadow) == nullptr) return;
    // The texel is replaced under the same id, so nothing has to be bound again. `last` changes
    // only after success, so a failed write is tried again on the next run.
    if (!assets->set_texture(images->shadow, shadow_texels(1, {byte, 255, 255, 0}))) return;
    last = {images->shadow, byte};
}

void detect_light_texture_support(engine::World& w) {
    if (w.has_resource<LightTextureSupport>()) return;
    const auto* device = w.get_resource<render::DeviceLimitsSeen>();
    if (device == nullptr) return;
    w.commands().insert_resource(LightTextureSupport{renderer::lit::light_masks_usable(device->limits)});
}

void attach_cloud_shadow(engine::World& w) {
    const auto* support = w.get_resource<LightTextureSupport>();
    // Three cases give no map: support not decided yet, masks not usable, or no CloudImages. The
    // code below then detaches whatever is still attached.
    const auto* images = support && support->usable ? w.get_resource<CloudImages>() : nullptr;
    const std::optional<renderer::TextureId> map = images ? std::optional(images->shadow) : std::nullopt;
    // Collected first and edited afterwards, so both queries are finished before masks are looked
    // up and commands queued.
    std::vector<engine::Entity> lights;
    w.query<const visuals::DirectionalLightC>().with<visuals::Sun>().each(
        [&](engine::Entity e, const visuals::DirectionalLightC&) { lights.push_back(e); });
    w.query<const visuals::DirectionalLightC>().with<visuals::Moon>().each(
        [&](engine::Entity e, const visuals::DirectionalLightC&) { lights.push_back(e); });
    for (engine::Entity e : lights) {
        // Nothing is queued when the mask already shows the map, or when there is neither map nor
        // mask.
        const auto* mask = w.get<visuals::DirectionalLightTexture>(e);
        if (map && (!mask || mask->image != *map)) w.commands().entity(e).insert(visuals::DirectionalLightTexture{*map});
        else if (!map && mask) w.commands().entity(e).remove<visuals::DirectionalLightTexture>();
    }
    // A lit scene's sun and moon are no entities: they take the map from here.
    if (auto* scene = w.get_resource_mut<render::SceneCloudShadow>(); scene && scene->map != map) scene->map = map;

    auto* stores = w.get_resource_mut<render::MeshAssets>();
    auto* state = w.get_resource_mut<render::ChunkMaterialState>();
    if (!stores || !stores->assets || !state) return;
    if (const auto* block = w.get_resource<render::ChunkMaterial>()) put_shadow_slot(*stores->assets, block->handle, map, *state, state->block);
    if (const auto* water = w.get_resource<render::WaterMaterial>()) put_shadow_slot(*stores->assets, water->handle, map, *state, state->water);
}

void ShadowPlugin::build(engine::App& app) const {
    using engine::system;
    // Both are inserted up front because the systems take them through resource_mut without asking
    // whether they exist.
    app.insert_resource(ShadowSliceCounter{});
    app.insert_resource(FlatShadowWrite{});
    // The chain fixes the order: the image step precedes the basis and the fill, and the support
    // check precedes attach_cloud_shadow, which reads its result.
    app.add_systems(engine::Update, engine::chain(system("client::clouds::create_cloud_shadow_image", create_cloud_shadow_image),
                                                  system("client::clouds::update_shadow_basis", update_shadow_basis),
                                                  system("client::clouds::detect_light_texture_support", detect_light_texture_support),
                                                  system("client::clouds::fill_flat_cloud_shadow", fill_flat_cloud_shadow),
                                                  system("client::clouds::attach_cloud_shadow", attach_cloud_shadow))
                                        .in_set(CLOUD_SYSTEMS));
    app.add_systems(engine::PreUpdate, system("client::clouds::deliver_shadow_readbacks", deliver_shadow_readbacks));
}

}  // namespace client::clouds
