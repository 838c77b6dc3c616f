#include "client/app/window_plugin.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "client/app/exit.hpp"
#include "client/app/render_hooks.hpp"
#include "client/app/window.hpp"
#include "client/app/window_captures.hpp"
#include "client/order/frame_order.hpp"
#include "client/shell/relaunch.hpp"
#include "client/ui/upkeep.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "engine/log.hpp"
#include "platform/asset_root.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"
#include "renderer/window/sdl_window.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/draw/ui_pass.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::app {
namespace {

// Members are destroyed bottom-up: the renderer before its device, the device before the context.
struct WindowState {
    std::unique_ptr<renderer::window::SdlWindow> window;
    std::unique_ptr<renderer::gl::GlDevice> device;
    std::unique_ptr<renderer::Renderer> renderer;
    std::unique_ptr<renderer::lit::LitRenderer> lit;  // made on the first frame with a camera
    bool world_drawn = false;                         // the last frame drew the world
    // When the last update of a window that shows nothing began; none while it shows.
    std::optional<std::chrono::steady_clock::time_point> unseen_since;
    std::unique_ptr<app::WindowCaptures> captures;
    // The interface over the game camera's picture, drawn after the tone mapping; what it
    // draws is filled from the world just before each frame.
    std::unique_ptr<ui_toolkit::UiPass> ui;
    struct UiFrame {
        ui_toolkit::UiDrawList list;
        const ui_toolkit::text::GlyphAtlas* atlas = nullptr;
        const ui_toolkit::UiImages* images = nullptr;
    } ui_frame;
};

// Resource; empty until the window is open (a failed open ends the process).
struct OpenWindow {
    std::shared_ptr<WindowState> state;
    bool automated = false;  // the run's, as the plugin was given it
};

// The two full-screen modes cover the monitor the window was placed on: borderless over its
// desktop, or exclusive in the monitor's current video mode. A window that cannot go full
// screen stays a window of the asked size, and says so.
void go_full_screen(SDL_Window* window, WindowMode mode) {
    if (mode == WindowMode::Windowed) return;
    Uint32 flag = SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (mode == WindowMode::Fullscreen) {
        flag = SDL_WINDOW_FULLSCREEN;
        SDL_DisplayMode current{};
        const int display = SDL_GetWindowDisplayIndex(window);
        if (display < 0 || SDL_GetDesktopDisplayMode(display, &current) != 0 || SDL_SetWindowDisplayMode(window, &current) != 0) {
            engine::log::warn("client::app", "window: no video mode for full screen ({}); windowed", SDL_GetError());
            return;
        }
    }
    if (SDL_SetWindowFullscreen(window, flag) != 0)
        engine::log::warn("client::app", "window: cannot go full screen ({}); windowed", SDL_GetError());
}

// The sides of the frame a window manager put round the window, as far as it has told of them:
// none before it has, and none without a manager.
struct FrameSides {
    int left = 0, top = 0;
};
FrameSides frame_sides(SDL_Window* window) {
    FrameSides f;
    if (SDL_GetWindowBordersSize(window, &f.top, &f.left, nullptr, nullptr) != 0) return {};
    return f;
}

std::int32_t screen_coordinate(std::int64_t v) {
    using limits = std::numeric_limits<std::int32_t>;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, limits::min(), limits::max()));
}

// Placement and visibility after creation; the window back end opens at an automatic spot. A
// placement names the window's outer corner, its frame's where a window manager framed it, as
// the window's record does. The window system is given the inner corner and moves the window
// there less the frame it knows of, so that frame is added; one it does not know of yet the
// manager itself puts at the given spot. Either way the frame's corner lands on the placement.
void place(SDL_Window* window, const WindowDesc& desc) {
    if (desc.position.kind == WindowPosition::Kind::At) {
        const FrameSides frame = frame_sides(window);
        SDL_SetWindowPosition(window, screen_coordinate(std::int64_t{desc.position.x} + frame.left),
                              screen_coordinate(std::int64_t{desc.position.y} + frame.top));
    }
    if (desc.position.kind == WindowPosition::Kind::Centered) {
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    go_full_screen(window, desc.mode);
    if (!desc.visible) SDL_HideWindow(window);
}

// The start-up systems after this one draw into the renderer the window would have made, so the
// run cannot go on: it ends here with the render error's status, as an automated run's handler
// ends it, also when the handler returned (an interactive run's).
void fail_open(engine::World& world, std::string message) {
    const renderer::RenderError error{renderer::RenderErrorKind::Internal, std::move(message)};
    (void)render_error_handler(world)(error);
    engine::log::error("client::exit", "Quitting the application due to {} RenderError", renderer::render_error_kind_name(error.kind));
    exit_process(1, "exit: code 1, teardown_skipped, 0 ms");
}

// The displays as the window system has them now, the primary first; none when it cannot tell.
std::vector<DisplayArea> current_displays() {
    std::vector<DisplayArea> out;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r{};
        if (SDL_GetDisplayUsableBounds(i, &r) != 0 && SDL_GetDisplayBounds(i, &r) != 0) continue;
        if (r.w > 0 && r.h > 0) out.push_back({r.x, r.y, static_cast<std::uint32_t>(r.w), static_cast<std::uint32_t>(r.h)});
    }
    return out;
}

void open_window(engine::World& world) {
    // The window is made at the size it is fitted to. The video subsystem is held from the look
    // at the displays until the window holds it, so it starts only once.
    WindowDesc& asked = world.resource_mut<PrimaryWindow>().desc;
    const bool look = asked.fit_to_displays != DisplayFit::None && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (look) fit_window_to_displays(asked, current_displays());
    const WindowDesc& desc = asked;
    auto state = std::make_shared<WindowState>();
    auto window = renderer::window::SdlWindow::create(sdl_window_options(desc));
    if (look) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!window) return fail_open(world, "window: " + window.error().message);
    state->window = std::move(*window);
    place(state->window->handle(), desc);
    auto device = renderer::gl::GlDevice::create({});
    if (!device) return fail_open(world, "window: " + device.error().message);
    state->device = std::move(*device);
    // Nothing is loaded from the shader folder until a pass asks for a program.
    const renderer::ShaderLoader shaders(platform::asset_root() / "shaders");
    state->renderer = std::make_unique<renderer::Renderer>(*state->device, shaders);
    state->renderer->set_error_handler(render_error_handler(world));
    if (const auto* hooks = world.get_resource<RenderHooks>())
        for (const RenderSetupFn& setup : hooks->setup) setup(*state->renderer);
    if (auto ui = ui_toolkit::UiPass::create(*state->device, shaders)) {
        state->ui = std::move(*ui);
    } else {
        render_error_handler(world)(renderer::RenderError{renderer::RenderErrorKind::Internal, "window: " + ui.error().message});
    }
    state->captures = std::make_unique<app::WindowCaptures>(app::io_pool_scheduler(world));
    world.resource_mut<OpenWindow>().state = std::move(state);
}

// The size the frame is drawn at: the window's, each side at most what every device makes a
// target of. A window grown past that (across monitors, or by a window manager that ignores the
// window's largest size) is drawn in that much of it, not refused its targets, which would stop
// the drawing for the rest of the run.
struct FrameSize {
    std::uint32_t width = 0, height = 0;
};
FrameSize frame_size(const renderer::window::SdlWindow& window) {
    return {std::min(window.width(), renderer::window::MAX_DRAWN_SIDE), std::min(window.height(), renderer::window::MAX_DRAWN_SIDE)};
}

// The interface lays out on the size drawn, and its scale follows the height.
void follow_window_size(engine::World& world, std::uint32_t width, std::uint32_t height) {
    const glm::vec2 size{static_cast<float>(width), static_cast<float>(height)};
    if (auto* viewport = world.get_resource<ui_toolkit::UiViewport>(); viewport && viewport->size != size) {
        world.resource_mut<ui_toolkit::UiViewport>().size = size;
    }
    auto* known = world.get_resource<ui::UiWindowSize>();
    if (!known || known->height == height) return;
    world.resource_mut<ui::UiWindowSize>().height = height;
    if (world.get_resource<engine::Messages<ui_toolkit::WindowResized>>()) world.send(ui_toolkit::WindowResized{width, height});
}

// What a relaunch needs to open the next client where this one is: a window the player
// moved, or one opened at a given spot, has an explicit position.
void record_window(engine::World& world, const WindowState& state, bool moved) {
    const WindowDesc& desc = world.resource<PrimaryWindow>().desc;
    auto& rec = world.init_resource<shell::WindowRecord>();
    shell::WindowRecord now = rec;
    now.explicit_position = rec.explicit_position || moved || desc.position.kind == WindowPosition::Kind::At;
    // The outer corner, as a placement takes it: the inner one would put the next client's
    // window a frame's border and title bar further on, each time.
    int x = 0, y = 0;
    SDL_GetWindowPosition(state.window->handle(), &x, &y);
    const FrameSides frame = frame_sides(state.window->handle());
    now.x = screen_coordinate(std::int64_t{x} - frame.left);
    now.y = screen_coordinate(std::int64_t{y} - frame.top);
    now.physical_width = state.window->width();
    now.physical_height = state.window->height();
    now.scale_factor = desc.scale_factor;
    now.scale_factor_override = desc.scale_factor_override;
    now.mode = static_cast<std::uint8_t>(desc.mode);
    if (now.explicit_position != rec.explicit_position || now.x != rec.x || now.y != rec.y ||
        now.physical_width != rec.physical_width || now.physical_height != rec.physical_height || now.mode != rec.mode)
        rec = now;
}

// A player's window minimised, or taken off the screen while it was meant to be seen. Its swaps
// wait for no display refresh, so the updates would follow one another as fast as the processor
// allows. An automated run's frames are what it captures and times, seen or not: one whose
// window a window manager took off the screen (on another workspace, minimised) drew and timed
// them all along, and would otherwise write no capture and time updates it never drew.
bool shows_nothing(SDL_Window* window, const WindowDesc& desc, bool automated) {
    if (automated) return false;
    const Uint32 flags = SDL_GetWindowFlags(window);
    return (flags & SDL_WINDOW_MINIMIZED) != 0 || (desc.visible && (flags & SDL_WINDOW_HIDDEN) != 0);
}

// While the window shows nothing the updates go on undrawn, so the connection, the local world
// and the sound keep running, at the pace of a display's refresh rather than of a spinning core.
void pace_unseen_window(WindowState& state, const WindowDesc& desc, bool automated) {
    if (!shows_nothing(state.window->handle(), desc, automated)) {
        state.unseen_since.reset();
        return;
    }
    if (state.unseen_since) std::this_thread::sleep_until(*state.unseen_since + UNSEEN_UPDATE_INTERVAL);
    state.unseen_since = std::chrono::steady_clock::now();
}

// Before the input state is folded, so this update's systems see this update's events.
void poll_window_events(engine::World& world) {
    const auto state = world.resource<OpenWindow>().state;
    if (!state) return;
    pace_unseen_window(*state, world.resource<PrimaryWindow>().desc, world.resource<OpenWindow>().automated);
    const bool input = world.get_resource<engine::Messages<ui_toolkit::KeyboardInput>>() != nullptr;
    bool moved = false;
    const bool closed = state->window->poll_events([&](const SDL_Event& e) {
        if (input) ui_toolkit::translate_sdl_event(world, e);
        moved = moved || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_MOVED);
    });
    if (closed) window_closed(world);
    const FrameSize drawn = frame_size(*state->window);
    follow_window_size(world, drawn.width, drawn.height);
    record_window(world, *state, moved);
}

// The features' draws, seen by the game camera; the window has no render images to name.
void run_extracts(const engine::World& world, renderer::RenderWorld& rw) {
    const auto* hooks = world.get_resource<RenderHooks>();
    if (hooks == nullptr) return;
    ExtractContext c{world, rw, [](ImageHandle) { return renderer::TargetHandle{}; }};
    for (const ExtractFn& fn : hooks->extract) fn(c);
}

// An app that names its own lit cameras (a scene captured through the window) draws those and
// no game or menu camera.
bool names_own_cameras(const engine::World& world) {
    const auto* hooks = world.get_resource<RenderHooks>();
    return hooks != nullptr && !hooks->lit_extract.empty();
}

// The app's own cameras: those on the window's framebuffer take its size, as an image camera
// takes its image's.
void run_own_cameras(const engine::World& world, renderer::RenderWorld& rw, renderer::lit::LitWorld& lit,
                     std::uint32_t width, std::uint32_t height) {
    run_extracts(world, rw);
    for (renderer::ExtractedCamera& camera : rw.cameras) {
        if (camera.target.valid() || camera.width != 0 || camera.height != 0) continue;
        camera.width = width;
        camera.height = height;
    }
    ExtractContext c{world, rw, [](ImageHandle) { return renderer::TargetHandle{}; }};
    for (const LitExtractFn& fn : world.resource<RenderHooks>().lit_extract) fn(c, lit);
}

// After the tone mapping (and SMAA, which writes the camera's target), so the interface keeps its own colours.
void add_ui_node(WindowState& state) {
    if (!state.ui) return;
    const auto added = state.renderer->graph().add(
        "ui",
        [&state](renderer::FrameContext& ctx) {
            const WindowState::UiFrame& f = state.ui_frame;
            if (f.atlas && !f.list.batches.empty()) state.ui->draw(f.list, *f.atlas, f.images, ctx.camera.width, ctx.camera.height);
        },
        renderer::NodeOrder{renderer::Stage::Post, {"tonemap", "smaa"}, {}});
    if (!added) {
        state.renderer->report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "window: " + added.error().message});
        state.ui.reset();
    }
}

// Which camera draws the frame: the game camera while it is active, else the active camera
// marked for the interface (the menus'), else none.
struct FrameCamera {
    std::optional<engine::Entity> entity;
    bool world = false;
};
FrameCamera frame_camera(engine::World& world) {
    const auto active = [&](engine::Entity e) {
        const auto* a = world.get<visuals::CameraActive>(e);
        return !a || a->active;
    };
    if (const auto game = visuals::game_camera(world); game && active(*game)) return {game, true};
    FrameCamera menu;
    world.query<const visuals::DefaultUiCamera>().without<visuals::ChunkViewer>().each(
        [&](engine::Entity e, const visuals::DefaultUiCamera&) {
            if (active(e)) menu.entity = e;
        });
    return menu;
}

// The interface trees of the frame's camera, laid out this frame.
void prepare_ui(engine::World& world, WindowState& state, std::optional<engine::Entity> camera) {
    WindowState::UiFrame& f = state.ui_frame;
    f.atlas = nullptr;
    const auto* text = world.get_resource<ui_toolkit::TextContext>();
    if (!state.ui || !text) {
        f.list.instances.clear();
        f.list.batches.clear();
        return;
    }
    // The list is kept from frame to frame: the build makes again only what changed.
    ui_toolkit::build_ui_draw_list(world, f.list, camera);
    f.atlas = text->atlas.get();
    f.images = world.get_resource<ui_toolkit::UiImages>();
}

void present_frame(engine::World& world) {
    const auto state = world.resource<OpenWindow>().state;
    if (!state || state->renderer->stopped()) return;
    const FrameSize drawn = frame_size(*state->window);
    const std::uint32_t w = drawn.width, h = drawn.height;
    state->window->make_current();
    if (world.has_resource<ui_toolkit::CursorGrab>()) ui_toolkit::apply_cursor_grab(world, state->window->handle());
    state->captures->poll(world, *state->device);
    state->captures->deliver(world, *state->device);
    // Nothing would be seen of the frame: none is drawn, and the window counts as empty (so a
    // capture is refused rather than left waiting). The world's temporal history is stale by the
    // time the window shows again.
    if (shows_nothing(state->window->handle(), world.resource<PrimaryWindow>().desc, world.resource<OpenWindow>().automated)) {
        state->world_drawn = false;
        if (auto* size = world.get_resource_mut<PresentedSize>()) *size = PresentedSize{0, 0};
        return;
    }
    renderer::RenderWorld probe;
    renderer::lit::LitWorld probe_lit;
    const bool own_cameras = names_own_cameras(world);
    const FrameCamera camera = own_cameras ? FrameCamera{} : frame_camera(world);
    const bool world_view = camera.world && client::visuals::extract_visuals(world, probe, probe_lit, w, h);
    if (world_view || (camera.entity && !camera.world) || own_cameras) {
        if (!state->lit) {
            state->lit = std::make_unique<renderer::lit::LitRenderer>(*state->renderer);
            if (const auto* hooks = world.get_resource<RenderHooks>())
                for (const LitSetupFn& setup : hooks->lit_setup) setup(*state->renderer, *state->lit);
            add_ui_node(*state);
        }
        // Back from the menus, the temporal history is of another time.
        if (world_view && !state->world_drawn)
            for (renderer::lit::LitCamera& lc : probe_lit.cameras)
                if (lc.taa) lc.taa->reset = true;
        state->world_drawn = world_view;
        prepare_ui(world, *state, camera.entity);
        state->lit->frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& lit) {
            if (own_cameras) return run_own_cameras(world, rw, lit, w, h);
            if (!world_view) {
                // The menus' camera: the clear colour under the interface, no world.
                renderer::ExtractedCamera menu;
                menu.width = w;
                menu.height = h;
                menu.clear_color = WINDOW_CLEAR_COLOR;
                rw.cameras.push_back(menu);
                return;
            }
            rw.cameras = std::move(probe.cameras);
            lit.cameras = std::move(probe_lit.cameras);
            lit.directional = std::move(probe_lit.directional);
            lit.points = std::move(probe_lit.points);
            lit.ambient = probe_lit.ambient;
            lit.shadow_map_size = probe_lit.shadow_map_size;
            // The shaders' clock: without it flames, flicker and sway stand at time 0, and a
            // fire lit after that stays unlit until its cells count as settled.
            lit.time = probe_lit.time;
            run_extracts(world, rw);
        });
    } else {
        state->world_drawn = false;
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
    if (auto* size = world.get_resource_mut<PresentedSize>()) {
        *size = PresentedSize{w, h};
    } else {
        world.insert_resource(PresentedSize{w, h});
    }
    WindowFrames& frames = world.resource_mut<WindowFrames>();
    ++frames.presented;
    frames.captures_written = state->captures->written();
    frames.captures_failed = state->captures->failed();
}

}  // namespace

void WindowRenderPlugin::build(engine::App& app) const {
    app.init_resource<WindowFrames>();
    app.insert_resource(OpenWindow{nullptr, automated});
    if (!app.world().has_resource<PrimaryWindow>()) app.insert_resource(PrimaryWindow{});
    app.add_systems(engine::PreStartup, engine::system(std::string(frame_order::OPEN_WINDOW), open_window));
    app.add_systems(engine::First, engine::system("client::poll_window_events", poll_window_events));
    app.add_systems(engine::Last, engine::system(std::string(frame_order::PRESENT_FRAME), present_frame).in_set(WindowPresent));
}

}  // namespace client::app
