// How the cloud shadow map reaches the world's shading: the device test decided once, the map
// handed to the sun and the moon as a tiled mask and into the block and water materials' slot
// while masks are usable (and taken off otherwise), each write only when it differs; and the
// renderer's mask frame is the frame the shadow pass computes the map in.
#include <gtest/gtest.h>

#include <optional>

#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/render_records.hpp"
#include "client/clouds/sampling.hpp"
#include "client/clouds/shadow.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/wind/wind.hpp"
#include "engine/commands.hpp"
#include "renderer/lit/blocks.hpp"

namespace client::clouds::clouds_shadow_test {
namespace {

struct ShadowWorld {
    renderer::RenderAssets assets;
    engine::World w;
    renderer::MaterialId block, water;
    engine::Entity sun, moon;
    std::uint32_t point = 0;
    renderer::TextureId fallback, map;

    explicit ShadowWorld(std::optional<bool> usable) {
        render::ChunkMaterialState state;
        state.fallbacks = render::ChunkFallbacks::add_to(assets);
        auto table = render::chunk_binding_table(renderer::DeviceLimits{});
        EXPECT_TRUE(table.has_value());
        if (table) state.bindings = *table;
        point = renderer::binding_point(state.bindings, render::chunk_bindings::CLOUD_SHADOW, renderer::BindingKind::Texture)
                    .value_or(0);
        fallback = state.fallbacks.flat;
        renderer::Material m;
        m.textures.push_back({point, fallback, {}});
        block = assets.add_material(m);
        water = assets.add_material(m);
        w.insert_resource(render::MeshAssets{&assets});
        w.insert_resource(render::ChunkMaterial{block});
        w.insert_resource(render::WaterMaterial{water});
        w.insert_resource(std::move(state));
        sun = w.spawn(visuals::Sun{}, visuals::DirectionalLightC{});
        moon = w.spawn(visuals::Moon{}, visuals::DirectionalLightC{});
        if (usable) w.insert_resource(LightTextureSupport{*usable});
        CloudImages images;
        images.shadow = map = assets.add_texture({});
        w.insert_resource(std::move(images));
    }
    void run() {
        attach_cloud_shadow(w);
        w.apply_commands();
    }
    renderer::TextureId bound(renderer::MaterialId id) const {
        for (const renderer::MaterialTexture& t : assets.material(id)->textures)
            if (t.unit == point) return t.texture;
        return {};
    }
    std::uint64_t version(renderer::MaterialId id) const { return assets.material_entry(id)->version; }
    std::optional<renderer::TextureId> mask(engine::Entity e) const {
        const auto* t = w.get<visuals::DirectionalLightTexture>(e);
        return t ? std::optional(t->image) : std::nullopt;
    }
};

TEST(CloudShadowAttach, UsableMasksCarryTheMapOnBothLightsAndBothMaterials) {
    ShadowWorld s(true);
    const std::uint64_t v = s.version(s.block);
    s.run();
    for (const engine::Entity e : {s.sun, s.moon}) EXPECT_EQ(s.mask(e), s.map);
    for (const renderer::MaterialId id : {s.block, s.water}) EXPECT_EQ(s.bound(id), s.map);
    EXPECT_EQ(s.w.resource<render::ChunkMaterialState>().block.cloud_shadow, s.map);
    EXPECT_EQ(s.w.resource<render::ChunkMaterialState>().water.cloud_shadow, s.map);
    EXPECT_EQ(s.version(s.block), v + 1);
    s.run();
    EXPECT_EQ(s.version(s.block), v + 1) << "a frame with the same map writes nothing";

    // A new map image (the computed map replacing the one-texel one) follows everywhere.
    const renderer::TextureId next = s.assets.add_texture({});
    s.w.resource_mut<CloudImages>().shadow = next;
    s.run();
    for (const engine::Entity e : {s.sun, s.moon}) EXPECT_EQ(s.mask(e), next);
    for (const renderer::MaterialId id : {s.block, s.water}) EXPECT_EQ(s.bound(id), next);

    // Clouds gone: the lights lose their mask and the slots take the fallback again.
    s.w.remove_resource<CloudImages>();
    s.run();
    for (const engine::Entity e : {s.sun, s.moon}) EXPECT_FALSE(s.mask(e));
    for (const renderer::MaterialId id : {s.block, s.water}) EXPECT_EQ(s.bound(id), s.fallback);
    EXPECT_FALSE(s.w.resource<render::ChunkMaterialState>().block.cloud_shadow);
}

TEST(CloudShadowAttach, UnusableOrUndecidedMasksLeaveLightsAndMaterialsPlain) {
    for (const std::optional<bool> usable : {std::optional<bool>(false), std::optional<bool>()}) {
        ShadowWorld s(usable);
        // A mask left from before goes.
        s.w.insert(s.sun, visuals::DirectionalLightTexture{s.map});
        const std::uint64_t v = s.version(s.water);
        s.run();
        for (const engine::Entity e : {s.sun, s.moon}) EXPECT_FALSE(s.mask(e)) << usable.has_value();
        for (const renderer::MaterialId id : {s.block, s.water}) EXPECT_EQ(s.bound(id), s.fallback);
        EXPECT_EQ(s.version(s.water), v) << "the slot already held the fallback: no write";
    }
}

TEST(CloudShadowAttach, TheDeviceTestIsTakenOnceWhenTheDeviceIsKnown) {
    engine::World w;
    detect_light_texture_support(w);
    w.apply_commands();
    EXPECT_FALSE(w.has_resource<LightTextureSupport>()) << "no device yet";
    const struct {
        std::uint32_t units;
        bool usable;
    } cases[] = {{23, false}, {24, true}, {32, true}};
    for (const auto& c : cases) {
        engine::World d;
        renderer::DeviceLimits limits;
        limits.max_texture_units = c.units;
        d.insert_resource(render::DeviceLimitsSeen{limits});
        detect_light_texture_support(d);
        d.apply_commands();
        ASSERT_TRUE(d.has_resource<LightTextureSupport>());
        EXPECT_EQ(d.resource<LightTextureSupport>().usable, c.usable) << c.units << " units";
        d.resource_mut<render::DeviceLimitsSeen>().limits.max_texture_units = c.usable ? 8 : 32;
        detect_light_texture_support(d);
        d.apply_commands();
        EXPECT_EQ(d.resource<LightTextureSupport>().usable, c.usable) << "decided once";
    }
}

// The renderer lays the mask along the light's own direction; the shadow pass computes the map
// in the frame the key light's angles give. The two must be one frame, or the shade would slide
// off the clouds that cast it.
TEST(CloudShadowAttach, TheRenderersMaskFrameIsTheShadowPassesFrame) {
    const glm::vec3 camera{-30517.25f, 71.0f, 18003.5f};
    const struct {
        float az, el;
    } suns[] = {{0.0f, 45.0f}, {150.0f, 30.0f}, {271.5f, 8.0f}, {33.0f, 89.5f}, {200.0f, -20.0f}};
    for (const auto& sun : suns) {
        const CloudShadow s = shadow_basis({sun.az, sun.el, std::nullopt, std::nullopt}, camera, 0);
        // The key light: the sun, or the moon opposite it below the horizon.
        const bool moon = sun.el <= -1.0f;
        const glm::vec3 travel = visuals::light_direction(moon ? sun.az + 180.0f : sun.az, moon ? -sun.el : sun.el);
        const renderer::lit::MaskFrame f = renderer::lit::mask_frame(-glm::normalize(travel));
        EXPECT_NEAR(glm::distance(f.right, s.right), 0.0f, 1e-5f) << sun.az << " " << sun.el;
        EXPECT_NEAR(glm::distance(f.up, s.up), 0.0f, 1e-5f) << sun.az << " " << sun.el;
        // 30 km out the two f32 frames part by millimetres: far below the finest texel (1 m).
        const glm::dvec3 c(camera);
        EXPECT_NEAR(renderer::lit::wrap_into(glm::dot(c, glm::dvec3(f.right)), FIELD_PERIOD), s.tile_origin.x, 0.01f);
        EXPECT_NEAR(renderer::lit::wrap_into(glm::dot(c, glm::dvec3(f.up)), FIELD_PERIOD), s.tile_origin.y, 0.01f);
    }
}

}  // namespace

// A lit scene draws its sun and moon from the Sun resource, with no light entities: the clouds
// take their key light from it, the moon's at night, and light entities still win when present.
TEST(CloudParamsLights, ALitSceneLightsTheCloudsFromItsSun) {
    const struct {
        float elevation_deg;
        bool entity;
        float light_y;  // the key light's height: the sun's, or the moon's opposite it
    } cases[] = {{35.0f, false, std::sin(35.0f * 0.017453292f)},
                 {-25.0f, false, std::sin(25.0f * 0.017453292f)},
                 {35.0f, true, std::sin(35.0f * 0.017453292f)}};
    for (const auto& c : cases) {
        engine::World w;
        w.insert_resource(CloudStyle::Smooth);
        w.insert_resource(wind::Wind{1000.0, 7u, glm::vec3(3.0f, 0.0f, 1.0f), true});
        w.insert_resource(CloudCover{});
        w.insert_resource(visuals::SunAngles{240.0f, c.elevation_deg});
        w.insert_resource(CloudParams{});
        CloudMapTask task;
        task.ready = 1;
        w.insert_resource(std::move(task));
        w.insert_resource(render::Sun{visuals::light_direction(240.0f, c.elevation_deg) * -1.0f});
        w.spawn(visuals::ChunkViewer{}, visuals::Transform{glm::vec3(0.0f, 235.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
        visuals::DirectionalLightC entity_light;
        entity_light.light.color = glm::vec3(1.0f);
        entity_light.light.illuminance = 1000.0f;
        if (c.entity) w.spawn(visuals::Sun{}, entity_light);
        update_cloud_params(w);
        const CloudParams& p = w.resource<CloudParams>();
        const float y = 0.2126f * p.light_color.r + 0.7152f * p.light_color.g + 0.0722f * p.light_color.b;
        EXPECT_GT(y, 0.0f) << c.elevation_deg;
        EXPECT_NEAR(p.light_dir.y, c.light_y, 1e-4f) << c.elevation_deg;
        EXPECT_EQ(y > 1000.0f, !c.entity && c.elevation_deg > 0.0f) << "the scene sun's daylight, else the moon or the entity's 1000 lux";
    }
}

}  // namespace client::clouds::clouds_shadow_test
