#pragma once
// How long the client takes from its window's creation to its first completed frame and to the
// server's welcome: logged once each and kept for the frame-time report.
#include <optional>
#include <string>
#include <string_view>

#include "engine/app.hpp"
#include "engine/time.hpp"

namespace client::frametime {

// Resource; each field goes from absent to present once.
struct StartupTimes {
    std::optional<engine::Instant> window_at;
    std::optional<engine::Duration> first_update;
    std::optional<engine::Duration> welcome;
};

// "{:.1f}" of the duration in milliseconds.
std::string startup_ms_text(engine::Duration d);

// Notes the window's creation after it opened; the times at the end of each frame.
void note_window_created(engine::World& world);
void log_startup_times(engine::World& world);

struct StartupPlugin {
    std::string_view name() const { return "client::frametime::StartupPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::frametime
