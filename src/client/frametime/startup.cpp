/*
 * Times the start of the client from one instant, the moment the primary window is first found to
 * exist. A system in PreStartup stores that instant, and a system in Last turns later clock
 * readings into elapsed durations and logs them. The two communicate through the StartupTimes
 * resource, which build inserts before it registers either system.
 */
#include "client/frametime/startup.hpp"

#include <fmt/format.h>

#include "client/app/window.hpp"
#include "client/order/frame_order.hpp"
#include "engine/log.hpp"
#include "game/mirror/session.hpp"

namespace client::frametime {

namespace {

// Both ends of an interval must come from the same source, so a Clock resource has to be there for
// both readings or for neither.
engine::Instant now_of(const engine::World& world) {
    if (const auto* clock = world.get_resource<engine::Clock>()) return clock->now();
    return std::chrono::steady_clock::now();
}

}  // namespace

std::string startup_ms_text(engine::Duration d) {
    return fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(d).count());
}

void note_window_created(engine::World& world) {
    if (!world.has_resource<app::PrimaryWindow>()) return;
    auto& t = world.resource_mut<StartupTimes>();
    if (!t.window_at) t.window_at = now_of(world);
}

void log_startup_times(engine::World& world) {
    const StartupTimes& seen = world.resource<StartupTimes>();
    // Without a recorded window there is no origin to measure from, so neither figure is stored or
    // logged.
    if (!seen.window_at) return;
    const bool welcome_now = world.has_resource<game::mirror::ServerWelcome>() && !seen.welcome;
    // Leaves once the first update is noted, except in the frame where the welcome is newly seen.
    // A welcome already present at the first update gives both figures the same elapsed time.
    if (seen.first_update && !welcome_now) return;
    auto& t = world.resource_mut<StartupTimes>();
    const engine::Instant now = now_of(world);
    // A clock that reads at or before the window instant gives zero, not a negative duration.
    const engine::Duration elapsed = now > *t.window_at ? now - *t.window_at : engine::Duration{0};
    if (!t.first_update) {
        t.first_update = elapsed;
        engine::log::info("startup", "window_to_first_update_ms={}", startup_ms_text(elapsed));
    }
    if (welcome_now) {
        t.welcome = elapsed;
        engine::log::info("startup", "window_to_welcome_ms={}", startup_ms_text(elapsed));
    }
}

void StartupPlugin::build(engine::App& app) const {
    app.insert_resource(StartupTimes{});
    // Run ahead of the window's opening, this system would find no PrimaryWindow and leave
    // window_at empty.
    app.add_systems(engine::PreStartup, engine::system("client::frametime::note_window_created", note_window_created)
                                            .after_if_present(frame_order::OPEN_WINDOW));
    app.add_systems(engine::Last, engine::system("client::frametime::log_startup_times", log_startup_times)
                                      .after_if_present(frame_order::PRESENT_FRAME));
}

}  // namespace client::frametime
