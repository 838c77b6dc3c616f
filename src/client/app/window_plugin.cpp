#include "client/app/window_plugin.hpp"

#include <SDL.h>

#include <filesystem>

#include "client/app/exit.hpp"
#include "client/app/render_hooks.hpp"
#include "client/app/window.hpp"
#include "client/app/window_captures.hpp"
#include "client/visuals/plugin.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "ui_toolkit/input.hpp"
#include "engine/log.hpp"
#include "platform/asset_root.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/renderer.hpp"
#include "renderer/window/sdl_window.hpp"

namespace client::app {
namespace {

// Members are destroyed bottom-up: the renderer before its device, the device before the context.
struct WindowState {
    std::unique_ptr<renderer::window::SdlWindow> window;
    std::unique_ptr<renderer::gl::GlDevice> device;
    std::unique_ptr<renderer::Renderer> renderer;
    std::unique_ptr<renderer::lit::LitRenderer> lit;  // made on the first frame with a game camera
    std::unique_ptr<app::WindowCaptures> captures;
};

// Resource; a failed open leaves it empty and the app asked to exit.
struct OpenWindow {
    std::shared_ptr<WindowState> state;
};

renderer::window::WindowOptions sdl_options(const WindowDesc& desc) {
    renderer::window::WindowOptions o;
    o.title = desc.title;
    o.width = desc.width;
    o.height = desc.height;
    o.borderless = !desc.decorations || desc.mode != WindowMode::Windowed;
    o.vsync = desc.present == PresentMode::Vsync;
    return o;
}

// Placement and visibility after creation; the window back end opens at an automatic spot.
void place(SDL_Window* window, const WindowDesc& desc) {
    if (desc.position.kind == WindowPosition::Kind::At) SDL_SetWindowPosition(window, desc.position.x, desc.position.y);
    if (desc.position.kind == WindowPosition::Kind::Centered) {
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    if (!desc.visible) SDL_HideWindow(window);
}

void fail_open(engine::World& world, std::string message) {
    render_error_handler(world)(renderer::RenderError{renderer::RenderErrorKind::Internal, std::move(message)});
    world.send(engine::AppExit::error(1));
}

void open_window(engine::World& world) {
    const WindowDesc& desc = world.resource<PrimaryWindow>().desc;
    auto state = std::make_shared<WindowState>();
    auto window = renderer::window::SdlWindow::create(sdl_options(desc));
    if (!window) return fail_open(world, "window: " + window.error().message);
    state->window = std::move(*window);
    place(state->window->handle(), desc);
    auto device = renderer::gl::GlDevice::create({});
    if (!device) return fail_open(world, "window: " + device.error().message);
    state->device = std::move(*device);
    // Nothing is loaded from the shader folder until a pass asks for a program.
    state->renderer = std::make_unique<renderer::Renderer>(*state->device, renderer::ShaderLoader(platform::asset_root() / "shaders"));
    state->renderer->set_error_handler(render_error_handler(world));
    if (const auto* hooks = world.get_resource<RenderHooks>())
        for (const RenderSetupFn& setup : hooks->setup) setup(*state->renderer);
    state->captures = std::make_unique<app::WindowCaptures>(app::io_pool_scheduler(world));
    world.resource_mut<OpenWindow>().state = std::move(state);
}

// Before the input state is folded, so this update's systems see this update's events.
void poll_window_events(engine::World& world) {
    const auto state = world.resource<OpenWindow>().state;
    if (!state) return;
    const bool input = world.get_resource<engine::Messages<ui_toolkit::KeyboardInput>>() != nullptr;
    const bool closed = state->window->poll_events([&](const SDL_Event& e) {
        if (input) ui_toolkit::translate_sdl_event(world, e);
    });
    if (closed) world.send(engine::AppExit::success());
}

// The features' draws, seen by the game camera; the window has no render images to name.
void run_extracts(const engine::World& world, renderer::RenderWorld& rw) {
    const auto* hooks = world.get_resource<RenderHooks>();
    if (hooks == nullptr) return;
    ExtractContext c{world, rw, [](ImageHandle) { return renderer::TargetHandle{}; }};
    for (const ExtractFn& fn : hooks->extract) fn(c);
}

void present_frame(engine::World& world) {
    const auto state = world.resource<OpenWindow>().state;
    if (!state || state->renderer->stopped()) return;
    const std::uint32_t w = state->window->width(), h = state->window->height();
    state->window->make_current();
    if (world.has_resource<ui_toolkit::CursorGrab>()) ui_toolkit::apply_cursor_grab(world);
    state->captures->poll(*state->device);
    renderer::RenderWorld probe;
    renderer::lit::LitWorld probe_lit;
    if (client::visuals::extract_visuals(world, probe, probe_lit, w, h)) {
        if (!state->lit) state->lit = std::make_unique<renderer::lit::LitRenderer>(*state->renderer);
        state->lit->frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& lit) {
            rw.cameras = std::move(probe.cameras);
            lit.cameras = std::move(probe_lit.cameras);
            lit.directional = std::move(probe_lit.directional);
            lit.ambient = probe_lit.ambient;
            run_extracts(world, rw);
        });
    } else {
        state->renderer->frame([&](renderer::RenderWorld& rw) {
            renderer::ExtractedCamera camera;
            camera.width = w;
            camera.height = h;
            camera.clear_color = WINDOW_CLEAR_COLOR;
            rw.cameras.push_back(camera);
        });
    }
    // The back buffer holds this frame only until the swap.
    state->captures->take(world, *state->device, w, h);
    state->window->present();
    WindowFrames& frames = world.resource_mut<WindowFrames>();
    ++frames.presented;
    frames.captures_written = state->captures->written();
    frames.captures_failed = state->captures->failed();
}

}  // namespace

void WindowRenderPlugin::build(engine::App& app) const {
    app.init_resource<WindowFrames>();
    app.insert_resource(OpenWindow{});
    if (!app.world().has_resource<PrimaryWindow>()) app.insert_resource(PrimaryWindow{});
    app.add_systems(engine::PreStartup, engine::system("client::open_window", open_window));
    app.add_systems(engine::First, engine::system("client::poll_window_events", poll_window_events));
    app.add_systems(engine::Last, engine::system("client::present_frame", present_frame));
}

}  // namespace client::app
