#pragma once
// The renderer of offscreen runs: a headless GL context (EGL surfaceless),
// the device and the renderer, made at start-up. Each update it extracts the
// app's scene into the render world, prepares and draws it, takes the
// screenshots asked for, and waits for the previous frame's GPU work.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "client/app/capture_target.hpp"
#include "client/app/render_hooks.hpp"
#include "engine/app.hpp"
#include "renderer/gl/context.hpp"
#include "renderer/renderer.hpp"

namespace client::capture {

// The render stage, after Last: its sets run in this order.
inline constexpr engine::ScheduleLabel Render{"Render"};
inline constexpr engine::SystemSet RenderDraw{"capture::RenderDraw"};
// After drawing and the frame's readbacks.
inline constexpr engine::SystemSet RenderCleanup{"capture::RenderCleanup"};

// The context and device the renderer draws with; the device is dropped first.
struct RenderBackend {
    std::unique_ptr<renderer::gl::GlContext> context;  // may be null (a device that needs none)
    std::unique_ptr<renderer::Device> device;
};
using OpenBackendFn = std::function<base::Result<RenderBackend>()>;

// EGL surfaceless with the GL device.
base::Result<RenderBackend> open_headless_gl(bool debug);

// Resource, read when the renderer is made.
struct RenderSettings {
    std::filesystem::path shader_dir;  // empty: the asset root's shaders, as the window takes them
    bool debug = false;
    OpenBackendFn open;  // empty: open_headless_gl
};

using client::app::add_extract;
using client::app::add_render_setup;
using client::app::ExtractContext;
using client::app::ExtractFn;
using client::app::RenderHooks;
using client::app::RenderSetupFn;

// Resource, read when the renderer is made: the frames draw the interface over the picture,
// after the tone mapping, as the window does.
struct OffscreenUi {};

// Resource: frames drawn and captures written or failed so far.
struct RenderStats {
    std::uint64_t frames = 0;
    std::uint64_t captures_written = 0;
    std::uint64_t captures_failed = 0;
};

struct OffscreenRenderPlugin {
    std::string_view name() const { return "client::capture::OffscreenRenderPlugin"; }
    void build(engine::App& app) const;
};

// Keeps the CPU at most one frame ahead of the GPU: waits for the previous
// frame's work; a failed wait is logged and the frame goes on.
void wait_for_gpu(engine::World& world);

}  // namespace client::capture
