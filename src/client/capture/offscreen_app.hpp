#pragma once
// The app of automated capture runs: a fixed update pace, a headless
// renderer that waits each frame for the previous frame's GPU work, and the
// image that captures are taken from.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "client/app/capture_target.hpp"
#include "engine/app.hpp"

namespace client::capture {

// One update every 1/60 s.
inline constexpr std::int64_t UPDATE_INTERVAL_NS = 16666667;

// The runner's clock; tests put in their own.
struct PaceClock {
    std::function<std::int64_t()> now;
    std::function<void(std::int64_t deadline_ns)> sleep_until;

    static PaceClock monotonic();
};

// Starts at most one update per interval and sleeps out the rest of the
// interval when an update finishes early; returns the first exit requested.
engine::App::Runner paced_runner(std::int64_t interval_ns, PaceClock clock = PaceClock::monotonic());

// A new app with the minimal plugins, the paced runner and the offscreen
// renderer, whose cleanup set waits for the GPU.
std::unique_ptr<engine::App> offscreen_app_base(std::int64_t interval_ns);

// Makes the capture image, inserts it as the capture target and returns it.
client::app::CaptureTarget add_capture_target(engine::App& app, std::uint32_t width, std::uint32_t height);

// With no app: the offscreen base at the fixed pace with a capture image of
// the size. With an app (the windowed variant): that app, capturing its
// primary window.
std::pair<std::unique_ptr<engine::App>, client::app::CaptureTarget> offscreen_app(std::unique_ptr<engine::App> app,
                                                                      std::uint32_t width, std::uint32_t height);

}  // namespace client::capture
