/*
 * Drives the server app at a fixed rate and records how long each tick takes. The loop reads the
 * clock, runs one app update, hands the times to a recorder, checks for an exit and then waits for
 * the next deadline. The stage runner called inside the update leaves its stage times in
 * TickTimes, and the recorder copies them when a tick is the worst so far. Phase samples are told
 * apart by list length, so the lists may be trimmed only between ticks, before their lengths are
 * noted. The plugin at the end paces replication and times its send through the same SimTimings
 * lists.
 */
#include "server/runtime/runner.hpp"

#include <string>
#include <algorithm>

#include "engine/conditions.hpp"
#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/replication/sets.hpp"
#include "game/replication/tick.hpp"
#include "platform/clock.hpp"

namespace server::runtime {

namespace {

constexpr std::string_view LOG_TARGET = "server::runner";
constexpr std::int64_t NS_PER_S = 1'000'000'000;

class SystemTickClock final : public TickClock {
public:
    std::int64_t now_ns() override { return platform::monotonic_ns(); }
    // The platform's sleep spins its own last millisecond, the server's margin.
    void wait_until(std::int64_t deadline_ns, std::int64_t) override { platform::sleep_until(deadline_ns); }
};

float ms_between(std::int64_t from, std::int64_t to) { return static_cast<float>(static_cast<double>(to - from) / 1e6); }

// Keeps the newest TRIM_TARGET samples and does nothing below the threshold, so the copying is
// paid once per batch, not on each tick. It relies on TRIM_TARGET not exceeding TRIM_THRESHOLD.
// The forward move may overlap itself because it shifts towards the front.
void trim(std::vector<float>& list) {
    if (list.size() < TRIM_THRESHOLD) return;
    std::move(list.end() - TRIM_TARGET, list.end(), list.begin());
    list.resize(TRIM_TARGET);
}

// A start past the end is clamped and gives 0, which covers a list that became shorter during the
// tick. With {1, 2, 3} and from = 2 the sum is 3.
float sum_from(const std::vector<float>& list, std::size_t from) {
    float sum = 0.0f;
    for (std::size_t i = std::min(from, list.size()); i < list.size(); ++i) sum += list[i];
    return sum;
}

// Signed overflow would be undefined behaviour, so the builtin detects it and the runner stops
// through engine::fatal instead of using a wrapped deadline.
std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) engine::fatal("tick runner: instant arithmetic overflowed");
    return out;
}

}  // namespace

TickClock& system_tick_clock() {
    static SystemTickClock clock;
    return clock;
}

// The division drops any fraction of a nanosecond: 64 ticks give exactly 15,625,000 ns, while 60
// give 16,666,666 ns.
engine::Duration tick_step(std::uint32_t ticks_per_second) {
    if (ticks_per_second == 0) engine::fatal("tick runner: a rate of 0 ticks per second");
    return engine::Duration(NS_PER_S / static_cast<std::int64_t>(ticks_per_second));
}

// The first call runs engine::Main whole and records no stage times. Later calls run only the
// labels in the update order, so anything else that Main runs happens once.
void RunTimedMain::operator()(engine::World& world) {
    if (!has_run_) {
        has_run_ = true;
        world.run_schedule(engine::Main);
        return;
    }
    std::array<std::string_view, STAGE_SLOTS> names{};
    std::array<float, STAGE_SLOTS> ms{};
    // By index: a stage may insert stages while the order runs.
    for (std::size_t i = 0; i < world.resource<engine::MainScheduleOrder>().update.labels().size(); ++i) {
        // The label is copied because a stage that inserts another may move the list's storage
        // while this one runs.
        const engine::ScheduleLabel label = world.resource<engine::MainScheduleOrder>().update.labels()[i];
        const std::int64_t start = platform::monotonic_ns();
        world.run_schedule(label);
        // Stages past the last slot still run, only without a recorded time. Unused slots keep an
        // empty name and 0 ms.
        if (i < STAGE_SLOTS) {
            names[i] = label.name;
            ms[i] = ms_between(start, platform::monotonic_ns());
        }
    }
    // Stored only after the last stage, so a system reading these during the update sees the
    // previous tick's stages.
    if (auto* times = world.get_resource_mut<TickTimes>()) {
        times->stage_names = names;
        times->stage_ms = ms;
    }
}

// Must be called after the tick's update and before the lists are trimmed, since the lengths are
// indices into them. Without lengths or SimTimings the phase sums keep their defaults.
WorstTick capture_worst_tick(const engine::World& world, const std::array<std::size_t, PHASE_LISTS>* lengths,
                             float tick_ms, float at_s) {
    WorstTick w;
    if (const auto* tick = world.get_resource<SimTick>()) w.sim_tick = tick->value;
    const auto* timings = world.get_resource<SimTimings>();
    if (lengths && timings) {
        for (std::size_t i = 0; i < PHASE_LISTS; ++i) w.phase_ms[i] = sum_from(timings->phase_ms[i], (*lengths)[i]);
    }
    if (const auto* times = world.get_resource<TickTimes>()) {
        w.stage_names = times->stage_names;
        w.stage_ms = times->stage_ms;
    }
    w.tick_ms = tick_ms;
    w.at_s = at_s;
    return w;
}

namespace {

// Puts the timed main stages and the fixed step in place; true when the timing lists are bounded.
bool prepare_fixed_ticks(engine::App& app, engine::Duration step, std::uint32_t ticks_per_second) {
    if (app.plugins_state() != engine::PluginsState::CleanedUp) {
        if (auto ready = app.prepare(); !ready) engine::fatal(ready.error().message);
    }
    // An app that already chose another update schedule keeps it, and then no stage times are
    // written.
    if (app.update_schedule() == engine::Main) {
        app.add_systems(TimedMain, engine::system(std::string(RUN_TIMED_MAIN), RunTimedMain{}));
        app.set_update_schedule(TimedMain);
    }

    engine::World& world = app.world();
    world.insert_resource(engine::TimeUpdatePolicy::OneFixedStep);
    world.resource_mut<engine::FixedTime>().set_timestep(step);
    {
        engine::RealTime& real = world.resource_mut<engine::RealTime>();
        real.update_with_instant(real.last_update().value_or(real.startup()));
    }

    const BoundedTimings* bounded_flag = world.get_resource<BoundedTimings>();
    const bool bounded = bounded_flag && bounded_flag->value;
    // An unbounded run reserves 15 minutes of ticks, 900 × 64 = 57,600 entries a list at 64 ticks
    // a second, so that pushes within that time do not reallocate in the middle of a tick.
    const std::size_t capacity =
        bounded ? BOUNDED_CAPACITY : std::size_t{900} * static_cast<std::size_t>(ticks_per_second);
    TickTimes times;
    times.tick_ms.reserve(capacity);
    times.gap_ms.reserve(capacity);
    world.insert_resource(std::move(times));
    if (auto* timings = world.get_resource_mut<SimTimings>()) {
        for (auto& list : timings->phase_ms) list.reserve(capacity);
    }
    return bounded;
}

// Writes each tick's times into TickTimes once the warm-up is over and until the metrics are
// written; the phase timings a tick adds outside that window are taken back out.
class TickRecorder {
public:
    TickRecorder(engine::World& world, bool bounded, std::int64_t loop_start, std::int64_t step_ns)
        : world_(world), bounded_(bounded), loop_start_(loop_start), step_ns_(step_ns) {}

    // Keeps a bounded run's lists at their cap.
    void trim_bounded() {
        if (bounded_) {
            if (auto* times = world_.get_resource_mut<TickTimes>()) {
                trim(times->tick_ms);
                trim(times->gap_ms);
            }
            if (auto* timings = world_.get_resource_mut<SimTimings>()) {
                for (auto& list : timings->phase_ms) trim(list);
            }
        }
    }

    // Before the update: how long the phase lists are, to tell this tick's samples apart.
    void note_phase_lengths() {
        // Cleared first, so that lengths from an earlier tick are never applied if SimTimings is
        // gone.
        lengths_.reset();
        if (auto* timings = world_.get_resource_mut<SimTimings>()) {
            lengths_.emplace();
            for (std::size_t i = 0; i < PHASE_LISTS; ++i) (*lengths_)[i] = timings->phase_ms[i].size();
            // Lets systems inside the update find this tick's samples; after_update clears it
            // again.
            timings->tick_start = lengths_;
        }
    }

    // After the update that ran from t0 to t1, due at `deadline`; `previous_start` is the last tick's t0.
    void after_update(std::int64_t t0, std::int64_t t1, std::int64_t deadline,
                      std::optional<std::int64_t> previous_start) {
        if (auto* timings = world_.get_resource_mut<SimTimings>()) timings->tick_start.reset();
        bool recorded = false;
        // The first tick has no previous start, hence no gap to measure, and is never recorded.
        if (!world_.has_resource<MetricsWritten>() && previous_start) {
            const auto* times = world_.get_resource<TickTimes>();
            const engine::Duration warmup = times ? times->warmup : std::chrono::seconds(10);
            // Judged by the tick's start: with a 10 s warm-up, a tick that starts at 9.99 s is
            // dropped even if it ends after 10 s.
            recorded = t0 - loop_start_ >= warmup.count();
        }
        if (recorded) {
            record(t0, t1, deadline, *previous_start);
        } else if (lengths_) {
            // Warm-up samples would skew the records: drop what this tick added.
            if (auto* timings = world_.get_resource_mut<SimTimings>()) {
                for (std::size_t i = 0; i < PHASE_LISTS; ++i) {
                    // Only ever shrinks: resizing a list that is already shorter would pad it with
                    // zero samples.
                    if (timings->phase_ms[i].size() > (*lengths_)[i]) timings->phase_ms[i].resize((*lengths_)[i]);
                }
            }
        }
    }

private:
    void record(std::int64_t t0, std::int64_t t1, std::int64_t deadline, std::int64_t previous_start) {
        TickTimes& times = world_.resource_mut<TickTimes>();
        const float tick_ms = ms_between(t0, t1);
        const float at_s = static_cast<float>(static_cast<double>(t0 - loop_start_) / 1e9);
        const float gap = ms_between(previous_start, t0);
        const std::array<std::size_t, PHASE_LISTS>* lengths = lengths_ ? &*lengths_ : nullptr;
        // The strict comparison keeps the earlier of two equally long ticks.
        if (tick_ms > times.worst_tick.tick_ms) times.worst_tick = capture_worst_tick(world_, lengths, tick_ms, at_s);
        times.tick_ms.push_back(tick_ms);
        times.gap_ms.push_back(gap);
        // Late concerns the start and a stall the duration, so a tick may be either, both or
        // neither. With a 15.625 ms step and a deadline at 100 ms, a start at 115 ms is not late
        // and one at 116 ms is.
        if (t0 > checked_add(deadline, step_ns_)) ++times.late_ticks;
        if (t1 - t0 > step_ns_ && engine::log::enabled(engine::log::Level::Info, LOG_TARGET)) log_stall(tick_ms, gap);
    }

    // The labels in the message match phase lists 0 to 7 by position, so reordering the phases
    // means reordering the text too. Without lengths the sums print as 0.
    void log_stall(float tick_ms, float gap) const {
        std::array<float, 8> sums{};
        const auto* timings = world_.get_resource<SimTimings>();
        if (lengths_ && timings) {
            for (std::size_t i = 0; i < sums.size(); ++i) sums[i] = sum_from(timings->phase_ms[i], (*lengths_)[i]);
        }
        engine::log::info(LOG_TARGET,
                          "stalled tick: {:.2f} ms (gap {:.2f} ms); physics {:.2f}, fluid {:.2f}, structural "
                          "{:.2f}, colliders {:.2f}, replication {:.2f}, breaks {:.2f}, schedule {:.2f}, "
                          "impacts {:.2f} ms",
                          tick_ms, gap, sums[0], sums[1], sums[2], sums[3], sums[4], sums[5], sums[6], sums[7]);
    }

    engine::World& world_;
    bool bounded_;
    std::int64_t loop_start_;
    std::int64_t step_ns_;
    // List sizes at the start of the current tick; empty when the world has no SimTimings.
    std::optional<std::array<std::size_t, PHASE_LISTS>> lengths_;
};

// The next tick's deadline one step on; missed ticks are dropped, never caught up in a burst.
struct TickPacer {
    std::int64_t deadline;
    std::int64_t step_ns;

    // Returns true when the deadline had fallen more than four steps behind `now` and restarts there.
    bool advance(std::int64_t now) {
        // From a deadline of 0 with a 15.625 ms step, the next one is 15.625 ms and the restart
        // needs now beyond 78.125 ms. At 50 ms the deadline stays at 15.625 ms, already past, so a
        // small delay does not shift the schedule.
        deadline = checked_add(deadline, step_ns);
        if (now > checked_add(deadline, 4 * step_ns)) {
            deadline = now;
            return true;
        }
        return false;
    }
};

}  // namespace

engine::AppExit fixed_tick_runner(engine::App& app, std::uint32_t ticks_per_second, std::uint32_t spin_ns,
                                  TickClock& clock) {
    const engine::Duration step = tick_step(ticks_per_second);
    const bool bounded = prepare_fixed_ticks(app, step, ticks_per_second);
    engine::World& world = app.world();

    const std::int64_t loop_start = clock.now_ns();
    TickPacer pacer{loop_start, step.count()};
    TickRecorder recorder(world, bounded, loop_start, step.count());
    std::optional<std::int64_t> previous_start;
    for (;;) {
        recorder.trim_bounded();
        const std::int64_t t0 = clock.now_ns();
        recorder.note_phase_lengths();
        app.update();
        const std::int64_t t1 = clock.now_ns();
        const bool metrics_written = world.has_resource<MetricsWritten>();
        // Takes the deadline of the tick that just ran, so it must come before the pacer advances.
        recorder.after_update(t0, t1, pacer.deadline, previous_start);

        // Checked after recording, so the last tick is counted, and before the wait, so an exit is
        // not held up by a step.
        if (auto exit = app.should_exit()) return *exit;

        // The advance stands first in the condition because it must happen on every tick, even
        // once the metrics are written and resyncs are no longer counted.
        if (pacer.advance(t1) && !metrics_written) {
            if (auto* times = world.get_resource_mut<TickTimes>()) ++times->resyncs;
        }
        clock.wait_until(pacer.deadline, spin_ns);
        previous_start = t0;
    }
}

engine::AppExit run_fixed_ticks(engine::App& app) {
    return fixed_tick_runner(app, SERVER_TICKS_PER_SECOND, SERVER_SPIN_NS);
}

namespace {

// Replication runs every second simulation tick: 32 sends a second at 64 ticks.
class IncrementServerTick {
public:
    void operator()(engine::World& world) {
        // The first run only sets the toggle and the second increments, so the increments fall on
        // runs 2, 4, 6 and so on.
        toggle_ = !toggle_;
        if (!toggle_) world.resource_mut<game::replication::ReplicationTick>().increment();
    }

private:
    bool toggle_ = false;
};

void mark_send_start(engine::World& world) {
    world.resource_mut<SimTimings>().phase_started[PHASE_REPLICATION] = platform::monotonic_ns();
}

void record_send_time(engine::World& world) {
    SimTimings* timings = world.get_resource_mut<SimTimings>();
    if (!timings) return;
    // Taking the mark out means one start gives at most one sample; a tick without a mark adds
    // nothing.
    const auto started = std::exchange(timings->phase_started[PHASE_REPLICATION], std::nullopt);
    if (started) timings->phase_ms[PHASE_REPLICATION].push_back(ms_between(*started, platform::monotonic_ns()));
}

}  // namespace

void ServerTickPlugin::build(engine::App& app) const {
    using game::replication::ServerSet;
    app.init_resource<SimTimings>();
    // The layer's tick-increment and send sets sit in the post-update stage; with one fixed
    // step per update that is once per simulation tick. The send sets are the replication
    // layer's, absent from an app without it (the runner's own tests).
    app.add_systems(engine::PostUpdate, engine::system(std::string(INCREMENT_SERVER_TICK), IncrementServerTick{})
                                            .in_set(ServerSet::IncrementTick)
                                            .run_if(game::replication::server_running));
    // Ordered after the increment so that the change condition sees this tick's result; on ticks
    // that leave ReplicationTick unchanged no mark is set.
    app.add_systems(engine::PostUpdate, engine::system(std::string(MARK_SEND_START), mark_send_start)
                                            .after(ServerSet::IncrementTick)
                                            .before_if_present(ServerSet::Send)
                                            .run_if(engine::resource_changed<game::replication::ReplicationTick>())
                                            .run_if(game::replication::server_running));
    // Ends before SendPackets, which keeps the packet send out of the replication time;
    // NetSpansPlugin starts its own send span after this system.
    app.add_systems(engine::PostUpdate, engine::system(std::string(RECORD_SEND_TIME), record_send_time)
                                            .after_if_present(ServerSet::Send)
                                            .before_if_present(ServerSet::SendPackets));
}

}  // namespace server::runtime
