/*
 * Renders a fixed scene into an offscreen target on a real GPU device, then judges the pixels,
 * statistics, timings and saved PNG that come back. render_scene does the work for the two scene
 * tests: it opens a device, draws, reads back, and hands out only plain data, so nothing the tests
 * inspect depends on the device still being alive. Its GPU objects go in an inner block, which
 * ends before the collected errors are reported. The remaining tests drive the device directly,
 * covering driver errors, compute, texture uploads and compile logs.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/tests/scratch.hpp"
#include "renderer/capture.hpp"
#include "renderer/frame_pacer.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/image/png.hpp"
#include "gpu.hpp"
#include "scene.hpp"
#include "test_paths.hpp"

namespace renderer {
namespace {

constexpr std::uint32_t WIDTH = 640;
constexpr std::uint32_t HEIGHT = 360;

// Rows are stored top to bottom, four bytes per pixel, so in a 640-wide image (5, 5) starts at
// byte (5 * 640 + 5) * 4 = 12820. The position is not range-checked: callers must pass a point
// inside the image.
std::array<int, 4> pixel(const image::Rgba8Image& img, glm::ivec2 at) {
    const std::uint8_t* p = img.pixels.data() + (std::size_t(at.y) * img.width + std::size_t(at.x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Integer weights that add up to 10000, so grey 230 gives exactly 230. They are applied to the
// stored sRGB bytes, not to linear light, which is enough for comparing two samples.
int luma(std::array<int, 4> p) { return (2126 * p[0] + 7152 * p[1] + 722 * p[2]) / 10000; }

struct Rendered {
    image::Rgba8Image image;
    GpuTimings timings;
};

// Renders the scene for a few frames into a fresh context and reads it back.
std::optional<Rendered> render_scene(int frames, const std::filesystem::path& png = {}) {
    // The device is declared outside the block below, so it outlives the renderer that holds a
    // reference to it.
    testing::Gpu gpu = testing::Gpu::open();
    if (!gpu.device) return std::nullopt;
    // Declared before the renderer because the error handler captures it by reference. Errors from
    // frames and from the final device drain gather here and are reported together.
    std::vector<RenderError> errors;
    std::optional<Rendered> out;
    {
        Renderer r(*gpu.device, ShaderLoader(std::filesystem::path(TZN_SHADER_DIR)));
        r.set_error_handler([&](const RenderError& e) {
            errors.push_back(e);
            // Continue lets the remaining frames run, so one run can report more than its first
            // error.
            return ErrorPolicy::Continue;
        });
        auto target = gpu.device->create_render_target({WIDTH, HEIGHT, PixelFormat::Srgba8, true});
        EXPECT_TRUE(target.has_value());
        if (!target) return std::nullopt;
        const auto scene = testing::TestScene::build(r);
        GpuFramePacer pacer;
        for (int i = 0; i < frames; ++i) {
            EXPECT_TRUE(r.frame([&](RenderWorld& w) { scene.extract(w, *target, WIDTH, HEIGHT); }));
            const base::Status paced = pacer.end_frame(*gpu.device);
            EXPECT_TRUE(paced) << paced.error().message;
        }
        // The floor and three cubes make four extracted meshes. These counters are read before the
        // extra frame further down.
        EXPECT_EQ(r.stats().extracted, 4u);
        EXPECT_EQ(r.stats().not_ready, 0u);
        // Four depth-prepass draws, then the four colour draws.
        EXPECT_EQ(r.stats().drawn, 8u);
        CaptureQueue captures;
        std::optional<std::shared_future<base::Status>> written;
        // The capture is requested before the direct readback, with no drawing in between, so both
        // see the same contents. That is what lets a test compare the file with the returned image
        // byte for byte.
        if (!png.empty()) written = captures.request(*gpu.device, *target, png);
        auto image = read_target(*gpu.device, *target);
        EXPECT_TRUE(image.has_value());
        // Polling has to come before get() below: get() blocks until the capture has stored its
        // status.
        captures.poll(*gpu.device, true);
        if (written) {
            const base::Status s = written->get();
            EXPECT_TRUE(s.has_value()) << s.error().message;
        }
        // The finished frames' timestamps are read at the end of the next one.
        EXPECT_TRUE(r.frame([&](RenderWorld& w) { scene.extract(w, *target, WIDTH, HEIGHT); }));
        // The image was read before the extra frame, while the timings are taken after it.
        if (image) out = Rendered{std::move(*image), r.gpu_timings()};
        gpu.device->destroy_render_target(*target);
        // Finishing first gives errors from the last commands a chance to surface before the queue
        // is emptied.
        gpu.device->finish();
        while (auto e = gpu.device->take_error()) errors.push_back(*e);
    }
    for (const RenderError& e : errors) ADD_FAILURE() << render_error_kind_name(e.kind) << ": " << e.message;
    return out;
}

class OffscreenTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_scratch::test_folder(TZN_TEST_SCRATCH); }
    std::filesystem::path dir_;
};

// Checks one rendered image region by region, sampling points found by projecting known world
// positions, so no reference picture is needed.
TEST_F(OffscreenTest, FixedSceneHasLitCubesTexturedFloorAndSky) {
    const auto png = dir_ / "scene.png";
    auto r = render_scene(4, png);
    ASSERT_TRUE(r);
    const image::Rgba8Image& img = r->image;
    ASSERT_EQ(img.width, WIDTH);
    ASSERT_EQ(img.height, HEIGHT);

    // Sky: the clear colour, sRGB-encoded from linear (0.2, 0.4, 0.8).
    const auto sky = pixel(img, {5, 5});
    // Linear 0.2 encodes to about 0.484, which times 255 is about 124. The tolerance of 3 leaves
    // room for rounding differences.
    EXPECT_NEAR(sky[0], 124, 3);
    EXPECT_NEAR(sky[1], 170, 3);
    EXPECT_NEAR(sky[2], 231, 3);
    EXPECT_EQ(sky[3], 255);

    using S = testing::TestScene;
    // Cube i is red, green or blue in that order, matching the order in which TestScene::extract
    // pairs positions with colours.
    const int dominant[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        const glm::vec3 c = S::CUBE_POSITIONS[i];
        // The two samples are face centres: half a unit above the cube's centre for the top, half
        // a unit toward the camera for the front.
        const auto top = pixel(img, S::project(c + glm::vec3(0, 0.5f, 0), WIDTH, HEIGHT));
        const auto front = pixel(img, S::project(c + glm::vec3(0, 0, 0.5f), WIDTH, HEIGHT));
        for (const auto& face : {top, front}) {
            for (int ch = 0; ch < 3; ++ch) {
                if (ch == dominant[i]) continue;
                // A margin of 60 over both other channels keeps grey, sky-coloured or badly placed
                // samples from passing as a coloured face.
                EXPECT_GT(face[dominant[i]], face[ch] + 60) << "cube " << i << " channel " << ch;
            }
        }
        // The sun stands higher than it stands in front: tops are brighter.
        EXPECT_GT(top[dominant[i]], front[dominant[i]] + 10) << "cube " << i;
    }

    // Floor in front of the middle cube: neighbouring checker cells differ
    // strongly; 0.75 m cells from the quad's corner.
    const auto a = pixel(img, S::project({0.375f, 0.0f, 2.625f}, WIDTH, HEIGHT));
    // Counted from the corner at -6, the two x values fall at (0.375 + 6) / 0.75 = 8.5 and 9.5
    // cells, and z falls at 11.5. Both samples are thus cell centres, side by side in the same
    // row, as far from a cell edge as possible.
    const auto b = pixel(img, S::project({1.125f, 0.0f, 2.625f}, WIDTH, HEIGHT));
    EXPECT_GT(std::abs(luma(a) - luma(b)), 100) << luma(a) << " vs " << luma(b);

    // The PNG on disk holds exactly the pixels read back.
    auto loaded = image::load_png(png);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, img);
    EXPECT_FALSE(std::filesystem::exists(png.string() + ".tmp"));

    // Timestamps were taken around the graph's passes.
    std::vector<std::string> nodes;
    for (const auto& [name, ns] : r->timings) nodes.push_back(name);
    // The comparison covers names, order and count. The transparent pass must be timed although
    // every material in the scene is opaque.
    EXPECT_EQ(nodes, (std::vector<std::string>{"depth_prepass", "opaque", "transparent"}));
}

// The two runs use separate devices and different frame counts, so state leaking from one frame
// into the next would show up as a difference.
TEST_F(OffscreenTest, TwoRunsOfTheSceneMatchWithinSmallMeanDifference) {
    auto first = render_scene(2);
    auto second = render_scene(3);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->image.pixels.size(), second->image.pixels.size());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < first->image.pixels.size(); ++i)
        sum += static_cast<std::uint64_t>(std::abs(int(first->image.pixels[i]) - int(second->image.pixels[i])));
    // Scaled so that 1.0 means every byte is off by 255. The limit of 0.002 allows an average of
    // 0.51 levels per byte, so rare one-step rounding differences pass while a moved object does
    // not.
    const double mean = double(sum) / (double(first->image.pixels.size()) * 255.0);
    EXPECT_LE(mean, 0.002);
}

TEST(GpuDevice, DriverErrorsArriveAsValidationAndComputeRuns) {
    testing::Gpu gpu = testing::Gpu::open();
    ASSERT_TRUE(gpu.device);
    // Debug output turns the driver's complaint into a validation error.
    glBindBufferRange(GL_UNIFORM_BUFFER, 100000, 0, 0, 16);
    auto e = gpu.device->take_error();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, RenderErrorKind::Validation);
    // One bad call may queue several messages. They are drained so that none is mistaken for the
    // result of a later check.
    while (gpu.device->take_error()) {
    }
    // Without debug output the same fault still arrives, through glGetError.
    {
        auto quiet = gl::GlDevice::create({.debug_output = false});
        ASSERT_TRUE(quiet);
        // Debug output is a setting of the GL context, not of the device object, so it is switched
        // off by hand here and switched back on for the checks that follow.
        glDisable(GL_DEBUG_OUTPUT);
        glBindBufferRange(GL_UNIFORM_BUFFER, 100000, 0, 0, 16);
        auto q = (*quiet)->take_error();
        ASSERT_TRUE(q);
        EXPECT_EQ(q->kind, RenderErrorKind::Validation);
        glEnable(GL_DEBUG_OUTPUT);
    }

    PipelineCache cache;
    cache.add("fill", {"", "", "fill.comp", {{"FACTOR", "3u"}}, {}, ""});
    ShaderLoader loader{std::filesystem::path(TZN_SHADER_DIR)};
    EXPECT_TRUE(cache.prepare(*gpu.device, loader, 4).empty());
    // The state pointer is dereferenced below, so the test must stop here if the pipeline did not
    // become ready.
    ASSERT_EQ(cache.status("fill"), PipelineStatus::Ready);
    // Room for 100 unsigned 32-bit values, 400 bytes in all.
    const BufferHandle values = gpu.device->create_buffer({BufferKind::Storage, 100 * 4, false}, {});
    gpu.device->set_pipeline(*cache.state("fill"));
    gpu.device->bind_storage_buffer(0, values, 0, 100 * 4);
    gpu.device->dispatch(2, 1, 1);
    const auto bytes = gpu.device->read_buffer(values, 0, 100 * 4);
    ASSERT_EQ(bytes.size(), 400u);
    // The samples take both ends of the buffer and the two neighbours at the 64 boundary. Element
    // 99 sits at byte 396 and must hold 297.
    for (std::uint32_t i : {0u, 1u, 63u, 64u, 99u}) {
        std::uint32_t v;
        // Copying the bytes avoids reading an integer through a pointer that may be misaligned for
        // it.
        std::memcpy(&v, bytes.data() + i * 4, 4);
        EXPECT_EQ(v, i * 3);
    }
    EXPECT_FALSE(gpu.device->take_error());
}

TEST(GpuDevice, TextureKindsTakeTheirLayersAndMips) {
    testing::Gpu gpu = testing::Gpu::open();
    ASSERT_TRUE(gpu.device);
    // A robust context, so a lost device is reported rather than hung on.
    EXPECT_TRUE(gpu.context->robust());
    // Each case names the layer and mip level to upload and the exact byte count that level needs.
    struct Case {
        TextureDesc desc;
        std::uint32_t layer;
        std::uint32_t level;
        std::size_t bytes;
    };
    // A level's side is halved per level but never drops below 1: level 4 of 16 x 8 is 1 x 1, so 4
    // bytes. The 3D case uploads its whole level at once, 4 * 4 * 4 texels of 4 bytes, while the
    // array and cube cases address their last layer or face.
    const Case cases[] = {
        {{TextureKind::Tex2D, PixelFormat::Rgba8, 16, 8, 1, 5}, 0, 4, 1 * 1 * 4},
        {{TextureKind::Tex2DArray, PixelFormat::Srgba8, 8, 8, 4, 4}, 3, 1, 4 * 4 * 4},
        {{TextureKind::Tex3D, PixelFormat::R32F, 8, 8, 8, 2}, 0, 1, 4 * 4 * 4 * 4},
        {{TextureKind::Cube, PixelFormat::Rgba16F, 8, 8, 6, 1}, 5, 0, 8 * 8 * 8},
    };
    for (const Case& c : cases) {
        const TextureHandle t = gpu.device->create_texture(c.desc);
        gpu.device->upload_texture(t, {c.level, c.layer, std::vector<std::uint8_t>(c.bytes, 0x3C)});
        if (c.desc.mip_levels > 1) gpu.device->generate_mipmaps(t);
        auto e = gpu.device->take_error();
        // The error is taken once, after both the upload and any mip generation, so a failure
        // names the texture kind but not which of the two steps caused it.
        EXPECT_FALSE(e) << static_cast<int>(c.desc.kind) << ": " << (e ? e->message : "");
        gpu.device->destroy_texture(t);
    }
}

TEST(GpuDevice, CompileErrorsCarryTheDriverLog) {
    testing::Gpu gpu = testing::Gpu::open();
    ASSERT_TRUE(gpu.device);
    // The fault sits in an included file; the log names it and its line.
    const ShaderLoader loader([](const std::string& name) -> base::Result<std::string> {
        if (name == "bad.frag") return std::string("#version 450 core\n#include \"inc.glsl\"\nvoid main() { f(); }\n");
        return std::string("// helpers\nvoid f() { undefined_call(); }\n");
    });
    auto source = loader.load("bad.frag", ShaderStage::Fragment);
    // Loading must succeed, since it resolves the include without compiling. The undefined call is
    // found by create_program.
    ASSERT_TRUE(source);
    auto p = gpu.device->create_program({"bad", {*source}});
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().message.find("shader bad.frag [inc.glsl] does not compile"), std::string::npos);
    EXPECT_NE(p.error().message.find("inc.glsl:2("), std::string::npos) << p.error().message;
    EXPECT_NE(p.error().message.find("undefined_call"), std::string::npos) << p.error().message;
}

}  // namespace
}  // namespace renderer
