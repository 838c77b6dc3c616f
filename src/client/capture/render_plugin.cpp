#include "client/capture/render_plugin.hpp"

#include <future>
#include <memory>

#include "client/app/exit.hpp"
#include "client/app/window_captures.hpp"
#include "client/app/window_images.hpp"
#include "client/order/frame_order.hpp"
#include "engine/log.hpp"
#include "engine/tasks.hpp"
#include "platform/asset_root.hpp"
#include "renderer/capture.hpp"
#include "renderer/frame_pacer.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/draw/ui_pass.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::capture {
namespace {

struct PendingWrite {
    std::filesystem::path path;
    std::shared_future<base::Status> done;
};

// A render image's frame on its way to a callback; the I/O job copies the rows out.
struct PendingImage {
    std::future<std::optional<renderer::image::Rgba8Image>> pixels;
    client::app::CapturedImage on_image;
};

// Members go bottom-up: the captures and the renderer before the device,
// the device before the context it draws with.
struct GpuState {
    std::unique_ptr<renderer::gl::GlContext> context;
    std::unique_ptr<renderer::Device> device;
    std::unique_ptr<renderer::Renderer> renderer;
    std::unique_ptr<renderer::lit::LitRenderer> lit;  // with a lit extract step only
    // With OffscreenUi: the interface pass and what it draws this frame.
    std::unique_ptr<ui_toolkit::UiPass> ui;
    ui_toolkit::UiDrawList ui_list;
    const ui_toolkit::text::GlyphAtlas* ui_atlas = nullptr;
    const ui_toolkit::UiImages* ui_images = nullptr;
    std::unique_ptr<renderer::CaptureQueue> captures;
    std::vector<renderer::TargetHandle> targets;  // by render image index
    std::vector<PendingWrite> writes;
    std::vector<PendingImage> images;
    renderer::GpuFramePacer pacer;

    GpuState() = default;
    GpuState(const GpuState&) = delete;
    GpuState& operator=(const GpuState&) = delete;
    ~GpuState() {
        captures.reset();
        if (device) {
            for (const renderer::TargetHandle t : targets)
                if (t.valid()) device->destroy_render_target(t);
        }
    }
};

// Resource; empty until start-up made the renderer, and after that failed.
struct OffscreenGpu {
    std::unique_ptr<GpuState> state;
};

void fail_start(engine::World& world, std::string message) {
    app::render_error_handler(world)(renderer::RenderError{renderer::RenderErrorKind::Internal, std::move(message)});
    world.send(engine::AppExit::error(1));
}

// After the tone mapping (and SMAA, which writes the camera's target), so the interface keeps
// its own colours.
void add_ui_pass(engine::World& world, GpuState& gpu, const std::filesystem::path& shaders) {
    auto ui = ui_toolkit::UiPass::create(*gpu.device, renderer::ShaderLoader(shaders));
    if (!ui) return fail_start(world, "capture: " + ui.error().message);
    gpu.ui = std::move(*ui);
    GpuState* state = &gpu;
    const auto added = gpu.renderer->graph().add(
        "ui",
        [state](renderer::FrameContext& ctx) {
            if (state->ui_atlas && !state->ui_list.batches.empty())
                state->ui->draw(state->ui_list, *state->ui_atlas, state->ui_images, ctx.camera.width, ctx.camera.height);
        },
        renderer::NodeOrder{renderer::Stage::Post, {"tonemap", "smaa"}, {}});
    if (!added) return fail_start(world, "capture: " + added.error().message);
}

// The interface trees laid out this frame; the list is kept, so only what changed is made again.
void prepare_ui(engine::World& world, GpuState& gpu) {
    gpu.ui_atlas = nullptr;
    const auto* text = world.get_resource<ui_toolkit::TextContext>();
    if (!gpu.ui || !text) return;
    ui_toolkit::build_ui_draw_list(world, gpu.ui_list, std::nullopt);
    gpu.ui_atlas = text->atlas.get();
    gpu.ui_images = world.get_resource<ui_toolkit::UiImages>();
}

void open_renderer(engine::World& world) {
    const RenderSettings settings = world.get_resource<RenderSettings>() ? world.resource<RenderSettings>() : RenderSettings{};
    auto backend = settings.open ? settings.open() : open_headless_gl(settings.debug);
    if (!backend) return fail_start(world, "capture: " + backend.error().message);
    auto state = std::make_unique<GpuState>();
    state->context = std::move(backend->context);
    state->device = std::move(backend->device);
    // Not a path under the working folder: a capture run from anywhere finds the same shaders.
    const std::filesystem::path shaders = settings.shader_dir.empty() ? platform::asset_root() / "shaders" : settings.shader_dir;
    state->renderer = std::make_unique<renderer::Renderer>(*state->device, renderer::ShaderLoader(shaders));
    state->renderer->set_error_handler(app::render_error_handler(world));
    state->captures = std::make_unique<renderer::CaptureQueue>(client::app::io_pool_scheduler(world));
    const RenderHooks& hooks = world.resource<RenderHooks>();
    for (const RenderSetupFn& setup : hooks.setup) setup(*state->renderer);
    if (!hooks.lit_extract.empty()) {
        state->lit = std::make_unique<renderer::lit::LitRenderer>(*state->renderer);
        for (const client::app::LitSetupFn& setup : hooks.lit_setup) setup(*state->renderer, *state->lit);
        if (world.has_resource<OffscreenUi>()) add_ui_pass(world, *state, shaders);
    }
    world.resource_mut<OffscreenGpu>().state = std::move(state);
}

void make_targets(engine::World& world, GpuState& gpu) {
    const client::app::RenderImages* images = world.get_resource<client::app::RenderImages>();
    if (images == nullptr) return;
    while (gpu.targets.size() < images->images.size()) {
        const client::app::RenderImage& image = images->images[gpu.targets.size()];
        auto target = gpu.device->create_render_target({image.width, image.height, renderer::PixelFormat::Srgba8, true});
        // Through the renderer, so a texture the driver could not allocate is told before this.
        if (!target) gpu.renderer->report_error({renderer::RenderErrorKind::Internal, "capture: " + target.error().message});
        gpu.targets.push_back(target ? *target : renderer::TargetHandle{});
        // The capture's pixel buffer is made now, not in the frame that reads the picture back.
        const auto* capture = world.get_resource<client::app::CaptureTarget>();
        if (target && capture && capture->kind == client::app::CaptureTarget::Kind::Image &&
            capture->image.index + 1 == gpu.targets.size())
            gpu.device->reserve_readback(image.width, image.height);
    }
}

void take_screenshots(engine::World& world, GpuState& gpu) {
    if (auto* images = world.get_resource_mut<client::app::ImageReadbackRequests>()) {
        // A readback the device refuses never calls back; its requester owns that case.
        for (client::app::ImageReadbackRequest& r : images->pending) {
            const std::uint32_t i = r.image.index;
            const renderer::TargetHandle target = i < gpu.targets.size() ? gpu.targets[i] : renderer::TargetHandle{};
            if (target.valid()) gpu.images.push_back({gpu.captures->request_pixels(*gpu.device, target), std::move(r.on_image)});
        }
        images->pending.clear();
    }
    auto* requests = world.get_resource_mut<client::app::ScreenshotRequests>();
    if (requests == nullptr) return;
    // Window captures are left for the window's own renderer.
    std::erase_if(requests->pending, [&](client::app::ScreenshotRequest& r) {
        if (r.target.kind != client::app::CaptureTarget::Kind::Image) return false;
        const std::uint32_t i = r.target.image.index;
        const renderer::TargetHandle target = i < gpu.targets.size() ? gpu.targets[i] : renderer::TargetHandle{};
        if (!target.valid()) {
            engine::log::error("capture", "no render image {} to capture into {}", i, r.path.string());
            client::app::note_capture_failed(world, r.path);
            return true;
        }
        gpu.writes.push_back({r.path, gpu.captures->request(*gpu.device, target, r.path)});
        return true;
    });
}

void render_frame(engine::World& world) {
    GpuState* gpu = world.resource<OffscreenGpu>().state.get();
    if (gpu == nullptr || gpu->renderer->stopped()) return;
    make_targets(world, *gpu);
    const RenderHooks& hooks = world.resource<RenderHooks>();
    const auto target_of = [gpu](client::app::ImageHandle h) {
        return h.index < gpu->targets.size() ? gpu->targets[h.index] : renderer::TargetHandle{};
    };
    if (gpu->lit) {
        prepare_ui(world, *gpu);
        gpu->lit->frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& lit) {
            ExtractContext c{world, rw, target_of};
            for (const ExtractFn& fn : hooks.extract) fn(c);
            for (const client::app::LitExtractFn& fn : hooks.lit_extract) fn(c, lit);
        });
    } else {
        gpu->renderer->frame([&](renderer::RenderWorld& rw) {
            ExtractContext c{world, rw, target_of};
            for (const ExtractFn& fn : hooks.extract) fn(c);
        });
    }
    take_screenshots(world, *gpu);
    ++world.resource_mut<RenderStats>().frames;
}

// Hands finished readbacks to the writer and reports finished writes. The capture's exit comes
// once the file is renamed into place, a moment before its writer reports; an exiting update
// waits for the writes, so the stats count every file written.
struct PollCaptures {
    engine::MessageReader<engine::AppExit> exits;

    void operator()(engine::World& world) {
        GpuState* gpu = world.resource<OffscreenGpu>().state.get();
        const bool exiting = !exits.read(world.resource<engine::Messages<engine::AppExit>>()).empty();
        if (gpu == nullptr) return;
        // Only this thread hands a readback to the writer: an exit waits for the GPU first,
        // or the wait below would be for a write that can never start.
        gpu->captures->poll(*gpu->device, exiting);
        RenderStats& stats = world.resource_mut<RenderStats>();
        std::erase_if(gpu->writes, [&](const PendingWrite& w) {
            if (!exiting && w.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
            if (const base::Status& s = w.done.get(); s) {
                ++stats.captures_written;
            } else {
                ++stats.captures_failed;
                engine::log::error("capture", "cannot write {}: {}", w.path.string(), s.error().message);
                client::app::note_capture_failed(world, w.path);
            }
            return true;
        });
        deliver_images(world, *gpu);
    }

    // Called once the list is settled: a callback may ask for the next frame.
    static void deliver_images(engine::World& world, GpuState& gpu) {
        std::vector<std::pair<client::app::CapturedImage, renderer::image::Rgba8Image>> ready;
        std::erase_if(gpu.images, [&](PendingImage& p) {
            if (p.pixels.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
            if (std::optional<renderer::image::Rgba8Image> image = p.pixels.get()) ready.emplace_back(std::move(p.on_image), std::move(*image));
            return true;
        });
        for (auto& [callback, image] : ready) callback(world, std::move(image));
    }
};

}  // namespace

base::Result<RenderBackend> open_headless_gl(bool debug) {
    auto context = renderer::gl::EglSurfacelessContext::create({.debug = debug});
    if (!context) return base::fail(context.error().kind, "no headless GL context: " + context.error().message);
    auto device = renderer::gl::GlDevice::create({});
    if (!device) return std::unexpected(device.error());
    RenderBackend backend;
    backend.context = std::move(*context);
    backend.device = std::move(*device);
    return backend;
}

void wait_for_gpu(engine::World& world) {
    GpuState* gpu = world.get_resource<OffscreenGpu>() ? world.resource<OffscreenGpu>().state.get() : nullptr;
    if (gpu == nullptr) return;
    if (const base::Status waited = gpu->pacer.end_frame(*gpu->device); !waited)
        engine::log::warn("capture", "GPU poll failed: {}", waited.error().message);
}

void OffscreenRenderPlugin::build(engine::App& app) const {
    app.init_resource<RenderHooks>();
    app.init_resource<client::app::RenderImages>();
    app.init_resource<client::app::ScreenshotRequests>();
    app.init_resource<RenderStats>();
    app.insert_resource(OffscreenGpu{});
    auto& order = app.main_order().update;
    order.insert_after(engine::Last, Render);
    app.configure_sets(Render, engine::chain_sets(RenderDraw, RenderCleanup));
    app.add_systems(engine::PreStartup, engine::system(std::string(frame_order::OPEN_CAPTURE_RENDERER), open_renderer));
    app.add_systems(Render, engine::chain(engine::system("capture::poll_captures", PollCaptures{}),
                                          engine::system("capture::render_frame", render_frame))
                                .in_set(RenderDraw));
}

}  // namespace client::capture
