#pragma once
// The fixed-tick runner: one app update per simulation tick at a fixed rate,
// with tick timing records, stage timing, the worst tick, stalled-tick lines
// and resyncs instead of catch-up bursts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "engine/time.hpp"

namespace server::runtime {

// The names of the systems this header's code adds.
inline constexpr std::string_view RECORD_SEND_TIME = "game::runner::record_send_time";
inline constexpr std::string_view MARK_SEND_START = "game::runner::mark_send_start";
inline constexpr std::string_view INCREMENT_SERVER_TICK = "game::runner::increment_server_tick";
inline constexpr std::string_view RUN_TIMED_MAIN = "server::run_timed_main";

inline constexpr std::size_t STAGE_SLOTS = 16;
inline constexpr std::size_t PHASE_LISTS = 49;
inline constexpr std::size_t BOUNDED_CAPACITY = 1280;
inline constexpr std::size_t TRIM_THRESHOLD = 1280;
inline constexpr std::size_t TRIM_TARGET = 640;
inline constexpr std::uint32_t SERVER_TICKS_PER_SECOND = 64;
inline constexpr std::uint32_t SERVER_SPIN_NS = 1'000'000;

// Phase indices of SimTimings that the runner itself reads.
enum Phase : std::size_t {
    PHASE_PHYSICS = 0,
    PHASE_FLUID = 1,
    PHASE_STRUCTURAL = 2,
    PHASE_COLLIDERS = 3,
    PHASE_REPLICATION = 4,
    PHASE_BREAKS = 5,
    PHASE_SCHEDULE = 6,
    PHASE_IMPACTS = 7,
    PHASE_NET_RECEIVE = 44,
    PHASE_NET_SEND = 45,
};

struct WorstTick {
    std::array<std::string_view, STAGE_SLOTS> stage_names{};
    std::array<float, STAGE_SLOTS> stage_ms{};
    std::uint64_t sim_tick = 0;
    float tick_ms = 0.0f;
    float at_s = 0.0f;
    std::array<float, PHASE_LISTS> phase_ms{};
};

struct TickTimes {
    std::vector<float> tick_ms;
    std::vector<float> gap_ms;
    engine::Duration warmup = std::chrono::seconds(10);
    WorstTick worst_tick;
    std::array<std::string_view, STAGE_SLOTS> stage_names{};
    std::array<float, STAGE_SLOTS> stage_ms{};
    std::uint32_t late_ticks = 0;
    std::uint32_t resyncs = 0;
};

struct SimTimings {
    std::array<std::vector<float>, PHASE_LISTS> phase_ms;
    std::array<std::optional<std::int64_t>, PHASE_LISTS> phase_started;  // monotonic ns
    // While the runner runs a tick: each list's length when that tick began. The samples past it
    // belong to the tick in progress, which the runner may still take back out (a warm-up tick,
    // the tick that ends the measurement); none between ticks and without the runner.
    std::optional<std::array<std::size_t, PHASE_LISTS>> tick_start;

    // The samples of the ticks the runner has finished: what a reader that runs inside a tick
    // (the developer methods, the report) may count.
    std::span<const float> finished(std::size_t phase) const {
        const std::vector<float>& list = phase_ms[phase];
        const std::size_t n = tick_start ? std::min((*tick_start)[phase], list.size()) : list.size();
        return std::span<const float>(list.data(), n);
    }
};

// The simulation tick counter and the pause state, driven by the simulation set.
struct SimTick {
    std::uint64_t value = 0;
};

struct SimControl {
    std::uint64_t pending_steps = 0;
    bool paused = false;
    bool stepping = false;
};

// True when the run neither writes a metrics report nor serves the developer bridge.
struct BoundedTimings {
    bool value = true;
};

// Once present, ticks are no longer recorded.
struct MetricsWritten {};

// Where the runner reads time and how it waits; tests inject their own.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual std::int64_t now_ns() = 0;
    // Returns at or after the deadline: sleeps all but the last spin_ns, then spins.
    virtual void wait_until(std::int64_t deadline_ns, std::int64_t spin_ns) = 0;
};

// The monotonic clock with a high-resolution sleep and a spin on the counter.
TickClock& system_tick_clock();

inline constexpr engine::ScheduleLabel TimedMain{"TimedMain"};

// Runs updates until the app asks to exit, one tick every 1/ticks_per_second.
engine::AppExit fixed_tick_runner(engine::App& app, std::uint32_t ticks_per_second, std::uint32_t spin_ns,
                                  TickClock& clock = system_tick_clock());
engine::AppExit run_fixed_ticks(engine::App& app);

// The tick step: 1 s divided by the rate.
engine::Duration tick_step(std::uint32_t ticks_per_second);

// The main stages one by one, each timed into TickTimes; the first run runs Main whole.
class RunTimedMain {
public:
    void operator()(engine::World& world);

private:
    bool has_run_ = false;
};

WorstTick capture_worst_tick(const engine::World& world, const std::array<std::size_t, PHASE_LISTS>* lengths,
                             float tick_ms, float at_s);

// Creates SimTimings, advances the replication layer's server tick and times its send.
struct ServerTickPlugin {
    std::string_view name() const { return "game::ServerTickPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::runtime
