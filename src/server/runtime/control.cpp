#include "server/runtime/control.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "base/channel.hpp"
#include "engine/commands.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/replication/server.hpp"
#include "game/replication/sets.hpp"
#include "platform/clock.hpp"
#include "platform/fd.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"

namespace server::runtime {

namespace {

constexpr std::string_view STDIN_TARGET = "server::stdin";
constexpr std::string_view HOST_TARGET = "server::host";
constexpr std::string_view STOP_TARGET = "server::stop";
constexpr std::size_t IGNORED_SHOWN = 64;
constexpr std::uint64_t AUTOSAVE_PERIOD_S = 30;
// How often a reader in a terminal's background looks whether it is in the foreground again.
constexpr std::chrono::milliseconds BACKGROUND_LOOK{200};

struct Chunk {
    std::string bytes;
    bool newline = false;
};

// Buffered bytes of a descriptor; a read error counts as the end.
class ByteSource {
public:
    ByteSource(int fd, std::atomic<ReaderPhase>* phase) : fd_(fd), phase_(phase) {}
    int next() {
        if (pos_ == len_) {
            if (ended_ || fd_ < 0) return -1;
            wait_for_input();
            auto n = platform::read_some(fd_, buffer_);
            if (!n || *n == 0) {
                ended_ = true;
                return -1;
            }
            pos_ = 0;
            len_ = *n;
        }
        return buffer_[pos_++];
    }

private:
    // Waiting is published only while the reader blocks before a read, never inside one, where
    // the bytes would already be taken but not yet handled: an awaiter that sees it with nothing
    // left to read knows every written word is in the channel. A descriptor that cannot be polled
    // waits inside its read.
    void wait_for_input() {
        // A shell's background job on its terminal: a read would stop the whole server, world and
        // players with it, until the job is brought back, and a stop signal could not end it
        // then. The reader waits for the foreground instead; lines typed meanwhile are the
        // shell's.
        while (platform::in_background_of_terminal(fd_)) {
            if (phase_) phase_->store(ReaderPhase::Waiting, std::memory_order_release);
            std::this_thread::sleep_for(BACKGROUND_LOOK);
        }
        if (!phase_) return;
        const auto ready = platform::wait_readable(fd_, std::chrono::milliseconds(0));
        if (ready && *ready) return;
        phase_->store(ReaderPhase::Waiting, std::memory_order_release);
        if (ready) (void)platform::wait_readable(fd_, std::chrono::milliseconds(-1));  // the read below reports what failed
        phase_->store(ReaderPhase::Reading, std::memory_order_release);
    }

    int fd_;
    std::atomic<ReaderPhase>* phase_;
    std::array<std::uint8_t, STDIN_LINE_LIMIT> buffer_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool ended_ = false;
};

// Up to and including the next line feed, at most STDIN_LINE_LIMIT bytes.
Chunk read_chunk(ByteSource& input) {
    Chunk chunk;
    while (chunk.bytes.size() < STDIN_LINE_LIMIT) {
        const int c = input.next();
        if (c < 0) break;
        chunk.bytes.push_back(static_cast<char>(c));
        if (c == '\n') {
            chunk.newline = true;
            break;
        }
    }
    return chunk;
}

void append_span(SimTimings& timings, std::optional<std::int64_t>& mark, std::size_t phase) {
    const std::optional<std::int64_t> started = std::exchange(mark, std::nullopt);
    if (!started) return;
    const std::int64_t elapsed = std::max<std::int64_t>(platform::monotonic_ns() - *started, 0);
    timings.phase_ms[phase].push_back(static_cast<float>(static_cast<double>(elapsed) / 1e6));
}

}  // namespace

void stdin_control(base::Sender<input::ControlWord> sender, std::shared_ptr<std::atomic<bool>> stop, bool stop_on_eof,
                   int input_fd, ReaderState state) {
    // Ended however the reader leaves: its end, a read error or a stop word.
    struct MarkEnded {
        std::atomic<ReaderPhase>* phase;
        ~MarkEnded() {
            if (phase) phase->store(ReaderPhase::Ended, std::memory_order_release);
        }
    } mark_ended{state.get()};
    ByteSource input(input_fd, state.get());
    bool discarding = false;
    for (;;) {
        const Chunk chunk = read_chunk(input);
        if (chunk.bytes.empty()) break;
        const bool over_long = chunk.bytes.size() == STDIN_LINE_LIMIT && !chunk.newline;
        if (over_long) {
            if (!discarding) engine::log::info(STDIN_TARGET, "stdin: ignored a line over {} bytes", STDIN_LINE_LIMIT);
            discarding = true;
            continue;
        }
        if (discarding) {
            discarding = false;  // the rest of the over-long line ends here
            continue;
        }
        std::string_view line = chunk.bytes;
        if (chunk.newline) line.remove_suffix(1);
        const auto word = input::parse_control_word(line);
        if (word == input::ControlWord::Stop) {
            engine::log::info(STDIN_TARGET, "stdin: stop");
            stop->store(true, std::memory_order_release);
            return;
        }
        if (word) {
            (void)sender.send(*word);  // a receiver that is gone drops it
            continue;
        }
        if (line.empty() || line == "\r") continue;
        engine::log::info(STDIN_TARGET, "stdin: ignored {}", input::quote_text(input::lossy_utf8(line.substr(0, IGNORED_SHOWN))));
    }
    if (stop_on_eof) {
        engine::log::info(STDIN_TARGET, "stdin closed, stopping (--stop-on-eof)");
        stop->store(true, std::memory_order_release);
    }
}

bool await_written_input(const ReaderState& state, int input_fd, std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        const ReaderPhase phase = state->load(std::memory_order_acquire);
        if (phase == ReaderPhase::Ended) return true;
        if (phase != ReaderPhase::Waiting) continue;
        // Waiting with nothing left to read: what was written is in the channel. A descriptor
        // that cannot be polled has nothing to wait for.
        const auto readable = platform::wait_readable(input_fd, std::chrono::milliseconds(0));
        if (readable && *readable) continue;
        // Still waiting after the look: the reader took nothing in between, or took it and
        // handled it before waiting again.
        if (!readable || state->load(std::memory_order_acquire) == ReaderPhase::Waiting) return true;
    }
    return false;
}

void StopSystem::operator()(engine::World& world) {
    const std::int64_t now = platform::monotonic_ns();
    if (!first_run_ns_) first_run_ns_ = now;
    if (requested_) return;
    bool request = false;
    if (exit_after_) {
        // A duration beyond what the clock can count never passes.
        constexpr std::uint64_t MAX_S = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000) - 1;
        if (exit_after_->seconds <= MAX_S) {
            const std::int64_t limit =
                static_cast<std::int64_t>(exit_after_->seconds) * 1'000'000'000 + exit_after_->nanos;
            request = now - *first_run_ns_ >= limit;
        }
    }
    if (!request) {
        const StopFlag* flag = world.get_resource<StopFlag>();
        if (!flag || !flag->is_set()) return;
        // The words read before the stop (a pause, a resume) are taken by the next update's
        // pre-update; the stop waits for them.
        if (!stop_seen_) {
            stop_seen_ = true;
            return;
        }
        request = true;
    }
    if (!request) return;
    requested_ = true;
    engine::log::info(STOP_TARGET, "shutdown requested");
    world.send(ShutdownRequested{});
}

void AutosaveTimer::operator()(engine::World& world) {
    const auto elapsed = world.resource<engine::RealTime>().elapsed;
    const auto period = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) /
                        AUTOSAVE_PERIOD_S;
    if (period > last_period_) {
        last_period_ = period;
        world.send(AutosaveNow{});
    }
}

void exit_on_shutdown(engine::World& world) {
    if (!world.read<ShutdownRequested>().empty()) world.send(engine::AppExit::success());
}

void decide_sim_step(engine::World& world) {
    SimControl& control = world.resource_mut<SimControl>();
    bool stepping = true;
    if (control.paused) {
        stepping = control.pending_steps > 0;
        if (stepping) --control.pending_steps;
    }
    control.stepping = stepping;
    if (stepping) ++world.resource_mut<SimTick>().value;
}

void SimStepPlugin::build(engine::App& app) const {
    app.init_resource<SimControl>();
    app.init_resource<SimTick>();
    app.add_systems(engine::FixedUpdate, engine::system(std::string(DECIDE_SIM_STEP), decide_sim_step));
    // The collider sync comes with the debris; an app without them steps all the same.
    app.configure_sets(engine::FixedUpdate, engine::sets(SimSet)
                                                .after(DECIDE_SIM_STEP)
                                                .after_if_present(system_names::SYNC_COLLIDERS)
                                                .run_if(simulation_step));
}

void ShutdownPlugin::build(engine::App& app) const {
    app.add_message<ShutdownRequested>();
    app.add_message<engine::AppExit>();
    app.add_systems(engine::Update, engine::system(std::string(STOP), StopSystem(exit_after)));
    app.add_systems(engine::Last, engine::system(std::string(EXIT_ON_SHUTDOWN), exit_on_shutdown));
}

void pause_simulation(engine::World& world) { world.resource_mut<SimControl>().paused = true; }

void resume_simulation(engine::World& world) {
    SimControl& control = world.resource_mut<SimControl>();
    control.paused = false;
    control.pending_steps = 0;
}

std::size_t connected_players(engine::World& world) {
    const auto* storage = world.storage<game::replication::AuthorizedClient>();
    return storage ? storage->size() : 0;
}

namespace {

void host_resume(engine::World& world, HostPause& host) {
    if (!host.paused) return;
    host.paused = false;
    engine::log::info(HOST_TARGET, "host: resumed");
    world.queue(resume_simulation);
}

}  // namespace

void host_pause_system(engine::World& world) {
    HostPause& host = world.resource_mut<HostPause>();
    if (host.player_joined) {
        host.player_joined = false;
        engine::log::info(HOST_TARGET, "host: a player joined, resuming");
        host_resume(world, host);
    }
    StdinCommands& commands = world.resource_mut<StdinCommands>();
    {
        std::lock_guard lock(*commands.mutex);
        while (auto word = commands.receiver.try_recv()) {
            switch (*word) {
                case input::ControlWord::Stop: break;  // stop works through the stop flag
                case input::ControlWord::Pause: {
                    const std::size_t players = connected_players(world);
                    if (players > 1) {
                        ++host.ignored;
                        engine::log::info(HOST_TARGET, "host: pause ignored ({} players)", players);
                    } else if (!host.paused) {
                        host.paused = true;
                        engine::log::info(HOST_TARGET, "host: paused");
                        world.queue(pause_simulation);
                    }
                    break;
                }
                case input::ControlWord::Resume: host_resume(world, host); break;
            }
        }
    }
    if (host.paused) ++host.paused_ticks;
}

void HostPausePlugin::build(engine::App& app) const {
    app.init_resource<HostPause>();
    app.world().on_add<game::replication::AuthorizedClient>([](engine::World& world, engine::Entity) {
        if (HostPause* host = world.get_resource_mut<HostPause>(); host && host->paused) host->player_joined = true;
    });
    app.add_systems(engine::PreUpdate, engine::system(std::string(HOST_PAUSE), host_pause_system)
                                           .run_if(engine::resource_exists<StdinCommands>()));
    sections::add_report_section(app, "host", [](const engine::World& w) {
        const HostPause& host = w.resource<HostPause>();
        const double paused_s = static_cast<double>(host.paused_ticks) * (1.0 / 64.0);
        base::json::Value out = base::json::Value::object();
        out.set("paused_s", std::isfinite(paused_s) ? base::json::Value(paused_s) : base::json::Value(nullptr));
        out.set("ignored", std::uint64_t{host.ignored});
        return out;
    });
}

void net_receive_span_start(engine::World& world) {
    world.resource_mut<SimTimings>().phase_started[PHASE_NET_RECEIVE] = platform::monotonic_ns();
}

void net_receive_span_stop(engine::World& world) {
    SimTimings& t = world.resource_mut<SimTimings>();
    append_span(t, t.phase_started[PHASE_NET_RECEIVE], PHASE_NET_RECEIVE);
}

void net_send_span_start(engine::World& world) {
    world.resource_mut<SimTimings>().phase_started[PHASE_NET_SEND] = platform::monotonic_ns();
}

void net_send_span_stop(engine::World& world) {
    SimTimings& t = world.resource_mut<SimTimings>();
    append_span(t, t.phase_started[PHASE_NET_SEND], PHASE_NET_SEND);
}

}  // namespace server::runtime

namespace server::runtime {

void NetSpansPlugin::build(engine::App& app) const {
    using game::replication::ServerSet;
    app.init_resource<SimTimings>();
    app.add_systems(engine::PreUpdate, engine::system(std::string(RECEIVE_SPAN_START), net_receive_span_start)
                                           .before(ServerSet::ReceivePackets));
    app.add_systems(engine::PreUpdate, engine::system(std::string(RECEIVE_SPAN_STOP), net_receive_span_stop)
                                           .after(ServerSet::ReceivePackets)
                                           .before(ServerSet::Receive));
    app.add_systems(engine::PostUpdate, engine::system(std::string(SEND_SPAN_START), net_send_span_start)
                                            .after(ServerSet::Send)
                                            .after(RECORD_SEND_TIME)
                                            .before(ServerSet::SendPackets));
    app.add_systems(engine::PostUpdate, engine::system(std::string(SEND_SPAN_STOP), net_send_span_stop)
                                            .after(ServerSet::SendPackets));
}

}  // namespace server::runtime
