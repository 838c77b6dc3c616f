/*
 * Ends the process from inside the frame loop without running destructors, and raises the exit
 * events that lead there. Exit events are gathered by `exit_now`, which logs one line and calls
 * the `ExitHook`; the plugin runs it at the end of each update, and a render error runs it at
 * once. A closed window and an elapsed `--exit-after` send their event and mark the quit as
 * requested.
 */
#include "client/app/exit.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "client/app/quit_marker.hpp"
#include "engine/log.hpp"
#include "game/replication/client.hpp"

namespace client::app {
namespace {

constexpr std::string_view LOG_TARGET = "client::exit";

engine::Instant now_of(const engine::World& world) {
    if (const auto* clock = world.get_resource<engine::Clock>()) return clock->now();
    return std::chrono::steady_clock::now();
}

// Whole milliseconds since the start of this frame's time update; 0 before the first.
std::uint64_t frame_elapsed_ms(const engine::World& world) {
    const auto* real = world.get_resource<engine::RealTime>();
    if (real == nullptr || !real->last_update()) return 0;
    const auto elapsed = now_of(world) - *real->last_update();
    // A clock that stands at or before the frame's start gives 0; a negative count would turn into
    // a huge unsigned number.
    if (elapsed.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

void exit_process(std::uint8_t code, std::string_view line) {
    engine::log::info(LOG_TARGET, "{}", line);
    // `_exit` runs no exit handlers and flushes no stdio buffers, so whatever is still buffered
    // must be written out here.
    engine::log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void exit_now(engine::World& world) {
    std::optional<std::uint8_t> code;
    bool any = false;
    for (const engine::AppExit& e : world.read<engine::AppExit>()) {
        any = true;
        // The first error wins over successes and later errors: success, error 4, error 1 ends
        // with 4. With successes alone the code stays empty and becomes 0.
        if (!code && e.is_error()) code = e.code;
    }
    if (!any) return;
    // The agent bridge's capture-queue slot is a byte lock of the machine lock file: the system
    // gives it back as the process ends, with no destructor run.
    const std::string line =
        fmt::format("exit: code {}, teardown_skipped, {} ms", code.value_or(0), frame_elapsed_ms(world));
    world.resource<ExitHook>().fn(code.value_or(0), line);
}

renderer::ErrorPolicy exit_on_render_error(const renderer::RenderError& error, engine::World& world) {
    if (error.kind == renderer::RenderErrorKind::DeviceLost) {
        world.send(engine::AppExit::error(4));
    } else {
        // The renderer's own line first: the quit line names only the kind, not what failed.
        (void)renderer::default_render_error_handler(error);
        engine::log::error(LOG_TARGET, "Quitting the application due to {} RenderError",
                           renderer::render_error_kind_name(error.kind));
        world.send(engine::AppExit::error(1));
    }
    // Run directly instead of waiting for the end of the update. The event must be sent first, as
    // `exit_now` does nothing without one. The return below matters only if the hook comes back.
    world.run_schedule(ExitNow);
    return renderer::DEFAULT_ERROR_POLICY;
}

renderer::RenderErrorHandler render_error_handler(engine::World& world) {
    const auto* hook = world.get_resource<RenderErrorHook>();
    if (hook == nullptr || !hook->handler) return renderer::default_render_error_handler;
    // The handler is copied but the world is held by reference, so the returned function must not
    // outlive the world.
    return [&world, handler = hook->handler](const renderer::RenderError& e) { return handler(e, world); };
}

void ExitNowPlugin::build(engine::App& app) const {
    if (!on) return;
    app.add_systems(ExitNow, engine::system("client::exit_now", exit_now));
    app.insert_resource(ExitHook{exit_process});
    app.insert_resource(RenderErrorHook{exit_on_render_error});
    auto& order = app.main_order().update;
    // Placed after the last label present at this moment, so schedules appended later run after
    // it.
    order.insert_after(order.labels().back(), ExitNow);
}

void window_closed(engine::World& world) {
    world.send(engine::AppExit::success());
    mark_quit_requested(world);
}

void ExitAfter::operator()(engine::World& world) {
    // Once seen, the connection is remembered: a player who joined and then dropped still counts
    // as joined when the time runs out.
    if (joins_ && !joined_) {
        const auto* client = world.get_resource<game::replication::ReplicationClient>();
        joined_ = client != nullptr && client->status == game::replication::ClientState::Connected;
    }
    const engine::Instant now = now_of(world);
    // Time counts from the first run of this system, not from process start, so a duration of zero
    // is reached on that first run.
    if (!start_) start_ = now;
    const auto elapsed = now > *start_ ? now - *start_ : engine::Duration{0};
    const auto count = static_cast<std::uint64_t>(elapsed.count());
    const std::uint64_t secs = count / 1'000'000'000;
    const auto nanos = static_cast<std::uint32_t>(count % 1'000'000'000);
    // Seconds are compared first and nanoseconds only on a tie: for 2.5 s, an elapsed
    // 2,400,000,000 splits into 2 and 400,000,000 and waits, while 3 s passes on its seconds
    // alone.
    if (secs > duration_.seconds || (secs == duration_.seconds && nanos >= duration_.nanos)) {
        if (joins_ && !joined_) {
            // Logged once: the request is made again on every run after.
            if (!refused_) engine::log::error(LOG_TARGET, "--exit-after: the time ran out before the server welcomed the player");
            refused_ = true;
            world.send(engine::AppExit::error(1));
        } else {
            world.send(engine::AppExit::success());
        }
        mark_quit_requested(world);
    }
}

void add_exit_after(engine::App& app, game::cli::Duration duration, bool joins) {
    app.add_systems(engine::Update, engine::system("client::exit_after", ExitAfter(duration, joins)));
}

}  // namespace client::app
