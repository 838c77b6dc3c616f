// Light shafts on the GPU: facing a low sun past a wall, the air in front of
// the camera lights up; held off, the same frame shows none of it. The two
// pictures differ most in the air towards the sun, over the wall beside the
// gap, far less in the sky away from it: shafts, not a brighter picture.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>

#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/sky/shafts.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::sky {
namespace {

namespace blocks = voxel_core::blocks;

voxel_core::Chunk walled_ground() {
    voxel_core::Chunk c = render::testing::grass_ground_chunk(blocks::DIRT);
    // A wall with a gap: the sun shines through the gap and is shaded beside it.
    for (std::uint32_t y = 9; y < 28; ++y)
        for (std::uint32_t z = 0; z < 32; ++z)
            if (z < 14 || z > 17) voxel_core::chunk_set_block(c, {std::uint8_t(4), std::uint8_t(y), std::uint8_t(z)}, blocks::STONE);
    return c;
}

double mean_luma(const renderer::image::Rgba8Image& img) {
    double sum = 0.0;
    for (int y = 0; y < int(img.height); ++y)
        for (int x = 0; x < int(img.width); ++x) sum += testing::luma(img, x, y);
    return sum / double(img.width * img.height);
}

// Mean luma of the 5 x 5 pixels around p.
double window_luma(const renderer::image::Rgba8Image& img, glm::ivec2 p) { return testing::patch_luma(img, p, 2); }

struct Picture {
    renderer::image::Rgba8Image image;
    std::array<glm::ivec2, 2> walls;  // the wall on either side of the gap, towards the sun
};

TEST(ShaftsGpu, TheAirLightsUpTowardsTheSunAndHeldShowsNone) {
    const auto picture = [](bool held) -> std::optional<Picture> {
        testing::SkyView view;
        view.profile = visuals::preset_record(visuals::FixedPreset::High);
        view.profile.taa = false;
        view.sun = {270.0f, 12.0f};
        testing::SkyHarness h(view, [&](engine::App& app) {
            app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
            app.add_plugin(render::ChunkRenderPlugin{});
            app.add_plugin(ShaftsPlugin{true});
            if (held) app.insert_resource(ShaftsHeld{});
        });
        EXPECT_TRUE(h.ready());
        if (!h.ready()) return std::nullopt;
        testing::load_ground(h, [](int, int) { return walled_ground(); });
        h.frame();
        // Face the sun across the wall, a little down.
        glm::vec3 towards(0.0f);
        h.world().query<const visuals::DirectionalLightC>().with<visuals::Sun>().each(
            [&](const visuals::DirectionalLightC& l) { towards = -l.light.direction; });
        const glm::vec3 flat = glm::normalize(glm::vec3(towards.x, 0.0f, towards.z));
        const glm::vec3 eye = glm::vec3(16.5f, 12.0f, 16.0f) - flat * 12.0f;
        h.look(eye, eye + flat * 10.0f + glm::vec3(0.0f, 0.5f, 0.0f));
        testing::settle_meshes(h);
        for (int i = 0; i < 4; ++i) h.frame();
        auto image = h.read();
        if (!image) return std::nullopt;
        // The wall's face towards the camera (x = 5) with the gap over z 14..18.
        return Picture{std::move(*image), {h.pixel_of({5.0f, 13.0f, 9.0f}), h.pixel_of({5.0f, 13.0f, 23.0f})}};
    };
    const auto on = picture(false);
    const auto held = picture(true);
    ASSERT_TRUE(on && held);
    const auto dir = render::testing::scratch_dir();
    for (const auto& [name, img] : {std::pair{"shafts.png", &on->image}, std::pair{"shafts_held.png", &held->image}}) {
        ASSERT_TRUE(renderer::image::save_png(dir / name, *img));
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const double lit = mean_luma(on->image), dark = mean_luma(held->image);
    EXPECT_GT(lit, dark + 2.0) << "scattered light in the air";
    EXPECT_LT(lit, dark + 120.0) << "a haze, not a white wall";
    // Where they differ: most in the air towards the sun, over the wall beside the gap, and far
    // less in the sky of the top corners away from it: shafts, not a brighter picture.
    const auto differs = [&](glm::ivec2 p) { return window_luma(on->image, p) - window_luma(held->image, p); };
    const int w = int(on->image.width);
    for (const glm::ivec2 far : {glm::ivec2(4, 4), glm::ivec2(w - 5, 4)}) {
        const double sky = differs(far);
        for (const glm::ivec2 wall : on->walls) {
            const double near = differs(wall);
            EXPECT_GT(near, 1.5 * std::abs(sky) + 4.0)
                << "towards the sun at " << wall.x << "," << wall.y << ": " << near << "; away from it at " << far.x << ","
                << far.y << ": " << sky;
        }
    }
}

}  // namespace
}  // namespace client::sky
