// Foliage on llvmpipe: the blade shaders compile and link with the binding
// table's points, which program introspection reads back, and a meadow drawn
// through the lit renderer shows blades over its grass that a radius of 0
// takes away.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/foliage/foliage.hpp"
#include "client/foliage/material.hpp"
#include "client/light/gpu_tests/lit_world.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/wind/wind.hpp"
#include "platform/testing/gl_program.hpp"
#include "renderer/image/png.hpp"
#include "renderer/shader_loader.hpp"
#include "test_paths.hpp"

namespace client::foliage {
namespace {

namespace rt = client::render::testing;
namespace blocks = voxel_core::blocks;

// A meadow: a grass floor at y 10 over dirt on layer 0, stone below, air above.
void mirror_meadow(rt::LitWorldHarness& h) {
    // Fills y 0 to 10 only, so the grass blocks end at y 11, which is where the eye's 1.2 m are
    // counted from.
    voxel_core::Chunk meadow;
    for (std::uint32_t y = 0; y <= 10; ++y)
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t x = 0; x < 32; ++x)
                voxel_core::chunk_set_block(meadow, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(z)},
                                            y == 10 ? blocks::GRASS : blocks::DIRT);
    // Covers the same layers, -2 to 5, that the streaming asks for. Three by three columns give
    // the middle one its neighbours on all sides, and its layer 0 is the one place there with open
    // grass, so one foliage entity is expected.
    for (std::int32_t y = -2; y <= 5; ++y)
        for (std::int32_t z = -1; z <= 1; ++z)
            for (std::int32_t x = -1; x <= 1; ++x)
                h.mirror({x, y, z}, y == 0 ? meadow : voxel_core::Chunk(y < 0 ? blocks::STONE : blocks::AIR));
}

// Inside the meadow chunk (the one whose six neighbours are all mirrored, so it is meshed), 1.2 m over the grass.
const glm::vec3 EYE{16.0f, 12.2f, 2.0f};

struct MeadowPicture {
    renderer::image::Rgba8Image image;
    std::uint64_t blades = 0;
    renderer::PipelineStatus pipeline = renderer::PipelineStatus::NotReady;
};

// Draws the meadow with the given foliage radius in a harness of its own. Gives nothing when the
// harness is not ready or the picture cannot be read, so the caller must check before using it.
std::optional<MeadowPicture> meadow_picture(float radius) {
    rt::LitView view;
    view.eye = EYE;
    view.look_at = {16.0f, 10.5f, 24.0f};
    view.sun_elevation_deg = 40.0f;
    view.sun_azimuth_deg = 60.0f;
    view.width = 320;
    view.height = 180;
    rt::LitWorldHarness h(view, [&](engine::App& app) {
        // Foliage is streamed around a ChunkViewer, so one is placed at the eye; without it no
        // blades would be asked for.
        app.world().spawn(visuals::Transform{view.eye}, visuals::ChunkViewer{});
        // A held wind: the blades lean the same way in every run.
        app.insert_resource(wind::Wind{1000.0, 0x5EEDC10D, glm::vec3(-5.0891013f, 0.0f, 3.8881826f), true});
        app.add_plugin(FoliagePlugin{radius});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    // Pinned so that the light is the same in both pictures and the blades are what differs.
    h.world().insert_resource(visuals::LightClock::pinned(10.0f));
    mirror_meadow(h);
    h.settle(6, 600);
    // Frames until the foliage jobs are back too.
    int n = 0;
    const Foliage& f = h.world().resource<Foliage>();
    const auto& meshing = h.world().resource<render::ChunkMeshing>();
    for (; n < 600; ++n) {
        h.frame();
        // Idle meshing alone is not enough with a radius above 0, as the result must also have
        // become an entity. With a radius of 0 none will come, so only the queues are waited for.
        if (meshing.jobs.empty() && meshing.dirty.empty() && (radius <= 0.0f || f.spawned.size() == 1)) break;
    }
    // The break leaves n below 600; reaching 600 means the wait ran out. The picture is still
    // taken, which helps to see what went wrong.
    EXPECT_LT(n, 600) << "the meadow chunk's foliage never came back";
    // The loop can end on the very frame that spawned the entity, so a few more frames let it be
    // drawn before the picture is read.
    for (int i = 0; i < 3; ++i) h.frame();
    auto img = h.read();
    EXPECT_TRUE(img.has_value()) << "no picture";
    if (!img) return std::nullopt;
    // Blade count and pipeline status are copied out here because the harness ends with this
    // function.
    return MeadowPicture{std::move(*img), f.blade_total, h.renderer().pipelines().status(FOLIAGE_PIPELINE)};
}

// An ASSERT leaves only this function, so a failed save marks the test as failed while the caller
// goes on.
void keep_png(const renderer::image::Rgba8Image& img, const char* name) {
    const auto dir = rt::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / name, img));
    // Overwrites, since a picture from an earlier run would otherwise make the copy fail.
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// Pixels of the lower half whose colour differs by more than 24 in some channel.
int differing_ground_pixels(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
    // For 320 x 180 this covers rows 90 to 179, 28,800 pixels. Both pictures must have the same
    // size, as one index serves both.
    int n = 0;
    for (std::uint32_t y = a.height / 2; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x) {
            // Four bytes a pixel: x 5 in row 90 starts at (90 * 320 + 5) * 4 = 115220. Alpha is
            // not compared.
            const std::size_t i = (std::size_t(y) * a.width + x) * 4;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > 24) {
                    ++n;
                    // Stops at the first channel over the limit, so a pixel counts once.
                    break;
                }
        }
    return n;
}


// Reads one property of a named resource of a linked program. A name the program lacks gives -1,
// which matches no size, binding or offset expected below, so a missing resource fails its check.
GLint resource_value(GLuint program, GLenum interface, const char* name, GLenum prop) {
    const GLuint index = glGetProgramResourceIndex(program, interface, name);
    if (index == GL_INVALID_INDEX) return -1;
    GLint v = -1;
    glGetProgramResourceiv(program, interface, index, 1, &prop, 1, nullptr, &v);
    return v;
}

// Draws the same meadow with and without foliage, then links the shaders again and compares the
// program's layout with the constants the C++ side writes by.
TEST(FoliageGpu, TheShadersLinkWithTheTablesBindingsAndAMeadowGrowsBlades) {
    const auto grown = meadow_picture(64.0f);
    const auto bare = meadow_picture(0.0f);
    ASSERT_TRUE(grown && bare);
    keep_png(grown->image, "foliage_meadow.png");
    keep_png(bare->image, "foliage_meadow_off.png");
    EXPECT_EQ(grown->pipeline, renderer::PipelineStatus::Ready) << "the foliage pipeline builds";
    // The floor has 32 x 32 = 1024 grass blocks, so this asks for about two blades a block.
    EXPECT_GT(grown->blades, 2000u) << "the meadow chunk's blades, about 2,300";
    EXPECT_EQ(bare->blades, 0u);
    const int differ = differing_ground_pixels(grown->image, bare->image);
    // 320 * 90 / 50 is 576 pixels, 2% of the lower half.
    EXPECT_GT(differ, int(320 * 90 / 50)) << "blades change the near ground: " << differ << " pixels";

    // Introspection, in the context the pictures were drawn in (the harness's is current while it lives).
    rt::LitView view;
    // Size hardly matters here: this harness only supplies a current context, as those of the
    // pictures are gone by now.
    view.width = 16;
    view.height = 16;
    rt::LitWorldHarness h(view);
    ASSERT_TRUE(h.ready());
    auto table = foliage_binding_table(h.device().limits());
    ASSERT_TRUE(table) << table.error().message;
    const std::filesystem::path root(TZN_SHADER_DIR);
    const renderer::ShaderLoader loader(root);
    // The binding numbers reach the shaders as defines made from the table, so the checks below
    // compare both ends of the same table.
    const auto defines = renderer::binding_defines(*table);
    auto vert = loader.load("foliage.vert", renderer::ShaderStage::Vertex, defines);
    auto frag = loader.load("foliage.frag", renderer::ShaderStage::Fragment, defines);
    ASSERT_TRUE(vert && frag);
    const GLuint program = gl_testing::link_program({gl_testing::compile_shader(GL_VERTEX_SHADER, vert->text, "foliage.vert"),
                                                     gl_testing::compile_shader(GL_FRAGMENT_SHADER, frag->text, "foliage.frag")},
                                                    "the foliage program");
    ASSERT_NE(program, 0u);
    namespace fb = foliage_block;
    // Uniforms are written by byte offset, so a size or offset that disagrees with the shader's
    // block would put sway or light values into the wrong field.
    EXPECT_EQ(resource_value(program, GL_UNIFORM_BLOCK, "FoliageBlock", GL_BUFFER_DATA_SIZE), GLint(fb::SIZE));
    EXPECT_EQ(resource_value(program, GL_UNIFORM_BLOCK, "FoliageBlock", GL_BUFFER_BINDING), GLint(renderer::MATERIAL_BINDING));
    for (const auto& [name, offset] : std::initializer_list<std::pair<const char*, std::size_t>>{
             {"sway", fb::SWAY}, {"drift", fb::DRIFT}, {"light_params.law", fb::LIGHT_PARAMS},
             {"light_params.params", fb::LIGHT_PARAMS + 16}, {"light_params.aid", fb::AID}, {"surface", fb::SURFACE}})
        EXPECT_EQ(resource_value(program, GL_UNIFORM, name, GL_OFFSET), GLint(offset)) << name;
    const FoliagePoints points = foliage_points(*table);
    // The points are optional and are dereferenced just below, so the test must stop here if one
    // is missing.
    ASSERT_TRUE(points.occupancy && points.sky_levels && points.block_light);
    EXPECT_EQ(resource_value(program, GL_SHADER_STORAGE_BLOCK, "Occupancy", GL_BUFFER_BINDING), GLint(*points.occupancy));
    EXPECT_EQ(resource_value(program, GL_SHADER_STORAGE_BLOCK, "SkyLevels", GL_BUFFER_BINDING), GLint(*points.sky_levels));
    EXPECT_EQ(resource_value(program, GL_SHADER_STORAGE_BLOCK, "BlockLight", GL_BUFFER_BINDING), GLint(*points.block_light));
    // An input the linked program does not use would give -1, so these also show that all four
    // attributes are read.
    EXPECT_EQ(glGetProgramResourceLocation(program, GL_PROGRAM_INPUT, "in_position"), GLint(FOLIAGE_LOCATION_POSITION));
    EXPECT_EQ(glGetProgramResourceLocation(program, GL_PROGRAM_INPUT, "in_normal"), GLint(FOLIAGE_LOCATION_NORMAL));
    EXPECT_EQ(glGetProgramResourceLocation(program, GL_PROGRAM_INPUT, "in_uv"), GLint(FOLIAGE_LOCATION_UV));
    EXPECT_EQ(glGetProgramResourceLocation(program, GL_PROGRAM_INPUT, "in_color"), GLint(FOLIAGE_LOCATION_COLOR));
    // Deleted while h is still alive, because the call needs its context to be current.
    glDeleteProgram(program);
}

}  // namespace
}  // namespace client::foliage
