#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/tests/scratch.hpp"
#include "renderer/camera.hpp"
#include "renderer/capture.hpp"
#include "renderer/frame_pacer.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/gpu_timer.hpp"
#include "renderer/null_device.hpp"
#include "renderer/render_error.hpp"
#include "test_paths.hpp"

namespace renderer::core_test {
namespace {

TEST(RenderError, KindsAndGlCodesMapAsTheExitPathExpects) {
    EXPECT_EQ(render_error_kind_name(RenderErrorKind::Internal), "Internal");
    EXPECT_EQ(render_error_kind_name(RenderErrorKind::OutOfMemory), "OutOfMemory");
    EXPECT_EQ(render_error_kind_name(RenderErrorKind::Validation), "Validation");
    EXPECT_EQ(render_error_kind_name(RenderErrorKind::DeviceLost), "DeviceLost");
    const std::pair<std::uint32_t, RenderErrorKind> codes[] = {
        {GL_OUT_OF_MEMORY, RenderErrorKind::OutOfMemory},
        {GL_CONTEXT_LOST, RenderErrorKind::DeviceLost},
        {GL_INVALID_ENUM, RenderErrorKind::Validation},
        {GL_INVALID_OPERATION, RenderErrorKind::Validation},
        {GL_INVALID_FRAMEBUFFER_OPERATION, RenderErrorKind::Validation},
        {0x1234, RenderErrorKind::Internal},
    };
    for (const auto& [code, kind] : codes) EXPECT_EQ(kind_of_gl_error(code), kind) << code;
    EXPECT_FALSE(reset_status_is_loss(GL_NO_ERROR));
    for (std::uint32_t s : {GL_GUILTY_CONTEXT_RESET, GL_INNOCENT_CONTEXT_RESET, GL_UNKNOWN_CONTEXT_RESET})
        EXPECT_TRUE(reset_status_is_loss(s));
}

TEST(GlDeviceLimits, CpuRasterisersFilterTrilinearlyAndGpusKeepTheirAnisotropy) {
    const std::pair<std::string_view, bool> renderers[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"unknown", false},
    };
    for (const auto& [name, software] : renderers) {
        EXPECT_EQ(gl::software_rasterizer(name), software) << name;
        EXPECT_EQ(gl::anisotropy_limit(16.0f, gl::software_rasterizer(name)), software ? 1.0f : 16.0f) << name;
    }
    // A driver that reports no anisotropy keeps plain filtering.
    EXPECT_EQ(gl::anisotropy_limit(0.0f, false), 1.0f);
}

TEST(Camera, ProjectionsMapNearToDepthOneAndFarToZero) {
    const Projection projections[] = {Perspective{1.0f, 2.0f, 0.5f, 50.0f},
                                      Orthographic{-2.0f, 2.0f, -1.0f, 1.0f, 0.5f, 50.0f}};
    for (const Projection& p : projections) {
        const glm::mat4 m = projection_matrix(p);
        const glm::vec4 near = m * glm::vec4(0, 0, -0.5f, 1);
        const glm::vec4 far = m * glm::vec4(0, 0, -50.0f, 1);
        EXPECT_NEAR(near.z / near.w, 1.0f, 1e-5f);
        EXPECT_NEAR(far.z / far.w, 0.0f, 1e-5f);
    }
    // look_at puts the target straight ahead on -Z at its distance.
    const CameraPose pose = look_at({3, 4, 5}, {3, 4, -5}, {0, 1, 0});
    const glm::vec4 t = view_matrix(pose) * glm::vec4(3, 4, -5, 1);
    EXPECT_NEAR(t.x, 0.0f, 1e-5f);
    EXPECT_NEAR(t.y, 0.0f, 1e-5f);
    EXPECT_NEAR(t.z, -10.0f, 1e-4f);
    EXPECT_FLOAT_EQ(std::get<Perspective>(with_aspect(Perspective{}, 1.5f)).aspect, 1.5f);
}

TEST(Camera, NearPlaneReachIsTheDistanceToItsFarthestCorner) {
    // The window's widest and tallest shapes among them: a wide view's corners lie metres out.
    const Projection projections[] = {Perspective{}, Perspective{1.0471976f, 16384.0f / 320.0f, 0.1f, 5120.0f},
                                      Perspective{1.0471976f, 320.0f / 16384.0f, 0.1f, 5120.0f},
                                      Orthographic{-2.0f, 3.0f, -1.0f, 0.5f, 0.5f, 50.0f}};
    for (const Projection& p : projections) {
        const glm::mat4 back = glm::inverse(projection_matrix(p));
        float farthest = 0.0f;
        for (const float x : {-1.0f, 1.0f})
            for (const float y : {-1.0f, 1.0f}) {
                const glm::vec4 corner = back * glm::vec4(x, y, 1.0f, 1.0f);
                farthest = std::max(farthest, glm::length(glm::vec3(corner) / corner.w));
            }
        EXPECT_NEAR(near_plane_reach(p), farthest, 1e-4f * farthest);
    }
    EXPECT_NEAR(near_plane_reach(Perspective{1.0471976f, 16384.0f / 320.0f, 0.1f, 5120.0f}), 2.96f, 0.01f);
}

// A capture test's scratch folder (removed at its end), a null device with one colour target,
// and a scheduler that keeps the I/O jobs for the test to run or drop.
struct CaptureRig {
    std::filesystem::path dir;
    NullDevice device;
    TargetHandle target;
    std::vector<std::function<void()>> jobs;
    CaptureRig(const std::string& name, std::uint32_t width, std::uint32_t height)
        : dir(test_scratch::fresh_folder(TZN_TEST_SCRATCH, name)) {
        if (auto made = device.create_render_target({width, height, PixelFormat::Srgba8, true})) target = *made;
    }
    CaptureQueue queue() {
        return CaptureQueue([this](std::function<void()> job) { jobs.push_back(std::move(job)); });
    }
};

TEST(Capture, WritesThePngOnTheSchedulerAfterReadback) {
    CaptureRig rig("capture_test", 8, 4);
    ASSERT_TRUE(rig.target.valid());
    auto& [dir, device, target, jobs] = rig;
    CaptureQueue queue = rig.queue();
    auto done = queue.request(device, target, dir / "shot.png");
    EXPECT_EQ(queue.in_flight(), 1u);
    queue.poll(device);
    EXPECT_EQ(queue.in_flight(), 0u);
    ASSERT_EQ(jobs.size(), 1u);
    // Nothing is on disk until the I/O job runs.
    EXPECT_FALSE(std::filesystem::exists(dir / "shot.png"));
    jobs[0]();
    ASSERT_TRUE(done.get());
    auto img = image::load_png(dir / "shot.png");
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 8u);
    EXPECT_EQ(img->height, 4u);

    auto bad = queue.request(device, TargetHandle{}, dir / "none.png");
    EXPECT_FALSE(bad.get());
}

TEST(Capture, HandsThePixelsThemselvesToTheFutureAndWritesNoFile) {
    CaptureRig rig("capture_pixels_test", 5, 2);
    ASSERT_TRUE(rig.target.valid());
    auto& [dir, device, target, jobs] = rig;
    CaptureQueue queue = rig.queue();
    auto pixels = queue.request_pixels(device, target);
    queue.poll(device);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(pixels.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    jobs[0]();
    EXPECT_EQ(pixels.get(), (image::Rgba8Image{5, 2, std::vector<std::uint8_t>(5 * 2 * 4, 0)}));
    queue.poll(device);
    EXPECT_EQ(queue.mapped(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(queue.request_pixels(device, TargetHandle{}).get(), std::nullopt);
}

// The job reads the device's mapped buffer, so the queue may give it back only once the job
// has copied the rows out (under ASan an early release is a use after free), and a job the
// scheduler drops unrun must not keep it forever.
TEST(Capture, GivesTheMappedBufferBackOnlyAfterItsJobHasCopiedIt) {
    CaptureRig rig("capture_mapped_test", 6, 3);
    ASSERT_TRUE(rig.target.valid());
    auto& [dir, device, target, jobs] = rig;
    {
        CaptureQueue queue = rig.queue();
        auto done = queue.request(device, target, dir / "kept.png");
        queue.poll(device);
        queue.poll(device);
        EXPECT_EQ(queue.mapped(), 1u);
        ASSERT_EQ(jobs.size(), 1u);
        jobs[0]();
        ASSERT_TRUE(done.get());
        EXPECT_EQ(queue.mapped(), 1u);
        queue.poll(device);
        EXPECT_EQ(queue.mapped(), 0u);
        auto img = image::load_png(dir / "kept.png");
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(*img, (image::Rgba8Image{6, 3, std::vector<std::uint8_t>(6 * 3 * 4, 0)}));

        auto dropped = queue.request(device, target, dir / "dropped.png");
        queue.poll(device);
        ASSERT_EQ(jobs.size(), 2u);
        jobs.clear();
        queue.poll(device);
        EXPECT_EQ(queue.mapped(), 0u);
        EXPECT_FALSE(std::filesystem::exists(dir / "dropped.png"));
    }
    EXPECT_FALSE(device.take_error().has_value());
}

// A readback still unreadable after waiting never becomes readable: a caller that waits for
// every capture (an exiting run does) hears it failed rather than waiting for ever.
TEST(Capture, AWaitedReadbackThatCannotBeReadFailsItsFuture) {
    CaptureRig rig("capture_unreadable_test", 4, 4);
    ASSERT_TRUE(rig.target.valid());
    auto& [dir, device, target, jobs] = rig;
    CaptureQueue queue = rig.queue();
    device.set_readbacks_busy(true);
    auto done = queue.request(device, target, dir / "lost.png");
    auto pixels = queue.request_pixels(device, target);
    // Not yet on the GPU's side: nothing is decided without waiting.
    queue.poll(device, false);
    EXPECT_EQ(queue.in_flight(), 2u);
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The target goes before the copy is read, so there is nothing left to read.
    device.destroy_render_target(target);
    queue.poll(device, true);
    EXPECT_EQ(queue.in_flight(), 0u);
    EXPECT_TRUE(jobs.empty());
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(done.get());
    ASSERT_EQ(pixels.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(pixels.get(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "lost.png"));
    EXPECT_FALSE(device.take_error().has_value());
}

// Rows come out top to bottom whichever way the device's buffer holds them.
TEST(Capture, MappedRowsCopyTopToBottom) {
    // Three rows of two pixels; row r's bytes are all r.
    std::vector<std::uint8_t> top_down(3 * 8), bottom_up(3 * 8);
    for (std::size_t r = 0; r < 3; ++r) {
        std::fill_n(top_down.begin() + static_cast<std::ptrdiff_t>(r * 8), 8, static_cast<std::uint8_t>(r));
        std::fill_n(bottom_up.begin() + static_cast<std::ptrdiff_t>((2 - r) * 8), 8, static_cast<std::uint8_t>(r));
    }
    const image::Rgba8Image want{2, 3, top_down};
    EXPECT_EQ((MappedReadback{top_down.data(), 8, 2, 3}.copy()), want);
    EXPECT_EQ((MappedReadback{bottom_up.data() + 16, -8, 2, 3}.copy()), want);
}

TEST(GpuTimer, ReportsNodesOfTheLastFinishedFrame) {
    NullDevice device;
    GpuTimer timer;
    for (int frame = 0; frame < 3; ++frame) {
        timer.begin_frame();
        for (const char* node : {"shadows", "opaque"}) {
            timer.begin(device, node);
            timer.end(device);
        }
        timer.collect(device);
    }
    const GpuTimings& t = timer.latest();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].first, "shadows");
    EXPECT_EQ(t[1].first, "opaque");
    // The null device's clock advances 1000 ns per query.
    EXPECT_EQ(t[0].second, 1000u);
}

TEST(GpuTimer, SettledSpansHoldTheirOwnWorkWhereTimestampsWaitForAFlush) {
    struct Case {
        bool deferred, settled;
        std::uint64_t compute_ns, drawn_ns;  // a one-dispatch pass, then a two-draw pass
        std::size_t finishes_per_frame;
    };
    // Unsettled on a deferred clock every stamp reads the flush's time: both passes read 0.
    for (const Case& c : {Case{true, true, 1000, 2000, 4}, Case{true, false, 0, 0, 0}, Case{false, true, 1000, 1000, 0}}) {
        SCOPED_TRACE(testing::Message() << "deferred " << c.deferred << " settled " << c.settled);
        NullDevice device;
        device.set_deferred_timestamps(c.deferred);
        ShaderSource source;
        source.stage = ShaderStage::Compute;
        source.text = "void main() {}";
        const auto program = device.create_program({"p", {source}});
        ASSERT_TRUE(program);
        PipelineState pipeline;
        pipeline.program = *program;
        GpuTimer timer;
        timer.set_settled(c.settled);
        for (int frame = 0; frame < 3; ++frame) {
            const std::size_t finishes = device.finishes();
            timer.begin_frame();
            device.begin_pass({});
            device.set_pipeline(pipeline);
            timer.begin(device, "cloud_light_cache");
            device.dispatch(1, 1, 1);
            timer.end(device);
            timer.begin(device, "opaque");
            device.draw_procedural(3);
            device.draw_procedural(3);
            timer.end(device);
            device.end_pass();
            EXPECT_EQ(device.finishes() - finishes, c.finishes_per_frame);
            device.finish();  // the frame's present
            timer.collect(device);
        }
        ASSERT_EQ(timer.latest().size(), 2u);
        EXPECT_EQ(timer.latest()[0].second, c.compute_ns);
        EXPECT_EQ(timer.latest()[1].second, c.drawn_ns);
    }
}

}  // namespace
}  // namespace renderer::core_test

namespace renderer::core_test {
namespace {

TEST(GpuFramePacer, WaitsForThePreviousFrameOnlyFromTheSecondFrameOn) {
    NullDevice device;
    GpuFramePacer pacer;
    ASSERT_TRUE(pacer.end_frame(device));
    EXPECT_EQ(device.markers_waited(), 0u);
    ASSERT_TRUE(pacer.end_frame(device));
    ASSERT_TRUE(pacer.end_frame(device));
    EXPECT_EQ(device.markers_waited(), 2u);
    EXPECT_FALSE(device.wait_marker(1));  // already waited for and forgotten
}

}  // namespace
}  // namespace renderer::core_test
