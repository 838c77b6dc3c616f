// The burnt-ground map a mesh job's foliage reads, and the magma layer's
// emitter code that follows the fire setting.
#include <gtest/gtest.h>

#include <cstring>

#include "client/materials/layer_names.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/draw.hpp"
#include "client/render/magma_layer.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/scorch_map.hpp"
#include "engine/default_plugins.hpp"
#include "engine/stages.hpp"
#include "voxel_core/blocks.hpp"

namespace client::render::render_scorch_magma_test {
namespace {

// The name must be one the block table knows, since the lookup's result is dereferenced without a
// check.
voxel_core::BlockId id(std::string_view name) { return *voxel_core::block_id_by_name(name); }

TEST(ScorchMap, LevelsFromTheStrongestIntensityAndTheFilters) {
    // The pairs sit on both sides of the steps: 64 to 95 gives level 1, 96 to 159 level 2, and 160
    // upwards level 3.
    for (const auto& [m, level] : std::initializer_list<std::pair<int, int>>{{64, 1}, {95, 1}, {96, 2}, {159, 2}, {160, 3}, {255, 3}})
        EXPECT_EQ(scorch_level(static_cast<std::uint8_t>(m)), level) << m;

    ScorchMap map;
    const std::uint16_t grass = id("grass");
    // The largest of the four intensities decides: 95 is one short of level 2, so the column gets
    // level 1.
    map.add({37, {2, 3}, {10, 95, 0, 3}, grass});
    EXPECT_TRUE(map.present(37));
    EXPECT_EQ(map.level(37), 1);
    // Column 37: word 1, bits 10 and 11; presence word 0, bit 37.
    EXPECT_EQ(map.levels[1], std::uint64_t{1} << 10);
    EXPECT_EQ(map.presence[0], std::uint64_t{1} << 37);
    // A stronger record raises the level, a weaker one never lowers it.
    map.add({37, {2, 3}, {0, 0, 200, 0}, id("moss")});
    map.add({37, {2, 3}, {70, 0, 0, 0}, id("grass_dry")});
    EXPECT_EQ(map.level(37), 3);
    // The last column checks the far end of both arrays. At two bits a column, 1023 falls in level
    // word 31, bits 62 and 63; at one bit a column, in presence word 15, bit 63.
    map.add({1023, {2, 3}, {0, 0, 0, 160}, id("grass_lush")});
    EXPECT_EQ(map.level(1023), 3);
    EXPECT_EQ(map.levels[31] >> 62, 3u);
    EXPECT_EQ(map.presence[15] >> 63, 1u);
    // Each filter alone keeps the map unchanged: weak, other tags, bare ground, a column out of range.
    const ScorchMap before = map;
    // 63 is one below the weakest level and 1024 one past the last column. The rest carry a full
    // 255, so only their tags or block can reject them.
    for (const BurnSample& s : {BurnSample{5, {2, 3}, {63, 0, 0, 0}, grass}, BurnSample{5, {3, 3}, {255, 0, 0, 0}, grass},
                                BurnSample{5, {2, 2}, {255, 0, 0, 0}, grass}, BurnSample{5, {2, 3}, {255, 0, 0, 0}, id("dirt")},
                                BurnSample{1024, {2, 3}, {255, 0, 0, 0}, grass}})
        map.add(s);
    EXPECT_EQ(map, before);
}

TEST(MagmaLayer, TheBlockInstanceTakesTheCodeOfTheFireLevelOnce) {
    EXPECT_EQ(magma_code(0.0f), 5.0f);
    EXPECT_EQ(magma_code(1.0f / 3.0f), 5.0f);
    EXPECT_EQ(magma_code(0.34f), 4.0f);

    renderer::RenderAssets assets;
    renderer::Material m;
    m.uniforms = encode_chunk_uniforms(ChunkExt{.light_params = default_light_params(true, true)}, block_base());
    const renderer::MaterialId block = assets.add_material(m);
    // Built from the same uniforms as the block material, so a write to the wrong material would
    // show here.
    const renderer::MaterialId water = assets.add_material(m);
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.insert_resource(MeshAssets{&assets});
    app.insert_resource(ChunkMaterial{block});
    app.insert_resource(WaterMaterial{water});
    app.add_systems(engine::Update, engine::system(UPDATE_MAGMA_LAYER, update_magma_layer));
    // The search has no end check and relies on LAYER_NAMES holding this name.
    std::size_t slot = 0;
    while (materials::LAYER_NAMES[slot] != "magma") ++slot;
    const auto code = [&](renderer::MaterialId id) {
        float w = 0.0f;
        // Skips 32 bytes, then 16 for each slot, and reads the fourth float of the slot's group.
        std::memcpy(&w, assets.material(id)->uniforms.data() + chunk_block::LIGHT_PARAMS + 32 + 16 * slot + 12, 4);
        return w;
    };
    // Without the fire quality nothing is touched.
    app.update();
    EXPECT_EQ(code(block), 4.0f);
    const std::uint64_t v = assets.material_entry(block)->version;
    app.world().insert_resource(visuals::FireQuality{0.33333334f, 8000, 0, false});  // low
    app.update();
    EXPECT_EQ(code(block), 5.0f);
    EXPECT_EQ(code(water), 4.0f);
    EXPECT_EQ(assets.material_entry(block)->version, v + 1);
    // Nothing changed before this update, and 0.3 in the next still gives code 5, so the version
    // must stay at v + 1 through both.
    app.update();
    app.world().resource_mut<visuals::FireQuality>().detail = 0.3f;  // changed, same code: no write
    app.update();
    EXPECT_EQ(assets.material_entry(block)->version, v + 1);
    app.world().resource_mut<visuals::FireQuality>().detail = 1.0f;
    app.update();
    EXPECT_EQ(code(block), 4.0f);
    EXPECT_EQ(assets.material_entry(block)->version, v + 2);
}

}  // namespace
}  // namespace client::render::render_scorch_magma_test
