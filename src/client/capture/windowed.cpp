#include "client/capture/windowed.hpp"

#include "client/capture/offscreen_app.hpp"

namespace client::capture {

app::WindowDesc capture_window(std::uint32_t width, std::uint32_t height) {
    return app::window_settings(CAPTURE_WINDOW_TITLE, width, height);
}

std::unique_ptr<engine::App> windowed_capture_settings(const game::cli::ParsedArgs& args, std::uint32_t width,
                                                       std::uint32_t height) {
    if (!game::cli::flag_value(args, "windowed")) return nullptr;
    auto app = app::add_window_plugins(capture_window(width, height), true);
    // Updates are paced by time alone, never by window or input events, so
    // losing the focus does not slow the run down.
    app->set_runner(paced_runner(UPDATE_INTERVAL_NS));
    return app;
}

}  // namespace client::capture
