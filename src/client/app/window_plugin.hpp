#pragma once
// Opens the app's primary window with its GL context and renderer, and shows
// one frame per update: the renderer draws into the window, which is then
// presented; screenshots of the window are read back between the two.
// Closing the window asks the app to exit.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/app.hpp"

namespace client::app {

// Resource: frames shown in the primary window so far.
struct WindowFrames {
    std::uint64_t presented = 0;
    std::uint64_t captures_written = 0;
    std::uint64_t captures_failed = 0;
};

// What the window shows before anything else is drawn into it.
inline constexpr std::array<float, 4> WINDOW_CLEAR_COLOR{0.45f, 0.62f, 0.85f, 1.0f};

// The least time between two updates while a player's window is minimised or hidden: a 60 Hz
// display's.
inline constexpr std::chrono::nanoseconds UNSEEN_UPDATE_INTERVAL{16'666'667};

// The set of the system that draws and presents the frame (in Last): a run condition on it
// leaves the window showing the last frame it presented.
inline constexpr engine::SystemSet WindowPresent{"client::app::WindowPresent"};

// An automated run's window draws every update, seen or not: its frames are what the run
// captures and times. A player's draws nothing while minimised or hidden.
struct WindowRenderPlugin {
    bool automated = false;
    std::string_view name() const { return "client::WindowRenderPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::app
