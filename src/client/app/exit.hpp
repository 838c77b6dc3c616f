#pragma once
// Ending an automated run at once: the exit request written in a frame ends
// the process at the end of that frame, with one line and no teardown. A
// render error becomes such an exit, and a wall-clock timer asks for one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/app.hpp"
#include "engine/time.hpp"
#include "game/cli.hpp"
#include "renderer/render_error.hpp"

namespace client::app {

inline constexpr engine::ScheduleLabel ExitNow{"ExitNow"};

// Resource: what ends the process with the code and the exit line.
struct ExitHook {
    void (*fn)(std::uint8_t code, std::string_view line) = nullptr;
};

// Resource: the handler the app's renderer reports its errors to, with the main world.
struct RenderErrorHook {
    std::function<renderer::ErrorPolicy(const renderer::RenderError&, engine::World&)> handler;
};

// Logs the line, flushes the log, standard output and standard error, and
// ends the process with the code; no destructor runs.
[[noreturn]] void exit_process(std::uint8_t code, std::string_view line);

// The only system of ExitNow: the first error among the requests read since
// its last run (0 when all are successes) goes to the ExitHook with the line.
void exit_now(engine::World& world);

// Device loss asks for status 4 quietly; any other error logs the line and asks for 1.
// Then ExitNow runs at once; if its hook returns, the renderer's default policy.
renderer::ErrorPolicy exit_on_render_error(const renderer::RenderError& error, engine::World& world);

// The handler the renderer of this world is given: the installed hook, else the default.
renderer::RenderErrorHandler render_error_handler(engine::World& world);

struct ExitNowPlugin {
    bool on = false;

    std::string_view name() const { return "client::ExitNowPlugin"; }
    void build(engine::App& app) const;
};

// The window was closed: a successful exit is asked for and the quit marker set.
void window_closed(engine::World& world);

// A system that asks for a successful exit once the duration has passed
// since its first run, and again on every run after that; it sets the quit marker with it.
// A run that was to join a server and was never welcomed by then asks for status 1 instead,
// as an automated run whose connection cannot be made ends.
class ExitAfter {
public:
    explicit ExitAfter(game::cli::Duration duration, bool joins = false) : duration_(duration), joins_(joins) {}
    void operator()(engine::World& world);

private:
    std::optional<engine::Instant> start_;
    game::cli::Duration duration_;
    bool joins_ = false;
    bool joined_ = false;
    bool refused_ = false;
};

void add_exit_after(engine::App& app, game::cli::Duration duration, bool joins = false);

}  // namespace client::app
