#pragma once
// Helpers of the client's render GPU tests: a scratch folder per test and
// process, the shader folder, PNG reads and world-to-pixel projection.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <glm/glm.hpp>

#include "base/tests/scratch.hpp"
#include "client/app/capture_target.hpp"
#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/camera.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "test_paths.hpp"

namespace client::render::testing {

// A chunk of ground with its grass top at y = 8, `below_top` under the grass and stone below that.
inline voxel_core::Chunk grass_ground_chunk(voxel_core::BlockId below_top) {
    voxel_core::Chunk c;
    for (std::uint32_t y = 0; y <= 8; ++y)
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t x = 0; x < 32; ++x)
                voxel_core::chunk_set_block(c, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(z)},
                                            y == 8 ? voxel_core::blocks::GRASS : (y == 7 ? below_top : voxel_core::blocks::STONE));
    return c;
}

// The running test's own empty folder; it goes once the test passes and is kept after a failure.
inline std::filesystem::path scratch_dir() { return test_scratch::test_folder(TZN_TEST_SCRATCH); }

// The lit scene camera of a test drawing into the capture target, posed and seeing far, with
// the chunks around it meshed for it.
inline void spawn_lit_capture_camera(engine::World& world, const renderer::CameraPose& pose) {
    SceneCamera camera;
    camera.image = world.resource<app::CaptureTarget>().image;
    renderer::Perspective lens;
    lens.far = 2000.0f;
    camera.projection = lens;
    world.spawn(camera, LitView{}, visuals::Transform{pose.position, pose.rotation}, visuals::ChunkViewer{});
}

inline void use_source_shaders(engine::App& app) {
    capture::RenderSettings settings;
    settings.shader_dir = TZN_SHADER_DIR;
    app.insert_resource(settings);
}

// An offscreen app that draws the mirrored chunks, lit, from the source shaders into a capture
// target of width x height.
inline std::unique_ptr<engine::App> lit_chunk_app(std::uint32_t width, std::uint32_t height) {
    auto app = capture::offscreen_app_base(0);
    use_source_shaders(*app);
    app->insert_resource(game::mirror::ClientWorld{});
    app->add_plugin(SceneDrawPlugin{});
    app->add_plugin(LitScenePlugin{});
    app->add_plugin(ChunkMaterialPlugin{ChunkShading::Lit});
    app->add_plugin(ChunkRenderPlugin{});
    capture::add_capture_target(*app, width, height);
    return app;
}

inline renderer::image::Rgba8Image read_png(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = renderer::image::decode_png(bytes);
    EXPECT_TRUE(image.has_value()) << path;
    return image ? *image : renderer::image::Rgba8Image{};
}

inline glm::ivec2 pixel_of(const renderer::CameraPose& pose, float aspect, const glm::vec3& p, std::uint32_t w,
                           std::uint32_t h) {
    renderer::Perspective lens;
    lens.aspect = aspect;
    const glm::vec4 clip = renderer::projection_matrix(lens) * renderer::view_matrix(pose) * glm::vec4(p, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * float(w)), int((0.5f - ndc.y * 0.5f) * float(h))};
}

inline glm::ivec3 rgb_at(const renderer::image::Rgba8Image& img, glm::ivec2 p) {
    EXPECT_TRUE(p.x >= 0 && p.y >= 0 && std::uint32_t(p.x) < img.width && std::uint32_t(p.y) < img.height)
        << p.x << "," << p.y;
    if (p.x < 0 || p.y < 0 || std::uint32_t(p.x) >= img.width || std::uint32_t(p.y) >= img.height) return {-1000, 0, 0};
    const std::uint8_t* px = img.pixels.data() + (std::size_t(p.y) * img.width + std::size_t(p.x)) * 4;
    return {px[0], px[1], px[2]};
}

inline int colour_distance(glm::ivec3 a, glm::ivec3 b) {
    const glm::ivec3 d = glm::abs(a - b);
    return d.x + d.y + d.z;
}

}  // namespace client::render::testing
