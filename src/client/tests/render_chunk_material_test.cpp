// The chunk material's bytes: light parameters, the emission table, the shared
// uniform block, the binding table, the storage check and the two instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "client/materials/layer_names.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "renderer/lit/material.hpp"
#include "client/visuals/profile.hpp"
#include "engine/world.hpp"

namespace client::render::render_chunk_material_test {
namespace {

float f32_at(const std::vector<std::uint8_t>& b, std::size_t offset) {
    float v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

std::size_t slot(std::string_view name) {
    for (std::size_t i = 0; i < materials::LAYER_COUNT; ++i)
        if (materials::LAYER_NAMES[i] == name) return i;
    return 99;
}

TEST(ChunkMaterialBytes, EmissionTableAndLightParams) {
    const Vec4Table t = emitter_layer_params();
    struct Expect {
        std::string_view layer;
        glm::vec4 entry;
        float strength;
    };
    const Expect emitters[] = {{"lantern", {0.8617f, 0.5515f, 0.3102f, 3.0f}, 0.6f},
                               {"glow_crystal", {0.1015f, 0.3412f, 0.4765f, 1.0f}, 0.3f},
                               {"magma", {0.4793f, 0.1363f, 0.0085f, 4.0f}, 0.2f}};
    for (const Expect& e : emitters) {
        const glm::vec4 v = t[slot(e.layer)];
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(v[c], e.entry[c], 1e-4f) << e.layer;
        EXPECT_NEAR(0.2126f * v.r + 0.7152f * v.g + 0.0722f * v.b, e.strength, 1e-5f) << e.layer;
    }
    int glowing = 0;
    for (const glm::vec4& v : t) glowing += v != glm::vec4(0.0f);
    EXPECT_EQ(glowing, 3);
    EXPECT_EQ(t[47], glm::vec4(0.0f));

    LightParams p = default_light_params(false, false);
    EXPECT_EQ(p.law, glm::vec4(0.75f, 12.0f, 0.0f, 0.0f));
    EXPECT_EQ(default_light_params(true, true).law, glm::vec4(0.75f, 12.0f, 1.0f, 1.0f));
    p.aid = glm::vec4(0.15f, 0, 0, 0);
    const std::vector<std::uint8_t> bytes = encode_light_params(p);
    ASSERT_EQ(bytes.size(), 816u);
    EXPECT_EQ(f32_at(bytes, 0), 0.75f);
    EXPECT_EQ(f32_at(bytes, 16), 12.0f);
    EXPECT_EQ(f32_at(bytes, 28), 0.2f);
    EXPECT_EQ(f32_at(bytes, 32 + 16 * slot("lantern") + 12), 3.0f);
    EXPECT_EQ(f32_at(bytes, 800), 0.15f);
}

TEST(ChunkMaterialBytes, SharedBlockInDeclarationOrder) {
    ChunkExt ext;
    ext.layers[3] = {0.25f, 0.8f, 1.0f, 35.0f};
    ext.kind = 1;
    ext.ground_albedo = {0.1f, 0.2f, 0.3f, 1.0f};
    ext.light_params = default_light_params(true, true);
    ext.relief_params.window = {1, -2, 3, 4};
    ext.weather = {0.5f, 0, 0, 0};
    const std::vector<std::uint8_t> b = encode_chunk_uniforms(ext, water_base());
    ASSERT_EQ(b.size(), chunk_block::SIZE);
    EXPECT_EQ(f32_at(b, 16 * 3 + 12), 35.0f);
    EXPECT_EQ(f32_at(b, chunk_block::FOG + 4), 2.0e9f);
    std::uint32_t kind;
    std::memcpy(&kind, b.data() + chunk_block::KIND, 4);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(f32_at(b, chunk_block::GROUND_ALBEDO + 8), 0.3f);
    EXPECT_EQ(f32_at(b, chunk_block::WIND + 12), -1.0f);
    EXPECT_EQ(f32_at(b, chunk_block::LIGHT_PARAMS), 0.75f);
    EXPECT_EQ(f32_at(b, chunk_block::SSAO_FLAT), 1.0f);
    std::int32_t window_y;
    std::memcpy(&window_y, b.data() + chunk_block::RELIEF_PARAMS + 4, 4);
    EXPECT_EQ(window_y, -2);
    EXPECT_EQ(f32_at(b, chunk_block::WEATHER), 0.5f);
    EXPECT_EQ(f32_at(b, chunk_block::SURFACE), 0.05f);
    EXPECT_EQ(f32_at(b, chunk_block::TRANSMISSION + 8), 5.8f);
    EXPECT_EQ(f32_at(b, chunk_block::ATTENUATION + 4), 0.37f);
    EXPECT_EQ(f32_at(b, chunk_block::EMISSIVE + 12), 1.0f);
    EXPECT_EQ(f32_at(b, chunk_block::EMISSIVE_EXPOSURE_WEIGHT), 0.0f);
}

TEST(ChunkMaterialBytes, InstancesDifferOnlyInKindAndBase) {
    const ChunkBase block = block_base(), water = water_base();
    EXPECT_TRUE(block.cull_back);
    EXPECT_FALSE(water.cull_back);
    EXPECT_EQ(block.ior, 1.5f);
    EXPECT_EQ(water.ior, 1.33f);
    ChunkExt ext;
    renderer::RenderAssets assets;
    const ChunkFallbacks fb = ChunkFallbacks::add_to(assets);
    auto table = chunk_binding_table(renderer::DeviceLimits{});
    ASSERT_TRUE(table.has_value());
    ChunkExt w = ext;
    w.kind = 1;
    const renderer::Material bm = chunk_material(ext, block, fb, *table);
    const renderer::Material wm = chunk_material(w, water, fb, *table);
    EXPECT_EQ(bm.pipeline, CHUNK_PIPELINE);
    EXPECT_EQ(wm.pipeline, CHUNK_WATER_PIPELINE);
    // Water bends the view into what lies under it: it draws after the opaque colour is copied.
    EXPECT_EQ(wm.phase, renderer::Phase::Transmissive);
    ASSERT_EQ(bm.textures.size(), 6u);
    EXPECT_EQ(bm.textures[0].sampler.max_anisotropy, 16.0f);
    EXPECT_EQ(bm.textures[3].texture, fb.cube) << "no sky: the cube fallback";
    EXPECT_EQ(bm.shared_storage.size(), 3u);
    // Numbers past the driver's points move to the lowest free ones, in number order, around the
    // two units the lit renderer's opaque copies keep: no chunk texture is bound over them.
    EXPECT_EQ(renderer::binding_point(*table, 100, renderer::BindingKind::Texture), 0u);
    EXPECT_EQ(renderer::binding_point(*table, 122, renderer::BindingKind::Texture), 7u);
    for (const renderer::Material* m : {&bm, &wm}) {
        for (const renderer::MaterialTexture& t : m->textures) {
            EXPECT_NE(t.unit, renderer::lit::UNIT_OPAQUE_COPY);
            EXPECT_NE(t.unit, renderer::lit::UNIT_OPAQUE_DEPTH);
        }
    }
    EXPECT_EQ(renderer::binding_point(*table, 116, renderer::BindingKind::Storage), 2u);
    const auto& defines = chunk_pipeline_desc(*table, false, ChunkShading::Basic).defines;
    EXPECT_TRUE(std::any_of(defines.begin(), defines.end(),
                            [](const renderer::ShaderDefine& d) { return d.name == "BINDING_110" && d.value == "0"; }));
    const auto has_lit = [](const renderer::PipelineDesc& d) {
        return std::any_of(d.defines.begin(), d.defines.end(), [](const renderer::ShaderDefine& x) { return x.name == "LIT"; });
    };
    EXPECT_FALSE(has_lit(chunk_pipeline_desc(*table, false, ChunkShading::Basic)));
    // Under the lit renderer the blocks' prepass writes the normals and motion the later passes read;
    // water is seen through and takes no part in it.
    const renderer::PipelineDesc lit_block = chunk_pipeline_desc(*table, false, ChunkShading::Lit);
    const renderer::PipelineDesc lit_water = chunk_pipeline_desc(*table, true, ChunkShading::Lit);
    EXPECT_TRUE(has_lit(lit_block));
    EXPECT_TRUE(has_lit(lit_water));
    EXPECT_EQ(lit_block.depth_fragment, "lit/prepass.frag");
    EXPECT_TRUE(lit_block.depth_writes_color);
    EXPECT_TRUE(lit_water.depth_fragment.empty());
    // Far ground draws once, in the colour pass with its own depth writes: the prepass's second
    // walk over its triangles cost a software rasteriser as much as the shading.
    const renderer::PipelineDesc lit_far = chunk_pipeline_desc(*table, false, ChunkShading::Lit, true, true);
    EXPECT_TRUE(lit_far.depth_fragment.empty());
    EXPECT_TRUE(lit_far.state.depth_write);
}

// Each pipeline compiles only its own surface's code: water and far ground are fixed by defines,
// never by the kind in the uniform block; far water keeps the water shader's own page test.
TEST(ChunkMaterialBytes, PipelineVariantsByDefine) {
    const auto table = chunk_binding_table(renderer::DeviceLimits{});
    ASSERT_TRUE(table.has_value());
    struct Case {
        bool water, far_ground, want_water, want_far;
    };
    for (const Case c : {Case{false, false, false, false}, Case{true, false, true, false}, Case{false, true, false, true},
                         Case{true, true, true, false}}) {
        for (const ChunkShading shading : {ChunkShading::Basic, ChunkShading::Lit}) {
            const renderer::PipelineDesc d = chunk_pipeline_desc(*table, c.water, shading, true, c.far_ground);
            const auto has = [&](std::string_view name) {
                return std::any_of(d.defines.begin(), d.defines.end(), [&](const renderer::ShaderDefine& x) { return x.name == name; });
            };
            EXPECT_EQ(has("CHUNK_WATER"), c.want_water) << c.water << c.far_ground;
            EXPECT_EQ(has("FAR_GROUND"), c.want_far) << c.water << c.far_ground;
        }
    }
    // The far ground's copy binds every input of the block instance and differs only in its pipeline.
    renderer::RenderAssets assets;
    ChunkExt ext;
    ext.fog = {0.002f, 64.0f, 0.0f, 0.0f};
    const renderer::Material block = chunk_material(ext, block_base(), ChunkFallbacks::add_to(assets), *table);
    const renderer::Material far = far_ground_copy(block);
    EXPECT_EQ(block.pipeline, CHUNK_PIPELINE);
    EXPECT_EQ(far.pipeline, CHUNK_FAR_PIPELINE);
    EXPECT_EQ(far.phase, block.phase);
    EXPECT_EQ(far.uniforms, block.uniforms);
    ASSERT_EQ(far.textures.size(), block.textures.size());
    for (std::size_t i = 0; i < far.textures.size(); ++i) EXPECT_EQ(far.textures[i].texture, block.textures[i].texture);
    ASSERT_EQ(far.shared_storage.size(), block.shared_storage.size());
    for (std::size_t i = 0; i < far.shared_storage.size(); ++i)
        EXPECT_EQ(far.shared_storage[i].storage, block.shared_storage[i].storage);
}

TEST(ChunkMaterialBytes, StorageCheckAgainstTheStageLimit) {
    EXPECT_EQ(chunk_fragment_storage_count(), 3u);
    const auto equal = check_chunk_storage_buffers(3, 3);
    ASSERT_TRUE(equal.has_value());
    EXPECT_EQ(*equal, "startup: chunk fragment storage buffers 3 (adapter limit 3)");
    const auto over = check_chunk_storage_buffers(3, 2);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message,
              "the chunk fragment stage binds 3 storage buffers, over the adapter's max_storage_buffers_per_shader_stage 2 (F10)");
    EXPECT_EQ(OCCUPANCY_BYTES, 33554432u);
    EXPECT_EQ(SKY_LEVELS_BYTES, 134217728u);
    EXPECT_EQ(BLOCK_LIGHT_BYTES, 100696064u);
}

// `--disable blockvar` reaches the layer table; the other switches stay the settings' own.
TEST(BlockMaterialSwitches, BlockVarFollowsTheFeatureWord) {
    engine::World w;
    EXPECT_TRUE(block_material_switches(w).blockvar);
    visuals::FeatureSwitches features;
    w.insert_resource(features);
    EXPECT_TRUE(block_material_switches(w).blockvar);
    features.set(visuals::Feature::BlockVar, false);
    w.insert_resource(features);
    BlockMaterialSettings own;
    own.switches.grade = false;
    w.insert_resource(own);
    const materials::MaterialSwitches got = block_material_switches(w);
    EXPECT_FALSE(got.blockvar);
    EXPECT_FALSE(got.grade);
    EXPECT_TRUE(got.stonefix);
    EXPECT_EQ(materials::layer_param_table(got)[5][3], 32.0f) << "planks untiled, the surface bit kept";
}

}  // namespace
}  // namespace client::render::render_chunk_material_test
