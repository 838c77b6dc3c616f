/*
 * Advances the engine's clocks and runs the fixed-step schedule once for each whole step of
 * virtual time that has built up. update_time moves real time and derives virtual time from it;
 * run_fixed_main_loop then feeds the virtual delta to the fixed clock. Both write the shared Time
 * resource, which shows virtual time except while FixedMain runs.
 */
#include "engine/time.hpp"

#include "engine/app.hpp"
#include "engine/fatal.hpp"

namespace engine {

// The first call measures from startup_. An instant that isn't later than the last gives a zero
// delta, never a negative one.
void RealTime::update_with_instant(Instant now) {
    const Instant before = last_update_.value_or(startup_);
    advance(now > before ? now - before : Duration{0});
    last_update_ = now;
}

void VirtualTime::set_max_delta(Duration max) {
    if (max <= Duration{0}) fatal("virtual time needs a positive largest step");
    max_delta_ = max;
}

void FixedTime::set_timestep(Duration step) {
    // A step of zero would keep expend() returning true forever.
    if (step <= Duration{0}) fatal("the fixed clock needs a positive step");
    timestep_ = step;
}

// Spends one whole step if there is one. With a 10 ms step and 25 ms saved up, two calls succeed
// and 5 ms stays for the next frame.
bool FixedTime::expend() {
    if (overstep_ < timestep_) return false;
    overstep_ -= timestep_;
    advance(timestep_);
    return true;
}

void update_time(World& world) {
    RealTime& real = world.resource_mut<RealTime>();
    VirtualTime& virt = world.resource_mut<VirtualTime>();
    const TimeUpdatePolicy* policy = world.get_resource<TimeUpdatePolicy>();
    if (policy && *policy == TimeUpdatePolicy::OneFixedStep) {
        // Simulation time: the next instant is the last plus one step, whatever the wall clock did.
        // The whole step, past the largest virtual step too: there is no backlog to cap, and a cut
        // step would leave updates without their fixed step.
        const Duration step = world.resource<FixedTime>().timestep();
        real.update_with_instant(real.last_update().value_or(real.startup()) + step);
        virt.advance(step);
    } else {
        real.update_with_instant(world.resource<Clock>().now());
        virt.advance_by(real.delta);
    }
    static_cast<TimeSpan&>(world.resource_mut<Time>()) = virt;
}

void run_fixed_main_loop(World& world) {
    FixedTime* fixed = world.get_resource_mut<FixedTime>();
    if (!fixed) return;
    fixed->accumulate(world.resource<VirtualTime>().delta);
    // The clock is looked up again each turn, as the systems in FixedMain have the whole world to
    // change in between.
    while (world.resource_mut<FixedTime>().expend()) {
        static_cast<TimeSpan&>(world.resource_mut<Time>()) = world.resource<FixedTime>();
        world.run_schedule(FixedMain);
    }
    static_cast<TimeSpan&>(world.resource_mut<Time>()) = world.resource<VirtualTime>();
}

void TimePlugin::build(App& app) const {
    World& world = app.world();
    // A Clock or policy inserted beforehand is kept. The Clock must exist before RealTime, which
    // takes its startup instant from it.
    if (!world.has_resource<Clock>()) world.insert_resource(Clock{});
    world.insert_resource(RealTime(world.resource<Clock>().now()));
    world.init_resource<VirtualTime>();
    world.init_resource<FixedTime>();
    world.init_resource<Time>();
    if (!world.has_resource<TimeUpdatePolicy>()) world.insert_resource(TimeUpdatePolicy::Automatic);
    app.add_systems(First, system("engine::update_time", update_time));
    app.add_systems(RunFixedMainLoop, system("engine::run_fixed_main_loop", run_fixed_main_loop));
}

void FrameCountPlugin::build(App& app) const {
    app.init_resource<FrameCount>();
    app.add_systems(Last, system("engine::update_frame_count", [](World& w) { ++w.resource_mut<FrameCount>().value; }));
}

}  // namespace engine
