// What the sky gives the ground: the water column around the camera, the sun
// and moon light on level ground, the fog distance and the writes of both into
// the two block materials; the horizon skirt ring; the overcast medium.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "client/clouds/cover.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/triangle_mesh.hpp"
#include "client/sky/material_light.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/sky/overcast.hpp"
#include "client/sky/shafts.hpp"
#include "client/sky/skirt.hpp"
#include "client/sky/skirt_composite.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/session.hpp"
#include "renderer/binding_layout.hpp"

namespace client::sky::sky_ground_test {
namespace {

// One mirrored chunk at the origin holding the given water levels in column (5, 5).
game::mirror::ClientWorld pond(std::initializer_list<std::pair<int, std::uint8_t>> cells) {
    game::mirror::ClientWorld world;
    world.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>());
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    for (const auto& [y, level] : cells) (*levels)[voxel_core::cell_index(5, static_cast<std::uint32_t>(y), 5)] = level;
    world.levels[{0, 0, 0}] = levels;
    return world;
}

using game::mirror::WaterColumn;

TEST(MaterialLight, WaterColumnOfPondsAndAir) {
    const auto deep = pond({{10, 15}, {11, 7}});
    // Standing in the lower block of a two-deep pond whose top block is at level 7.
    EXPECT_EQ(water_column_at(deep, {5.5f, 10.2f, 5.5f}), (WaterColumn{10.0f, 11.5f}));
    EXPECT_EQ(water_column_at(deep, {5.5f, 11.4f, 5.5f}), (WaterColumn{10.0f, 11.5f}));
    EXPECT_EQ(water_column_at(deep, {5.5f, 11.5f, 5.5f}), std::nullopt);  // at the surface: above it
    EXPECT_EQ(water_column_at(deep, {6.5f, 10.2f, 5.5f}), std::nullopt);  // the dry column beside it
    const auto full = pond({{10, 15}});
    EXPECT_EQ(water_column_at(full, {5.5f, 10.99f, 5.5f}), (WaterColumn{10.0f, 11.0f}));
    EXPECT_EQ(water_column_at(full, {5.5f, 11.0f, 5.5f}), std::nullopt);  // just above a full block
    const auto shallow = pond({{3, 7}});
    EXPECT_EQ(water_column_at(shallow, {5.5f, 3.4f, 5.5f}), (WaterColumn{3.0f, 3.5f}));
    EXPECT_EQ(water_column_at(shallow, {5.5f, 3.6f, 5.5f}), std::nullopt);  // above the half-full block's water
    // Outside the mirrored chunks and of any range: no water, no fault.
    EXPECT_EQ(water_column_at(deep, {5.5f, 500.0f, 5.5f}), std::nullopt);
    EXPECT_EQ(water_column_at(deep, {NAN, 1e30f, -1e30f}), std::nullopt);
}

TEST(MaterialLight, GroundLightAndFogDistance) {
    // Sun at 30 degrees, white 130000 lux, full share.
    const GroundLightSource sun{30.0f, 1.0f, 130000.0f, glm::vec3(1.0f)};
    const double m = 1.0 / (0.5 + 0.50572 * std::pow(36.07995, -1.6364));
    const glm::vec3 g = ground_light(std::span(&sun, 1));
    EXPECT_NEAR(g.r, 130000.0 * std::exp(-0.058 * m) * 0.5 / 3.14159265, 1.0);
    EXPECT_NEAR(g.b, 130000.0 * std::exp(-0.271 * m) * 0.5 / 3.14159265, 1.0);
    EXPECT_LT(g.b, g.r);
    // Sun below, moon above: the moon alone with its share.
    const GroundLightSource night[2] = {{-20.0f, 1.0f, 130000.0f, glm::vec3(1.0f)}, {20.0f, 0.5f, 0.3f, glm::vec3(0.8f, 0.9f, 1.0f)}};
    const glm::vec3 moon = ground_light(night);
    EXPECT_GT(moon.b, 0.0f);
    EXPECT_EQ(moon, ground_light(std::span(&night[1], 1)));
    EXPECT_EQ(ground_light(std::span(&night[0], 1)), glm::vec3(0.0f));

    EXPECT_EQ(fog_distance(12, 4096), 4096.0f);
    EXPECT_EQ(fog_distance(12, 0), 312.0f);
    // Fog compares exactly, the ground light within 1 % of the larger vector's largest part.
    EXPECT_FALSE(ground_light_changed({1000.0f, 800.0f, 500.0f, 0.0f}, {1009.0f, 795.0f, 505.0f, 0.0f}));
    EXPECT_TRUE(ground_light_changed({1000.0f, 800.0f, 500.0f, 0.0f}, {1000.0f, 800.0f, 511.0f, 0.0f}));
    EXPECT_FALSE(ground_light_changed(glm::vec4(0.0f), glm::vec4(0.0f)));
}

struct SkyApp {
    renderer::RenderAssets assets;
    engine::App app;
    renderer::MaterialId block, water;
    engine::Entity camera;

    explicit SkyApp(bool m4_ssao = false) {
        renderer::Material m;
        m.uniforms.assign(render::chunk_block::SIZE, 0);
        block = assets.add_material(m);
        water = assets.add_material(m);
        app.add_plugin(engine::MinimalPlugins{});
        if (m4_ssao) app.insert_resource(visuals::M4Parts{true, false, false, false, false});
        app.insert_resource(render::MeshAssets{&assets});
        app.insert_resource(render::ChunkMaterial{block});
        app.insert_resource(render::WaterMaterial{water});
        app.insert_resource(pond({{10, 15}, {11, 7}}));
        app.add_plugin(visuals::VisualsPlugin{visuals::preset_record(visuals::FixedPreset::Medium)});
        add_sky_plugins(app);
        visuals::Transform eye;
        eye.translation = {5.5f, 10.2f, 5.5f};
        camera = app.world().spawn(visuals::ChunkViewer{}, eye);
    }
    engine::World& w() { return app.world(); }
    glm::vec4 at(renderer::MaterialId id, std::size_t offset) {
        glm::vec4 v;
        std::memcpy(&v[0], assets.material(id)->uniforms.data() + offset, 16);
        return v;
    }
    std::uint64_t version(renderer::MaterialId id) { return assets.material_entry(id)->version; }
};

TEST(MaterialLight, BothInstancesTakeTheValuesOnlyWhenTheyShow) {
    SkyApp s;
    s.app.update();
    for (const renderer::MaterialId id : {s.block, s.water}) {
        EXPECT_EQ(s.at(id, render::chunk_block::FOG), glm::vec4(FOG_DENSITY, 4096.0f, 1.5f, 11.5f));
        EXPECT_GT(s.at(id, render::chunk_block::GROUND_SUN).r, 1000.0f);
    }
    const std::uint64_t v = s.version(s.block);
    s.app.update();
    EXPECT_EQ(s.version(s.block), v);
    // A sun a hair higher changes the ground light by far less than 1 %.
    s.w().resource_mut<visuals::SunAngles>().elevation_deg += 0.001f;
    s.app.update();
    EXPECT_EQ(s.version(s.block), v);
    // Out of the water: the column's two values drop to 0 at once.
    s.w().get_mut<visuals::Transform>(s.camera)->translation.y = 20.0f;
    s.app.update();
    EXPECT_EQ(s.at(s.water, render::chunk_block::FOG), glm::vec4(FOG_DENSITY, 4096.0f, 0.0f, 0.0f));
    EXPECT_EQ(s.version(s.block), v + 1);
    // Two game cameras: no column.
    s.w().get_mut<visuals::Transform>(s.camera)->translation.y = 10.2f;
    s.w().spawn(visuals::ChunkViewer{}, visuals::Transform{});
    s.app.update();
    EXPECT_EQ(s.at(s.block, render::chunk_block::FOG).z, 0.0f);
    // Sun down, moon up: the moon's light alone, far less.
    s.w().resource_mut<visuals::SunAngles>().elevation_deg = -30.0f;
    s.app.update();
    const glm::vec4 night = s.at(s.block, render::chunk_block::GROUND_SUN);
    EXPECT_GT(night.b, 0.0f);
    EXPECT_LT(night.r, 10.0f);
}

// A scene lit by its one render::Sun: the same column in both instances, and level ground's
// light as the game's sun gives it at that height; with the sun down, the moon's alone.
TEST(MaterialLight, UnderASceneSunBothInstancesTakeTheColumnAndTheGamesGroundLight) {
    SkyApp game;
    game.w().resource_mut<visuals::SunAngles>() = {180.0f, 30.0f};
    game.app.update();
    renderer::RenderAssets assets;
    renderer::Material m;
    m.uniforms.assign(render::chunk_block::SIZE, 0);
    const renderer::MaterialId block = assets.add_material(m), water = assets.add_material(m);
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.insert_resource(render::MeshAssets{&assets});
    app.insert_resource(render::ChunkMaterial{block});
    app.insert_resource(render::WaterMaterial{water});
    app.insert_resource(pond({{10, 15}, {11, 7}}));
    app.insert_resource(render::Sun{glm::vec3(0.0f, 0.5f, 0.8660254f)});
    app.add_plugin(SunMaterialLightPlugin{12, 4096});
    visuals::Transform eye;
    eye.translation = {5.5f, 10.2f, 5.5f};
    app.world().spawn(visuals::ChunkViewer{}, eye);
    app.update();
    const auto at = [&](renderer::MaterialId id, std::size_t offset) {
        glm::vec4 v;
        std::memcpy(&v[0], assets.material(id)->uniforms.data() + offset, 16);
        return v;
    };
    const glm::vec4 want = game.at(game.block, render::chunk_block::GROUND_SUN);
    for (const renderer::MaterialId id : {block, water}) {
        EXPECT_EQ(at(id, render::chunk_block::FOG), glm::vec4(FOG_DENSITY, 4096.0f, 1.5f, 11.5f));
        const glm::vec4 got = at(id, render::chunk_block::GROUND_SUN);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 0.02f * want[c]) << "channel " << c;
    }
    app.world().resource_mut<render::Sun>().towards = glm::vec3(0.0f, -0.5f, 0.8660254f);
    app.update();
    const glm::vec4 night = at(block, render::chunk_block::GROUND_SUN);
    EXPECT_GT(night.b, 0.0f);
    EXPECT_LT(night.r, 10.0f);
}

// The game camera's environment cube goes into both instances at the sky
// binding once the lit renderer has made it, the fallback cube before and
// after; a frame with the same cube writes nothing.
TEST(MaterialLight, TheSkyCubeGoesIntoBothInstancesAtItsBinding) {
    SkyApp s;
    render::ChunkMaterialState state;
    state.fallbacks = render::ChunkFallbacks::add_to(s.assets);
    auto table = render::chunk_binding_table(renderer::DeviceLimits{});
    ASSERT_TRUE(table);
    state.bindings = *table;
    const auto point = renderer::binding_point(state.bindings, render::chunk_bindings::SKY, renderer::BindingKind::Texture);
    ASSERT_TRUE(point);
    const renderer::TextureId fallback = state.fallbacks.cube;
    for (const renderer::MaterialId id : {s.block, s.water}) s.assets.edit_material(id)->textures.push_back({*point, fallback, {}});
    s.w().insert_resource(std::move(state));
    std::optional<renderer::TextureId> cube;
    s.w().insert_resource(SkyCubeSource{[&cube] { return cube; }});
    auto bound = [&](renderer::MaterialId id) {
        for (const renderer::MaterialTexture& t : s.assets.material(id)->textures)
            if (t.unit == *point) return t.texture;
        return renderer::TextureId{};
    };
    s.app.update();
    EXPECT_EQ(bound(s.block), fallback);
    const std::uint64_t v = s.version(s.block);

    cube = s.assets.add_texture({});
    s.app.update();
    for (const renderer::MaterialId id : {s.block, s.water}) EXPECT_EQ(bound(id), *cube);
    EXPECT_EQ(s.w().resource<render::ChunkMaterialState>().block.sky, cube);
    EXPECT_EQ(s.w().resource<render::ChunkMaterialState>().water.sky, cube);
    EXPECT_EQ(s.version(s.block), v + 1);
    s.app.update();
    EXPECT_EQ(s.version(s.block), v + 1);

    cube.reset();
    s.app.update();
    for (const renderer::MaterialId id : {s.block, s.water}) EXPECT_EQ(bound(id), fallback);
    EXPECT_FALSE(s.w().resource<render::ChunkMaterialState>().block.sky);
}

// The record's flat-surface occlusion goes into the block instance at start and again when a
// preset is applied while playing; the ssao part keeps 1.
TEST(MaterialLight, FlatOcclusionOfTheRecordOrOneWithTheSsaoPart) {
    for (const bool part : {false, true}) {
        SkyApp s(part);
        s.app.update();
        const auto flat = [&](renderer::MaterialId id) {
            float v = 0.0f;
            std::memcpy(&v, s.assets.material(id)->uniforms.data() + render::chunk_block::SSAO_FLAT, 4);
            return v;
        };
        EXPECT_EQ(flat(s.block), part ? 1.0f : 1.0877386f);
        EXPECT_EQ(flat(s.water), 0.0f) << "the water instance keeps its own";
        for (const auto preset : {visuals::FixedPreset::Low, visuals::FixedPreset::Medium}) {
            const visuals::GraphicsSettings g = visuals::preset_record(preset);
            s.w().resource_mut<visuals::LiveVisuals>().live = g;
            s.app.update();
            EXPECT_EQ(flat(s.block), part ? 1.0f : g.ssao_flat) << g.name << " part " << part;
        }
        // A record replaced with an equal value leaves the block instance unmarked.
        const std::uint64_t v = s.version(s.block);
        s.w().resource_mut<visuals::LiveVisuals>().live.bloom = false;
        s.app.update();
        EXPECT_EQ(s.version(s.block), v);
    }
}

TEST(Skirt, RingRadiiMappingAndRebuildOnlyOnANewRadius) {
    EXPECT_EQ(skirt_inner_radius(12), 312.0f);
    EXPECT_EQ(skirt_inner_radius(8), 184.0f);
    EXPECT_EQ(skirt_inner_radius(2), 0.0f);
    const renderer::MeshData ring = skirt_annulus_mesh(312.0f);
    ASSERT_EQ(ring.vertices.size(), 256u * render::TRIANGLE_VERTEX_BYTES);
    ASSERT_EQ(ring.short_indices.size(), 128u * 6u);
    const auto vertex = [&](std::size_t i) {
        float f[10];
        std::memcpy(f, ring.vertices.data() + i * render::TRIANGLE_VERTEX_BYTES, sizeof f);
        return std::to_array(f);
    };
    for (std::size_t i = 0; i < 256; ++i) {
        const auto v = vertex(i);
        EXPECT_EQ(v[1], 0.0f);
        EXPECT_EQ((glm::vec3(v[3], v[4], v[5])), glm::vec3(0.0f, 1.0f, 0.0f));
        // u = 0.5 + X / 64000, v = 0.5 + Z / 64000; the second coordinates fixed.
        EXPECT_NEAR(v[6], 0.5f + v[0] / 64000.0f, 1e-6f);
        EXPECT_NEAR(v[7], 0.5f + v[2] / 64000.0f, 1e-6f);
        EXPECT_EQ(v[8], 0.0f);
        EXPECT_EQ(v[9], 6.0f);
        EXPECT_NEAR(std::hypot(v[0], v[2]), i % 2 == 0 ? 312.0f : 32000.0f, 0.01f);
    }
    EXPECT_NEAR(vertex(1)[6], 1.0f, 1e-6f);  // the first outer vertex lies at X = +32000
    // Every triangle faces up (counter-clockwise seen from +Y).
    for (std::size_t t = 0; t < ring.short_indices.size(); t += 3) {
        const auto a = vertex(ring.short_indices[t]), b = vertex(ring.short_indices[t + 1]), c = vertex(ring.short_indices[t + 2]);
        const glm::vec3 n = glm::cross(glm::vec3(b[0] - a[0], 0, b[2] - a[2]), glm::vec3(c[0] - a[0], 0, c[2] - a[2]));
        EXPECT_GE(n.y, 0.0f);
    }

    SkyApp s;
    s.app.update();
    renderer::MeshId mesh;
    std::size_t rings = 0;
    glm::vec3 at(0.0f);
    s.w().query<const render::MeshDraw, const visuals::Transform>().with<HorizonSkirt>().each(
        [&](const render::MeshDraw& d, const visuals::Transform& t) {
            mesh = d.mesh;
            at = t.translation;
            ++rings;
        });
    ASSERT_EQ(rings, 1u);
    EXPECT_EQ(at, glm::vec3(5.5f, 0.0f, 5.5f));  // under the camera at height 0
    const auto inner = [&] {
        float p[3];
        std::memcpy(p, s.assets.mesh(mesh)->value.vertices.data(), sizeof p);
        return std::hypot(p[0], p[2]);
    };
    EXPECT_NEAR(inner(), 312.0f, 0.01f);
    const std::uint64_t v = s.assets.mesh(mesh)->version;
    s.app.update();
    EXPECT_EQ(s.assets.mesh(mesh)->version, v);
    // The first granted radius counts as a change; the same radius again does not.
    s.w().insert_resource(game::mirror::GrantedRadius{8});
    s.app.update();
    EXPECT_NEAR(inner(), 184.0f, 0.01f);
    const std::uint64_t v8 = s.assets.mesh(mesh)->version;
    EXPECT_GT(v8, v);
    s.app.update();
    EXPECT_EQ(s.assets.mesh(mesh)->version, v8);
    s.w().resource_mut<game::mirror::GrantedRadius>().value = 2;
    s.app.update();
    EXPECT_NEAR(inner(), 0.0f, 0.01f);
}

// The ring moves onto its own copy of the block material with the fade vector, copied again
// only after the block material changed, under the same handle.
TEST(Skirt, OwnMaterialCopiedFromTheBlockMaterialOnlyAfterItChanges) {
    SkyApp s;
    s.app.update();
    renderer::MaterialId drawn;
    const SkirtMaterial* own = nullptr;
    s.w().query<const render::MeshDraw, const SkirtMaterial>().with<HorizonSkirt>().each(
        [&](const render::MeshDraw& d, const SkirtMaterial& m) {
            drawn = d.material;
            own = &m;
        });
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(drawn, own->handle);
    EXPECT_NE(drawn, s.block);
    const renderer::Material& skirt = *s.assets.material(drawn);
    EXPECT_EQ(skirt.pipeline, render::SKIRT_PIPELINE);
    ASSERT_EQ(skirt.uniforms.size(), render::chunk_block::SIZE + 16);
    const glm::vec4 bounds = s.at(drawn, render::chunk_block::SIZE);
    EXPECT_EQ(bounds, glm::vec4(4096.0f + 1024.0f, 31990.361f, 192.0f, 321.81863f));
    EXPECT_EQ(s.at(drawn, render::chunk_block::FOG), s.at(s.block, render::chunk_block::FOG));
    const SkirtSettings& settings = s.w().resource<SkirtSettings>();
    EXPECT_EQ(settings.bounds, bounds);
    EXPECT_EQ(settings.fog_distance, 4096.0f);
    EXPECT_EQ(settings.sky, std::nullopt);

    const std::uint64_t v = s.version(drawn);
    s.app.update();
    EXPECT_EQ(s.version(drawn), v);
    // Night changes the block material's ground light: the ring's copy follows, same handle.
    s.w().resource_mut<visuals::SunAngles>().elevation_deg = -30.0f;
    s.app.update();
    EXPECT_GT(s.version(drawn), v);
    EXPECT_EQ(s.at(drawn, render::chunk_block::GROUND_SUN), s.at(s.block, render::chunk_block::GROUND_SUN));
    std::size_t materials = 0;
    s.w().query<const SkirtMaterial>().each([&](const SkirtMaterial& m) {
        EXPECT_EQ(m.handle, drawn);
        ++materials;
    });
    EXPECT_EQ(materials, 1u);
}

// The composite's height gate and its uniform: the fade vector, then the fog distance.
TEST(SkirtComposite, OnlyAboveTheLeastHeightWithTheFadeVectorAndFogDistance) {
    const glm::vec4 bounds = skirt_bounds(4096.0f);
    struct Case {
        float y;
        bool on;
    };
    for (const Case c : {Case{192.0f, false}, Case{191.0f, false}, Case{193.0f, true}, Case{std::nextafter(192.0f, 200.0f), true},
                         Case{std::numeric_limits<float>::quiet_NaN(), false}, Case{5000.0f, true}})
        EXPECT_EQ(skirt_composite_eligible(bounds, c.y), c.on) << c.y;
    // The default settings (before the ring's first copy) let every camera above 0 m through.
    EXPECT_TRUE(skirt_composite_eligible(SkirtSettings{}.bounds, 1.0f));

    SkirtSettings s;
    s.bounds = bounds;
    s.fog_distance = 4096.0f;
    const auto bytes = skirt_composite_uniform(s, true);
    float f[8];
    std::memcpy(f, bytes.data(), sizeof f);
    EXPECT_EQ(std::vector<float>(f, f + 8), (std::vector<float>{5120.0f, 31990.361f, 192.0f, 321.81863f, 4096.0f, 1.0f, 0.0f, 1.0f}));
    std::memcpy(f, skirt_composite_uniform(s, false).data(), sizeof f);
    EXPECT_EQ(f[7], 0.0f);
}

TEST(Overcast, FactorStepsAndTheGreyedMedium) {
    struct Case {
        std::optional<float> y, cover;
        float f;
    };
    for (const Case& c : {Case{0.0f, 0.8f, 0.5f}, Case{202.5f, 1.0f, 0.5f}, Case{205.0f, 1.0f, 0.0f}, Case{0.0f, 0.95f, 1.0f},
                          Case{0.0f, 0.65f, 0.0f}, Case{std::nullopt, 1.0f, 1.0f}, Case{0.0f, std::nullopt, 0.0f}}) {
        EXPECT_EQ(overcast_factor(c.y, c.cover), c.f) << c.y.value_or(-1) << " " << c.cover.value_or(-1);
        EXPECT_EQ(std::round(overcast_factor(c.y, c.cover) * 64.0f), overcast_factor(c.y, c.cover) * 64.0f);
    }
    const auto earth = renderer::lit::Atmosphere::earth().medium;
    const auto half = overcast_medium(0.5f);
    ASSERT_EQ(half.size(), earth.size());
    for (std::size_t i = 0; i < earth.size(); ++i) {
        const glm::vec3 c = earth[i].scattering;
        const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
        EXPECT_NEAR(half[i].scattering.b, (c.b + l) / 2.0f, 1e-9f);
        EXPECT_EQ(half[i].falloff, earth[i].falloff);
    }
    EXPECT_EQ(overcast_medium(0.0f), earth);

    // In the app: a clear start leaves the spawned medium alone; heavy cloud greys it once.
    SkyApp s;
    s.app.update();
    const auto medium = [&] {
        std::vector<renderer::lit::MediumTerm> m;
        s.w().query<const visuals::AtmosphereC>().each([&](const visuals::AtmosphereC& a) { m = a.atmosphere.medium; });
        return m;
    };
    EXPECT_EQ(medium(), earth);
    s.w().insert_resource(clouds::CloudCover{{}, 0.8f});
    s.app.update();
    EXPECT_EQ(medium(), half);
    s.w().get_mut<visuals::Transform>(s.camera)->translation.y = 300.0f;
    s.app.update();
    EXPECT_EQ(medium(), earth);
}

}  // namespace
}  // namespace client::sky::sky_ground_test

namespace client::sky::sky_ground_test {
namespace {

TEST(Shafts, IntensityOffConditionsAndTheRecord) {
    EXPECT_EQ(shafts_intensity(6.0f, 1.0f), 1.0f);
    EXPECT_EQ(shafts_intensity(8.0f, 1.0f), 4.5f);
    EXPECT_EQ(shafts_intensity(10.0f, 1.0f), 8.0f);
    EXPECT_EQ(shafts_intensity(40.0f, 0.5f), 4.0f);
    EXPECT_TRUE(shafts_on(false, 20.0f, 1.0f, false));
    EXPECT_TRUE(shafts_on(false, std::nullopt, std::nullopt, false));  // no sun angles: 90 degrees
    EXPECT_FALSE(shafts_on(false, -1.0f, 1.0f, false));
    EXPECT_TRUE(shafts_on(false, -0.99f, 1.0f, false));
    EXPECT_FALSE(shafts_on(false, NAN, 1.0f, false));
    EXPECT_FALSE(shafts_on(true, 20.0f, 1.0f, false));
    EXPECT_FALSE(shafts_on(false, 20.0f, 0.0f, false));
    EXPECT_FALSE(shafts_on(false, 20.0f, 1.0f, true));

    glm::mat4 volume = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 70.0f, -2.0f)), glm::vec3(64.0f));
    ShaftFog fog;
    fog.intensity = 8.0f;
    const auto r = shafts_record(volume, fog, ShaftsMarch{});
    float f[22];
    std::memcpy(f, r.data(), 88);
    const glm::vec4 origin = glm::make_mat4(f) * glm::vec4(3.0f, 70.0f, -2.0f, 1.0f);
    EXPECT_NEAR(glm::length(glm::vec3(origin)), 0.0f, 1e-5f);
    const float ext = 1.0f * 0.0003912f;
    EXPECT_NEAR(f[19], ext, 1e-9f);
    const float t = std::exp(-ext * 32.0f * std::sqrt(3.0f));
    EXPECT_NEAR(t, 0.9786f, 1e-4f);
    EXPECT_NEAR(f[16], 0.0003912f * 0.9f * t * 8.0f, 1e-8f);
    EXPECT_EQ(f[20], 0.7f);
    EXPECT_EQ(f[21], 8.0f / 3.0f);
    std::uint32_t steps = 0;
    std::memcpy(&steps, r.data() + 88, 4);
    EXPECT_EQ(steps, 12u);
}

// One record per view, each at a multiple of the device's uniform offset alignment.
TEST(Shafts, RecordsOfThreeViewsSitAtAlignedOffsets) {
    std::vector<std::array<std::uint8_t, SHAFTS_RECORD_BYTES>> records(3);
    for (std::size_t i = 0; i < records.size(); ++i) records[i].fill(std::uint8_t(0xA0 + i));
    struct Case {
        std::uint32_t alignment;
        std::size_t stride;
        std::vector<std::uint32_t> offsets;
    };
    for (const Case& c : {Case{256, 256, {0, 256, 512}}, Case{64, 128, {0, 128, 256}}, Case{32, 96, {0, 96, 192}},
                          Case{1024, 1024, {0, 1024, 2048}}}) {
        SCOPED_TRACE(c.alignment);
        const ShaftsUniforms u = pack_shafts_records(records, c.alignment);
        EXPECT_EQ(u.stride, c.stride);
        ASSERT_EQ(u.offsets, c.offsets);
        ASSERT_EQ(u.bytes.size(), c.offsets.back() + SHAFTS_RECORD_BYTES);
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_TRUE(std::equal(records[i].begin(), records[i].end(), u.bytes.begin() + c.offsets[i])) << "view " << i;
    }
    EXPECT_TRUE(pack_shafts_records({}, 256).bytes.empty());
}

// The volume follows the camera and loses its fog under water or while held.
TEST(Shafts, TheVolumeFollowsTheCameraAndTurnsOff) {
    renderer::RenderAssets assets;
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.insert_resource(pond({{10, 15}, {11, 7}}));
    app.add_plugin(visuals::VisualsPlugin{visuals::preset_record(visuals::FixedPreset::High)});
    app.add_plugin(ShaftsPlugin{true});
    visuals::Transform eye;
    eye.translation = {5.5f, 30.0f, 5.5f};
    const engine::Entity camera = app.world().spawn(visuals::ChunkViewer{}, eye);
    app.update();
    engine::World& w = app.world();
    const auto volume = [&] {
        std::pair<glm::vec3, std::optional<float>> v;
        w.query<const ShaftVolume, const visuals::Transform>().each([&](engine::Entity e, const ShaftVolume&, const visuals::Transform& t) {
            v.first = t.translation;
            if (const auto* f = w.get<ShaftFog>(e)) v.second = f->intensity;
        });
        return v;
    };
    EXPECT_EQ(volume().first, eye.translation);
    EXPECT_EQ(volume().second, 8.0f);  // the sun at 30 degrees
    EXPECT_NE(w.get<ShaftsMarch>(camera), nullptr);
    w.get_mut<visuals::Transform>(camera)->translation.y = 10.5f;  // into the pond
    app.update();
    EXPECT_EQ(volume().first.y, 10.5f);
    EXPECT_EQ(volume().second, std::nullopt);
    w.get_mut<visuals::Transform>(camera)->translation.y = 30.0f;
    app.update();
    EXPECT_EQ(volume().second, 8.0f);
    w.insert_resource(ShaftsHeld{});
    app.update();
    EXPECT_EQ(volume().second, std::nullopt);
    // Without the record's switch nothing of the shafts exists.
    engine::App off;
    off.add_plugin(engine::MinimalPlugins{});
    off.add_plugin(ShaftsPlugin{false});
    off.update();
    std::size_t volumes = 0;
    off.world().query<const ShaftVolume>().each([&](const ShaftVolume&) { ++volumes; });
    EXPECT_EQ(volumes, 0u);
}

}  // namespace
}  // namespace client::sky::sky_ground_test
