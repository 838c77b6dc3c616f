// The terrain's blue glow under the support view: set on opening, the values it found given
// back on closing, and waiting for a material that is not there yet.
#include <gtest/gtest.h>

#include <cstring>

#include "client/render/chunk_material.hpp"
#include "client/support_draw/terrain_tint.hpp"

namespace client::support_draw::support_tint_test {
namespace {

namespace block = render::chunk_block;

// Uniforms are held as raw bytes, so the four floats are copied out with memcpy instead of being
// read through a cast pointer.
glm::vec4 emissive(const renderer::RenderAssets& a, renderer::MaterialId id) {
    glm::vec4 v;
    std::memcpy(&v, a.material(id)->uniforms.data() + block::EMISSIVE, 16);
    return v;
}
float weight(const renderer::RenderAssets& a, renderer::MaterialId id) {
    float v;
    std::memcpy(&v, a.material(id)->uniforms.data() + block::EMISSIVE_EXPOSURE_WEIGHT, 4);
    return v;
}

TEST(TerrainTint, OpeningGlowsBlueAndClosingGivesBackWhatItFound) {
    renderer::RenderAssets assets;
    render::ChunkBase base = render::block_base();
    base.emissive = {0.1f, 0.2f, 0.3f, 1.0f};
    base.emissive_exposure_weight = 0.5f;
    renderer::Material m;
    m.uniforms = render::encode_chunk_uniforms(render::ChunkExt{}, base);
    const renderer::MaterialId id = assets.add_material(m);

    // One tint object serves the whole sequence: it carries what apply found on opening until the
    // call that closes the view, so a new object per call would have nothing to give back.
    TintTerrainForSupportView tint;
    tint.apply(false, assets, id);
    EXPECT_EQ(emissive(assets, id), base.emissive) << "off while off: untouched";
    tint.apply(true, assets, id);
    EXPECT_EQ(emissive(assets, id), TERRAIN_TINT);
    EXPECT_EQ(weight(assets, id), 0.0f);
    // Another writer in between changes nothing of what comes back.
    std::memset(assets.edit_material(id)->uniforms.data() + block::EMISSIVE, 0, 20);
    // The 20 bytes just zeroed are the four emissive floats and the 4 bytes after them. Zero
    // differs from the tint and from the base, so a repeated opening that painted again would show
    // here, and one that saved again would show after closing.
    tint.apply(true, assets, id);
    EXPECT_EQ(emissive(assets, id), glm::vec4(0.0f)) << "on while on: untouched";
    tint.apply(false, assets, id);
    EXPECT_EQ(emissive(assets, id), base.emissive);
    EXPECT_EQ(weight(assets, id), 0.5f);
}

TEST(TerrainTint, AMaterialNotThereYetTakesTheTintWhenItComes) {
    renderer::RenderAssets assets;
    TintTerrainForSupportView tint;
    // A default id names no material in these assets. This call must not count as the opening, or
    // the next apply(true) would be taken as on while on and leave the new material untinted.
    tint.apply(true, assets, renderer::MaterialId{});
    renderer::Material m;
    m.uniforms = render::encode_chunk_uniforms(render::ChunkExt{}, render::block_base());
    const renderer::MaterialId id = assets.add_material(m);
    tint.apply(true, assets, id);
    EXPECT_EQ(emissive(assets, id), TERRAIN_TINT);
}

}  // namespace
}  // namespace client::support_draw::support_tint_test
