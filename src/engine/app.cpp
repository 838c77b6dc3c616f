/*
 * Builds the app's world with its core resources and systems, takes plugins through finish and
 * cleanup, and drives updates until an exit message appears. Schedules live in the world as a
 * resource, so the calls that add systems or configure sets all go through one lookup. Control
 * runs from run() to prepare(), which settles the plugins and builds the schedules, and then to a
 * runner that alternates update() with should_exit().
 */
#include "engine/app.hpp"

#include <thread>

#include <fmt/ranges.h>

#include "engine/log.hpp"
#include "engine/tasks.hpp"

namespace engine {

namespace {
constexpr std::string_view SCHEDULE_LOG = "engine::schedule";
}  // namespace

App::App() {
    // Schedules has to go in before the add_systems calls below, because schedule() fetches it
    // from the world.
    world_.insert_resource(Schedules{});
    world_.insert_resource(MainScheduleOrder{});
    world_.insert_resource(FixedMainScheduleOrder{});
    world_.add_messages<AppExit>();
    add_systems(Main, system("engine::run_main", RunMain{}));
    add_systems(FixedMain, system("engine::run_fixed_main", run_fixed_main));
    add_systems(First, system("engine::update_messages", [](World& w) { w.update_messages(); }));
    runner_ = run_loop;
}

base::Status App::check_can_add(std::string_view name) const {
    // finishing_ covers the time while finish hooks are still running, when lifecycle_ has not yet
    // reached Finished.
    if (finishing_ || lifecycle_ >= PluginsState::Finished)
        return base::fail(base::ErrorKind::InvalidArgument,
                          "Plugins cannot be added after App::cleanup() or App::finish() has been called.");
    if (is_added(name))
        return base::fail(base::ErrorKind::AlreadyExists,
                          fmt::format("Error adding plugin {}: : plugin was already added in application", name));
    return {};
}

bool App::is_added(std::string_view name) const {
    for (const auto& p : plugins_)
        if (p->name == name) return true;
    return false;
}

PluginsState App::plugins_state() {
    if (lifecycle_ >= PluginsState::Finished) return lifecycle_;
    // Indexing with a fresh size() each pass stays valid if a ready hook adds a plugin and the
    // vector reallocates. With no plugins the result is Ready.
    for (std::size_t i = 0; i < plugins_.size(); ++i)
        if (!plugins_[i]->ready(*this)) return PluginsState::Adding;
    return PluginsState::Ready;
}

void App::finish() {
    if (lifecycle_ >= PluginsState::Finished) return;
    // Set before the hooks run, so a plugin added from inside one is refused and the list keeps
    // its length during the loop.
    finishing_ = true;
    for (std::size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->finish(*this);
    lifecycle_ = PluginsState::Finished;
}

void App::cleanup() {
    if (lifecycle_ >= PluginsState::CleanedUp) return;
    // Does nothing if already finished; otherwise every finish hook runs before the first cleanup
    // hook.
    finish();
    for (std::size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->cleanup(*this);
    lifecycle_ = PluginsState::CleanedUp;
}

App& App::add_systems(ScheduleLabel label, SystemConfig config) {
    schedule(label).add(std::move(config));
    return *this;
}

App& App::add_systems(ScheduleLabel label, SystemGroup group) {
    schedule(label).add(std::move(group));
    return *this;
}

App& App::configure_sets(ScheduleLabel label, SetConfig config) {
    schedule(label).configure(std::move(config));
    return *this;
}

Schedule& App::schedule(ScheduleLabel label) { return world_.resource_mut<Schedules>().entry(label); }

bool App::has_schedule(ScheduleLabel label) const { return world_.resource<Schedules>().contains(label); }

base::Status App::prepare() {
    if (lifecycle_ < PluginsState::Finished) {
        // A plugin may be waiting for work it posted to the main thread.
        while (plugins_state() == PluginsState::Adding) {
            // When queued work ran, readiness is checked again at once; the thread yields only if
            // the queue is absent or had nothing to run.
            if (auto* q = world_.get_resource_mut<MainThreadQueue>(); q && q->run_pending() > 0) continue;
            std::this_thread::yield();
        }
        finish();
    }
    cleanup();
    Schedules& schedules = world_.resource_mut<Schedules>();
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        if (auto built = schedules.at(i).build(); !built) return built;
    }
    // What runs when, for a reader of TZN_LOG=engine::schedule=debug, and which optional
    // targets named nothing.
    if (log::enabled(log::Level::Debug, SCHEDULE_LOG)) {
        for (std::size_t i = 0; i < schedules.size(); ++i) {
            Schedule& s = schedules.at(i);
            log::debug(SCHEDULE_LOG, "{}: {}", s.label().name, fmt::join(s.order(), ", "));
            // The edges an optional target would have made, so a misspelt one shows too.
            if (!s.absent_optional_targets().empty())
                log::debug(SCHEDULE_LOG, "{}: absent optional targets: {}", s.label().name,
                           fmt::join(s.absent_optional_targets(), "; "));
        }
    }
    // Reached only when every schedule has built. After a build error it stays false, and another
    // prepare() retries the builds without repeating the plugin hooks.
    prepared_ = true;
    return {};
}

void App::update() {
    if (!prepared_) {
        if (auto ready = prepare(); !ready) fatal(ready.error().message);
    }
    if (!world_.run_schedule(update_schedule_))
        fatal(fmt::format("the update schedule {} does not exist", update_schedule_.name));
}

std::optional<AppExit> App::should_exit() {
    const auto* messages = world_.get_resource<Messages<AppExit>>();
    if (!messages) return std::nullopt;
    std::optional<AppExit> out;
    for (const AppExit& e : exit_reader_.read(*messages)) {
        // The first message is taken, and after that only an error replacing a success. For
        // success, error(2), error(3) the result is error(2). The loop doesn't stop early, so the
        // reader gets through all the messages.
        if (!out || (e.is_error() && !out->is_error())) out = e;
    }
    return out;
}

AppExit App::run() {
    if (auto ready = prepare(); !ready) {
        log::error("engine", "{}", ready.error().message);
        return AppExit::error(1);
    }
    // The runner is moved into a local, so calling set_runner during the run cannot destroy the
    // function being executed. A later run() uses run_loop unless another runner is set.
    Runner runner = std::move(runner_);
    runner_ = run_loop;
    return runner(*this);
}

AppExit run_loop(App& app) {
    for (;;) {
        app.update();
        if (auto exit = app.should_exit()) return *exit;
    }
}

AppExit run_once(App& app) {
    app.update();
    return app.should_exit().value_or(AppExit::success());
}

}  // namespace engine
