#pragma once
// Control of a running server: the standard-input reader and its two links to
// the app, the stop and autosave timers, the exit, the host pause and the
// simulation step decision, with the plugins that place them in the frame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/channel.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "game/cli.hpp"
#include "server/input/input.hpp"

namespace server::runtime {

// The names of the systems this header's code adds.
inline constexpr std::string_view DECIDE_SIM_STEP = "server::decide_sim_step";
inline constexpr std::string_view AUTOSAVE_TIMER = "server::autosave_timer_system";
inline constexpr std::string_view STOP = "server::stop_system";
inline constexpr std::string_view EXIT_ON_SHUTDOWN = "server::exit_on_shutdown";
inline constexpr std::string_view SEND_SPAN_STOP = "server::net_spans::net_send_span_stop";
inline constexpr std::string_view SEND_SPAN_START = "server::net_spans::net_send_span_start";
inline constexpr std::string_view RECEIVE_SPAN_STOP = "server::net_spans::net_receive_span_stop";
inline constexpr std::string_view RECEIVE_SPAN_START = "server::net_spans::net_receive_span_start";
inline constexpr std::string_view HOST_PAUSE = "server::host::host_pause_system";

inline constexpr std::size_t STDIN_LINE_LIMIT = 4096;

// Set by the reader thread on `stop` (and at end of input with --stop-on-eof); never cleared.
struct StopFlag {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    // Acquire: the control words sent before the stop are in the channel once it is seen.
    bool is_set() const { return flag->load(std::memory_order_acquire); }
};

// The receiving end of the reader's `pause` / `resume` channel.
struct StdinCommands {
    explicit StdinCommands(base::Receiver<input::ControlWord> r)
        : mutex(std::make_unique<std::mutex>()), receiver(std::move(r)) {}
    std::unique_ptr<std::mutex> mutex;
    base::Receiver<input::ControlWord> receiver;
};

struct ShutdownRequested {};
struct AutosaveNow {};

// Where the reader thread stands: `Waiting` once every word it has read is in the channel and
// it asks its descriptor for more.
enum class ReaderPhase : int { Reading, Waiting, Ended };
using ReaderState = std::shared_ptr<std::atomic<ReaderPhase>>;

// The reader thread's body: lines from the descriptor until `stop`, its end or
// a read error. Reads the descriptor itself, so no stream lock is held across
// the process's exit. `state`, when given, follows the reader's phase.
void stdin_control(base::Sender<input::ControlWord> sender, std::shared_ptr<std::atomic<bool>> stop, bool stop_on_eof,
                   int input_fd = 0, ReaderState state = nullptr);

// Waits, at most `limit`, until the reader has taken every line already written to its
// descriptor (or has ended): a `pause` written before the server started holds its first tick.
// False when the limit passed first.
bool await_written_input(const ReaderState& state, int input_fd, std::chrono::milliseconds limit);

// Sends one ShutdownRequested when the stop flag is set or --exit-after has
// passed since its first run.
class StopSystem {
public:
    explicit StopSystem(std::optional<game::cli::Duration> exit_after) : exit_after_(exit_after) {}
    void operator()(engine::World& world);

private:
    std::optional<game::cli::Duration> exit_after_;
    std::optional<std::int64_t> first_run_ns_;
    bool stop_seen_ = false;
    bool requested_ = false;
};

// One AutosaveNow per 30 s period of the framework's real-time clock.
class AutosaveTimer {
public:
    void operator()(engine::World& world);

private:
    std::uint64_t last_period_ = 0;
};

void exit_on_shutdown(engine::World& world);

// Whether the simulation steps in this fixed tick, and the tick count.
void decide_sim_step(engine::World& world);

// Deferred changes of SimControl.
void pause_simulation(engine::World& world);
void resume_simulation(engine::World& world);

// SimControl, SimTick and decide_sim_step at the head of the fixed tick, and SimSet after it,
// which runs only on the ticks that step. A feature orders its own fixed-tick systems against
// the set by name: the input half before it, the output half after it.
struct SimStepPlugin {
    std::string_view name() const { return "server::runtime::SimStepPlugin"; }
    void build(engine::App& app) const;
};

// The stop request in the update (the stop flag, or --exit-after) and the exit last in the
// frame that carries it. What must be done before the process ends orders itself before
// EXIT_ON_SHUTDOWN.
struct ShutdownPlugin {
    std::optional<game::cli::Duration> exit_after;

    std::string_view name() const { return "server::runtime::ShutdownPlugin"; }
    void build(engine::App& app) const;
};

struct HostPause {
    std::uint64_t paused_ticks = 0;
    std::uint32_t ignored = 0;
    bool paused = false;
    bool player_joined = false;
};

// The number of connected (authorised) players.
std::size_t connected_players(engine::World& world);

void host_pause_system(engine::World& world);

struct HostPausePlugin {
    std::string_view name() const { return "server::host::HostPausePlugin"; }
    void build(engine::App& app) const;
};

// Times the network receive and send of each frame into SimTimings.
struct NetSpansPlugin {
    std::string_view name() const { return "server::net_spans::NetSpansPlugin"; }
    void build(engine::App& app) const;
};

void net_receive_span_start(engine::World& world);
void net_receive_span_stop(engine::World& world);
void net_send_span_start(engine::World& world);
void net_send_span_stop(engine::World& world);

}  // namespace server::runtime
