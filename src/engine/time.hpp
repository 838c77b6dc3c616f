#pragma once
// Clocks. RealTime follows an injectable monotonic clock; VirtualTime is real
// time with each step capped; FixedTime turns virtual time into whole fixed
// steps and keeps the remainder as overstep. Time is the clock the running
// schedule should use: virtual time in the main stages, fixed time inside the
// fixed stages.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace engine {

class App;
class World;

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

// World resource: where "now" comes from. Tests replace it with a fake clock.
struct Clock {
    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
};

struct TimeSpan {
    Duration delta{0};
    Duration elapsed{0};

    float delta_secs() const { return std::chrono::duration<float>(delta).count(); }
    double elapsed_secs() const { return std::chrono::duration<double>(elapsed).count(); }

    void advance(Duration d) {
        delta = d;
        elapsed += d;
    }
};

class RealTime : public TimeSpan {
public:
    explicit RealTime(Instant startup) : startup_(startup) {}

    Instant startup() const { return startup_; }
    std::optional<Instant> last_update() const { return last_update_; }
    // The first update measures from start-up.
    void update_with_instant(Instant now);

private:
    Instant startup_;
    std::optional<Instant> last_update_;
};

class VirtualTime : public TimeSpan {
public:
    static constexpr Duration DEFAULT_MAX_DELTA = std::chrono::milliseconds(250);

    Duration max_delta() const { return max_delta_; }
    // The largest step one update may take; a longer real step is cut to it.
    void set_max_delta(Duration max);
    void advance_by(Duration real_delta) { advance(real_delta < max_delta_ ? real_delta : max_delta_); }

private:
    Duration max_delta_ = DEFAULT_MAX_DELTA;
};

class FixedTime : public TimeSpan {
public:
    static constexpr Duration DEFAULT_TIMESTEP = Duration(15'625'000);  // 64 a second

    Duration timestep() const { return timestep_; }
    // A zero step is a fatal error.
    void set_timestep(Duration step);
    Duration overstep() const { return overstep_; }
    double overstep_fraction() const {
        return static_cast<double>(overstep_.count()) / static_cast<double>(timestep_.count());
    }

    void accumulate(Duration d) { overstep_ += d; }
    // Takes one step out of the overstep; false when less than a step is left.
    bool expend();

private:
    Duration timestep_ = DEFAULT_TIMESTEP;
    Duration overstep_{0};
};

// The clock of the running schedule.
struct Time : TimeSpan {};

// World resource: how each update advances the clocks.
enum class TimeUpdatePolicy : std::uint8_t {
    Automatic,     // read the clock
    OneFixedStep,  // advance real time by exactly one fixed step, so the fixed stages run once
};

// Inserts Clock (unless present), RealTime, VirtualTime, FixedTime, Time and
// the policy; advances them in First and runs the fixed loop.
struct TimePlugin {
    std::string_view name() const { return "engine::TimePlugin"; }
    void build(App& app) const;
};

// Counts updates (FrameCount); wraps around.
struct FrameCount {
    std::uint32_t value = 0;
};

struct FrameCountPlugin {
    std::string_view name() const { return "engine::FrameCountPlugin"; }
    void build(App& app) const;
};

// Systems, exposed for apps that assemble their own stages.
void update_time(World& world);
void run_fixed_main_loop(World& world);

}  // namespace engine
