/*
 * Runs an App and checks what its stages, clocks, states, plugins and tasks did. Stage and state
 * order is checked through a shared list: trace_stage() puts a system into a stage that appends
 * the stage's name to the Trace resource, and take_trace() empties that list, so a comparison
 * covers only the updates since the previous one. Time tests swap the Clock resource for a
 * FakeClock that stands still until the test moves it. Trace must be in the world before a tracing
 * system runs, and a FakeClock must outlive its App.
 */
#include "base/channel.hpp"
#include "base/tests/waits.hpp"
#include "engine/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"

namespace engine::app_test {
// The qualified type name and the enumerator's number both appear in the state labels the States
// test expects, such as "OnEnter(engine::app_test::Mode=0)" for Menu. Renaming the type, moving it
// to another namespace or reordering the values changes those strings.
enum class Mode { Menu, Playing, Paused };
}

namespace engine::app_test {
namespace {

using app_test::Mode;

using namespace std::chrono_literals;

struct Trace {
    std::vector<std::string> names;
};

// The label is captured by value, so the system stays valid after the caller's label is gone.
void trace_stage(App& app, ScheduleLabel label) {
    app.add_systems(label, system(std::string(label.name), [label](World& w) {
                        w.resource_mut<Trace>().names.emplace_back(label.name);
                    }));
}

// The exchange leaves an empty list behind, so names from one update cannot leak into the check of
// the next.
std::vector<std::string> take_trace(App& app) { return std::exchange(app.world().resource_mut<Trace>().names, {}); }

// A clock the test moves by hand.
struct FakeClock {
    Instant now{};
};

// The clock goes in before TimePlugin, which reads start-up from it.
void use_fake_clock(App& app, FakeClock& clock) {
    app.insert_resource(Trace{});
    // The lambda holds a reference, which is why each test declares its FakeClock before its App:
    // locals are destroyed in reverse order, so the clock goes last.
    app.insert_resource(Clock{[&clock] { return clock.now; }});
    app.add_plugin(TimePlugin{});
}

TEST(App, StagesRunInOrderWithStartupOnceAndInsertedStages) {
    FakeClock clock;
    App app;
    use_fake_clock(app, clock);
    // With a clock that does not move, no fixed step would come due and the Fixed stages would be
    // absent from the trace. This policy makes each update run them exactly once.
    app.world().resource_mut<TimeUpdatePolicy>() = TimeUpdatePolicy::OneFixedStep;
    constexpr ScheduleLabel AfterLast{"AfterLast"};
    constexpr ScheduleLabel BeforeUpdate{"BeforeUpdate"};
    app.main_order().update.insert_after(Last, AfterLast);
    app.main_order().update.insert_before(Update, BeforeUpdate);
    app.main_order().update.insert_after(Last, AfterLast);  // once only
    for (ScheduleLabel l : {PreStartup, Startup, PostStartup, First, PreUpdate, StateTransition, FixedFirst,
                            FixedPreUpdate, FixedUpdate, FixedPostUpdate, FixedLast, BeforeUpdate, Update, PostUpdate,
                            Last, AfterLast})
        trace_stage(app, l);

    app.update();
    const std::vector<std::string> first = {"PreStartup", "Startup", "PostStartup", "First", "PreUpdate", "StateTransition",
                                            "FixedFirst", "FixedPreUpdate", "FixedUpdate", "FixedPostUpdate", "FixedLast",
                                            "BeforeUpdate", "Update", "PostUpdate", "Last", "AfterLast"};
    // The list was in no way sorted by the test: it shows that BeforeUpdate landed between the
    // fixed stages and Update, and that the repeated insert_after left a single AfterLast.
    EXPECT_EQ(take_trace(app), first);
    app.update();
    // Skips the three startup names, so 13 of the 16 stages are expected again in the same order.
    EXPECT_EQ(take_trace(app), std::vector<std::string>(first.begin() + 3, first.end()));
}

TEST(AppDeath, InsertingAfterAMissingStageIsFatal) {
    App app;
    // The statement runs in a child process, which must die with the quoted text on its error
    // output. The stage order of this process is unchanged.
    EXPECT_DEATH(app.main_order().update.insert_after(ScheduleLabel("Nowhere"), ScheduleLabel("AfterLast")),
                 "stage Nowhere does not exist");
}

TEST(App, UpdateScheduleCanBeReplacedToRunStagesByLabel) {
    // What a timing wrapper does: run Main whole on the first update, then each stage itself.
    App app;
    app.insert_resource(Trace{});
    trace_stage(app, Startup);
    trace_stage(app, Update);
    trace_stage(app, Last);
    constexpr ScheduleLabel Timed{"Timed"};
    app.add_systems(Timed, system("run_timed", [started = false](World& w) mutable {
                        // The flag lives in the lambda, hence mutable, and lasts across updates.
                        // Running Main on the first pass brings in the startup stages, which the
                        // loop below does not contain.
                        if (!std::exchange(started, true)) {
                            w.run_schedule(Main);
                            return;
                        }
                        for (ScheduleLabel l : w.resource<MainScheduleOrder>().update.labels()) {
                            // Written before the stage runs, so "timing Update" comes ahead of the
                            // "Update" that the stage's own system records.
                            w.resource_mut<Trace>().names.push_back("timing " + std::string(l.name));
                            w.run_schedule(l);
                        }
                    }));
    app.set_update_schedule(Timed);
    app.update();
    EXPECT_EQ(take_trace(app), (std::vector<std::string>{"Startup", "Update", "Last"}));
    app.update();
    // Stages without a system still get their timing line, because the loop walks the labels and
    // not the systems. Startup is missing: it is no part of the update labels.
    const std::vector<std::string> expected = {"timing First", "timing PreUpdate", "timing StateTransition",
                                               "timing RunFixedMainLoop", "timing Update", "Update",
                                               "timing PostUpdate", "timing Last", "Last"};
    EXPECT_EQ(take_trace(app), expected);
}

TEST(Time, FixedStepsFollowTheInjectedClock) {
    FakeClock clock;
    App app;
    use_fake_clock(app, clock);
    app.world().resource_mut<FixedTime>().set_timestep(4ms);
    int fixed_runs = 0;
    Duration fixed_delta{};
    app.add_systems(FixedUpdate, system("count", [&](World& w) {
                        ++fixed_runs;
                        // Read inside a fixed stage, where Time carries the fixed step; the same
                        // resource read after update() gives the virtual delta instead.
                        fixed_delta = w.resource<Time>().delta;
                    }));

    struct Step {
        Duration advance;
        int fixed_runs;
        Duration overstep;
    };
    // Each update adds the capped advance to the leftover and takes out whole 4 ms steps. 10 ms
    // gives 2 steps and leaves 2; 10 more make 12, so 3 steps and nothing left; 3 ms is too short
    // for one. The 5 s jump counts as 250 ms, and with the 3 left over 253 ms gives 63 steps and
    // leaves 1.
    const std::vector<Step> steps = {
        {0ms, 0, 0ms},
        {10ms, 2, 2ms},
        {10ms, 3, 0ms},
        {3ms, 0, 3ms},
        {5s, 63, 1ms},  // virtual time caps the step at 250 ms
    };
    for (const Step& s : steps) {
        clock.now += s.advance;
        // Reset before the update so that the count covers this step alone.
        fixed_runs = 0;
        app.update();
        EXPECT_EQ(fixed_runs, s.fixed_runs) << s.advance.count();
        EXPECT_EQ(app.world().resource<FixedTime>().overstep(), s.overstep) << s.advance.count();
    }
    EXPECT_EQ(fixed_delta, 4ms);  // systems in the fixed stages see fixed time
    // Real time is not capped: 0 + 10 + 10 + 3 + 5000 ms. Virtual time takes 250 ms for the last
    // step and so reaches only 273 ms.
    EXPECT_EQ(app.world().resource<RealTime>().elapsed, 5023ms);
    EXPECT_EQ(app.world().resource<VirtualTime>().elapsed, 273ms);
    EXPECT_EQ(app.world().resource<Time>().delta, 250ms);
}

TEST(Time, OneFixedStepPolicyRunsTheFixedStagesOncePerUpdate) {
    struct Case {
        Duration timestep;
        Duration max_delta;
    };
    // Steps longer than the largest virtual step too.
    for (const Case& c : std::vector<Case>{{15'625'000ns, VirtualTime::DEFAULT_MAX_DELTA}, {500ms, VirtualTime::DEFAULT_MAX_DELTA},
                                           {15'625'000ns, 5ms}}) {
        // A new app for each case, since the elapsed times checked at the end must start from
        // zero.
        FakeClock clock;
        App app;
        use_fake_clock(app, clock);
        app.world().resource_mut<TimeUpdatePolicy>() = TimeUpdatePolicy::OneFixedStep;
        app.world().resource_mut<FixedTime>().set_timestep(c.timestep);
        // The 5 ms cap is shorter than the 15.625 ms step of that case. If the cap applied to this
        // policy, a single update could not gather enough time for one fixed step.
        app.world().resource_mut<VirtualTime>().set_max_delta(c.max_delta);
        int fixed_runs = 0;
        app.add_systems(FixedUpdate, system("count", [&](World&) { ++fixed_runs; }));
        for (Duration wall : std::vector<Duration>{0ms, 1ms, 100ms, 0ms, 2s}) {
            clock.now += wall;  // ignored under this policy
            fixed_runs = 0;
            app.update();
            EXPECT_EQ(fixed_runs, 1) << c.timestep.count() << " " << c.max_delta.count();
        }
        // Five updates advance real time by five steps, whatever the clock did. For the 500 ms
        // step that is 2.5 s, although the clock moved by 2.101 s.
        EXPECT_EQ(app.world().resource<RealTime>().elapsed, 5 * c.timestep);
        EXPECT_EQ(app.world().resource<FixedTime>().elapsed, 5 * c.timestep);
    }
}

TEST(TimeDeath, ZeroFixedStepIsRefused) {
    FixedTime fixed;
    EXPECT_DEATH(fixed.set_timestep(0ns), "positive step");
}

TEST(States, TransitionRunsExitThenEnter) {
    App app;
    app.insert_resource(Trace{});
    app.init_state(Mode::Menu);
    // Both labels are traced for each mode, Paused included, so a transition that should not
    // happen would show up in the list as well.
    for (Mode m : {Mode::Menu, Mode::Playing, Mode::Paused}) {
        trace_stage(app, on_enter(m));
        trace_stage(app, on_exit(m));
    }
    app.add_systems(Update, system("playing_only", [](World& w) {
                        w.resource_mut<Trace>().names.push_back("tick while playing");
                    }).run_if(in_state(Mode::Playing)));

    app.update();
    // The first update enters the initial state without leaving any other, so there is no OnExit
    // line.
    EXPECT_EQ(take_trace(app), std::vector<std::string>{"OnEnter(engine::app_test::Mode=0)"});
    app.world().resource_mut<NextState<Mode>>().set(Mode::Playing);
    app.update();
    // The transition is applied before Update, so the run condition already sees Playing in the
    // update that switches to it.
    EXPECT_EQ(take_trace(app), (std::vector<std::string>{"OnExit(engine::app_test::Mode=0)",
                                                         "OnEnter(engine::app_test::Mode=1)",
                                                         "tick while playing"}));
    app.world().resource_mut<NextState<Mode>>().set(Mode::Playing);  // to the same state: nothing
    app.update();
    EXPECT_EQ(take_trace(app), std::vector<std::string>{"tick while playing"});
    EXPECT_EQ(app.world().resource<State<Mode>>().current, Mode::Playing);
}

// Records its lifecycle calls; becomes ready after `polls` checks.
struct LifecyclePlugin {
    std::string plugin_name;
    // Borrowed from the test: the vector must outlive the app that holds the plugin. The child
    // gets the same pointer, so all calls end up in one sequence.
    std::vector<std::string>* log;
    // Mutable because ready() is const but has to count its calls: the first two answer false and
    // the third true.
    mutable int polls = 0;
    std::string_view name() const { return plugin_name; }
    void build(App& app) const {
        log->push_back("build " + plugin_name);
        // The child is added from inside the parent's build, after the parent logged its own line,
        // which puts "build child" before "build other".
        if (plugin_name == "parent") app.add_plugin(LifecyclePlugin{"child", log});
    }
    bool ready(App&) const { return ++polls > 2; }
    void finish(App&) const { log->push_back("finish " + plugin_name); }
    void cleanup(App&) const { log->push_back("cleanup " + plugin_name); }
};

TEST(Plugins, LifecycleRunsInOrderAdded) {
    std::vector<std::string> log;
    App app;
    app.add_plugin(LifecyclePlugin{"parent", &log});
    app.add_plugin(LifecyclePlugin{"other", &log});
    // Three plugins of the same C++ type are accepted side by side, because a plugin is known by
    // its name() and not by its type.
    EXPECT_TRUE(app.is_added("child"));
    EXPECT_FALSE(app.is_added("missing"));
    EXPECT_EQ(app.plugins_state(), PluginsState::Adding);
    ASSERT_TRUE(app.prepare());
    EXPECT_EQ(app.plugins_state(), PluginsState::CleanedUp);
    // The phases do not interleave: every finish comes before the first cleanup, and the child
    // keeps its place right after its parent in each phase.
    const std::vector<std::string> expected = {"build parent", "build child",  "build other",   "finish parent",
                                               "finish child", "finish other", "cleanup parent", "cleanup child",
                                               "cleanup other"};
    EXPECT_EQ(log, expected);
}

TEST(Plugins, AddingTwiceOrAfterFinishIsAnError) {
    // A plugin needs only name() and build(); ready, finish and cleanup may be left out.
    struct Named {
        std::string_view name() const { return "game::SharedPlugin"; }
        void build(App&) const {}
    };
    struct Late {
        std::string_view name() const { return "game::LatePlugin"; }
        void build(App&) const {}
    };
    App app;
    ASSERT_TRUE(app.try_add_plugin(Named{}));
    const auto twice = app.try_add_plugin(Named{});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "Error adding plugin game::SharedPlugin: : plugin was already added in application");
    // Closes the app to new plugins, so the next attempt fails even with a name that was never
    // added.
    app.finish();
    const auto late = app.try_add_plugin(Late{});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "Plugins cannot be added after App::cleanup() or App::finish() has been called.");
    // add_plugin() ends the program where try_add_plugin() returns an error. Named is both late
    // and a duplicate here, and the expected text shows that lateness is tested first.
    EXPECT_DEATH(app.add_plugin(Named{}), "Plugins cannot be added after");
}

TEST(App, StartupErrorsComeBackFromPrepareAndRun) {
    App app;
    app.add_systems(Update, system("a", [](World&) {}).after("b"));
    app.add_systems(Update, system("b", [](World&) {}).after("a"));
    const auto prepared = app.prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, "schedule Update: systems ordered in a cycle: a -> b -> a");
    // After the same cycle run() gives exit code 1 instead of an error value, and it returns
    // without an endless update loop.
    EXPECT_EQ(app.run(), AppExit::error(1));
}

TEST(App, PrepareLogsEveryScheduleOrderAtDebugLevel) {
    const log::Filter saved = log::current_filter();
    log::Filter filter = saved;
    // Works on a copy of the current filter, so only this one target becomes more verbose.
    filter.set("engine::schedule", log::Level::Debug);
    log::set_filter(filter);
    log::Capture capture;
    App app;
    // Added before the system it must follow, so the logged "first, second" is the sorted order
    // and not the order of adding. The optional target that does not exist is logged but does not
    // fail prepare().
    app.add_systems(Update, system("second", [](World&) {}).after("first").after_if_present("not_built"));
    app.add_systems(Update, system("first", [](World&) {}));
    ASSERT_TRUE(app.prepare());
    log::set_filter(saved);
    const auto texts = capture.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "engine::schedule: Update: first, second"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "engine::schedule: Update: absent optional targets: system second after system not_built"),
              texts.end());
}

TEST(App, RunnerIsReplaceableAndRunStopsOnExit) {
    App app;
    int updates = 0;
    app.add_systems(Update, system("stop_at_3", [&](World& w) {
                        // The exit event is honoured at the end of the update that sent it: a
                        // fourth update would make the count 4.
                        if (++updates == 3) w.send(AppExit::error(4));
                    }));
    EXPECT_EQ(app.run(), AppExit::error(4));
    EXPECT_EQ(updates, 3);

    App custom;
    // A custom runner replaces the update loop as a whole. Its return value becomes the result of
    // run(), with no AppExit event sent.
    custom.set_runner([](App& a) {
        a.update();
        a.update();
        return AppExit::error(9);
    });
    EXPECT_EQ(custom.run(), AppExit::error(9));
}

TEST(AppTasks, QueuedInOneUpdateAndCollectedInALaterOne) {
    struct Pending {
        Task<int> task;
    };
    struct Collected {
        int value = 0;
        int update = 0;
    };
    App app;
    app.insert_resource(TaskPools::create(TaskPoolCounts{}));
    auto [tx, rx] = base::channel<int>();
    int update = 0;
    // The receiver is moved into the system and from there into the job, so the job can be queued
    // only once; the update counter guards that.
    app.add_systems(Update, system("queue", [&update, rx = std::move(rx)](World& w) mutable {
                        ++update;
                        if (update != 1) return;
                        // The job waits for a value the test sends only after this update.
                        w.insert_resource(Pending{w.resource_mut<TaskPools>().async_compute.spawn(
                            [r = std::move(rx)]() mutable { return r.recv().value_or(-1) * 2; })});
                    }));
    app.add_systems(Update, system("collect", [&update](World& w) {
                        Pending* p = w.get_resource_mut<Pending>();
                        // poll() empties the handle once it has given the result and asserts on an
                        // empty one, so later updates must stop here.
                        if (!p || !p->task.valid()) return;
                        if (auto v = p->task.poll()) w.insert_resource(Collected{*v, update});
                    }).after("queue"));
    app.update();
    // This cannot depend on timing: the collecting system did poll in this update, but the job is
    // still waiting for a value that has not been sent.
    EXPECT_FALSE(app.world().has_resource<Collected>());
    tx.send(21);
    // The deadline turns a job that never finishes into a failed check instead of a hanging test.
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < give_up && !app.world().has_resource<Collected>()) {
        std::this_thread::sleep_for(1ms);
        app.update();
    }
    ASSERT_TRUE(app.world().has_resource<Collected>());
    // 21 doubled by the job. A receive without a value would give -2.
    EXPECT_EQ(app.world().resource<Collected>().value, 42);
    // The worker finishes at a moment the test does not control, so only a lower bound on the
    // update number holds.
    EXPECT_GE(app.world().resource<Collected>().update, 2);
}

}  // namespace
}  // namespace engine::app_test
