/*
 * Assembles the app for capture runs and drives it at a steady pace. offscreen_app either builds a
 * headless app with an image to draw into, or takes a windowed app and marks its primary window as
 * the target; both leave a CaptureTarget resource that capture systems read.
 */
#include "client/capture/offscreen_app.hpp"

#include "client/app/window.hpp"
#include "client/capture/render_plugin.hpp"
#include "engine/default_plugins.hpp"
#include "platform/clock.hpp"
#include "platform/cpu.hpp"

namespace client::capture {

PaceClock PaceClock::monotonic() { return {platform::monotonic_ns, platform::sleep_until}; }

engine::App::Runner paced_runner(std::int64_t interval_ns, PaceClock clock) {
    return [interval_ns, clock = std::move(clock)](engine::App& app) {
        for (;;) {
            const std::int64_t start = clock.now();
            app.update();
            if (auto exit = app.should_exit()) return *exit;
            // The deadline counts from this update's start, so lost time is not caught up. With a
            // 16 ms interval, a 5 ms update sleeps 11 ms, while a 20 ms update is followed at once
            // by the next.
            const std::int64_t next = start + interval_ns;
            if (clock.now() < next) clock.sleep_until(next);
        }
    };
}

std::unique_ptr<engine::App> offscreen_app_base(std::int64_t interval_ns) {
    auto app = std::make_unique<engine::App>();
    // The same fixed pool split as the windowed runs, so timings compare.
    app->add_plugin(engine::MinimalPlugins{app::task_pool_sizes(platform::available_processors())});
    app->add_plugin(OffscreenRenderPlugin{});
    // RenderCleanup is chained after RenderDraw, so the wait follows the frame's drawing.
    app->add_systems(Render, engine::system("capture::wait_for_gpu", wait_for_gpu).in_set(RenderCleanup));
    app->set_runner(paced_runner(interval_ns));
    return app;
}

client::app::CaptureTarget add_capture_target(engine::App& app, std::uint32_t width, std::uint32_t height) {
    const client::app::ImageHandle image = app.world().init_resource<client::app::RenderImages>().add({width, height});
    const client::app::CaptureTarget target = client::app::CaptureTarget::of_image(image);
    app.insert_resource(target);
    return target;
}

std::pair<std::unique_ptr<engine::App>, client::app::CaptureTarget> offscreen_app(std::unique_ptr<engine::App> app,
                                                                      std::uint32_t width, std::uint32_t height) {
    if (!app) {
        app = offscreen_app_base(UPDATE_INTERVAL_NS);
        const client::app::CaptureTarget target = add_capture_target(*app, width, height);
        return {std::move(app), target};
    }
    // The width and height are not used here; the window keeps its own size.
    const client::app::CaptureTarget target = client::app::CaptureTarget::primary_window();
    app->insert_resource(target);
    return {std::move(app), target};
}

}  // namespace client::capture
