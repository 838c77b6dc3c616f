// The cloud passes on llvmpipe: the game's sky with a fixed seed and cover shows structured
// clouds where the same sky without them is smooth, the composite counts its draws in the
// draw record, the pipelines build with the binding table's defines, and the records the
// shaders read have the layout the GLSL compiler gives their blocks.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <array>
#include <filesystem>

#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/render.hpp"
#include "client/clouds/shadow.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/visuals/profile.hpp"
#include "client/wind/wind.hpp"
#include "platform/testing/gl_program.hpp"
#include "renderer/image/png.hpp"
#include "renderer/shader_loader.hpp"
#include "test_paths.hpp"
#include "base/tests/waits.hpp"
#include "renderer/gl/egl_context.hpp"

namespace client::clouds {
namespace {

using client::sky::testing::SkyHarness;
using client::sky::testing::SkyView;

// Puts the same wind and cover into either sky, so a clouded and a plain harness differ only in
// the Clouds switch. The seed 5 set here is the number the test later expects in the upper half of
// the draw record and of the shadow progress.
void add_clouds(engine::App& app, bool on) {
    wind::Wind wind;
    wind.seed = 5;
    wind.held = true;
    app.insert_resource(wind);
    app.insert_resource(FixedCloudCover{0.55f});
    visuals::FeatureSwitches s;
    s.set(visuals::Feature::Clouds, on);
    app.insert_resource(s);
    // The first value, 2, is the divisor behind the 160 x 90 march size checked below, and 512 is
    // the shadow map's side; changing either means changing the sizes and byte counts the test
    // expects.
    app.add_plugin(CloudsPlugin{CloudValues{2, 4, 512}});
}

// The picture's size feeds the expected march size and memory sum in the test, and the upward look
// keeps the upper half of the picture to the sky, which the roughness and change counts rely on.
SkyView cloud_view() {
    SkyView v;
    v.width = 320;
    v.height = 180;
    v.eye = {0.0f, 120.0f, 0.0f};
    v.look_at = {0.0f, 170.0f, -100.0f};  // the layer from below, out to a few hundred metres
    v.sun = {150.0f, 40.0f};
    return v;
}

// Frames until the composite has drawn with the seed's maps (or the wait runs out).
std::uint64_t frames_until_drawn(SkyHarness& h) {
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < until) {
        h.frame();
        const auto* task = h.world().get_resource<CloudMapTask>();
        // The record packs two numbers: the seed in the upper 32 bits and the count of draws in
        // the lower 32. Three draws with seed 5 read as 0x0000000500000003. The task is looked up
        // again after each frame, since it may not exist yet.
        if (task && (task->draw_record.cell->load() & 0xFFFFFFFFu) >= 3) return task->draw_record.cell->load();
    }
    // When the time runs out, the last record is returned as it stands, or 0 without a task, so
    // the caller's assertions fail with a message instead of the test hanging.
    const auto* task = h.world().get_resource<CloudMapTask>();
    return task ? task->draw_record.cell->load() : 0;
}

// Mean luma step between neighbouring pixels over the upper half of the picture, where only sky
// and clouds are: a smooth sky has almost none, cloud edges a lot.
double sky_roughness(const renderer::image::Rgba8Image& img) {
    double sum = 0.0;
    int n = 0;
    // Both loops stop one short because each pixel is compared with its right and lower neighbour:
    // at 320 x 180, y runs to 88 and reads row 89, the last of the upper half.
    for (int y = 0; y + 1 < int(img.height) / 2; ++y)
        for (int x = 0; x + 1 < int(img.width); ++x) {
            const double l = client::sky::testing::luma(img, x, y);
            // Both steps are added but the pixel is counted once, so the result is the sum of the
            // two mean steps: 2 to the right and 3 downwards give 5.
            sum += std::abs(l - client::sky::testing::luma(img, x + 1, y)) + std::abs(l - client::sky::testing::luma(img, x, y + 1));
            ++n;
        }
    // The picture needs at least two columns and four rows, or n stays zero.
    return sum / n;
}

TEST(CloudPassesGpu, AFixedSkyShowsStructuredCloudsAndCountsItsDraws) {
    SkyHarness clouded(cloud_view(), [](engine::App& app) { add_clouds(app, true); });
    ASSERT_TRUE(clouded.ready());
    const std::uint64_t record = frames_until_drawn(clouded);
    ASSERT_EQ(record >> 32, 5u) << "the draw record names the seed whose maps were drawn";
    ASSERT_GE(record & 0xFFFFFFFFu, 3u) << "the composite drew within " << test_waits::LIMIT.count() << " s";
    for (const char* p : {LIGHT_CACHE_PIPELINE, LIGHT_CACHE_LOW_PIPELINE, MARCH_PIPELINE, MARCH_SET_SUN_PIPELINE, MARCH_LOW_PIPELINE,
                          MARCH_SET_SUN_LOW_PIPELINE, COMPOSITE_PIPELINE}) {
        // Each variant is checked, whichever of them this scene draws with. The error is a pointer
        // and is only read when there is one.
        EXPECT_EQ(clouded.renderer().pipelines().status(p), renderer::PipelineStatus::Ready)
            << p << ": " << (clouded.renderer().pipelines().error(p) ? *clouded.renderer().pipelines().error(p) : "");
    }
    const auto& state = *clouded.world().resource<CloudRenderShared>().state;
    ASSERT_EQ(state.views.size(), 1u);
    EXPECT_EQ(state.views.begin()->second.march, (std::array<std::uint32_t, 2>{160, 90})) << "half resolution at divisor 2";
    // The march images take 12 bytes a pixel at half size (172,800), the full-size image 4 bytes a
    // pixel (230,400), and the rest is a fixed amount: 8,791,808 in all.
    EXPECT_EQ(clouded.world().resource<CloudImages>().vram_bytes->load(),
              160u * 90u * 12u + 320u * 180u * 4u + 8'388'608u);
    const auto with = clouded.read();
    ASSERT_TRUE(with.has_value());

    // Eight more frames complete the shadow map at R 512, one eighth a frame.
    for (int i = 0; i < 8; ++i) clouded.frame();
    const std::uint64_t progress = clouded.world().resource<ShadowPassProgress>().cell->load();
    EXPECT_EQ(progress >> 32, 5u);
    // The low byte holds one bit for each of the eight slices, so 0xFF means that none is left
    // out.
    EXPECT_EQ(progress & 0xFF, 0xFFu) << "all eight slices of the shadow map";
    EXPECT_GE(clouded.world().resource<CloudRenderShared>().state->shadow_passes, 8u);
    const renderer::TextureHandle map = clouded.renderer().texture_of(clouded.world().resource<CloudImages>().shadow);
    ASSERT_TRUE(map.valid());
    const auto texels = clouded.renderer().device().read_texture(map, 0);
    // The loops below index by this size, four bytes a texel, so a failed or short read has to end
    // the test here.
    ASSERT_EQ(texels.size(), 512u * 512u * 4u);
    renderer::image::Rgba8Image shadow_img{512, 512, texels};
    for (std::size_t i = 3; i < shadow_img.pixels.size(); i += 4) shadow_img.pixels[i] = 255;  // to look at
    // The first channel: the light's share through the clouds times its share on the land; the
    // clear gaps hold the largest value. Every eighth (every eighth row) has shade in it.
    std::uint8_t clear = 0;
    // The brightest value has to be known first, because shade and gap are both measured against
    // it and not against a fixed level.
    for (std::size_t i = 0; i < texels.size(); i += 4) clear = std::max(clear, texels[i]);
    int shaded = 0, gaps = 0;
    std::array<int, 8> shaded_by_slice{};
    for (std::size_t i = 0; i < texels.size(); i += 4) {
        // With a clear value of 200, a texel below 160 is shade and one from 194 up is a gap;
        // those between count as neither.
        const bool shade = texels[i] < clear * 0.8;
        shaded += shade;
        gaps += texels[i] + 6 >= clear;
        // Dividing by 4 gives the texel, by 512 its row, and the remainder by 8 its slice: byte
        // 20,480 is texel 5,120, in row 10, so slice 2.
        shaded_by_slice[(i / 4 / 512) % 8] += shade;
    }
    EXPECT_GT(shaded, 512 * 512 / 50) << "cloud shadows on the map";
    EXPECT_GT(gaps, 512 * 512 / 50) << "clear gaps in the map";
    // The total alone could hide a slice that was never computed, since the other seven would
    // still pass it.
    for (int k = 0; k < 8; ++k) EXPECT_GT(shaded_by_slice[k], 0) << "slice " << k << " computed";

    SkyHarness plain(cloud_view(), [](engine::App& app) { add_clouds(app, false); });
    ASSERT_TRUE(plain.ready());
    // With the clouds off there is no composite to wait for, so a fixed number of frames is drawn.
    for (int i = 0; i < 12; ++i) plain.frame();
    EXPECT_FALSE(plain.world().has_resource<CloudImages>());
    EXPECT_TRUE(plain.world().resource<CloudRenderShared>().state->views.empty()) << "clouds off: no view resources";
    const auto without = plain.read();
    ASSERT_TRUE(without.has_value());

    const auto dir = render::testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / "clouds_on.png", *with));
    ASSERT_TRUE(renderer::image::save_png(dir / "clouds_off.png", *without));
    ASSERT_TRUE(renderer::image::save_png(dir / "cloud_shadow_map.png", shadow_img));
    for (const char* name : {"clouds_on.png", "clouds_off.png", "cloud_shadow_map.png"})
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    // Structure: the clouded sky varies far more than the smooth one, and many pixels changed.
    const double on = sky_roughness(*with), off = sky_roughness(*without);
    // The added 1.0 keeps the bar up when the plain sky is almost flat: a roughness of 0.2 without
    // clouds asks for more than 1.6 with them.
    EXPECT_GT(on, 3.0 * off + 1.0) << "luma steps with clouds " << on << ", without " << off;
    int changed = 0;
    for (std::uint32_t y = 0; y < with->height / 2; ++y)
        for (std::uint32_t x = 0; x < with->width; ++x)
            changed += render::testing::colour_distance(render::testing::rgb_at(*with, {int(x), int(y)}),
                                                        render::testing::rgb_at(*without, {int(x), int(y)})) > 12;
    // At 320 x 180 this is 2,880 pixels, a tenth of the upper half that was counted.
    EXPECT_GT(changed, int(with->width * with->height / 20)) << "sky pixels the clouds changed";
}

// Member offsets of a block in a built program, by their GL names.
GLint member_offset(GLuint program, const std::string& name) {
    const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM, name.c_str());
    const GLenum prop = GL_OFFSET;
    GLint at = -1;
    // A name the linked program doesn't have, or whose member isn't active, leaves the result at
    // -1, which no real offset equals, so the comparison fails under that name.
    if (index != GL_INVALID_INDEX) glGetProgramResourceiv(program, GL_UNIFORM, index, 1, &prop, 1, nullptr, &at);
    return at;
}

GLint block_size(GLuint program, const char* block) {
    const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM_BLOCK, block);
    const GLenum prop = GL_BUFFER_DATA_SIZE;
    GLint size = -1;
    if (index != GL_INVALID_INDEX) glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, index, 1, &prop, 1, nullptr, &size);
    return size;
}

// Returns a linked program that the caller must delete, or 0 when the source can't be expanded. It
// needs a current GL context. The check is an EXPECT because gtest's ASSERT can't be used in a
// function that returns a value.
GLuint build(const std::string& file, GLenum stage) {
    const renderer::ShaderLoader loader(std::filesystem::path(TZN_SHADER_DIR));
    const auto expanded = loader.expand(file, cloud_binding_defines());
    EXPECT_TRUE(expanded.has_value()) << file;
    if (!expanded) return 0;
    return gl_testing::link_program({gl_testing::compile_shader(stage, expanded->text, file)}, file);
}

TEST(CloudPassesGpu, TheRecordsAreTheShadersStd140Blocks) {
    // Made before the first build, since compiling and querying are GL calls, and kept until after
    // the programs are deleted.
    auto ctx = renderer::gl::EglSurfacelessContext::create({.debug = true});
    ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
    const GLuint view = build("clouds/view.comp", GL_COMPUTE_SHADER);
    const GLuint cache = build("clouds/light_cache.comp", GL_COMPUTE_SHADER);
    ASSERT_NE(view, 0u);
    // Pairs each GL name with the offset of the C++ member that must start at the same byte. The
    // names need not match: the block's march_size is held against march_width, where that pair
    // begins.
    const struct {
        GLuint program;
        const char* name;
        std::size_t offset;
    } members[] = {
        {view, "CloudView.world_from_clip", offsetof(CloudViewUniform, world_from_clip)},
        {view, "CloudView.camera", offsetof(CloudViewUniform, camera)},
        {view, "CloudView.exposure", offsetof(CloudViewUniform, exposure)},
        {view, "CloudView.viewport", offsetof(CloudViewUniform, viewport)},
        {view, "CloudView.march_size", offsetof(CloudViewUniform, march_width)},
        {view, "CloudAtmosphere.clip_from_world", offsetof(CloudAtmosphereUniform, clip_from_world)},
        {view, "CloudAtmosphere.transform", offsetof(CloudAtmosphereUniform, atmosphere)},
        {view, "CloudAtmosphere.radii", offsetof(CloudAtmosphereUniform, radii)},
        {view, "CloudAtmosphere.up_scaled", offsetof(CloudAtmosphereUniform, up_scaled)},
        {cache, "LightCacheUniform.volume", offsetof(LightCacheUniform, volume)},
        {cache, "LightCacheUniform.light_dir", offsetof(LightCacheUniform, light_dir)},
        {cache, "LightCacheUniform.steps", offsetof(LightCacheUniform, steps)},
        {cache, "CloudParams.quality", offsetof(CloudParams, quality)},
        {cache, "CloudParams.cover_source", offsetof(CloudParams, cover_source)},
        {cache, "CloudParams.eye", offsetof(CloudParams, eye)},
    };
    for (const auto& m : members) EXPECT_EQ(member_offset(m.program, m.name), GLint(m.offset)) << m.name;
    // The sizes catch what the offsets can't: a member added at the end, or missing padding after
    // the last one.
    EXPECT_EQ(block_size(view, "CloudView"), GLint(sizeof(CloudViewUniform)));
    EXPECT_EQ(block_size(view, "CloudAtmosphere"), GLint(sizeof(CloudAtmosphereUniform)));
    EXPECT_EQ(block_size(cache, "LightCacheUniform"), GLint(sizeof(LightCacheUniform)));
    EXPECT_EQ(block_size(cache, "CloudParams"), GLint(sizeof(CloudParams)));
    glDeleteProgram(view);
    glDeleteProgram(cache);
}

}  // namespace
}  // namespace client::clouds
